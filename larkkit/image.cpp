// The image widget: kitty graphics with Unicode placeholder cells, coloured
// half blocks, or a character ramp, chosen by what the terminal can show;
// and the process-wide cache of the images the terminal has been given.
#include "larkkit/image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include <fmt/format.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "base/base64.h"
#include "base/utf8.h"
#include "larkkit/internal/color.h"
#include "larkkit/internal/dashboard.h"
#include "larkkit/soft_panel.h"
#include "tui/style/text.h"

namespace larkkit {

using namespace internal;

// Negative sizes become 0, giving an empty image. The buffer size is computed from w_ and h_, so
// it relies on the header declaring them before pix_. Zero fill makes each new pixel fully
// transparent.
RGBAImage::RGBAImage(int width, int height)
    : w_(std::max(width, 0)), h_(std::max(height, 0)), pix_(static_cast<size_t>(w_) * static_cast<size_t>(h_) * 4, 0) {}

// Delegates first, so a zeroed buffer of the right size already exists. The given pixels replace
// it only when their length is exactly width * height * 4; otherwise the image stays transparent,
// and pix_ always matches w_ and h_.
RGBAImage::RGBAImage(int width, int height, std::vector<std::uint8_t> pixels) : RGBAImage(width, height) {
  if (pixels.size() == pix_.size()) pix_ = std::move(pixels);
}

RGBA64 RGBAImage::At(int x, int y) const {
  // Outside the image the result is transparent black, so callers may read past the edge.
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return {};
  const std::uint8_t* p = &pix_[(static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x)) * 4];
  const std::uint32_t a = p[3];
  // Multiplying by 257 widens 8 bits to 16 exactly (255 * 257 = 65535), and a / 255 premultiplies.
  // The largest intermediate, 255 * 257 * 255, still fits in 32 bits. With a = 128, a channel of
  // 255 becomes 32896, the same value as the widened alpha.
  auto pre = [&](std::uint8_t c) { return static_cast<std::uint32_t>(c) * 257u * a / 255u; };
  return {pre(p[0]), pre(p[1]), pre(p[2]), a * 257u};
}

void RGBAImage::Set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  // Writes outside the image are dropped silently.
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
  std::uint8_t* p = &pix_[(static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x)) * 4];
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = a;
}

