// The client's text field around the quill editor, and the process-wide
// editor settings and spell checker.
#include "ui/compose/compose_editor.h"

#include <algorithm>

#include "base/utf8.h"
#include "clipboard/clipboard.h"
#include "larklex/lang/es/es.h"
#include "larklex/names.h"
#include "mime/address.h"
#include "ui/compose/compose_model.h"

namespace lp::ui {

namespace {

// The checker is null while spell checking is off. The names are kept apart from it, because
// setEditorSpell builds a new checker that has to be taught them again.
struct SpellState {
  std::shared_ptr<larklex::Checker> checker;
  uint64_t generation = 0;
  std::vector<std::string> names;
};

SpellState& spell() {
  static SpellState s;
  return s;
}

// The clipboard seam of every editor built here: the system clipboard.
std::shared_ptr<quill::Clipboard> systemClipboard() {
  // One instance is shared by the editors, so a cut in one field can be pasted in another.
  static auto c = std::make_shared<quill::FuncClipboard>(
      [] { return clipboard::Read(); },
      [](const std::string& text) -> Result<void> { return clipboard::Copy(text); });
  return c;
}

}  // namespace

// ---- EditorArea ----

EditorArea newEditorArea() {
  // Vim mode and word wrap are read from the settings here and stay with the area; a later change
  // to them reaches areas built afterwards. The regex setting is read again on each Update.
  EditorArea a;
  a.ed.SetKeyMap(quill::DefaultKeyMap());
  a.ed.SetClipboard(systemClipboard());
  const auto& s = composeEditorSettings();
  a.ed.SetRegexSearchEnabled(s.regexSearch);
  a.ed.SetWrapMode(s.wordWrap ? quill::WrapWord : quill::WrapChar);
  if (s.vim) a.ed.SetInputMode(quill::InputVim);
  // w and h must match the size given to the editor, because EditorArea::SetSize skips the editor
  // when they are unchanged.
  a.ed.SetSize(80, 24);
  a.w = 80;
  a.h = 24;
  a.CursorStyle = tui::Style().Reverse(true);
  a.SelectedStyle = tui::Style().Reverse(true);
  a.PlaceholderStyle = tui::Style().Faint(true);
  a.SearchMatchStyle = tui::Style().Underline(true);
  a.SearchCurrentStyle = tui::Style().Reverse(true);
  a.SearchControlStyle = tui::Style().Reverse(true);
  a.SearchErrorStyle = tui::Style().Foreground("#e5707c");
  a.TypoStyle = tui::Style().Underline(true).Foreground("#e5707c");
  a.typo = std::make_shared<TypoCache>();
  return a;
}

// Sizes below 1 are raised to 1 before the comparison, so repeated calls with 0 or less do not
// resize the editor again.
void EditorArea::SetSize(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width == w && height == h) return;
  w = width;
  h = height;
  ed.SetSize(width, height);
}

std::string EditorArea::SelectedText() const {
  const int64_t anchor = ed.Anchor(), cur = ed.CursorIndex();
  if (anchor < 0 || anchor == cur) return "";
  const std::string text = ed.Value();
  const int64_t lo = std::min(anchor, cur), hi = std::max(anchor, cur);
  size_t from = text.size(), to = text.size();
  int64_t idx = 0;
  // Running up to and including text.size() lets an end behind the last character match.
  for (size_t i = 0; i <= text.size(); ++idx) {
    if (idx == lo) from = i;
    if (idx == hi) {
      to = i;
      break;
    }
    if (i == text.size()) break;
    // A step of at least one byte keeps the loop moving whatever the decoder returns.
    i += std::max<size_t>(DecodeRune(std::string_view(text).substr(i)).second, 1);
  }
  return from < to ? text.substr(from, to - from) : "";
}

void EditorArea::EnterInsert() { ed.StartInsert(); }

std::string EditorArea::Mode() const { return ed.Mode(); }

std::string EditorArea::CommandLine() const { return ed.CommandLine(); }

tui::Cmd EditorArea::Update(const tui::Msg& msg) {
  // Read for each message, so a changed setting also reaches editors that are already open.
  ed.SetRegexSearchEnabled(composeEditorSettings().regexSearch);
  return ed.Update(msg);
}

// Checks again when the text or the spelling generation differs from the cached one. It is const
// but writes through the shared cache, so a check made by one copy of the area serves the others.
// Without a checker the cache is emptied, which removes old marks.
void EditorArea::refreshTypos() const {
  if (!typo) return;
  auto checker = processSpellChecker();
  if (!checker) {
    *typo = TypoCache{};
    return;
  }
  std::string text = Value();
  const uint64_t gen = spellGeneration();
  if (typo->ok && typo->gen == gen && typo->text == text) return;
  // Just the reply part is checked, not the quote; runes counts the whole text, so that typoFlags
  // covers all of it.
  const std::string own = splitReplyAndQuote(text).first;
  typo->runes = static_cast<int64_t>(RuneCount(text));
  typo->spans = checker->Check(own);
  typo->text = std::move(text);
  typo->gen = gen;
  typo->ok = true;
}

std::vector<larklex::Span> EditorArea::Misspellings() const {
  refreshTypos();
  if (!typo) return {};
  return typo->spans;
}

// The vector is allocated at the first span to be marked. An empty result therefore tells View to
// leave out its style hooks.
std::vector<bool> EditorArea::typoFlags() const {
  refreshTypos();
  std::vector<bool> flags;
  if (!typo) return flags;
  const int64_t cur = ed.CursorIndex();
  for (const auto& s : typo->spans) {
    // The end is included: for a span from 4 to 7, a cursor at 7, right behind the word, still
    // hides the mark, and at 8 it appears.
    if (cur >= s.Start && cur <= s.End) continue;  // the word being typed
    if (flags.empty()) flags.assign(static_cast<size_t>(typo->runes), false);
    for (int64_t i = s.Start; i < s.End && i < typo->runes; ++i) flags[static_cast<size_t>(i)] = true;
  }
  return flags;
}

