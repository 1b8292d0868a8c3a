// The digits of the hex escapes the mail encodings write (=XX), upper case
// as they require.
#pragma once

namespace lp::mime {

inline constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace lp::mime
