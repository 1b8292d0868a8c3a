// The cell canvas the animated information pages (the About ocean and the
// support cafe) are painted on: a grid of glyphs with 24-bit colours and a
// bold flag, plus the colour and easing helpers the scenes share. A canvas
// belongs to the one draw that made it; every frame starts from a fresh one.
//
//   SceneCanvas c = newSceneCanvas(40, 10);
//   c.set(0, 0, {U' ', sky, sky, false});
//   c.plot(3, 5, moon);               // half-row pixel: lower half of row 2
//   std::vector<std::string> rows = c.lines();
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/model/startup_tables.h"

namespace lp::ui {

// ch: 0 an empty cell (drawn as a blank), -1 the right half of a wide
// glyph, else the glyph.
struct SceneCell {
  char32_t ch = 0;
  SceneRGB fg, bg;
  bool bold = false;
  bool operator==(const SceneCell&) const = default;
};

inline constexpr char32_t kSceneWideRest = static_cast<char32_t>(-1);

struct SceneCanvas {
  int width = 0, height = 0;
  std::vector<SceneCell> cells;  // row by row, (x, y) at x + y * width

  // The cell, or null outside the canvas. Every operation below ignores
  // positions outside the canvas.
  SceneCell* at(int x, int y);
  const SceneCell* at(int x, int y) const;
  void set(int x, int y, const SceneCell& cell);
  // Glyph and foreground; background and bold stay.
  void put(int x, int y, char32_t ch, SceneRGB fg);
  // One pixel of a grid twice as tall: cell row y / 2, upper half for an
  // even y, lower half for an odd one, drawn with "▀".
  void plot(int x, int y, SceneRGB colour);
  void textAt(int x, int y, std::string_view text, SceneRGB fg);
  // textAt centred on the middle column; returns the start column.
  int centerText(int y, std::string_view text, SceneRGB fg);
  // A two-column glyph at (x, y) and (x + 1, y); nothing unless both fit.
  void putWide(int x, int y, char32_t ch, SceneRGB fg);
  // One styled text per row, a run of equal style rendered at once.
  std::vector<std::string> lines() const;
};

SceneCanvas newSceneCanvas(int width, int height);

// a moved toward b by t (limited to 0..1), rounded per channel.
SceneRGB sceneLerp(SceneRGB a, SceneRGB b, double t);
// 0 up to start, 1 from end, smoothstep in between.
double sceneEase(double x, double start, double end);
// A fixed 32-bit scramble of n, and its value scaled to [0, 1).
uint32_t sceneHash(uint32_t n);
double sceneRand(uint32_t n);

// The rounded frame glyph of column j, row i of a box w wide and h high
// ("╭", "─", "│", ...), 0 for a cell inside it.
char32_t sceneBoxGlyph(int i, int j, int w, int h);

// Rounds half away from zero.
int sceneRound(double v);
int intRuneCount(std::string_view s);
std::u32string runesOf(std::string_view s);

}  // namespace lp::ui
