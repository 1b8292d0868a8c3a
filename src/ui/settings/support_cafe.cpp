// The SUPPORT section as a night cafe: a violet wall, a swaying string of
// lights, a steaming mug, the texts and buttons fading in, and along the
// bottom a runner that chases a cup, catches it in a burst of sparks,
// bounces round the room and is swept out by a broom. Every colour is the
// scene's own; every frame is painted afresh from supportPulseFrame.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/settings/info_pages.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"

namespace lp::ui {

namespace {

// Indexes of supportColors().
enum CafeColour : size_t {
  // These names are plain indexes into supportColors(), so that table must hold at least these 21
  // entries in this order. A name inserted midway shifts every later colour.
  cafeWallTop, cafeWallBottom, cafeWireColor, cafeTitleColor, cafeTextColor, cafeMutedColor, cafeButtonEdge,
  cafeFocusFill, cafeFocusText, cafeHeartDark, cafeHeartLight, cafeSteamColor, cafeCupColor, cafeMugColor,
  cafeMugShade, cafeCoffeeColor, cafeSaucerColor, cafeTrackLine, cafeTrackBand, cafePelletColor, cafeRunnerColor,
};

SceneRGB colour(CafeColour c) { return supportColors()[c]; }

// Adding 4 before the second modulo keeps the index within 0 to 3 for a negative i as well: -1
// gives 3.
SceneRGB lightColour(int i) {
  static const std::array<SceneRGB, 4> lights{sceneHex("#79e8f2"), sceneHex("#c4a2ff"), sceneHex("#ff83c8"),
                                              sceneHex("#8faaff")};
  return lights[static_cast<size_t>(((i % 4) + 4) % 4)];
}

const SceneRGB kWhite{255, 255, 255};

constexpr char32_t kSteamGlyphs[3] = {U'~', U'∽', U'∿'};
constexpr char32_t kCup = U'☕';
constexpr char32_t kRunnerOpen = U'\U0001CC6D';
constexpr char32_t kRunnerShut = U'●';
constexpr char32_t kBroom = U'\U0001F9F9';
constexpr char32_t kDot = U'·';

// Each row is 14 columns wide. Spaces are left unpainted so the wall shows through, and cafeMug
// shades by column number, so a change to this art must be matched there.
constexpr std::u32string_view kMug[6] = {
    U"▄▄▄▄▄▄▄▄▄▄▄   ", U"█▓▓▓▓▓▓▓▓▓█▄▄ ", U"███████████  █",
    U"███████████  █", U"███████████▀▀ ", U" ▀▀▀▀▀▀▀▀▀    ",
};

// A null cell lies off the canvas and does not count as blank, so steam guarded by this test
// neither leaves the canvas nor covers what is already painted.
bool blankCell(const SceneCell* c) { return c != nullptr && (c->ch == U' ' || c->ch == 0); }

// The cell's background blended toward a colour.
SceneRGB toward(const SceneCanvas& c, int x, int y, SceneRGB to, double t) {
  const SceneCell* cell = c.at(x, y);
  return sceneLerp(cell ? cell->bg : SceneRGB{}, to, t);
}

int wrapIndex(int i, int n) { return ((i % n) + n) % n; }

}  // namespace

// Works out the rows from the top down and returns the canvas height with them, which exceeds the
// pane when the pane is shorter than the text block (16 rows, or 20 with the buttons stacked). For
// 80 by 30 the chase takes 2 rows and the lights reserve 4, leaving 24; half of the spare 8 plus
// the reserved 4 puts the title on row 8, both buttons on 16 and the heart on 23.
std::pair<CafeLayout, int> cafeLayoutFor(int width, int height) {
  CafeLayout l;
  l.compact = width < 36;
  const int base = l.compact ? 20 : 16;
  l.showLights = height >= base + 8;
  l.showChase = height >= base + 4;
  const int h = std::max(height, base);
  const int y = l.showChase ? h - 2 : h;
  const int extra = l.showLights ? 4 : 0;
  // The mug needs both width and free height, and when it shows, the text centre moves 10 columns
  // right to clear it.
  l.showMug = width >= 84 && y - extra >= 18;
  l.centerX = width / 2 + (l.showMug ? 10 : 0);
  const int top = std::max((y - extra - base) / 2, 0) + extra;
  l.titleRow = top;
  l.linkRow = top + 6;
  l.openRow = top + 8;
  if (l.compact) {
    l.copyRow = top + 12;
    l.urlRow = top + 16;
  } else {
    l.copyRow = top + 8;
    l.urlRow = top + 12;
  }
  l.thanksRow = l.urlRow + 2;
  l.heartRow = l.urlRow + 3;
  return {l, h};
}

// The wire hangs in 40-column swags whose depth sways between 2.8 and 3.6 half rows. plot takes
// half rows, so a wire at y0 + 2 lies in cell row (y0 + 2) / 2, and the bulb goes one row below
// that.
void cafeLights(SceneCanvas& c, double f) {
  const double amp = 3.2 + 0.4 * std::sin(0.05 * f);
  const double phase = 0.15 * f;
  for (int x = 0; x < c.width; ++x) {
    const int y0 = sceneRound(std::sin(std::numbers::pi * (x % 40) / 40.0) * amp);
    c.plot(x, y0 + 2, colour(cafeWireColor));
    const int r = (y0 + 2) / 2;
    if (x % 5 != 2) continue;
    const int k = x / 5;
    // The random value is seeded by the bulb's index alone and not by the frame, so a bulb keeps
    // its own start delay and twinkle phase from one frame to the next.
    const double p = sceneRand(static_cast<uint32_t>(k));
    const double twinkle = std::sin(6.28 * p + phase) * 0.45 + 0.55;
    const SceneRGB lc = lightColour(k);
    if (c.at(x, r + 1) != nullptr) {
      const double appear = sceneEase(f, 15 * p, 15 * p + 8);
      c.put(x, r + 1, U'●', toward(c, x, r + 1, lc, twinkle * appear));
    }
    // Only the background is tinted here, so whatever character the cell holds survives.
    if (auto* glow = c.at(x, r + 2)) glow->bg = sceneLerp(glow->bg, lc, twinkle * 0.08);
  }
}

// Paints body, heart and saucer first, then the steam, which fills blank cells only. The art takes
// rows y0 to y0 + 5 and the saucer y0 + 6; the caller passes h - 9, so the saucer ends on the row
// just above the chase.
void cafeMug(SceneCanvas& c, int x0, int y0, double f) {
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < static_cast<int>(kMug[i].size()); ++j) {
      const char32_t r = kMug[i][j];
      if (r == U' ') continue;
      SceneRGB fg = colour(cafeMugColor);
      if (r == U'▓')
        fg = colour(cafeCoffeeColor);
      else if ((j == 9 || j == 10) && i >= 2 && i <= 4)
        fg = colour(cafeMugShade);
      c.put(x0 + j, y0 + i, r, fg);
    }
  }
  c.put(x0 + 5, y0 + 1, U'♥', colour(cafeMugColor));
  for (int k = -2; k <= 15; ++k) c.put(x0 + k, y0 + 6, U'▀', colour(cafeSaucerColor));

  // Every 120 frames the steam gathers into a heart for a while.
  const int n = static_cast<int>(f);
  const int cyc = n % 120;
  // lift rises over frames 70 to 85 of the cycle and falls over 105 to 118. The steam is weighted
  // by 1 - lift and the heart by lift, so one fades out as the other fades in.
  const double lift = sceneEase(cyc, 70, 85) * (1 - sceneEase(cyc, 105, 118));
  for (int i = 0; i <= 2; ++i) {
    for (int j = 0; j <= 6; ++j) {
      const int col = x0 + 2 * i + 3 + sceneRound(1.2 * std::sin(0.9 * j + 0.25 * f + 2.1 * i));
      const int row = y0 - j - 1;
      if (!blankCell(c.at(col, row))) continue;
      // Steam thins with height: the weight is 0.7 at the mug's rim (j = 0) and 0.1 at the top (j
      // = 6).
      const double t = sceneEase(f, 10, 25) * 0.7 * (1 - j / 7.0) * (1 - lift);
      c.put(col, row, kSteamGlyphs[(n / 3 + j + i) % 3], toward(c, col, row, colour(cafeSteamColor), t));
    }
  }
  if (lift <= 0) return;
  const int cx = x0 + 5;
  // From here y counts half rows, so the heart's centre is five cell rows above the mug.
  const int cy = 2 * y0 - 10;
  for (int py = cy - 7; py <= cy + 7; ++py) {
    for (int x = x0 - 1; x <= x0 + 11; ++x) {
      const double u = (x - cx) / 5.5;
      const double v = (cy - py) / 6.0;
      // This is the implicit heart curve (u² + v² - 1)³ - u²v³ = 0; points where the left side is
      // positive lie outside. v is flipped because rows grow downward, which keeps the point of
      // the heart at the bottom.
      const double a = u * u + v * v - 1;
      if (a * a * a - u * u * v * v * v > 0) continue;
      const SceneCell* cell = c.at(x, py / 2);
      if (cell == nullptr) continue;
      c.plot(x, py, sceneLerp(cell->bg, colour(cafeSteamColor), 0.55 * lift));
    }
  }
}

