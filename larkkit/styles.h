// The toolkit's style table: the theme (after overrides), the normalised
// display options, ready-made styles for panes, lists, details, the status
// bar, overlays and inputs, and the derived colours of the workspace widgets.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "larkkit/theme.h"
#include "tui/style/style.h"

namespace larkkit {

// "comfortable", "compact" or "dense"; the methods compare exactly.
struct Density {
  std::string Value;
  bool IsComfortable() const { return Value == "comfortable"; }
  bool IsDense() const { return Value == "dense"; }
  int RowStride() const { return IsComfortable() ? 2 : 1; }
  bool ShowsSubtitles() const { return !IsDense(); }
  bool ShowsSecondary() const { return !IsDense(); }
  bool operator==(const Density&) const = default;
};

using PaneCorners = std::string;
using GaugeStyle = std::string;
using SparklineStyle = std::string;
using ClockFont = std::string;
using IconStyle = std::string;

extern const std::vector<std::string> GaugeStyles;
extern const std::vector<std::string> SparklineStyles;
extern const std::vector<std::string> ClockFonts;
extern const std::vector<std::string> IconStyles;

struct RepoIcons {
  std::string Branch, Ahead, Behind, Changed, Stash, NoUpstream, Clean, Attention, Conflict, Missing;
  bool operator==(const RepoIcons&) const = default;
};
extern const RepoIcons EmojiRepoIcons, DefaultRepoIcons, NerdRepoIcons, ASCIIRepoIcons;

struct BandedRamp {
  std::vector<std::string> Glyphs;  // one code point each, lowest band first
  std::vector<double> Bands;        // upper threshold of each band
  bool operator==(const BandedRamp&) const = default;
};

std::vector<double> DefaultHeatBands();
std::vector<double> DefaultStrokeBands();
// The configured ramp when it has more than one glyph (else the ASCII or
// Unicode default), with the configured thresholds when they match and
// rise strictly to 1, else the defaults when they match, else even steps.
BandedRamp normalizeBanded(std::string_view glyphs, const std::vector<double>& thresholds, bool plain,
                           std::string_view unicodeDefault, std::string_view asciiDefault,
                           const std::function<std::vector<double>()>& defaultBands);

struct StyleOptions {
  larkkit::Theme Theme;
  larkkit::Density Density;
  larkkit::PaneCorners PaneCorners;
  GaugeStyle Gauge;
  SparklineStyle Sparkline;
  larkkit::ClockFont ClockFont;
  ThemeOverrides Overrides;
  std::map<SparklineStyle, std::string> BandGlyphs;
  larkkit::IconStyle IconStyle;
  larkkit::RepoIcons RepoIcons;
  double CellAspect = 0;
  double CellWidth = 0;
  std::map<SparklineStyle, std::vector<double>> BandThresholds;
  bool ModalShadow = false;
};

// Weather conditions of the toolkit's weather widget.
enum WeatherKind : int { WeatherUnknown, WeatherClear, WeatherPartlyCloudy, WeatherCloudy, WeatherFog, WeatherRain,
                   WeatherSnow, WeatherStorm };
// The kind named by a condition text ("Light rain" → rain), by the first
// group of words found in it, in order: storm, snow, rain, fog, partly,
// cloud, clear.
WeatherKind WeatherKindFromCondition(std::string_view condition);

// Colours of the toolkit's workspace widgets.
struct WorkspaceStyles {
  std::string Bg, SurfaceBg, FocusSurfaceBg, RaisedBg, FrameActive, FrameIdle, FrameDimmed, TitleActiveBg,
      TitleActiveFg, TitleIdleFg, TitleDimmedFg, SubtitleFg, BodyFg, BodyDimmedFg, BodyMutedFg, TabActiveBg,
      TabActiveFg, TabIdleBg, TabIdleFg, TabBadgeBg, TabBadgeFg, BadgeFg, BadgeBg, BadgeGoodBg, BadgeGoodFg,
      BadgeWarningBg, BadgeWarningFg, BadgeDangerBg, BadgeDangerFg, SelectionBg, SelectionFg, SelectionInactiveBg,
      SelectionInactiveFg, SelectionBar, FocusRail, HoverBg, Separator, KeyBg, KeyFg, KeyMutedBg, FooterKeyFg, HintFg,
      MetricGood, MetricWarning, MetricBad, MetricTrack, MetricYellow, MetricOrange, WeatherSun, WeatherCloud,
      WeatherRain, WeatherSnow, WeatherStorm, WeatherFog, DockColor, DockFill;

  // Good → yellow → orange → bad along fraction 0..1.
  std::string MetricGradient(double fraction) const;
  // The colour of a weather kind (0 unknown … 7 storm).
  std::string WeatherColor(int kind) const;
};

struct Styles {
  larkkit::Theme Theme;
  bool PlainUI = false;
  larkkit::Density Density;
  larkkit::PaneCorners PaneCorners;
  GaugeStyle Gauge;
  SparklineStyle Sparkline;
  larkkit::ClockFont ClockFont;
  larkkit::IconStyle IconStyle;
  larkkit::RepoIcons RepoIcons;
  std::map<SparklineStyle, BandedRamp> Banded;
  bool ModalShadow = false;
  std::string ModalShadowColor;
  tui::Style Pane, PaneHeaderActive, PaneHeaderInactive, Item, ItemMuted, ItemSelected, Badge, SearchMatch,
      DetailTitle, DetailMeta, DetailBody, DetailFocusLine, StatusBar, StatusError, StatusSuccess, StatusHint,
      StatusNotice, StatusBarJoiner, Overlay, OverlayTitle, OverlayBody, OverlayHint, InputFocused, InputIdle,
      InputLabel;
  WorkspaceStyles Workspace;

  // A pane's frame; the focused border is the accent (else BorderFocus) at 7:1 on Bg.
  tui::Style PaneFrame(bool focused, std::string_view accent) const;
  std::string StatusBarSeparator() const;
  int ListItemLineStride() const;
};

Styles BuildStyles(const StyleOptions& opts);
WorkspaceStyles buildWorkspaceStyles(const larkkit::Theme& t);

}  // namespace larkkit
