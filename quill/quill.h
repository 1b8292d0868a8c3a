// quill: a multi-line text editor widget for the terminal event loop.
//
// The host keeps a Model as a plain value, passes every loop message to
// Update, draws it with View(Options) each frame, and calls the operations
// below directly (set the text, insert a template, replace a word).
//
// Positions are code-point indexes into the document; widths are terminal
// cells. Everything that enters the document is cleaned first: CR and CR LF
// become line feeds, a tab becomes four spaces, and control characters (C0,
// DEL, the C1 range U+0080..U+009F) and the bidirectional and invisible
// format controls are dropped, so nothing in a draft can drive the terminal
// or reorder what the reader sees.
//
// Plain editing reaches the clipboard only through commands (PasteMsg and
// CopiedMsg come back through Update); vim mode's register calls the
// clipboard directly on the loop, so a host's Clipboard must answer promptly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "quill/history.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "tui/widgets/keybinding.h"
#include "tui/widgets/textinput.h"

namespace quill {

// The host's clipboard, shared by every editor the host makes; the editor
// only holds a handle to it.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual lp::Result<std::string> Read() = 0;
  virtual lp::Result<void> Write(const std::string& text) = 0;
};

// A clipboard made of two callbacks (either may be empty: reading then
// fails, writing does nothing).
class FuncClipboard : public Clipboard {
 public:
  using ReadFn = std::function<lp::Result<std::string>()>;
  using WriteFn = std::function<lp::Result<void>(const std::string&)>;
  FuncClipboard(ReadFn read, WriteFn write) : read_(std::move(read)), write_(std::move(write)) {}
  lp::Result<std::string> Read() override;
  lp::Result<void> Write(const std::string& text) override;

 private:
  ReadFn read_;
  WriteFn write_;
};

// Results of the clipboard commands.
struct PasteMsg {
  std::string Text;
  std::optional<lp::Error> Err;
};
struct CopiedMsg {
  std::optional<lp::Error> Err;
};
// Vim mode asks the host to accept the text (":w", ":wq", ":x") or to
// leave (":q", esc in NORMAL).
struct SubmitMsg {};
struct CancelMsg {};

enum WrapMode : int { WrapChar = 0, WrapWord = 1 };
enum InputMode : int { InputPlain = 0, InputVim = 1 };

struct KeyMap {
  tui::Binding Find, Undo, Redo, SelectAll, Copy, Cut, Paste;
};
KeyMap DefaultKeyMap();

// One screen row: the half-open code-point range [start, end) of the text.
struct VisualLine {
  int64_t start = 0, end = 0;
  bool operator==(const VisualLine&) const = default;
};

using TextFn = std::function<std::string(std::string_view)>;

// Drawing settings passed to View and SearchBarView each frame. Every
// callback may be empty.
struct Options {
  TextFn SearchMatch;    // other matches; empty = underline
  TextFn SearchCurrent;  // the current match; empty = reverse video
  TextFn SearchControl;  // search bar: the focused toggle or button
  TextFn SearchError;    // search bar: "Invalid regex", "No results"
  TextFn SearchText;     // search bar: ordinary text and fill
  TextFn SearchMuted;    // search bar: unfocused labels, counts, inactive controls
  TextFn SearchRail;     // search bar: the marker of the focused row
  std::function<std::string(const tui::TextInput&, int width, bool focused)> SearchInput;
  bool SearchPlain = false;  // ASCII markers and key names
  int SearchInputMax = 0;    // bound of the input width; <= 0 none
  std::function<std::string(std::string_view label, bool focused, bool on, bool toggle)> SearchCell;
  bool SearchShowKeys = false;
  std::string Cursor;  // drawn over the character under the cursor; "" = one space
  TextFn CursorRune;   // when set: draws the character under the cursor
  TextFn Selected;     // applied to runs of selected characters, after Style
  TextFn Placeholder;  // applied to the placeholder rows
  std::function<std::string(int64_t index)> StyleKey;
  std::function<std::string(std::string_view key, std::string_view text)> Style;
};

