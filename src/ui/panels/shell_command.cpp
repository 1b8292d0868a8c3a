#include "ui/panels/shell_command.h"

#include <algorithm>

#include "tui/style/style.h"
#include "tui/style/text.h"

namespace lp::ui {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !isSpace(text[j])) ++j;
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// Colours of the command box (on black).
constexpr const char* kShellCommand = "#8be9a8";
constexpr const char* kShellFlag = "#8ab4f8";
constexpr const char* kShellString = "#f5d67b";
constexpr const char* kShellOperator = "#f28b82";
constexpr const char* kShellWord = "#e6e6e6";
constexpr const char* kShellBg = "#000000";

std::string colourWord(std::string_view w, bool commandPosition) {
  const char* fg = kShellWord;
  if (w == "|" || w == "||" || w == "&&" || w == ";" || w == ">" || w == ">>" || w == "<" || w == "&")
    fg = kShellOperator;
  else if (w.starts_with('\'') || w.starts_with('"'))
    fg = kShellString;
  else if (w.starts_with('-'))
    fg = kShellFlag;
  else if (commandPosition)
    fg = kShellCommand;
  return tui::Style().Foreground(fg).Background(kShellBg).Render(w);
}

}  // namespace

std::vector<std::string> wrapShellCommand(std::string_view text, int width) {
  width = std::max(width, 1);
  std::vector<std::string> lines;
  std::string cur;
  int curW = 0;
  for (const auto& w : words(text)) {
    const int ww = tui::StringWidth(w);
    if (ww > width) {
      if (!cur.empty()) lines.push_back(std::move(cur));
      cur.clear();
      curW = 0;
      for (int at = 0; at < ww;) {
        std::string piece = tui::Cut(w, at, at + width);
        int pw = tui::StringWidth(piece);
        if (pw == 0) {  // a wide character that does not fit a width of 1
          piece = tui::Cut(w, at, at + 2);
          pw = std::max(tui::StringWidth(piece), 1);
        }
        lines.push_back(std::move(piece));
        at += pw;
      }
      continue;
    }
    if (!cur.empty() && curW + 1 + ww > width) {
      lines.push_back(std::move(cur));
      cur.clear();
      curW = 0;
    }
    if (!cur.empty()) {
      cur += ' ';
      ++curW;
    }
    cur += w;
    curW += ww;
  }
  if (!cur.empty() || lines.empty()) lines.push_back(std::move(cur));
  return lines;
}

std::string renderShellCommandBox(int width, std::string_view command, bool focused, const managerChrome& chrome) {
  const int inner = std::max(width, 1);
  const int textW = std::max(width - 6, 1);
  std::string body;
  bool commandPosition = true;
  bool firstLine = true;
  for (const auto& line : wrapShellCommand(command, textW)) {
    if (!firstLine) body += '\n';
    firstLine = false;
    std::string row;
    bool firstWord = true;
    for (const auto& w : words(line)) {
      if (!firstWord) row += tui::Style().Background(kShellBg).Render(" ");
      firstWord = false;
      row += colourWord(w, commandPosition);
      commandPosition = w == "|" || w == "||" || w == "&&" || w == ";";
    }
    body += row;
  }
  return tui::Style()
      .Background(kShellBg)
      .Width(inner)
      .Padding(1, 2)
      .Border(chrome.plainUI ? tui::ASCIIBorder() : tui::NormalBorder())
      .BorderForeground(focused ? std::string_view(chrome.highlight) : std::string_view("#2a2a2a"))
      .Render(body);
}

}  // namespace lp::ui
