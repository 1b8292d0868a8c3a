// The toolkit's renderer and its soft panels: a framed panel whose top edge
// carries a prefix and a title, a padded body, selectable rows with a
// two-cell rail, and a key-hint footer. Every function is pure.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "larkkit/chrome.h"
#include "larkkit/dashboard_models.h"
#include "larkkit/image.h"
#include "larkkit/info_widgets.h"
#include "larkkit/layout.h"
#include "larkkit/overlay.h"
#include "larkkit/styles.h"

namespace larkkit {


struct SoftPanel {
  std::string Prefix;   // muted, before the title
  std::string Title;
  std::string Content;  // the body, lines separated by "\n"
  int Width = 0;        // inner width; 48 when below 1
};

struct SoftRow {
  std::string Prefix;
  std::string Text;
  std::string Suffix;  // right-aligned; may be styled
  bool Selected = false;
  bool Muted = false;
  bool Accent = false;
};

struct SoftHint {
  std::string Key;
  std::string Label;
};

struct Renderer {
  larkkit::Styles Styles;
  double CellAspect = 2;  // cell height / width, 0.5..8
  double CellWidth = 8;   // 1..40

  // The key's glyph for hints (unchanged on plain themes).
  std::string keyGlyph(std::string_view key) const;
  std::string RenderSoftPanel(const SoftPanel& p) const;
  Overlay SoftPanelOverlay(const SoftPanel& p) const;
  std::string RenderSoftBody(int width, std::string_view body) const;
  std::string RenderSoftRow(const SoftRow& row, int width) const;
  std::string RenderSoftRowOn(const SoftRow& row, int width, std::string_view surface) const;
  std::string SoftRail(bool selected, std::string_view bg) const;
  std::string RenderSoftHints(int width, const std::vector<SoftHint>& hints) const;

  // Dashboard chrome. Plain texts of the records are cleaned of control
  // characters and escape sequences before they are styled.
  std::string ToneColor(Tone t) const;
  std::string RenderBadge(const Badge& b) const;
  std::string RenderBadgeOn(const Badge& b, std::string_view bg) const;
  // Key-hint strips, at most `width` cells (not padded).
  std::string RenderKeyHints(const std::vector<KeyHint>& hints, int width) const;
  std::string RenderStatusKeyHints(const std::vector<KeyHint>& hints, int width) const;
  // The tabs that fit and the cells they use (not padded).
  std::pair<std::string, int> RenderTabStrip(const std::vector<TabItem>& tabs, int active, bool focused,
                                             int width) const;
  std::string RenderPanelHeader(const PanelHeader& h, int width) const;
  std::string RenderPanelFooter(const PanelFooter& f, int width) const;
  std::string RenderSectionDivider(const SectionDivider& d, std::string_view bg) const;
  std::string RenderProgressBar(const ProgressBar& p, std::string_view bg) const;
  std::string GaugeSample(std::string_view style, int width) const;
  std::string SparkSample(std::string_view style, int width) const;
  std::string RenderSparkline(const Sparkline& s, std::string_view bg) const;
  std::string RenderMetricRow(const MetricRow& m, std::string_view bg) const;
  std::string RenderListItem(const ListItem& item, int width) const;
  std::string RenderStatusRegions(std::string_view left, std::string_view center, std::string_view right,
                                  int width) const;
  std::string RenderWorkspaceStatus(std::string_view left, std::string_view context, std::string_view notice,
                                    const std::vector<KeyHint>& hints, int width) const;

  // The pane layout engine: exactly Width x Height, "" when either is below 1.
  std::string Render(const Layout& l) const;
  std::string RenderRow(const Row& row, int width) const;
  std::string RenderBlock(const Block& b, int width) const;
  // The box centred over the base (with the drop shadow when the style
  // table asks for it), exactly width x height.
  std::string OverlayModal(std::string_view base, std::string_view box, int width, int height) const;

  // Info widgets.
  std::string RenderStatusDot(const StatusDot& d, std::string_view bg) const;
  std::string RenderStatus(StatusKind k, std::string_view label, std::string_view bg) const;
  std::string RenderStatValue(const StatValue& v, std::string_view bg) const;
  std::string RenderTrend(double change, std::string_view unit, std::string_view bg) const;
  std::string RenderBarGauge(const BarGauge& g, std::string_view bg) const;
  std::string RenderMiniCalendar(const MiniCalendar& c, std::string_view bg) const;
  // Every line cut to the width with "…" and padded on bg; "" below width 1.
  std::string RenderLines(std::vector<std::string>& lines, int width, std::string_view bg) const;