const std::vector<char32_t>& PlaceholderDiacritics() {
  // Built once on first use; initialisation of a function-local static is thread-safe, and callers
  // share the one vector by reference.
  static const std::vector<char32_t> table = [] {
    // Inclusive ranges whose order fixes the numbering: entry 0 is U+0305, entries 1 and 2 are
    // U+030D and U+030E, entry 3 is U+0310. Reordering or dropping a range would shift the later
    // numbers and make the terminal show the wrong part of the image.
    const std::pair<char32_t, char32_t> ranges[] = {
        {0x0305, 0x0305},   {0x030D, 0x030E},   {0x0310, 0x0310},   {0x0312, 0x0312},   {0x033D, 0x033F},
        {0x0346, 0x0346},   {0x034A, 0x034C},   {0x0350, 0x0352},   {0x0357, 0x0357},   {0x035B, 0x035B},
        {0x0363, 0x036F},   {0x0483, 0x0487},   {0x0592, 0x0595},   {0x0597, 0x0599},   {0x059C, 0x05A1},
        {0x05A8, 0x05A9},   {0x05AB, 0x05AC},   {0x05AF, 0x05AF},   {0x05C4, 0x05C4},   {0x0610, 0x0617},
        {0x0657, 0x065B},   {0x065D, 0x065E},   {0x06D6, 0x06DC},   {0x06DF, 0x06E2},   {0x06E4, 0x06E4},
        {0x06E7, 0x06E8},   {0x06EB, 0x06EC},   {0x0730, 0x0730},   {0x0732, 0x0733},   {0x0735, 0x0736},
        {0x073A, 0x073A},   {0x073D, 0x073D},   {0x073F, 0x0741},   {0x0743, 0x0743},   {0x0745, 0x0745},
        {0x0747, 0x0747},   {0x0749, 0x074A},   {0x07EB, 0x07F1},   {0x07F3, 0x07F3},   {0x0816, 0x0819},
        {0x081B, 0x0823},   {0x0825, 0x0827},   {0x0829, 0x082D},   {0x0951, 0x0951},   {0x0953, 0x0954},
        {0x0F82, 0x0F83},   {0x0F86, 0x0F87},   {0x135D, 0x135F},   {0x17DD, 0x17DD},   {0x193A, 0x193A},
        {0x1A17, 0x1A17},   {0x1A75, 0x1A7C},   {0x1B6B, 0x1B6B},   {0x1B6D, 0x1B73},   {0x1CD0, 0x1CD2},
        {0x1CDA, 0x1CDB},   {0x1CE0, 0x1CE0},   {0x1DC0, 0x1DC1},   {0x1DC3, 0x1DC9},   {0x1DCB, 0x1DCC},
        {0x1DD1, 0x1DE6},   {0x1DFE, 0x1DFE},   {0x20D0, 0x20D1},   {0x20D4, 0x20D7},   {0x20DB, 0x20DC},
        {0x20E1, 0x20E1},   {0x20E7, 0x20E7},   {0x20E9, 0x20E9},   {0x20F0, 0x20F0},   {0x2CEF, 0x2CF1},
        {0x2DE0, 0x2DFF},   {0xA66F, 0xA66F},   {0xA67C, 0xA67D},   {0xA6F0, 0xA6F1},   {0xA8E0, 0xA8F1},
        {0xAAB0, 0xAAB0},   {0xAAB2, 0xAAB3},   {0xAAB7, 0xAAB8},   {0xAABE, 0xAABF},   {0xAAC1, 0xAAC1},
        {0xFE20, 0xFE26},   {0x10A0F, 0x10A0F}, {0x10A38, 0x10A38}, {0x1D185, 0x1D189}, {0x1D1AA, 0x1D1AD},
        {0x1D242, 0x1D244},
    };
    std::vector<char32_t> t;
    for (auto [a, b] : ranges)
      for (char32_t c = a; c <= b; ++c) t.push_back(c);
    return t;
  }();
  return table;
}