struct Match {
  int64_t Start = 0, End = 0;
  bool operator==(const Match&) const = default;
};

// The find/replace state for hosts that draw the bar themselves.
struct SearchStatus {
  bool Active = false, Replacing = false, CaseSensitive = false, Regex = false, RegexAvailable = false;
  std::string Query, Replacement, Error, ReplacementError, Message;
  int Current = 0;  // the current match counted from 1; 0 none
  int Field = 0;
  bool Prompt = false;
  std::vector<Match> Matches;
};

enum EditKind : int { editNone = 0, editTyping = 1, editBackspace = 2, editForwardDelete = 3, editOther = 4 };
inline bool coalesces(EditKind k) { return k == editTyping || k == editBackspace || k == editForwardDelete; }

enum VimMode : int { vimNormal = 0, vimInsert = 1, vimVisual = 2, vimVisualLine = 3, vimCommand = 4 };

// The largest count a vim command takes; longer counts saturate here.
inline constexpr int kMaxVimCount = 99999;

struct VimState {
  VimMode mode = vimNormal;
  int count = 0;
  char32_t pending = 0;
  bool gPending = false;
  std::string reg;
  bool regLine = false;
  std::u32string cmdline;
};

// The clipboard read of a search field.
struct SearchPasteMsg {
  std::string text;
  std::optional<lp::Error> err;
  uint64_t generation = 0;
  int field = 0;
};

struct SearchState {
  bool active = false, replacing = false, ignoreCase = false, regex = false, allowed = false, external = false;
  tui::TextInput query, replacement;
  int field = 0;
  uint64_t generation = 0;
  int direction = 0;
  bool vimPrompt = false;
  int64_t originCursor = 0, originAnchor = -1, originViewport = 0;
  std::string originQuery;
  int originDirection = 0;
  // The match list, cached on the document revision, query and flags.
  int current = -1;
  std::vector<Match> matches;
  std::vector<std::vector<int64_t>> indices;  // byte offsets of each match and its groups
  std::shared_ptr<const void> compiled;       // the compiled pattern (re2::RE2), none when empty or invalid
  uint64_t cachedRev = 0;
  std::string cachedText, cachedQuery;
  bool cachedIgnoreCase = false, cachedRegex = false, valid = false;
  std::string err, replacementErr, message;
};

class Model {
 public:
  // New: an empty editor of 80 by 24 cells.
  Model();

  // Content.
  std::string Value() const;
  void SetValue(std::string_view s);
  void InsertString(std::string_view s);
  void ReplaceRange(int64_t start, int64_t end, std::string_view s);
  std::string SelectedText() const;
  void DeleteSelection();
  void SelectAll();
  void ClearSelection();
  bool Undo();
  bool Redo();

  // Geometry and settings.
  void SetSize(int64_t w, int64_t h);
  void SetWidth(int64_t w);
  void SetHeight(int64_t h);
  std::pair<int64_t, int64_t> Size() const;
  void SetWrapMode(int m);
  int64_t CursorIndex() const { return cursor; }
  int64_t ViewportTop() const { return viewport; }
  void Focus() { blurred = false; }
  void Blur() { blurred = true; }
  bool Focused() const { return !blurred; }
  void SetPlaceholder(std::string s) { placeholder = std::move(s); }
  void SetClipboard(std::shared_ptr<Clipboard> c) { clipboard = std::move(c); }
  void SetKeyMap(KeyMap k) { keys = std::move(k); }

  // The selection's fixed end (-1 none), the history depths and the bytes
  // the history keeps (a counting measure for its memory).
  int64_t Anchor() const { return selAnchor; }
  size_t UndoDepth() const { return undo.size(); }
  size_t RedoDepth() const { return redo.size(); }
  size_t HistoryBytes() const { return undo.Bytes() + redo.Bytes(); }

