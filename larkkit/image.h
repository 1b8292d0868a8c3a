// Raster images for the image widget: an abstract image with 16-bit
// premultiplied colours, an 8-bit RGBA buffer implementing it, and the
// result of one rendering.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace larkkit {

struct ImageBounds {
  int MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
  int Width() const { return MaxX - MinX; }
  int Height() const { return MaxY - MinY; }
};

// Red, green and blue premultiplied by alpha, each 0..65535.
struct RGBA64 {
  std::uint32_t R = 0, G = 0, B = 0, A = 0;
};

class Image {
 public:
  virtual ~Image() = default;
  virtual ImageBounds Bounds() const = 0;
  virtual RGBA64 At(int x, int y) const = 0;
};

// Width x height pixels of straight (not premultiplied) 8-bit RGBA, row by row.
class RGBAImage : public Image {
 public:
  RGBAImage(int width, int height);
  RGBAImage(int width, int height, std::vector<std::uint8_t> pixels);
  ImageBounds Bounds() const override { return {0, 0, w_, h_}; }
  RGBA64 At(int x, int y) const override;
  void Set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);
  const std::vector<std::uint8_t>& Pixels() const { return pix_; }

 private:
  int w_ = 0, h_ = 0;
  std::vector<std::uint8_t> pix_;
};

// One rendering of an image. When `Transmits` is set, `Text` starts with
// the commands that give the terminal the image data (and delete the
// images `Deleted` lists); call ImageFrameWritten once the text has been
// written, so later renderings do not send the data again.
struct ImageFrame {
  std::string Text;
  std::uint32_t ID = 0;  // kitty image id; 0 when no placeholders are used
  bool Transmits = false;
  std::vector<std::uint32_t> Deleted;
};

// The combining marks that number the rows and columns of kitty's Unicode
// placeholder cells, in the protocol's order (entry k stands for k).
const std::vector<char32_t>& PlaceholderDiacritics();

// The PNG file of an image; empty when it cannot be encoded.
std::string EncodePNG(const Image& img);

// Records that a frame reached the terminal: its image counts as sent and
// its delete commands as done.
void ImageFrameWritten(const ImageFrame& f);

}  // namespace larkkit
