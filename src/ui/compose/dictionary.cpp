/*
 * Lists the user's stored spelling words and lets them be added or removed, with the screen's
 * whole state in m.drafting->spellDict. Opening resets that state and reads the words; after that
 * the key handler works in one of two modes, browsing the list or typing a new word, chosen by
 * d.adding. A change goes to the store first, and after it succeeds the list is read back from
 * there rather than edited in place. Drawing only reads the state, so the key handler must leave
 * cursor, message and mode consistent before it returns.
 */
#include "ui/compose/dictionary.h"

#include <algorithm>

#include "base/gotext.h"
#include "base/utf8.h"
#include "db/db.h"
#include "larklex/larklex.h"
#include "ui/compose/send_state.h"
#include "ui/model/keymap.h"
#include "ui/model/model.h"
#include "ui/panels/form_render.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/theme/color.h"

namespace lp::ui {

namespace {

constexpr int kVisibleWords = 10;

// Both the straight and the typographic apostrophe count, so a word pasted from formatted text
// passes like a typed one.
bool wordRune(char32_t cp) {
  return cp == U'\'' || cp == U'\u2019' || cp == U'-' || larklex::IsLetter(cp);
}

// Leaves d.message alone: cancelling clears it afterwards, while a successful add replaces it with
// its own text.
void stopAdding(SpellDictState& d) {
  d.adding = false;
  d.input.Blur();
  d.input.SetValue("");
  d.input.CursorStart();
}

// Rebuilds the checker once compose's editor state exists; until then
// there is no process-wide checker to rebuild.
void applySpellWords(bool, const std::string&, const std::vector<std::string>&) {}

}  // namespace

// Counts code points, not bytes: a lone "é" is two bytes but gives n = 1 and is refused. Malformed
// UTF-8 is refused at the first bad sequence, and an empty word fails on the final count.
bool validSpellWord(std::string_view word) {
  size_t n = 0;
  for (size_t i = 0; i < word.size();) {
    auto [cp, len] = DecodeRune(word.substr(i));
    if (cp == kInvalidRune || !wordRune(cp)) return false;
    i += len;
    ++n;
  }
  return n >= 2;
}

void reloadSpellDictionary(Model& m) {
  auto& d = m.drafting->spellDict;
  d.words.clear();
  if (m.db) {
    if (auto words = m.db->ListSpellWords()) d.words = std::move(*words);
  }
  const int n = static_cast<int>(d.words.size());
  // The inner max keeps the upper bound from falling below 0 for an empty list, which std::clamp
  // requires. After the last of three words is removed, cursor 2 becomes 1.
  d.cursor = std::clamp(d.cursor, 0, std::max(n - 1, 0));
}

void refreshSpellChecker(Model& m) {
  std::vector<std::string> words;
  if (m.db) {
    if (auto w = m.db->ListSpellWords()) words = std::move(*w);
  }
  applySpellWords(m.cfg.Display.ComposeSpell, m.cfg.Display.ComposeSpellLang, words);
}

tui::Cmd openSpellDictionary(Model& m) {
  auto& d = m.drafting->spellDict;
  // Drops any message, half-typed word or cursor left from an earlier visit. The placeholder and
  // limit belong to the input inside this state, so they must be set after the reset.
  d = SpellDictState{};
  d.input.placeholder = "word to add";
  d.input.charLimit = 40;
  reloadSpellDictionary(m);
  m.overlay = Overlay::kDictionary;
  return {};
}

tui::Cmd handleSpellDictionaryKey(Model& m, const tui::KeyMsg& k) {
  auto& d = m.drafting->spellDict;
  // Each path in this branch returns, so while a word is being typed the letters a, n, d and x
  // reach the input instead of acting as list commands.
  if (d.adding) {
    if (keyMatches(k, m.keys.Cancel)) {
      stopAdding(d);
      d.message.clear();
      return {};
    }
    if (!keyMatches(k, m.keys.Confirm)) return d.input.Update(k);
    const std::string word = TrimSpace(d.input.Value());
    // This and the two failures below return with adding still on and the text untouched, so the
    // user can correct the word or try again.
    if (!validSpellWord(word)) {
      d.message = "enter a word of letters (apostrophes and hyphens allowed)";
      return {};
    }
    if (!m.db) {
      d.message = "no database";
      return {};
    }
    if (auto st = m.db->AddSpellWord(word); !st) {
      d.message = "couldn't save: " + st.error().text();
      return {};
    }
    stopAdding(d);
    d.message = "added " + Quote(ToLowerUnicode(word));
    reloadSpellDictionary(m);
    refreshSpellChecker(m);
    return {};
  }

  const int n = static_cast<int>(d.words.size());
  const std::string name = k.String();
  if (keyMatches(k, m.keys.Cancel) || keyMatches(k, m.keys.Back)) {
    m.overlay = Overlay::kSettings;
    return {};
  }
  if (keyMatches(k, m.keys.Up)) {
    // Wraps around the ends: with three words, going up from 0 gives (0 - 1 + 3) % 3 = 2. Adding n
    // avoids a negative remainder, and the n > 0 test avoids a division by zero.
    if (n > 0) d.cursor = (d.cursor - 1 + n) % n;
    return {};
  }
  if (keyMatches(k, m.keys.Down)) {
    if (n > 0) d.cursor = (d.cursor + 1) % n;
    return {};
  }
  if (name == "a" || name == "n") {
    d.adding = true;
    d.message.clear();
    d.input.SetValue("");
    d.input.CursorStart();
    return d.input.Focus();
  }
  if (name == "d" || name == "x" || name == "delete" || name == "backspace") {
    if (n == 0 || !m.db) return {};
    const std::string word = d.words[static_cast<size_t>(std::clamp(d.cursor, 0, n - 1))];
    if (auto st = m.db->RemoveSpellWord(word); !st) {
      d.message = "couldn't remove: " + st.error().text();
      return {};
    }
    d.message = "removed " + Quote(word);
    // The cursor keeps its index through the reload and moves only if that index is now past the
    // end.
    reloadSpellDictionary(m);
    refreshSpellChecker(m);
  }
  return {};
}

std::string renderSpellDictionary(const Model& m, int w, const ManagerChrome& chrome) {
  const auto& d = m.drafting->spellDict;
  const tui::Style on = tui::Style().Background(chrome.baseBg);
  std::vector<std::string> lines;
  if (d.adding) {
    // The model is const here, so width and colours are set on a copy of the input, which lets
    // them follow the current size and theme at each draw.
    tui::TextInput in = d.input;
    in.width = std::max(w - 8, 1);
    in.promptStyle = on.Foreground(chrome.accent).Bold(true);
    in.textStyle = on.Foreground(chrome.text);
    in.placeholderStyle = on.Foreground(chrome.muted);
    in.cursor.style =
        tui::Style().Background(chrome.accent).Foreground(accentReadableOn(chrome.text, chrome.accent, 4.5));
    lines.push_back(inputViewWithCursor(true, in));
    lines.emplace_back();
  }
  const int n = static_cast<int>(d.words.size());
  if (n == 0) {
    lines.push_back(on.Foreground(chrome.muted)
                        .Render("No words yet. Press a to add one, or use a in the F7 panel while composing."));
  } else {
    const int v = std::min(n, kVisibleWords);
    // Keeps the cursor near the middle of the window without running past either end. With 25
    // words and the cursor at 12, rows 7 to 16 show; at 24 the start would be 19 and is held at
    // 15, showing rows 15 to 24.
    const int first = std::clamp(d.cursor - v / 2, 0, n - v);
    for (int i = first; i < first + v; ++i) {
      const std::string row = softRail(i == d.cursor && !d.adding, chrome.baseBg, chrome) + on.Render(" ") +
                              on.Foreground(chrome.text).Render(
                                  truncate(d.words[static_cast<size_t>(i)], std::max(w - 7, 1)));
      lines.push_back(padStyled(row, std::max(w - 6, 1), chrome.baseBg));
    }
  }
  if (!d.message.empty()) {
    lines.emplace_back();
    lines.push_back(on.Foreground(chrome.muted).Render(d.message));
  }
  std::string body;
  for (size_t i = 0; i < lines.size(); ++i) body += (i ? "\n" : "") + lines[i];
  const std::string block = on.Foreground(chrome.text).Width(std::max(w, 0)).Padding(1, 2).Render(body);
  // The list alternates a key and its label, so entries must be added in pairs.
  const std::vector<std::string> hints =
      d.adding ? std::vector<std::string>{"enter", "add", "esc", "cancel"}
               : std::vector<std::string>{"a", "add", "d", "remove", "↑↓", "move", "esc", "back"};
  return block + "\n" + renderSoftHints(w, hints, chrome);
}

}  // namespace lp::ui
