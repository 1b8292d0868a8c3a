/*
 * Turns a theme and raw display options into one finished style table. BuildStyles lays the colour
 * overrides on the theme first and derives everything else from the result: option strings are
 * normalised, glyph ramps and icons chosen, then pane, status, overlay and input styles chained
 * from a blank style. buildWorkspaceStyles derives the widget colours from the same overridden
 * theme. Text colours mostly pass through readableText with the background they are drawn on, so a
 * background has to be settled before its text. PaneFrame later combines the stored theme, border
 * options and Pane style.
 */
#include "larkkit/styles.h"

#include <algorithm>
#include <initializer_list>

#include "larkkit/color.h"
#include "larkkit/internal/color.h"
#include "base/utf8.h"
#include "larkkit/internal/text.h"

namespace larkkit {

using namespace internal;

// The first entry is what normalizeIn falls back to, so reordering a list changes the default, and
// a list may not become empty. These vectors are built during start-up, so static initialisers in
// other files can't count on them yet.
const std::vector<std::string> GaugeStyles = {"solid", "blocks", "circles", "fisheye", "marker", "bars"};
const std::vector<std::string> SparklineStyles = {"blocks", "dots",  "braille",  "bullets", "ticks",
                                                  "shades", "heat",  "weighted", "stroke"};
const std::vector<std::string> ClockFonts = {"dash", "block"};
const std::vector<std::string> IconStyles = {"emoji", "plain", "nerd"};

// Filled by position in the field order of RepoIcons. The fields are all strings, so a swapped
// pair still compiles and shows the wrong icon.
const RepoIcons EmojiRepoIcons{"🌿", "⬆️", "⬇️", "📝", "📦", "🚫", "✅", "🟡", "⚠️", "❌"};
const RepoIcons DefaultRepoIcons{"", "↑", "↓", "±", "≡", "∅", "✓", "•", "⚠", "✗"};
const RepoIcons NerdRepoIcons{"\uE725", "↑", "↓", "\uF040", "\uF487", "∅", "✓", "•", "⚠", "✗"};
const RepoIcons ASCIIRepoIcons{"", "^", "v", "*", "=", "?", "ok", "!", "!!", "x"};

// Five bands to match the five glyphs of the heat and weighted ramps; normalizeBanded passes over
// these defaults when the counts differ.
std::vector<double> DefaultHeatBands() { return {0.2, 0.4, 0.6, 0.8, 1.0}; }
std::vector<double> DefaultStrokeBands() { return {0.25, 0.5, 0.75, 1.0}; }

namespace {

// Both glyph strings need as many code points as bands() returns values, or the default thresholds
// stop applying.
struct BandedDefault {
  std::string_view Unicode, Ascii;
  std::vector<double> (*bands)();
};

const std::map<SparklineStyle, BandedDefault>& bandedDefaults() {
  static const std::map<SparklineStyle, BandedDefault> table = {
      {"heat", {"·∘○◉●", ".oO0@", DefaultHeatBands}},
      {"weighted", {"╵╷│┃█", ".:|#@", DefaultHeatBands}},
      {"stroke", {"╴─━█", ".-=#", DefaultStrokeBands}},
  };
  return table;
}

// Starting prev at 0 forces the first threshold above zero, and the cap at 1 makes the final test
// mean exactly 1. {0.5, 1} passes, {0.5, 0.5, 1} fails on the repeat and {0.5, 0.9} on its end.
bool validHeatBands(const std::vector<double>& b) {
  double prev = 0;
  for (double v : b) {
    // Written as a negated "greater than" so that NaN, which compares false with everything, is
    // rejected too.
    if (!(v > prev) || v > 1) return false;
    prev = v;
  }
  return !b.empty() && b.back() >= 1;
}

// The match is exact, including case: a gauge of "Bars" is unknown and becomes "solid".
std::string normalizeIn(const std::string& v, const std::vector<std::string>& known) {
  return std::find(known.begin(), known.end(), v) != known.end() ? v : known.front();
}

std::string firstSet(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

// A plain UI takes the ASCII set whatever the style says. Overrides are laid on last, so they win
// in a plain UI as well.
RepoIcons resolveRepoIcons(const std::string& style, bool plain, const RepoIcons& over) {
  RepoIcons r = plain ? ASCIIRepoIcons : style == "plain" ? DefaultRepoIcons : style == "nerd" ? NerdRepoIcons : EmojiRepoIcons;
  // An empty override means "not set", so an override can replace an icon but not blank it.
  auto set = [](std::string& field, const std::string& v) {
    if (!v.empty()) field = v;
  };
  set(r.Branch, over.Branch), set(r.Ahead, over.Ahead), set(r.Behind, over.Behind), set(r.Changed, over.Changed);
  set(r.Stash, over.Stash), set(r.NoUpstream, over.NoUpstream), set(r.Clean, over.Clean);
  set(r.Attention, over.Attention), set(r.Conflict, over.Conflict), set(r.Missing, over.Missing);
  return r;
}

}  // namespace

// Glyphs and Bands have the same length on every return path. Three configured glyphs for "heat"
// without thresholds don't match its five default bands, so they get 1/3, 2/3 and 1.
BandedRamp normalizeBanded(std::string_view glyphs, const std::vector<double>& thresholds, bool plain,
                           std::string_view unicodeDefault, std::string_view asciiDefault,
                           const std::function<std::vector<double>()>& defaultBands) {
  BandedRamp r;
  r.Glyphs = splitCodePoints(glyphs);
  if (r.Glyphs.size() <= 1) r.Glyphs = splitCodePoints(plain ? asciiDefault : unicodeDefault);
  // Counted after the fallback, so thresholds configured without glyphs are held against the
  // default ramp: five of them can fit "heat", four can't.
  const size_t n = r.Glyphs.size();
  if (thresholds.size() == n && n > 0 && validHeatBands(thresholds)) {
    r.Bands = thresholds;
    return r;
  }
  // Calling an empty std::function would throw, so a caller without default bands goes straight to
  // the even steps.
  if (defaultBands) {
    auto d = defaultBands();
    if (d.size() == n) {
      r.Bands = std::move(d);
      return r;
    }
  }
  for (size_t i = 1; i <= n; ++i) r.Bands.push_back(static_cast<double>(i) / static_cast<double>(n));
  return r;
}

WeatherKind WeatherKindFromCondition(std::string_view condition) {
  const std::string c = lp::ToLowerASCII(condition);
  struct Group {
    WeatherKind Kind;
    std::initializer_list<const char*> Words;
  };
  const Group groups[] = {
      {WeatherStorm, {"thunder", "storm", "lightning"}}, {WeatherSnow, {"snow", "sleet", "blizzard", "flurr"}},
      {WeatherRain, {"rain", "drizzle", "shower"}},      {WeatherFog, {"fog", "mist", "haze"}},
      {WeatherPartlyCloudy, {"partly", "scattered"}},    {WeatherCloudy, {"cloud", "overcast"}},
      {WeatherClear, {"clear", "sun", "fair"}},
  };
  // Words match anywhere in the text and the first group wins. "Partly cloudy" also contains
  // "cloud", so the partly group must stay ahead of the cloudy one; "flurr" catches both "flurry"
  // and "flurries".
  for (const auto& g : groups)
    for (const char* w : g.Words)
      if (c.find(w) != std::string::npos) return g.Kind;
  return WeatherUnknown;
}

// Splits the range into three equal segments between four stops. A fraction of 0.5 gives t = 1.5,
// so i = 1 and the result mixes yellow and orange with factor 0.5.
std::string WorkspaceStyles::MetricGradient(double fraction) const {
  const std::string* stops[4] = {&MetricGood, &MetricYellow, &MetricOrange, &MetricBad};
  double t = clamp01(fraction) * 3;
  int i = static_cast<int>(t);
  // At fraction 1, t is 3 and the mix below would read stops[4], past the end of the array.
  if (i >= 3) return MetricBad;
  return MixColors(*stops[i], *stops[i + 1], t - i);
}

std::string WorkspaceStyles::WeatherColor(int kind) const {
  // The cases are WeatherKind values written as numbers, because inside this struct names such as
  // WeatherFog and WeatherRain mean the colour members and hide the enumerators. Renumbering the
  // enum means changing these cases too.
  switch (kind) {
    case 1:
    case 2: return WeatherSun;
    case 3: return WeatherCloud;
    case 4: return WeatherFog;
    case 5: return WeatherRain;
    case 6: return WeatherSnow;
    case 7: return WeatherStorm;
    default: return BodyMutedFg;
  }
}

// Expects a theme with its overrides already applied. The accent falls back from BorderFocus to
// OverlayBorder to Border, and stays empty if all three are.
WorkspaceStyles buildWorkspaceStyles(const Theme& t) {
  const std::string accent = firstSet(firstSet(t.BorderFocus, t.OverlayBorder), t.Border);
  const std::string frameIdle = firstSet(t.Border, accent);
  const double step = isDark(t.Bg) ? 0.05 : -0.05;
  const std::string focusLine = focusLineBg(t, Flavor::kToolkit);
  // Three background strengths, set by the contrast ratio asked for against Bg: 1.8 for raised
  // areas and inactive selections, 2.2 for keys, 3 for the active selection.
  const std::string raised = selectionBgForRatio(t.Bg, 1.8), selection = selectionBgForRatio(t.Bg, 3),
                    keyBg = selectionBgForRatio(t.Bg, 2.2);
  // The state colours come from Unread and Error, with the warning mixed halfway between them; the
  // theme's Success and Warning fields have no effect on these widgets.
  const std::string good = readableText(t.Unread, t.Bg, 3), danger = readableText(t.Error, t.Bg, 3),
                    warning = readableText(MixColors(t.Unread, t.Error, 0.5), t.Bg, 3);
  const std::string muted = mutedText(t.Fg, t.Bg);
  const std::string dimmedFrame = adjustLightness(frameIdle, step);
  auto soft = [&](const std::string& c) { return MixColors(t.Bg, c, 0.22); };
  auto tone = [&](const char* h) { return readableText(h, t.Bg, 3); };
  const std::string focus = workspaceFocusColor(accent, t.Bg);

  WorkspaceStyles w;
  w.Bg = w.SurfaceBg = w.TabIdleBg = w.KeyMutedBg = t.Bg;
  w.FocusSurfaceBg = w.HoverBg = focusLine;
  w.RaisedBg = w.SelectionInactiveBg = raised;
  w.FrameActive = focus;
  w.FrameIdle = frameIdle;
  w.FrameDimmed = w.Separator = w.MetricTrack = dimmedFrame;
  w.TitleActiveBg = w.TabActiveBg = accent;
  // Measured against the accent, not Bg, because this text sits on the accent-filled title and
  // tab.
  w.TitleActiveFg = w.TabActiveFg = readableText(t.Fg, accent, 4.5);
  w.TitleIdleFg = w.TitleDimmedFg = w.SubtitleFg = w.BodyDimmedFg = w.BodyMutedFg = w.TabIdleFg = w.HintFg = muted;
  w.BodyFg = readableText(t.Fg, t.Bg, 4.5);
  w.TabBadgeBg = w.BadgeBg = w.SelectionBg = selection;
  w.TabBadgeFg = w.SelectionFg = readableText(accent, selection, 4.5);
  w.BadgeFg = w.BadgeGoodFg = w.MetricGood = good;
  w.BadgeGoodBg = soft(good);
  w.BadgeWarningFg = w.MetricWarning = warning;
  w.BadgeWarningBg = soft(warning);
  w.BadgeDangerFg = w.MetricBad = danger;
  w.BadgeDangerBg = soft(danger);
  w.SelectionInactiveFg = readableText(t.Fg, raised, 4.5);
  w.SelectionBar = w.FooterKeyFg = readableText(accent, t.Bg, 3);
  w.FocusRail = MixColors(focus, t.Bg, 0.45);
  w.KeyBg = keyBg;
  w.KeyFg = readableText(t.Fg, keyBg, 4.5);
  // One colour serves both the sun and the second stop of MetricGradient, so adjusting it changes
  // both.
  w.MetricYellow = w.WeatherSun = tone("#e5c07b");
  w.MetricOrange = tone("#d19a66");
  w.WeatherCloud = tone("#8b98a5");
  w.WeatherRain = tone("#61afef");
  w.WeatherSnow = tone("#b8d4f0");
  w.WeatherStorm = tone("#c678dd");
  w.WeatherFog = tone("#9aa5b1");
  w.DockColor = readableText(accent, t.Bg, 7);
  w.DockFill = MixColors(t.Bg, accent, 0.18);
  return w;
}

// The order of the steps matters: PlainUI is needed by the ramps, icons and borders, and several
// styles are copied from ones assigned earlier.
Styles BuildStyles(const StyleOptions& o) {
  Styles s;
  // Apply works on its own copy, so o.Theme stays as it was. Colours below must be read from t, or
  // the overrides are lost.
  const Theme t = o.Overrides.Apply(o.Theme);
  s.Theme = t;
  const std::string& d = o.Density.Value;
  // Anything but an exact "dense" or "comfortable", the empty string included, becomes "compact",
  // so later code can compare against just three values.
  s.Density = {d == "dense" || d == "comfortable" ? d : "compact"};
  s.PaneCorners = o.PaneCorners == "round" ? "round" : "square";
  s.Gauge = normalizeIn(o.Gauge, GaugeStyles);
  s.Sparkline = normalizeIn(o.Sparkline, SparklineStyles);
  s.ClockFont = normalizeIn(o.ClockFont, ClockFonts);
  s.PlainUI = t.UsesASCII();
  // Ramps are built for all the banded styles, not just the chosen sparkline. Configured glyphs or
  // thresholds under a key outside this table are ignored.
  for (const auto& [style, def] : bandedDefaults()) {
    auto g = o.BandGlyphs.find(style);
    auto b = o.BandThresholds.find(style);
    // A missing entry is passed as empty, which selects the defaults. The conditional yields a
    // temporary string that lasts until the call has returned, and the ramp keeps its own copies
    // of the glyphs.
    s.Banded[style] = normalizeBanded(g == o.BandGlyphs.end() ? "" : g->second,
                                      b == o.BandThresholds.end() ? std::vector<double>{} : b->second, s.PlainUI,
                                      def.Unicode, def.Ascii, def.bands);
  }
  s.IconStyle = normalizeIn(o.IconStyle, IconStyles);
  s.RepoIcons = resolveRepoIcons(s.IconStyle, s.PlainUI, o.RepoIcons);

  const std::string surface = modalSurface(t, Flavor::kToolkit);
  const std::string frame = firstSet(t.OverlayBorder, t.Border);
  const std::string focusColor = firstSet(t.BorderFocus, frame);
  const bool compact = s.Density.Value == "compact";
  const int padLines = compact ? 0 : 1, padCols = compact ? 1 : 2;
  const std::string selection = selectionBgForRatio(t.Bg, 3);
  s.ModalShadowColor = shadowColor(t.Bg);
  const std::string focusLine = focusLineBg(t, Flavor::kToolkit);
  const std::string overlayText = readableText(t.Fg, surface, 4.5);
  const std::string overlayMuted = mutedText(overlayText, surface);
  const tui::Border overlayBorder = s.PlainUI ? tui::ASCIIBorder() : tui::RoundedBorder();
  const tui::Border inputBorder = s.PlainUI ? tui::ASCIIBorder() : tui::NormalBorder();
  // One line of padding makes a comfortable item two lines high, the stride that
  // ListItemLineStride and Density::RowStride report. Change them together or list positions drift
  // from the drawn rows.
  auto comfy = [&](tui::Style st) { return s.Density.IsComfortable() ? st.Padding(0, 0, 1, 0) : st; };
  auto on = [](const std::string& c, const std::string& b, double r) { return readableText(c, b, r); };

  // Being const, base is left unchanged by each chain below, so no attribute leaks from one style
  // into the next.
  const tui::Style base;
  s.Pane = base.Background(t.Bg).BorderBackground(t.Bg);
  s.PaneHeaderActive = base.Background(t.BorderFocus).Foreground(on(t.Fg, t.BorderFocus, 4.5)).Bold(true);
  s.PaneHeaderInactive = base.Background(t.Border).Foreground(on(t.Fg, t.Border, 4.5));
  s.Item = comfy(base.Background(t.Bg).Foreground(t.Fg));
  s.ItemMuted = comfy(base.Background(t.Bg).Foreground(on(t.Dimmed, t.Bg, 3)));
  s.ItemSelected = comfy(base.Background(selection).Foreground(on(t.BorderFocus, selection, 4.5)).Bold(true));
  s.Badge = base.Foreground(t.Unread).Bold(true);
  s.SearchMatch = base.Background(t.BorderFocus).Foreground(on(t.Fg, t.BorderFocus, 4.5));
  s.DetailTitle = s.PaneHeaderActive.Padding(0, 1);
  s.DetailMeta = base.Background(t.Bg).Foreground(on(t.Dimmed, t.Bg, 3)).Italic(true);
  s.DetailBody = base.Background(t.Bg).Foreground(t.Fg);
  s.DetailFocusLine = base.Background(focusLine).Foreground(on(t.Fg, focusLine, 4.5));
  // The joiner is the bar without side padding; StatusBar is derived from it, so both share the
  // same colours.
  s.StatusBarJoiner = base.Background(t.StatusBar).Foreground(on(t.StatusFg, t.StatusBar, 4.5));
  s.StatusBar = s.StatusBarJoiner.Padding(0, 1);
  s.StatusError = base.Background(t.StatusBar).Foreground(on(t.Error, t.StatusBar, 4.5)).Bold(true).Padding(0, 1);
  s.StatusSuccess = base.Background(t.StatusBar).Foreground(on(t.Unread, t.StatusBar, 4.5)).Bold(true).Padding(0, 1);
  s.StatusHint = base.Background(t.StatusBar).Foreground(on(t.StatusFg, t.StatusBar, 3));
  s.StatusNotice = s.DetailTitle;
  s.Overlay = base.Background(surface)
                  .Border(overlayBorder)
                  .BorderForeground(frame)
                  .BorderBackground(surface)
                  .Padding(padLines, padCols);
  s.OverlayTitle =
      base.Background(focusColor).Foreground(on(t.Fg, focusColor, 4.5)).Bold(true).Padding(0, 1).MarginBottom(padLines);
  s.OverlayBody = base.Background(surface).Foreground(overlayText);
  s.OverlayHint = base.Background(surface).Foreground(overlayMuted);
  s.InputFocused = base.Background(surface)
                       .Foreground(overlayText)
                       .Border(inputBorder)
                       .BorderForeground(focusColor)
                       .BorderBackground(surface)
                       .Padding(0, 1);
  // Differs from the focused input only in border colour, so moving the focus doesn't change the
  // field's size.
  s.InputIdle = s.InputFocused.BorderForeground(frame);
  s.InputLabel = base.Foreground(overlayMuted);
  s.Workspace = buildWorkspaceStyles(t);
  s.ModalShadow = o.ModalShadow;
  return s;
}

// A plain UI overrides round corners. The accent matters only when focused; an unfocused pane uses
// the theme's Border colour without a contrast adjustment.
tui::Style Styles::PaneFrame(bool focused, std::string_view accent) const {
  tui::Border b = PlainUI ? tui::ASCIIBorder() : PaneCorners == "round" ? tui::RoundedBorder() : tui::NormalBorder();
  std::string colour = focused ? readableText(accent.empty() ? Theme.BorderFocus : std::string(accent), Theme.Bg, 7)
                               : Theme.Border;
  return Pane.Border(b).AlignVertical(tui::Top).BorderForeground(colour);
}

std::string Styles::StatusBarSeparator() const { return PlainUI ? " | " : "  |  "; }
int Styles::ListItemLineStride() const { return Density.Value == "comfortable" ? 2 : 1; }

}  // namespace larkkit