// The weights go 0.75, 0.45, 0.15 from the bottom row up, so more than three rows would turn them
// negative.
void cafeSteamWisps(SceneCanvas& c, int x, int y, int rows, double f, double fade) {
  const int n = static_cast<int>(f);
  for (int i = 0; i <= 1; ++i) {
    for (int j = 0; j < rows; ++j) {
      const int col = x + i + sceneRound(0.8 * std::sin(1.3 * j + 0.3 * f + 2.4 * i));
      const int row = y - j;
      if (!blankCell(c.at(col, row))) continue;
      c.put(col, row, kSteamGlyphs[(n / 3 + j + i) % 3], toward(c, col, row, colour(cafeSteamColor), (0.75 - 0.3 * j) * fade));
    }
  }
}

// The box is the label plus a border and one blank column on each side, centred on cx. A focused
// button takes its full colours at once, without waiting for the fade, so the focus shows from the
// first frame.
void cafeButton(SceneCanvas& c, int cx, int y, std::string_view label, bool focused, double fade) {
  const std::u32string text = runesOf(label);
  const int n = static_cast<int>(text.size());
  const int w = n + 4;
  const int x0 = cx - w / 2;
  const double t = focused ? 1 : fade;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < w; ++j) {
      SceneCell* cell = c.at(x0 + j, y + i);
      if (cell == nullptr) continue;
      const SceneRGB frame = focused ? colour(cafeFocusFill) : sceneLerp(cell->bg, colour(cafeButtonEdge), t);
      const char32_t g = sceneBoxGlyph(i, j, w, 3);
      if (g != 0) {
        // The border keeps the wall behind it, while an interior cell is blanked first and gets
        // its label in the second pass below.
        c.put(x0 + j, y + i, g, frame);
      } else {
        cell->ch = U' ';
        if (focused) cell->bg = colour(cafeFocusFill);
      }
    }
  }
  for (int k = 0; k < n; ++k) {
    SceneCell* cell = c.at(x0 + 2 + k, y + 1);
    if (cell == nullptr) continue;
    cell->ch = text[k];
    if (focused) {
      cell->fg = colour(cafeFocusText);
      cell->bold = true;
    } else {
      cell->fg = sceneLerp(cell->bg, colour(cafeTextColor), fade);
    }
  }
}

