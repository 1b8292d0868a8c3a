// Tones, badges, key hints, tab strips, panel headers and footers, section
// dividers, gauges, sparklines, metric rows, list items and status lines.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <utf8proc.h>

#include "base/utf8.h"
#include "larkkit/background.h"
#include "larkkit/chrome.h"
#include "larkkit/internal/color.h"
#include "larkkit/internal/dashboard.h"
#include "larkkit/layout.h"
#include "larkkit/soft_panel.h"
#include "tui/style/text.h"

namespace larkkit {

using internal::blanksOn;
using internal::cleanLine;
using internal::paint;
using internal::repeatText;

namespace internal {

// Pieces of a row are painted one by one and then joined, so bg has to be passed for each of them,
// blanks included, to keep the row's background whole.
std::string paint(std::string_view text, std::string_view fg, std::string_view bg, bool bold) {
  return tui::Style().Foreground(fg).Background(bg).Bold(bold).Render(text);
}

// A count of zero or less gives no text at all, so callers can pass a computed gap without testing
// it first.
std::string blanksOn(int n, std::string_view bg) {
  if (n <= 0) return "";
  return paint(std::string(static_cast<size_t>(n), ' '), "", bg);
}

// n counts repetitions, not cells. The callers that draw rules and gauges treat the two as equal,
// which holds while the glyph is one cell wide.
std::string repeatText(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Escape sequences go first, while they are still whole. Tabs are dropped here, where cleanLine
// turns them into blanks, and line breaks are not replaced.
std::string cleanText(std::string_view s) {
  if (s.empty()) return "";
  std::string t = lp::SanitizeText(tui::Strip(s));
  std::erase(t, '\t');
  return t;
}

// Maps one code point to one code point, so the number of code points stays the same although the
// byte length may change.
std::string upperText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [cp, n] = lp::DecodeRune(s);
    // A decode that consumes nothing would otherwise repeat this loop forever.
    if (n == 0) break;
    lp::AppendRune(out, char32_t(utf8proc_toupper(utf8proc_int32_t(cp))));
    s.remove_prefix(n);
  }
  return out;
}

// Makes outside text fit for a single row: the drawing methods below measure and cut its result,
// so a line break or tab left in would upset their cell counts. Text of only 0x20 to 0x7e is
// returned as it is; any other byte, which includes all non-ASCII text, sends it through stripping
// and sanitizing.
std::string cleanLine(std::string_view s) {
  bool plain = true;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f || c >= 0x80) {
      plain = false;
      break;
    }
  if (plain) return std::string(s);
  std::string t = lp::SanitizeText(tui::Strip(s));
  for (char& c : t)
    if (c == '\n') c = ' ';
  std::replace(t.begin(), t.end(), '\t', ' ');
  return t;
}

}  // namespace internal

namespace {

const char* kEllipsis = "…";

// Raises a negative width to 0, because callers pass differences that can fall below zero in
// narrow panels.
std::string ellipsize(std::string_view s, int width) { return tui::Truncate(s, std::max(width, 0), kEllipsis); }

int roundHalfAway(double v) { return static_cast<int>(std::round(v)); }

// Accent, good, warning and danger badges carry a background of their own, while muted and neutral
// ones sit on the bg of their surroundings.
tui::Style badgeStyle(const WorkspaceStyles& w, Tone t, std::string_view bg) {
  tui::Style s;
  switch (t) {
    case ToneAccent: return s.Foreground(w.SelectionFg).Background(w.SelectionBg).Bold(true);
    case ToneGood: return s.Foreground(w.BadgeGoodFg).Background(w.BadgeGoodBg).Bold(true);
    case ToneWarning: return s.Foreground(w.BadgeWarningFg).Background(w.BadgeWarningBg).Bold(true);
    case ToneDanger: return s.Foreground(w.BadgeDangerFg).Background(w.BadgeDangerBg).Bold(true);
    case ToneMuted: return s.Foreground(w.HintFg).Background(bg);
    default: return s.Foreground(w.BadgeFg).Background(bg).Bold(true);
  }
}

const tui::Border& singleLine() {
  static const tui::Border b = tui::NormalBorder();
  return b;
}

}  // namespace

// The higher bound is tested first: 90 passes both bounds and must end as danger.
Tone loadTone(double p) {
  if (std::isnan(p)) return ToneGood;
  if (p >= 85) return ToneDanger;
  if (p >= 70) return ToneWarning;
  return ToneGood;
}

// Accent shares the neutral body colour here, unlike in badgeStyle, where it takes the selection
// colours.
std::string Renderer::ToneColor(Tone t) const {
  const WorkspaceStyles& w = Styles.Workspace;
  switch (t) {
    case ToneGood: return w.MetricGood;
    case ToneWarning: return w.MetricWarning;
    case ToneDanger: return w.MetricBad;
    case ToneMuted: return w.HintFg;
    default: return w.BodyFg;
  }
}

