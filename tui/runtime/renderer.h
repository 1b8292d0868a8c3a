// Turns successive whole-screen views into the bytes that update the
// terminal: only lines that changed are written, each frame is one string
// (wrapped in the synchronised-update mode so terminals that know it show
// it at once), and lines beyond the screen height are not drawn.
//
// Every row written is first cleared, then drawn cut to the screen width,
// and ends in the default rendition with no hyperlink open; the program
// also turns the terminal's autowrap off for its run. So a row the
// terminal draws wider than measured can neither wrap nor scroll the
// screen, and one it draws narrower leaves no stale cells. After every
// cluster whose width terminals disagree on (see the width policy in
// tui/style/text.h) the cursor is moved to the measured column.
//
// Only SGR sequences and OSC 8 hyperlinks reach the terminal, folded into
// one sequence per change; every other escape sequence and control
// character in a view (a cursor move or clipboard write in a mail's
// subject, a tab, a carriage return) is dropped or, for tabs, drawn as
// blanks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tui {

// Where the terminal's own cursor goes after a frame: a cell of the
// screen (0-based), or hidden when x or y is negative.
struct CursorPlacement {
  int X = -1, Y = -1;
  bool Visible() const { return X >= 0 && Y >= 0; }
  bool operator==(const CursorPlacement&) const = default;
};

class Renderer {
 public:
  // Sets the screen size; the next frame repaints everything.
  void Resize(int width, int height);
  // The next frame repaints everything (after something else wrote to the screen).
  void Repaint() { full_ = true; }
  // The bytes for the new view, with the terminal's cursor placed as asked
  // (hidden by default); "" when nothing changed.
  std::string Frame(std::string_view view, CursorPlacement cursor = {});
  int width() const { return width_; }
  int height() const { return height_; }

  // One view row as the renderer writes it after the cursor is at its
  // start (cut to `width` cells, 0 = no cut).
  static std::string RowBytes(std::string_view line, int width);

 private:
  int width_ = 0, height_ = 0;
  bool full_ = true;
  std::vector<std::string> lines_;  // the view lines last drawn, as given
  CursorPlacement cursor_;
};

}  // namespace tui