// The cup is two columns wide, so its left cell may be at most width - 2. This cap matters at
// width 2, where half the width would be 1 and the cup would stick out.
int cafeCatchX(int width) { return std::min(std::max(width - 2, 0), width / 2); }

// The chase moves one column every two frames. The length is one full lap of width + 14 columns
// plus catchX + 3 more, chosen so that the cup arrives exactly at the catch column when the chase
// ends.
int cafeChaseFrames(int width) { return 2 * (cafeCatchX(width) + width + 17); }

// During the chase the runner trails the cup by 8 columns and both start off the left edge. From
// the end of the chase the cup stands still and the runner gains a column per frame. At width 80,
// phase 273 gives runner 31 and cup 39, and phase 274 gives 32 and 40, so the handover does not
// jump.
std::pair<int, int> cafeChaseAt(int phase, int width) {
  const int chase = cafeChaseFrames(width);
  if (phase >= chase) {
    const int x = cafeCatchX(width);
    return {x - 8 + (phase - chase), x};
  }
  const int m = (phase / 2) % (width + 14);
  return {m - 11, m - 3};
}

void cafePac(SceneCanvas& c, int x, int y, int step) {
  cafeEffectPut(c, x, y, (step / 2) % 2 == 1 ? kRunnerShut : kRunnerOpen, colour(cafeRunnerColor));
}

