// The personal dictionary screen: the words the spell checker was taught,
// kept in the store; a word can be added or removed, and every change
// rebuilds the process-wide spell checker so compose sees it at once.
#pragma once

#include <string>
#include <string_view>

#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/panels/manager_chrome.h"

namespace lp::ui {

struct Model;

// Two or more letters (any script), apostrophes (' and ’) and hyphens.
bool validSpellWord(std::string_view word);
tui::Cmd openSpellDictionary(Model& m);
// Re-reads the words (none without a store or on a store error) and keeps
// the cursor on the list.
void reloadSpellDictionary(Model& m);
// Builds the spell checker again from the settings and the stored words.
void refreshSpellChecker(Model& m);
tui::Cmd handleSpellDictionaryKey(Model& m, const tui::KeyMsg& k);
std::string renderSpellDictionary(const Model& m, int w, const ManagerChrome& chrome);

}  // namespace lp::ui
