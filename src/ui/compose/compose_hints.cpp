#include "ui/compose/compose_hints.h"

#include <algorithm>
#include <cctype>

#include "tui/style/text.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/compose_panels.h"
#include "ui/panels/form_render.h"
#include "ui/panels/text.h"
#include "ui/theme/color.h"

namespace lp::ui {

namespace {

std::string keyText(const std::string& key) {
  if (key == "esc") return "Esc";
  if (key == "tab") return "Tab";
  if (key == "enter") return "Enter";
  if (key.size() < 2 || key.starts_with(":")) return key;
  std::string out = key;
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string gapText(int n, const managerChrome& ch) {
  return tui::Style().Background(ch.baseBg).Render(std::string(static_cast<size_t>(std::max(n, 0)), ' '));
}

std::string toggleHint(const std::string& key, const std::string& label, bool on, const managerChrome& ch) {
  const tui::Style s = tui::Style().Background(ch.baseBg).Foreground(on ? ch.accent : ch.muted);
  const std::string mark = ch.plainUI ? (on ? "(x)" : "( )") : (on ? "\u25CF" : "\u25CB");
  return composeKeyHint(key, label, ch) + gapText(1, ch) + s.Render(mark);
}

}  // namespace

std::string composeKeyHint(const std::string& key, const std::string& label, const managerChrome& ch) {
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
      tone = ch.errorFg;
      amount = 0.16;
    }
    const std::string fill = mixColors(ch.baseBg, tone, amount);
    const std::string fg = key == "^s" || (key == "esc" && (label == "cancel" || label == "close"))
                               ? accentReadableOn(tone, fill, 4.5)
                               : readableText(ch.text, fill, 4.5);
    k = tui::Style().Background(fill).Foreground(fg).Render(" " + keyText(key) + " ");
  }
  return k + gapText(1, ch) + text.Render(l);
}

std::string composeKeyGrid(std::vector<std::vector<composeHint>> rows, int w, const managerChrome& ch) {
  const int avail = std::max(w - 4, 1);
  const auto rowWidth = [&](const std::vector<composeHint>& r, int gap) {
    int x = 0;
    for (size_t i = 0; i < r.size(); ++i) x += (i ? gap : 0) + tui::StringWidth(composeKeyHint(r[i].key, r[i].label, ch));
    return x;
  };
  int gap = 3;
  while (true) {
    int cells = 0;
    bool fits = true;
    for (const auto& r : rows) {
      cells += static_cast<int>(r.size());
      if (rowWidth(r, 3) > avail) fits = false;
    }
    gap = 3;
    if (!fits) {
      fits = true;
      for (const auto& r : rows)
        if (rowWidth(r, 2) > avail) fits = false;
      gap = 2;
    }
    if (fits || cells <= 1) break;
    // Drop: hints that are not fixed first, then the highest priority, then the last.
    size_t br = 0, bi = 0;
    bool found = false;
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t i = 0; i < rows[r].size(); ++i) {
        const auto& h = rows[r][i];
        if (!found) {
          br = r, bi = i, found = true;
          continue;
        }
        const auto& b = rows[br][bi];
        if ((b.fixed && !h.fixed) || (b.fixed == h.fixed && h.prio >= b.prio)) br = r, bi = i;
      }
    }
    rows[br].erase(rows[br].begin() + static_cast<long>(bi));
  }
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    std::string line = gapText(2, ch);
    for (size_t i = 0; i < rows[r].size(); ++i)
      line += (i ? gapText(gap, ch) : "") + composeKeyHint(rows[r][i].key, rows[r][i].label, ch);
    out += (r ? "\n" : "") + padStyled(line, w, ch.baseBg);
  }
  return out;
}