// A wide glyph fills its own cell and a kSceneWideRest cell to its right. Overwriting either half
// must blank the other, or half a glyph would stay behind and upset the row's width.
void cafeEffectPut(SceneCanvas& c, int x, int y, char32_t ch, SceneRGB fg) {
  SceneCell* cell = c.at(x, y);
  if (cell == nullptr) return;
  if (cell->ch == kSceneWideRest) {
    if (SceneCell* left = c.at(x - 1, y)) left->ch = U' ';
  } else if (SceneCell* right = c.at(x + 1, y); right != nullptr && right->ch == kSceneWideRest) {
    right->ch = U' ';
  }
  c.put(x, y, ch, fg);
}

// Throws 48 sparks over the upper half circle in three waves two steps apart, with a ring of 20
// dots spreading behind them. Horizontal distances are doubled because a terminal cell is about
// twice as tall as it is wide, and the 12t² term pulls the sparks back down.
void cafeBurst(SceneCanvas& c, int cx, int cy, int step) {
  const double age = 0.05 * step;
  for (int i = 0; i <= 47; ++i) {
    const double t = age - 0.1 * (i % 3);
    if (t < 0) continue;
    const double angle = -std::numbers::pi * i / 47.0;
    const double speed = 7 + 15 * sceneRand(static_cast<uint32_t>(i + 71));
    const int col = cx + sceneRound(2 * std::cos(angle) * speed * t);
    const int row = cy + sceneRound(std::sin(angle) * speed * t + 12 * t * t);
    if (c.at(col, row) == nullptr) continue;
    const char32_t g = t < 0.3 ? U'✦' : t < 0.7 ? U'*' : kDot;
    const SceneRGB base = t < 0.15 ? colour(cafeTextColor) : lightColour(i);
    cafeEffectPut(c, col, row, g, sceneLerp(base, kWhite, sceneEase(t, 0.3, 1)));
  }
  const double radius = 20 * age;
  for (int k = 0; k <= 19; ++k) {
    const double angle = -std::numbers::pi * k / 19.0;
    const int col = cx + sceneRound(2 * std::cos(angle) * radius);
    const int row = cy + sceneRound(std::sin(angle) * radius);
    if (c.at(col, row) == nullptr) continue;
    cafeEffectPut(c, col, row, kDot, sceneLerp(colour(cafeFocusFill), kWhite, sceneEase(age, 0.2, 0.9)));
  }
}

// Replays the whole flight from step 0 in slices of 0.01, ten to a step, so the result depends
// only on the arguments and no state is kept between frames. The first leap is set to rise 72% of
// the floor height: at height 30 the floor is 29 and the peak lies near row 8.
CafeHopState cafeHopAt(int step, int width, int height) {
  const double floor = std::max(height - 1, 0);
  const double wall = std::max(width - 1, 0);
  const double g = std::max(1.0, 0.6 * floor);
  CafeHopState s;
  s.x = cafeCatchX(width);
  s.y = floor;
  s.vx = 0.22 * wall;
  s.vy = -std::sqrt(2 * g * 0.72 * floor);
  s.landed = height <= 1;
  const double dt = 0.01;
  const int steps = 10 * std::max(step, 0);
  for (int i = 0; i < steps; ++i) {
    s.vx *= std::exp(-0.003);
    s.x += s.vx * dt;
    if (s.x > wall) {
      s.x = wall;
      s.vx = -0.65 * s.vx;
    } else if (s.x < 0) {
      s.x = 0;
      s.vx = -0.65 * s.vx;
    }
    if (s.landed) {
      s.vx *= std::exp(-0.04);
      if (std::abs(s.vx) < 0.08) s.vx = 0;
      continue;
    }
    s.y += s.vy * dt + 0.5 * g * dt * dt;
    s.vy += g * dt;
    if (s.y < 0) {
      s.y = 0;
      s.vy = 0.56 * std::abs(s.vy);
    }
    // The vy test keeps the take-off, which also starts at floor level, from counting as an
    // impact. Each bounce keeps 56% of its speed and so about 31% of its height; once the next
    // rise would be under 0.15 rows the runner stays down and only slides.
    if (s.y >= floor && s.vy > 0) {
      s.y = floor;
      s.vy = -0.56 * s.vy;
      s.vx = 0.68 * s.vx;
      if (s.vy * s.vy / (2 * g) < 0.15) {
        s.vy = 0;
        s.landed = true;
      }
    }
  }
  return s;
}

