// Turns the bytes a terminal sends into key and mouse events.
//
// Understands: printable UTF-8 (one key per code point), control keys
// ("ctrl+a", "enter", "tab", "backspace"), CSI and SS3 sequences of xterm,
// kitty (legacy and CSI u), tmux, rxvt and the Linux console with their
// modifiers, alt+key as an ESC prefix, SGR (1006) and X10 mouse reports,
// and bracketed paste (one key with the paste flag and the whole text,
// line breaks as "\n").
//
// The parser keeps incomplete input between calls. A lone ESC stays
// pending until more bytes arrive or the caller, after kEscTimeout without
// input, calls Flush(); then it is the esc key.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tui/runtime/key.h"

namespace tui {

using InputEvent = std::variant<KeyMsg, MouseMsg>;

class InputParser {
 public:
  static constexpr std::chrono::milliseconds kEscTimeout{50};
  // Pastes longer than this are cut (the rest is dropped, not typed).
  static constexpr size_t kMaxPaste = 64 << 20;

  // Parses bytes; complete events are appended to out.
  void Feed(std::string_view bytes, std::vector<InputEvent>& out);
  // True when input waits for more bytes.
  bool Pending() const { return !buf_.empty() || inPaste_; }
  // True when a paste is being collected (no time-out applies then).
  bool InPaste() const { return inPaste_; }
  // Resolves pending input as if no more bytes will follow it: a lone ESC
  // becomes "esc", ESC + a byte alt+that key, an unfinished sequence is
  // dropped. An unfinished paste is kept.
  void Flush(std::vector<InputEvent>& out);

 private:
  void Parse(std::vector<InputEvent>& out, bool atEnd);
  // Parses one event at buf_[i]; returns bytes used, 0 when incomplete.
  size_t ParseOne(size_t i, std::vector<InputEvent>& out, bool atEnd);
  size_t ParseCSI(size_t i, std::vector<InputEvent>& out, bool atEnd);
  size_t ParseSS3(size_t i, std::vector<InputEvent>& out, bool atEnd);
  void EndPaste(std::vector<InputEvent>& out);

  std::string buf_;
  bool inPaste_ = false;
  std::string paste_;
};

}  // namespace tui
