/*
 * Animates a spinner as a chain of timed messages: Tick posts one SpinnerTickMsg, and Update
 * answers it by advancing the frame and returning the next Tick. The chain starts only when the
 * caller runs a first Tick.
 */
#include "tui/widgets/spinner.h"

#include <atomic>

namespace tui {
namespace {
// Starts at 1 because Update takes a message with ID 0 for any spinner.
std::atomic<int> gNextID{1};
}

SpinnerFrames LineSpinner() { return {{"|", "/", "-", "\\"}, std::chrono::milliseconds(100)}; }
SpinnerFrames DotSpinner() {
  return {{"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "}, std::chrono::milliseconds(100)};
}
SpinnerFrames MiniDotSpinner() {
  return {{"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"}, std::chrono::milliseconds(83)};
}
SpinnerFrames PointsSpinner() { return {{"∙∙∙", "●∙∙", "∙●∙", "∙∙●"}, std::chrono::milliseconds(143)}; }
SpinnerFrames EllipsisSpinner() { return {{"", ".", "..", "..."}, std::chrono::milliseconds(333)}; }

Spinner::Spinner(SpinnerFrames frames) : spinner(std::move(frames)), id_(gNextID.fetch_add(1)) {}

Cmd Spinner::Tick() const {
  // Copied so that the callback doesn't touch the spinner when it fires later.
  int id = id_, tag = tag_;
  return tui::Tick(spinner.Interval, [id, tag](std::chrono::system_clock::time_point t) -> Msg {
    return SpinnerTickMsg{t, id, tag};
  });
}

Cmd Spinner::Update(const Msg& msg) {
  auto* t = msg.as<SpinnerTickMsg>();
  if (!t) return {};
  if (t->ID > 0 && t->ID != id_) return {};
  if (t->Tag > 0 && t->Tag != tag_) return {};
  ++frame_;
  if (frame_ >= static_cast<int>(spinner.Frames.size())) frame_ = 0;
  // A pending tick with tag 3 is dropped once tag_ is 4.
  ++tag_;
  return Tick();
}

std::string Spinner::View() const {
  if (frame_ < 0 || frame_ >= static_cast<int>(spinner.Frames.size())) return "(error)";
  return style.Render(spinner.Frames[static_cast<size_t>(frame_)]);
}

}  // namespace tui