  // The loop.
  tui::Cmd Update(const tui::Msg& msg);
  std::string View(const Options& opts = {}) const;

  // Find and replace.
  void OpenSearch();
  void OpenReplace();
  void CloseSearch();
  bool SearchActive() const { return search.active; }
  void SetRegexSearchEnabled(bool b);
  void SetSearchQuery(std::string_view s);
  void SetReplacement(std::string_view s);
  void SetSearchCaseSensitive(bool b);
  void SetSearchRegex(bool b);
  void SetSearchBarExternal(bool b);
  bool FindNext();
  bool FindPrevious();
  bool ReplaceCurrent();
  int ReplaceAll();
  SearchStatus Search() const;
  std::vector<std::string> SearchBarView(int width, const Options& opts = {}) const;

  // Vim mode.
  void SetInputMode(int mode);
  InputMode GetInputMode() const { return inputMode; }
  void StartInsert();
  std::string Mode() const;
  std::string CommandLine() const;

  // Mouse, in cells relative to the editor's first text cell.
  void PlaceCursor(int64_t row, int64_t col);
  void ExtendSelectionTo(int64_t row, int64_t col);
  void SelectWordAt(int64_t row, int64_t col);
  void ScrollRows(int64_t n);

 private:
  friend struct ModelInternals;

  // Text and history.
  void setText(std::u32string t);
  void splice(int64_t start, int64_t end, std::u32string_view with);
  void insertRunes(std::string_view s);
  void insertClean(std::u32string_view r);
  // Removes the selected text without an undo step; false when none was selected.
  bool eraseSelection();
  void pushUndo(EditKind kind);
  // Records a step of kind other and puts `t` in place of the text.
  void replaceTextAsStep(std::u32string t);
  void restore(Snapshot s);
  void clamp();
  bool hasSelection() const { return selAnchor >= 0 && selAnchor != cursor; }

  // Keys.
  tui::Cmd handleKey(const tui::KeyMsg& k);
  tui::Cmd handlePlainKey(const tui::KeyMsg& k);
  void handleInput(const tui::KeyMsg& k);
  void moveHorizontal(int64_t delta, bool extend);
  void moveVertical(int64_t delta, bool extend);
  void moveWord(int dir, bool extend);
  void moveLineBoundary(bool toEnd, bool extend);
  void moveTo(int64_t index, bool extend);
  void extendOrClear(bool extend);
  const KeyMap& keysInForce() const;
  tui::Cmd pasteCmd() const;
  tui::Cmd copyCmd(std::string text) const;

  // Wrapping and viewport.
  const std::vector<VisualLine>& wrapLines() const;
  void rewrapAfterSplice(uint64_t before, int64_t start, int64_t end, int64_t inserted);
  std::pair<int64_t, int64_t> visualPosition(int64_t index) const;
  int64_t indexAtVisual(int64_t row, int64_t col) const;
  int64_t indexAtLine(int64_t start, int64_t end, int64_t col) const;
  int64_t cellWidth(int64_t from, int64_t to) const;
  int64_t searchRows() const;
  int64_t documentHeight() const;
  void ensureCursorVisible();
  int64_t cursorVisibleTop() const;

  // Drawing.
  std::string viewDocument(const Options& o, int64_t rows, int64_t top) const;
  std::string renderVisualLine(const VisualLine& row, const std::string& cursorText, const Options& o) const;
  std::string renderPlaceholder(const std::string& cursorText, const Options& o, int64_t rows) const;
  std::tuple<int64_t, int64_t, bool> selectionForRender() const;

