/*
 * Parses colours, converts them down to what a terminal can show and writes them as SGR
 * parameters. SGRParams goes through ConvertTo, which where needed takes a colour to RGB by the
 * xterm palette and then looks for a near entry among 256 or 16. The profile in gProfile is shared
 * by the whole process and is read from the environment on first use unless SetColorProfile has
 * set it.
 */
#include "tui/style/color.h"

#include <atomic>
#include <cstdlib>
#include <fmt/format.h>

#include "base/strings.h"

namespace tui {
namespace {

// -1 means not detected yet; other values are a Profile as an int.
std::atomic<int> gProfile{-1};

bool Contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// The xterm default palette for the 16 ANSI colours.
constexpr uint8_t kAnsiRGB[16][3] = {
    {0, 0, 0},     {205, 0, 0},   {0, 205, 0},   {205, 205, 0},   {0, 0, 238},     {205, 0, 205},
    {0, 205, 205}, {229, 229, 229}, {127, 127, 127}, {255, 0, 0}, {0, 255, 0},     {255, 255, 0},
    {92, 92, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

int Dist2(int r1, int g1, int b1, int r2, int g2, int b2) {
  // Weighted distance: close to perceived difference and cheap.
  int dr = r1 - r2, dg = g1 - g2, db = b1 - b2;
  // At most 9 * 255 * 255 = 585225, far below the 1 << 30 that RGBTo16 starts from.
  return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
}

int CubeIndex(int v) {
  // Picks the nearest of kCubeLevels: 48 and 115 lie about midway between 0, 95 and 135, and from
  // there the levels are 40 apart. 155 gives 3, the level 175.
  if (v < 48) return 0;
  if (v < 115) return 1;
  return (v - 35) / 40;
}

int RGBTo256(int r, int g, int b) {
  int ri = CubeIndex(r), gi = CubeIndex(g), bi = CubeIndex(b);
  int cr = kCubeLevels[ri], cg = kCubeLevels[gi], cb = kCubeLevels[bi];
  int cube = 16 + 36 * ri + 6 * gi + bi;
  int avg = (r + g + b) / 3;
  int grayIdx = avg > 238 ? 23 : (avg - 3) / 10;
  if (grayIdx < 0) grayIdx = 0;
  int gv = 8 + 10 * grayIdx;
  // Grey wins only when strictly closer. For (128, 128, 128) the cube offers 135 but grey step 12
  // is exactly 128, giving 244; (255, 0, 0) stays in the cube as 196.
  if (Dist2(r, g, b, gv, gv, gv) < Dist2(r, g, b, cr, cg, cb)) return 232 + grayIdx;
  return cube;
}

int RGBTo16(int r, int g, int b) {
  int best = 0, bestD = 1 << 30;
  for (int i = 0; i < 16; ++i) {
    int d = Dist2(r, g, b, kAnsiRGB[i][0], kAnsiRGB[i][1], kAnsiRGB[i][2]);
    // On a tie the lower index stays.
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

}  // namespace

Profile DetectProfile() {
  // The order of the tests matters: NO_COLOR beats everything, and a true-colour COLORTERM beats
  // even a TERM of "dumb".
  if (std::getenv("NO_COLOR") != nullptr) return Profile::kAscii;
  const char* ct = std::getenv("COLORTERM");
  std::string_view colorterm = ct ? ct : "";
  if (colorterm == "truecolor" || colorterm == "24bit") return Profile::kTrueColor;
  const char* t = std::getenv("TERM");
  std::string_view term = t ? t : "";
  if (term.empty() || term == "dumb") return Profile::kAscii;
  // Tested before "256color", so a TERM that contains both gets true colour.
  for (auto name : {"truecolor", "direct", "kitty", "alacritty", "wezterm", "foot", "ghostty"})
    if (Contains(term, name)) return Profile::kTrueColor;
  if (Contains(term, "256color")) return Profile::kANSI256;
  return Profile::kANSI;
}

Profile ColorProfile() {
  int p = gProfile.load(std::memory_order_relaxed);
  if (p < 0) {
    p = static_cast<int>(DetectProfile());
    int expected = -1;
    // If another thread or SetColorProfile stored a value meanwhile, the exchange fails and loads
    // it into expected, and that value is returned instead.
    if (!gProfile.compare_exchange_strong(expected, p)) p = expected;
  }
  return static_cast<Profile>(p);
}

void SetColorProfile(Profile p) { gProfile.store(static_cast<int>(p)); }

Color::Color(std::string_view text) {
  // Every early return leaves the members at their defaults, which is no colour.
  if (text.empty()) return;
  if (text[0] == '#') {
    auto hex = text.substr(1);
    int v[6];
    if (hex.size() == 6) {
      for (int i = 0; i < 6; ++i)
        if ((v[i] = lp::HexDigitValue(hex[i])) < 0) return;
      *this = RGB(static_cast<uint8_t>(v[0] * 16 + v[1]), static_cast<uint8_t>(v[2] * 16 + v[3]),
                  static_cast<uint8_t>(v[4] * 16 + v[5]));
    } else if (hex.size() == 3) {
      // Multiplying by 17 repeats the hex digit, so "#f80" gives 255, 136, 0.
      for (int i = 0; i < 3; ++i)
        if ((v[i] = lp::HexDigitValue(hex[i])) < 0) return;
      *this = RGB(static_cast<uint8_t>(v[0] * 17), static_cast<uint8_t>(v[1] * 17), static_cast<uint8_t>(v[2] * 17));
    }
    return;
  }
  // Three characters at most keep n under 1000. Leading zeros are accepted, so "007" is 7.
  if (text.size() > 3) return;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return;
    n = n * 10 + (c - '0');
  }
  if (n <= 255) *this = Index(n);
}

Color Color::RGB(uint8_t r, uint8_t g, uint8_t b) {
  Color c;
  c.kind_ = Kind::kRGB;
  c.r_ = r;
  c.g_ = g;
  c.b_ = b;
  return c;
}

Color Color::Index(int index) {
  Color c;
  if (index < 0 || index > 255) return c;
  c.kind_ = index < 16 ? Kind::kANSI : Kind::kANSI256;
  c.idx_ = index;
  return c;
}

void Color::ToRGB(uint8_t& r, uint8_t& g, uint8_t& b) const {
  switch (kind_) {
    case Kind::kNone:
      r = g = b = 0;
      return;
    case Kind::kRGB:
      r = r_, g = g_, b = b_;
      return;
    case Kind::kANSI:
    case Kind::kANSI256:
      if (idx_ < 16) {
        r = kAnsiRGB[idx_][0], g = kAnsiRGB[idx_][1], b = kAnsiRGB[idx_][2];
      } else if (idx_ < 232) {
        // Undoes the cube formula of RGBTo256: index 196 gives i = 180, so levels 5, 0 and 0,
        // which is (255, 0, 0).
        int i = idx_ - 16;
        r = static_cast<uint8_t>(kCubeLevels[i / 36]);
        g = static_cast<uint8_t>(kCubeLevels[(i / 6) % 6]);
        b = static_cast<uint8_t>(kCubeLevels[i % 6]);
      } else {
        r = g = b = static_cast<uint8_t>(8 + 10 * (idx_ - 232));
      }
      return;
  }
}

Color Color::ConvertTo(Profile p) const {
  if (kind_ == Kind::kNone || p == Profile::kAscii) return {};
  if (p == Profile::kTrueColor) return *this;
  // The 16 ANSI colours pass unchanged, so the terminal's own palette decides how they look.
  if (kind_ == Kind::kANSI) return *this;
  uint8_t r, g, b;
  ToRGB(r, g, b);
  if (p == Profile::kANSI256) {
    if (kind_ == Kind::kANSI256) return *this;
    return Index(RGBTo256(r, g, b));
  }
  return Index(RGBTo16(r, g, b));
}

std::string Color::String() const {
  switch (kind_) {
    case Kind::kNone:
      return "";
    case Kind::kRGB:
      return fmt::format("#{:02x}{:02x}{:02x}", r_, g_, b_);
    default:
      // The constructor reads this form, like the hex one, back to the same colour.
      return std::to_string(idx_);
  }
}

std::string Color::SGRParams(bool background, Profile p) const {
  Color c = ConvertTo(p);
  switch (c.kind_) {
    case Kind::kNone:
      return "";
    case Kind::kANSI:
      // Foreground 9 gives 90 + 1 = 91, and background 4 gives 44.
      return std::to_string((c.idx_ < 8 ? (background ? 40 : 30) : (background ? 100 : 90)) + c.idx_ % 8);
    case Kind::kANSI256:
      return fmt::format("{};5;{}", background ? 48 : 38, c.idx_);
    case Kind::kRGB:
      return fmt::format("{};2;{};{};{}", background ? 48 : 38, c.r_, c.g_, c.b_);
  }
  return "";
}

}  // namespace tui
