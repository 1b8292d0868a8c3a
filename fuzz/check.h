// The assertion of the fuzz targets: a broken promise aborts, so the fuzzer
// keeps the input that broke it.
#pragma once

#include <cstdlib>

#define FUZZ_CHECK(cond)        \
  do {                          \
    if (!(cond)) std::abort();  \
  } while (0)
