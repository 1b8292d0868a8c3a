// The ABOUT section as a night sea: a sky gradient with twinkling stars, a
// crescent moon, now and then a shooting star, the title wiping in (block
// letters when there is room), the texts, a pulsing heart, three buttons
// and a sea of three rolling bands rising over the first seconds. The
// heart's reveal turns stars, title and heart to the pride colours. Every
// colour is the scene's own; every frame is painted from aboutWaveFrame.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/utf8.h"
#include "ui/settings/info_pages.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/theme/color.h"

namespace lp::ui {

namespace {

// Indexes of aboutColors().colors.
enum OceanColour : size_t {
  // colour() uses these values directly as indexes, so a name added in the middle shifts those
  // after it and the colour list must change at the same place.
  oceanSkyTop, oceanSkyHorizon, oceanStarColor, oceanMoonColor, oceanGlowColor, oceanTitleLeft, oceanTitleRight,
  oceanWhite, oceanTaglineColor, oceanVersionColor, oceanThanksColor, oceanHeartDark, oceanHeartLight,
  oceanSparkleColor, oceanButtonEdge, oceanButtonText, oceanFocusFill, oceanFocusText, oceanDeep, oceanFoam,
};

SceneRGB colour(OceanColour c) { return aboutColors().colors[c]; }

// The double remainder keeps negative indexes in range: -1 gives 5 and 7 gives 1.
SceneRGB oceanPride(int i) { return sceneHex(prideColors()[static_cast<size_t>(((i % 6) + 6) % 6)]); }

// The width is the inside of the frame; drawing adds two columns for the edges. The label has to
// fit inside, as the 16 characters of the first do in 18.
struct OceanButton {
  std::string_view label, shortLabel;
  SettingsField field;
  int width;
};
constexpr OceanButton kButtons[3] = {
    {"Support Larkpost", "Support", SettingsField::kAboutSupport, 18},
    {"Repository", "Repo", SettingsField::kRepository, 12},
    {"Issues", "Issues", SettingsField::kIssues, 10},
};

// Index 0 a blank, then the lower blocks one eighth to eight eighths high.
constexpr char32_t kEighths[9] = {U' ', U'▁', U'▂', U'▃', U'▄', U'▅', U'▆', U'▇', U'█'};

int titleWidth() { return oceanWordWidth(); }

// Gives a default colour outside the canvas, so callers can blend without testing the position
// first.
SceneRGB cellBg(const SceneCanvas& c, int x, int y) {
  const SceneCell* cell = c.at(x, y);
  return cell ? cell->bg : SceneRGB{};
}

}  // namespace

// Returns the layout and the canvas height, which can exceed the height asked for. At height 40
// with a wide title the sea takes 6 rows, the horizon is row 34, the panel starts at row 9 and the
// buttons at row 21.
std::pair<OceanLayout, int> oceanLayoutFor(int width, int height) {
  const int w = std::max(1, width);
  const int h = height;
  OceanLayout l;
  l.seaRows = std::clamp(h / 5, 3, 6);
  // The 17 rows are the 15 of the wide panel and 2 spare ones, so the block letters appear only
  // where nothing has to be squeezed.
  l.wide = w >= titleWidth() + 4 && h - l.seaRows >= 17;
  if (l.wide) {
    l.panelHeight = 15;
    l.panelWidth = std::max(titleWidth(), 54);
  } else {
    l.panelHeight = 11;
    l.panelWidth = std::min(w, 40);
  }
  // Grows the scene instead of letting panel and sea overlap: height 10 gives 3 sea rows and an
  // 11-row panel, so the canvas becomes 16 rows.
  const int H = std::max(h, l.panelHeight + l.seaRows + 2);
  l.horizon = H - l.seaRows;
  l.top = std::max(0, (l.horizon - l.panelHeight) / 2);
  if (l.wide) {
    l.taglineRow = l.top + 6;
    l.versionRow = l.top + 7;
    l.thanksRow = l.top + 9;
    l.heartRow = l.top + 10;
    // The buttons are three rows high, so they fill rows 12 to 14 and end with the 15-row panel.
    // The narrow layout does the same with rows 8 to 10 of 11.
    l.buttonRow = l.top + 12;
  } else {
    l.taglineRow = l.top + 2;
    l.versionRow = l.top + 3;
    l.thanksRow = l.top + 5;
    l.heartRow = l.top + 6;
    l.buttonRow = l.top + 8;
  }
  return {l, H};
}

// A star's place and rhythm are derived from its index instead of being stored, so successive
// frames agree on them and only the brightness follows f. There is one candidate per 16 sky cells:
// 80 by 32 gives 160.
void oceanStars(SceneCanvas& c, int horizon, const OceanKeepOut& keepOut, bool pride, double f) {
  const int w = c.width;
  if (w <= 0) return;
  const int count = w * horizon / 16;
  for (int i = 0; i < count; ++i) {
    const auto u = static_cast<uint32_t>(i);
    const int x = static_cast<int>(sceneHash(3 * u + 1) % static_cast<uint32_t>(w));
    // Leaves the row just above the horizon free; the maximum avoids a remainder by zero when the
    // sky is a single row.
    const int y = static_cast<int>(sceneHash(3 * u + 2) % static_cast<uint32_t>(std::max(horizon - 1, 1)));
    if (keepOut && keepOut(x, y)) continue;
    // Spreads the starts over the opening frames: a random value of 0.4 lets the fade run from
    // frame 10 to 22.
    const double appear = sceneRand(u) * 25;
    const double fade = sceneEase(f, appear, appear + 12);
    const double speed = 0.06 + sceneRand(u + 11) * 0.14;
    const double phase = sceneRand(u + 7) * 6.28;
    const double t = (std::sin(f * speed + phase) * 0.5 + 0.5) * fade;
    // Near the low point of its twinkle a star is not drawn at all, which leaves the plain sky in
    // the cell.
    if (t < 0.08) continue;
    const double kind = sceneRand(u + 5);
    const char32_t glyph = kind > 0.94 ? U'✦' : kind > 0.82 ? U'+' : U'·';
    const SceneRGB to = pride ? oceanPride(i) : colour(oceanStarColor);
    c.put(x, y, glyph, sceneLerp(cellBg(c, x, y), to, t));
  }
}

// cx counts columns but cy counts half rows, so 6 means row 3. Terminal cells are about twice as
// high as wide, and half rows keep the disc round.
void oceanMoonAt(SceneCanvas& c, int cx, int cy, double f) {
  const double a = sceneEase(f, 8, 30);
  if (a <= 0) return;
  for (int r = 0; r <= 7; ++r) {
    for (int x = cx - 9; x <= cx + 8; ++x) {
      const double d = std::hypot(x - cx, 2 * r + 1 - cy);
      SceneCell* cell = c.at(x, r);
      if (cell == nullptr || d >= 9) continue;
      // The glow falls off linearly from 0.55 at the centre to nothing at distance 9; halfway out
      // it is 0.275.
      cell->bg = sceneLerp(cell->bg, colour(oceanGlowColor), (1 - d / 9) * 0.55 * a);
      // Stars already in the glow are tinted too, so the moon has to be painted after them.
      if (cell->ch != U' ' && cell->ch != 0) cell->fg = sceneLerp(cell->fg, colour(oceanGlowColor), 0.5 * (1 - d / 9));
    }
  }
  for (int y = cy - 4; y <= cy + 4; ++y) {
    for (int x = cx - 4; x <= cx + 4; ++x) {
      const double d1 = std::hypot(x - cx, y - cy);
      // A second disc, shifted right and up, cuts the first into a crescent. The centre lies 2.16
      // from the second disc's middle and is left out; the point three columns to the left lies
      // 4.95 away and is drawn.
      const double d2 = std::hypot(x - cx - 1.8, y - cy + 1.2);
      if (d1 < 3.6 && d2 >= 3.1) c.plot(x, y, sceneLerp(cellBg(c, x, y / 2), colour(oceanMoonColor), a));
    }
  }
}

void oceanShootingStar(SceneCanvas& c, int horizon, const OceanKeepOut& keepOut, double f) {
  const int n = static_cast<int>(f);
  // Flights run for 16 frames out of each 150, starting at frame 60: 60 to 75, then 210 to 225.
  // The first test also keeps the remainder and the flight number from going negative.
  if (n < 60 || (n - 60) % 150 >= 16) return;
  const auto k = static_cast<uint32_t>((n - 60) / 150);
  const int p = (n - 60) % 150;
  const int w = c.width;
  const int x0 = w / 6 + static_cast<int>(w * sceneRand(13 * k + 1) * 0.5);
  const int y0 = static_cast<int>(std::max(horizon / 4, 1) * sceneRand(13 * k + 2));
  for (int i = 0; i <= 7; ++i) {
    // Looks i steps back along the path to draw the tail. At step 2 there are three points, with
    // strengths 1, 0.875 and 0.75; earlier positions do not exist yet.
    const int s = p - i;
    if (s < 0) continue;
    const int x = x0 + 3 * s, y = y0 + s + 1;
    if (y >= horizon - 1 || (keepOut && keepOut(x, y))) continue;
    if (c.at(x, y) == nullptr) continue;
    c.put(x, y, i == 0 ? U'✦' : U'·', sceneLerp(cellBg(c, x, y), colour(oceanWhite), 1 - 0.125 * i));
  }
}

void oceanButtons(SceneCanvas& c, int row, SettingsField focusedField, double fade) {
  const int w = c.width;
  int total = 0;
  for (const auto& b : kButtons) total += b.width + 2;
  // The framed buttons add up to 46 columns, so they need a width of 52. Below that the short
  // labels share a single line of 25 columns.
  if (w < total + 2 * 3) {
    std::string line;
    for (const auto& b : kButtons) line += (line.empty() ? "[" : " [") + std::string(b.shortLabel) + "]";
    int x = (w - static_cast<int>(line.size())) / 2;
    for (const auto& b : kButtons) {
      const std::string label = "[" + std::string(b.shortLabel) + "]";
      const bool focused = b.field == focusedField;
      for (size_t i = 0; i < label.size(); ++i) {
        // Uses the middle of the three button rows, the same row as the labels of the framed form.
        SceneCell* cell = c.at(x + static_cast<int>(i), row + 1);
        if (cell == nullptr) continue;
        cell->ch = static_cast<unsigned char>(label[i]);
        // The focused button takes its full colours at once and ignores the fade, so the focus can
        // be seen from the first frame.
        if (focused) {
          cell->fg = colour(oceanFocusText);
          cell->bg = colour(oceanFocusFill);
          cell->bold = true;
        } else {
          cell->fg = sceneLerp(cell->bg, colour(oceanButtonText), fade);
        }
      }
      x += static_cast<int>(label.size()) + 1;
    }
    return;
  }
  // Comes to (w - 50) / 2: 46 columns of buttons and two gaps of two. At width 80 the buttons
  // start at columns 15, 37 and 53, with 15 columns free on both sides.
  int x = (w - total - 2 * 3 + 2) / 2;
  for (const auto& b : kButtons) {
    const bool focused = b.field == focusedField;
    const int bw = b.width + 2;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < bw; ++j) {
        SceneCell* cell = c.at(x + j, row + i);
        if (cell == nullptr) continue;
        const SceneRGB frame = focused ? colour(oceanFocusFill) : sceneLerp(cell->bg, colour(oceanButtonEdge), fade);
        const char32_t g = sceneBoxGlyph(i, j, bw, 3);
        // A zero glyph means the inside of the box, which is filled only for the focused button;
        // otherwise the scene shows through.
        if (g != 0) {
          cell->ch = g;
          cell->fg = frame;
        } else if (focused) {
          cell->bg = colour(oceanFocusFill);
        }
      }
    }
    // The final 1 steps over the left edge. The labels are plain ASCII, so their byte count is
    // also their width.
    const int lx = x + (b.width - static_cast<int>(b.label.size())) / 2 + 1;
    for (size_t i = 0; i < b.label.size(); ++i) {
      SceneCell* cell = c.at(lx + static_cast<int>(i), row + 1);
      if (cell == nullptr) continue;
      cell->ch = static_cast<unsigned char>(b.label[i]);
      if (focused) {
        cell->fg = colour(oceanFocusText);
        cell->bold = true;
      } else {
        cell->fg = sceneLerp(cell->bg, colour(oceanButtonText), fade);
      }
    }
    x += b.width + 4;
  }
}

