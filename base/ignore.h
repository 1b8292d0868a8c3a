// Dropping the outcome of a fallible call on purpose.
#pragma once

#include <expected>

#include "base/error.h"

namespace lp {

// What LP_IGNORE drops: a Result or Status, nothing else.
template <class T>
inline void IgnoredResult(const std::expected<T, Error>&) {}

}  // namespace lp

// Drops a Result or Status, saying why its failure changes nothing for the
// caller (a string literal, for the reader):
//   LP_IGNORE(store.SetSetting(k, v), "the note shows again at the next start");
#define LP_IGNORE(expr, why)                                         \
  do {                                                               \
    static_assert(sizeof("" why) > 1, "LP_IGNORE needs a reason");   \
    ::lp::IgnoredResult((expr));                                     \
  } while (0)
