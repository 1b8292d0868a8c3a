/*
 * Edits one line of text and draws it with a blinking cursor. The text is kept in value_ as code
 * points, and pos_, offset_ and offsetRight_ are indices into it. Bounds finds where the grapheme
 * clusters start, and cursor moves, deletions and the visible window work on those, so an accented
 * letter or a joined emoji acts as one character. Update changes text and position and then calls
 * HandleOverflow, which picks the window that View draws. Cursor blinks through its own chain of
 * tagged messages, started by Focus.
 */
#include "tui/widgets/textinput.h"

#include <utf8proc.h>

#include <algorithm>
#include <atomic>

#include "base/utf8.h"
#include "tui/style/text.h"

namespace tui {
namespace {

// Shared by all cursors, so that each one constructed gets its own id and can tell its blink
// messages from those of others.
std::atomic<int> gCursorID{1};

std::string Utf8(std::u32string_view r) {
  std::string out;
  for (char32_t c : r) lp::AppendRune(out, c);
  return out;
}

bool IsSpace(char32_t c) { return c == U' ' || c == U'\t' || c == 0x00A0 || c == 0x3000; }

// Turns text into a single line without control characters. Both ways in for new text, SetValue
// and InsertRunes, go through here, so drawing can rely on it.
std::u32string Sanitize(std::u32string_view in) {
  std::u32string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    // Drops the first half of a CR LF pair, so the pair becomes one blank instead of two.
    if (c == U'\r' && i + 1 < in.size() && in[i + 1] == U'\n') continue;
    if (c == U'\t' || c == U'\n' || c == U'\r') {
      out.push_back(U' ');
    } else if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) {
      continue;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

int RuneW(char32_t c) { return RuneWidth(c); }

}  // namespace

Cursor::Cursor() : id_(gCursorID.fetch_add(1)) {}

Cmd Cursor::BlinkCmd() {
  if (mode_ != CursorMode::kBlink) return {};
  // The new tag makes a blink message that is still pending stale, so only one chain stays alive
  // however often this is called.
  int id = id_, tag = ++tag_;
  return tui::Tick(blinkSpeed, [id, tag](auto) -> Msg { return CursorBlinkMsg{id, tag}; });
}

Cmd Cursor::SetMode(CursorMode m) {
  mode_ = m;
  // blink set to true means the cursor is not drawn: View then renders the character as plain
  // text.
  blink = m == CursorMode::kHide || !focus_;
  if (m == CursorMode::kBlink && focus_) return BlinkCmd();
  return {};
}

Cmd Cursor::Focus() {
  focus_ = true;
  blink = mode_ == CursorMode::kHide;
  if (mode_ == CursorMode::kBlink) return BlinkCmd();
  return {};
}

void Cursor::Blur() {
  focus_ = false;
  blink = true;
}

Cmd Cursor::Update(const Msg& msg) {
  auto* b = msg.as<CursorBlinkMsg>();
  // Returning no command here ends the chain; after a Blur it takes a new Focus to start it again.
  if (!b || mode_ != CursorMode::kBlink || !focus_ || b->ID != id_ || b->Tag != tag_) return {};
  blink = !blink;
  return BlinkCmd();
}

std::string Cursor::View() const {
  if (blink) return textStyle.Inline(true).Render(char_);
  return style.Inline(true).Reverse(true).Render(char_);
}

TextInput::TextInput() = default;

void TextInput::SetValue(std::string_view v) {
  std::u32string r;
  while (!v.empty()) {
    auto [cp, n] = lp::DecodeRune(v);
    r.push_back(cp);
    // Moves on by at least one byte, so the loop ends even if the decoder reports a length of 0.
    v.remove_prefix(n ? n : 1);
  }
  r = Sanitize(r);
  // The limit counts code points, not clusters or cells.
  if (charLimit > 0 && static_cast<int>(r.size()) > charLimit) r.resize(static_cast<size_t>(charLimit));
  // Taken before value_ is replaced: a field that was empty gets its cursor at the end of the new
  // text, while other text keeps the position if it still fits.
  bool empty = value_.empty();
  value_ = std::move(r);
  // The cursor stays where it was, at the start of its character.
  SetCursor((pos_ == 0 && empty) || pos_ > static_cast<int>(value_.size()) ? static_cast<int>(value_.size()) : pos_);
}

std::string TextInput::Value() const { return Utf8(value_); }

void TextInput::SetCursor(int pos) {
  pos_ = std::clamp(pos, 0, static_cast<int>(value_.size()));
  std::vector<int> b = Bounds();
  // Snaps down to the start of the cluster. For e, U+0301, x the bounds are 0, 2, 3, so position 1
  // becomes 0. The first bound is 0 even for empty text, so stepping back by one stays in range.
  pos_ = *(std::upper_bound(b.begin(), b.end(), pos_) - 1);
  HandleOverflow();
}

Cmd TextInput::Focus() {
  focus_ = true;
  return cursor.Focus();
}

void TextInput::Blur() {
  focus_ = false;
  cursor.Blur();
}

void TextInput::Reset() {
  value_.clear();
  SetCursor(0);
}

void TextInput::InsertRunes(std::u32string_view in) {
  // Cleaned before the limit is applied, so dropped characters don't use up room.
  std::u32string r = Sanitize(in);
  if (charLimit > 0) {
    int avail = charLimit - static_cast<int>(value_.size());
    if (avail <= 0) return;
    if (static_cast<int>(r.size()) > avail) r.resize(static_cast<size_t>(avail));
  }
  value_.insert(static_cast<size_t>(pos_), r);
  // The window is not updated here; Update does that at its end.
  pos_ += static_cast<int>(r.size());
}

// Returns the start of each cluster plus the text length as a closing bound, so k clusters give k
// + 1 entries and empty text gives just 0.
std::vector<int> TextInput::Bounds() const {
  std::vector<int> b;
  // Must carry over from pair to pair: whether flags and joined emoji break depends on more than
  // the two neighbours.
  int32_t state = 0;
  for (size_t i = 0; i < value_.size(); ++i) {
    if (i == 0 || utf8proc_grapheme_break_stateful(static_cast<int32_t>(value_[i - 1]), static_cast<int32_t>(value_[i]), &state))
      b.push_back(static_cast<int>(i));
  }
  b.push_back(static_cast<int>(value_.size()));
  return b;
}

int TextInput::CellWidth(int from, int to) const {
  if (to <= from) return 0;
  std::u32string_view part = std::u32string_view(value_).substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
  // Measures what is shown, so in password mode it counts the echo characters and not the hidden
  // text.
  return StringWidth(EchoTransform(part));
}

// Chooses the clusters to show so that the cursor is among them, moving the old window no more
// than needed. With width 3, "abcdef" and the cursor at the end, the window is "def"; moving the
// cursor to c makes it "cde".
void TextInput::HandleOverflow() {
  int n = static_cast<int>(value_.size());
  std::vector<int> b = Bounds();
  int k = static_cast<int>(b.size()) - 1;  // clusters
  // Gives the number of the cluster that contains a code point index; the end of the text gives k.
  auto at = [&](int cp) { return static_cast<int>(std::upper_bound(b.begin(), b.end(), cp) - b.begin()) - 1; };
  auto sum = [&](int c0, int c1) { return CellWidth(b[static_cast<size_t>(c0)], b[static_cast<size_t>(c1)]); };
  if (width <= 0 || sum(0, k) <= width) {
    offset_ = 0;
    offsetRight_ = n;
    return;
  }
  int ci = at(pos_), off = std::min(at(offset_), k);
  // A cursor left of the window pulls the left edge to itself; one to the right pushes the edge
  // along in the loop below, which stops at the cursor even if its cluster alone is too wide.
  if (ci < off) off = ci;
  // The window holds the cursor's cluster (the blank after the end is extra).
  int end = ci < k ? ci + 1 : k;
  while (off < std::min(ci, k) && sum(off, end) > width) ++off;
  // The right edge grows first, then the left edge moves back while there is room, so that
  // deleting at the end brings hidden text back into view.
  int right = end;
  while (right < k && sum(off, right + 1) <= width) ++right;
  while (off > 0 && sum(off - 1, right) <= width) --off;
  offset_ = b[static_cast<size_t>(off)];
  offsetRight_ = b[static_cast<size_t>(right)];
}

int TextInput::PreviousBound() const {
  std::vector<int> b = Bounds();
  // lower_bound finds the first bound not below pos_, so the one before it is strictly smaller.
  auto it = std::lower_bound(b.begin(), b.end(), pos_);
  return it == b.begin() ? 0 : *(it - 1);
}

int TextInput::NextBound() const {
  std::vector<int> b = Bounds();
  // upper_bound skips a bound equal to pos_, so the result lies past the cursor unless it is at
  // the end.
  auto it = std::upper_bound(b.begin(), b.end(), pos_);
  return it == b.end() ? static_cast<int>(value_.size()) : *it;
}

int TextInput::CursorColumn() const {
  if (value_.empty()) return Width(promptStyle.Render(prompt));
  // Counts from the start of the window, since text scrolled off to the left takes no cells.
  return Width(promptStyle.Render(prompt)) + CellWidth(offset_, std::max(offset_, pos_));
}

// Skips blanks first and then the word: in "foo bar  " the cursor goes from 9 to 4.
void TextInput::WordBackward() {
  int i = pos_;
  while (i > 0 && IsSpace(value_[static_cast<size_t>(i - 1)])) --i;
  while (i > 0 && !IsSpace(value_[static_cast<size_t>(i - 1)])) --i;
  SetCursor(i);
}

// Stops behind the next word, not at its start: in "foo bar" the cursor goes from 3 to 7.
void TextInput::WordForward() {
  int n = static_cast<int>(value_.size());
  int i = pos_;
  while (i < n && IsSpace(value_[static_cast<size_t>(i)])) ++i;
  while (i < n && !IsSpace(value_[static_cast<size_t>(i)])) ++i;
  SetCursor(i);
}

void TextInput::DeleteWordBackward() {
  int end = pos_;
  // When the text isn't echoed as typed, everything before the cursor goes, whatever words it has.
  if (echoMode != EchoMode::kNormal) {
    value_.erase(0, static_cast<size_t>(end));
    SetCursor(0);
    return;
  }
  WordBackward();
  // WordBackward has moved pos_ to the start of the word, and end still holds the old position.
  value_.erase(static_cast<size_t>(pos_), static_cast<size_t>(end - pos_));
  SetCursor(pos_);
}

void TextInput::DeleteWordForward() {
  int start = pos_;
  if (echoMode != EchoMode::kNormal) {
    value_.erase(static_cast<size_t>(start));
    SetCursor(start);
    return;
  }
  WordForward();
  value_.erase(static_cast<size_t>(start), static_cast<size_t>(pos_ - start));
  // WordForward moved the cursor only to find the end of the word, so it is put back.
  SetCursor(start);
}

Cmd TextInput::Update(const Msg& msg) {
  if (!focus_) return {};
  int oldPos = pos_;
  if (auto* k = msg.as<KeyMsg>()) {
    int n = static_cast<int>(value_.size());
    // Tested before the bindings, so pasted text is inserted and can't trigger a command.
    if (k->Paste) {
      InsertRunes(k->Runes);
    } else if (keyMap.DeleteWordBackward.Matches(*k)) {
      DeleteWordBackward();
    } else if (keyMap.DeleteCharacterBackward.Matches(*k)) {
      if (pos_ > 0) {
        int from = PreviousBound();
        // Removes the whole cluster, so e with U+0301 goes in one step.
        value_.erase(static_cast<size_t>(from), static_cast<size_t>(pos_ - from));
        SetCursor(from);
      }
    } else if (keyMap.WordBackward.Matches(*k)) {
      WordBackward();
    } else if (keyMap.CharacterBackward.Matches(*k)) {
      if (pos_ > 0) SetCursor(PreviousBound());
    } else if (keyMap.WordForward.Matches(*k)) {
      WordForward();
    } else if (keyMap.CharacterForward.Matches(*k)) {
      if (pos_ < n) SetCursor(NextBound());
    } else if (keyMap.LineStart.Matches(*k)) {
      CursorStart();
    } else if (keyMap.DeleteCharacterForward.Matches(*k)) {
      if (pos_ < n) value_.erase(static_cast<size_t>(pos_), static_cast<size_t>(NextBound() - pos_));
    } else if (keyMap.LineEnd.Matches(*k)) {
      CursorEnd();
    } else if (keyMap.DeleteAfterCursor.Matches(*k)) {
      value_.erase(static_cast<size_t>(pos_));
    } else if (keyMap.DeleteBeforeCursor.Matches(*k)) {
      value_.erase(0, static_cast<size_t>(pos_));
      pos_ = 0;
    } else if (keyMap.DeleteWordForward.Matches(*k)) {
      DeleteWordForward();
    } else if (!k->Alt && (k->Type == KeyType::kRunes || k->Type == KeyType::kSpace)) {
      InsertRunes(k->Runes);
    }
  }
  Cmd c = cursor.Update(msg);
  // A moved cursor is shown at once and its blink interval starts over, so it doesn't vanish while
  // the user types.
  if (oldPos != pos_ && cursor.Mode() == CursorMode::kBlink) {
    cursor.blink = false;
    c = Batch(std::move(c), cursor.BlinkCmd());
  }
  // Needed because several branches change value_ or pos_ directly, without SetCursor.
  HandleOverflow();
  return c;
}

std::string TextInput::EchoTransform(std::u32string_view r) const {
  switch (echoMode) {
    case EchoMode::kNormal:
      return Utf8(r);
    case EchoMode::kPassword: {
      // One echo character per cluster.
      size_t clusters = 0;
      int32_t state = 0;
      for (size_t i = 0; i < r.size(); ++i)
        if (i == 0 || utf8proc_grapheme_break_stateful(static_cast<int32_t>(r[i - 1]), static_cast<int32_t>(r[i]), &state))
          ++clusters;
      return Utf8(std::u32string(clusters, echoCharacter));
    }
    case EchoMode::kNone:
      return "";
  }
  return "";
}

// Needs a non-empty placeholder, which View checks, because it takes the first code point without
// a test. That one is drawn as the cursor, the rest as plain text.
std::string TextInput::PlaceholderView() const {
  // A copy, so the placeholder's style and character don't stick to the real cursor.
  Cursor c = cursor;
  c.textStyle = placeholderStyle;
  std::u32string p;
  {
    std::string_view v = placeholder;
    while (!v.empty()) {
      auto [cp, len] = lp::DecodeRune(v);
      p.push_back(cp);
      v.remove_prefix(len ? len : 1);
    }
  }
  auto style = placeholderStyle.Inline(true);
  c.SetChar(Utf8(std::u32string_view(p).substr(0, 1)));
  std::string v = c.View();
  std::u32string_view rest = std::u32string_view(p).substr(1);
  if (width > 0) {
    // Cut the placeholder to the width and fill the rest.
    int avail = width;
    int used = RuneW(p[0]);
    size_t k = 0;
    while (k < rest.size() && used + RuneW(rest[k]) <= avail) used += RuneW(rest[k++]);
    std::string shown = Utf8(rest.substr(0, k));
    if (!shown.empty()) v += style.Render(shown);
    // Fills to width + 1 cells, the same total as View, so the field doesn't change size on the
    // first typed character. "Name" at width 10 gets 7 blanks.
    if (avail + 1 - used > 0) v += style.Render(std::string(static_cast<size_t>(avail + 1 - used), ' '));
  } else if (!rest.empty()) {
    v += style.Render(Utf8(rest));
  }
  return promptStyle.Render(prompt) + v;
}

std::string TextInput::View() const {
  if (value_.empty() && !placeholder.empty()) return PlaceholderView();
  auto styleText = textStyle.Inline(true);
  auto paint = [&](const std::string& s) { return s.empty() ? s : styleText.Render(s); };
  std::u32string_view value = std::u32string_view(value_).substr(static_cast<size_t>(offset_),
                                                                   static_cast<size_t>(offsetRight_ - offset_));
  // From here on positions count from the start of the window.
  int pos = std::max(0, pos_ - offset_);
  std::string v = paint(EchoTransform(value.substr(0, static_cast<size_t>(pos))));
  Cursor c = cursor;
  if (pos < static_cast<int>(value.size())) {
    // The cursor covers a whole cluster; HandleOverflow keeps that cluster inside the window, so
    // the substr calls stay in range.
    int len = NextBound() - pos_;
    std::string ch = EchoTransform(value.substr(static_cast<size_t>(pos), static_cast<size_t>(len)));
    // With nothing echoed the cursor still needs a cell to be visible.
    c.SetChar(ch.empty() ? " " : ch);
    v += c.View();
    v += paint(EchoTransform(value.substr(static_cast<size_t>(pos + len))));
  } else {
    c.SetChar(" ");
    v += c.View();
  }
  if (width > 0) {
    int valWidth = StringWidth(EchoTransform(value));
    if (valWidth <= width) {
      int padding = width - valWidth;
      // At the end of the text the cursor has a cell of its own; on a character it hasn't, so one
      // more blank makes up for it. At width 10, "abc" takes 3 + 1 + 7 or 3 + 8 cells, 11 either
      // way.
      if (pos < static_cast<int>(value.size())) ++padding;
      if (padding > 0) v += paint(std::string(static_cast<size_t>(padding), ' '));
    }
  }
  return promptStyle.Render(prompt) + v;
}

}  // namespace tui
