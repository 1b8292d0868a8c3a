// Colour helpers of the toolkit that callers outside it use. Colours are
// "#rrggbb" texts; none of these fails: an unparsable colour is passed
// through as each function says.
#pragma once

#include <string>
#include <string_view>

namespace larkkit {

// fg when it is empty or already reaches `ratio` on bg; else fg stepped in
// lightness (0.02 at a time, away from bg, at most 50 steps) until it does;
// else black or white, whichever reads on bg.
std::string Legible(std::string_view fg, std::string_view bg, double ratio);
// The accent stepped in lightness (0.06 at a time, at most 12 steps) until
// it reaches `ratio` on bg. Stops early when a step changes nothing; the
// best candidate may stay under the ratio.
std::string AccentReadableOn(std::string_view accent, std::string_view bg, double ratio);
// a·(1−amount) + b·amount per channel; a unchanged when either does not parse.
std::string MixColors(std::string_view a, std::string_view b, double amount);

}  // namespace larkkit
