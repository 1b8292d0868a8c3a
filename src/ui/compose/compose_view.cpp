// The compose overlay's drawing: header rows, completion and sender rows,
// the body, the attachment list and the hint block; the attachment
// browser's view.
#include <algorithm>

#include "larkkit/color.h"
#include "tui/style/text.h"
#include "ui/compose/compose_hints.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/compose_view.h"
#include "ui/panels/form_render.h"
#include "ui/panels/manager_chrome.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/theme/styles.h"

namespace lp::ui {

namespace {

// Draws the compose modal as one string of joined rows, or the attachment browser in its place
// while the picker is active. composeLayout first counts the rows around the body and gives what
// is left to the editor; viewWithBodyTop then builds those rows in order, so a row added to one
// must be counted in the other. The view also returns the row where the body starts, which the
// mouse code needs to map clicks. SetWidth sizes the stored inputs, while drawing fits copies to
// the same width.
constexpr int kLabelWidth = 10;

int controlWidth(int w) { return std::max(w - kLabelWidth - 2, 1); }
// The inset around the input takes four columns: w = 80 gives a control of 68 and an input of 64.
int inputDrawWidth(int w) { return std::max(controlWidth(w) - 4, 1); }

// One less than the number of rows a text takes, so callers must add the last row themselves; an
// empty string gives 0.
int countBreaks(std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

std::string blankLine(int w, const ManagerChrome& ch) { return padStyled("", w, ch.baseBg); }

// The address is From, or User when From is empty. A name equal to the address is not shown twice,
// and without an address the name stands alone.
std::string senderLabel(const config::AccountConfig& a) {
  const std::string addr = !a.From.empty() ? a.From : a.User;
  if (a.Name.empty() || a.Name == addr) return addr;
  if (addr.empty()) return a.Name;
  return a.Name + " \u2014 " + addr;
}

std::string railRow(bool highlighted, const std::string& text, int w, const ManagerChrome& ch) {
  // The rail takes the other two columns, so text padded to inner fills the row up to w.
  const int inner = std::max(w - 2, 1);
  const std::string bg = highlighted ? ch.fieldBg : ch.baseBg;
  const tui::Style st = tui::Style().Background(bg).Foreground(highlighted ? ch.text : ch.muted);
  return softRail(highlighted, bg, ch) + padStyled(st.Render(text), inner, bg);
}

// One cell of the drawn input stays for the cursor.
void fitInput(tui::TextInput& in, int w) {
  const int textWidth = std::max(inputDrawWidth(w) - 1, 1);
  // sizeComposeModal comes through here after each message passed to Update, so an input whose
  // width has not changed is left alone.
  if (in.width == textWidth) return;
  in.width = textWidth;
  in.SetCursor(in.Position());
}

}  // namespace

void ComposeModel::SetWidth(int w) {
  for (tui::TextInput* in : {&toInput, &ccInput, &bccInput, &subjectInput}) fitInput(*in, w);
}

namespace {

// First row of a window of at most five senders, centred on the cursor and held within the list.
// With n = 8, cursor 4 gives 2 (rows 2 to 6), and cursor 7 gives 5, cut to 3 (rows 3 to 7). A list
// of five or fewer starts at 0.
int composeSenderWindowStart(int cursor, int n) {
  const int v = std::min(n, 5);
  const int start = cursor - v / 2;
  return start < 0 ? 0 : std::min(n - v, start);
}

}  // namespace

ComposeModel::layout ComposeModel::composeLayout(int w, int h, const Styles& st) const {
  layout out;
  const ManagerChrome ch = newManagerChrome(w, st.PlainUI, st.Theme);
  // The hints are built here because their height takes rows from the body; the view draws this
  // same string, so the count and the drawing agree.
  out.hints = composeHints(*this, w, ch);
  // The fixed rows: From, To, CC, BCC, a blank, Subject and a blank.
  int t = 7;
  if (suggestionsVisible()) t += static_cast<int>(suggestions.size());
  if (senderPickerOpen) t += std::min(static_cast<int>(accounts.size()), 5);
  // The list has three rows of its own besides the files: a blank, the title and another blank.
  if (!attachments.empty()) t += static_cast<int>(attachments.size()) + 3;
  t += countBreaks(out.hints);
  // The extra 1 is the last hint row, which countBreaks leaves out. The spare blank under From is
  // given only when the body keeps at least one row. With h = 24, two hint rows and no lists, t is
  // 8, 15 rows remain, and the body gets 14.
  out.spareLine = h - t - 1 >= 2;
  out.bodyHeight = std::max(h - t - 1 - (out.spareLine ? 1 : 0), 1);
  out.bodyWidth = std::max(w - 4, 1);
  return out;
}

std::vector<std::string> renderSuggestionRows(const ComposeModel& c, int w, const ManagerChrome& ch) {
  std::vector<std::string> rows;
  const int inner = std::max(w - 2, 1);
  for (size_t i = 0; i < c.suggestions.size(); ++i) {
    // Ten label columns and a space put the address under the input's column; the limit of inner -
    // 12 leaves one column free at the right.
    const std::string text = std::string(static_cast<size_t>(kLabelWidth), ' ') + " " +
                             truncate(outsideText(c.suggestions[i]), std::max(inner - kLabelWidth - 2, 1));
    rows.push_back(railRow(static_cast<int>(i) == c.suggestCursor, text, w, ch));
  }
  return rows;
}

std::vector<std::string> renderSenderRows(const ComposeModel& c, int w, const ManagerChrome& ch) {
  std::vector<std::string> rows;
  const int n = static_cast<int>(c.accounts.size());
  const int inner = std::max(w - 2, 1);
  const int start = composeSenderWindowStart(c.senderCursor, n);
  for (int i = start; i < std::min(n, start + 5); ++i) {
    const std::string text = std::string(static_cast<size_t>(kLabelWidth), ' ') + "  " +
                             truncate(outsideText(senderLabel(c.accounts[static_cast<size_t>(i)])),
                                      std::max(inner - kLabelWidth - 4, 1));
    rows.push_back(railRow(i == c.senderCursor, text, w, ch));
  }
  return rows;
}

std::string pickerView(const ComposeModel& c, int w, int h, const ManagerChrome& ch) {
  const FilePicker& p = c.picker;
  const tui::Style accent = tui::Style().Background(ch.baseBg).Foreground(ch.accent);
  const tui::Style muted = tui::Style().Background(ch.baseBg).Foreground(ch.muted);
  const tui::Style text = tui::Style().Background(ch.baseBg).Foreground(ch.text);
  const std::string header = padStyled(tui::Style().Background(ch.baseBg).Render("  ") + accent.Render(outsideText(p.currentDir)), w, ch.baseBg);
  std::string hints = renderSoftHints(w, {"\u2191\u2193", "navigate", "enter", "open/attach", "esc/h", "up dir", ".", "hidden"}, ch);
  if (!c.routedStatus.empty() && c.routedStatus == c.statusMsg) hints = composeStateLine(c, w, ch) + "\n" + hints;
  else if (!c.statusMsg.empty()) hints = composeStateLine(c, w, ch) + "\n" + hints;
  // The header and the hints each take one row more than their breaks, hence the 2. A status line
  // above the hints therefore shortens the list.
  int listH = h - countBreaks(header) - countBreaks(hints) - 2;
  if (listH <= 0) listH = 1;
  const int n = static_cast<int>(p.entries.size());
  // Once the cursor passes the first page it stays on the last visible row: with listH = 10,
  // cursor 12 starts the list at 3 and shows 3 to 12.
  int start = p.cursor < listH ? 0 : p.cursor - listH + 1;
  if (start > n) start = n - listH;
  start = std::max(start, 0);
  const int inner = std::max(w - 2, 1);
  std::vector<std::string> lines = {header};
  for (int i = start; i < std::min(n, start + listH); ++i) {
    const FileEntry& e = p.entries[static_cast<size_t>(i)];
    const bool hl = i == p.cursor;
    const std::string bg = hl ? ch.fieldBg : ch.baseBg;
    const tui::Style on = tui::Style().Background(bg);
    std::string row;
    if (e.isDir) {
      // The slash is added before truncation, so it counts against the width.
      const std::string name = truncate(e.name == ".." ? "../" : outsideText(e.name) + "/", std::max(inner - 1, 1));
      const tui::Style fg = hl ? on.Foreground(ch.text) : e.name == ".." ? on.Foreground(ch.muted) : on.Foreground(ch.accent);
      row = on.Render(" ") + fg.Render(name);
    } else {
      const std::string size = humanSize(e.size) + " ";
      const int sw = tui::Width(size);
      const std::string name = truncate(outsideText(e.name), std::max(inner - sw - 2, 1));
      // Pushes the size to the right edge: the leading space, name, gap and size add up to inner.
      // The name's limit leaves at least one column of gap unless the panel is too narrow.
      const int gap = std::max(inner - 1 - tui::Width(name) - sw, 1);
      row = on.Render(" ") + on.Foreground(ch.text).Render(name) + on.Render(std::string(static_cast<size_t>(gap), ' ')) +
            on.Foreground(ch.muted).Render(size);
    }
    lines.push_back(softRail(hl, bg, ch) + padStyled(row, inner, bg));
  }
  while (static_cast<int>(lines.size()) - 1 < listH) lines.push_back(blankLine(w, ch));
  (void)text;
  (void)muted;
  // The blank rows added above fill the list to listH, which keeps the hints at the bottom when a
  // folder has few entries.
  lines.push_back(hints);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return clampView(out, w, h, ch.baseBg);
}

std::pair<std::string, int> ComposeModel::viewWithBodyTop(int w, int h, const Styles& st) const {
  // Drawing works on copies of the fields it sizes and styles; the record
  // itself (attachments included) is not copied.
  const ComposeModel& c = *this;
  const ManagerChrome ch = newManagerChrome(w, st.PlainUI, st.Theme);
  // There is no body under the browser; composeBodyRect takes a negative top as no place to click.
  if (c.picker.active) return {pickerView(c, w, h, ch), -1};
  tui::TextInput inputs[4] = {toInput, ccInput, bccInput, subjectInput};
  for (auto& in : inputs) fitInput(in, w);
  const layout lay = c.composeLayout(w, h, st);
  EditorArea b = bodyInput;
  b.SetSize(lay.bodyWidth, lay.bodyHeight);
  const bool bodyFocus = c.focusedField == fieldBody;
  const std::string bodyBg = bodyFocus ? ch.fieldBg : ch.surfaceBg;
  b.CursorStyle = tui::Style().Background(ch.cursor).Foreground(bodyBg);
  b.SelectedStyle = tui::Style().Background(ch.muted).Foreground(ch.text);
  b.PlaceholderStyle = tui::Style().Background(bodyBg).Foreground(ch.muted);
  b.SearchMatchStyle = tui::Style().Background(larkkit::MixColors(bodyBg, ch.accent, 0.3)).Foreground(ch.text);
  b.SearchCurrentStyle = tui::Style().Background(ch.accent).Foreground(bodyBg);
  b.SearchControlStyle = tui::Style().Background(ch.cursor).Foreground(bodyBg);
  b.SearchErrorStyle = tui::Style().Background(bodyBg).Foreground(ch.accent).Bold(true);
  if (bodyFocus) b.Focus(); else b.Blur();
  std::string bodyText = b.View();
  // The template text replaces the body's at the same size, so the rows around it stay where the
  // layout put them. With an empty list the body is still shown.
  if (c.tmplOpen && !c.tmplList.empty()) {
    EditorArea t = tmplEd;
    t.SetSize(lay.bodyWidth, lay.bodyHeight);
    bodyText = t.View();
  }

  std::vector<std::string> lines;
  const int cw = controlWidth(w);
  const auto acct = c.selectedAccount();
  std::string fromValue;
  // The dropdown needs a choice of two accounts, the same limit at which firstHeaderField lets the
  // focus reach From; otherwise the sender is plain muted text.
  if (c.accounts.size() >= 2) {
    fromValue = renderSoftDropdown(std::max(cw - 4, 1), outsideText(senderLabel(acct)), c.focusedField == fieldFrom,
                                   c.senderPickerOpen, ch);
  } else {
    fromValue = tui::Style().Background(ch.baseBg).Foreground(ch.muted).Render(outsideText(senderLabel(acct)));
  }
  lines.push_back(renderSoftRow("From", c.focusedField == fieldFrom, renderInsetControl(fromValue, cw, 2, ch), w,
                                kLabelWidth, ch));
  if (c.senderPickerOpen)
    for (auto& r : renderSenderRows(c, w, ch)) lines.push_back(r);
  if (lay.spareLine) lines.push_back(blankLine(w, ch));
  const std::pair<const char*, const tui::TextInput*> rows[] = {{"To", &inputs[0]}, {"CC", &inputs[1]}, {"BCC", &inputs[2]}};
  for (int i = 0; i < 3; ++i) {
    // Relies on fieldTo, fieldCC and fieldBCC being consecutive and in the order of rows.
    const int field = fieldTo + i;
    const bool focused = c.focusedField == field;
    lines.push_back(renderSoftRow(rows[i].first, focused,
                                  renderInsetControl(renderTextInput(inputDrawWidth(w), focused, false, *rows[i].second, ch), cw, 2, ch),
                                  w, kLabelWidth, ch));
    // Completions sit right under the input being typed in and push the later rows down, which
    // composeLayout has already taken off the body height.
    if (focused && c.suggestionsVisible())
      for (auto& r : renderSuggestionRows(c, w, ch)) lines.push_back(r);
  }
  lines.push_back(blankLine(w, ch));
  const bool subj = c.focusedField == fieldSubject;
  lines.push_back(renderSoftRow("Subject", subj,
                                renderInsetControl(renderTextInput(inputDrawWidth(w), subj, false, inputs[3], ch), cw, 2, ch),
                                w, kLabelWidth, ch));
  lines.push_back(blankLine(w, ch));
  int bodyTop = 0;
  // Must run before the body lines are added. Entries may hold several rows, so breaks are counted
  // too: eight single rows, spare line included, give 8, and three suggestions make it 11.
  for (const auto& l : lines) bodyTop += 1 + countBreaks(l);
  const tui::Style edge = tui::Style().Background(ch.baseBg);
  const tui::Style bodyStyle = tui::Style().Background(bodyBg).Foreground(ch.text);
  // The two edge columns on each side are the 4 that composeLayout takes from w, and the left pair
  // is part of the mouse code's x offset.
  for (auto line : tui::SplitLines(bodyText))
    lines.push_back(edge.Render("  ") + fillLineBg(line, lay.bodyWidth, bodyStyle) + edge.Render("  "));
  if (!c.attachments.empty()) {
    lines.push_back(blankLine(w, ch));
    lines.push_back(renderSoftGroupTitle("attachments", w, ch));
    lines.push_back(blankLine(w, ch));
    const tui::Style t = tui::Style().Background(ch.baseBg).Foreground(ch.text);
    for (const auto& a : c.attachments)
      lines.push_back(padStyled(t.Render("  " + fileIcon(a.Name) + outsideText(a.Name) + "  " +
                                         humanSize(static_cast<int64_t>(a.Data.size()))),
                                w, ch.baseBg));
  }
  lines.push_back(lay.hints);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  // The body height never goes below 1, so on a low panel the rows can outnumber h: h = 8 with one
  // hint row gives 7 + 1 + 1 = 9. The joined text is therefore clamped last.
  return {clampView(out, w, h, ch.baseBg), bodyTop};
}

}  // namespace lp::ui