std::string Renderer::RenderBadge(const Badge& b) const { return RenderBadgeOn(b, Styles.Workspace.Bg); }

// The emptiness test comes after cleaning, so a text made up of escape sequences gives no badge
// rather than two coloured blanks. Otherwise the badge is two cells wider than its text.
std::string Renderer::RenderBadgeOn(const Badge& b, std::string_view bg) const {
  const std::string text = cleanLine(b.Text);
  if (text.empty()) return "";
  return badgeStyle(Styles.Workspace, b.Tone, bg).Render(" " + text + " ");
}

// The accent counts only while focused, and it goes through readableText against the workspace
// background before use.
std::string FocusChrome::FrameColor(bool focused, bool dimmed, std::string_view accent) const {
  const WorkspaceStyles& w = Styles->Workspace;
  if (focused) return accent.empty() ? w.FrameActive : readableText(accent, w.Bg, 7);
  return dimmed ? w.FrameDimmed : w.FrameIdle;
}

namespace internal {

// Places hints from left to right until one does not fit. Each is tried with its label first and
// then as the bare key cap. In 14 cells, "s" with "Save" takes 8 (3 for the cap, 5 for the label);
// "q" with "Quit" would need 10 with its separator, so it shrinks to its cap for 5, which makes
// 13.
std::string renderHints(const Renderer& r, std::string_view bg, std::string_view keyBg, std::string_view keyFg,
                        std::string_view labelFg, int width, const std::vector<KeyHint>& hints) {
  if (width <= 0 || hints.empty()) return "";
  const tui::Style cap = tui::Style().Foreground(keyFg).Background(keyBg).Bold(true);
  const tui::Style label = tui::Style().Foreground(labelFg).Background(bg);
  const std::string sep = blanksOn(2, bg);
  std::string out;
  int used = 0;
  for (const auto& h : hints) {
    const std::string key = cleanLine(h.Key), text = cleanLine(h.Label);
    // Skipped before any separator is counted, so a blank hint leaves no gap in the strip.
    if (key.empty() && text.empty()) continue;
    const std::string keyPart = key.empty() ? "" : cap.Render(" " + r.keyGlyph(key) + " ");
    std::vector<std::string> forms;
    if (!text.empty()) forms.push_back(keyPart + label.Render(" " + lp::ToLowerUnicode(text)));
    forms.push_back(keyPart);
    bool placed = false;
    for (const auto& f : forms) {
      // The two cells are the separator, which a hint pays for only when something already stands
      // before it.
      const int cost = (used > 0 ? 2 : 0) + tui::Width(f);
      if (used + cost > width) continue;
      if (used > 0) out += sep;
      out += f;
      used += cost;
      placed = true;
      break;
    }
    // Stops at the first hint without room instead of trying shorter ones after it, so a later
    // hint is never shown in place of an earlier one.
    if (!placed) break;
  }
  return out;
}

}  // namespace internal

std::string Renderer::RenderKeyHints(const std::vector<KeyHint>& hints, int width) const {
  const WorkspaceStyles& w = Styles.Workspace;
  return internal::renderHints(*this, w.Bg, w.KeyBg, w.KeyFg, w.HintFg, width, hints);
}

// Same layout as RenderKeyHints on the status bar's background. The key caps keep their workspace
// colours, but the label colour is adjusted to the bar.
std::string Renderer::RenderStatusKeyHints(const std::vector<KeyHint>& hints, int width) const {
  const WorkspaceStyles& w = Styles.Workspace;
  const Theme& t = Styles.Theme;
  return internal::renderHints(*this, t.StatusBar, w.KeyBg, w.KeyFg, readableText(t.StatusFg, t.StatusBar, 3),
                               width, hints);
}

// Lays the tabs out without drawing them; RenderTabStrip draws from the result, so the two must
// agree on widths. In 12 cells "Mail" takes 6 (its 4 and two blanks) from cell 0. The separator
// takes cell 6, and "Notes", which wants 7, gets the 5 that are left from cell 7, making 12 used.
std::pair<std::vector<TabSegment>, int> tabSegments(const std::vector<TabItem>& tabs, int width) {
  std::vector<TabSegment> segs;
  if (width <= 0 || tabs.empty()) return {segs, 0};
  int used = 0;
  for (size_t i = 0; i < tabs.size(); ++i) {
    if (used >= width) break;
    int room = width - used;
    if (i > 0) {
      // Room for the separator and the smallest tab. A room of exactly 3 passes here, but leaves 2
      // after the separator and is turned down by the test on w below.
      if (room < 3) break;
      room -= 1;
    }
    TabItem item = tabs[i];
    // The segment carries the cleaned texts, so the drawing code can use them as they are and gets
    // the same widths as measured here.
    item.Title = cleanLine(item.Title);
    item.Badge = cleanLine(item.Badge);
    const std::string label = item.Badge.empty() ? item.Title : item.Title + " " + item.Badge;
    const int w = std::min(room, tui::Width(label) + 2);
    // Three cells are the least a tab can use: one cell of label between two blanks. An empty
    // label gives 2 and ends the list too.
    if (w < 3) break;
    const int start = used + (i > 0 ? 1 : 0);
    segs.push_back({item, start, w});
    used = start + w;
  }
  return {segs, used};
}

