// The images of an HTML body: a manifest of its img elements, their sources
// resolved against the message's own parts (by Content-ID and by
// Content-Location), decoding within byte, pixel and dimension limits, and
// the layout of a decoded image in terminal cells. Remote images are fetched
// by remote.h; nothing here touches the network or the terminal.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "larkkit/image.h"
#include "richmail/dom.h"

namespace lp::richmail {

inline const ErrorKind ErrSizeLimit{"richmail: image exceeds size limit"};
inline const ErrorKind ErrDimensionLimit{"richmail: image dimensions exceed limit"};
inline const ErrorKind ErrUnsupportedData{"richmail: data is not a supported image"};
inline const ErrorKind ErrDecodeFailed{"richmail: image decode failed"};
inline const ErrorKind ErrUnsupportedSource{"richmail: unsupported image source"};

// Written on every img element by ExtractImages: its index in the manifest.
inline constexpr std::string_view kImageIndexAttr = "data-larkpost-image";

enum class SourceKind : int { Unknown = 0, CID = 1, Data = 2, Remote = 3 };
enum class Align : int { Left = 0, Center = 1, Right = 2 };

struct ImageSource {
  SourceKind Kind = SourceKind::Unknown;
  std::string Raw;
  std::string CID;
  std::string URL;
  std::string Data;
  std::string MIMEType;
};

struct Image {
  int Index = 0;
  ImageSource Source;
  std::string Alt;
  std::string Title;
  std::string Link;
  int HintWidth = 0;
  int HintHeight = 0;
  int MaxWidth = 0;
  richmail::Align Align = richmail::Align::Left;
  bool Decorative = false;
  bool Tracking = false;
  bool InFormatted = false;

  std::string Label() const;
  bool renderableCandidate() const;
};

struct Manifest {
  std::vector<Image> Images;
  std::map<int, const Image*> ByIndex;
  bool HasMeaningfulImageContent() const;
};

// Builds the manifest and tags every img element with its index. The
// manifest points into its own list: keep it where it was returned.
std::unique_ptr<Manifest> ExtractImages(Node* doc);

bool IsDecorativeImageAlt(std::string_view text);
ImageSource ParseSource(std::string_view raw);

// Attribute text as this package reads it: line breaks and tabs become
// spaces, other C0 controls, DEL and C1 controls are dropped.
std::string stripControl(std::string_view s);

struct Part {
  std::string ContentID;
  std::string ContentLocation;
  std::string ContentType;
  std::shared_ptr<const std::string> Data;
};

class PartStore {
 public:
  std::shared_ptr<const std::string> lookupCID(std::string_view id) const;
  std::shared_ptr<const std::string> lookupLocation(std::string_view loc) const;
  size_t Len() const;
  int64_t ByteSize() const { return bytes_; }
  bool HasLocation(std::string_view loc) const { return lookupLocation(loc) != nullptr; }

 private:
  friend std::shared_ptr<PartStore> NewPartStore(const std::vector<Part>& parts);
  mutable std::shared_mutex mu_;
  // Guarded by mu_ (written only before the store is shared):
  std::map<std::string, std::shared_ptr<const std::string>> byCID_;
  std::map<std::string, std::shared_ptr<const std::string>> byLocation_;
  int64_t bytes_ = 0;
};

std::shared_ptr<PartStore> NewPartStore(const std::vector<Part>& parts);
size_t ByteSize(const PartStore* s);
size_t Len(const PartStore* s);

std::string CIDKey(std::string_view s);
std::string LocationKey(std::string_view s);

struct Limits {
  int64_t MaxBytes = 0;
  int64_t MaxPixels = 0;
  int MaxDimension = 0;
};
// The reader's limits: 12 MiB, 40 million pixels, 12000 pixels a side.
Limits ReaderLimits();

struct Decoded {
  std::shared_ptr<const larkkit::RGBAImage> Image;
  std::string Format;  // "png", "jpeg", "gif" or "webp"
  int Width = 0;
  int Height = 0;
};

enum class ResolveStatus : int { OK = 0, Missing = 1, Unsupported = 2, TooLarge = 3, Unreadable = 4, Blocked = 5 };

struct Resolved {
  ResolveStatus Status = ResolveStatus::OK;
  richmail::Decoded Decoded;
  std::string Reason;
};

// Checks the limits on the data length and on the header's dimensions
// before any pixel is decoded.
Result<Decoded> Decode(std::string_view data, const Limits& limits);
Resolved DecodeRemote(std::string_view data, const Limits& limits);
Resolved ResolveEmbedded(const PartStore* store, const Limits& limits, const Image& img);

struct CellGeometry {
  double CellWidthPx = 0;
  double CellHeightPx = 0;
  CellGeometry normalized() const;
};

struct Placement {
  int Cols = 0;
  int Rows = 0;
  int OffsetCols = 0;
  int PixelWidth = 0;
  int PixelHeight = 0;
};

// Image rows are capped where the terminal graphics layer can still number
// them, so no laid-out image is refused when it is placed.
inline constexpr int kMaxImageRows = 297;

// The cells an image takes: never enlarged, within the hints, the columns
// available and kMaxImageRows. ok is false for empty images or no room.
std::pair<Placement, bool> Layout(int width, int height, int hintWidth, int hintHeight, int maxWidth, Align align,
                                  int availCols, CellGeometry cell);

}  // namespace lp::richmail