namespace {

// Encodes the mark for row or column n as UTF-8. An index outside the table falls back to entry 0
// rather than reading out of bounds.
std::string diacritic(int n) {
  const auto& t = PlaceholderDiacritics();
  return lp::EncodeRune(n >= 0 && static_cast<size_t>(n) < t.size() ? t[static_cast<size_t>(n)] : t[0]);
}

// Converts a hex colour to 8-bit channels, clamping before rounding so the cast cannot overflow. A
// colour that does not parse counts as black.
std::array<std::uint8_t, 3> rgbOf(std::string_view c) {
  RGB v = hexToRGB(c);
  if (!v.OK) return {0, 0, 0};
  auto ch = [](double x) { return static_cast<std::uint8_t>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
  return {ch(v.R), ch(v.G), ch(v.B)};
}

// The fourth element, alpha, is ignored; sampleRegion has already blended the colour onto a
// background.
std::string hex(const std::array<std::uint8_t, 4>& c) { return fmt::format("#{:02x}{:02x}{:02x}", c[0], c[1], c[2]); }

// ---- the transmission cache ----

struct Digest {
  std::uint64_t A = 0, B = 0;
  auto operator<=>(const Digest&) const = default;
};

struct Transmission {
  std::uint32_t ID = 0;
  bool Sent = false;     // the data reached the terminal
  bool Offered = false;  // the data was handed out for writing at least once
};

// Bounds both the number of remembered images and the number of deletes waiting to be written.
constexpr size_t kMaxTransmissions = 32;

std::mutex transmissionMu;
// Guarded by transmissionMu:
std::uint32_t lastTransmissionID = 0;
std::map<Digest, Transmission> transmissionsByImage;
// Digests in order of insertion, oldest at the front. A cache hit does not move an entry, so
// eviction goes by age and not by last use.
std::deque<Digest> transmissionOrder;
std::vector<std::uint32_t> pendingDeletes;  // evicted ids the terminal may still hold

// Hashes the size and every pixel into two differently mixed 64-bit halves. The cache compares
// only this key and never the pixels, so any change to the pixels gives a new key and with it a
// new id.
Digest digestOf(const Image& img) {
  const ImageBounds b = img.Bounds();
  std::uint64_t h1 = 1469598103934665603ull, h2 = 0x9e3779b97f4a7c15ull;
  auto mix = [&](std::uint64_t v) {
    h1 = (h1 ^ v) * 1099511628211ull;
    h2 += v + 0x9e3779b97f4a7c15ull;
    h2 = (h2 ^ (h2 >> 30)) * 0xbf58476d1ce4e5b9ull;
    h2 = (h2 ^ (h2 >> 27)) * 0x94d049bb133111ebull;
    h2 ^= h2 >> 31;
  };
  // The size goes in first, so that 2x8 and 4x4 images with the same pixel sequence get different
  // keys.
  mix(static_cast<std::uint64_t>(static_cast<std::uint32_t>(b.Width())) << 32 |
      static_cast<std::uint32_t>(b.Height()));
  for (int y = b.MinY; y < b.MaxY; ++y)
    for (int x = b.MinX; x < b.MaxX; ++x) {
      const RGBA64 p = img.At(x, y);
      // Four 16-bit channels fill one 64-bit word without overlapping, so each pixel costs a
      // single mixing step.
      mix((static_cast<std::uint64_t>(p.R & 0xffff) << 48) | (static_cast<std::uint64_t>(p.G & 0xffff) << 32) |
          (static_cast<std::uint64_t>(p.B & 0xffff) << 16) | (p.A & 0xffff));
    }
  return {h1, h2};
}

// A snapshot taken under the lock, so the caller can encode and build text without holding it.
struct TransmissionTicket {
  std::uint32_t ID = 0;
  bool Send = false;
  std::vector<std::uint32_t> Deletes;
};

// The id of an image (identical pixels share one) and whether its data
// still has to be sent. The oldest of more than 32 images is dropped and
// its id queued for deletion from the terminal.
TransmissionTicket transmissionFor(const Image& img) {
  // Reading every pixel is the slow part, so it happens before the lock is taken.
  const Digest d = digestOf(img);
  std::lock_guard lock(transmissionMu);
  auto it = transmissionsByImage.find(d);
  if (it == transmissionsByImage.end()) {
    // The pre-increment makes the first id 1, keeping 0 free to mean that no placeholders are
    // used.
    it = transmissionsByImage.emplace(d, Transmission{++lastTransmissionID, false, false}).first;
    transmissionOrder.push_back(d);
    while (transmissionOrder.size() > kMaxTransmissions) {
      auto old = transmissionsByImage.find(transmissionOrder.front());
      if (old != transmissionsByImage.end()) {
        // Only an image whose data was handed out can be in the terminal's memory; one that never
        // was needs no delete command.
        if (old->second.Offered) pendingDeletes.push_back(old->second.ID);
        transmissionsByImage.erase(old);
      }
      // Frames that are never written must not make the list grow without
      // end: past the cache's size the oldest deletes are given up (such an
      // image merely stays in the terminal's memory).
      if (pendingDeletes.size() > kMaxTransmissions) {
        pendingDeletes.erase(pendingDeletes.begin(),
                             pendingDeletes.end() - static_cast<std::ptrdiff_t>(kMaxTransmissions));
      }
      transmissionOrder.pop_front();
    }
    // The new digest is at the back of the queue and so is never the one evicted; this lookup
    // always succeeds.
    it = transmissionsByImage.find(d);
  }
  // The pending deletes are copied, not taken. They are repeated in later frames until
  // ImageFrameWritten confirms one that carried them, so a discarded frame loses nothing.
  TransmissionTicket t{it->second.ID, !it->second.Sent, pendingDeletes};
  // Sent stays false here, so the data is offered again on each rendering until a frame carrying
  // it is reported as written.
  if (t.Send) it->second.Offered = true;
  return t;
}

std::string kittyDelete(std::uint32_t id) { return fmt::format("\x1b_Ga=d,d=I,i={},q=2\x1b\\", id); }

// Rows of cells padded to exactly width x height on bg.
std::string finishRows(const Renderer& r, std::vector<std::string>& rows, int width, int height, std::string_view bg) {
  while (static_cast<int>(rows.size()) < height) rows.emplace_back();
  // After the loop above this can only cut surplus rows.
  rows.resize(static_cast<size_t>(height));
  return r.RenderLines(rows, width, bg);
}

// Draws two samples per cell: the upper half block takes its foreground from the top sample and
// its background from the bottom one, so R rows show 2 * R lines of colour. Transparent parts
// blend into the workspace background.
std::string renderImageHalfBlocks(const Renderer& r, const Image& img, int C, int R, int W, int H) {
  const std::string& bg = r.Styles.Workspace.Bg;
  const auto B = rgbOf(bg);
  const ImageBounds b = img.Bounds();
  // Only the left margin is added here; finishRows fills the right. With W = 11 and C = 8 that is
  // 1 blank on the left and 2 on the right.
  const std::string margin = blanksOn((W - C) / 2, bg);
  std::vector<std::string> rows;
  for (int row = 0; row < R; ++row) {
    std::string line = margin;
    for (int col = 0; col < C; ++col) {
      const auto top = sampleRegion(img, halfCell(b, C, R, col, row, 0), B);
      const auto bottom = sampleRegion(img, halfCell(b, C, R, col, row, 1), B);
      line += paint("▀", hex(top), hex(bottom));
    }
    rows.push_back(std::move(line));
  }
  return finishRows(r, rows, W, H, bg);
}

// Picks one character per cell by brightness, averaging the two half cells. Samples are blended
// onto black, so transparent areas come out as spaces.
std::string renderImageRamp(const Renderer& r, const Image& img, int C, int R, int W, int H) {
  static const char ramp[] = " .:-=+*#%@";
  const std::string& bg = r.Styles.Workspace.Bg;
  const tui::Style st = tui::Style().Background(bg).Foreground(r.Styles.Workspace.BodyFg);
  const ImageBounds b = img.Bounds();
  const std::string margin((W - C) / 2 > 0 ? static_cast<size_t>((W - C) / 2) : 0, ' ');
  std::vector<std::string> rows;
  for (int row = 0; row < R; ++row) {
    std::string chars;
    for (int col = 0; col < C; ++col) {
      auto lum = [](const std::array<std::uint8_t, 4>& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; };
      const double lt = lum(sampleRegion(img, halfCell(b, C, R, col, row, 0), {0, 0, 0}));
      const double lb = lum(sampleRegion(img, halfCell(b, C, R, col, row, 1), {0, 0, 0}));
      const int brightness = static_cast<int>(std::trunc(0.5 * (lt + lb)));
      // Maps 0..255 onto the ten ramp characters: 0 gives a space, 128 gives 1280 / 256 = 5, a
      // plus sign, and 255 gives 9, the at sign.
      chars += ramp[std::min(brightness * 10 / 256, 9)];
    }
    rows.push_back(margin + st.Render(chars));
  }
  return finishRows(r, rows, W, H, bg);
}

}  // namespace

// Takes the same lock as transmissionFor. If the image was evicted between rendering and writing,
// no entry matches and its queued delete remains. Only the ids this frame carried leave
// pendingDeletes, so evictions made after it was rendered still go out later.
void ImageFrameWritten(const ImageFrame& f) {
  std::lock_guard lock(transmissionMu);
  if (f.Transmits)
    for (auto& [d, t] : transmissionsByImage)
      if (t.ID == f.ID) t.Sent = true;
  std::erase_if(pendingDeletes, [&](std::uint32_t id) {
    return std::find(f.Deleted.begin(), f.Deleted.end(), id) != f.Deleted.end();
  });
}

namespace internal {

// Finds the largest cell area with the image's proportions inside W x H, where a is a cell's
// height divided by its width. Full width is tried first: 800x400 in 40x30 with a = 2 gives 40 *
// 400 / (2 * 800) = 10 rows. A 400x800 image would need 40 rows, so it takes 30 rows and 30 * 2 *
// 400 / 800 = 30 columns. An empty image or area gives {0, 0}.
std::pair<int, int> fitCells(ImageBounds b, int W, int H, double a) {
  // Written as a negated range test so that NaN also falls back to 2.
  if (!(a >= 0.5 && a <= 8)) a = 2;
  const double w = b.Width(), h = b.Height();
  if (w < 1 || h < 1 || W < 1 || H < 1) return {0, 0};
  int R = std::max(static_cast<int>(std::round(W * h / (a * w))), 1);
  int C = W;
  if (R > H) {
    R = H;
    C = std::clamp(static_cast<int>(std::round(H * a * w / h)), 1, W);
  }
  return {C, R};
}

// Returns the pixel rectangle behind the upper (half = 0) or lower (half = 1) part of the cell at
// column k. Neighbouring cells compute their shared edge with the same formula, so there are no
// gaps: 10 pixels over 4 columns split at 0, 2, 5, 7 and 10.
ImageBounds halfCell(ImageBounds b, int C, int R, int k, int row, int half) {
  const long w = b.Width(), h = b.Height();
  const long s = 2L * row + half;
  long x0 = b.MinX + w * k / C, x1 = b.MinX + w * (k + 1) / C;
  long y0 = b.MinY + h * s / (2L * R), y1 = b.MinY + h * (s + 1) / (2L * R);
  // When there are more cells than pixels a rectangle can be empty, so it is widened to one pixel
  // and that pixel repeats. With 2 pixels over 4 columns, column 0 spans 0 to 0 and becomes 0 to
  // 1.
  x1 = std::max(x1, x0 + 1);
  y1 = std::max(y1, y0 + 1);
  auto cx = [&](long v) { return static_cast<int>(std::clamp<long>(v, b.MinX, b.MaxX)); };
  auto cy = [&](long v) { return static_cast<int>(std::clamp<long>(v, b.MinY, b.MaxY)); };
  return {cx(x0), cy(y0), cx(x1), cy(y1)};
}

// Averages a rectangle and blends it onto bg, always returning an opaque colour.
std::array<std::uint8_t, 4> sampleRegion(const Image& img, ImageBounds rect, std::array<std::uint8_t, 3> bg) {
  double sr = 0, sg = 0, sb = 0, sa = 0;
  long n = 0;
  for (int y = rect.MinY; y < rect.MaxY; ++y)
    for (int x = rect.MinX; x < rect.MaxX; ++x) {
      const RGBA64 p = img.At(x, y);
      sr += p.R / 65535.0;
      sg += p.G / 65535.0;
      sb += p.B / 65535.0;
      sa += p.A / 65535.0;
      ++n;
    }
  // An empty rectangle yields the plain background and avoids dividing by zero.
  if (n == 0) return {bg[0], bg[1], bg[2], 255};
  const double A = sa / static_cast<double>(n);
  auto ch = [&](double sum, std::uint8_t back) {
    // The sums are premultiplied, so dividing by the alpha sum gives a colour in which transparent
    // pixels carry no weight. One opaque white and one transparent pixel over black give A = 0.5
    // and colour 1, hence 127 after truncation.
    const double c = back / 255.0 * (1 - A) + (sa > 0 ? sum / sa : 0) * A;
    return static_cast<std::uint8_t>(std::clamp(c, 0.0, 1.0) * 255);
  };
  return {ch(sr, bg[0]), ch(sg, bg[1]), ch(sb, bg[2]), 255};
}

// Placeholder cells carry the image id in their foreground colour, so true colour is required: a
// reduced palette would change the id. Inside tmux the answer is no, even if the outer terminal's
// variables are still set.
bool placeholderCells(const EnvLookup& env, tui::Profile depth) {
  if (depth != tui::Profile::kTrueColor) return false;
  if (!env("TMUX").empty()) return false;
  return !env("KITTY_WINDOW_ID").empty() || env("TERM") == "xterm-kitty" || env("TERM_PROGRAM") == "ghostty" ||
         env("TERM") == "xterm-ghostty";
}

}  // namespace internal

// Converts the premultiplied 16-bit pixels back to the straight 8-bit RGBA that PNG stores. An
// image without pixels, or a failed write, gives an empty string, which renderImageWith takes as
// the signal to draw half blocks.
std::string EncodePNG(const Image& img) {
  const ImageBounds b = img.Bounds();
  const int w = b.Width(), h = b.Height();
  if (w < 1 || h < 1) return "";
  std::vector<unsigned char> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  size_t i = 0;
  for (int y = b.MinY; y < b.MaxY; ++y)
    for (int x = b.MinX; x < b.MaxX; ++x) {
      const RGBA64 p = img.At(x, y);
      auto straight = [&](std::uint32_t c) {
        // Fully transparent pixels become zero instead of dividing by zero, and the cap covers
        // images whose colour exceeds their alpha.
        return static_cast<unsigned char>(p.A == 0 ? 0 : std::min<std::uint64_t>(255, std::uint64_t{c} * 255 / p.A));
      };
      rgba[i++] = straight(p.R);
      rgba[i++] = straight(p.G);
      rgba[i++] = straight(p.B);
      rgba[i++] = static_cast<unsigned char>(p.A >> 8);
    }
  std::string out;
  // Appends, so the encoder may deliver its output in any number of pieces.
  auto sink = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
  };
  if (!stbi_write_png_to_func(sink, &out, w, h, 4, rgba.data(), w * 4)) return "";
  return out;
}

