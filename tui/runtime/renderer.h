// Turns successive whole-screen views into the bytes that update the
// terminal: only cells that changed are written, each frame is one string
// (wrapped in the synchronised-update mode so terminals that know it show
// it at once), and lines beyond the screen height are not drawn.
//
// A changed line is compared with the one on screen cell by cell (text,
// style and hyperlink): each run of changed cells is written in place
// after a cursor move, runs a few cells apart as one, and a line that
// lost cells at its end is erased from there. A line whose cells all
// changed, or whose changed cells hold a cluster of uncertain width, is
// written whole.
//
// Runs of blanks are erased rather than written where that is shorter:
// an erase of that many cells (ECH) and a move past them, or an erase to
// the end of the line (EL) at the screen's right edge, with the blanks'
// background in force (terminals fill erased cells with it). Only blanks
// that show nothing but their background are erased this way (no reverse
// video, underline, strike, overline or hyperlink). In a row written whole
// (cleared first) blanks in the default background are passed over with a
// cursor move, and at the row's end not written at all.
//
// Every row written whole is first cleared, then drawn cut to the screen
// width; a frame's runs carry the style across their cursor moves, and
// every frame ends in the default rendition with no hyperlink open; the
// program also turns the terminal's autowrap off for its run.
// So a row the terminal draws wider than measured can neither wrap nor
// scroll the screen, and one it draws narrower leaves no stale cells.
// After every cluster whose width terminals disagree on (see the width
// policy in tui/style/text.h) the cursor is moved to the measured column.
//
// Only SGR sequences and OSC 8 hyperlinks reach the terminal, folded into
// one sequence per change; every other escape sequence and control
// character in a view (a cursor move or clipboard write in a mail's
// subject, a tab, a carriage return) is dropped or, for tabs, drawn as
// blanks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/style/text.h"

namespace tui {
namespace detail {
struct StateOut;
}  // namespace detail

// Where the terminal's own cursor goes after a frame: a cell of the
// screen (0-based), or hidden when x or y is negative.
struct CursorPlacement {
  int X = -1, Y = -1;
  bool Visible() const { return X >= 0 && Y >= 0; }
  bool operator==(const CursorPlacement&) const = default;
};

// Whether a terminal of this TERM name fills erased cells with the
// background colour in force (every colour terminal of today does; the
// hardware VT family and "dumb" do not).
bool ErasesWithBackground(std::string_view term);

class Renderer {
 public:
  // Sets the screen size; the next frame repaints everything.
  void Resize(int width, int height);
  // The next frame repaints everything (after something else wrote to the screen).
  void Repaint() { full_ = true; }
  // Whether runs of blanks may be erased (on by default; off for terminals
  // that erase to the default background whatever the colour in force).
  void SetEraseRuns(bool on) { erase_ = on; }
  // The bytes for the new view, with the terminal's cursor placed as asked
  // (hidden by default); "" when nothing changed.
  std::string Frame(std::string_view view, CursorPlacement cursor = {});
  int width() const { return width_; }
  int height() const { return height_; }

  // One view row as the renderer writes it after the cursor is at its
  // start (cut to `width` cells, 0 = no cut).
  static std::string RowBytes(std::string_view line, int width);

 private:
  // A line's cells as drawn: per column, the cluster starting there (width
  // 1 or 2) or the right half of a wide one (width 0), with its style and
  // hyperlink as an index into `states`.
  struct Row {
    struct Column {
      uint32_t Off = 0;
      uint16_t Len = 0;
      uint8_t Width = 0;
      bool Uncertain = false;
      uint16_t State = 0;
    };
    struct State {
      SGRState Style;
      std::string Link;  // the OSC 8 sequence in force, "" for none
      bool operator==(const State&) const = default;
    };
    std::string Text;  // the clusters, one after another
    std::vector<Column> Columns;
    std::vector<State> States;
    bool Parsed = false;
  };
  static void ParseRow(std::string_view line, int width, Row& row);
  // Appends the cells [from, to) of `row` with the cursor at `from`, ended
  // in the default state; `cleared`: the screen row is blank from `from`;
  // `cursorAfter`: the cursor must end at `to`.
  static void WriteCells(const Row& row, int from, int to, int width, bool erase, bool cleared, bool cursorAfter,
                         detail::StateOut& o);
  // Appends the bytes that turn `old` into `now` on screen row `y`.
  void DiffRow(int y, const Row& old, const Row& now, detail::StateOut& o) const;

  int width_ = 0, height_ = 0;
  bool full_ = true;
  bool erase_ = true;
  std::vector<std::string> lines_;  // the view lines last drawn, as given
  std::vector<Row> rows_;           // their cells, parsed when first compared
  CursorPlacement cursor_;
};

}  // namespace tui
