/*
 * Splits a command into words, packs them into lines that fit, colours each word by its kind and
 * stacks the padded lines inside a bordered black box. renderShellCommandBox drives this:
 * wrapShellCommand picks the line breaks, styleShellCommandLine splits each line again to colour
 * it, and padStyledCodeLine evens out the lengths. Wrapping comes before colouring, so lines are
 * cut as plain text and no cut can land inside a colour sequence. Nothing is kept between calls
 * but constant colours.
 */
#include "ui/panels/shell_command.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/settings/settings_tables.h"

namespace lp::ui {

namespace {

constexpr std::string_view kBoxBg = "#000000";
constexpr std::string_view kIdleFrame = "#2a2a2a";

// The views point into text, so they last only as long as its storage. Blank text gives an empty
// vector.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpaceASCII(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !IsSpaceASCII(text[j])) ++j;
    // Trailing white space leaves j equal to i at the end, which must not add an empty word.
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// Strips whole runs of either quote from both ends without pairing them; a word of quotes alone
// becomes empty.
std::string_view unquoted(std::string_view w) {
  while (!w.empty() && (w.front() == '\'' || w.front() == '"')) w.remove_prefix(1);
  while (!w.empty() && (w.back() == '\'' || w.back() == '"')) w.remove_suffix(1);
  return w;
}

}  // namespace

const ShellColors& shellCommandColors() {
  // The values fill ShellColors by position: command, flag, url, pipe, other.
  static const ShellColors colors{"#a6e3a1", "#fab387", "#f9e2af", "#89dceb", "#e8e8e8"};
  return colors;
}

std::vector<std::string> hardWrapString(std::string_view text, int width) {
  const int w = std::max(width, 1);
  std::vector<std::string> lines;
  std::string cur;
  int curW = 0;
  while (!text.empty()) {
    auto [r, n] = DecodeRune(text);
    // At least one byte is taken, so the loop moves on whatever length the decoder reports.
    const std::string_view ch = text.substr(0, std::max<size_t>(n, 1));
    text.remove_prefix(ch.size());
    const int cw = tui::StringWidth(ch);
    // The check on cur keeps a character wider than w from leaving a blank line before it.
    if (!cur.empty() && curW + cw > w) {
      lines.push_back(std::move(cur));
      cur.clear();
      curW = 0;
    }
    cur += ch;
    curW += cw;
  }
  lines.push_back(std::move(cur));
  return lines;
}

std::vector<std::string> wrapShellCommand(std::string_view text, int width) {
  const int w = std::max(width, 1);
  std::vector<std::string> lines;
  std::string cur;
  int curW = 0;
  auto endLine = [&] {
    if (!cur.empty()) lines.push_back(std::move(cur));
    cur.clear();
    curW = 0;
  };
  for (std::string_view word : words(text)) {
    const int ww = tui::Width(word);
    // The pieces bypass cur, which stays empty, so no later word can join the last piece.
    if (ww > w) {
      endLine();
      for (auto& piece : hardWrapString(word, w)) lines.push_back(std::move(piece));
    } else if (cur.empty()) {
      cur = word;
      curW = ww;
    } else if (curW + 1 + ww > w) {
      endLine();
      cur = word;
      curW = ww;
    } else {
      // The 1 counts the joining blank: at width 7, "git add file" gives 3 + 1 + 3 = 7, which
      // fits, and "file" opens the next line.
      cur += ' ';
      cur += word;
      curW += 1 + ww;
    }
  }
  endLine();
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// The first match wins. The dash is looked for on the raw word, so a quoted "-x" is no flag, while
// URLs, command words and numbers are matched with the quotes off.
std::string shellTokenForeground(std::string_view word, const ShellColors& c) {
  if (word == "|") return c.pipe;
  const std::string_view core = unquoted(word);
  const std::string lower = ToLowerASCII(core);
  if (core.find("://") != std::string_view::npos || lower.starts_with("http")) return c.url;
  if (word.starts_with('-')) return c.flag;
  if (isShellCommandWord(lower)) return c.command;
  // all_of is true for an empty range, so a word of quotes alone has to be ruled out first.
  if (!core.empty() && std::all_of(core.begin(), core.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return c.flag;
  return c.other;
}

std::string styleShellCommandLine(std::string_view line, std::string_view bg, const ShellColors& c) {
  const tui::Style base = tui::Style().Background(bg);
  const auto ws = words(line);
  if (ws.empty()) return base.Foreground(c.other).Render("");
  std::string out;
  for (size_t i = 0; i < ws.size(); ++i) {
    if (i > 0) out += base.Foreground(c.other).Render(" ");
    out += base.Foreground(shellTokenForeground(ws[i], c)).Render(ws[i]);
  }
  return out;
}

std::string padStyledCodeLine(std::string_view line, std::string_view bg, int width) {
  const int have = tui::Width(line);
  if (have >= width) return std::string(line);
  return std::string(line) + tui::Style().Background(bg).Render(std::string(static_cast<size_t>(width - have), ' '));
}

std::string renderShellCommandBox(int width, std::string_view command, bool focused, const ManagerChrome& chrome) {
  const int w = std::max(width, 1);
  // Width 40 leaves 34 cells of text; widths of 7 and below leave 1.
  const int t = std::max(w - 6, 1);
  std::vector<std::string> rows;
  for (const auto& line : wrapShellCommand(command, t))
    rows.push_back(padStyledCodeLine(styleShellCommandLine(line, kBoxBg, shellCommandColors()), kBoxBg, t));
  return tui::Style()
      .Background(kBoxBg)
      .Width(w)
      .Padding(1, 2)
      .Border(chrome.plainUI ? tui::ASCIIBorder() : tui::NormalBorder())
      .BorderForeground(focused ? std::string_view(chrome.highlight) : kIdleFrame)
      .Render(tui::JoinVertical(tui::Left, rows));
}

}  // namespace lp::ui
