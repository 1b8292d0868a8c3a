// Drawing the find and replace bar: rail, label, input, status, toggles and
// buttons, fitted to the width.
#include <algorithm>

#include <fmt/format.h>

#include "quill/quill.h"
#include "tui/style/style.h"
#include "tui/style/text.h"

namespace quill {

namespace {

// A hook set by the host wins over the built-in style; an empty one falls back to def.
TextFn orDefault(const TextFn& f, TextFn def) { return f ? f : std::move(def); }

// Negative counts become zero, because the cast to size_t would turn them into a huge length.
std::string spaces(int n) { return std::string(static_cast<size_t>(std::max(0, n)), ' '); }

}  // namespace

// Sizes the right-hand controls first, gives the input what is left, then builds each row from
// rail, label, input and right block. A width below 1 counts as 1, and each returned row is cut
// and padded towards that width.
std::vector<std::string> Model::searchBar(int width, int rowMode, const Options& o) const {
  const SearchState& s = search;
  TextFn textStyle = orDefault(o.SearchText, [](std::string_view t) { return std::string(t); });
  TextFn muted = orDefault(o.SearchMuted, [](std::string_view t) { return tui::Style().Faint(true).Render(t); });
  TextFn control = orDefault(o.SearchControl, [](std::string_view t) { return tui::Style().Reverse(true).Render(t); });
  // The error and rail styles fall back to textStyle, so textStyle has to be resolved before them.
  TextFn errorStyle = orDefault(o.SearchError, textStyle);
  TextFn rail = orDefault(o.SearchRail, textStyle);
  std::string railMarker = o.SearchPlain ? "> " : "▌ ";
  std::string onMarker = o.SearchPlain ? "[x]" : "●";
  std::string offMarker = o.SearchPlain ? "[ ]" : "○";

  std::string label1 = s.vimPrompt ? (s.direction < 0 ? "?" : "/") : "Find";
  std::string label2 = "With";
  // The toggle means "match case", the inverse of the stored flag.
  bool caseOn = !s.ignoreCase;
  bool noErrors = s.err.empty() && s.replacementErr.empty();
  // Replace needs a current match, while All only needs some match; an error in either the pattern
  // or the replacement dims both.
  bool replaceOn = noErrors && s.current >= 0;
  bool allOn = noErrors && !s.matches.empty();
  int W = std::max(1, width);

  struct Control {
    std::string Text;
    int Cells = 0;
  };
  bool keysShown = o.SearchShowKeys;
  Control caseT, regexT, replaceB, allB;
  int T = 0, R = 0, A = 0;
  // Captures keysShown by reference, so a second call after clearing it yields the shorter labels
  // and new T, R and A.
  auto measure = [&] {
    auto label = [&](const char* l, const char* plainKey, const char* key) {
      std::string t = l;
      if (keysShown) t += std::string(" ") + (o.SearchPlain ? plainKey : key);
      return t;
    };
    auto toggle = [&](std::string l, bool on) {
      Control c;
      // A host that draws its own cells gets the bare label, since it is also passed the on state
      // and can mark it itself.
      c.Text = o.SearchCell ? l : (on ? onMarker : offMarker) + " " + l;
      // The two extra cells are the spaces that cell() puts around the text.
      c.Cells = tui::Width(c.Text) + 2;
      return c;
    };
    auto button = [&](std::string l) {
      Control c;
      c.Text = std::move(l);
      c.Cells = tui::Width(c.Text) + 2;
      return c;
    };
    caseT = toggle(label("Aa", "Alt+C", "⌥C"), caseOn);
    regexT = toggle(label(".*", "Alt+R", "⌥R"), s.regex);
    replaceB = button(label("Replace", "Enter", "⏎"));
    allB = button(label("All", "Alt+Enter", "⌥⏎"));
    // The regex toggle and the space before it take up room only where regex is allowed.
    T = caseT.Cells + (s.allowed ? 1 + regexT.Cells : 0);
    R = replaceB.Cells;
    A = allB.Cells;
  };
  measure();
  // Key hints are the first thing given up when the input would get fewer than 12 columns; the
  // test is then repeated with the shorter labels to choose the compact form.
  if (keysShown && W - std::max(T, A) - std::max(R, 13) - 10 < 12) {
    keysShown = false;
    measure();
  }
  bool compact = W - std::max(T, A) - std::max(R, 13) - 10 < 12;
  int B = compact ? 7 : 13;
  // Status and Replace share this column, so it must hold the wider of the two. In plain style
  // without keys Replace takes 9 cells, so S is 13 normally and 9 when compact.
  int S = std::max(B, R);
  int G = (W - (std::max(T, A) + S) - 10 < 8) ? 2 : 6;
  // One of the 4 columns is the space before the right block, the other three stay spare. Plain
  // style without keys and with regex allowed has T = 17: at W = 80, G is 6 and S is 13, leaving
  // 40; at W = 40, G is 2 and S is 9, leaving 8.
  int inputW = std::max(1, W - G - std::max(T, A) - S - 4);
  if (o.SearchInputMax > 0 && o.SearchInputMax < inputW) inputW = o.SearchInputMax;
  // Tests the unclamped remainder, so neither the minimum of 1 nor SearchInputMax can affect the
  // choice of layout.
  bool wide = W - G - std::max(T, A) - S - 4 >= 4;

  // Focus outranks the on state in the built-in look, so a focused control that is off still shows
  // as focused.
  auto cell = [&](const Control& c, bool focused, bool on, bool isToggle) {
    if (o.SearchCell) return o.SearchCell(c.Text, focused, on, isToggle);
    std::string t = " " + c.Text + " ";
    if (focused) return control(t);
    return on ? textStyle(t) : muted(t);
  };
  // Returns the text and whether it is an error, most urgent first: a bad pattern hides any
  // message, and a message hides the count. Since current is zero-based, index 2 of 17 matches
  // reads "3 of 17", or "3/17" when compact.
  auto status = [&](bool compactForm) -> std::pair<std::string, bool> {
    if (!s.err.empty()) return {"Invalid regex", true};
    if (!s.message.empty()) return {s.message, false};
    if (!s.matches.empty()) {
      if (s.current >= 0) {
        std::string t = compactForm ? fmt::format("{}/{}", s.current + 1, s.matches.size())
                                    : fmt::format("{} of {}", s.current + 1, s.matches.size());
        return {t, false};
      }
      return {fmt::format("{} found", s.matches.size()), false};
    }
    if (!s.query.Value().empty()) return {"No results", true};
    return {"", false};
  };
  auto styledStatus = [&](bool compactForm, int cut) {
    auto [t, isError] = status(compactForm);
    std::string c = tui::Truncate(t, cut, "…");
    return isError ? errorStyle(c) : muted(c);
  };
  // Measures display cells rather than bytes, and leaves text that is already wide enough
  // unchanged.
  auto pad = [&](std::string& out, int to) {
    int w = tui::Width(out);
    if (w < to) out += textStyle(spaces(to - w));
  };
  std::string replacementError = s.replacementErr.empty() ? "" : "Invalid replacement: " + s.replacementErr;
  // Fields 0, 4 and 5 (query, case, regex) sit on the first row; 1, 2 and 3 (replacement, Replace,
  // All) on the second.
  bool row1Focus = s.field == 0 || s.field == 4 || s.field == 5;
  auto toggles = [&] {
    std::string t = cell(caseT, s.field == 4, caseOn, true);
    if (s.allowed) t += textStyle(" ") + cell(regexT, s.field == 5, s.regex, true);
    return t;
  };

  std::string right1, right2;
  if (wide) {
    right1 = textStyle(" ") + styledStatus(compact, S);
    // Both rows pad to S + 1, so All starts under the first toggle.
    pad(right1, S + 1);
    right1 += toggles();
    // The error takes the place of both buttons, except while one of them has focus and must stay
    // visible.
    if (!replacementError.empty() && s.field != 2 && s.field != 3) {
      right2 = textStyle(" ") + errorStyle(tui::Truncate(replacementError, std::max(1, std::max(T, A) + S + 1), "…"));
    } else {
      right2 = textStyle(" ") + cell(replaceB, s.field == 2, replaceOn, false);
      pad(right2, S + 1);
      right2 += cell(allB, s.field == 3, allOn, false);
    }
  } else {
    // Too narrow for both columns: each row shows a single item, the focused control if there is
    // one. Text is capped at M so that the input keeps room: W = 30 and G = 2 give M = 21, a right
    // block of at most 22 for text, and 3 columns of input.
    int M = std::max(1, W - G - 7);
    right1 = textStyle(" ");
    if (s.field == 4) {
      right1 += cell(caseT, true, caseOn, true);
    } else if (s.field == 5 && s.allowed) {
      right1 += cell(regexT, true, s.regex, true);
    } else {
      right1 += styledStatus(true, M);
    }
    right2 = textStyle(" ");
    if (s.field == 3) {
      right2 += cell(allB, true, allOn, false);
    } else if (!replacementError.empty() && s.field != 2) {
      right2 += errorStyle(tui::Truncate(replacementError, M, "…"));
    } else {
      right2 += cell(replaceB, s.field == 2, replaceOn, false);
    }
    // Both rows use the wider right block, so their inputs have equal width.
    int widest = std::max(tui::Width(right1), tui::Width(right2));
    inputW = std::max(1, W - G - widest - 3);
  }

  auto row = [&](const std::string& label, bool focusedRow, const tui::TextInput& input, bool fieldFocused,
                 const std::string& right) {
    std::string out = focusedRow ? rail(railMarker) : textStyle("  ");
    std::string l = label;
    // With G = 6 the four-letter labels fit; with G = 2 they shrink to one letter. Taking one byte
    // works because the labels are ASCII.
    if (tui::Width(l) > G - 2) l = l.substr(0, 1);
    out += focusedRow ? textStyle(l) : muted(l);
    pad(out, G);
    // Width, cursor and blur are changed on a copy, as drawing must not alter the model's own
    // input.
    tui::TextInput copy = input;
    int pos = copy.Position();
    copy.width = std::max(1, inputW - 1);
    copy.SetCursor(pos);
    if (blurred) copy.Blur();
    std::string field = o.SearchInput ? o.SearchInput(copy, inputW, fieldFocused) : copy.View();
    // A host's SearchInput may return any width, so the field is cut or filled to exactly inputW
    // to keep the right block in place.
    field = tui::Truncate(field, inputW);
    int fw = tui::Width(field);
    if (fw < inputW) field += textStyle(spaces(inputW - fw));
    out += field;
    out += right;
    out = tui::Truncate(out, W);
    pad(out, W);
    return out;
  };
  std::string first = row(label1, row1Focus, s.query, s.field == 0, right1);
  if (!s.replacing) return {first};
  std::string second = row(label2, !row1Focus, s.replacement, s.field == 1, right2);
  if (rowMode == 2) return {first, second};
  // With room for one row, the row holding the focus is shown, so moving between fields switches
  // rows.
  return {row1Focus ? first : second};
}

std::vector<std::string> Model::searchBarIfActive(int width, const Options& o) const {
  // An external search draws no bar here; SearchBarView does not test that flag and can still
  // supply one.
  if (!search.active || search.external) return {};
  return searchBar(width, (search.replacing && height > 2) ? 2 : 1, o);
}

std::vector<std::string> Model::SearchBarView(int width, const Options& o) const {
  if (!search.active) return {};
  // Matches are refreshed first because the status and button states are read from them.
  refreshSearch();
  return searchBar(width, 2, o);
}

}  // namespace quill
