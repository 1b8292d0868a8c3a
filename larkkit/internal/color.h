// Colour arithmetic only the toolkit itself uses; the shared helpers are in
// larkkit/color.h.
#pragma once

#include <string>
#include <string_view>

#include "larkkit/color.h"

namespace larkkit::internal {

double srgbLinearize(double v);
double hue2rgb(double p, double q, double t);
std::string workspaceFocusColor(std::string_view accent, std::string_view bg);

}  // namespace larkkit::internal
