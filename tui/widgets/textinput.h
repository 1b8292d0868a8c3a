// A single-line text input: prompt, value or placeholder, a cursor that
// blinks, is steady or hidden, an optional character limit, password echo,
// horizontal scrolling at a fixed width, word moves and deletions, pastes.
//
// Characters are grapheme clusters: moves, deletions, the cursor and
// password echo take a letter with its combining marks, an emoji sequence
// or a flag as one.
//
// Keys (KeyMap): left/ctrl+b and right/ctrl+f move by a character;
// alt+left/ctrl+left/alt+b and alt+right/ctrl+right/alt+f by a word;
// home/ctrl+a and end/ctrl+e to the ends; backspace/ctrl+h and
// delete/ctrl+d delete a character; alt+backspace/ctrl+w and
// alt+delete/alt+d a word; ctrl+u everything before the cursor and ctrl+k
// everything after it. Typed and pasted characters are inserted at the
// cursor; tabs and line breaks become blanks and other control characters
// are dropped. Only a focused input takes keys.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "tui/style/style.h"
#include "tui/widgets/keybinding.h"

namespace tui {

enum class CursorMode { kBlink, kStatic, kHide };

struct CursorBlinkMsg {
  int ID = 0;
  int Tag = 0;
};

// The text cursor: one cell drawn reversed in `style` while shown; in its
// blink-off phase (`blink` true) drawn in `textStyle`.
class Cursor {
 public:
  Cursor();
  tui::Style style;      // the cursor cell while shown (rendered reversed)
  tui::Style textStyle;  // the cell in the blink-off phase
  bool blink = true;     // true: in the blink-off phase
  std::chrono::milliseconds blinkSpeed{530};

  CursorMode Mode() const { return mode_; }
  // Sets the mode; returns the blink command for kBlink while focused.
  Cmd SetMode(CursorMode m);
  Cmd Focus();
  void Blur();
  bool Focused() const { return focus_; }
  void SetChar(std::string ch) { char_ = std::move(ch); }
  Cmd BlinkCmd();
  Cmd Update(const Msg& msg);
  std::string View() const;

 private:
  int id_;
  int tag_ = 0;
  bool focus_ = false;
  CursorMode mode_ = CursorMode::kBlink;
  std::string char_ = " ";
};

enum class EchoMode { kNormal, kPassword, kNone };

struct TextInputKeyMap {
  Binding CharacterForward{{"right", "ctrl+f"}};
  Binding CharacterBackward{{"left", "ctrl+b"}};
  Binding WordForward{{"alt+right", "ctrl+right", "alt+f"}};
  Binding WordBackward{{"alt+left", "ctrl+left", "alt+b"}};
  Binding DeleteWordBackward{{"alt+backspace", "ctrl+w"}};
  Binding DeleteWordForward{{"alt+delete", "alt+d"}};
  Binding DeleteAfterCursor{{"ctrl+k"}};
  Binding DeleteBeforeCursor{{"ctrl+u"}};
  Binding DeleteCharacterBackward{{"backspace", "ctrl+h"}};
  Binding DeleteCharacterForward{{"delete", "ctrl+d"}};
  Binding LineStart{{"home", "ctrl+a"}};
  Binding LineEnd{{"end", "ctrl+e"}};
};

class TextInput {
 public:
  TextInput();

  std::string prompt = "> ";
  std::string placeholder;
  EchoMode echoMode = EchoMode::kNormal;
  char32_t echoCharacter = U'*';
  int charLimit = 0;  // characters (code points); 0 = no limit
  int width = 0;      // cells for the value; 0 = as long as the value
  tui::Style promptStyle, textStyle, placeholderStyle;
  tui::Cursor cursor;
  TextInputKeyMap keyMap;

  void SetValue(std::string_view v);
  std::string Value() const;
  // Cursor position in code points (always at the start of a cluster).
  int Position() const { return pos_; }
  // Cells from the start of View() to the cursor cell (to place the
  // terminal's cursor there).
  int CursorColumn() const;
  void SetCursor(int pos);
  void CursorStart() { SetCursor(0); }
  void CursorEnd() { SetCursor(static_cast<int>(value_.size())); }
  Cmd Focus();
  void Blur();
  bool Focused() const { return focus_; }
  void Reset();

  // Keys (when focused), pastes and the cursor's blink messages.
  Cmd Update(const Msg& msg);
  std::string View() const;

 private:
  void InsertRunes(std::u32string_view r);
  void HandleOverflow();
  void WordBackward();
  void WordForward();
  void DeleteWordBackward();
  void DeleteWordForward();
  std::string EchoTransform(std::u32string_view r) const;
  // Code point indices where clusters start, then value_.size().
  std::vector<int> Bounds() const;
  int CellWidth(int from, int to) const;
  int PreviousBound() const;  // the cluster start before pos_
  int NextBound() const;      // the cluster start after pos_ (or the end)  // cells the code points [from, to) are drawn in
  std::string PlaceholderView() const;

  std::u32string value_;
  int pos_ = 0;
  bool focus_ = false;
  int offset_ = 0, offsetRight_ = 0;  // visible window [offset_, offsetRight_) when width > 0
};

}  // namespace tui
