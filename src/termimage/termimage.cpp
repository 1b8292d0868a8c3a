/*
 * Decides from environment variables, the window size and the probe's earlier answer whether
 * images can be drawn, and builds the escape sequences that upload, show and delete them.
 * DetectFromEnv gathers the capabilities, New turns them into a backend, and the caller writes out
 * the strings it gets back. One id links the steps: Transmit uploads an image under it,
 * PlaceholderRows makes the text cells that refer to it, and Delete removes it. In those cells the
 * low byte travels as a colour and the high byte as a combining mark, so an id with low byte 0
 * yields nothing.
 */
#include "termimage/termimage.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include <fmt/format.h>

#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

#include "base/base64.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace lp::termimage {

namespace {

std::string trimLower(std::string_view s) { return ToLowerASCII(TrimASCII(s)); }

bool isSet(const EnvLookup& env, std::string_view name) { return !TrimASCII(env(name)).empty(); }

// The hyphen belongs to the prefix, so "foot-extra" counts and an unrelated name such as "footer"
// does not.
bool isFoot(std::string_view term) { return term == "foot" || term.starts_with("foot-"); }

}  // namespace

std::string String(Protocol p) { return p == Protocol::Kitty ? "kitty" : "none"; }

EnvLookup ProcessEnv() {
  return [](std::string_view name) {
    // getenv needs a terminated string, which a string_view does not promise, and returns null for
    // an unset name, which must not reach the std::string constructor.
    const char* v = std::getenv(std::string(name).c_str());
    return std::string(v ? v : "");
  };
}

Protocol DetectProtocol(const EnvLookup& env) {
  const std::string forced = trimLower(env("LARKPOST_IMAGE_PROTOCOL"));
  for (std::string_view off : {"0", "no", "off", "none", "false"})
    if (forced == off) return Protocol::None;
  // A value in neither list, such as "auto", falls through to detection, as a blank one does.
  if (forced == "kitty") return Protocol::Kitty;
  const std::string term = trimLower(env("TERM"));
  const std::string program = trimLower(env("TERM_PROGRAM"));
  if (term == "dumb") return Protocol::None;
  // The refusals stand before the positive tests because a terminal started from a kitty shell
  // inherits KITTY_WINDOW_ID; foot or WezTerm would otherwise be taken for kitty.
  if (isFoot(term) || program == "foot") return Protocol::None;
  if (isSet(env, "WEZTERM_EXECUTABLE") || isSet(env, "WEZTERM_PANE")) return Protocol::None;
  if (program == "wezterm" || term.find("wezterm") != std::string::npos) return Protocol::None;
  if (isSet(env, "HERDR_ENV") || program == "herdr") return Protocol::Kitty;
  if (isSet(env, "KITTY_WINDOW_ID")) return Protocol::Kitty;
  for (std::string_view t : {"xterm-kitty", "kitty", "ghostty"})
    if (term.find(t) != std::string::npos) return Protocol::Kitty;
  // Compared whole, since "rio" as a substring would also match a name such as "orion".
  if (term == "rio" || term == "xterm-rio") return Protocol::Kitty;
  if (program == "rio" || program == "kitty" || program == "ghostty") return Protocol::Kitty;
  return Protocol::None;
}

bool detectTrueColor(const EnvLookup& env) {
  const std::string colorterm = ToLowerASCII(env("COLORTERM"));
  if (colorterm.find("truecolor") != std::string::npos || colorterm.find("24bit") != std::string::npos) return true;
  const std::string program = ToLowerASCII(env("TERM_PROGRAM"));
  for (std::string_view p : {"rio", "kitty", "ghostty", "wezterm", "iterm.app"})
    if (program == p) return true;
  const std::string term = ToLowerASCII(env("TERM"));
  if (term == "rio" || term == "xterm-rio") return true;
  for (std::string_view t : {"kitty", "ghostty", "wezterm", "direct", "truecolor", "24bit"})
    if (term.find(t) != std::string::npos) return true;
  return false;
}

