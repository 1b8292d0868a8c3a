// The client's multi-line text field (the compose body, the template
// editor): one quill editor with the client's styles, the cursor form of
// its input mode and the marking of misspelt words; and the process-wide
// spelling state those fields share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "larklex/larklex.h"
#include "quill/quill.h"
#include "tui/runtime/msg.h"
#include "tui/style/style.h"

namespace lp::ui {

// The last spell check of one area's text; every copy of an area shares it.
struct TypoCache {
  std::string text;
  uint64_t gen = 0;
  bool ok = false;
  int64_t runes = 0;
  std::vector<larklex::Span> spans;
};

struct EditorArea {
  quill::Model ed;
  int w = 80;
  int h = 24;
  tui::Style CursorStyle;
  tui::Style SelectedStyle;
  tui::Style PlaceholderStyle;
  tui::Style SearchMatchStyle;
  tui::Style SearchCurrentStyle;
  tui::Style SearchControlStyle;
  tui::Style SearchErrorStyle;
  tui::Style TypoStyle;
  std::shared_ptr<TypoCache> typo;

  std::string Value() const { return ed.Value(); }
  void SetValue(std::string_view s) { ed.SetValue(s); }
  void SetPlaceholder(std::string s) { ed.SetPlaceholder(std::move(s)); }
  void Focus() { ed.Focus(); }
  void Blur() { ed.Blur(); }
  bool Focused() const { return ed.Focused(); }
  void SetWidth(int width) { SetSize(width, h); }
  void SetHeight(int height) { SetSize(w, height); }
  void SetSize(int width, int height);
  std::string SelectedText() const;
  void EnterInsert();
  bool vim() const { return ed.GetInputMode() == quill::InputVim; }
  std::string Mode() const;
  std::string CommandLine() const;
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;
  std::vector<larklex::Span> Misspellings() const;
  void ReplaceSpan(const larklex::Span& s, std::string_view word);
  void InsertText(std::string_view s) { ed.InsertString(s); }

  // One flag per character of the text for the typos away from the cursor;
  // empty when none is to be drawn.
  std::vector<bool> typoFlags() const;
  void refreshTypos() const;
};

EditorArea newEditorArea();

// ---- Process-wide editor and spelling state (touched on the loop only) ----

struct EditorSettings {
  bool vim = false;
  bool regexSearch = false;
  bool wordWrap = true;
};
EditorSettings& composeEditorSettings();
// Copies compose_vim, compose_search_regex and compose_word_wrap.
void applyEditorSettings(const config::DisplayConfig& d);

struct SpellLanguage {
  const char* code;
  const char* label;
  const larklex::Language* language;
};
const std::vector<SpellLanguage>& spellLanguages();

// The process-wide spell checker, or null when spell checking is off.
std::shared_ptr<larklex::Checker> processSpellChecker();
// Raised whenever the checker is rebuilt, turned off or learns words.
uint64_t spellGeneration();
void bumpSpellGeneration();

void setEditorSpell(bool on, std::string_view lang, const std::vector<std::string>& personalWords);
void addSpellNames(const std::vector<std::string>& entries);
// The address entries of the configured accounts: each From, then
// "Name <user>" when the user name is an address.
std::vector<std::string> accountSpellEntries(const config::Config& cfg);
std::vector<std::string> spellNameWords(const std::vector<std::string>& entries);

}  // namespace lp::ui