std::string composeStateLine(const ComposeModel& c, int w, const managerChrome& ch) {
  const tui::Style on = tui::Style().Background(ch.baseBg);
  std::vector<std::string> left;
  const bool body = c.focusedField == fieldBody;
  if (body && c.bodyInput.vim() && !c.busy) {
    const std::string cmd = c.bodyInput.CommandLine();
    left.push_back(on.Foreground(ch.accent).Render(c.bodyInput.Mode() == "COMMAND" && cmd.size() > 1
                                                        ? cmd
                                                        : "-- " + c.bodyInput.Mode() + " --"));
  }
  if (!c.statusMsg.empty())
    left.push_back(on.Foreground(c.isErr ? ch.errorFg : ch.pendingFg).Render(outsideText(c.statusMsg)));
  std::string l;
  for (size_t i = 0; i < left.size(); ++i) l += (i ? gapText(3, ch) : "") + left[i];
  std::vector<std::string> right;
  if (!c.senderPickerOpen && !c.busy) {
    if (c.pgpAvailable) {
      right.push_back(toggleHint(ch.plainUI ? "alt+s" : "\u2325s", "sign", c.pgpSign, ch));
      right.push_back(toggleHint(ch.plainUI ? "alt+e" : "\u2325e", "encrypt", c.pgpEncrypt, ch));
    }
    if (body) right.push_back(on.Foreground(ch.text).Render("\u2042") + on.Foreground(ch.muted).Render(" sig"));
  }
  const int avail = std::max(w - 4, 1);
  const auto joinedWidth = [&] {
    int x = 0;
    for (size_t i = 0; i < right.size(); ++i) x += (i ? 3 : 0) + tui::StringWidth(right[i]);
    return x;
  };
  int L = tui::StringWidth(l);
  while (L > 0 && !right.empty() && avail - joinedWidth() - 3 < std::min(L, 12)) {
    // The signature hint goes first, then the switches from the right.
    if (body && right.back().find("sig") != std::string::npos && right.size() > 0) right.pop_back();
    else right.pop_back();
  }
  const int R = joinedWidth();
  const int room = R > 0 ? std::max(avail - R - 3, 0) : avail;
  if (room < L) {
    l = truncate(l, std::max(room - 1, 0) + 1);
    L = tui::StringWidth(l);
  }
  std::string line = gapText(2, ch) + l;
  if (R > 0) {
    line += gapText(std::max(avail - L - R, 1), ch);
    for (size_t i = 0; i < right.size(); ++i) line += (i ? gapText(3, ch) : "") + right[i];
  }
  return padStyled(line, w, ch.baseBg);
}

std::vector<composeHint> composeBodyHints(const std::string& mode) {
  if (mode.empty()) return {{"^f", "find", 2, false}, {"^c", "copy", 7, false}, {"^x", "cut", 8, false}};
  if (mode == "INSERT") return {};
  if (mode == "VISUAL" || mode == "V-LINE")
    return {{"y", "yank", 2, false}, {"d", "delete", 7, false}, {"c", "change", 8, false}};
  if (mode == "COMMAND") return {{"enter", "run", 2, false}, {":w", "send", 7, false}, {":q", "cancel", 8, false}};
  return {{"/", "find", 2, false}, {"y", "yank", 7, false}, {"p", "put", 7, false}, {"u", "undo", 8, false}};
}

