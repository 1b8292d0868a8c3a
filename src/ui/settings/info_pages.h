// The settings screen's two information pages, SUPPORT and ABOUT, each in
// two forms: the animated scene painted on a SceneCanvas (every theme but
// the plain one) and the plain page for the "vt52" theme. A page is a pure
// function of the Settings record (its frame counters, focused field and
// detailHeight) and the overlay chrome; the ticks that advance the frames
// are in settings_model.h.
//
//   SettingsBody b = renderSupportSection(s, width, chrome);  // chooses the form
//   b.anchors.at(supportOpenField(0));                        // line of "Buy me a coffee"
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/model/records.h"
#include "ui/model/settings_screen.h"
#include "ui/panels/manager_chrome.h"
#include "ui/settings/scene_canvas.h"
#include "ui/settings/settings_state.h"
#include "ui/settings/settings_view.h"

namespace lp::ui {

// Ends the thank-you lines of both pages.
inline constexpr std::string_view kMakerSignature = "— the Larkpost team";
// The signature as the plain theme draws it (ASCII only).
inline constexpr std::string_view kPlainMakerSignature = "- the Larkpost team";

// The six colours of the pride flag, red to violet.
const std::array<std::string_view, 6>& prideColors();

// A rounded three-line button (ASCII-framed with the plain chrome): the
// label cut to width and centred; focused it is filled with the accent,
// else drawn in the accent on bg.
std::string renderSettingsLinkButton(std::string_view label, int width, bool focused, std::string_view bg,
                                     const ManagerChrome& chrome);

// ---- SUPPORT ----

// The cafe scene, or the framed plain form in plain UI or with the ASCII theme.
SettingsBody renderSupportSection(const Settings& s, int width, const ManagerChrome& chrome);

// The two buttons of a link side by side (or stacked when they do not fit)
// and the line of the copy button within them.
std::pair<std::string, int> renderSupportButtons(const Settings& s, const SupportLink& link, int index, int width,
                                                 const ManagerChrome& chrome);
std::string renderSupportThanks(int width, const ManagerChrome& chrome);
std::string renderSupportHeart(int width, const ManagerChrome& chrome);
// One row of the dotted frame, exactly width cells, with the runner and the
// cup that chase each other round it.
std::string renderSupportFrameRow(const Settings& s, int width, int rows, int margin, int row, std::string_view text,
                                  std::string_view fill, const ManagerChrome& chrome);
// The (row, column) of a position on the frame path, clockwise from the
// top-left corner.
std::pair<int, int> supportBorderPointAt(int position, int width, int rows, int margin);

// The cafe scene.
struct CafeLayout {
  bool compact = false, showLights = false, showChase = false, showMug = false;
  int centerX = 0, titleRow = 0, linkRow = 0, openRow = 0, copyRow = 0, urlRow = 0, thanksRow = 0, heartRow = 0;
};
struct CafeHopState {
  double x = 0, y = 0, vx = 0, vy = 0;
  bool landed = false;
};
SettingsBody renderSupportCafeSection(const Settings& s, int width, const ManagerChrome& chrome);
std::pair<CafeLayout, int> cafeLayoutFor(int width, int height);
void cafeLights(SceneCanvas& c, double frame);
void cafeMug(SceneCanvas& c, int x, int y, double frame);
void cafeSteamWisps(SceneCanvas& c, int x, int y, int rows, double frame, double fade);
void cafeButton(SceneCanvas& c, int centre, int top, std::string_view label, bool focused, double fade);
void cafeChase(SceneCanvas& c, int frame, int stripRow);
void cafeBurst(SceneCanvas& c, int cx, int cy, int step);
CafeHopState cafeHopAt(int step, int width, int height);
void cafeHop(SceneCanvas& c, int step);
// (broom column, runner column).
std::pair<int, int> cafeSweepAt(int step, int width, int height);
void cafeSweep(SceneCanvas& c, int step);
// put that never leaves half of a two-column glyph behind.
void cafeEffectPut(SceneCanvas& c, int x, int y, char32_t ch, SceneRGB fg);
int cafeCatchX(int width);
int cafeChaseFrames(int width);
// (runner column, cup column) at a frame of the chase phase.
std::pair<int, int> cafeChaseAt(int phase, int width);
void cafePac(SceneCanvas& c, int x, int y, int step);

// ---- ABOUT ----

// The plain page: hero box with the helix, backronym, version, closing
// note with the heart, and the three buttons. Anchors 33 to 36.
SettingsBody renderAboutSection(const Settings& s, int width, const ManagerChrome& chrome);
std::string renderAboutHero(const Settings& s, int width);
std::vector<std::string> renderPrideDNA(int width, int rows, int frame, bool revealActive, int revealFrame);
struct AboutHelixCell {
  char32_t ch = 0;
  int priority = 0;  // 0 empty, 1 rung, 2 strand, 3 crossing, 4 reveal letter
};
void setAboutHelixCell(std::vector<std::vector<AboutHelixCell>>& grid, int row, int col, char32_t ch, int priority);
void overlayAboutReveal(std::vector<std::vector<AboutHelixCell>>& grid, std::string_view text);
double aboutRevealIntensity(bool active, int frame);
std::string prideDNAColor(int width, int column, int frame);
std::string aboutDNAColor(int index, int width, int column, int frame, bool pride, double intensity);
std::string renderAboutLinks(const Settings& s, int width, const ManagerChrome& chrome);
std::string aboutCenterText(std::string_view text, int width);
std::string renderAboutClosingNote(const Settings& s, int width, const ManagerChrome& chrome);
std::string renderAboutHeroTextLine(std::string_view text, int width, int kind, bool bold);
std::string renderAboutHeroCell(char32_t rune, std::string_view bg, std::string_view fg, bool bold);
std::string aboutHeroTextForeground(std::string_view bg, int kind, char32_t rune);

// The ocean scene.
struct OceanLayout {
  bool wide = false;
  int seaRows = 0, horizon = 0, top = 0, taglineRow = 0, versionRow = 0, thanksRow = 0, heartRow = 0,
      buttonRow = 0, panelHeight = 0, panelWidth = 0;
};
SettingsBody renderAboutOceanSection(const Settings& s, int width, const ManagerChrome& chrome);
// For the height the page asks for; the second value is the canvas height.
std::pair<OceanLayout, int> oceanLayoutFor(int width, int height);
using OceanKeepOut = std::function<bool(int x, int y)>;
void oceanStars(SceneCanvas& c, int horizon, const OceanKeepOut& keepOut, bool pride, double frame);
void oceanMoonAt(SceneCanvas& c, int cx, int cy, double frame);
void oceanShootingStar(SceneCanvas& c, int horizon, const OceanKeepOut& keepOut, double frame);
void oceanButtons(SceneCanvas& c, int row, SettingsField focusedField, double fade);
void oceanWaves(SceneCanvas& c, int horizon, int seaRows, double frame, double amplitude);

}  // namespace lp::ui