// Returns the strip and the cells it uses, which may be fewer than width; filling the rest is left
// to the caller. A result of 0 cells means that no tab fits, and RenderPanelHeader then falls back
// to the title. If active is not the index of a placed tab, no tab is highlighted.
std::pair<std::string, int> Renderer::RenderTabStrip(const std::vector<TabItem>& tabs, int active, bool focused,
                                                     int width) const {
  auto [segs, used] = tabSegments(tabs, width);
  if (segs.empty()) return {"", 0};
  const WorkspaceStyles& w = Styles.Workspace;
  const std::string sep = paint(Styles.PlainUI ? "|" : "│", w.FrameIdle, w.Bg);
  std::string out;
  for (size_t i = 0; i < segs.size(); ++i) {
    const auto& s = segs[i];
    tui::Style st;
    if (static_cast<int>(i) == active)
      st = focused ? st.Foreground(w.TabActiveFg).Background(w.TabActiveBg).Bold(true)
                   : st.Foreground(w.SelectionInactiveFg).Background(w.SelectionInactiveBg).Bold(true);
    else if (s.Item.Muted)
      st = st.Foreground(w.HintFg).Background(w.TabIdleBg);
    else
      st = st.Foreground(w.TabIdleFg).Background(w.TabIdleBg);
    const std::string label = s.Item.Badge.empty() ? s.Item.Title : s.Item.Title + " " + s.Item.Badge;
    // Cut to the segment less its two blanks, then padded to the full segment, so the drawn cells
    // match Start and Width.
    std::string text = " " + ellipsize(label, std::max(s.Width - 2, 1)) + " ";
    text = padRight(text, s.Width);
    if (i > 0) out += sep;
    out += st.Render(text);
  }
  return {out, used};
}

std::string clampStyled(std::string_view text, int width, std::string_view bg) { return padStyled(text, width, bg); }

// Builds the top edge of a panel as one edge cell, title, optional subtitle, a run of edge, badge
// and right text. With width 40, title "Inbox", subtitle "12 new" and nothing else, the title
// takes 7 cells, an edge cell 1 and the subtitle 8. The fill is 40 - 16 - 1 = 23, and 1 + 16 + 23
// is 40 again.
std::string Renderer::RenderPanelHeader(const PanelHeader& h, int width) const {
  if (width < 1) return "";
  const WorkspaceStyles& w = Styles.Workspace;
  const std::string bg = w.Bg;
  const std::string E = h.Border.Top.empty() ? singleLine().Top : h.Border.Top;
  const std::string frameColor = FocusChrome{&Styles}.FrameColor(h.Focused, h.Dimmed, h.Accent);
  auto edge = [&](int n) { return paint(repeatText(E, n), frameColor, bg); };
  if (!h.Tabs.empty()) {
    auto [strip, used] = RenderTabStrip(h.Tabs, h.ActiveTab, h.Focused, width);
    // When not one tab fits, control goes on to the title below instead of drawing a bare edge.
    if (used > 0) {
      if (width - used > 0) strip += edge(width - used);
      return clampStyled(strip, width, bg);
    }
  }
  const bool dense = h.Density.IsDense();
  const std::string right = cleanLine(h.Right);
  std::string rightPart = !right.empty() && !dense ? paint(" " + right + " ", w.SubtitleFg, bg) : "";
  std::string badgePart;
  // The badge part includes the edge cell in front of it, so measuring badgePart covers both.
  if (h.Badge && !cleanLine(h.Badge->Text).empty()) badgePart = edge(1) + RenderBadgeOn(*h.Badge, bg);
  tui::Style titleStyle;
  if (h.Focused && h.Capsule)
    titleStyle = titleStyle.Foreground(w.TitleActiveFg).Background(w.TitleActiveBg).Bold(true);
  else if (h.Focused)
    titleStyle = titleStyle.Foreground(w.FrameActive).Background(bg).Bold(true);
  else if (h.Dimmed)
    titleStyle = titleStyle.Foreground(w.TitleDimmedFg).Background(bg);
  else
    titleStyle = titleStyle.Foreground(w.TitleIdleFg).Background(bg);
  const std::string marker = h.Focused && h.AccentMarker ? (Styles.PlainUI ? "> " : "▎ ") : "";
  const std::string subtitle = dense ? "" : cleanLine(h.Subtitle);
  const std::string title = cleanLine(h.Title);

  // The 1 is the leading edge cell. Fewer than 3 cells cannot hold a title character between two
  // blanks, so the right text is given up first and the badge after it.
  int room = width - tui::Width(rightPart) - tui::Width(badgePart) - 1;
  if (room < 3) {
    rightPart.clear();
    room = width - tui::Width(badgePart) - 1;
  }
  if (room < 3) {
    badgePart.clear();
    room = width - 1;
  }
  room = std::max(room, 1);
  std::string subSeg = " " + subtitle + " ";
  // The subtitle is shown whole or not at all, and only beside an uncut title. The 4 covers the
  // two blanks around the title, the edge cell before the subtitle and one spare cell.
  const bool showSub = !subtitle.empty() &&
                       tui::Width(marker) + tui::Width(title) + tui::Width(subSeg) + 4 <= room;
  if (!showSub) subSeg.clear();
  // The 2 stands for the blanks around the title. At least one cell is asked for even if none is
  // left; clampStyled at the end cuts what runs over.
  const std::string cutTitle = ellipsize(title, std::max(room - tui::Width(marker) - tui::Width(subSeg) - 2, 1));
  std::string titleSeg = titleStyle.Render(" " + marker + cutTitle + " ");
  if (showSub) titleSeg += edge(1) + paint(subSeg, w.SubtitleFg, bg);
  const int fill = width - tui::Width(titleSeg) - tui::Width(badgePart) - tui::Width(rightPart) - 1;
  std::string line = edge(1) + titleSeg + (fill > 0 ? edge(fill) : "") + badgePart + rightPart;
  return clampStyled(line, width, bg);
}

