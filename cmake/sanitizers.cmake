# Sanitizer and fuzzing builds (scripts/test.sh and scripts/fuzz.sh use them).
#
#   -DLARKPOST_SANITIZE=address,undefined   AddressSanitizer (leaks checked at
#                                           exit) and UndefinedBehaviorSanitizer
#   -DLARKPOST_SANITIZE=thread              ThreadSanitizer
#   -DLARKPOST_FUZZ=ON                      clang only: fuzz/ builds libFuzzer
#                                           programs, and every object carries
#                                           the fuzzer's coverage; ASan + UBSan
#                                           unless LARKPOST_SANITIZE says else.
#                                           The tests can be built alongside.
#   -DLARKPOST_TEST_DIRS="base;imap"        builds and registers only these
#                                           tests/<dir> (empty: all of them)
#
# Undefined behaviour stops the program (no recovery), so a test that reaches
# it fails instead of printing a warning nobody reads. The flags apply to every
# target of the project; the libraries from Debian stay uninstrumented.
# Sanitized code is built without optimisation and with line tables only:
# -O0 takes about a third of -O1's compile time (and -O1 half of -O2 -g's),
# the sanitizers check every access just the same (even those the optimiser
# would have removed), and reports still name file and line. The tests spend
# most of their time waiting on servers, terminals and deadlines, so they
# take about as long; the fuzz targets run fewer inputs a second.
set(LARKPOST_SANITIZE "" CACHE STRING "Sanitizers for every target: address,undefined or thread (empty: none)")
set(LARKPOST_TEST_DIRS "" CACHE STRING "Only these tests/<dir> directories (empty: all)")

set(lp_sanitize "${LARKPOST_SANITIZE}")
if(LARKPOST_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LARKPOST_FUZZ needs clang (libFuzzer); see scripts/fuzz.sh")
  endif()
  if("${lp_sanitize}" STREQUAL "")
    set(lp_sanitize address,undefined)
  endif()
  if(lp_sanitize MATCHES "thread")
    message(FATAL_ERROR "LARKPOST_FUZZ runs with ASan + UBSan, not TSan")
  endif()
  # Coverage for the fuzzer in every object; only the fuzz targets link the
  # fuzzer's own main (the sanitizer runtime serves the others).
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(NOT "${lp_sanitize}" STREQUAL "")
  if(lp_sanitize MATCHES "thread" AND lp_sanitize MATCHES "address")
    message(FATAL_ERROR "LARKPOST_SANITIZE: thread cannot be combined with address")
  endif()
  set(lp_san_flags -fsanitize=${lp_sanitize} -fno-omit-frame-pointer)
  if(lp_sanitize MATCHES "undefined")
    list(APPEND lp_san_flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${lp_san_flags})
  add_link_options(${lp_san_flags})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-O0 -gline-tables-only)
  else()
    add_compile_options(-O0 -g1)
  endif()
  if(lp_sanitize MATCHES "address")
    # Bounds checks in the standard containers catch what ASan cannot see
    # (an index past size() but inside the allocation).
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
  endif()
endif()
