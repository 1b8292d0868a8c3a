/*
 * Renders the rows of a form (controls, text inputs, hints, status and badges) as styled strings
 * fitted to a width in cells, with colours from ManagerChrome. The two hint renderers prepare a
 * lead and share hintLines for wrapping; most others rest on truncateStyled, which cuts, and
 * blanksOn, which fills. Widths are measured with tui::Width, never in bytes, because the strings
 * carry escape sequences and UTF-8. Blanks are painted too, since an unstyled gap would show the
 * terminal's own background.
 */
#include "ui/panels/form_render.h"

#include <algorithm>

#include "base/utf8.h"
#include "tui/style/text.h"
#include "ui/panels/shell_command.h"
#include "ui/panels/text.h"
#include "ui/theme/color.h"

namespace lp::ui {

namespace {

constexpr std::string_view kReset = "\x1b[0m";

std::string blanksOn(int n, std::string_view bg) {
  if (n <= 0) return "";
  return tui::Style().Background(bg).Render(std::string(static_cast<size_t>(n), ' '));
}

bool isBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimRight(std::string_view s) {
  while (!s.empty() && isBlankByte(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Wraps the hint to what the lead leaves: at width 40 a lead of 4 cells gives lines of up to 36.
// The first row gets leadStyled, the others as many blanks, so the text lines up. lead and
// leadStyled must therefore be the same text, one plain for measuring and one styled. The hint's
// own indent is trimmed because the lead already holds it.
std::vector<std::string> hintLines(std::string_view hint, int width, const std::string& lead,
                                   std::string_view leadStyled, const ManagerChrome& chrome) {
  const std::string body = TrimSpace(hint);
  const int leadW = tui::Width(lead);
  const std::string cont(static_cast<size_t>(leadW), ' ');
  const tui::Style muted = tui::Style().Foreground(chrome.muted).Background(chrome.baseBg);
  std::vector<std::string> out;
  bool first = true;
  for (const auto& line : wrapShellCommand(body, std::max(width - leadW, 1))) {
    std::string row = first ? std::string(leadStyled) + muted.Render(line) : muted.Render(cont + line);
    out.push_back(padStyled(row, width, chrome.baseBg));
    first = false;
  }
  return out;
}

std::string leadingIndent(std::string_view hint) {
  size_t n = 0;
  while (n < hint.size() && (hint[n] == ' ' || hint[n] == '\t')) ++n;
  return std::string(hint.substr(0, n));
}

}  // namespace

// Text that fits comes back untouched, without bg; only a cut text is rendered on it.
std::string truncateStyled(std::string_view text, int width, std::string_view bg) {
  if (width >= tui::Width(text)) return std::string(text);
  return tui::Style().Background(bg).Render(tui::Truncate(text, std::max(width, 0)));
}

// Gives a row of exactly width cells: too long is cut, too short gets blanks on bg. Zero or less
// gives an empty string.
std::string padStyled(std::string_view text, int width, std::string_view bg) {
  if (width <= 0) return "";
  std::string out = truncateStyled(text, width, bg);
  out += blanksOn(width - tui::Width(out), bg);
  return out;
}

std::string fillLineBg(std::string_view line, int width, const tui::Style& style) {
  std::string fitted = tui::Truncate(line, std::max(width, 0));
  int w = tui::Width(fitted);
  if (w < width) fitted.append(static_cast<size_t>(width - w), ' ');
  // A reset inside the line would also end the fill, so each stretch between resets is rendered
  // separately and the reset put back after it. The padding was added before this, so it belongs
  // to the last stretch and is filled too. Only the exact bytes of kReset are looked for.
  if (fitted.find(kReset) == std::string::npos) return style.Render(fitted);
  std::string out;
  size_t start = 0;
  while (true) {
    size_t at = fitted.find(kReset, start);
    if (at == std::string::npos) {
      out += style.Render(std::string_view(fitted).substr(start));
      break;
    }
    out += style.Render(std::string_view(fitted).substr(start, at - start));
    out += kReset;
    start = at + kReset.size();
  }
  return out;
}

// The marker takes two cells whether focused or not, so content doesn't move when focus changes.
std::string renderFormControlRow(std::string_view content, int width, bool focused, const ManagerChrome& chrome) {
  const tui::Style bgStyle = tui::Style().Background(chrome.baseBg);
  std::string marker = focused ? bgStyle.Foreground(chrome.accent).Bold(true).Width(2).Render(" >")
                               : bgStyle.Width(2).Render(" ");
  const int w = std::max(width - 2, 1);
  return marker + bgStyle.Width(w).Render(truncateStyled(content, w, chrome.baseBg));
}

std::string renderInsetControl(std::string_view control, int width, int maxInset, const ManagerChrome& chrome) {
  if (width <= 0) return "";
  // Halving width - 1 leaves at least one cell for the control. With maxInset 4, a width of 20
  // gives 4 + 12 + 4, while a width of 5 reduces the inset to 2 and gives 2 + 1 + 2.
  const int inset = std::min(std::max(maxInset, 0), (width - 1) / 2);
  const int m = std::max(width - 2 * inset, 1);
  const tui::Style bgStyle = tui::Style().Background(chrome.baseBg);
  return blanksOn(inset, chrome.baseBg) + bgStyle.Width(m).Render(truncateStyled(control, m, chrome.baseBg)) +
         blanksOn(inset, chrome.baseBg);
}

// Takes the input by value, so the cursor changes here stay out of the caller's model.
std::string inputViewWithCursor(bool focused, tui::TextInput input) {
  if (focused) {
    input.cursor.textStyle = input.cursor.style;
    input.cursor.blink = true;
    // An empty field has no character for the cursor to stand on, so a cursor cell is drawn in
    // front of the view.
    if (input.Value().empty()) return input.cursor.style.Inline(true).Render(" ") + input.View();
    return input.View();
  }
  (void)input.cursor.SetMode(tui::CursorMode::kHide);
  input.cursor.blink = true;
  // The hidden cursor takes the text's style, so its cell looks like the rest of the field.
  input.cursor.textStyle = input.textStyle;
  return input.View();
}

std::string renderTextInput(int width, bool focused, bool masked, tui::TextInput input, const ManagerChrome& chrome) {
  if (width <= 0) return "";
  // Leaves a cell for the cursor after the last character.
  input.width = std::max(width - 1, 1);
  const std::string& bg = focused ? chrome.fieldBg : chrome.surfaceBg;
  const tui::Style on = tui::Style().Background(bg);
  input.promptStyle = on.Foreground(chrome.accent);
  input.textStyle = on.Foreground(chrome.text);
  input.placeholderStyle = on.Foreground(chrome.muted);
  if (focused)
    input.cursor.style = tui::Style().Background(chrome.accent).Foreground(accentReadableOn(chrome.text, chrome.accent, 4.5));
  // Masking changes only this copy's display; the value stays as typed.
  if (masked) input.echoMode = tui::EchoMode::kPassword;
  // Lifts the limit set above when there is no value; truncateStyled below then does the cutting.
  if (input.Value().empty()) input.width = 0;
  std::string view = truncateStyled(inputViewWithCursor(focused, input), width, bg);
  return on.Foreground(chrome.text).Width(width).Render(view);
}

std::vector<std::string> renderFormHintLines(std::string_view hint, int width, const ManagerChrome& chrome) {
  std::string trimmed = trimRight(hint);
  // An empty hint still gives one blank row, so the form keeps a line for it.
  if (TrimSpace(trimmed).empty()) return {blanksOn(width, chrome.baseBg)};
  const std::string lead = leadingIndent(trimmed) + (chrome.plainUI ? "  " : "  · ");
  const tui::Style muted = tui::Style().Foreground(chrome.muted).Background(chrome.baseBg);
  return hintLines(trimmed, width, lead, muted.Render(lead), chrome);
}

// The marker stands in for the dot of renderFormHintLines and can have its own colour; an empty
// colour falls back to muted. lead repeats the styled pieces as plain text because hintLines
// measures it: an unindented hint with a one-cell marker gives a lead of 4 cells.
std::vector<std::string> renderFormHintLinesColored(std::string_view hint, int width, std::string_view marker,
                                                    std::string_view markerColour, const ManagerChrome& chrome) {
  std::string trimmed = trimRight(hint);
  if (TrimSpace(trimmed).empty()) return {blanksOn(width, chrome.baseBg)};
  const std::string indent = leadingIndent(trimmed) + "  ";
  const std::string lead = indent + std::string(marker) + " ";
  const tui::Style bgStyle = tui::Style().Background(chrome.baseBg);
  std::string styled = bgStyle.Render(indent) +
                       bgStyle.Foreground(markerColour.empty() ? std::string_view(chrome.muted) : markerColour)
                           .Render(marker) +
                       bgStyle.Render(" ");
  return hintLines(trimmed, width, lead, styled, chrome);
}

// Always one row: the message is cut, not wrapped, and an empty one becomes blanks so the line
// keeps its background.
std::string renderFormInlineStatus(std::string_view message, int width, const ManagerChrome& chrome) {
  std::string msg = TrimSpace(message);
  if (msg.empty()) return blanksOn(width, chrome.baseBg);
  return tui::Style()
      .Foreground(chrome.muted)
      .Background(chrome.baseBg)
      .Width(std::max(width, 0))
      .Render(truncate(msg, width));
}

std::string renderFormBadge(std::string_view label, bool selected, const ManagerChrome& chrome) {
  std::string upper = TrimSpace(label);
  // Only ASCII letters are raised, which leaves the bytes of multi-byte UTF-8 characters intact.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // One cell of margin on each side, and at least 7 in all so short badges line up: "on" needs 4
  // and gets 7, "default" gets 9.
  const int width = std::max(tui::Width(upper) + 2, 7);
  if (selected) return renderFormBadgeStyled(upper, width, chrome.highlight, chrome.highlightFg, true);
  return renderFormBadgeStyled(upper, width, chrome.accent, chrome.accentFg, false);
}

// Neither raises nor measures the label, so width has to include the margins already.
std::string renderFormBadgeStyled(std::string_view label, int width, std::string_view fill, std::string_view fg,
                                  bool bold) {
  return tui::Style()
      .Background(fill)
      .Foreground(fg)
      .Bold(bold)
      .Width(std::max(width, 0))
      .AlignHorizontal(tui::Center)
      .Render(label);
}

}  // namespace lp::ui