  // Dashboard widgets: newline-joined lines exactly `width` cells wide ("" below width 1).
  std::string RenderWeather(const WeatherData& d, int width) const;
  std::string RenderWeatherDetail(const WeatherData& d, int width) const;
  std::string RenderAgenda(const std::vector<AgendaItem>& items, const ZonedTime& now, int width) const;
  std::string RenderAgendaDetail(const std::vector<AgendaItem>& items, const ZonedTime& now, int width) const;
  std::string RenderCalendar(const ZonedTime& month, const std::map<int, bool>& marked,
                             const std::vector<AgendaItem>& items, const ZonedTime& now, int width) const;
  std::string RenderCalendarDetail(const ZonedTime& month, const std::map<int, bool>& marked,
                                   const std::vector<AgendaItem>& items, const ZonedTime& now, int width) const;
  std::string RenderNotice(std::string_view text, int width) const;
  std::string RenderClock(const ClockData& d, int width) const;
  std::string RenderClockDetail(const ClockData& d, int width) const;
  std::string RenderSystem(const SystemMetrics& m, int width) const;
  std::string RenderSystemDetail(const SystemMetrics& m, int width) const;
  std::string RenderGPU(const GPUMetrics& m, int width) const;
  std::string RenderGPUDetail(const GPUMetrics& m, int width) const;
  std::string RenderNetwork(const NetworkMetrics& m, int width) const;
  std::string RenderNetworkDetail(const NetworkMetrics& m, int width) const;
  std::string RenderStorage(const std::vector<StorageMount>& mounts, int width) const;
  std::string RenderUpdates(const UpdateStatus& u, int width) const;
  std::string RenderUpdatesDetail(const UpdateStatus& u, int width) const;
  std::string RenderServices(const std::vector<ServiceStatus>& s, int width) const;
  std::string RenderServicesDetail(const std::vector<ServiceStatus>& s, int width) const;
  std::string RenderHeadlines(const std::vector<Headline>& h, int width) const;
  std::string RenderHeadlinesDetail(const std::vector<Headline>& h, int width) const;
  // The text and, per line, the index of its story (−1 for a separator line).
  std::pair<std::string, std::vector<int>> RenderHeadlinesRows(const std::vector<Headline>& h, int width,
                                                               bool detail) const;
  std::string RenderTasks(const std::vector<Task>& tasks, int width) const;
  std::string RenderNotes(const std::vector<Note>& notes, int width) const;
  std::string RenderRepoActivity(const std::vector<RepoActivity>& repos, int width) const;
  std::string RenderRepoActivityDetail(const std::vector<RepoActivity>& repos, int width) const;
  std::string RenderMarkets(const std::vector<MarketQuote>& quotes, int width) const;
  std::string RenderMarketsDetail(const std::vector<MarketQuote>& quotes, int width) const;

  // An image in at most width x height cells, exactly width x height: kitty
  // placeholders (true colour kitty or ghostty outside tmux), half blocks
  // (other colour terminals) or a character ramp (no colour). The text is
  // taken to be written: an image's data is in the text of its first call
  // only. RenderImageFrame leaves that to ImageFrameWritten.
  std::string RenderImage(const std::shared_ptr<const Image>& img, int width, int height) const;
  ImageFrame RenderImageFrame(const std::shared_ptr<const Image>& img, int width, int height) const;
};

Renderer NewRenderer(const StyleOptions& opts);

// The colours of one soft panel.
struct SoftChrome {
  std::string Surface, Accent, Border, Text, Muted, Selection, SelectionText;
  bool Plain = false;
};
SoftChrome newSoftChrome(const Styles& s);
SoftChrome newSoftChromeOn(const Styles& s, std::string_view surface);

// The text cut to width cells (no tail), its background kept continuous on
// bg and padded with blanks on bg: exactly max(width, 0) cells.
std::string padStyled(std::string_view text, int width, std::string_view bg);

}  // namespace larkkit
