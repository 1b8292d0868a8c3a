// Terminal graphics: whether the terminal can show images (from the
// environment, or from a probe asked once before the full-screen program
// starts), the pixel size of a cell, image ids, and the byte sequences of the
// kitty graphics protocol: a PNG upload with a Unicode-placeholder placement,
// its deletion, and the placeholder rows that show the image inside ordinary
// text. Only the probe writes to the terminal; everything else returns bytes
// or text for the caller to write.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "larkkit/image.h"
#include "richmail/images.h"

namespace lp::termimage {

enum class Protocol : int { None = 0, Kitty = 1 };

// "kitty" for Protocol::Kitty, "none" for every other value.
std::string String(Protocol p);

struct Capabilities {
  termimage::Protocol Protocol = termimage::Protocol::None;
  bool TrueColor = false;
  richmail::CellGeometry Cell;  // 0 by 0 when the terminal does not report it
  bool GraphicsEnabled() const { return Protocol != termimage::Protocol::None; }
};

// Maps a variable name to its value ("" when unset).
using EnvLookup = std::function<std::string(std::string_view)>;
EnvLookup ProcessEnv();

Protocol DetectProtocol(const EnvLookup& env);
bool detectTrueColor(const EnvLookup& env);
Capabilities Detect(const EnvLookup& env, richmail::CellGeometry cell);
// Reads the process environment, the probe's answer and the terminal.
Capabilities DetectFromEnv();
// The cell size in pixels from the terminal's window size (stdout, then
// stderr, then stdin); 0 by 0 when no answer gives all four numbers.
richmail::CellGeometry DetectGeometry();

// Image ids: low byte in bits 0-7, high byte in bits 24-31, nothing between.
// An id whose low byte is 0 is invalid.
std::uint32_t MakeID(std::uint8_t low, std::uint8_t high);
std::pair<std::uint8_t, std::uint8_t> idParts(std::uint32_t id);

// Number of rows and columns the placeholder marks can number.
inline constexpr int kMaxGrid = 297;
// True when both lie between 1 and kMaxGrid.
bool SupportsGrid(int cols, int rows);

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Capabilities capabilities() const = 0;
  virtual std::string Delete(std::uint32_t id) const = 0;
  virtual std::vector<std::string> PlaceholderRows(std::uint32_t id, int cols, int rows) const = 0;
  virtual std::pair<std::string, bool> Transmit(std::uint32_t id, const larkkit::RGBAImage* img, int cols, int rows,
                                                int pixelWidth, int pixelHeight) const = 0;
};

class NoopBackend : public Backend {
 public:
  Capabilities capabilities() const override { return {}; }
  std::string Delete(std::uint32_t) const override { return {}; }
  std::vector<std::string> PlaceholderRows(std::uint32_t, int, int) const override { return {}; }
  std::pair<std::string, bool> Transmit(std::uint32_t, const larkkit::RGBAImage*, int, int, int,
                                        int) const override {
    return {{}, false};
  }
};

class KittyBackend : public Backend {
 public:
  explicit KittyBackend(Capabilities caps) : caps_(caps) {}
  Capabilities capabilities() const override { return caps_; }
  std::string Delete(std::uint32_t id) const override;
  std::vector<std::string> PlaceholderRows(std::uint32_t id, int cols, int rows) const override;
  std::pair<std::string, bool> Transmit(std::uint32_t id, const larkkit::RGBAImage* img, int cols, int rows,
                                        int pixelWidth, int pixelHeight) const override;

 private:
  Capabilities caps_;
};

std::unique_ptr<Backend> New(Capabilities caps);
KittyBackend NewKittyBackend(Capabilities caps);

// Redraws an image at exactly pixelWidth x pixelHeight (Catmull-Rom) when it
// is larger than that in either direction; otherwise the image is kept.
std::shared_ptr<const larkkit::RGBAImage> scaleForUpload(std::shared_ptr<const larkkit::RGBAImage> img,
                                                         int pixelWidth, int pixelHeight);

// The kitty escapes carrying a PNG upload: base64 cut into chunks of 4096
// characters, the first one with the control data.
std::string kittyUpload(std::string_view png, std::string_view control);

// Hands out image ids: 255 low bytes per high byte, the first high byte
// drawn at random. An id handed out stays reserved until Release, so two
// images on screen never share one; Next skips ids still in use.
class IDAllocator {
 public:
  IDAllocator();
  explicit IDAllocator(std::uint8_t hiBase) : hiBase_(hiBase) {}
  std::uint32_t Next();
  void Release(std::uint32_t id);

 private:
  std::mutex mu_;
  // Guarded by mu_:
  std::uint64_t next_ = 0;
  std::uint8_t hiBase_ = 0;
  std::set<std::uint32_t> live_;
};

// The start-up probe: asks the terminal whether it speaks the kitty graphics
// protocol (and for its device attributes, so the answer is known to be
// complete) and remembers a positive answer for DetectFromEnv.
struct ProbeReply {
  bool Kitty = false;     // the graphics query was answered OK
  bool Complete = false;  // the device-attributes answer arrived
};
ProbeReply parseProbeReply(std::string_view bytes);
// The 38-byte question the probe writes.
std::string_view probeQuery();
bool probeEligible(const EnvLookup& env);
// Runs the probe on the given descriptors (the input must be a terminal);
// true when the terminal answered both questions, the graphics one with OK.
bool probeTerminal(int in, int out, int timeoutMs = 200);
void Probe();
bool probedKitty();

}  // namespace lp::termimage
