/*
 * Renders the state line and key hints of the compose panel as styled text padded to a given
 * width. composeHints picks the content from the compose state: the spelling or templates panel,
 * the busy lines, the search footer, the sender picker or the normal two rows of keys. Keys are
 * described as ComposeHint records, which composeKeyGrid renders, lines up in columns and thins
 * out until they fit. The state line goes through composeSplitLine, which drops cells on the right
 * before it cuts the left. The functions keep no state of their own and draw from the
 * ComposeModel, the ManagerChrome colours and the process-wide spell checker.
 */
#include "ui/compose/compose_hints.h"

#include <algorithm>
#include <cctype>

#include "base/strings.h"
#include "tui/style/text.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/compose_panels.h"
#include "ui/panels/form_render.h"
#include "ui/panels/text.h"
#include "ui/theme/color.h"

namespace lp::ui {

namespace {

// Names such as "esc" get a capital, while single characters and vim commands stay as typed, since
// case matters there: ":w" stays ":w", but "^s" becomes "^S" and "f6" becomes "F6".
std::string keyText(const std::string& key) {
  if (key == "esc") return "Esc";
  if (key == "tab") return "Tab";
  if (key == "enter") return "Enter";
  if (key.size() < 2 || key.starts_with(":")) return key;
  return ToUpperASCII(key);
}

// A negative count gives no spaces; without the clamp the cast to size_t would turn it into a huge
// length.
std::string gapText(int n, const ManagerChrome& ch) {
  return tui::Style().Background(ch.baseBg).Render(std::string(static_cast<size_t>(std::max(n, 0)), ' '));
}

// Plain mode shows the state as "(x)" or "( )", the other as a filled or hollow circle, so it can
// be read without the colour.
std::string toggleHint(const std::string& key, const std::string& label, bool on, const ManagerChrome& ch) {
  const tui::Style s = tui::Style().Background(ch.baseBg).Foreground(on ? ch.accent : ch.muted);
  const std::string mark = ch.plainUI ? (on ? "(x)" : "( )") : (on ? "\u25CF" : "\u25CB");
  return composeKeyHint(key, label, ch) + gapText(1, ch) + s.Render(mark);
}

}  // namespace

// The theme's error colour (the accent when it has none) and its focus
// colour (the chrome's accent).
static std::string alertColor(const ManagerChrome& ch) { return ch.errorFg.empty() ? ch.accent : ch.errorFg; }
static std::string focusColor(const ManagerChrome& ch) { return ch.accent; }

// Draws the key as "[Key]" in plain mode and as a tinted badge otherwise, followed by the label
// with its first letter raised. Only ^s and an esc that cancels or closes get a tone of their own;
// an esc labelled "normal" stays neutral, so the label text decides the colour.
std::string composeKeyHint(const std::string& key, const std::string& label, const ManagerChrome& ch) {
  std::string l = label;
  if (!l.empty()) l[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(l[0])));
  const tui::Style text = tui::Style().Background(ch.baseBg).Foreground(ch.text);
  std::string k;
  if (ch.plainUI) {
    k = text.Render("[" + keyText(key) + "]");
  } else {
    std::string tone = ch.text;
    double amount = 0.12;
    if (key == "^s") {
      tone = ch.successFg;
      amount = 0.16;
    } else if (key == "esc" && (label == "cancel" || label == "close")) {
      tone = alertColor(ch);
      amount = 0.16;
    }
    // The tone is mixed lightly into the base, 16 percent for the two special keys and 12 for the
    // rest. The text colour is then chosen against this fill, not against the base.
    const std::string fill = larkkit::MixColors(ch.baseBg, tone, amount);
    const std::string fg = key == "^s" || (key == "esc" && (label == "cancel" || label == "close"))
                               ? accentReadableOn(tone, fill, 4.5)
                               : readableText(ch.text, fill, 4.5);
    k = tui::Style().Background(fill).Foreground(fg).Render(" " + keyText(key) + " ");
  }
  return k + gapText(1, ch) + text.Render(l);
}

