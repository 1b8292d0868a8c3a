/*
 * Walks through the misspelt words of the compose body one at a time. openSpell starts at index 0,
 * and loadSpellWord fetches the suggestions for the word there or closes the panel once the index
 * is past the end. updateSpell turns keys into a replacement, a skip or a learned word, and these
 * all continue through moveOn. The misspellings are asked from the body editor afresh each time,
 * so spellIdx is a position in a list that changes under it. Words to keep wait in spellAdded
 * until persistSpellWords stores them.
 */
#include "ui/compose/spell_panel.h"

#include <fmt/format.h>

#include "db/db.h"
#include "ui/compose/compose_model.h"
#include "ui/model/keymap.h"
#include "ui/model/model.h"
#include "ui/panels/form_render.h"

namespace lp::ui {

namespace {

constexpr int kSuggestions = 5;

// Advances past the current typo when `skip`, then shows the one now at
// the index.
void moveOn(ComposeModel& c, bool skip) {
  // A replaced or learned word is expected to drop out of the list, which moves the next typo into
  // the same index; only a skip has to count up. With three typos and index 1, a fix leaves two,
  // and index 1 is now the former third.
  if (skip) ++c.spellIdx;
  loadSpellWord(c);
}

// The word is now known to the process's checker.
void learn(ComposeModel& c, const std::string& word, bool store) {
  // The word is added and the generation raised before moveOn, because moveOn reads the
  // misspellings again and counts on this word being gone.
  if (auto checker = processSpellChecker()) checker->Add(word);
  bumpSpellGeneration();
  if (store) c.spellAdded.push_back(word);
  moveOn(c, false);
}

}  // namespace

tui::Cmd openSpell(ComposeModel& c) {
  if (!processSpellChecker()) {
    c.setStatus("spell check is off \u2014 enable it in Settings \u2192 Editor", false);
    return {};
  }
  if (c.bodyInput.Misspellings().empty()) {
    c.setStatus("no misspellings", false);
    return {};
  }
  c.spellOpen = true;
  c.spellIdx = 0;
  c.spellFixed = 0;
  loadSpellWord(c);
  return {};
}

// With `report` the pass has run to its end and the status gives the number of replacements;
// skipped and learned words are not counted. Without it the user left early and the status text
// stays as it was.
void closeSpell(ComposeModel& c, bool report) {
  c.spellOpen = false;
  c.spellSuggest.clear();
  if (report) c.statusMsg = c.spellFixed > 0 ? fmt::format("spell check done \u2014 fixed {}", c.spellFixed) : "spell check done";
  c.isErr = false;
}

void loadSpellWord(ComposeModel& c) {
  const auto typos = c.bodyInput.Misspellings();
  auto checker = processSpellChecker();
  // An index equal to the list's size is the normal end of a pass. A checker switched off
  // meanwhile ends it the same way.
  if (c.spellIdx < 0 || c.spellIdx >= static_cast<int>(typos.size()) || !checker) {
    closeSpell(c, true);
    return;
  }
  c.spellSuggest = checker->Suggest(typos[static_cast<size_t>(c.spellIdx)].Word, kSuggestions);
  c.spellPick = 0;
}

// With no suggestion to insert, this acts as a skip. The span must come from the current text,
// since its offsets are used directly; after the replacement they are stale, and moveOn fetches
// new ones.
tui::Cmd replaceSpell(ComposeModel& c, const larklex::Span& typo) {
  if (c.spellSuggest.empty()) {
    moveOn(c, true);
    return {};
  }
  const int pick = std::clamp(c.spellPick, 0, static_cast<int>(c.spellSuggest.size()) - 1);
  c.bodyInput.ed.ReplaceRange(typo.Start, typo.End, c.spellSuggest[static_cast<size_t>(pick)]);
  ++c.spellFixed;
  moveOn(c, false);
  return {};
}

tui::Cmd updateSpell(ComposeModel& c, const tui::KeyMsg& k, const KeyMap& km) {
  const auto typos = c.bodyInput.Misspellings();
  // Checked again on each key, because the index is used right below and neither the list nor the
  // checker is held between keys.
  if (!processSpellChecker() || c.spellIdx < 0 || c.spellIdx >= static_cast<int>(typos.size())) {
    closeSpell(c, true);
    return {};
  }
  const larklex::Span typo = typos[static_cast<size_t>(c.spellIdx)];
  const std::string name = k.String();
  const int n = static_cast<int>(c.spellSuggest.size());
  const auto is = [&](const tui::Binding& b) { return keyMatches(k, b); };
  if (is(km.Cancel) || name == "q") {
    closeSpell(c, false);
    return {};
  }
  if (is(km.Left) || is(km.Up)) {
    // Adding n first keeps the left side of % from going negative: with five suggestions and pick
    // 0, (5 + 0 - 1) % 5 wraps to 4.
    if (n > 0) c.spellPick = (n + c.spellPick - 1) % n;
    return {};
  }
  if (is(km.Right) || is(km.Down) || is(km.Tab)) {
    if (n > 0) c.spellPick = (c.spellPick + 1) % n;
    return {};
  }
  // A digit chooses and replaces in one step: "3" gives index 2. A digit beyond the last
  // suggestion does nothing.
  if (name.size() == 1 && name[0] >= '1' && name[0] <= '9') {
    const int idx = name[0] - '1';
    if (idx < n) {
      c.spellPick = idx;
      return replaceSpell(c, typo);
    }
    return {};
  }
  if (is(km.Confirm)) return replaceSpell(c, typo);
  if (name == "s" || name == "n") {
    moveOn(c, true);
    return {};
  }
  if (name == "i") {
    learn(c, typo.Word, false);
    return {};
  }
  if (name == "a") {
    learn(c, typo.Word, true);
    return {};
  }
  return {};
}

std::string spellPanel(const ComposeModel& c, int w, const ManagerChrome& ch) {
  const auto typos = c.bodyInput.Misspellings();
  const tui::Style on = tui::Style().Background(ch.baseBg);
  if (c.spellIdx < 0 || c.spellIdx >= static_cast<int>(typos.size())) return padStyled("  ", w, ch.baseBg);
  const tui::Style muted = on.Foreground(ch.muted);
  const tui::Style text = on.Foreground(ch.text);
  std::string word = muted.Render(fmt::format("  spelling {}/{}  ", c.spellIdx + 1, typos.size())) +
                     on.Foreground(ch.errorFg).Bold(true).Render(typos[static_cast<size_t>(c.spellIdx)].Word) +
                     muted.Render("  \u2192  ");
  if (c.spellSuggest.empty()) word += muted.Render("no suggestions");
  for (size_t i = 0; i < c.spellSuggest.size(); ++i) {
    const std::string s = fmt::format("{} {}", i + 1, c.spellSuggest[i]);
    if (static_cast<int>(i) == c.spellPick) {
      word += on.Foreground(ch.accent).Bold(true).Render("[" + s + "]");
    } else {
      word += text.Render(" " + s + " ");
    }
  }
  static const std::vector<std::pair<const char*, const char*>> hints = {
      {"enter", "replace"}, {"\u2190\u2192", "choose"}, {"s", "skip"},
      {"i", "ignore all"},  {"a", "add word"},          {"esc", "close"}};
  std::string hint = on.Render("  ");
  for (size_t i = 0; i < hints.size(); ++i) {
    if (i) hint += on.Render("   ");
    hint += text.Render(hints[i].first) + on.Render(" ") + muted.Render(hints[i].second);
  }
  return padStyled(word, w, ch.baseBg) + "\n" + padStyled(hint, w, ch.baseBg);
}

// Needs an open compose session. A word that fails to save sets the status and the loop goes on
// with the next one. The list is emptied at the end, so a second call does not store the same
// words again.
void persistSpellWords(Model& m) {
  auto& added = m.compose->spellAdded;
  if (added.empty()) return;
  if (m.db) {
    for (const auto& w : added) {
      if (auto st = m.db->AddSpellWord(w); !st) m.compose->setStatus("couldn't save word: " + st.error().text(), true);
    }
  }
  added.clear();
}

}  // namespace lp::ui
