// The marker characters compose writes into a body: the signature marker
// line and its stand-in inside quoted text.
#pragma once

#include <string_view>

namespace lp::ui {

inline constexpr std::string_view kSignatureMarker = "\u2042";
inline constexpr std::string_view kQuotedMarker = "\u204E";

}  // namespace lp::ui