namespace {

// One rendered hint. The width is measured once, because the styled text holds escape sequences
// and its byte length says nothing about columns.
struct cell {
  std::string text;
  int w = 0;
  // The highest value is dropped first when the grid is too wide.
  int prio = 0;
  bool fixed = false;
  // Column within the row, set by placeCells and not counting the left margin.
  int at = 0;
};

struct GridPass {
  bool fits = true;       // no cell overflowed
  bool fixedFits = true;  // no fixed cell overflowed
};

// Places every cell: the leading fixed cells of the rows form columns as
// wide as their widest member; the rest follow at the gap.
GridPass placeCells(std::vector<std::vector<cell>>& rows, int gap, int w) {
  std::vector<int> widths;
  for (const auto& r : rows) {
    // Stops at the first cell that is not fixed, so a fixed cell behind it does not widen a
    // column.
    for (size_t i = 0; i < r.size() && r[i].fixed; ++i) {
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], r[i].w);
    }
  }
  std::vector<int> starts;
  // Each column starts a gap after the previous one: widths 9 and 12 with gap 3 give starts 0 and
  // 12.
  for (size_t k = 0; k < widths.size(); ++k) starts.push_back(k == 0 ? 0 : starts[k - 1] + widths[k - 1] + gap);
  // Two columns of margin on each side are kept free.
  const int limit = std::max(w - 4, 1);
  GridPass out;
  for (auto& r : rows) {
    int x = 0;
    for (auto& c : r) {
      // Moves the cell to the next column start at or right of x, and leaves it at x behind the
      // last one. With starts 0 and 12, x = 10 goes to 12 and x = 15 stays. Cells that are not
      // fixed line up in the same way.
      const auto col = std::lower_bound(starts.begin(), starts.end(), x);
      c.at = col == starts.end() ? x : *col;
      x = c.at + c.w;
      if (x > limit) {
        out.fits = false;
        if (c.fixed) out.fixedFits = false;
      }
      // Added after the check, so the gap behind the last cell does not count as overflow.
      x += gap;
    }
  }
  return out;
}

}  // namespace

// Lays out the hints and drops one at a time until the rest fit. A row that loses all its cells is
// still written as a blank line, so the number of lines equals the number of rows passed in.
std::string composeKeyGrid(std::vector<std::vector<ComposeHint>> hints, int w, const ManagerChrome& ch) {
  std::vector<std::vector<cell>> rows;
  size_t count = 0;
  for (const auto& r : hints) {
    auto& row = rows.emplace_back();
    for (const auto& h : r) {
      std::string text = composeKeyHint(h.key, h.label, ch);
      const int cw = tui::Width(text);
      row.push_back({std::move(text), cw, h.prio, h.fixed, 0});
      ++count;
    }
  }
  // Each round starts again at gap 3, as the last drop may have made room for it. Gap 2 is tried
  // when a fixed cell overflows; if just other cells do, one of them is dropped instead.
  while (true) {
    GridPass pass = placeCells(rows, 3, w);
    if (!pass.fixedFits) pass = placeCells(rows, 2, w);
    // The last cell stays even when it is too wide, which also ends the loop.
    if (pass.fits || count <= 1) break;
    // Drop one: cells that are not fixed first, then the highest priority,
    // then the last of those.
    size_t br = 0, bi = 0;
    bool found = false;
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t i = 0; i < rows[r].size(); ++i) {
        const cell& c = rows[r][i];
        if (found) {
          const cell& b = rows[br][bi];
          // Using >= lets the later of two equal cells win. With loose cells of priority 2, 7 and
          // 8, the 8 goes first, and fixed cells follow once no loose ones are left.
          const bool before = c.fixed != b.fixed ? !c.fixed : c.prio >= b.prio;
          if (!before) continue;
        }
        br = r, bi = i, found = true;
      }
    }
    rows[br].erase(rows[br].begin() + static_cast<long>(bi));
    --count;
  }
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    std::string line = gapText(2, ch);
    int x = 0;
    for (const auto& c : rows[r]) {
      // The gap reaches from the end of the previous cell to this one's column.
      line += gapText(c.at - x, ch) + c.text;
      x = c.at + c.w;
    }
    out += (r ? "\n" : "") + padStyled(line, w, ch.baseBg);
  }
  return out;
}