// Draws the bottom edge with the mode or the key hints set into it after one edge cell. With width
// 20 the mode "filter" becomes " FILTER " of 8 cells, followed by 20 - 8 - 1 = 11 cells of edge.
// Hints are drawn only in a focused panel; a mode shows in an unfocused one too.
std::string Renderer::RenderPanelFooter(const PanelFooter& f, int width) const {
  if (width <= 0) return "";
  const WorkspaceStyles& w = Styles.Workspace;
  const std::string E = f.Border.Bottom.empty() ? singleLine().Bottom : f.Border.Bottom;
  const std::string frameColor = FocusChrome{&Styles}.FrameColor(f.Focused, f.Dimmed, f.Accent);
  auto edge = [&](int n) { return paint(repeatText(E, n), frameColor, w.Bg); };
  std::string content;
  const std::string mode = cleanLine(f.Mode);
  if (!mode.empty()) {
    content = paint(" " + internal::upperText(mode) + " ", w.SelectionFg, w.SelectionBg, true);
  } else if (f.Focused && !f.Hints.empty()) {
    // The 3 cells held back are the leading edge and the blanks on both sides of the strip.
    const std::string strip = internal::renderHints(*this, w.Bg, w.KeyBg, w.KeyFg, w.HintFg, width - 3, f.Hints);
    if (!strip.empty()) content = " " + strip + " ";
  }
  if (content.empty()) return edge(width);
  // Keeps one cell free for the leading edge, so the line does not grow past width.
  if (tui::Width(content) > width - 1) content = ellipsize(content, width - 1);
  const int rest = width - tui::Width(content) - 1;
  return edge(1) + content + (rest > 0 ? edge(rest) : "");
}

// One rule cell, the label between blanks, then rule up to Width: with Width 12, "Mail" gives 1 +
// 6 + 5. A tone other than neutral colours both the rule and the label.
std::string Renderer::RenderSectionDivider(const SectionDivider& d, std::string_view bg) const {
  if (d.Width < 1) return "";
  const WorkspaceStyles& w = Styles.Workspace;
  std::string rule = w.Separator, labelColor = w.SubtitleFg;
  if (d.Tone != ToneNeutral) rule = labelColor = ToneColor(d.Tone);
  const std::string G = Styles.PlainUI ? "-" : "─";
  const std::string label = cleanLine(d.Label);
  if (label.empty()) return paint(repeatText(G, d.Width), rule, bg);
  const std::string seg = paint(" " + label + " ", labelColor, bg, true);
  // The label segment together with the one rule cell in front of it.
  const int h = tui::Width(seg) + 1;
  if (h < d.Width) return paint(G, rule, bg) + seg + paint(repeatText(G, d.Width - h), rule, bg);
  return clampStyled(paint(G, rule, bg) + seg, d.Width, bg);
}

// ---- gauges and sparklines ----

namespace {

// Fill marks the reached part of a gauge and Track the rest. Both are repeated once per cell, so
// they have to be one cell wide.
struct GaugeGlyphs {
  const char* Fill;
  const char* Track;
};

GaugeGlyphs glyphsForGauge(std::string_view style) {
  if (style == "blocks") return {"▰", "▱"};
  if (style == "circles") return {"●", "○"};
  if (style == "fisheye") return {"◉", "○"};
  if (style == "bars") return {"▮", "▯"};
  return {"█", "░"};
}

// Lightest character first. In plain UI it stands in for whichever ramp the style names.
const std::vector<std::string>& asciiRamp() {
  static const std::vector<std::string> r{".", ":", "-", "=", "+", "*", "#", "@"};
  return r;
}

// Picks the glyph nearest to a level between 0 and 1; a level outside is pulled to the ends. With
// 8 glyphs, 0.5 gives 3.5, rounded to index 4. The ramp must not be empty.
std::string rampAt(const std::vector<std::string>& ramp, double level) {
  int i = roundHalfAway(level * static_cast<double>(ramp.size() - 1));
  i = std::clamp(i, 0, static_cast<int>(ramp.size()) - 1);
  return ramp[static_cast<size_t>(i)];
}

}  // namespace

