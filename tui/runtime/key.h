// Keys and mouse events as the loop delivers them.
//
// A key has a type, the typed characters (for KeyType::kRunes and the space
// bar), an alt flag and a paste flag. Its name (String()) is how key maps
// write keys: "a", "A", "ctrl+c", "alt+f", "shift+tab", "enter", "esc",
// "backspace", "pgdown", "f7", " " (the space bar), "ctrl+shift+up". A
// bracketed paste is one key of type kRunes with the paste flag set and the
// whole pasted text; its name is the text in brackets ("[pasted]"), so a
// paste never matches a key binding.
#pragma once

#include <string>
#include <string_view>

namespace tui {

enum class KeyType : int {
  // Control characters keep their byte value.
  kNull = 0,  // ctrl+@
  kCtrlA = 1, kCtrlB, kCtrlC, kCtrlD, kCtrlE, kCtrlF, kCtrlG, kCtrlH,
  kTab = 9,  // ctrl+i
  kCtrlJ = 10, kCtrlK, kCtrlL,
  kEnter = 13,  // ctrl+m
  kCtrlN = 14, kCtrlO, kCtrlP, kCtrlQ, kCtrlR, kCtrlS, kCtrlT, kCtrlU, kCtrlV, kCtrlW, kCtrlX, kCtrlY, kCtrlZ,
  kEscape = 27,
  kCtrlBackslash = 28, kCtrlCloseBracket, kCtrlCaret, kCtrlUnderscore,
  kBackspace = 127,
  // Everything else.
  kRunes = -1,
  kUp = -2, kDown = -3, kRight = -4, kLeft = -5,
  kShiftTab = -6,
  kHome = -7, kEnd = -8, kPgUp = -9, kPgDown = -10,
  kCtrlPgUp = -11, kCtrlPgDown = -12,
  kDelete = -13, kInsert = -14, kSpace = -15,
  kCtrlUp = -16, kCtrlDown = -17, kCtrlRight = -18, kCtrlLeft = -19, kCtrlHome = -20, kCtrlEnd = -21,
  kShiftUp = -22, kShiftDown = -23, kShiftRight = -24, kShiftLeft = -25, kShiftHome = -26, kShiftEnd = -27,
  kCtrlShiftUp = -28, kCtrlShiftDown = -29, kCtrlShiftLeft = -30, kCtrlShiftRight = -31,
  kCtrlShiftHome = -32, kCtrlShiftEnd = -33,
  kF1 = -34, kF2 = -35, kF3 = -36, kF4 = -37, kF5 = -38, kF6 = -39, kF7 = -40, kF8 = -41, kF9 = -42,
  kF10 = -43, kF11 = -44, kF12 = -45, kF13 = -46, kF14 = -47, kF15 = -48, kF16 = -49, kF17 = -50,
  kF18 = -51, kF19 = -52, kF20 = -53,
};

struct KeyMsg {
  KeyType Type = KeyType::kRunes;
  std::u32string Runes;  // typed characters (kRunes, kSpace)
  bool Alt = false;
  bool Paste = false;

  // The key's name (see the file comment).
  std::string String() const;
  // The typed characters as UTF-8.
  std::string Text() const;
  bool operator==(const KeyMsg&) const = default;
};

// The name of a key type ("enter", "ctrl+c", "f7"); "" for kRunes.
std::string_view KeyTypeName(KeyType t);

// The key that has the given name: "ctrl+c", "alt+enter", "x", "é", " ",
// "shift+tab", "f5". Used where keys are synthesised (the palette, key
// forwarders, tests). An unknown multi-character name becomes runes.
KeyMsg KeyFromName(std::string_view name);
// A key of typed text (one key for all of it).
KeyMsg RunesKey(std::string_view text, bool alt = false);

enum class MouseAction { kPress, kRelease, kMotion };
enum class MouseButton {
  kNone, kLeft, kMiddle, kRight, kWheelUp, kWheelDown, kWheelLeft, kWheelRight, kBackward, kForward,
  kButton10, kButton11,
};

struct MouseMsg {
  int X = 0, Y = 0;  // cell column and row, from 0
  bool Shift = false, Alt = false, Ctrl = false;
  MouseAction Action = MouseAction::kPress;
  MouseButton Button = MouseButton::kNone;

  bool IsWheel() const {
    return Button == MouseButton::kWheelUp || Button == MouseButton::kWheelDown ||
           Button == MouseButton::kWheelLeft || Button == MouseButton::kWheelRight;
  }
  // "left press", "ctrl+wheel up", "motion", "right release"...
  std::string String() const;
  bool operator==(const MouseMsg&) const = default;
};

}  // namespace tui