// Heights are measured in rows up from the bottom of the sea. e scales them all, so at 0 there is
// no water and at 1 the sea has its full height.
void oceanWaves(SceneCanvas& c, int horizon, int R, double f, double e) {
  const double A = e * R;
  const double T = 0.11 * f;
  const auto& bands = aboutColors().sea;
  static constexpr double foamShare[3] = {0.15, 0.3, 0.6};
  for (int x = 0; x < c.width; ++x) {
    // Listed from back to front, with the front band lowest. The back band peaks at 0.86 + 0.08 +
    // 0.04 = 0.98 of the sea's height, so with e at most 1 the water stays below the horizon.
    const double surface[3] = {
        A * (0.86 + 0.08 * std::sin(0.7 * T + 0.11 * x) + 0.04 * std::sin(0.31 * x - 1.3 * T)),
        A * (0.62 + 0.11 * std::sin(0.17 * x - 0.9 * T + 1.7) + 0.05 * std::sin(0.41 * x + 1.5 * T)),
        A * (0.38 + 0.14 * std::sin(0.23 * x + 1.2 * T + 3.1) + 0.06 * std::sin(0.53 * x - 1.9 * T)),
    };
    // Darkens a band by the distance below its own surface, up to three quarters of the way to the
    // deep colour.
    auto depth = [&](int b, double u) {
      return sceneLerp(bands[static_cast<size_t>(b)], colour(oceanDeep), clamp01((surface[b] - u) / R) * 0.75);
    };
    for (int k = 0; k < R; ++k) {
      SceneCell* cell = c.at(x, horizon + k);
      if (cell == nullptr) continue;
      // Height of the cell's upper edge: R in the top row and 1 in the bottom row.
      const double u = R - k;
      int band = -1;
      // Searches from front to back, so the nearest band that reaches into the cell hides the
      // others.
      for (int b = 2; b >= 0; --b)
        if (surface[b] - (u - 1) > 0) {
          band = b;
          break;
        }
      // Above all bands the cell keeps the sky painted earlier.
      if (band < 0) continue;
      // The filled share of the cell. A surface at 3.4 in the cell whose upper edge is 4 gives
      // 0.4, which becomes the three-eighths block. A share below one eighth is raised to that
      // block, so a thin crest stays visible.
      const double cover = surface[band] - (u - 1);
      if (cover >= 1) {
        const SceneRGB d = depth(band, u);
        *cell = {U'█', d, d, false};
        continue;
      }
      const SceneRGB crest = sceneLerp(depth(band, u), colour(oceanFoam), foamShare[band]);
      // The part above the crest shows the nearest band behind that fills the whole cell, or the
      // existing background when there is none.
      SceneRGB behind = cell->bg;
      for (int b = band - 1; b >= 0; --b)
        if (surface[b] - (u - 1) >= 1) {
          behind = depth(b, u);
          break;
        }
      *cell = {kEighths[std::max(1, static_cast<int>(cover * 8))], crest, behind, false};
    }
  }
}