Capabilities Detect(const EnvLookup& env, richmail::CellGeometry cell) {
  Capabilities c;
  c.Protocol = DetectProtocol(env);
  c.TrueColor = detectTrueColor(env);
  c.Cell = cell;
  return c;
}

richmail::CellGeometry DetectGeometry() {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0) continue;
    // Columns and rows are divisors below, and some terminals report their pixel size as 0. With
    // all four present, 1920 x 1080 pixels over 192 columns and 54 rows give a cell of 10 by 20.
    if (ws.ws_row == 0 || ws.ws_col == 0 || ws.ws_xpixel == 0 || ws.ws_ypixel == 0) continue;
    return {static_cast<double>(ws.ws_xpixel) / ws.ws_col, static_cast<double>(ws.ws_ypixel) / ws.ws_row};
  }
  return {};
}

Capabilities DetectFromEnv() {
  EnvLookup env = ProcessEnv();
  Capabilities caps = Detect(env, DetectGeometry());
  // The probe can only raise None to Kitty. It does not overturn a forced "off", because
  // probeEligible refuses to probe while the variable holds a value.
  if (caps.Protocol == Protocol::None && probedKitty()) caps.Protocol = Protocol::Kitty;
  // A blank value counts as set: only an unset or empty variable lets a
  // redirected output switch graphics off.
  if (env("LARKPOST_IMAGE_PROTOCOL").empty() && !isatty(STDOUT_FILENO)) caps.Protocol = Protocol::None;
  return caps;
}

std::uint32_t MakeID(std::uint8_t low, std::uint8_t high) {
  // Low 5 and high 2 give 2 * 2^24 + 5 = 33554437.
  return static_cast<std::uint32_t>(low) | (static_cast<std::uint32_t>(high) << 24);
}

std::pair<std::uint8_t, std::uint8_t> idParts(std::uint32_t id) {
  return {static_cast<std::uint8_t>(id & 0xff), static_cast<std::uint8_t>(id >> 24)};
}

bool SupportsGrid(int cols, int rows) { return cols >= 1 && cols <= kMaxGrid && rows >= 1 && rows <= kMaxGrid; }

std::unique_ptr<Backend> New(Capabilities caps) {
  if (caps.Protocol == Protocol::Kitty) return std::make_unique<KittyBackend>(caps);
  return std::make_unique<NoopBackend>();
}

KittyBackend NewKittyBackend(Capabilities caps) { return KittyBackend(caps); }

std::string KittyBackend::Delete(std::uint32_t id) const {
  if (idParts(id).first == 0) return {};
  return fmt::format("\x1b_Ga=d,d=I,i={},q=2\x1b\\", id);
}

std::vector<std::string> KittyBackend::PlaceholderRows(std::uint32_t id, int cols, int rows) const {
  auto [low, high] = idParts(id);
  if (!SupportsGrid(cols, rows) || low == 0) return {};
  const auto& marks = larkkit::PlaceholderDiacritics();
  const std::string highMark = EncodeRune(marks[high]);
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    // The 256-colour foreground carries the id's low byte, and the third mark on each cell carries
    // the high one: id 33554437 is colour 5 with mark number 2. Every cell spells out its row and
    // column, so none depends on its left neighbour.
    std::string line = fmt::format("\x1b[38;5;{}m", low);
    const std::string rowMark = EncodeRune(marks[static_cast<size_t>(r)]);
    for (int c = 0; c < cols; ++c) {
      line += "\U0010EEEE";
      line += rowMark;
      line += EncodeRune(marks[static_cast<size_t>(c)]);
      line += highMark;
    }
    line += "\x1b[39m";
    out.push_back(std::move(line));
  }
  return out;
}