// RenderSparkline draws "heat", "weighted" and "stroke" through bandedRamp before it gets here;
// their entries serve SparkSample.
std::vector<std::string> sparkGlyphs(std::string_view style) {
  if (style == "dots" || style == "heat") return {"·", "∘", "○", "◉", "●"};
  if (style == "braille") return {"⡀", "⡄", "⡆", "⡇", "⣇", "⣧", "⣷", "⣿"};
  if (style == "bullets") return {"·", "○", "●"};
  if (style == "ticks") return {"ˌ", "ˈ", "│", "┃"};
  if (style == "shades") return {"░", "▒", "▓", "█"};
  if (style == "weighted") return {"╵", "╷", "│", "┃", "█"};
  if (style == "stroke") return {"╴", "─", "━", "█"};
  return {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
}

std::pair<double, double> valueRange(const std::vector<double>& v) {
  if (v.empty()) return {0, 0};
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return {*lo, *hi};
}

// Shrinking splits the list into neighbouring buckets without gaps or overlap: 1, 3, 2, 4, 6 into
// 2 gives the buckets 0-1 and 2-4, with means 2 and 4. Stretching two values a, b to 5 gives a a a
// b b. An empty list gives zeros, so a sparkline without data still fills its width.
std::vector<double> resample(const std::vector<double>& v, int count) {
  count = std::max(count, 1);
  std::vector<double> out(static_cast<size_t>(count), 0.0);
  if (v.empty()) return out;
  const long L = static_cast<long>(v.size());
  for (long i = 0; i < count; ++i) {
    const long from = L * i / count;
    if (count < L) {
      // At least one value per bucket, so the division below has no zero divisor.
      const long to = std::max(L * (i + 1) / count, from + 1);
      double sum = 0;
      for (long k = from; k < to; ++k) sum += v[static_cast<size_t>(k)];
      out[static_cast<size_t>(i)] = sum / static_cast<double>(to - from);
    } else {
      out[static_cast<size_t>(i)] = v[static_cast<size_t>(from)];
    }
  }
  return out;
}

// Text already wider than width comes back uncut, so RenderMetricRow shortens it before padding.
std::string padLeft(std::string_view text, int width) {
  const int w = tui::Width(text);
  if (w >= width) return std::string(text);
  return std::string(static_cast<size_t>(width - w), ' ') + std::string(text);
}

// The 4 is the two gaps of two cells around the value. An automatic width counts here with its
// stored number, while RenderMetricRow measures the text instead.
int MetricRow::PlotWidth() const { return std::max(TotalWidth - LabelWidth - ValueWidth - 4, 0); }

// The fraction is held to 0..1, with NaN read as 0, and filled plus track cells make up w. Width
// 10 at 0.25 gives 2.5, rounded to 3 filled and 7 track cells. A width below 2 draws a single
// cell.
std::string Renderer::RenderProgressBar(const ProgressBar& p, std::string_view bg) const {
  double f = std::isnan(p.Fraction) ? 0 : std::clamp(p.Fraction, 0.0, 1.0);
  const int w = p.Width < 2 ? 1 : p.Width;
  const int filled = std::clamp(roundHalfAway(w * f), 0, w);
  const std::string fill = ToneColor(p.Tone), track = Styles.Workspace.MetricTrack;
  if (Styles.PlainUI) return paint(repeatText("#", filled), fill, bg) + paint(repeatText("-", w - filled), track, bg);
  if (Styles.Gauge == "marker") {
    if (f <= 0) return paint(repeatText("─", w), track, bg);
    // The knob sits on the last filled cell: width 10 at 0.5 gives 5 filled, so 4 rail cells, the
    // knob and 5 more. A small fraction can round to 0 filled, and the clamp then keeps the knob
    // on the first cell.
    const int pos = std::clamp(filled - 1, 0, w - 1);
    return paint(repeatText("─", pos), track, bg) + paint("●", fill, bg) + paint(repeatText("─", w - pos - 1), track, bg);
  }
  const GaugeGlyphs g = glyphsForGauge(Styles.Gauge);
  return paint(repeatText(g.Fill, filled), fill, bg) + paint(repeatText(g.Track, w - filled), track, bg);
}

// A preview of a gauge style as bare text, without colours. It is three fifths full, 6 of 10
// cells, and the lower bound of 1 keeps something filled at the smallest widths.
std::string Renderer::GaugeSample(std::string_view style, int width) const {
  const int w = width < 2 ? 1 : width;
  const int filled = std::clamp(w * 3 / 5, 1, w);
  if (Styles.PlainUI) return repeatText("#", filled) + repeatText("-", w - filled);
  if (style == "marker") {
    const int pos = std::min(filled - 1, w - 1);
    return repeatText("─", pos) + "●" + repeatText("─", w - pos - 1);
  }
  const GaugeGlyphs g = glyphsForGauge(style);
  return repeatText(g.Fill, filled) + repeatText(g.Track, w - filled);
}

std::string Renderer::SparkSample(std::string_view style, int width) const {
  const std::vector<std::string> ramp = Styles.PlainUI ? asciiRamp() : sparkGlyphs(style);
  const int n = width < 2 ? 1 : width;
  // One cell would give a divisor of 0; with 1 instead, the single sample is sin 0, the lowest
  // glyph.
  const int d = n - 1 < 1 ? 1 : n - 1;
  std::string out;
  // Half a sine wave, up and down again: 5 cells take the levels 0, 0.71, 1, 0.71, 0, which in the
  // default ramp are glyphs 0, 5, 7, 5, 0.
  for (int i = 0; i < n; ++i) out += rampAt(ramp, std::sin(std::numbers::pi * i / d));
  return out;
}

namespace internal {

// Gives glyphs and band limits for the three banded styles; for other styles the last member is
// false and RenderSparkline uses a plain ramp.
std::tuple<std::vector<std::string>, std::vector<double>, bool> bandedRamp(const Renderer& r) {
  const std::string& style = r.Styles.Sparkline;
  if (style != "heat" && style != "weighted" && style != "stroke") return {{}, {}, false};
  // A ramp stored with the styles is taken only if it has glyphs and exactly one limit per glyph,
  // since the two lists are read by the same index. Otherwise the built-in one is used.
  if (auto it = r.Styles.Banded.find(style); it != r.Styles.Banded.end() && !it->second.Glyphs.empty() &&
                                             it->second.Glyphs.size() == it->second.Bands.size())
    return {it->second.Glyphs, it->second.Bands, true};
  BandedRamp b;
  if (style == "heat") b = normalizeBanded("", {}, r.Styles.PlainUI, "·∘○◉●", ".oO0@", DefaultHeatBands);
  else if (style == "weighted") b = normalizeBanded("", {}, r.Styles.PlainUI, "╵╷│┃█", ".:|#@", DefaultHeatBands);
  else b = normalizeBanded("", {}, r.Styles.PlainUI, "╴─━█", ".-=#", DefaultStrokeBands);
  return {b.Glyphs, b.Bands, true};
}

// Values are read as absolute fractions of 1 and not stretched to their own range, so equal values
// look alike in different rows. The limits are upper bounds, expected in rising order: with 0.2,
// 0.5 and 1, a value of 0.5 lands in band 1 and takes the gradient at 1/2.
std::string renderBandedSparkline(const Renderer& r, const std::vector<double>& values,
                                  const std::vector<std::string>& glyphs, const std::vector<double>& bands, int width,
                                  std::string_view bg) {
  const int w = width < 2 ? 1 : width;
  const size_t n = std::min(glyphs.size(), bands.size());
  if (n == 0) return blanksOn(w, bg);
  std::string out;
  for (double v : resample(values, w)) {
    v = std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
    // A value above all limits keeps this start value, the top band.
    size_t band = n - 1;
    for (size_t i = 0; i < n; ++i)
      if (bands[i] >= v) {
        band = i;
        break;
      }
    // A single band has no gradient to walk: it takes the low end.
    const double level = n > 1 ? static_cast<double>(band) / static_cast<double>(n - 1) : 0.0;
    out += paint(glyphs[band], r.Styles.Workspace.MetricGradient(level), bg);
  }
  return out;
}

}  // namespace internal

// Stretches the values over the whole ramp when they differ enough: 0.40, 0.45, 0.50 become the
// levels 0, 0.5 and 1. The range is taken after resampling, so it fits the cells drawn and not
// peaks that averaging has flattened.
std::string Renderer::RenderSparkline(const Sparkline& s, std::string_view bg) const {
  const int w = s.Width < 2 ? 1 : s.Width;
  if (auto [glyphs, bands, banded] = internal::bandedRamp(*this); banded)
    return internal::renderBandedSparkline(*this, s.Values, glyphs, bands, w, bg);
  const std::vector<std::string> ramp = Styles.PlainUI ? asciiRamp() : sparkGlyphs(Styles.Sparkline);
  const std::vector<double> vals = resample(s.Values, w);
  auto [lo, hi] = valueRange(vals);
  const double spread = hi - lo;
  std::string out;
  for (double v : vals) {
    double level;
    std::string colour;
    // A nearly flat series keeps its absolute height and takes the tone colour. Stretching it
    // would blow tiny changes up to full height, and a spread of 0 would divide by zero.
    if (spread > 0.02) {
      level = (v - lo) / spread;
      colour = Styles.Workspace.MetricGradient(level);
    } else {
      level = std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
      colour = ToneColor(s.Tone);
    }
    out += paint(rampAt(ramp, level), colour, bg);
  }
  return out;
}

// Joins label, value and plot with gaps of two cells. With TotalWidth 30, automatic widths, "CPU"
// and "42%", the plot gets 30 - 3 - 3 - 4 = 20 cells; a trend arrow widens the value by 2 and
// leaves 18.
std::string Renderer::RenderMetricRow(const MetricRow& m, std::string_view bg) const {
  const std::string label = cleanLine(m.Label);
  std::string value = cleanLine(m.Value) + cleanLine(m.Unit);
  if (m.Trend > 0) value += " ▲";
  if (m.Trend < 0) value += " ▼";
  // An automatic value cell is measured with its trend arrow, so the arrow
  // never pushes the value into a cut.
  const int lw = m.LabelWidth < 1 ? tui::Width(label) : m.LabelWidth;
  const int vw = m.ValueWidth < 1 ? tui::Width(value) : m.ValueWidth;
  const WorkspaceStyles& w = Styles.Workspace;
  std::string row = paint(padRight(ellipsize(label, lw), lw), w.BodyMutedFg, bg) + blanksOn(2, bg) +
                    paint(padLeft(ellipsize(value, vw), vw), ToneColor(m.Tone), bg, true);
  // Uses the measured widths. Without a TotalWidth this is negative, so the row has no plot and
  // keeps its natural width.
  const int plot = m.TotalWidth - lw - vw - 4;
  if (plot > 0) {
    std::string p;
    if (m.Bar) p = RenderProgressBar({m.Fraction, plot, m.Tone}, bg);
    else if (!m.Spark.empty()) p = RenderSparkline({m.Spark, plot, m.Tone}, bg);
    if (!p.empty()) row += blanksOn(2, bg) + p;
  }
  // Also fills the row when there was no room or no data for a plot.
  if (m.TotalWidth > 0) row = padStyled(row, m.TotalWidth, bg);
  return row;
}

// ---- list items and status lines ----

std::string Renderer::RenderListItem(const ListItem& it, int width) const {
  if (width < 1) return "";
  const WorkspaceStyles& w = Styles.Workspace;
  std::string rowBg = w.Bg, meta = w.BodyMutedFg, counter = w.BodyFg;
  tui::Style text = tui::Style().Foreground(w.BodyFg);
  // The first match wins: selection hides hover, and both hide muting, so a muted item is dimmed
  // only while neither selected nor hovered.
  if (it.Selected && it.Active) {
    rowBg = w.SelectionBg;
    text = tui::Style().Foreground(w.SelectionFg).Bold(true);
    meta = counter = w.SelectionFg;
  } else if (it.Selected) {
    rowBg = w.SelectionInactiveBg;
    text = tui::Style().Foreground(w.SelectionInactiveFg);
    meta = counter = w.SelectionInactiveFg;
  } else if (it.Hover) {
    rowBg = w.HoverBg;
  } else if (it.Muted) {
    text = tui::Style().Foreground(w.BodyDimmedFg);
  }
  // Set after the cases above, because they settle rowBg.
  text = text.Background(rowBg);
  // The first cell belongs to the rail in each state, so the text does not shift sideways when the
  // selection moves.
  const std::string rail = it.Selected && !it.Active ? paint(Styles.PlainUI ? "|" : "▎", w.SelectionBar, rowBg)
                                                     : blanksOn(1, rowBg);
  const std::string icon = cleanLine(it.Icon);
  const std::string body = std::string(static_cast<size_t>(std::max(it.Indent, 0)), ' ') +
                           (icon.empty() ? "" : icon + " ") + cleanLine(it.Text);
  std::string metaText, counterText;
  if (!Styles.Density.IsDense()) {
    metaText = cleanLine(it.Meta);
    counterText = cleanLine(it.Counter);
  }
  std::string right;
  if (!metaText.empty()) right = paint(metaText, meta, rowBg);
  if (!counterText.empty()) {
    if (!right.empty()) right += blanksOn(2, rowBg);
    right += paint(counterText, counter, rowBg, true);
  }
  int rw = tui::Width(right);
  const int avail = width - 1;
  // Meta and counter together may take at most half the row. Cutting removes their styling first,
  // so both then show in the meta colour and the counter loses its bold.
  if (rw > avail / 2) {
    right = paint(ellipsize(lp::TrimSpace(tui::Strip(right)), std::max(avail / 2, 1)), meta, rowBg);
    rw = tui::Width(right);
  }
  int gap = rw >= 1 ? 2 : 0;
  int room = avail - rw - gap;
  // The item text comes before the right part. With width 4, avail is 3, the right part is held to
  // 1 and its gap takes 2, which leaves nothing for the text, so the right part goes.
  if (room <= 0) {
    right.clear();
    gap = 0;
    room = avail;
  }
  const std::string cutBody = ellipsize(body, room);
  // Rail, room, gap and right part add up to width; the blanks after the body fill what the cut
  // text leaves of room.
  return rail + text.Render(cutBody) + blanksOn(room - tui::Width(cutBody), rowBg) + blanksOn(gap, rowBg) + right;
}

namespace {

// The status texts bring their own blanks, and padding from the style would come on top of the
// widths counted here.
tui::Style statusBase(const Styles& s) { return s.StatusBar.UnsetPadding(); }

tui::Style pillStyle(const Styles& s) {
  const Theme& t = s.Theme;
  return tui::Style().Foreground(readableText(t.Fg, t.BorderFocus, 4.5)).Background(t.BorderFocus).Bold(true);
}

std::string statusFit(const Styles& s, std::string_view line, int width) {
  return clampView(line, width, 1, s.Theme.StatusBar);
}

}  // namespace

// Tries ever smaller layouts: all regions with the right one flush to the edge, then left and
// centre, then left alone, then the centre alone if there is no left text, and at last a blank
// bar.
std::string Renderer::RenderStatusRegions(std::string_view leftIn, std::string_view centerIn,
                                          std::string_view rightIn, int width) const {
  if (width < 1) return "";
  std::string left = lp::TrimSpace(cleanLine(leftIn)), center = lp::TrimSpace(cleanLine(centerIn)),
              right = lp::TrimSpace(cleanLine(rightIn));
  const tui::Style base = statusBase(Styles);
  auto leftSeg = [&](std::string_view l) { return base.Bold(true).Render(" " + std::string(l) + " "); };
  const std::string pill = center.empty() ? "" : pillStyle(Styles).Render(" " + center + " ");
  const std::string sep = base.Render(" ");
  if (!right.empty()) {
    // In this block lp is a local string and hides the namespace of the same name.
    std::string lp = left.empty() ? base.Bold(true).Render("  ") : leftSeg(left);
    if (!pill.empty()) lp += sep + pill;
    const std::string rp = Styles.StatusHint.Render(" " + right + " ");
    const int lw = tui::Width(lp), rw = tui::Width(rp);
    if (width >= lw + rw) return lp + base.Render(std::string(static_cast<size_t>(width - lw - rw), ' ')) + rp;
  }
  const int pw = tui::Width(pill);
  // Beyond the pill, 13 cells leave 10 for the left text after its two blanks and the separator.
  // With less, the pill is given up in favour of the left text.
  if (!pill.empty() && width >= pw + 13) {
    std::string line = leftSeg(left) + sep + pill;
    // The 3 is the same two blanks and separator: with width 40 and a pill of 10, the left text
    // may keep 27 cells.
    if (tui::Width(line) > width) line = leftSeg(ellipsize(left, std::max(width - pw - 3, 1))) + sep + pill;
    return statusFit(Styles, line, width);
  }
  if (!left.empty()) return statusFit(Styles, leftSeg(left), width);
  if (!pill.empty()) return statusFit(Styles, pill, width);
  return base.Render(std::string(static_cast<size_t>(width), ' '));
}

// Shows the left text, then a notice pill or else the context, and gives the key hints what
// remains. A notice replaces the context from the start. If the line is too long, the context is
// dropped first, and as a last step the rest is cut.
std::string Renderer::RenderWorkspaceStatus(std::string_view leftIn, std::string_view contextIn,
                                            std::string_view noticeIn, const std::vector<KeyHint>& hints,
                                            int width) const {
  if (width < 1) return "";
  const std::string left = lp::TrimSpace(cleanLine(leftIn)), context = lp::TrimSpace(cleanLine(contextIn)),
                    notice = lp::TrimSpace(cleanLine(noticeIn));
  const tui::Style base = statusBase(Styles);
  const std::string M = left.empty() ? "" : base.Bold(true).Render(" " + left + " ");
  const std::string C = !context.empty() && notice.empty()
                            ? base.Render("  ·  ") + base.Render(lp::ToLowerUnicode(context) + " ")
                            : "";
  const std::string N = notice.empty() ? "" : pillStyle(Styles).Render(" " + notice + " ");
  auto attempt = [&](const std::string& a, std::string& out) {
    // Two cells are held back so that the hints do not touch the text before them: with 30 of 80
    // cells taken, they get 48. When 6 or fewer remain, they are left out.
    const int room = width - tui::Width(a) - 2;
    const std::string b = room > 6 ? RenderStatusKeyHints(hints, room) : "";
    const int aw = tui::Width(a), bw = tui::Width(b);
    // The hints are held to room, so this fails only when the text before them is wider than the
    // line by itself.
    if (width < aw + bw) return false;
    out = a + base.Render(std::string(static_cast<size_t>(width - aw - bw), ' ')) + b;
    return true;
  };
  std::string out;
  if (attempt(M + C + N, out)) return out;
  if (attempt(M + N, out)) return out;
  return statusFit(Styles, M + N, width);
}

}  // namespace larkkit
