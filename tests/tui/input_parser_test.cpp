/*
 * Feeds the input parser the bytes that terminals send and compares the events with expected
 * names. A table of sequences is parsed twice, in one piece and byte by byte, since a read may end
 * anywhere. Further tests drive the parser by hand where timing matters: a lone escape byte, a
 * paste spread over several reads, and input cut short. The last test checks that key names and
 * key values convert both ways.
 */
#include <gtest/gtest.h>

#include "tui/runtime/input_parser.h"

namespace tui {
namespace {

// Names of the events the bytes give; mouse events as "mouse:<what>@x,y".
std::string Names(const std::vector<InputEvent>& evs) {
  // Events are joined with commas, so a typed comma looks like a separator and is best kept out of
  // the expected strings. Anything that is neither a key nor a mouse event makes std::get throw.
  std::string out;
  for (const auto& ev : evs) {
    if (!out.empty()) out += ",";
    if (auto* k = std::get_if<KeyMsg>(&ev)) {
      out += k->String();
    } else {
      const auto& m = std::get<MouseMsg>(ev);
      out += "mouse:" + m.String() + "@" + std::to_string(m.X) + "," + std::to_string(m.Y);
    }
  }
  return out;
}

// The final Flush plays the part of the time-out; without it a trailing escape byte would stay in
// the parser and never show up as esc.
std::string ParseAll(std::string_view bytes) {
  InputParser p;
  std::vector<InputEvent> evs;
  p.Feed(bytes, evs);
  p.Flush(evs);
  return Names(evs);
}

// The cuts fall inside escape sequences and inside UTF-8 characters too. There is no Flush between
// bytes, as that would turn the first byte of a sequence into a key of its own.
std::string ParseByteByByte(std::string_view bytes) {
  InputParser p;
  std::vector<InputEvent> evs;
  for (char c : bytes) p.Feed(std::string_view(&c, 1), evs);
  p.Flush(evs);
  return Names(evs);
}

struct Case {
  // Serves only as the label of a failure; the parser is not told which terminal the bytes come
  // from.
  const char* source;
  std::string bytes;
  std::string want;
};

// Mouse positions count from 1 in the bytes and from 0 in the events, so 10;5 becomes 9,4. In the
// SGR button number 4 adds shift, 8 alt and 16 ctrl: 12 is a left press with alt and shift. The
// x10 form adds 32 to each value, so a space is button 0 and ! is position 1, reported as 0. The
// NUL row builds its string by length because a literal would end at the zero byte, and "\x1b" "f"
// is split because f would count as another hex digit.
const Case kCases[] = {
    // Plain bytes (every terminal).
    {"runes", "a", "a"},
    {"runes", "A", "A"},
    {"runes", "é", "é"},
    {"runes", "日本", "日,本"},
    {"runes", "😀", "😀"},
    {"space", " ", " "},
    {"control", "\x03", "ctrl+c"},
    {"control", "\x1a", "ctrl+z"},
    {"control", "\x13", "ctrl+s"},
    {"control", "\x11", "ctrl+q"},
    {"control", "\x16", "ctrl+v"},
    {"control", "\x0f", "ctrl+o"},
    {"control", "\x1c", "ctrl+\\"},
    {"control", std::string(1, '\0'), "ctrl+@"},
    {"control", "\r", "enter"},
    {"control", "\n", "ctrl+j"},
    {"control", "\t", "tab"},
    {"control", "\x7f", "backspace"},
    {"control", "\x08", "ctrl+h"},
    {"esc alone", "\x1b", "esc"},
    // xterm.
    {"xterm", "\x1b[A", "up"},
    {"xterm", "\x1b[B", "down"},
    {"xterm", "\x1b[C", "right"},
    {"xterm", "\x1b[D", "left"},
    {"xterm", "\x1b[1;2A", "shift+up"},
    {"xterm", "\x1b[1;5C", "ctrl+right"},
    {"xterm", "\x1b[1;6D", "ctrl+shift+left"},
    {"xterm", "\x1b[1;3B", "alt+down"},
    {"xterm", "\x1b[1;7A", "alt+ctrl+up"},
    {"xterm", "\x1b[Z", "shift+tab"},
    {"xterm", "\x1b[H", "home"},
    {"xterm", "\x1b[F", "end"},
    {"xterm", "\x1b[1;5H", "ctrl+home"},
    {"xterm", "\x1b[1;2F", "shift+end"},
    {"xterm", "\x1b[5~", "pgup"},
    {"xterm", "\x1b[6~", "pgdown"},
    {"xterm", "\x1b[5;5~", "ctrl+pgup"},
    {"xterm", "\x1b[3~", "delete"},
    {"xterm", "\x1b[3;3~", "alt+delete"},
    {"xterm", "\x1b[2~", "insert"},
    {"xterm", "\x1bOP", "f1"},
    {"xterm", "\x1bOS", "f4"},
    {"xterm", "\x1b[15~", "f5"},
    {"xterm", "\x1b[18~", "f7"},
    {"xterm", "\x1b[21~", "f10"},
    {"xterm", "\x1b[24~", "f12"},
    {"xterm", "\x1b[1;2P", "f1"},
    {"xterm app cursor", "\x1bOA", "up"},
    {"xterm app cursor", "\x1bOH", "home"},
    {"xterm keypad enter", "\x1bOM", "enter"},
    {"xterm meta", "\x1b" "f", "alt+f"},
    {"xterm meta", "\x1b\x7f", "alt+backspace"},
    {"xterm meta", "\x1b\r", "alt+enter"},
    {"xterm meta", "\x1b" "é", "alt+é"},
    {"xterm meta", "\x1b\x03", "alt+ctrl+c"},
    {"xterm meta", "\x1b\x1b[A", "alt+up"},
    // tmux (TERM=screen / tmux-256color).
    {"tmux", "\x1b[1~", "home"},
    {"tmux", "\x1b[4~", "end"},
    {"tmux", "\x1b[1;5A", "ctrl+up"},
    {"tmux", "\x1b[Z", "shift+tab"},
    {"tmux", "\x1b[I\x1b[O", ""},
    // kitty (legacy mode and CSI u).
    {"kitty", "\x1b[99;5u", "ctrl+c"},
    {"kitty", "\x1b[13u", "enter"},
    {"kitty", "\x1b[97;3u", "alt+a"},
    {"kitty", "\x1b[9;2u", "shift+tab"},
    {"kitty", "\x1b[27u", "esc"},
    {"kitty", "\x1b[127;3u", "alt+backspace"},
    {"kitty", "\x1b[97;2u", "A"},
    // Linux console.
    {"linux", "\x1b[[A", "f1"},
    {"linux", "\x1b[[E", "f5"},
    {"linux", "\x1b[17~", "f6"},
    {"linux", "\x1b[G", ""},
    // rxvt.
    {"rxvt", "\x1bOa", "ctrl+up"},
    {"rxvt", "\x1b[a", "shift+up"},
    {"rxvt", "\x1b[7~", "home"},
    {"rxvt", "\x1b[8~", "end"},
    {"rxvt", "\x1b[7^", "ctrl+home"},
    // Mixed input in one read.
    {"mixed", "ab\x1b[Bc\r", "a,b,down,c,enter"},
    {"mixed", "\x1b[A\x1b[A", "up,up"},
    // Bracketed paste.
    {"paste", "\x1b[200~hello\r\nworld\x1b[201~", "[hello\nworld]"},
    {"paste", "\x1b[200~a\x1b[Ab\x1b[201~x", "[a\x1b[Ab],x"},
    {"paste", "\x1b[200~\x1b[201~", "[]"},
    // SGR mouse.
    {"sgr mouse", "\x1b[<0;10;5M", "mouse:left press@9,4"},
    {"sgr mouse", "\x1b[<0;10;5m", "mouse:left release@9,4"},
    {"sgr mouse", "\x1b[<2;1;1M", "mouse:right press@0,0"},
    {"sgr mouse", "\x1b[<1;1;1M", "mouse:middle press@0,0"},
    {"sgr mouse", "\x1b[<32;11;5M", "mouse:left motion@10,4"},
    {"sgr mouse", "\x1b[<35;3;3M", "mouse:motion@2,2"},
    {"sgr mouse", "\x1b[<64;1;1M", "mouse:wheel up@0,0"},
    {"sgr mouse", "\x1b[<65;200;60M", "mouse:wheel down@199,59"},
    {"sgr mouse", "\x1b[<66;1;1M", "mouse:wheel left@0,0"},
    {"sgr mouse", "\x1b[<16;2;2M", "mouse:ctrl+left press@1,1"},
    {"sgr mouse", "\x1b[<12;2;2M", "mouse:alt+shift+left press@1,1"},
    {"sgr mouse", "\x1b[<128;1;1M", "mouse:backward press@0,0"},
    {"x10 mouse", "\x1b[M !!", "mouse:left press@0,0"},
    {"x10 mouse", "\x1b[M#!!", "mouse:release@0,0"},
    // Replies and unknown sequences give nothing.
    {"reply", "\x1b[?1;2c", ""},
    {"reply", "\x1b[>1;10;0c", ""},
    {"unknown", "\x1b[99~", ""},
};

TEST(InputParser, RealSequences) {
  for (const auto& c : kCases) {
    EXPECT_EQ(ParseAll(c.bytes), c.want) << c.source;
    // The same result is wanted however the bytes are cut, so a failure here alone points to state
    // lost between two calls of Feed.
    EXPECT_EQ(ParseByteByByte(c.bytes), c.want) << c.source << " (byte by byte)";
  }
}

TEST(InputParser, LoneEscWaitsForTimeout) {
  InputParser p;
  std::vector<InputEvent> evs;
  p.Feed("\x1b", evs);
  EXPECT_TRUE(evs.empty());
  // The escape byte is held back, as it may be the key itself or the start of a sequence.
  EXPECT_TRUE(p.Pending());
  p.Feed("x", evs);  // arrives before the time-out: alt+x
  EXPECT_EQ(Names(evs), "alt+x");
  // The parser appends to the vector, so the earlier event has to go before the next comparison.
  evs.clear();
  p.Feed("\x1b", evs);
  p.Flush(evs);  // the time-out passed
  EXPECT_EQ(Names(evs), "esc");
  EXPECT_FALSE(p.Pending());
}

TEST(InputParser, PasteAcrossReadsAndFlushes) {
  InputParser p;
  std::vector<InputEvent> evs;
  p.Feed("\x1b[200~ab", evs);
  p.Flush(evs);  // a time-out in the middle of a paste keeps collecting
  EXPECT_TRUE(p.InPaste());
  // The end marker is cut in two here. Its first half must be held neither as finished paste nor
  // as a key, and the next Feed completes it with 1~.
  p.Feed("c\x1b[20", evs);
  EXPECT_TRUE(evs.empty());
  p.Feed("1~d", evs);
  EXPECT_EQ(Names(evs), "[abc],d");
  // Refers into evs, so the vector must not change while k is in use.
  auto& k = std::get<KeyMsg>(evs[0]);
  EXPECT_TRUE(k.Paste);
  // Text gives the bare content; the brackets seen above come from the event's name.
  EXPECT_EQ(k.Text(), "abc");
}

TEST(InputParser, BrokenInputNeverStalls) {
  // Invalid UTF-8 and cut sequences still give keys and leave nothing pending.
  EXPECT_EQ(ParseAll("\xff" "a"), "\xef\xbf\xbd,a");
  // These are the first two bytes of a three-byte character, and each gives a replacement
  // character of its own.
  EXPECT_EQ(ParseAll("\xe6\x97"), "\xef\xbf\xbd,\xef\xbf\xbd");
  // With nothing after the bracket this is also what Alt and [ send, so it is read as that key.
  // Once parameters have followed, as in the next two checks, the cut sequence is dropped.
  EXPECT_EQ(ParseAll("\x1b["), "alt+[");
  EXPECT_EQ(ParseAll("\x1b[1;5"), "");
  EXPECT_EQ(ParseAll("\x1b[<0;1"), "");
}

TEST(Keys, NamesRoundTrip) {
  for (const char* name : {"a", "A", "é", " ", "ctrl+c", "ctrl+z", "ctrl+@", "ctrl+\\", "enter", "tab", "esc",
                           "backspace", "shift+tab", "alt+f", "alt+enter", "alt+ctrl+c", "up", "ctrl+shift+up",
                           "pgdown", "pgup", "home", "end", "delete", "insert", "f1", "f7", "f20", "ctrl+pgup"}) {
    // Works only for names in the spelling String itself produces; other accepted spellings are
    // checked below.
    EXPECT_EQ(KeyFromName(name).String(), name);
  }
  EXPECT_EQ(KeyFromName(" ").Type, KeyType::kSpace);
  EXPECT_EQ(KeyFromName(" ").Text(), " ");
  // The word is accepted as input, but the key's own name is a single blank, which is why it is
  // missing from the list above.
  EXPECT_EQ(KeyFromName("space").String(), " ");
  EXPECT_EQ(KeyFromName("shift+tab").Type, KeyType::kShiftTab);
  EXPECT_EQ(KeyFromName("ctrl+c").Type, KeyType::kCtrlC);
  EXPECT_EQ(KeyFromName("x").Type, KeyType::kRunes);
  KeyMsg paste = RunesKey("q");
  paste.Paste = true;
  // The brackets keep a pasted q from comparing equal to the name of the q key.
  EXPECT_EQ(paste.String(), "[q]");
}

}  // namespace
}  // namespace tui