std::shared_ptr<const larkkit::RGBAImage> scaleForUpload(std::shared_ptr<const larkkit::RGBAImage> img,
                                                         int pixelWidth, int pixelHeight) {
  if (!img || pixelWidth <= 0 || pixelHeight <= 0) return img;
  const auto b = img->Bounds();
  // Both sides must fit for the image to be kept. If one is too large the result takes the target
  // size exactly, whatever the proportions: 800 x 100 for a target of 400 x 200 becomes 400 x 200.
  if (b.Width() <= pixelWidth && b.Height() <= pixelHeight) return img;
  std::vector<std::uint8_t> out(static_cast<size_t>(pixelWidth) * static_cast<size_t>(pixelHeight) * 4);
  const int ok = stbir_resize_uint8_generic(img->Pixels().data(), b.Width(), b.Height(), b.Width() * 4, out.data(),
                                            pixelWidth, pixelHeight, pixelWidth * 4, 4, 3, 0, STBIR_EDGE_CLAMP,
                                            STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
  if (!ok) return nullptr;
  return std::make_shared<larkkit::RGBAImage>(pixelWidth, pixelHeight, std::move(out));
}

std::string kittyUpload(std::string_view png, std::string_view control) {
  constexpr size_t kChunk = 4096;
  const std::string data = Base64Encode(png);
  std::string out;
  out.reserve(data.size() + (data.size() / kChunk + 1) * 16 + control.size());
  // The at == 0 test sends one closing chunk even for empty data. A PNG of 6900 bytes becomes 9200
  // characters, sent as 4096 and 4096 with m=1 and 1008 with m=0.
  for (size_t at = 0; at == 0 || at < data.size(); at += kChunk) {
    const bool more = at + kChunk < data.size();
    out += "\x1b_G";
    if (at == 0) {
      out += control;
      out += ",";
    }
    out += more ? "m=1;" : "m=0;";
    out.append(data, at, std::min(kChunk, data.size() - at));
    out += "\x1b\\";
  }
  return out;
}

std::pair<std::string, bool> KittyBackend::Transmit(std::uint32_t id, const larkkit::RGBAImage* img, int cols,
                                                    int rows, int pixelWidth, int pixelHeight) const {
  if (!img || !SupportsGrid(cols, rows) || idParts(id).first == 0) return {{}, false};
  // The caller keeps the image alive for the call; a non-owning handle is enough.
  std::shared_ptr<const larkkit::RGBAImage> src(img, [](const larkkit::RGBAImage*) {});
  auto scaled = scaleForUpload(src, pixelWidth, pixelHeight);
  if (!scaled) return {{}, false};
  const std::string png = larkkit::EncodePNG(*scaled);
  if (png.empty()) return {{}, false};
  // U=1 makes the placement virtual, shown only where placeholder cells name it, so cols and rows
  // must match those given to PlaceholderRows.
  return {kittyUpload(png, fmt::format("a=T,f=100,i={},U=1,c={},r={},q=2", id, cols, rows)), true};
}

IDAllocator::IDAllocator() {
  std::random_device rd;
  hiBase_ = static_cast<std::uint8_t>(rd() % 256);
}

std::uint32_t IDAllocator::Next() {
  std::lock_guard lock(mu_);
  // 255 x 256 ids exist; when every one is still in use, the oldest counter
  // value is handed out again rather than looping for ever.
  for (int tries = 0; tries < 255 * 256; ++tries) {
    const std::uint64_t n = next_++;
    // Adding 1 keeps the low byte between 1 and 255. From a base of 7, n = 0 gives low 1, high 7;
    // n = 254 gives low 255, high 7; n = 255 gives low 1, high 8.
    const auto low = static_cast<std::uint8_t>(n % 255 + 1);
    const auto high = static_cast<std::uint8_t>((hiBase_ + n / 255) % 256);
    const std::uint32_t id = MakeID(low, high);
    if (live_.insert(id).second) return id;
  }
  const std::uint64_t n = next_++;
  return MakeID(static_cast<std::uint8_t>(n % 255 + 1), static_cast<std::uint8_t>((hiBase_ + n / 255) % 256));
}

void IDAllocator::Release(std::uint32_t id) {
  std::lock_guard lock(mu_);
  // The counter does not go back, so a freed id is not handed out again until Next has gone round
  // the others. Releasing an unknown id does nothing.
  live_.erase(id);
}

}  // namespace lp::termimage
