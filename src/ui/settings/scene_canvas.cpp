/*
 * Holds a scene as a row-major grid of coloured cells and turns it into styled terminal lines. The
 * drawing methods reach cells through at, which gives null off the canvas, so shapes may hang over
 * an edge and are clipped. Later drawing replaces earlier drawing, and lines reads the result at
 * the end. The free functions supply blending, easing, repeatable pseudo-random values and rune
 * handling.
 */
#include "ui/settings/scene_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"
#include "tui/style/style.h"

namespace lp::ui {

SceneCanvas newSceneCanvas(int width, int height) {
  SceneCanvas c;
  c.width = std::max(width, 0);
  c.height = std::max(height, 0);
  c.cells.assign(static_cast<size_t>(c.width) * static_cast<size_t>(c.height), SceneCell{});
  return c;
}

SceneCell* SceneCanvas::at(int x, int y) {
  if (x < 0 || y < 0 || x >= width || y >= height) return nullptr;
  return &cells[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(width)];
}

const SceneCell* SceneCanvas::at(int x, int y) const { return const_cast<SceneCanvas*>(this)->at(x, y); }

void SceneCanvas::set(int x, int y, const SceneCell& cell) {
  if (auto* c = at(x, y)) *c = cell;
}

void SceneCanvas::put(int x, int y, char32_t ch, SceneRGB fg) {
  if (auto* c = at(x, y)) {
    c->ch = ch;
    c->fg = fg;
  }
}

void SceneCanvas::plot(int x, int y, SceneRGB colour) {
  // Floor division: half-row -1 belongs to row -1, which is off the canvas.
  const int row = y >= 0 ? y / 2 : (y - 1) / 2;
  auto* c = at(x, row);
  if (c == nullptr) return;
  // The glyph paints the upper half in fg and leaves the lower half in bg. Copying bg into fg
  // first keeps the half not being plotted at the old background; the previous character is lost.
  if (c->ch != U'▀') {
    c->ch = U'▀';
    c->fg = c->bg;
  }
  if (y % 2 == 0)
    c->fg = colour;
  else
    c->bg = colour;
}

void SceneCanvas::textAt(int x, int y, std::string_view text, SceneRGB fg) {
  int i = 0;
  for (char32_t r : runesOf(text)) put(x + i++, y, r, fg);
}

// Counts runes, not terminal columns. Text wider than the canvas gives a negative start, which is
// returned as it is while the overhang is clipped.
int SceneCanvas::centerText(int y, std::string_view text, SceneRGB fg) {
  const int start = width / 2 - intRuneCount(text) / 2;
  textAt(start, y, text, fg);
  return start;
}

void SceneCanvas::putWide(int x, int y, char32_t ch, SceneRGB fg) {
  auto* left = at(x, y);
  auto* right = at(x + 1, y);
  // Draws nothing unless both halves fit. The right cell copies the left one's colours and weight,
  // so lines keeps the pair in one run and skips the marker.
  if (left == nullptr || right == nullptr) return;
  left->ch = ch;
  left->fg = fg;
  *right = SceneCell{kSceneWideRest, fg, left->bg, left->bold};
}

std::vector<std::string> SceneCanvas::lines() const {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    std::string row;
    int x = 0;
    while (x < width) {
      const SceneCell& first = *at(x, y);
      std::string text;
      int end = x;
      // Extends the run while colours and weight match, so each run needs one Render call. The
      // first cell matches itself, so x moves on every time.
      for (; end < width; ++end) {
        const SceneCell& c = *at(end, y);
        if (c.fg != first.fg || c.bg != first.bg || c.bold != first.bold) break;
        if (c.ch == kSceneWideRest) continue;
        AppendRune(text, c.ch == 0 ? U' ' : c.ch);
      }
      row += tui::Style().Foreground(first.fg.color()).Background(first.bg.color()).Bold(first.bold).Render(text);
      x = end;
    }
    out.push_back(std::move(row));
  }
  return out;
}

SceneRGB sceneLerp(SceneRGB a, SceneRGB b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  auto mix = [t](uint8_t x, uint8_t y) {
    // Adding 0.5 before the cast rounds to nearest: 10 to 20 at t = 0.25 gives 13.
    return static_cast<uint8_t>(static_cast<int>(x + (static_cast<double>(y) - x) * t + 0.5));
  };
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

double sceneEase(double x, double start, double end) {
  if (x <= start) return 0;
  if (x >= end) return 1;
  // The two returns above also cover start equal to end, so this never divides by zero. A quarter
  // of the way gives about 0.156.
  const double u = (x - start) / (end - start);
  return u * u * (3 - 2 * u);
}

// Unsigned arithmetic wraps, and the same n gives the same value on every redraw.
uint32_t sceneHash(uint32_t n) {
  uint32_t v = n * 0x9E3779B1u + 0x7F4A7C15u;
  v ^= v >> 16;
  v *= 0x85EBCA6Bu;
  v ^= v >> 13;
  v *= 0xC2B2AE35u;
  v ^= v >> 16;
  return v;
}

double sceneRand(uint32_t n) { return static_cast<double>(sceneHash(n) % 100000u) / 100000.0; }

// Takes row i and column j; 0 marks the interior, which has no border glyph.
char32_t sceneBoxGlyph(int i, int j, int w, int h) {
  const bool first = j == 0, last = j == w - 1;
  if (i == 0) return first ? U'╭' : last ? U'╮' : U'─';
  if (i == h - 1) return first ? U'╰' : last ? U'╯' : U'─';
  if (first || last) return U'│';
  return 0;
}

int sceneRound(double v) { return static_cast<int>(std::round(v)); }

int intRuneCount(std::string_view s) { return static_cast<int>(RuneCount(s)); }

std::u32string runesOf(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    auto [r, n] = DecodeRune(s);
    out.push_back(r);
    // Steps at least one byte, so the loop ends even if a decode reports length 0.
    s.remove_prefix(std::max<size_t>(n, 1));
  }
  return out;
}

}  // namespace lp::ui