  // Search.
  // Opens the find (or find and replace) bar; a nonzero direction is the
  // vim prompt's (1 for /, -1 for ?).
  void startSearch(bool replacing, int direction);
  void focusSearchField();
  std::vector<int> searchFields() const;
  tui::Cmd searchKey(const tui::KeyMsg& k);
  tui::Cmd searchChanged(tui::Cmd inputCmd = {});
  void searchPaste(std::string_view text, int field);
  void refreshSearch() const;
  void previewSearch();
  void selectSearchMatch(int index);
  bool findSearch(int step);
  std::string expandedReplacement(size_t index) const;
  Options searchRenderOptions(const Options& o) const;
  std::vector<std::string> searchBar(int width, int rowMode, const Options& o) const;
  std::vector<std::string> searchBarIfActive(int width, const Options& o) const;

 public:
  std::pair<tui::Cmd, bool> vimSearchCommand(char32_t c, int count);

 private:
  // Vim mode.
  tui::Cmd handleVim(const tui::KeyMsg& k);
  tui::Cmd vimInsertKey(const tui::KeyMsg& k);
  tui::Cmd vimCommandKey(const tui::KeyMsg& k);
  tui::Cmd vimNormalKey(const tui::KeyMsg& k);
  tui::Cmd vimChar(char32_t c);
  tui::Cmd vimCommandChar(char32_t c);
  int takeCount();
  void applyMotionKeyN(char32_t key, int n);
  std::tuple<int64_t, bool, bool> motionTarget(char32_t key, int n) const;
  void applyPendingOperator(char32_t k);
  void applyOperator(char32_t o, int64_t start, int64_t end, bool lineWise);
  void operateVisual(char32_t o);
  void enterInsert(int64_t pos);
  void openLine(bool above);
  void toggleVisual(VimMode kind);
  int64_t deleteChars(int n);
  int64_t deleteToLineEnd();
  int64_t deleteCharRange(int64_t start, int64_t end);
  void paste(bool after);
  void setRegister(std::u32string_view text, bool lineWise);
  void vimClampNormal();
  bool inVisual() const { return inputMode == InputVim && (vim.mode == vimVisual || vim.mode == vimVisualLine); }
  void vimMove(int64_t target);

  // Mouse.
  std::optional<std::pair<int64_t, int64_t>> viewportPosition(int64_t row, int64_t col);
  void preparePointerSelection();

  std::u32string text;
  int64_t cursor = 0;
  int64_t selAnchor = -1;
  int64_t width = 80;
  int64_t height = 24;
  int64_t viewport = 0;
  WrapMode wrapMode = WrapChar;
  int64_t goalCol = 0;
  bool viewportDetached = false;
  SnapshotStack undo;
  SnapshotStack redo;
  EditKind coalesceKind = editNone;
  bool blurred = false;
  std::string placeholder;
  std::shared_ptr<Clipboard> clipboard;
  KeyMap keys;
  InputMode inputMode = InputPlain;
  VimState vim;
  mutable SearchState search;

  // A process-wide unique number for each state of the text, so caches
  // keyed on it never confuse two texts.
  uint64_t rev = 0;
  struct WrapCache {
    uint64_t rev = 0;
    int64_t width = 0;
    WrapMode mode = WrapChar;
    std::vector<VisualLine> rows;
  };
  mutable std::shared_ptr<WrapCache> wrapCache;
};

// New: the same as a default-constructed Model.
inline Model New() { return Model(); }

// Cleaning of incoming text (see the file comment); invalid UTF-8 becomes
// U+FFFD.
std::string sanitizeInput(std::string_view s);
// Removes nonspacing and enclosing marks (applied to clipboard pastes).
std::string stripCombiningMarks(std::string_view s);
bool isCombiningMark(char32_t c);
// Letters, decimal digits and "_".
bool isWordRune(char32_t c);
// Display width in cells, at least 1.
int runeCellWidth(char32_t c);

namespace detail {
bool isWordRuneSlow(char32_t c);
int runeCellWidthSlow(char32_t c);
}  // namespace detail
inline bool isWordRune(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return detail::isWordRuneSlow(c);
}
inline int runeCellWidth(char32_t c) { return (c >= 0x20 && c < 0x7F) ? 1 : detail::runeCellWidthSlow(c); }

}  // namespace quill
