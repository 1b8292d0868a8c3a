#include "ui/list/read_state.h"

#include <array>

#include "ui/model/model.h"

namespace lp::ui {

namespace {
constexpr std::array<const char*, 10> kReadFrames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
}

std::string readAnimationFrameText(const Model& m) {
  const int f = m.list.readAnimationFrame;
  return kReadFrames[static_cast<size_t>(f >= 0 ? f % 10 : 0)];
}

}  // namespace lp::ui