std::string composeSearchFooter(const ComposeModel& c, int w, const managerChrome& ch) {
  quill::Options o;
  o.SearchText = [st = tui::Style().Background(ch.baseBg).Foreground(ch.text)](std::string_view t) { return st.Render(t); };
  o.SearchMuted = [st = tui::Style().Background(ch.baseBg).Foreground(ch.muted)](std::string_view t) { return st.Render(t); };
  o.SearchRail = [st = tui::Style().Background(ch.baseBg).Foreground(ch.accent).Bold(true)](std::string_view t) { return st.Render(t); };
  o.SearchControl = [st = tui::Style().Background(ch.accent).Foreground(readableText(ch.text, ch.accent, 4.5))](std::string_view t) {
    return st.Render(t);
  };
  o.SearchError = [st = tui::Style().Background(ch.baseBg).Foreground(ch.errorFg)](std::string_view t) { return st.Render(t); };
  o.SearchInput = [ch](const tui::TextInput& in, int width, bool focused) { return renderTextInput(width, focused, false, in, ch); };
  o.SearchPlain = ch.plainUI;
  o.SearchInputMax = std::min(w / 2, 40);
  o.SearchShowKeys = true;
  const auto bar = c.bodyInput.ed.SearchBarView(std::max(w - 2, 1), o);
  const auto status = c.bodyInput.ed.Search();
  std::vector<std::string> lines;
  for (const auto& r : bar) lines.push_back(padStyled(r, w, ch.baseBg));
  std::string message;
  if (!status.Error.empty()) message = "Invalid regex: " + status.Error;
  else if (status.Replacing && !status.ReplacementError.empty()) message = status.ReplacementError;
  const bool routed = !c.routedStatus.empty() && c.routedStatus == c.statusMsg;
  bool ownStatus = false;
  if ((c.isErr && routed) || (message.empty() && (c.isErr || routed) && !c.statusMsg.empty())) {
    message = c.statusMsg;
    ownStatus = true;
  }
  std::vector<composeHint> first;
  if (status.Field == 0) first.push_back({"enter", status.Prompt ? "accept" : "next", 0, true});
  first.push_back({"\u21E7f3", "prev", 2, true});
  first.push_back({"^r", status.Replacing ? "hide replace" : "replace", 3, true});
  const std::vector<composeHint> second = {{"esc", "close", -1, true}, {"tab", "fields", 4, true}, {"^s", "send", 5, true}};
  if (!message.empty()) {
    const std::string fg = ownStatus && !c.isErr ? ch.pendingFg : ch.errorFg;
    const std::string msg = tui::Style().Background(ch.baseBg).Foreground(fg).Render(outsideText(message));
    if (lines.size() == 1) {
      lines.push_back(padStyled(gapText(2, ch) + msg, w, ch.baseBg));
      std::vector<composeHint> one = {{"esc", "close", -1, true}};
      one.insert(one.end(), first.begin(), first.end());
      one.push_back({"tab", "fields", 4, true});
      one.push_back({"^s", "send", 5, true});
      lines.push_back(composeKeyGrid({one}, w, ch));
    } else {
      lines.push_back(padStyled(gapText(2, ch) + composeKeyHint("esc", "close", ch) + gapText(3, ch) + msg, w, ch.baseBg));
    }
  } else if (lines.size() == 1) {
    lines.push_back(composeKeyGrid({first, second}, w, ch));
  } else {
    std::vector<composeHint> one = {{"esc", "close", -1, true}};
    one.insert(one.end(), first.begin(), first.end());
    one.push_back({"tab", "fields", 4, true});
    one.push_back({"^s", "send", 5, true});
    lines.push_back(composeKeyGrid({one}, w, ch));
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

std::string composeHints(const ComposeModel& c, int w, const managerChrome& ch) {
  if (c.spellOpen) return spellPanel(c, w, ch);
  if (c.tmplOpen) return templatesPanel(c, w, ch);
  if (c.busy) return composeStateLine(c, w, ch) + "\n" + padStyled("", w, ch.baseBg) + "\n" + padStyled("", w, ch.baseBg);
  if (c.focusedField == fieldBody && c.bodyInput.ed.SearchActive()) return composeSearchFooter(c, w, ch);
  if (c.senderPickerOpen)
    return composeStateLine(c, w, ch) + "\n" +
           composeKeyGrid({{{"enter", "select", 0, true}, {"\u2191\u2193", "choose sender", 1, true}},
                           {{"esc", "cancel", 0, true}}},
                          w, ch);
  std::vector<composeHint> row1 = {
      {"^s", "send", 0, true}, {"^p", "commands", 3, true}, {"^u", "sender", 5, true}, {"f6", "templates", 4, true}};
  const bool body = c.focusedField == fieldBody;
  const bool vim = c.bodyInput.vim();
  std::vector<composeHint> row2 = {{"esc", body && vim && c.bodyInput.Mode() != "NORMAL" ? "normal" : "cancel", 1, true},
                                   {"alt+m", c.maximized ? "restore" : "maximize", 2, true},
                                   {"^g", "grammar", 6, true}};
  if (processSpellChecker()) row2.push_back({"f7", "spell", 9, true});
  if (!c.attachments.empty()) row2.push_back({"^r", "remove", 3, true});
  if (c.focusedField == fieldFrom) row2.push_back({"enter", "pick sender", 2, false});
  if (body)
    for (auto& h : composeBodyHints(vim ? c.bodyInput.Mode() : "")) row2.push_back(h);
  return composeStateLine(c, w, ch) + "\n" + composeKeyGrid({row1, row2}, w, ch);
}

}  // namespace lp::ui