// Paints back to front: sky, stars, moon, shooting star, title, texts, buttons, sea. Several
// layers blend with the cell colours they find, so changing the order changes the picture.
SettingsBody renderAboutOceanSection(const Settings& s, int width, const ManagerChrome&) {
  const int w = std::max(1, width);
  // Two rows are held back from the detail height, so 30 gives 28. Below 3 the scene falls back to
  // 24 rows.
  const int asked = s.detailHeight >= 3 ? s.detailHeight - 2 : 24;
  const auto [l, H] = oceanLayoutFor(w, asked);
  SceneCanvas c = newSceneCanvas(w, H);
  const double f = s.aboutWaveFrame;
  const bool pride = s.aboutRevealActive;
  // The reveal replaces the tagline for 20 frames, 8 to 27.
  const bool band = pride && s.aboutRevealFrame >= 8 && s.aboutRevealFrame <= 27;
  // The texts also fade in from this colour, so they emerge from the background of their own row.
  auto sky = [&](int y) {
    return sceneLerp(colour(oceanSkyTop), colour(oceanSkyHorizon), y / static_cast<double>(std::max(l.horizon - 1, 1)));
  };
  // Keeps stars off the panel with a margin of one row and two columns. A 54-column panel at width
  // 100 blocks columns 21 to 79.
  const OceanKeepOut keepOut = [&l, w](int x, int y) {
    return y >= l.top - 1 && y <= l.top + l.panelHeight && x >= (w - l.panelWidth) / 2 - 2 &&
           x <= (w + l.panelWidth) / 2 + 2;
  };

  for (int y = 0; y < H; ++y) {
    const SceneRGB bg = sky(y);
    for (int x = 0; x < w; ++x) c.set(x, y, {U' ', bg, bg, false});
  }
  oceanStars(c, l.horizon, keepOut, pride, f);
  // The glow reaches down to row 7 and right to column w - 3, so these limits leave it inside the
  // sky.
  if (w > 60 && l.horizon > 12) oceanMoonAt(c, w - 11, 6, f);
  oceanShootingStar(c, l.horizon, keepOut, f);

  // The title.
  if (l.wide) {
    const auto& bitmap = oceanWordCells();
    const int W = titleWidth();
    const int left = (w - W) / 2;
    // The edge runs six columns past the title, so the white rim that follows it has left the last
    // letter when the wipe ends.
    const double sweep = sceneEase(f, 6, 40) * (W + 6);
    // Moves from -30 to W + 40 and starts again; the stretches outside the title make a pause
    // between two passes.
    const double shimmer = std::fmod(0.9 * (f - 40), W + 70) - 30;
    // Draws the shadow one cell right and down in a pass of its own. Merged with the next loop,
    // later shadows would overwrite letters already drawn.
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < W && j <= sweep; ++j)
        if (bitmap[static_cast<size_t>(i)][static_cast<size_t>(j)])
          if (SceneCell* cell = c.at(left + j + 1, l.top + i + 1)) {
            cell->ch = U'█';
            cell->fg = sceneLerp(cell->bg, SceneRGB{}, 0.55);
          }
    for (int i = 0; i < 5; ++i) {
      for (int j = 0; j < W && j <= sweep; ++j) {
        if (!bitmap[static_cast<size_t>(i)][static_cast<size_t>(j)]) continue;
        SceneRGB col = pride ? oceanPride(6 * j / W)
                             : sceneLerp(colour(oceanTitleLeft), colour(oceanTitleRight), j / static_cast<double>(std::max(W - 1, 1)));
        // Lightens the upper rows: 0.14 towards white in the first, nothing in the last.
        col = sceneLerp(col, colour(oceanWhite), 0.035 * (4 - i));
        if (f > 40) {
          // The 2 * i slants the shimmer: each row further down, its centre lies two columns
          // further left.
          const double D = std::abs(j + 2 * i - shimmer);
          if (D < 5) col = sceneLerp(col, colour(oceanWhite), (1 - D / 5) * 0.85);
        }
        // The last three columns behind the edge glow white, fully at the edge and by half 1.5
        // columns behind it.
        if (sweep - j < 3) col = sceneLerp(col, colour(oceanWhite), 1 - (sweep - j) / 3);
        c.put(left + j, l.top + i, U'█', col);
      }
    }
  } else {
    const int start = c.centerText(l.top, "L A R K P O S T", colour(oceanTitleLeft));
    // The spaced title is 15 columns wide. It is placed in one colour first, then recoloured
    // column by column for the gradient.
    for (int i = 0; i <= 14; ++i) {
      SceneCell* cell = c.at(start + i, l.top);
      if (cell == nullptr) continue;
      const SceneRGB col = pride ? oceanPride(i) : sceneLerp(colour(oceanTitleLeft), colour(oceanTitleRight), i / 14.0);
      cell->fg = sceneLerp(cell->bg, col, sceneEase(f, 6, 20));
      cell->bold = true;
    }
  }

  if (band) {
    const int start = c.centerText(l.taglineRow, "LOVE IS LOVE", colour(oceanWhite));
    for (int i = 0; i < 12; ++i)
      if (SceneCell* cell = c.at(start + i, l.taglineRow)) {
        cell->fg = oceanPride(i);
        cell->bold = true;
      }
  } else {
    c.centerText(l.taglineRow, "your mail, your rules",
                 sceneLerp(sky(l.taglineRow), colour(oceanTaglineColor), sceneEase(f, 14, 30)));
  }

  const std::string version = TrimSpace(s.update.currentVersion);
  std::string versionText = "local archive reading kit";
  if (!version.empty()) versionText += " · " + version;
  // Too narrow for the whole text, the row shows the version alone, or stays empty when there is
  // none.
  if (intRuneCount(versionText) > w - 2) versionText = version;
  c.centerText(l.versionRow, versionText, sceneLerp(sky(l.versionRow), colour(oceanVersionColor), sceneEase(f, 14, 30)));
  c.centerText(l.thanksRow, "Thanks for taking a look " + std::string(kMakerSignature),
               sceneLerp(sky(l.thanksRow), colour(oceanThanksColor), sceneEase(f, 20, 36)));

  // Maps the sine to 0 to 1, which gives one beat in about 29 frames.
  SceneRGB heart = sceneLerp(colour(oceanHeartDark), colour(oceanHeartLight), std::sin(0.22 * f) * 0.5 + 0.5);
  // Changes colour every 3 frames and runs through all six in 18.
  if (pride) heart = oceanPride(s.aboutRevealFrame / 3 % 6);
  if (s.focusedField == SettingsField::kAboutHeart || pride) {
    const int start = c.centerText(l.heartRow, "✦ ♥ ✦", colour(oceanSparkleColor));
    // The heart stands two columns after the first sparkle and is painted over in its own colour.
    c.put(start + 2, l.heartRow, U'♥', heart);
    if (SceneCell* cell = c.at(start + 2, l.heartRow)) cell->bold = true;
  } else {
    c.centerText(l.heartRow, "♥", heart);
  }

  oceanButtons(c, l.buttonRow, s.focusedField, sceneEase(f, 20, 36));
  oceanWaves(c, l.horizon, l.seaRows, f, sceneEase(f, 0, 35));

  SettingsBody body;
  body.lines = c.lines();
  // Anchors tie a field to its line in the body. The three buttons stand side by side and so share
  // the row of their upper edge.
  body.anchors[SettingsField::kAboutHeart] = l.heartRow;
  body.anchors[SettingsField::kAboutSupport] = l.buttonRow;
  body.anchors[SettingsField::kRepository] = l.buttonRow;
  body.anchors[SettingsField::kIssues] = l.buttonRow;
  return body;
}

}  // namespace lp::ui
