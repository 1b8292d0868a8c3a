#include "ui/panels/text.h"

#include "tui/style/text.h"

namespace lp::ui {

std::string truncate(std::string_view s, int width) {
  if (width < 1) return "";
  if (tui::Width(s) <= width) return std::string(s);
  return tui::Truncate(s, width, width > 1 ? "…" : "");
}

}  // namespace lp::ui
