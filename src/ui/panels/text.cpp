/*
 * Measures text in terminal cells and cuts, pads or closes it to fit, returning new strings and
 * keeping no state. clampView and closeStyledLines end their styled lines through the same helper,
 * so a block that already fits comes out of both with the same resets.
 */
#include "ui/panels/text.h"

#include "base/utf8.h"
#include "tui/style/style.h"
#include "tui/style/text.h"

namespace lp::ui {

std::string truncate(std::string_view s, int width) {
  if (width < 1) return "";
  if (tui::Width(s) <= width) return std::string(s);
  // A single cell has no room for text and an ellipsis, so at width 1 the tail is empty.
  return tui::Truncate(s, width, width > 1 ? "…" : "");
}

std::string padRight(std::string_view s, int width) {
  if (width < 1) return "";
  int w = tui::Width(s);
  std::string out(s);
  if (w < width) out.append(static_cast<size_t>(width - w), ' ');
  return out;
}

std::string padLeft(std::string_view s, int width) {
  int w = tui::Width(s);
  if (w >= width) return std::string(s);
  std::string out(static_cast<size_t>(width - w), ' ');
  out.append(s);
  return out;
}

namespace {

// Closes `line`, just appended to `out`, when it holds styles and does not
// end with a reset.
void closeStyledLine(std::string_view line, std::string& out) {
  // A line without an escape gets no reset, so plain text stays byte for byte the same.
  if (line.find('\x1b') != std::string_view::npos && !line.ends_with("\x1b[m") && !line.ends_with("\x1b[0m"))
    out += "\x1b[m";
}

}  // namespace

std::string closeStyledLines(std::string_view block) {
  std::string out;
  out.reserve(block.size() + 256);
  size_t start = 0;
  for (;;) {
    const size_t nl = block.find('\n', start);
    const std::string_view line = block.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    out += line;
    closeStyledLine(line, out);
    if (nl == std::string_view::npos) return out;
    out += '\n';
    start = nl + 1;
  }
}

std::string clampView(std::string_view block, int width, int height, std::string_view bg) {
  if (width < 1 || height < 1) return "";
  const std::string blankOn = tui::Style().Background(bg).WhitespacePrefix();
  auto blanks = [&](int n) {
    std::string b;
    if (n <= 0) return b;
    b = blankOn;
    b.append(static_cast<size_t>(n), ' ');
    if (!blankOn.empty()) b += "\x1b[m";
    return b;
  };
  std::string out;
  auto lines = tui::SplitLines(block);
  int n = 0;
  for (auto line : lines) {
    if (n == height) break;
    if (n > 0) out += '\n';
    int cells = tui::Width(line);
    std::string cut;
    // The cut line is measured again, because a two-cell character cannot be halved: at width 5,
    // three such characters may leave only 4 cells, and the padding fills the rest.
    if (cells > width) {
      cut = tui::Truncate(line, width);
      cells = tui::Width(cut);
    } else {
      cut = line;
    }
    out += cut;
    // Closed before the padding is added, or an underline or colour of the text would run on into
    // the blanks.
    closeStyledLine(cut, out);
    out += blanks(width - cells);
    ++n;
  }
  for (; n < height; ++n) {
    if (n > 0) out += '\n';
    out += blanks(width);
  }
  return out;
}

std::string outsideText(std::string_view s, bool keepLines) {
  std::string clean = SanitizeText(s);
  for (char& c : clean) {
    // A tab has no fixed cell width and would upset every measurement, so it becomes one blank
    // even when line feeds stay.
    if (c == '\t' || (c == '\n' && !keepLines)) c = ' ';
  }
  return clean;
}

}  // namespace lp::ui
