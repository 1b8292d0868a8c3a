// The client's clock: wall-clock times of messages, timers and the status bar.
#pragma once

#include <chrono>

namespace lp::ui {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

}  // namespace lp::ui
