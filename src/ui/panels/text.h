// Small text helpers of the client's drawing code.
#pragma once

#include <string>
#include <string_view>

namespace lp::ui {

// The text cut to width cells (escape sequences kept), ending in "…" when
// cut and width is above 1; "" for a width below 1.
std::string truncate(std::string_view s, int width);

}  // namespace lp::ui
