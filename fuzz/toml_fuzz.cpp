// Configuration round trip: a config.toml decoded over the defaults is
// encoded and decoded again; the two records must be equal, and encoding
// the second must give the same text as encoding the first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  lp::config::Config first;
  if (!lp::config::DecodeTOML(text, first)) return 0;
  std::string encoded = lp::config::EncodeTOML(first);
  lp::config::Config second;
  if (!lp::config::DecodeTOML(encoded, second)) std::abort();  // our own output must read back
  if (!(second == first)) std::abort();
  if (lp::config::EncodeTOML(second) != encoded) std::abort();
  return 0;
}
