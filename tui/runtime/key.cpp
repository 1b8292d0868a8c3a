/*
 * Converts keys to the names key maps use and back, and gives mouse events a readable name. One
 * table of types and names serves both directions: KeyTypeName searches it by type for
 * KeyMsg::String, while KeyFromName searches it by name, then tries a few aliases and finally
 * takes the name as typed text. Text is held as code points, decoded from UTF-8 when a key is
 * built and encoded again by Text.
 */
#include "tui/runtime/key.h"

#include <array>
#include <utility>

#include "base/utf8.h"

namespace tui {
namespace {

struct Named {
  KeyType Type;
  std::string_view Name;
};

// Both searches stop at the first match, so a type or name entered twice is found only at its
// first entry. A type other than kRunes that is left out gets an empty name from String(), or just
// "alt+".
constexpr Named kNames[] = {
    {KeyType::kNull, "ctrl+@"},
    {KeyType::kCtrlA, "ctrl+a"}, {KeyType::kCtrlB, "ctrl+b"}, {KeyType::kCtrlC, "ctrl+c"},
    {KeyType::kCtrlD, "ctrl+d"}, {KeyType::kCtrlE, "ctrl+e"}, {KeyType::kCtrlF, "ctrl+f"},
    {KeyType::kCtrlG, "ctrl+g"}, {KeyType::kCtrlH, "ctrl+h"}, {KeyType::kTab, "tab"},
    {KeyType::kCtrlJ, "ctrl+j"}, {KeyType::kCtrlK, "ctrl+k"}, {KeyType::kCtrlL, "ctrl+l"},
    {KeyType::kEnter, "enter"}, {KeyType::kCtrlN, "ctrl+n"}, {KeyType::kCtrlO, "ctrl+o"},
    {KeyType::kCtrlP, "ctrl+p"}, {KeyType::kCtrlQ, "ctrl+q"}, {KeyType::kCtrlR, "ctrl+r"},
    {KeyType::kCtrlS, "ctrl+s"}, {KeyType::kCtrlT, "ctrl+t"}, {KeyType::kCtrlU, "ctrl+u"},
    {KeyType::kCtrlV, "ctrl+v"}, {KeyType::kCtrlW, "ctrl+w"}, {KeyType::kCtrlX, "ctrl+x"},
    {KeyType::kCtrlY, "ctrl+y"}, {KeyType::kCtrlZ, "ctrl+z"}, {KeyType::kEscape, "esc"},
    {KeyType::kCtrlBackslash, "ctrl+\\"}, {KeyType::kCtrlCloseBracket, "ctrl+]"},
    {KeyType::kCtrlCaret, "ctrl+^"}, {KeyType::kCtrlUnderscore, "ctrl+_"},
    {KeyType::kBackspace, "backspace"},
    {KeyType::kUp, "up"}, {KeyType::kDown, "down"}, {KeyType::kRight, "right"}, {KeyType::kLeft, "left"},
    {KeyType::kShiftTab, "shift+tab"}, {KeyType::kHome, "home"}, {KeyType::kEnd, "end"},
    {KeyType::kPgUp, "pgup"}, {KeyType::kPgDown, "pgdown"}, {KeyType::kCtrlPgUp, "ctrl+pgup"},
    {KeyType::kCtrlPgDown, "ctrl+pgdown"}, {KeyType::kDelete, "delete"}, {KeyType::kInsert, "insert"},
    {KeyType::kSpace, " "},
    {KeyType::kCtrlUp, "ctrl+up"}, {KeyType::kCtrlDown, "ctrl+down"}, {KeyType::kCtrlRight, "ctrl+right"},
    {KeyType::kCtrlLeft, "ctrl+left"}, {KeyType::kCtrlHome, "ctrl+home"}, {KeyType::kCtrlEnd, "ctrl+end"},
    {KeyType::kShiftUp, "shift+up"}, {KeyType::kShiftDown, "shift+down"},
    {KeyType::kShiftRight, "shift+right"}, {KeyType::kShiftLeft, "shift+left"},
    {KeyType::kShiftHome, "shift+home"}, {KeyType::kShiftEnd, "shift+end"},
    {KeyType::kCtrlShiftUp, "ctrl+shift+up"}, {KeyType::kCtrlShiftDown, "ctrl+shift+down"},
    {KeyType::kCtrlShiftLeft, "ctrl+shift+left"}, {KeyType::kCtrlShiftRight, "ctrl+shift+right"},
    {KeyType::kCtrlShiftHome, "ctrl+shift+home"}, {KeyType::kCtrlShiftEnd, "ctrl+shift+end"},
    {KeyType::kF1, "f1"}, {KeyType::kF2, "f2"}, {KeyType::kF3, "f3"}, {KeyType::kF4, "f4"},
    {KeyType::kF5, "f5"}, {KeyType::kF6, "f6"}, {KeyType::kF7, "f7"}, {KeyType::kF8, "f8"},
    {KeyType::kF9, "f9"}, {KeyType::kF10, "f10"}, {KeyType::kF11, "f11"}, {KeyType::kF12, "f12"},
    {KeyType::kF13, "f13"}, {KeyType::kF14, "f14"}, {KeyType::kF15, "f15"}, {KeyType::kF16, "f16"},
    {KeyType::kF17, "f17"}, {KeyType::kF18, "f18"}, {KeyType::kF19, "f19"}, {KeyType::kF20, "f20"},
};

std::u32string DecodeAll(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    auto [cp, n] = lp::DecodeRune(s);
    out.push_back(cp);
    // Advances at least one byte even when the decoder reports a length of zero, so the loop ends
    // on every input.
    s.remove_prefix(n ? n : 1);
  }
  return out;
}

}  // namespace

