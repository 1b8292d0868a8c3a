/*
 * Turns raw terminal bytes into key and mouse events, even when a read cuts a sequence in the
 * middle. Feeding and flushing both run the same loop over buf_, which passes each position to
 * ParseOne and from there to the escape sequence parsers. Each of these returns the number of
 * bytes it used, and 0 means that more are needed, so the rest stays in buf_. A flush settles
 * unfinished input instead of waiting. A paste marker switches the loop to collecting text in
 * paste_ until the end marker arrives.
 */
#include "tui/runtime/input_parser.h"

#include <optional>

#include "base/utf8.h"

namespace tui {
namespace {

constexpr char kEscByte = '\x1b';
constexpr std::string_view kPasteEnd = "\x1b[201~";

KeyMsg Key(KeyType t, bool alt = false) {
  KeyMsg k;
  k.Type = t;
  k.Alt = alt;
  // Space has its own type but also carries its character, so code that inserts Runes needs no
  // special case.
  if (t == KeyType::kSpace) k.Runes.assign(1, U' ');
  return k;
}

KeyMsg Rune(char32_t r, bool alt = false) {
  KeyMsg k;
  k.Type = KeyType::kRunes;
  k.Runes.push_back(r);
  k.Alt = alt;
  return k;
}

// Relies on the key types for control bytes having the byte itself as their value; 0x7f is the
// exception.
KeyMsg ControlKey(unsigned char c) {
  if (c == 0x7f) return Key(KeyType::kBackspace);
  return Key(static_cast<KeyType>(c));
}

// Applies xterm modifier bits (parameter value - 1: 1 shift, 2 alt, 4 ctrl, 8 meta).
KeyMsg WithModifiers(KeyType base, int mod) {
  // A parameter of 6 gives bits 5, which is ctrl and shift; 0 and 1 both mean no modifier.
  int bits = mod > 1 ? mod - 1 : 0;
  bool shift = bits & 1, alt = (bits & 2) || (bits & 8), ctrl = bits & 4;
  KeyType t = base;
  auto pick = [&](KeyType s, KeyType c, KeyType cs) {
    if (ctrl && shift) t = cs;
    else if (ctrl) t = c;
    else if (shift) t = s;
  };
  // Combinations without a type of their own fall back to the base key, so shift+PgUp arrives as
  // PgUp. Alt is never part of the type and travels as a flag.
  switch (base) {
    case KeyType::kUp: pick(KeyType::kShiftUp, KeyType::kCtrlUp, KeyType::kCtrlShiftUp); break;
    case KeyType::kDown: pick(KeyType::kShiftDown, KeyType::kCtrlDown, KeyType::kCtrlShiftDown); break;
    case KeyType::kLeft: pick(KeyType::kShiftLeft, KeyType::kCtrlLeft, KeyType::kCtrlShiftLeft); break;
    case KeyType::kRight: pick(KeyType::kShiftRight, KeyType::kCtrlRight, KeyType::kCtrlShiftRight); break;
    case KeyType::kHome: pick(KeyType::kShiftHome, KeyType::kCtrlHome, KeyType::kCtrlShiftHome); break;
    case KeyType::kEnd: pick(KeyType::kShiftEnd, KeyType::kCtrlEnd, KeyType::kCtrlShiftEnd); break;
    case KeyType::kPgUp: if (ctrl) t = KeyType::kCtrlPgUp; break;
    case KeyType::kPgDown: if (ctrl) t = KeyType::kCtrlPgDown; break;
    case KeyType::kTab: if (shift) t = KeyType::kShiftTab; break;
    default: break;
  }
  return Key(t, alt);
}

// The values of the function keys descend from kF1, so F3 is kF1 - 2. Reordering them in the enum
// breaks this.
KeyType FunctionKey(int n) { return static_cast<KeyType>(static_cast<int>(KeyType::kF1) - (n - 1)); }

// The offsets differ because the codes have gaps: 15 is F5 but 17 is F6, 21 is F10 but 23 is F11,
// and 34 ends at F20.
std::optional<KeyType> TildeKey(int code) {
  switch (code) {
    case 1: case 7: return KeyType::kHome;
    case 2: return KeyType::kInsert;
    case 3: return KeyType::kDelete;
    case 4: case 8: return KeyType::kEnd;
    case 5: return KeyType::kPgUp;
    case 6: return KeyType::kPgDown;
    case 11: case 12: case 13: case 14: case 15: return FunctionKey(code - 10);
    case 17: case 18: case 19: case 20: case 21: return FunctionKey(code - 11);
    case 23: case 24: case 25: case 26: return FunctionKey(code - 12);
    case 28: case 29: return FunctionKey(code - 13);
    case 31: case 32: case 33: case 34: return FunctionKey(code - 14);
    default: return std::nullopt;
  }
}

// An empty field becomes -1, so that At can tell it from a real 0: "1;;5" gives 1, -1, 5, and an
// empty string gives a single -1.
std::vector<int> Params(std::string_view p) {
  std::vector<int> out;
  int cur = 0;
  bool any = false, skip = false;
  for (char c : p) {
    if (c == ';') {
      out.push_back(any ? cur : -1);
      cur = 0, any = false, skip = false;
    } else if (c == ':') {
      skip = true;  // sub-parameters are not used
    } else if (c >= '0' && c <= '9' && !skip) {
      // Further digits are ignored once the value reaches 100000, so it stays below a million and
      // cannot overflow.
      if (cur < 100000) cur = cur * 10 + (c - '0');
      any = true;
    }
  }
  out.push_back(any ? cur : -1);
  return out;
}

int At(const std::vector<int>& p, size_t i, int def) { return i < p.size() && p[i] >= 0 ? p[i] : def; }

// The low two bits choose a button within a group, and bits 64 and 128 choose the group. For
// example, 65 is the wheel group with index 1, wheel down, and 16 is the left button with ctrl.
MouseMsg DecodeMouse(int b, int x, int y, bool release) {
  MouseMsg m;
  m.X = x;
  m.Y = y;
  m.Shift = b & 4;
  m.Alt = b & 8;
  m.Ctrl = b & 16;
  int low = b & 3;
  if (b & 64) {
    static constexpr MouseButton kWheel[] = {MouseButton::kWheelUp, MouseButton::kWheelDown,
                                             MouseButton::kWheelLeft, MouseButton::kWheelRight};
    m.Button = kWheel[low];
  } else if (b & 128) {
    static constexpr MouseButton kExtra[] = {MouseButton::kBackward, MouseButton::kForward,
                                             MouseButton::kButton10, MouseButton::kButton11};
    m.Button = kExtra[low];
  } else {
    static constexpr MouseButton kMain[] = {MouseButton::kLeft, MouseButton::kMiddle, MouseButton::kRight,
                                            MouseButton::kNone};
    m.Button = kMain[low];
  }
  // Motion is tested first, so a drag (32) or a move without a button (35) is not taken for a
  // press or release. A main-group code of 3 names no button and counts as a release.
  if (b & 32)
    m.Action = MouseAction::kMotion;
  else if (release || (m.Button == MouseButton::kNone && !(b & 64) && !(b & 128)))
    m.Action = MouseAction::kRelease;
  else
    m.Action = MouseAction::kPress;
  return m;
}

}  // namespace

void InputParser::Feed(std::string_view bytes, std::vector<InputEvent>& out) {
  buf_.append(bytes);
  Parse(out, false);
}

// Resolves what Feed left waiting, such as a lone ESC. A paste still missing its end marker stays
// open.
void InputParser::Flush(std::vector<InputEvent>& out) { Parse(out, true); }

// Line ends become a single newline each, so "a\r\nb\rc" turns into three lines. The whole paste
// is one key event, sent even when it is empty.
void InputParser::EndPaste(std::vector<InputEvent>& out) {
  std::string text;
  text.reserve(paste_.size());
  for (size_t i = 0; i < paste_.size(); ++i) {
    char c = paste_[i];
    if (c == '\r') {
      text += '\n';
      if (i + 1 < paste_.size() && paste_[i + 1] == '\n') ++i;
    } else {
      text += c;
    }
  }
  KeyMsg k = RunesKey(lp::ToValidUTF8(text));
  k.Paste = true;
  paste_.clear();
  inPaste_ = false;
  out.emplace_back(std::move(k));
}

void InputParser::Parse(std::vector<InputEvent>& out, bool atEnd) {
  size_t i = 0;
  while (i < buf_.size()) {
    if (inPaste_) {
      size_t end = buf_.find(kPasteEnd, i);
      if (end == std::string::npos) {
        // Keep a tail that may be the start of the end marker.
        size_t keep = 0;
        // The longest match is tried first. The marker has six bytes, so at most five are held
        // back: text ending in ESC [ 2 keeps three bytes in buf_ for the next search.
        for (size_t k = std::min(kPasteEnd.size() - 1, buf_.size() - i); k > 0; --k) {
          if (std::string_view(buf_).substr(buf_.size() - k) == kPasteEnd.substr(0, k)) {
            keep = k;
            break;
          }
        }
        size_t take = buf_.size() - i - keep;
        // Text beyond the limit is dropped but still consumed, so buf_ does not grow and the end
        // marker is still found.
        if (paste_.size() < kMaxPaste) paste_.append(buf_, i, std::min(take, kMaxPaste - paste_.size()));
        i += take;
        break;
      }
      if (paste_.size() < kMaxPaste) paste_.append(buf_, i, std::min(end - i, kMaxPaste - paste_.size()));
      i = end + kPasteEnd.size();
      EndPaste(out);
      continue;
    }
    size_t used = ParseOne(i, out, atEnd);
    // The bytes from here on are an unfinished sequence and are parsed again from their start when
    // more arrive.
    if (used == 0) break;
    i += used;
  }
  buf_.erase(0, i);
}

size_t InputParser::ParseOne(size_t i, std::vector<InputEvent>& out, bool atEnd) {
  const std::string& s = buf_;
  size_t n = s.size();
  auto c = static_cast<unsigned char>(s[i]);
  if (c == kEscByte) {
    if (i + 1 >= n) {
      // A lone ESC may be the Escape key or the start of a sequence, and only a flush decides for
      // the key.
      if (!atEnd) return 0;
      out.emplace_back(Key(KeyType::kEscape));
      return 1;
    }
    char next = s[i + 1];
    if (next == '[') return ParseCSI(i, out, atEnd);
    if (next == 'O') return ParseSS3(i, out, atEnd);
    // ESC prefix: alt + the key that follows (also ESC ESC [ A = alt+up).
    std::vector<InputEvent> inner;
    // The inner events are collected apart so that alt is set on these keys only. If the inner
    // part is unfinished, the ESC stays in the buffer with it.
    size_t used = ParseOne(i + 1, inner, atEnd);
    if (used == 0) return 0;
    for (auto& ev : inner) {
      if (auto* k = std::get_if<KeyMsg>(&ev)) k->Alt = true;
      out.push_back(std::move(ev));
    }
    return used + 1;
  }
  if (c < 0x20 || c == 0x7f) {
    out.emplace_back(ControlKey(c));
    return 1;
  }
  if (c == ' ') {
    out.emplace_back(Key(KeyType::kSpace));
    return 1;
  }
  if (c < 0x80) {
    out.emplace_back(Rune(c));
    return 1;
  }
  // UTF-8: wait for the rest of a sequence that was cut between reads.
  size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  // The first byte tells the length. E2 82 waits for its third byte, but E2 41 can never become
  // valid and is decoded at once.
  if (i + need > n && !atEnd) {
    bool continuation = true;
    for (size_t k = i + 1; k < n; ++k) continuation = continuation && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
    if (continuation) return 0;
  }
  auto [cp, len] = lp::DecodeRune(std::string_view(s).substr(i));
  out.emplace_back(Rune(cp));
  // A length of 0 would read as "wait for more" and stall the loop, so at least one byte is used.
  return len ? len : 1;
}

size_t InputParser::ParseSS3(size_t i, std::vector<InputEvent>& out, bool atEnd) {
  const std::string& s = buf_;
  size_t n = s.size();
  size_t j = i + 2;
  int mod = 1;
  // Some terminals put one modifier digit before the final letter: ESC O 5 A is ctrl+up.
  if (j < n && s[j] >= '0' && s[j] <= '9') {
    mod = s[j] - '0';
    ++j;
  }
  if (j >= n) {
    if (!atEnd) return 0;
    out.emplace_back(Rune('O', true));
    // Only ESC and O are used, so a digit read above is parsed next as a key of its own.
    return 2;
  }
  char f = s[j];
  std::optional<KeyType> t;
  switch (f) {
    case 'A': t = KeyType::kUp; break;
    case 'B': t = KeyType::kDown; break;
    case 'C': t = KeyType::kRight; break;
    case 'D': t = KeyType::kLeft; break;
    case 'H': t = KeyType::kHome; break;
    case 'F': t = KeyType::kEnd; break;
    case 'P': t = KeyType::kF1; break;
    case 'Q': t = KeyType::kF2; break;
    case 'R': t = KeyType::kF3; break;
    case 'S': t = KeyType::kF4; break;
    case 'M': t = KeyType::kEnter; break;
    case 'a': t = KeyType::kUp, mod = 5; break;  // rxvt ctrl+arrows
    case 'b': t = KeyType::kDown, mod = 5; break;
    case 'c': t = KeyType::kRight, mod = 5; break;
    case 'd': t = KeyType::kLeft, mod = 5; break;
    default: break;
  }
  if (!t) {
    // Not a key we know: alt+O, and the byte is parsed on its own.
    out.emplace_back(Rune('O', true));
    return 2;
  }
  out.emplace_back(WithModifiers(*t, mod));
  return j + 1 - i;
}

// Reads parameter bytes, then intermediate bytes, then one final byte that selects the meaning.
// ESC [ 1 ; 5 A has the parameters 1 and 5 and the final A, so it yields ctrl+up and uses six
// bytes.
size_t InputParser::ParseCSI(size_t i, std::vector<InputEvent>& out, bool atEnd) {
  const std::string& s = buf_;
  size_t n = s.size();
  size_t j = i + 2;
  // X10 mouse: ESC [ M b x y.
  if (j < n && s[j] == 'M') {
    if (j + 3 >= n) {
      // Any byte may follow here, so the three are counted and not scanned for a final byte.
      if (!atEnd) return 0;
      return n - i;
    }
    // The button is sent with 32 added. Coordinates start at 1 and also have 32 added, so taking
    // off 33 makes them start at 0.
    int b = static_cast<unsigned char>(s[j + 1]) - 32;
    int x = static_cast<unsigned char>(s[j + 2]) - 33;
    int y = static_cast<unsigned char>(s[j + 3]) - 33;
    if (b >= 0 && x >= 0 && y >= 0) out.emplace_back(DecodeMouse(b, x, y, false));
    return j + 4 - i;
  }
  size_t pstart = j;
  while (j < n && s[j] >= 0x30 && s[j] <= 0x3f) ++j;
  size_t pend = j;
  while (j < n && s[j] >= 0x20 && s[j] <= 0x2f) ++j;
  if (j >= n) {
    if (!atEnd) return 0;
    // ESC [ with nothing after it is what alt+[ sends, so a flush reports that key.
    if (n - i == 2) out.emplace_back(Rune('[', true));
    return n - i;  // unfinished sequence: dropped
  }
  auto f = static_cast<unsigned char>(s[j]);
  if (f < 0x40 || f > 0x7e) {
    // Broken sequence: alt+[ and go on with the next byte.
    out.emplace_back(Rune('[', true));
    return 2;
  }
  size_t used = j + 1 - i;
  // A view into buf_, valid because the buffer is not changed until the loop in Parse has ended.
  std::string_view raw = std::string_view(s).substr(pstart, pend - pstart);
  bool priv = !raw.empty() && (raw[0] == '<' || raw[0] == '?' || raw[0] == '>' || raw[0] == '=');
  std::string_view params = priv ? raw.substr(1) : raw;
  auto p = Params(params);

  if (priv && raw[0] == '<' && (f == 'M' || f == 'm')) {
    // ESC [ < 0;10;5 M is a left press at column 9, row 4, counted from 0; a final m marks the
    // release.
    int b = At(p, 0, 0), x = At(p, 1, 1), y = At(p, 2, 1);
    out.emplace_back(DecodeMouse(b, x - 1, y - 1, f == 'm'));
    return used;
  }
  if (priv) return used;  // replies to queries and other private reports

  if (f == '[') {
    // Linux console F1-F5: ESC [ [ A..E.
    if (j + 1 >= n) return atEnd ? n - i : 0;
    // The letter follows the second bracket, so one more byte is used: ESC [ [ C is F3 in four
    // bytes.
    char k = s[j + 1];
    if (k >= 'A' && k <= 'E') out.emplace_back(Key(FunctionKey(k - 'A' + 1)));
    return used + 1;
  }
  int mod = At(p, 1, 1);
  switch (f) {
    case 'A': out.emplace_back(WithModifiers(KeyType::kUp, mod)); return used;
    case 'B': out.emplace_back(WithModifiers(KeyType::kDown, mod)); return used;
    case 'C': out.emplace_back(WithModifiers(KeyType::kRight, mod)); return used;
    case 'D': out.emplace_back(WithModifiers(KeyType::kLeft, mod)); return used;
    case 'H': out.emplace_back(WithModifiers(KeyType::kHome, mod)); return used;
    case 'F': out.emplace_back(WithModifiers(KeyType::kEnd, mod)); return used;
    // The sequence itself already means shift, so only alt is taken from the modifier.
    case 'Z': out.emplace_back(Key(KeyType::kShiftTab, (mod - 1) & 2)); return used;
    case 'P': case 'Q': case 'R': case 'S':
      out.emplace_back(WithModifiers(FunctionKey(f - 'P' + 1), mod));
      return used;
    case 'a': out.emplace_back(WithModifiers(KeyType::kUp, 2)); return used;  // rxvt shift+arrows
    case 'b': out.emplace_back(WithModifiers(KeyType::kDown, 2)); return used;
    case 'c': out.emplace_back(WithModifiers(KeyType::kRight, 2)); return used;
    case 'd': out.emplace_back(WithModifiers(KeyType::kLeft, 2)); return used;
    case 'I': case 'O': return used;  // focus in/out
    case '~': case '^': case '$': case '@': {
      int code = At(p, 0, 0);
      // From here the loop in Parse stops looking for keys and collects text until the end marker.
      if (f == '~' && code == 200) {
        inPaste_ = true;
        paste_.clear();
        return used;
      }
      if (f == '^') mod = 5;       // rxvt ctrl
      else if (f == '$') mod = 2;  // rxvt shift
      else if (f == '@') mod = 6;  // rxvt ctrl+shift
      // An unknown code, including a paste end marker outside a paste, is used up without an
      // event.
      if (auto t = TildeKey(code)) out.emplace_back(WithModifiers(*t, mod));
      return used;
    }
    case 'u': {
      // CSI u (kitty, fixterms): code point and modifiers.
      int code = At(p, 0, 0);
      int bits = mod > 1 ? mod - 1 : 0;
      bool alt = (bits & 2) || (bits & 8), ctrl = bits & 4, shift = bits & 1;
      KeyMsg k;
      switch (code) {
        case 13: k = Key(KeyType::kEnter); break;
        case 9: k = Key(shift ? KeyType::kShiftTab : KeyType::kTab); break;
        case 27: k = Key(KeyType::kEscape); break;
        case 127: case 8: k = Key(KeyType::kBackspace); break;
        case 32: k = Key(ctrl ? KeyType::kNull : KeyType::kSpace); break;
        default:
          // Zero, surrogates and values past the Unicode range are not characters and give no
          // event.
          if (code <= 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return used;
          if (ctrl && code >= 'a' && code <= 'z') {
            // Gives the same key as the plain control byte: ctrl+c is 99 - 97 + 1 = 3.
            k = Key(static_cast<KeyType>(code - 'a' + 1));
          } else if (ctrl && code >= '@' && code <= '_') {
            k = Key(static_cast<KeyType>(code - '@'));
          } else {
            char32_t r = static_cast<char32_t>(code);
            // The code names the unshifted key, so shift is applied here, to ASCII letters only.
            if (shift && r >= 'a' && r <= 'z') r = r - 'a' + 'A';
            k = Rune(r);
          }
      }
      k.Alt = alt;
      out.emplace_back(std::move(k));
      return used;
    }
    default:
      return used;  // a sequence without a key: ignored
  }
}

}  // namespace tui
