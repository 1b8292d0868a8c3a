// An activity spinner driven by tagged ticks: each spinner has its own id,
// and a tick is taken only by the spinner it belongs to and only when it
// is the latest tick of that spinner, so restarting never doubles the speed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tui/runtime/msg.h"
#include "tui/style/style.h"

namespace tui {

struct SpinnerFrames {
  std::vector<std::string> Frames;
  std::chrono::milliseconds Interval{100};
};

// Frame sets.
SpinnerFrames LineSpinner();     // | / - \ .
SpinnerFrames DotSpinner();      // braille dots, each followed by a blank
SpinnerFrames MiniDotSpinner();  // small braille dots
SpinnerFrames PointsSpinner();   // ∙∙∙ ●∙∙ ∙●∙ ∙∙●
SpinnerFrames EllipsisSpinner(); // "", ".", "..", "..."

struct SpinnerTickMsg {
  std::chrono::system_clock::time_point Time;
  int ID = 0;
  int Tag = 0;
};

class Spinner {
 public:
  explicit Spinner(SpinnerFrames frames = LineSpinner());

  SpinnerFrames spinner;
  tui::Style style;

  int ID() const { return id_; }
  int Frame() const { return frame_; }
  // The command that posts this spinner's next tick.
  Cmd Tick() const;
  // Takes its own ticks: advances one frame and returns the next tick.
  // Other messages (and stale ticks) give no command.
  Cmd Update(const Msg& msg);
  // The current frame in the style; "(error)" when the frame index is out
  // of range of the frame set.
  std::string View() const;

 private:
  int id_;
  int frame_ = 0;
  int tag_ = 0;
};

}  // namespace tui