// Gives up space in a set order: the signature mark, then the right cells from the last one, then
// the end of the left text. With w = 60 there are 56 columns; a left of 30, cells of 8 and 11 and
// a mark of 5 need 30 + 30 + 3 = 63, so the mark goes. The right then takes 22, leaving 56 - 22 -
// 3 = 31, and the left stays whole.
std::string composeSplitLine(std::string left, std::vector<std::string> right, std::string sig, int w,
                             const ManagerChrome& ch) {
  const int avail = std::max(w - 4, 1);
  // Measured anew on each call, since the steps below shorten the right side.
  const auto rightWidth = [&] {
    int x = 0, n = 0;
    for (const auto& r : right) x += (n++ ? 3 : 0) + tui::Width(r);
    if (!sig.empty()) x += (n ? 3 : 0) + tui::Width(sig);
    return x;
  };
  // Right cells are dropped until the left has its full width or 12 columns, whichever is less. An
  // empty left drops nothing.
  int L = tui::Width(left);
  if (L > 0 && !sig.empty() && L + rightWidth() + 3 > avail) sig.clear();
  while (L > 0 && !right.empty() && avail - rightWidth() - 3 < std::min(L, 12)) right.pop_back();
  const int R = rightWidth();
  const int room = R > 0 ? std::max(avail - R - 3, 0) : avail;
  if (room < L) {
    // One column of the room is kept for the ellipsis.
    left = truncateStyled(left, std::max(room - 1, 0), ch.baseBg) +
           tui::Style().Background(ch.baseBg).Foreground(ch.muted).Render("\u2026");
    L = tui::Width(left);
  }
  std::string line = gapText(2, ch) + left;
  if (R > 0) {
    // Pushes the right side against the margin, with at least one space between the two.
    line += gapText(std::max(avail - L - R, 1), ch);
    int n = 0;
    for (const auto& r : right) line += (n++ ? gapText(3, ch) : "") + r;
    if (!sig.empty()) line += (n ? gapText(3, ch) : "") + sig;
  }
  return padStyled(line, w, ch.baseBg);
}

std::string composeStateLine(const ComposeModel& c, int w, const ManagerChrome& ch) {
  const tui::Style on = tui::Style().Background(ch.baseBg);
  std::vector<std::string> left;
  const bool body = c.focusedField == fieldBody;
  if (body && c.bodyInput.vim() && !c.busy) {
    const std::string cmd = c.bodyInput.CommandLine();
    // A command line of one character still shows the mode; from the second character on, the
    // typed command replaces it.
    const bool typed = c.bodyInput.Mode() == "COMMAND" && cmd.size() > 1;
    left.push_back(on.Foreground(ch.accent).Render(typed ? cmd : "-- " + c.bodyInput.Mode() + " --"));
  }
  if (!c.statusMsg.empty())
    left.push_back(on.Foreground(c.isErr ? alertColor(ch) : focusColor(ch)).Render(outsideText(c.statusMsg)));
  std::string l;
  for (size_t i = 0; i < left.size(); ++i) l += (i ? gapText(3, ch) : "") + left[i];
  std::vector<std::string> right;
  std::string sig;
  // The signing and encryption toggles and the signature mark are hidden while the sender picker
  // is open or the panel is busy.
  if (!c.senderPickerOpen && !c.busy) {
    if (c.pgpAvailable) {
      right.push_back(toggleHint(ch.plainUI ? "alt+s" : "\u2325s", "sign", c.pgpSign, ch));
      right.push_back(toggleHint(ch.plainUI ? "alt+e" : "\u2325e", "encrypt", c.pgpEncrypt, ch));
    }
    if (body) sig = on.Foreground(ch.text).Render("\u2042") + on.Foreground(ch.muted).Render(" sig");
  }
  return composeSplitLine(std::move(l), std::move(right), std::move(sig), w, ch);
}

std::string composeDetailRow(const std::string& prefix, const std::string& message, int w, const ManagerChrome& ch) {
  std::string head = gapText(2, ch) + prefix;
  if (!prefix.empty()) head += gapText(3, ch);
  // Keeps two columns free on the right. With w = 40 and no prefix the room is 40 - 2 - 2 = 36, so
  // a message of 50 is cut to 35 plus the ellipsis.
  const int room = std::max(w - tui::Width(head) - 2, 0);
  std::string msg = message;
  if (tui::Width(msg) > room) msg = truncateStyled(msg, std::max(room - 1, 0), ch.baseBg) + "\u2026";
  return padStyled(head + msg, w, ch.baseBg);
}

// Puts the state line in place of the panel's first line while the routed status is still the
// current one. The rest is kept from its line break on, so the panel does not grow; a panel of one
// line becomes the state line alone.
std::string withRoutedStatus(const ComposeModel& c, const std::string& panel, int w, const ManagerChrome& ch) {
  if (c.routedStatus.empty() || c.routedStatus != c.statusMsg) return panel;
  const size_t nl = panel.find('\n');
  return composeStateLine(c, w, ch) + (nl == std::string::npos ? std::string() : panel.substr(nl));
}