void EditorArea::ReplaceSpan(const larklex::Span& s, std::string_view word) { ed.ReplaceRange(s.Start, s.End, word); }

std::string EditorArea::View() const {
  quill::Options o;
  // The styles are captured by value, so the options hold no reference to this area.
  o.SearchMatch = [st = SearchMatchStyle](std::string_view t) { return st.Render(t); };
  o.SearchCurrent = [st = SearchCurrentStyle](std::string_view t) { return st.Render(t); };
  o.SearchControl = [st = SearchControlStyle](std::string_view t) { return st.Render(t); };
  o.SearchError = [st = SearchErrorStyle](std::string_view t) { return st.Render(t); };
  o.Selected = [st = SelectedStyle](std::string_view t) { return st.Render(t); };
  o.Placeholder = [st = PlaceholderStyle](std::string_view t) { return st.Render(t); };
  auto flags = typoFlags();
  if (!flags.empty()) {
    // Held by shared pointer, so copying the callback does not copy the flags.
    auto shared = std::make_shared<std::vector<bool>>(std::move(flags));
    o.StyleKey = [shared](int64_t i) -> std::string {
      return i >= 0 && i < static_cast<int64_t>(shared->size()) && (*shared)[static_cast<size_t>(i)] ? "typo" : "";
    };
    o.Style = [st = TypoStyle](std::string_view key, std::string_view text) {
      return key == "typo" ? st.Render(text) : std::string(text);
    };
  }
  // Three cursor forms: a block without vim, a thin bar in insert mode, and in the other vim modes
  // the character under the cursor drawn in the cursor style.
  if (!vim()) {
    o.Cursor = CursorStyle.Render(" ");
  } else if (Mode() == "INSERT") {
    // The bar is a glyph, so the cursor's background colour has to become its foreground, and the
    // other way round; unset colours are left out.
    tui::Style bar;
    if (!CursorStyle.GetBackground().IsNone()) bar = bar.Foreground(CursorStyle.GetBackground());
    if (!CursorStyle.GetForeground().IsNone()) bar = bar.Background(CursorStyle.GetForeground());
    o.Cursor = bar.Render("\u258F");
  } else {
    o.CursorRune = [st = CursorStyle](std::string_view t) { return st.Render(t); };
  }
  return ed.View(o);
}

// ---- Process-wide state ----

EditorSettings& composeEditorSettings() {
  static EditorSettings s;
  return s;
}

void applyEditorSettings(const config::DisplayConfig& d) {
  auto& s = composeEditorSettings();
  s.vim = d.ComposeVim;
  s.regexSearch = d.ComposeSearchRegex;
  s.wordWrap = d.ComposeWordWrap;
}

const std::vector<SpellLanguage>& spellLanguages() {
  static const std::vector<SpellLanguage> table = {
      {"en", "English", &larklex::English},
      {"es", "Espa\u00f1ol", &larklex::es::Spanish},
  };
  return table;
}

// Callers share ownership, so a checker in use outlives a replacement by setEditorSpell.
std::shared_ptr<larklex::Checker> processSpellChecker() { return spell().checker; }
uint64_t spellGeneration() { return spell().generation; }
void bumpSpellGeneration() { ++spell().generation; }

// The generation rises even when checking is turned off, so cached results made before the call no
// longer count as current. A new checker is built on each call with checking on, then given the
// personal words and the names gathered so far.
void setEditorSpell(bool on, std::string_view lang, const std::vector<std::string>& personalWords) {
  auto& s = spell();
  ++s.generation;
  if (!on) {
    s.checker.reset();
    return;
  }
  // An unknown language code falls back to the first row of the table, English.
  const SpellLanguage* row = &spellLanguages().front();
  for (const auto& l : spellLanguages())
    if (lang == l.code) row = &l;
  s.checker = larklex::New(larklex::WithLanguage(*row->language));
  s.checker->Add(std::span<const std::string>(personalWords));
  s.checker->Add(std::span<const std::string>(s.names));
}

// Names are stored even while checking is off, so that a later setEditorSpell can add them. The
// generation rises when there is a checker to learn them, as otherwise no result changes.
void addSpellNames(const std::vector<std::string>& entries) {
  auto words = spellNameWords(entries);
  if (words.empty()) return;
  auto& s = spell();
  s.names.insert(s.names.end(), words.begin(), words.end());
  if (s.checker) {
    s.checker->Add(std::span<const std::string>(words));
    ++s.generation;
  }
}

std::vector<std::string> accountSpellEntries(const config::Config& cfg) {
  std::vector<std::string> out;
  for (const auto& a : cfg.Accounts) {
    if (!a.From.empty()) out.push_back(a.From);
    if (a.User.find('@') != std::string::npos) out.push_back(mime::DisplayAddress({a.Name, a.User}));
  }
  return out;
}

// Entries that do not parse as an address are skipped, so one bad entry does not lose the names of
// the others.
std::vector<std::string> spellNameWords(const std::vector<std::string>& entries) {
  std::vector<mime::Address> parsed;
  for (const auto& e : entries) {
    auto a = mime::ParseAddress(e);
    if (a) parsed.push_back(std::move(*a));
  }
  std::vector<larklex::NamedAddress> named;
  named.reserve(parsed.size());
  for (const auto& a : parsed) named.push_back({a.Name, a.Addr});
  return larklex::NameWords(named);
}

}  // namespace lp::ui