std::string_view KeyTypeName(KeyType t) {
  for (const auto& n : kNames)
    if (n.Type == t) return n.Name;
  return "";
}

std::string KeyMsg::Text() const {
  std::string out;
  for (char32_t r : Runes) lp::AppendRune(out, r);
  return out;
}

// The brackets keep a pasted "q" ("[q]") apart from a typed "q"; with alt it is "alt+[q]". Paste
// has no effect on the name of other types.
std::string KeyMsg::String() const {
  std::string out;
  if (Alt) out += "alt+";
  if (Type == KeyType::kRunes) {
    if (Paste) out += '[';
    out += Text();
    if (Paste) out += ']';
    return out;
  }
  out += KeyTypeName(Type);
  return out;
}

KeyMsg RunesKey(std::string_view text, bool alt) {
  KeyMsg k;
  k.Type = KeyType::kRunes;
  k.Runes = DecodeAll(text);
  k.Alt = alt;
  return k;
}

KeyMsg KeyFromName(std::string_view name) {
  KeyMsg k;
  // The size check leaves a bare "alt+" to become four runes. Otherwise the rest is looked up as a
  // full name: "alt+ctrl+c" gives kCtrlC with Alt set, and a repeated prefix still sets one flag.
  if (name.size() > 4 && name.starts_with("alt+")) {
    k = KeyFromName(name.substr(4));
    k.Alt = true;
    return k;
  }
  for (const auto& n : kNames) {
    if (n.Name == name) {
      k.Type = n.Type;
      // The space key carries its character too, so Text() returns " " and == matches other space
      // keys that hold it.
      if (n.Type == KeyType::kSpace) k.Runes.assign(1, U' ');
      return k;
    }
  }
  // Aliases some key maps use.
  static constexpr std::pair<std::string_view, KeyType> kAliases[] = {
      {"space", KeyType::kSpace}, {"escape", KeyType::kEscape}, {"return", KeyType::kEnter},
      {"del", KeyType::kDelete}, {"pageup", KeyType::kPgUp}, {"pagedown", KeyType::kPgDown},
      {"ctrl+i", KeyType::kTab}, {"ctrl+m", KeyType::kEnter}, {"ctrl+[", KeyType::kEscape},
  };
  // Aliases work one way: "ctrl+m" gives kEnter, whose String() is "enter".
  for (auto [alias, t] : kAliases) {
    if (alias == name) {
      k.Type = t;
      if (t == KeyType::kSpace) k.Runes.assign(1, U' ');
      return k;
    }
  }
  // An empty name also ends here, as a kRunes key without runes.
  return RunesKey(name);
}

std::string MouseMsg::String() const {
  std::string out;
  if (Ctrl) out += "ctrl+";
  if (Alt) out += "alt+";
  if (Shift) out += "shift+";
  // Indexed by the value of MouseButton, so the order must match the enum: kWheelUp is 4 and finds
  // "wheel up". "none" only holds place 0, as kNone returns before the lookup.
  static constexpr std::array<std::string_view, 12> kButtons = {
      "none", "left", "middle", "right", "wheel up", "wheel down", "wheel left", "wheel right",
      "backward", "forward", "button 10", "button 11"};
  // Without a button only the action is named, after any modifiers, as in "shift+motion"; a press
  // gives "unknown".
  if (Button == MouseButton::kNone) {
    out += Action == MouseAction::kMotion ? "motion" : Action == MouseAction::kRelease ? "release" : "unknown";
    return out;
  }
  out += kButtons[static_cast<size_t>(Button)];
  // Wheel names leave out the action, so a binding needs just "ctrl+wheel up".
  if (!IsWheel()) {
    out += Action == MouseAction::kPress ? " press" : Action == MouseAction::kRelease ? " release" : " motion";
  }
  return out;
}

}  // namespace tui