// An empty mode means the editor is not in vim mode, and modes not named here get the normal-mode
// keys. None of these cells are fixed, so they make way before the main keys, highest number
// first.
std::vector<ComposeHint> composeBodyHints(const std::string& mode) {
  if (mode.empty()) return {{"^f", "find", 2, false}, {"^c", "copy", 7, false}, {"^x", "cut", 8, false}};
  if (mode == "INSERT") return {};
  if (mode == "VISUAL" || mode == "V-LINE")
    return {{"y", "yank", 2, false}, {"d", "delete", 7, false}, {"c", "change", 8, false}};
  if (mode == "COMMAND") return {{"enter", "run", 2, false}, {":w", "send", 7, false}, {":q", "cancel", 8, false}};
  return {{"/", "find", 2, false}, {"y", "yank", 7, false}, {"p", "put", 7, false}, {"u", "undo", 8, false}};
}

std::string composeSearchCell(const std::string& text, bool focused, bool on, bool toggle, const ManagerChrome& ch) {
  const std::string neutral = larkkit::MixColors(ch.baseBg, ch.text, 0.12);
  std::string fill, fg;
  // A focused toggle that is off gets the neutral fill with accent text, so that focus is not
  // mistaken for being on; other focused cells get the full accent fill. Without focus, a toggle
  // that is on has a weaker accent tint, and a cell that is neither focused nor on has no fill.
  if (focused && toggle && !on) {
    fill = neutral;
    fg = accentReadableOn(ch.accent, neutral, 4.5);
  } else if (focused) {
    fill = ch.accent;
    fg = readableText(ch.text, ch.accent, 4.5);
  } else if (!toggle && on) {
    fill = neutral;
    fg = readableText(ch.text, neutral, 4.5);
  } else if (toggle && on) {
    fill = larkkit::MixColors(ch.baseBg, ch.accent, 0.28);
    fg = accentReadableOn(ch.accent, fill, 4.5);
  } else {
    return tui::Style().Background(ch.baseBg).Foreground(ch.muted).Render(" " + text + " ");
  }
  return tui::Style().Background(fill).Foreground(fg).Render(" " + text + " ");
}

