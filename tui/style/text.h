// Styled strings measured in display cells.
//
// A styled string is UTF-8 text that may carry terminal escape sequences
// (SGR colours and attributes, OSC 8 hyperlinks, APC graphics commands).
// Escape sequences take no cells. Everything else is measured per grapheme
// cluster (extended grapheme clusters; a cluster goes on across escape
// sequences written inside it, as a terminal joins it).
//
// Width policy. A cluster is as wide as its widest code point (East Asian
// wide and emoji: 2; combining marks and joiners: 0), and every emoji
// sequence is 2 cells: one with the emoji presentation selector U+FE0F
// ("❤️", keycaps "1️⃣"), a skin-tone modifier ("👍🏽"), a ZWJ sequence
// ("👨‍👩‍👧") or a pair of regional indicators (a flag "🇩🇪"). Terminals
// differ on these (tmux 3.3 draws "❤️" in 1 cell and "👍🏽" in 4), so the
// renderer moves the cursor to the measured column after every cluster of
// more than one code point: the rest of the row lands where it was
// measured whatever the terminal drew.
//
// Controls. A tab is kTabWidth cells and is laid out as that many blanks;
// a line feed ends a line; every other C0 and C1 control (CR, ESC outside
// a well-formed sequence, DEL, U+0080..U+009F) takes no cell and is dropped
// by the cutting, wrapping and grid functions and by the renderer. An
// invalid byte shows as U+FFFD in one cell.
//
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tui {

// Cells a tab takes wherever text is laid out: it is drawn as that many
// blanks (a fixed run, not tab stops, so a piece's width never depends on
// where it is placed).
inline constexpr int kTabWidth = 4;

// Display width of one code point outside any cluster context.
int RuneWidth(char32_t cp);

// Width of plain text (no escape sequences are expected; ESC counts as a
// control character of width 0).
int StringWidth(std::string_view s);

// Length in bytes of the escape sequence that starts at s[i] (s[i] == ESC):
// CSI (ESC [ ... final), OSC (ESC ] ... BEL or ESC \), DCS/SOS/PM/APC (ESC P,
// X, ^, _ ... ESC \), or a two-byte ESC sequence. An unterminated sequence
// runs to the end of s.
size_t EscapeLength(std::string_view s, size_t i);

// True when seq is a whole escape sequence (not cut off by the end of the text).
bool EscapeComplete(std::string_view seq);
// The text without an unfinished escape sequence at its end (which would
// swallow whatever is written after it).
std::string_view DropUnterminatedEscape(std::string_view s);

// True when the escape sequence is an SGR sequence (ESC [ params m).
bool IsSGR(std::string_view seq);

// Removes every escape sequence.
std::string Strip(std::string_view s);

// Widest line of a styled, possibly multi-line string.
int Width(std::string_view s);
// Number of lines ("" has one line).
int Height(std::string_view s);
// Splits at "\n". The pieces point into s, so a temporary string cannot be
// split: it would be gone before the pieces are read (in a range-for over
// SplitLines(f()) too, with compilers that end the temporary's life before
// the loop body).
std::vector<std::string_view> SplitLines(std::string_view s);
std::vector<std::string_view> SplitLines(std::string&& s) = delete;

// Cuts a styled line to at most `width` cells. When the text is wider, the
// result ends with `tail` (counted in the width, drawn in the style in
// force at the cut; no tail is added when even the tail does not fit). A
// wide character that would straddle the limit is dropped.
//
// Cut, Truncate and TruncateLeft keep the escape sequences inside the part
// they keep, open it with the one SGR sequence and hyperlink in force there,
// and end it with what it takes to leave the terminal as the whole line
// would (a reset, a hyperlink end): the escapes of the dropped parts are
// not copied, so cutting a cut never grows the text.
std::string Truncate(std::string_view s, int width, std::string_view tail = "");

// Drops the first `n` cells of a styled line (the style in force at the
// cut applies). A wide character split by the cut becomes a blank.
std::string TruncateLeft(std::string_view s, int n);

// The cells [left, right) of a styled line. Wide characters split at either
// edge become blanks, so the result is exactly right-left cells wide when
// the line is that long.
std::string Cut(std::string_view s, int left, int right);

// What the wrappers put for a character wider than the whole line (a wide
// character in a width of 1): it cannot be shown there, and no line may be
// wider than its width.
inline constexpr std::string_view kTooWideStandIn = "?";

// Word wrap of styled text to `width` cells. Lines break at blanks (the
// blank at a break is dropped) and at existing "\n"; a word longer than the
// width is broken where it reaches it (a wide character in a width of 1
// becomes kTooWideStandIn). At every inserted break the SGR state
// in force is closed with ESC[0m and opened again on the next line, so each
// line carries its own styling.
std::string Wrap(std::string_view s, int width);

// Hard wrap: break every line at exactly `width` cells, keeping styles as
// Wrap does.
std::string HardWrap(std::string_view s, int width);

// The graphic rendition in force while walking a styled string: Apply()
// takes SGR sequences (resets, attributes on and off, colours in every
// form) and Sequences() gives one compact sequence that sets the same
// state from the default ("" when nothing is set).
class SGRState {
 public:
  void Apply(std::string_view seq);
  // Applies seq on top of `base`: a reset (0, or an "off" code such as 22,
  // 39 or 49) returns to what base sets instead of the terminal default.
  void ApplyOver(std::string_view seq, const SGRState& base);
  bool Empty() const;
  // Whether a blank in this state looks like a cell the terminal erased
  // while the state is in force (its background only): no reverse video,
  // underline, strike or overline, which show on blanks too.
  bool BlankIsErased() const { return !reverse_ && underline_.empty() && !strike_ && !overline_; }
  // Whether the state sets no background (erased cells take the default).
  bool DefaultBackground() const { return bg_.empty() && !reverse_; }
  std::string Sequences() const;
  // The shortest sequence that turns state `from` into `to`: "" when they
  // are equal, ESC[0m when `to` is empty.
  static std::string Transition(const SGRState& from, const SGRState& to);
  void Clear() { *this = SGRState(); }
  bool operator==(const SGRState&) const = default;

 private:
  // Attribute flags by SGR code: 1 bold, 2 faint, 3 italic, 4 underline,
  // 5 blink, 7 reverse, 8 conceal, 9 strike, 53 overline.
  bool bold_ = false, faint_ = false, italic_ = false, blink_ = false, reverse_ = false, conceal_ = false,
       strike_ = false, overline_ = false;
  std::string underline_;  // "" off, else the parameter ("4", "4:3", "21")
  std::string fg_, bg_, ul_;  // colour parameters ("31", "38;5;12", "48;2;1;2;3")
};

// OSC 8 hyperlinks: ESC ] 8 ; params ; URI ST. An empty URI ends the link.
bool IsHyperlink(std::string_view seq);
// The URI of a hyperlink sequence ("" for the end of a link).
std::string_view HyperlinkURI(std::string_view seq);
inline constexpr std::string_view kHyperlinkEnd = "\x1b]8;;\x1b\\";

// The SGR sequences in force at the end of text (after the last reset).
std::string ActiveSGR(std::string_view text);

// Calls fn(cluster, width) for every grapheme cluster of plain text.
template <class Fn>
void ForEachGrapheme(std::string_view s, Fn&& fn);

namespace detail {
// Length of the grapheme cluster at the start of s and its width.
std::pair<size_t, int> NextGrapheme(std::string_view s);
// The same, always through the full cluster rules (NextGrapheme takes a
// table for the common code points that stand alone).
std::pair<size_t, int> NextGraphemeSlow(std::string_view s);
}  // namespace detail

template <class Fn>
void ForEachGrapheme(std::string_view s, Fn&& fn) {
  while (!s.empty()) {
    auto [len, w] = detail::NextGrapheme(s);
    fn(s.substr(0, len), w);
    s.remove_prefix(len);
  }
}

}  // namespace tui