namespace internal {

// Sends the PNG as base64 and creates a virtual placement of cols x rows cells (U=1), which the
// placeholder characters then refer to. Data of up to 4096 characters fits in one command.
std::string kittyTransmit(std::string_view png, std::uint32_t id, int cols, int rows) {
  constexpr size_t kChunk = 4096;
  const std::string data = lp::Base64Encode(png);
  const std::string keys = fmt::format("f=100,q=2,i={},U=1,c={},r={},a=T", id, cols, rows);
  if (data.size() <= kChunk) return "\x1b_G" + keys + ";" + data + "\x1b\\";
  std::string out;
  for (size_t at = 0; at < data.size(); at += kChunk) {
    // False exactly on the last chunk, where m=0 ends the transfer. 10000 characters go out as
    // 4096, 4096 and 1808; 8192 give two chunks, with no empty third.
    const bool more = at + kChunk < data.size();
    out += "\x1b_G";
    // Only the first chunk names the image and its placement; later ones continue it and just
    // repeat q=2.
    out += at == 0 ? keys + "," : std::string("q=2,");
    out += more ? "m=1;" : "m=0;";
    out.append(data, at, kChunk);
    out += "\x1b\\";
  }
  return out;
}

// Chooses the drawing method: placeholders where the terminal supports them, the character ramp
// without colour, half blocks otherwise. A missing image or an area without cells gives an empty
// frame. The cache is touched only on the placeholder path, and marking the frame as written is
// left to the caller.
ImageFrame renderImageWith(const Renderer& r, const std::shared_ptr<const Image>& img, int W, int H,
                           const EnvLookup& env, tui::Profile depth) {
  ImageFrame f;
  if (!img || W < 1 || H < 1) return f;
  auto [C, R] = fitCells(img->Bounds(), W, H, r.CellAspect);
  if (C == 0 || R == 0) return f;
  if (placeholderCells(env, depth)) {
    TransmissionTicket t = transmissionFor(*img);
    std::string prefix;
    for (std::uint32_t id : t.Deletes) prefix += kittyDelete(id);
    if (t.Send) {
      const std::string png = EncodePNG(*img);
      if (png.empty()) {
        // Nothing was sent: the image stays unsent and draws as half blocks.
        f.Text = prefix + renderImageHalfBlocks(r, *img, C, R, W, H);
        f.Deleted = t.Deletes;
        return f;
      }
      prefix += kittyTransmit(png, t.ID, C, R);
    }
    const std::string& bg = r.Styles.Workspace.Bg;
    // The low 24 bits of the id become the foreground colour, from which the terminal learns which
    // image to show: id 258 is written as #000102.
    const tui::Style idStyle = tui::Style().Foreground(fmt::format("#{:06x}", t.ID & 0xffffff));
    const std::string margin = blanksOn((W - C) / 2, bg);
    std::vector<std::string> rows;
    for (int row = 0; row < R; ++row) {
      std::string cells;
      // Each cell is the placeholder character followed by its row mark and then its column mark;
      // swapping the two would transpose the image.
      for (int col = 0; col < C; ++col) cells += "\U0010EEEE" + diacritic(row) + diacritic(col);
      rows.push_back(margin + idStyle.Render(cells));
    }
    // The commands are put in front only after the rows are padded, so they are never treated as
    // part of a row's content.
    f.Text = prefix + finishRows(r, rows, W, H, bg);
    f.ID = t.ID;
    f.Transmits = t.Send;
    f.Deleted = t.Deletes;
    return f;
  }
  if (depth == tui::Profile::kAscii) f.Text = renderImageRamp(r, *img, C, R, W, H);
  else f.Text = renderImageHalfBlocks(r, *img, C, R, W, H);
  return f;
}

std::string renderImageTextWith(const Renderer& r, const std::shared_ptr<const Image>& img, int W, int H,
                                const EnvLookup& env, tui::Profile depth) {
  ImageFrame f = renderImageWith(r, img, W, H, env, depth);
  // The caller takes the text to write it: the data and the deletes it
  // carries count as handed over, so the next call sends neither again.
  ImageFrameWritten(f);
  // The explicit move is needed because a member of a local variable is not moved implicitly on
  // return.
  return std::move(f.Text);
}

// Forgets all images and restarts the ids at 1. Nothing is sent to the terminal, so images it
// already holds stay there.
void resetTransmissions() {
  std::lock_guard lock(transmissionMu);
  lastTransmissionID = 0;
  transmissionsByImage.clear();
  transmissionOrder.clear();
  pendingDeletes.clear();
}

}  // namespace internal

// Leaves the cache waiting for confirmation: the caller must pass the frame to ImageFrameWritten
// after writing it, or the data is sent again next time.
ImageFrame Renderer::RenderImageFrame(const std::shared_ptr<const Image>& img, int width, int height) const {
  auto env = [](const char* name) {
    // getenv returns null for an unset variable, which must not reach std::string, so unset and
    // empty look the same to placeholderCells.
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  return renderImageWith(*this, img, width, height, env, tui::ColorProfile());
}

// Counts the text as written as soon as it is returned, so a caller that may discard its output
// should use RenderImageFrame instead.
std::string Renderer::RenderImage(const std::shared_ptr<const Image>& img, int width, int height) const {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  return renderImageTextWith(*this, img, width, height, env, tui::ColorProfile());
}

}  // namespace larkkit