// Joins the editor's search bar, a message if there is one, and the keys. With a bar of one or two
// lines the result has three lines, the same as composeStateLine with two rows of keys, so opening
// the search does not change the height.
std::string composeSearchFooter(const ComposeModel& c, int w, const ManagerChrome& ch) {
  quill::Options o;
  o.SearchText = [st = tui::Style().Background(ch.baseBg).Foreground(ch.text)](std::string_view t) { return st.Render(t); };
  o.SearchMuted = [st = tui::Style().Background(ch.baseBg).Foreground(ch.muted)](std::string_view t) { return st.Render(t); };
  o.SearchRail = [st = tui::Style().Background(ch.baseBg).Foreground(ch.accent).Bold(true)](std::string_view t) { return st.Render(t); };
  o.SearchControl = [st = tui::Style().Background(ch.accent).Foreground(readableText(ch.text, ch.accent, 4.5))](std::string_view t) {
    return st.Render(t);
  };
  o.SearchError = [st = tui::Style().Background(ch.baseBg).Foreground(alertColor(ch))](std::string_view t) { return st.Render(t); };
  o.SearchInput = [ch](const tui::TextInput& in, int width, bool focused) { return renderTextInput(width, focused, false, in, ch); };
  o.SearchPlain = ch.plainUI;
  // Half the width but at most 40 columns: 30 at w = 60, 40 at w = 100.
  o.SearchInputMax = std::min(w / 2, 40);
  o.SearchShowKeys = true;
  if (!ch.plainUI)
    o.SearchCell = [ch](std::string_view label, bool focused, bool on, bool toggle) {
      return composeSearchCell(std::string(label), focused, on, toggle, ch);
    };
  const auto bar = c.bodyInput.ed.SearchBarView(std::max(w - 2, 1), o);
  const auto status = c.bodyInput.ed.Search();
  std::vector<std::string> lines;
  for (const auto& r : bar) lines.push_back(padStyled(r, w, ch.baseBg));
  std::string message;
  // A pattern error comes before a replacement error, and the latter counts only while replacing.
  if (!status.Error.empty()) message = "Invalid regex: " + status.Error;
  else if (status.Replacing && !status.ReplacementError.empty()) message = status.ReplacementError;
  const bool routed = !c.routedStatus.empty() && c.routedStatus == c.statusMsg;
  bool ownStatus = false;
  // A routed error replaces a search error. Another error, or a routed notice, shows when the
  // search has no error of its own; a notice that was not routed is left out here.
  if ((c.isErr && routed) || (message.empty() && (c.isErr || routed) && !c.statusMsg.empty())) {
    message = c.statusMsg;
    ownStatus = true;
  }
  std::vector<ComposeHint> first;
  // Enter is offered in field 0 alone, with a label that depends on the prompt.
  if (status.Field == 0) first.push_back({"enter", status.Prompt ? "accept" : "next", 0, true});
  first.push_back({"\u21E7f3", "prev", 2, true});
  first.push_back({"^r", status.Replacing ? "hide replace" : "replace", 3, true});
  // At priority -1, esc is the last key to be dropped on a narrow screen.
  const std::vector<ComposeHint> second = {{"esc", "close", -1, true}, {"tab", "fields", 4, true}, {"^s", "send", 5, true}};
  if (!message.empty()) {
    const std::string fg = ownStatus && !c.isErr ? focusColor(ch) : alertColor(ch);
    const std::string msg = tui::Style().Background(ch.baseBg).Foreground(fg).Render(outsideText(message));
    // After a bar of one line there is room for the message and one row of keys. A longer bar
    // leaves a single line, where the message shares the row with esc and the other keys give way.
    if (lines.size() == 1) {
      lines.push_back(composeDetailRow("", msg, w, ch));
      std::vector<ComposeHint> one = {{"esc", "close", -1, true}};
      one.insert(one.end(), first.begin(), first.end());
      one.push_back({"tab", "fields", 4, true});
      one.push_back({"^s", "send", 5, true});
      lines.push_back(composeKeyGrid({one}, w, ch));
    } else {
      lines.push_back(composeDetailRow(composeKeyHint("esc", "close", ch), msg, w, ch));
    }
  } else if (lines.size() == 1) {
    lines.push_back(composeKeyGrid({first, second}, w, ch));
  } else {
    std::vector<ComposeHint> one = {{"esc", "close", -1, true}};
    one.insert(one.end(), first.begin(), first.end());
    one.push_back({"tab", "fields", 4, true});
    one.push_back({"^s", "send", 5, true});
    lines.push_back(composeKeyGrid({one}, w, ch));
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// The order of the checks decides which state wins: an open spelling or templates panel comes
// before busy, and busy before search and the sender picker.
std::string composeHints(const ComposeModel& c, int w, const ManagerChrome& ch) {
  if (c.spellOpen) return withRoutedStatus(c, spellPanel(c, w, ch), w, ch);
  if (c.tmplOpen) return withRoutedStatus(c, templatesPanel(c, w, ch), w, ch);
  // Two blank lines stand in for the key rows, so the height stays at three lines while busy.
  if (c.busy) return composeStateLine(c, w, ch) + "\n" + padStyled("", w, ch.baseBg) + "\n" + padStyled("", w, ch.baseBg);
  if (c.focusedField == fieldBody && c.bodyInput.ed.SearchActive()) return composeSearchFooter(c, w, ch);
  if (c.senderPickerOpen)
    return composeStateLine(c, w, ch) + "\n" +
           composeKeyGrid({{{"enter", "select", 0, true}, {"\u2191\u2193", "choose sender", 1, true}},
                           {{"esc", "cancel", 0, true}}},
                          w, ch);
  std::vector<ComposeHint> row1 = {
      {"^s", "send", 0, true}, {"^p", "commands", 3, true}, {"^u", "sender", 5, true}, {"f6", "templates", 4, true}};
  const bool body = c.focusedField == fieldBody;
  const bool vim = c.bodyInput.vim();
  // Outside normal mode, esc in a vim body leaves the mode instead of cancelling, so the label
  // changes and composeKeyHint drops the alert colour.
  std::vector<ComposeHint> row2 = {{"esc", body && vim && c.bodyInput.Mode() != "NORMAL" ? "normal" : "cancel", 1, true},
                                   {"alt+m", c.maximized ? "restore" : "maximize", 2, true},
                                   {"^g", "grammar", 6, true}};
  // Of the fixed cells, f7 has the highest number and is dropped first; send has 0 and holds out
  // longest.
  if (processSpellChecker()) row2.push_back({"f7", "spell", 9, true});
  if (!c.attachments.empty()) row2.push_back({"^r", "remove", 3, true});
  if (c.focusedField == fieldFrom) row2.push_back({"enter", "pick sender", 2, false});
  // The body keys are added last and are not fixed, so they take whatever room the fixed columns
  // leave.
  if (body)
    for (auto& h : composeBodyHints(vim ? c.bodyInput.Mode() : "")) row2.push_back(h);
  return composeStateLine(c, w, ch) + "\n" + composeKeyGrid({row1, row2}, w, ch);
}

}  // namespace lp::ui
