// Turns successive whole-screen views into the bytes that update the
// terminal: only lines that changed are written, each frame is one string
// (wrapped in the synchronised-update mode so terminals that know it show
// it at once), lines are cut to the screen width so nothing wraps, and
// lines beyond the screen height are not drawn.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tui {

class Renderer {
 public:
  // Sets the screen size; the next frame repaints everything.
  void Resize(int width, int height);
  // The next frame repaints everything (after something else wrote to the screen).
  void Repaint() { full_ = true; }
  // The bytes for the new view; "" when nothing changed.
  std::string Frame(std::string_view view);
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_ = 0, height_ = 0;
  bool full_ = true;
  std::vector<std::string> lines_;  // the view lines last drawn, as given
};

}  // namespace tui