void cafeHop(SceneCanvas& c, int step) {
  const CafeHopState st = cafeHopAt(step, c.width, c.height);
  if (!st.landed && step < 30) {
    // The oldest position is drawn first and faintest (0.2, then 0.4 and 0.6), so newer dots cover
    // older ones and the runner, drawn last, covers them all.
    for (int d = 3; d >= 1; --d) {
      if (step < d) continue;
      const CafeHopState p = cafeHopAt(step - d, c.width, c.height);
      const int x = sceneRound(p.x), y = sceneRound(p.y);
      if (c.at(x, y) == nullptr) continue;
      cafeEffectPut(c, x, y, kDot, toward(c, x, y, lightColour(d), (4 - d) / 5.0));
    }
  }
  cafePac(c, sceneRound(st.x), sceneRound(st.y), st.landed ? 0 : step);
}

// Over steps 0 to 39 the front v goes from 0 to width + 4. The broom fills columns v - 2 and v -
// 1; the runner waits where cafeHopAt(99) left it until v reaches it, then is pushed along. By
// step 39 both are past the right edge.
std::pair<int, int> cafeSweepAt(int step, int width, int height) {
  const int v = sceneRound((width + 4) * step / 39.0);
  const int hx = sceneRound(cafeHopAt(99, width, height).x);
  return {v - 2, std::max(hx, v)};
}

void cafeSweep(SceneCanvas& c, int step) {
  const auto [broom, runner] = cafeSweepAt(step, c.width, c.height);
  const int row = c.height - 1;
  cafeEffectPut(c, runner, row, kRunnerOpen, colour(cafeRunnerColor));
  c.putWide(broom, row, kBroom, colour(cafeTextColor));
  if (step % 4 < 2 && c.at(broom - 1, row) != nullptr)
    cafeEffectPut(c, broom - 1, row, kDot, toward(c, broom - 1, row, colour(cafeTextColor), 0.55));
}

// The 182 frames after the chase are 8 to close in, 24 of burst, 100 of bouncing, 10 at rest and
// 40 of sweeping; a change to one part must be carried into this sum and the limits below. The
// moving figures run on row y + 1, which must be the canvas's last row because cafeHop and
// cafeSweep take their floor from the height.
void cafeChase(SceneCanvas& c, int frame, int y) {
  const int w = c.width;
  for (int x = 0; x < w; ++x) {
    c.put(x, y, U'▔', colour(cafeTrackLine));
    if (auto* band = c.at(x, y + 1)) band->bg = colour(cafeTrackBand);
  }
  const int catchX = cafeCatchX(w);
  const int chase = cafeChaseFrames(w);
  const int p = wrapIndex(frame, chase + 182);
  if (p < chase + 8) {
    const auto [runner, cup] = cafeChaseAt(p, w);
    // Dots at or behind the runner are left out, as if eaten, and the cup's two cells are skipped.
    for (int x = 1; x < w; x += 3)
      if (x > runner && x != cup && x != cup + 1) c.put(x, y + 1, kDot, colour(cafePelletColor));
    c.putWide(cup, y + 1, kCup, colour(cafeCupColor));
    cafePac(c, runner, y + 1, p);
    return;
  }
  const int e = p - chase - 8;
  if (e < 24)
    cafeBurst(c, catchX, y + 1, e);
  else if (e < 124)
    cafeHop(c, e - 24);
  else if (e < 134)
    cafeHop(c, 99);
  else
    cafeSweep(c, e - 134);
}

