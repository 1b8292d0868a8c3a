/*
 * Checks the terminal runtime at three levels: the bytes the renderer writes, the program loop,
 * and the timer queue. Renderer tests compare exact escape sequences, or replay them into Screen,
 * a small terminal model, and compare its cells with those parsed straight from the view. Program
 * tests run a real loop over pipes: PipeProgram feeds keys in and collects the output on a reader
 * thread, while a model such as Recorder logs the messages it receives. A Program test looks at
 * the collected screen after Run has returned, because reading it closes the output. TimerQueue is
 * driven with made-up time points, so that test does not sleep.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <stdexcept>
#include <thread>

#include "support/status.h"
#include "tui/runtime/program.h"
#include "tui/runtime/renderer.h"
#include "tui/runtime/timers.h"
#include "tui/style/cellgrid.h"
#include "tui/style/text.h"

namespace tui {
namespace {

// The renderer remembers what it last painted, so the frames here build on one another and their
// order matters.
TEST(Renderer, RepaintsOnlyChangedLines) {
  Renderer r;
  r.Resize(10, 5);
  std::string first = r.Frame("one\ntwo\nthree");
  // Nothing is known about the screen before the first frame, so it is cleared and all three rows
  // are written.
  EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(first.find("\x1b[1;1H\x1b[Kone"), std::string::npos);
  EXPECT_NE(first.find("\x1b[3;1H\x1b[Kthree"), std::string::npos);
  // An unchanged view gives an empty string, without even the synchronized-update markers (mode
  // 2026) that wrap other frames.
  EXPECT_EQ(r.Frame("one\ntwo\nthree"), "");

  std::string second = r.Frame("one\nTWO\nthree");
  EXPECT_NE(second.find("\x1b[2;1H\x1b[KTWO"), std::string::npos);
  EXPECT_EQ(second.find("\x1b[1;1H"), std::string::npos);
  EXPECT_EQ(second.find("three"), std::string::npos);
  EXPECT_TRUE(second.starts_with("\x1b[?2026h"));
  EXPECT_TRUE(second.ends_with("\x1b[?2026l"));

  // Fewer lines: the rest of the screen is cleared.
  std::string third = r.Frame("one");
  // "one" fills row 1, so the erase to the end of the screen starts at row 2.
  EXPECT_NE(third.find("\x1b[2;1H\x1b[J"), std::string::npos);

  // Too wide and too many lines: cut to the screen.
  std::string fourth = r.Frame("0123456789abcdef\n2\n3\n4\n5\n6\n7");
  // The screen is 10 by 5: of the sixteen characters the first ten stay, and of the seven lines
  // five stay, so row 6 is not addressed.
  EXPECT_NE(fourth.find("0123456789"), std::string::npos);
  EXPECT_EQ(fourth.find("abc"), std::string::npos);
  EXPECT_EQ(fourth.find("\x1b[6;1H"), std::string::npos);

  // A styled line is closed so its style cannot leak into the next one.
  std::string styled = r.Frame("\x1b[1mbold");
  EXPECT_NE(styled.find("\x1b[1mbold\x1b[0m"), std::string::npos);

  r.Resize(20, 5);
  // A resize drops the remembered rows: the text is the same as in the last frame, yet the screen
  // is cleared and painted again.
  EXPECT_NE(r.Frame("\x1b[1mbold").find("\x1b[2J"), std::string::npos);
}

TEST(Renderer, RowsCarryOnlyStylesLinksAndCellsOfTheMeasuredWidth) {
  struct C {
    const char* name;
    std::string line;
    // Columns to cut the row to; 0 leaves it uncut.
    int width;
    std::string want;
  } cases[] = {
      {"tabs are blanks, controls and other escapes dropped",
       "a\tb\x1b[2Jc\x1b]52;c;QUFB\x07" "d\re\x1b[1;1H\u009b", 0, "a    bcde"},
      {"styles folded to one sequence per change", "\x1b[1m\x1b[0m\x1b[31ma\x1b[0m\x1b[31mb", 0, "\x1b[31mab\x1b[0m"},
      {"cut to the width, closed", "\x1b[4mabcdef", 3, "\x1b[4mabc\x1b[0m"},
      {"wide char straddling the edge dropped", "ab日", 3, "ab"},
      {"link closed at the row's end", "\x1b]8;;u\x1b\\abcdef", 2, "\x1b]8;;u\x1b\\ab\x1b]8;;\x1b\\"},
      {"cursor pinned after emoji sequences", "👍🏽x❤️y日z", 0, "👍🏽\x1b[3Gx❤️\x1b[6Gy日z"},
      {"cluster with a colour inside is written whole", "👨\u200d\x1b[7m👩\x1b[0m!", 0,
       "👨\u200d👩\x1b[3G!"},
      {"blanks on the cleared row passed over, not written at its end", "a" + std::string(20, ' ') + "b   ", 0,
       "a\x1b[20Cb"},
      {"blanks in a background erased", "\x1b[44ma" + std::string(20, ' ') + "b", 0,
       "\x1b[44ma\x1b[20X\x1b[20Cb\x1b[0m"},
      {"background blanks to the screen's edge erased to the end", "\x1b[44mab" + std::string(30, ' '), 32,
       "\x1b[44mab\x1b[K\x1b[0m"},
      {"reverse, underlined and linked blanks written", "\x1b[7m" + std::string(12, ' ') + "\x1b[0;4m" +
       std::string(12, ' ') + "\x1b[0m\x1b]8;;u\x1b\\" + std::string(12, ' '), 0,
       "\x1b[7m" + std::string(12, ' ') + "\x1b[0;4m" + std::string(12, ' ') + "\x1b[0m\x1b]8;;u\x1b\\" +
       std::string(12, ' ') + "\x1b]8;;\x1b\\"},
      {"short runs written", "\x1b[44ma     b", 0, "\x1b[44ma     b\x1b[0m"},
  };
  // The cursor is pinned by absolute column after clusters that terminals may measure differently:
  // the thumb takes columns 1 and 2, so `[3G` follows, and x plus the heart end at column 5, so
  // `[6G` follows. The erase `[20X` does not move the cursor, hence the `[20C` after it. Reversed,
  // underlined and linked blanks are written out because an erased cell would not show them.
  for (const auto& c : cases) EXPECT_EQ(Renderer::RowBytes(c.line, c.width), c.want) << c.name;
}

TEST(Renderer, WritesOnlyTheChangedCellsOfALine) {
  struct C {
    const char* name;
    std::string before, after, want;
  } cases[] = {
      {"one cell", "abcdef", "abXdef", "\x1b[1;3HX"},
      {"a style only", "ab\x1b[1mcd\x1b[0mef", "abcdef", "\x1b[1;3Hcd"},
      {"a styled cell keeps its style", "\x1b[31mabc", "\x1b[31maXc", "\x1b[1;2H\x1b[31mX\x1b[0m"},
      {"close runs joined", "abcdefghij", "aXcdYfghij", "\x1b[1;2HXcdY"},
      {"far runs apart", "abcdefghijklmnopqrst", "aXcdefghijklmnopqrYt", "\x1b[1;2HX\x1b[1;19HY"},
      {"cells lost at the end", "abcdef", "abc", "\x1b[1;4H\x1b[K"},
      {"cells added at the end", "abc", "abcdef", "\x1b[1;4Hdef"},
      {"a wide cell", "a日b", "a本b", "\x1b[1;2H本"},
      {"a linked cell", "\x1b]8;;u\x1b\\ab\x1b]8;;\x1b\\cd", "\x1b]8;;u\x1b\\aX\x1b]8;;\x1b\\cd",
       "\x1b[1;2H\x1b]8;;u\x1b\\X\x1b]8;;\x1b\\"},
      {"every cell: the line whole", "abc", "xyz", "\x1b[1;1H\x1b[Kxyz"},
      {"a cluster of uncertain width: the line whole", "abcd", "abc👍🏽", "\x1b[1;1H\x1b[Kabc👍🏽\x1b[6G"},
      {"blanks in a run erased", "\x1b[44m" + std::string(30, 'a'), "\x1b[44ma" + std::string(20, ' ') + "aaaaaaaaa",
       "\x1b[1;2H\x1b[44m\x1b[20X\x1b[0m"},
      {"erased blanks before cells lost at the end", "abcdefghijklmnopqrstuvwxyz", "a\x1b[44m" + std::string(20, ' '),
       "\x1b[1;2H\x1b[44m\x1b[20X\x1b[20C\x1b[0m\x1b[K"},
  };
  // The line under test sits between two unchanged rows, so any byte written for those rows would
  // break the exact comparison below. Nearby changes share one run: in "aXcdYfghij" the unchanged
  // "cd" is rewritten, as two characters are shorter than a second cursor move.
  for (const auto& c : cases) {
    Renderer r;
    r.Resize(40, 3);
    (void)r.Frame("top\n" + c.before + "\nend");
    std::string got = r.Frame("top\n" + c.after + "\nend");
    std::string want = c.want;
    // The wanted strings are written as if for row 1, but the line is on row 2. Each move prefix,
    // four bytes long, is patched to row 2, so `[1;19H` becomes `[2;19H`. A wanted string must
    // therefore not hold a style that starts with `1;`, since it would be patched too.
    for (size_t at = 0; (at = want.find("\x1b[1;", at)) != std::string::npos; ++at) want.replace(at, 4, "\x1b[2;");
    EXPECT_EQ(got, "\x1b[?2026h" + want + "\x1b[?2026l") << c.name;
  }
}

// A screen that follows what the renderer writes: cursor moves, erases and
// styled text (drawn through the cell grid, the style carried across the
// column moves inside a row).
class Screen {
 public:
  Screen(int w, int h) : w_(w), h_(h), grid_(w, h) {}
  // Text, styles and links are gathered into one string and drawn together; a cursor move or an
  // erase first flushes what came before it. Characters of several bytes are added byte by byte
  // but reach the grid whole, since a flush happens just at a control sequence or at the end.
  void Apply(std::string_view bytes) {
    std::string text;
    auto flush = [&] {
      if (text.empty()) return;
      // A column move can split a styled row into several draws, so the style and link in force
      // are put in front of each piece. Text made of sequences alone draws no cell but still
      // updates them.
      std::string all = carried_ + link_ + text;
      grid_.Draw(x_, y_, all);
      carried_ = ActiveSGR(all);
      // The last link sequence decides which link stays in force; one with an empty URI closes it.
      // The `+ 2` takes in the two-byte terminator.
      if (size_t at = all.rfind("\x1b]8;"); at != std::string::npos) {
        std::string seq = all.substr(at, all.find("\x1b\\", at) + 2 - at);
        link_ = HyperlinkURI(seq).empty() ? "" : seq;
      }
      x_ += Width(text);
      text.clear();
    };
    for (size_t i = 0; i < bytes.size();) {
      if (bytes[i] != '\x1b' || i + 1 >= bytes.size() || bytes[i + 1] != '[') {
        size_t end = i + 1;
        // An escape without `[` is read as a link up to its terminator, so the terminator must be
        // there: a failed search would wrap around and break the loop.
        if (bytes[i] == '\x1b') end = bytes.find("\x1b\\", i) + 2;  // OSC 8
        text.append(bytes.substr(i, end - i));
        i = end;
        continue;
      }
      // Parameters run up to the final byte, which lies between 0x40 and 0x7e and names the
      // command.
      size_t end = i + 2;
      while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e)) ++end;
      std::string_view params = bytes.substr(i + 2, end - i - 2);
      char fin = bytes[end];
      std::string seq(bytes.substr(i, end + 1 - i));
      i = end + 1;
      // Styles stay in the text so that they take effect at the right character.
      if (fin == 'm') {
        text += seq;
        continue;
      }
      // Moves and erases depend on the position and background left by the text before them, so
      // that text has to be drawn first.
      flush();
      // Private modes, such as cursor visibility and synchronized updates, change no cell.
      if (!params.empty() && params[0] == '?') continue;
      if (fin == 'H') {
        // Missing parameters mean the top left corner; terminal positions count from 1 and the
        // grid from 0.
        int row = 1, col = 1;
        if (!params.empty()) std::sscanf(std::string(params).c_str(), "%d;%d", &row, &col);
        y_ = row - 1;
        x_ = col - 1;  // a move keeps the style and link in force
      } else if (fin == 'G') {
        x_ = std::atoi(std::string(params).c_str()) - 1;
      } else if (fin == 'C') {
        // A move to the right stops at the last column, and a count of 0 or none moves by one.
        x_ = std::min(w_ - 1, x_ + std::max(1, std::atoi(std::string(params).c_str())));
      } else if (fin == 'K' || fin == 'X') {
        // Erased cells take the background in force and nothing else.
        CellStyle erased;
        // Parsing one blank under the carried style is a short way to get its background as a cell
        // colour.
        erased.Bg = CellGrid::Parse(carried_ + " ", 1, 1).At(0, 0).Style.Bg;
        // K erases to the end of the row, X the given number of cells from the cursor on; neither
        // moves the cursor.
        int end = fin == 'K' ? w_ : std::min(w_, x_ + std::max(1, std::atoi(std::string(params).c_str())));
        for (int x = x_; x < end; ++x) grid_.Set(x, y_, " ", erased);
      } else if (fin == 'J') {
        // With parameter 2 the whole screen is erased, otherwise the rest of the cursor's row and
        // all rows below it.
        for (int y = params == "2" ? 0 : y_; y < h_; ++y)
          for (int x = (params == "2" || y > y_) ? 0 : x_; x < w_; ++x) grid_.Set(x, y, " ", CellStyle());
      }
    }
    flush();
  }
  const CellGrid& grid() const { return grid_; }

 private:
  int w_, h_, x_ = 0, y_ = 0;
  std::string carried_, link_;  // the style and hyperlink in force
  CellGrid grid_;
};

// What a cell shows: a blank shows its background and only the
// attributes that mark blanks (with the colours they draw in).
CellStyle Shown(const Cell& c) {
  constexpr uint16_t kOnBlanks = kAttrReverse | kAttrUnderline | kAttrStrike | kAttrOverline;
  if (c.Text != " " || (c.Style.Attrs & kOnBlanks) != 0) return c.Style;
  // Bold or a text colour cannot be seen on a plain blank, so an erased cell and a written blank
  // compare equal when their backgrounds match.
  CellStyle s;
  s.Bg = c.Style.Bg;
  return s;
}

TEST(Renderer, ScreenMatchesEveryViewThroughRandomEdits) {
  // Lines stay narrower than the screen (cutting has its own cases above).
  constexpr int kW = 200, kH = 6;
  // Styles and links are pieces of their own, so random lines open, close and overlap them in
  // orders nobody would write by hand.
  const std::vector<std::string> pieces = {"a", "b", " ", "日", "\x1b[1m", "\x1b[31m", "\x1b[0m", "\x1b[44m", "x",
                                           "👍🏽", "\x1b]8;;https://e.test\x1b\\", "\x1b]8;;\x1b\\",
                                           "              ", "\x1b[7m", "\x1b[4m"};
  // The seed is fixed so that a failing frame can be reproduced.
  std::mt19937 rng(7);
  auto randomLine = [&] {
    // A line is kept as 0 to 35 indexes into the pieces rather than as text, so an edit swaps a
    // whole piece and cannot cut an escape sequence in two.
    std::vector<size_t> l(rng() % 36);
    for (auto& p : l) p = rng() % pieces.size();
    return l;
  };
  std::vector<std::vector<size_t>> lines(kH);
  for (auto& l : lines) l = randomLine();
  Renderer r;
  r.Resize(kW, kH);
  // One screen lives through all frames, so a cell the renderer forgets to update stays wrong and
  // shows up in a comparison.
  Screen screen(kW, kH);
  for (int frame = 0; frame < 400; ++frame) {
    // Most frames change a piece or two of a line; some a whole line or the line count.
    auto& l = lines[rng() % kH];
    // Replacing a line that has reached 36 pieces keeps insertions from growing it without bound.
    if (rng() % 4 == 0 || l.size() > 35) {
      l = randomLine();
    } else if (!l.empty() && rng() % 2 == 0) {
      l[rng() % l.size()] = rng() % pieces.size();
    } else {
      // An empty line takes the piece at its start, as a remainder by a size of zero is undefined.
      l.insert(l.begin() + static_cast<std::ptrdiff_t>(l.empty() ? 0 : rng() % l.size()), rng() % pieces.size());
    }
    // About one frame in ten shows just the first 1 to 6 lines. The hidden lines keep their
    // content and come back later, which tests both clearing and repainting rows.
    size_t shown = rng() % 10 == 0 ? static_cast<size_t>(1 + rng() % kH) : kH;
    std::string view;
    for (size_t i = 0; i < shown; ++i) {
      if (i) view += "\n";
      for (size_t p : lines[i]) view += pieces[p];
    }
    screen.Apply(r.Frame(view));
    CellGrid want = CellGrid::Parse(view, kW, kH);
    for (int yy = 0; yy < kH; ++yy) {
      for (int x = 0; x < kW; ++x) {
        const Cell &g = screen.grid().At(x, yy), &w = want.At(x, yy);
        ASSERT_EQ(g.Text, w.Text) << "frame " << frame << " at " << x << "," << yy << "\n" << view;
        ASSERT_TRUE(Shown(g) == Shown(w)) << "frame " << frame << " at " << x << "," << yy;
        // Link numbers belong to their own grid, so the links they stand for are compared, not the
        // numbers.
        ASSERT_EQ(screen.grid().Link(g.Link), want.Link(w.Link)) << "frame " << frame << " at " << x << "," << yy;
      }
    }
  }
}

TEST(Renderer, ACursorMoveInAListWritesOnlyTheCellsOfItsTwoRows) {
  // A client-like screen: a side pane, then list rows on a background,
  // the selected one on another, padded with blanks to the pane's width.
  constexpr int kW = 240, kH = 70;
  auto view = [&](int selected) {
    std::string v;
    for (int y = 0; y < kH; ++y) {
      if (y) v += "\n";
      // The bar is one cell but three bytes in UTF-8, so the padding below adds 2 to the byte
      // count to reach 66 cells.
      std::string side = "│ Folder " + std::to_string(y);
      v += "\x1b[38;5;103;48;5;235m" + side + std::string(66 - side.size() + 2, ' ') + "│\x1b[0m";
      std::string text = std::string(y == selected ? "→" : "·") + "   Sender " + std::to_string(y) +
                         "          Subject of message " + std::to_string(y * 7);
      // The row fills the screen exactly: 66 cells and a bar, 168 of padded text, 4 for "2w" and
      // its blanks, and a last bar make 240.
      v += std::string("\x1b[1;38;5;189;") + (y == selected ? "48;5;60" : "48;5;236") + "m" + text +
           std::string(static_cast<size_t>(168 - Width(text)), ' ') + "2w  \x1b[0m│";
    }
    return v;
  };
  Renderer r;
  r.Resize(kW, kH);
  Screen screen(kW, kH);
  screen.Apply(r.Frame(view(10)));
  std::string move = r.Frame(view(11));
  screen.Apply(move);
  CellGrid want = CellGrid::Parse(view(11), kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      ASSERT_EQ(screen.grid().At(x, y).Text, want.At(x, y).Text) << x << "," << y;
      ASSERT_TRUE(Shown(screen.grid().At(x, y)) == Shown(want.At(x, y))) << x << "," << y;
    }
  // Two rows of about forty visible characters each: their text, a style
  // and a move each, and one erase of the blanks between.
  EXPECT_LT(move.size(), 300u) << move;
  // Terminal rows count from 1, so the two changed rows are 11 and 12, and row 10 is the one just
  // above them.
  EXPECT_EQ(move.find("\x1b[10;"), std::string::npos) << "an unchanged row was written";
}

TEST(Renderer, PlacesTheTerminalCursor) {
  Renderer r;
  r.Resize(10, 3);
  std::string first = r.Frame("ab\ncd", {3, 1});
  // The position {3, 1} is column and row counted from 0, hence `[2;4H`. The cursor is placed
  // after the rows, where writing can no longer move it, and still inside the synchronized update.
  EXPECT_TRUE(first.ends_with("\x1b[2;4H\x1b[?25h\x1b[?2026l")) << first;
  EXPECT_EQ(r.Frame("ab\ncd", {3, 1}), "");
  EXPECT_EQ(r.Frame("ab\ncd", {4, 1}), "\x1b[?2026h\x1b[2;5H\x1b[?25h\x1b[?2026l");
  // A frame without a position hides the cursor once; the next one like it has nothing to write.
  EXPECT_EQ(r.Frame("ab\ncd"), "\x1b[?2026h\x1b[?25l\x1b[?2026l");
  EXPECT_EQ(r.Frame("ab\ncd"), "");
}

// Runs a program over pipes: the test writes its keys and reads its screen.
class PipeProgram {
 public:
  PipeProgram() {
    EXPECT_EQ(::pipe(in_), 0);
    EXPECT_EQ(::pipe(out_), 0);
    // The output is drained while the program runs, since a full pipe would block its writes. The
    // loop ends when read returns 0, after the write end is closed.
    reader_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(out_[0], buf, sizeof buf)) > 0) {
        std::lock_guard lock(mu_);
        screen_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~PipeProgram() {
    // The reader must be joined before its members go away: destroying a joinable thread ends the
    // process.
    Finish();
    ::close(in_[1]);
    ::close(in_[0]);
    ::close(out_[0]);
  }
  // Ends the output and waits until all of it was read.
  void Finish() {
    // A value of -1 marks the output as closed, so Screen() and the destructor can both call this.
    // Call it after Run has returned, as the program writes to the same descriptor.
    if (out_[1] < 0) return;
    ::close(out_[1]);
    out_[1] = -1;
    reader_.join();
  }
  ProgramOptions Options(bool signals = false) {
    ProgramOptions o;
    o.InputFd = in_[0];
    o.Output = std::make_shared<TerminalWriter>(out_[1]);
    o.HandleSignals = signals;
    return o;
  }
  void Type(std::string_view bytes) { ASSERT_EQ(::write(in_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  // What was read so far, while the program still runs.
  std::string SoFar() {
    std::lock_guard lock(mu_);
    return screen_;
  }
  // Waits (up to a generous bound) until the output holds `text`.
  bool WaitFor(std::string_view text) {
    // At most 3000 rounds of 5 ms, about 15 seconds, after which the caller gets false instead of
    // hanging.
    for (int i = 0; i < 3000; ++i) {
      if (SoFar().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::string Screen() {
    Finish();
    std::lock_guard lock(mu_);
    return screen_;
  }

 private:
  int in_[2], out_[2];
  std::thread reader_;
  std::mutex mu_;
  std::string screen_;
};

struct Ping {
  int n;
};
// Makes Recorder::Update throw.
struct Boom {};

// A model that logs what it receives. Its view shows the log's length, so a newly logged message
// also changes the screen.
struct Recorder {
  std::vector<std::string> log;
  WindowSizeMsg size;
  Cmd init;
  // Called for Ping messages; the command it returns becomes the result of Update.
  std::function<Cmd(Recorder&, const Msg&)> onMsg;
  Cmd Init() { return init; }
  Cmd Update(const Msg& m) {
    if (auto* ws = m.as<WindowSizeMsg>()) {
      size = *ws;
      log.push_back("size");
      return {};
    }
    if (auto* p = m.as<Ping>()) {
      log.push_back("ping" + std::to_string(p->n));
      return onMsg ? onMsg(*this, m) : Cmd();
    }
    if (m.is<Boom>()) throw std::runtime_error("boom");
    if (auto* e = m.as<CommandErrorMsg>()) {
      log.push_back("error: " + e->Text);
      return {};
    }
    if (auto* k = m.as<KeyMsg>()) {
      log.push_back(k->String());
      if (k->String() == "q") return QuitCmd();
    }
    return {};
  }
  std::string View() const { return "entries " + std::to_string(log.size()); }
};

Cmd PingCmd(int n) {
  return [n] { return Msg(Ping{n}); };
}

TEST(Program, RunsCommandsAndReturnsTheFinalModel) {
  PipeProgram io;
  Program p(io.Options());
  Recorder m;
  // The empty command in the middle has to be tolerated, and the tick has to arrive although it
  // ends after its neighbours.
  m.init = Batch(PingCmd(1), Cmd(), Tick(std::chrono::milliseconds(20), [](auto) { return Msg(Ping{2}); }));
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The escape sequence is the up arrow, which must reach the model as one key and not as three.
    io.Type("x\x1b[A");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    io.Type("q");
  });
  auto r = p.Run(std::move(m));
  typist.join();
  ASSERT_OK(r);
  ASSERT_GE(r->log.size(), 5u);
  EXPECT_EQ(r->log[0], "size");  // the window size comes first
  EXPECT_EQ(r->size.Width, 80);  // a pipe has no size: 80x24
  // The keys arrive in order and "q" ends the run; a slow machine may deliver
  // the tick between them.
  std::vector<std::string> keys;
  for (const auto& e : r->log)
    if (e != "size" && e.rfind("ping", 0) != 0) keys.push_back(e);
  EXPECT_EQ(keys, (std::vector<std::string>{"x", "up", "q"}));
  EXPECT_EQ(r->log.back(), "q");
  EXPECT_NE(std::find(r->log.begin(), r->log.end(), "ping1"), r->log.end());
  EXPECT_NE(std::find(r->log.begin(), r->log.end(), "ping2"), r->log.end());
  std::string screen = io.Screen();
  // Mode 1049 is the alternate screen. It has to be left in the very last bytes, or the user's
  // shell would stay on it.
  EXPECT_NE(screen.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(screen.find("entries"), std::string::npos);
  EXPECT_TRUE(screen.ends_with("\x1b[?1049l"));
  EXPECT_NE(screen.find("\x1b[?25h"), std::string::npos);
}

TEST(Program, SequenceKeepsOrder) {
  PipeProgram io;
  Program p(io.Options());
  Recorder m;
  // The delayed first command must hold back the others: run side by side, ping 2 would overtake
  // ping 1 and the quit could end the run before any of them.
  m.init = Sequence(Tick(std::chrono::milliseconds(30), [](auto) { return Msg(Ping{1}); }), PingCmd(2),
                    PingCmd(3), QuitCmd());
  auto r = p.Run(std::move(m));
  ASSERT_OK(r);
  EXPECT_EQ(r->log, (std::vector<std::string>{"size", "ping1", "ping2", "ping3"}));
}

TEST(Program, SendFromAnotherThreadAndMouseCommands) {
  PipeProgram io;
  Program p(io.Options());
  Recorder m;
  // The second command sleeps before it yields the message that turns the mouse off, so that
  // turning it on goes first.
  m.init = Batch(EnableMouseCellMotion(), [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return Msg(DisableMouse()());
  });
  std::thread t([&] {
    // Only once the mouse was turned off again, so that the quit cannot
    // overtake the command.
    EXPECT_TRUE(io.WaitFor("\x1b[?1002l"));
    // Ping is sent before the quit from the same thread, so it has to be the last entry in the
    // log.
    p.Send(Ping{7});
    p.Quit();
  });
  auto r = p.Run(std::move(m));
  t.join();
  ASSERT_OK(r);
  EXPECT_EQ(r->log.back(), "ping7");
  std::string screen = io.Screen();
  EXPECT_NE(screen.find("\x1b[?1002h\x1b[?1006h"), std::string::npos);
  EXPECT_NE(screen.find("\x1b[?1002l"), std::string::npos);
}

TEST(Program, ExceptionIsAnErrorAndTheTerminalIsRestored) {
  PipeProgram io;
  Program p(io.Options());
  Recorder m;
  // The command itself succeeds; its message makes Update throw. That ends the run with an error,
  // unlike an exception inside a command, which comes back to the model as a CommandErrorMsg.
  m.init = [] { return Msg(Boom{}); };
  auto r = p.Run(std::move(m));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "tui: boom");
  EXPECT_TRUE(io.Screen().ends_with("\x1b[?1049l"));
}

TEST(Program, TerminationSignalEndsTheLoop) {
  PipeProgram io;
  // Signal handling must be on here: with the default action SIGTERM would kill the test process
  // itself.
  Program p(io.Options(true));
  Recorder m;
  m.init = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(::getpid(), SIGTERM);
    return Msg();
  };
  auto r = p.Run(std::move(m));
  ASSERT_OK(r);
  // A signal is not an error: Run returns the model, and the caller learns the reason from
  // ExitSignal.
  EXPECT_EQ(p.ExitSignal(), SIGTERM);
  EXPECT_TRUE(io.Screen().ends_with("\x1b[?1049l"));
}

TEST(TimerQueue, OrdersRestartsCancelsAndRepeats) {
  using namespace std::chrono_literals;
  TimerQueue q;
  // The queue is told the current time, so any fixed starting point will do.
  auto t0 = TimerQueue::Clock::time_point() + 1h;
  auto fire = [](int n) { return [n](auto) { return Msg(Ping{n}); }; };
  auto pings = [](const std::vector<Msg>& ms) {
    std::vector<int> out;
    for (const auto& m : ms) out.push_back(m.as<Ping>()->n);
    return out;
  };
  q.Start(1, t0 + 30ms, {}, fire(1));
  q.Start(2, t0 + 10ms, {}, fire(2));
  q.Start(3, t0 + 20ms, 20ms, fire(3));  // repeating
  q.Start(4, t0 + 5ms, {}, fire(4));
  q.Cancel(4);
  q.Start(1, t0 + 25ms, {}, fire(10));  // restarted: replaces the first one
  // Timer 4 is cancelled and the restart of 1 replaces its entry, which leaves 1, 2 and 3.
  EXPECT_EQ(q.Size(), 3u);
  EXPECT_EQ(q.NextDue(), t0 + 10ms);
  EXPECT_TRUE(q.FireDue(t0 + 9ms).empty());
  // Timers fire in order of due time, not of id, and one due exactly now is included: 10 ms, 20
  // ms, then the restarted one at 25 ms.
  EXPECT_EQ(pings(q.FireDue(t0 + 25ms)), (std::vector<int>{2, 3, 10}));
  EXPECT_EQ(q.NextDue(), t0 + 40ms);  // the repeat, one period on
  EXPECT_EQ(pings(q.FireDue(t0 + 40ms)), (std::vector<int>{3}));
  // Far behind (a suspended machine): fires once and goes on from now.
  EXPECT_EQ(pings(q.FireDue(t0 + 10s)), (std::vector<int>{3}));
  // The repeat was due at 60 ms. The periods missed since then are dropped, and the next one
  // counts from the time passed in, not from the old schedule.
  EXPECT_EQ(q.NextDue(), t0 + 10s + 20ms);
  q.Cancel(3);
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(q.NextDue(), TimerQueue::Clock::time_point::max());
}

TEST(Program, TimersRunOnTheLoopAndCommandErrorsAreDelivered) {
  using namespace std::chrono_literals;
  PipeProgram io;
  Program p(io.Options());
  Recorder m;
  // The id is made up front because both the repeat and the later cancel need it.
  const TimerID repeat = NewTimerID();
  m.init = Batch(Repeat(5ms, [](auto) { return Msg(Ping{1}); }, repeat),
                 []() -> Msg { throw std::runtime_error("no server"); });
  int ticks = 0;
  auto ping2 = [](auto) { return Msg(Ping{2}); };
  m.onMsg = [&](Recorder& self, const Msg& msg) -> Cmd {
    const int n = msg.as<Ping>()->n;
    // Comparing with exactly 3 starts the sequence once, even if more repeats arrive before the
    // cancel takes effect.
    if (n == 1 && ++ticks == 3) return Sequence(CancelTimer(repeat), Tick(40ms, ping2));
    if (n != 2) return {};
    // The throwing command runs on a worker of its own and may report after
    // the tick on a loaded machine: wait for it before quitting.
    if (std::find(self.log.begin(), self.log.end(), "error: no server") == self.log.end()) return Tick(10ms, ping2);
    return QuitCmd();
  };
  auto r = p.Run(std::move(m));
  ASSERT_OK(r);
  // Repeats may still fire while the cancel is on its way (more of them on
  // a loaded machine); the 40 ms tick is armed only after the cancel ran, so
  // once it fires no repeat follows.
  auto repeats = std::count(r->log.begin(), r->log.end(), "ping1");
  EXPECT_GE(repeats, 3);
  auto first2 = std::find(r->log.begin(), r->log.end(), "ping2");
  // The search below starts at this entry, so it has to exist first.
  ASSERT_NE(first2, r->log.end());
  EXPECT_EQ(std::find(first2, r->log.end(), "ping1"), r->log.end());
  EXPECT_EQ(r->log.back(), "ping2");
  EXPECT_NE(std::find(r->log.begin(), r->log.end(), "error: no server"), r->log.end());
}

struct CursorModel {
  // The delay leaves time for a frame to be painted before the run ends.
  Cmd Init() { return Tick(std::chrono::milliseconds(50), [](auto) { return Quit(); }); }
  Cmd Update(const Msg&) { return {}; }
  std::string View() const { return "> abc"; }
  // Five cells in, right behind "> abc"; the terminal counts from 1, so this appears as `[1;6H`.
  CursorPlacement Cursor() const { return {5, 0}; }
};

TEST(Program, PlacesTheTerminalCursorAndTurnsAutowrapOffForTheRun) {
  PipeProgram io;
  Program p(io.Options());
  ASSERT_OK(p.Run(CursorModel{}));
  std::string screen = io.Screen();
  // Mode 7 is automatic wrapping. It must be off before the first content and on again after it,
  // so the shell gets its usual behaviour back.
  size_t off = screen.find("\x1b[?7l"), on = screen.find("\x1b[?7h");
  ASSERT_NE(off, std::string::npos);
  ASSERT_NE(on, std::string::npos);
  EXPECT_LT(off, screen.find("> abc"));
  EXPECT_GT(on, screen.find("> abc"));
  EXPECT_NE(screen.find("\x1b[1;6H\x1b[?25h"), std::string::npos) << screen;
}

}  // namespace
}  // namespace tui
