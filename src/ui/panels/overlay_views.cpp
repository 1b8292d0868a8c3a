/*
 * Draws the command palette, the AI summary and the status log from view records filled for one
 * draw. The first two return unframed bodies, a padded block with hints joined below, and leave
 * the frame to the caller; the log draws its own border. Widgets are copied out of the const
 * record before they are sized and styled, so drawing leaves the caller's state alone. Labels,
 * errors and log messages go through outsideText before they are styled.
 */
#include "ui/panels/overlay_views.h"

#include <algorithm>
#include <ctime>

#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/panels/form_render.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/summary_format.h"
#include "ui/panels/text.h"
#include "ui/theme/color.h"

namespace lp::ui {

namespace {

// The width includes the padding, so two blanks on each side leave w - 4 cells for content. The
// width sums in the callers rest on this.
tui::Style blockStyle(int w, const ManagerChrome& chrome) {
  return tui::Style().Background(chrome.baseBg).Foreground(chrome.text).Width(std::max(w, 0)).Padding(1, 2);
}

std::string clockText(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

}  // namespace

std::string renderCommandPalette(const CommandPaletteView& v, int w, const ManagerChrome& chrome) {
  const tui::Style on = tui::Style().Background(chrome.baseBg);
  tui::TextInput in = v.input;
  // Once it holds text the input fills the block's inner width (w - 4):
  // the prompt, the value and the cursor cell after it.
  in.width = in.Value().empty() ? 0 : std::max(w - 4 - tui::StringWidth(in.prompt) - 1, 1);
  in.promptStyle = on.Foreground(chrome.accent).Bold(true);
  in.textStyle = on.Foreground(chrome.text);
  in.placeholderStyle = on.Foreground(chrome.muted);
  in.cursor.style = tui::Style().Background(chrome.accent).Foreground(accentReadableOn(chrome.text, chrome.accent, 4.5));
  // This newline ends the input line. What follows starts with a newline of its own, which makes
  // the empty line between them.
  std::string body = inputViewWithCursor(true, in) + "\n";

  const int n = static_cast<int>(v.items.size());
  if (n == 0) {
    body += "\n" + on.Foreground(chrome.muted).Render("No commands");
  } else {
    // Filtering can leave the cursor past the end: keep a match selected.
    const int cursor = std::clamp(v.cursor, 0, n - 1);
    const int shown = std::min(n, std::clamp(v.maxRows, 1, 8));
    // The window moves just far enough to keep the selection on its last row: with cursor 9 and 8
    // rows shown it starts at 2 and ends before 10.
    const int start = cursor < shown ? 0 : cursor - shown + 1;
    const int end = std::min(start + shown, n);
    for (int i = start; i < end; ++i) {
      const auto& item = v.items[static_cast<size_t>(i)];
      // The leading blank and a label of w - 7 cells fill the w - 6 cells padded below, which
      // leaves two of the inner w - 4 for the rail.
      std::string label = " " + truncate(outsideText(item.label), std::max(w - 7, 1));
      body += "\n" + softRail(i == cursor, chrome.baseBg, chrome) +
              padStyled(on.Foreground(item.enabled ? chrome.text : chrome.muted).Render(label), std::max(w - 6, 1),
                        chrome.baseBg);
    }
  }
  return tui::JoinVertical(tui::Left, {blockStyle(w, chrome).Render(body),
                                       renderSoftHints(w, {"enter", "run", "esc", "close"}, chrome)});
}

std::string renderSummaryOverlay(const SummaryView& v, int w, int h, const ManagerChrome& chrome) {
  // A running request hides an earlier error, and an error hides an older summary.
  std::string text;
  if (v.generating)
    text = v.spinner + " Generating summary…";
  else if (!v.err.empty())
    text = "Error: " + outsideText(v.err);
  else
    text = formatSummaryBody(v.summary, w - 4, v.plainUI);
  const std::string block = blockStyle(w, chrome).Render(text);

  std::string footer;
  // Copy and save are offered just when there is a finished summary to act on.
  if (v.generating || !v.err.empty() || text.empty()) {
    footer = renderSoftHints(w, {"esc", "close"}, chrome);
  } else {
    std::string provider = v.providerName ? std::string(v.plainUI ? " | " : "  ·  ") + outsideText(*v.providerName) : "";
    footer = tui::Style()
                 .Background(chrome.baseBg)
                 .Foreground(chrome.muted)
                 .Width(std::max(w, 0))
                 .Padding(0, 2)
                 .Render(provider) +
             "\n" + renderSoftHints(w, {"c", "copy", "M", "save .md", "esc", "close"}, chrome);
  }
  // The footer has k + 1 rows and the block is cut to h - k - 2, so a long summary loses its end,
  // not the hints. With h = 20 and k = 2 the block gets 16 rows and the footer 3.
  const int k = static_cast<int>(std::count(footer.begin(), footer.end(), '\n'));
  return tui::JoinVertical(tui::Left, {clampView(block, w, std::max(h - k - 2, 1), chrome.baseBg), footer});
}

std::string renderLogViewer(const LogViewerView& v, int w, int h) {
  const larkkit::Theme& T = v.theme;
  const std::string surface = modalSurface(T);
  const std::string border = T.OverlayBorder.empty() ? T.BorderFocus : T.OverlayBorder;
  const std::string ordinary = readableText(T.Dimmed, surface, 3.0);
  const tui::Style on = tui::Style().Background(surface);
  const int c = std::max(w, 1);

  std::vector<std::string> rows;
  // Entries are stored oldest first; walking them backwards puts the newest at the top.
  for (auto it = v.entries.rbegin(); it != v.entries.rend(); ++it) {
    std::string line = padRight(clockText(it->Time), 8) + " " + outsideText(it->Message);
    rows.push_back(on.Foreground(it->IsError ? T.Error : ordinary).Render(line));
  }
  if (rows.empty()) rows.push_back(on.Foreground(ordinary).Render("(no log entries yet)"));

  tui::Viewport vp = v.scroll;
  vp.width = c;
  vp.height = std::max(h - 4, 1);
  vp.style = on;
  vp.SetLines(std::move(rows));
  // Set after the size and the lines, so that the saved offset applies to this draw's rows.
  vp.SetYOffset(v.scroll.YOffset());

  const std::string title = on.Foreground(T.BorderFocus)
                                .Bold(true)
                                .Width(std::max(w, 0))
                                .Padding(0, 1)
                                .Render("LOGS (" + std::to_string(v.entries.size()) + ")");
  const std::string footer =
      on.Foreground(ordinary).Width(std::max(w, 0)).Padding(0, 1).Render("[esc] close  [↑↓/j/k] scroll");
  return on.Width(std::max(w, 0))
      .Height(std::max(h, 0))
      .Border(v.plainUI ? tui::ASCIIBorder() : tui::NormalBorder())
      .BorderForeground(border)
      .Render(tui::JoinVertical(tui::Left, {title, vp.View(), footer}));
}

}  // namespace lp::ui