// Painting order matters: the wall comes first because later painters blend with the background
// they find, and the chase comes last because its sparks and bouncing runner pass over the text.
SettingsBody renderSupportCafeSection(const Settings& s, int width, const ManagerChrome&) {
  const int W = std::max(width, 1);
  const int H = s.detailHeight > 0 ? s.detailHeight : 24;
  const auto [l, h] = cafeLayoutFor(W, H);
  SceneCanvas c = newSceneCanvas(W, h);
  const double f = s.supportPulseFrame;

  for (int r = 0; r < h; ++r) {
    const SceneRGB wall = sceneLerp(colour(cafeWallTop), colour(cafeWallBottom), r / static_cast<double>(std::max(h - 1, 1)));
    for (int x = 0; x < W; ++x) c.set(x, r, {U' ', wall, wall, false});
  }
  if (l.showLights) cafeLights(c, f);
  if (l.showMug) cafeMug(c, 6, h - 9, f);

  const double fade = sceneEase(f, 4, 16);
  // Writes the text, then recolours each cell from its own background, since the wall's shade
  // differs by row. Centring counts one column per character.
  auto fadingText = [&](int row, std::string_view text, SceneRGB to, bool bold) {
    const std::u32string runes = runesOf(text);
    const int start = l.centerX - static_cast<int>(runes.size()) / 2;
    c.textAt(start, row, text, to);
    for (int k = 0; k < static_cast<int>(runes.size()); ++k) {
      if (SceneCell* cell = c.at(start + k, row)) {
        cell->fg = sceneLerp(cell->bg, to, fade);
        cell->bold = bold;
      }
    }
    return start;
  };
  fadingText(l.titleRow, "Support Larkpost", colour(cafeTitleColor), true);
  fadingText(l.titleRow + 2, "Larkpost is free and open source.", colour(cafeTextColor), false);
  fadingText(l.titleRow + 3, "If it makes email a little better for you,", colour(cafeMutedColor), false);
  fadingText(l.titleRow + 4, "you can support continued development.", colour(cafeMutedColor), false);

  // Only the first link is drawn here, so supportLinks() must not be empty.
  const SupportLink& link = supportLinks().front();
  const std::u32string heading = U" " + runesOf(link.label);
  const int left = l.centerX - (static_cast<int>(heading.size()) + 2) / 2;
  if (const SceneCell* cell = c.at(left, l.linkRow))
    c.putWide(left, l.linkRow, kCup, sceneLerp(cell->bg, colour(cafeCupColor), fade));
  for (int k = 0; k < static_cast<int>(heading.size()); ++k) {
    if (SceneCell* cell = c.at(left + 2 + k, l.linkRow)) {
      cell->ch = heading[k];
      cell->fg = sceneLerp(cell->bg, colour(cafeTitleColor), fade);
      cell->bold = true;
    }
  }
  cafeSteamWisps(c, left, l.linkRow - 1, 1, f, fade);

  const SettingsField openField = supportOpenField(0), copyField = supportCopyField(0);
  // Side by side, the buttons are 19 and 13 columns wide and span centerX - 17 to centerX + 16
  // with a two-column gap. Those 34 columns are why widths under 36 stack them.
  const int openX = l.compact ? l.centerX : l.centerX - 8;
  const int copyX = l.compact ? l.centerX : l.centerX + 10;
  cafeButton(c, openX, l.openRow, "Buy me a coffee", s.focusedField == openField, fade);
  cafeButton(c, copyX, l.copyRow, "Copy link", s.focusedField == copyField, fade);

  fadingText(l.urlRow, link.address, colour(cafeMutedColor), false);
  fadingText(l.thanksRow, "Thank you for supporting Larkpost " + std::string(kMakerSignature), colour(cafeMutedColor),
             false);
  fadingText(l.heartRow, "♥", sceneLerp(colour(cafeHeartDark), colour(cafeHeartLight), std::sin(0.22 * f) * 0.5 + 0.5),
             true);

  if (l.showChase) cafeChase(c, s.supportPulseFrame, h - 2);

  SettingsBody body;
  body.lines = c.lines();
  // The canvas gives one line per row, so a button's top row serves directly as its anchor.
  body.anchors[openField] = l.openRow;
  body.anchors[copyField] = l.copyRow;
  return body;
}

}  // namespace lp::ui
