# Helpers that keep every package's CMakeLists.txt to a line or two.
#
#   lp_library(<name> [DEPS <targets>...])
#     Builds target lp_<name> from every .cpp in the current directory (and
#     its subdirectories listed in SUBDIRS). With no .cpp file the target is
#     an INTERFACE library so headers-only packages work too.
#
#   lp_test(<name> [DEPS <targets>...])
#     In tests/<pkg>/: *_test.cpp become test_<name> (unit tests, no
#     servers needed); *_it.cpp become test_<name>_it, labelled "servers"
#     (they talk to the loopback Dovecot/SMTP started by tests/servers).

# A dropped Result or Status (both [[nodiscard]]) fails the build. With
# LARKPOST_WERROR every other warning does too, except deprecations:
# libstdc++ 12's std::stable_sort calls its own deprecated
# get_temporary_buffer, which clang reports at our call sites in C++23.
set(LP_WARNINGS -Wall -Wextra -Wpedantic -Werror=unused-result)
if(LARKPOST_WERROR)
  list(APPEND LP_WARNINGS -Werror -Wno-error=deprecated-declarations)
endif()
# g++ 12 at -O2 reports its own std::string concatenation (the memcpy
# inlined from char_traits) as out of bounds or overlapping, and at -O1
# with the sanitizers std::regex's members as maybe uninitialised: known
# false positives of that release, about library code. They stay warnings
# there; the sanitizer runs check the same code at run time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND LP_WARNINGS -Wno-error=array-bounds -Wno-error=restrict -Wno-error=stringop-overflow
       -Wno-error=maybe-uninitialized)
endif()

# Every unit of the project parses the same standard headers (in C++23,
# <memory> or <chrono> alone are some 50,000 lines): a target with many
# units compiles them once, into a precompiled header, instead of once per
# unit. With g++ that takes 7-10 s and some 100 MB a target and saves 13-17%
# of a unit's time, so only targets of many units use one. Only standard and
# fmt headers go in, so a unit that forgets one of the project's own
# includes still fails to build.
option(LARKPOST_PCH "Precompile the standard headers of each target" ON)
set(LP_PCH_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional> <set> <string>
  <string_view> <unordered_map> <utility> <vector> <fmt/format.h>)
function(lp_pch target)
  if(LARKPOST_PCH)
    target_precompile_headers(${target} PRIVATE ${LP_PCH_HEADERS} ${ARGN})
  endif()
endfunction()

# Unity builds (-DCMAKE_UNITY_BUILD=ON, as scripts/test.sh and scripts/run.sh
# configure): each target's units are compiled in batches of
# CMAKE_UNITY_BUILD_BATCH_SIZE (32), one compiler run per batch, so the
# headers they share are parsed, and their inline code generated, once a
# batch instead of once a unit. A unit whose file-local names clash with
# another unit's is left out of the batches with lp_unity_skip; the g++
# build of the quick path compiles every unit on its own, so a unit that
# forgets one of its own includes still fails there.
# Batches of 32 instead of CMake's 8: the client's 170 units compile in 6
# batches of about 40 s instead of 22 of about 16 s (-O0, sanitizers), a
# third less, and there are still batches enough for every core.
set(CMAKE_UNITY_BUILD_BATCH_SIZE 32 CACHE STRING "Units per unity batch")
function(lp_unity_skip)
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Code that no fuzz target runs carries no fuzzer coverage in the fuzzing
# build: the test code, and the packages listed in LP_UNFUZZED_PACKAGES (the
# full-screen client, the command line and its forms, the plugin commands,
# the entry and the smaller packages only they use), about half the tree's
# compile time. fuzz/CMakeLists.txt refuses a fuzz target that links one of
# them, where the fuzzer would run blind.
set(LP_UNFUZZED_PACKAGES ui cli cliform plugincmd entry ai clipboard mailapp mailtemplate omarchy passprompt pgpmail
    termimage)
set(LP_UNFUZZED_OPTIONS)
if(LARKPOST_FUZZ)
  list(APPEND LP_UNFUZZED_OPTIONS -fno-sanitize=fuzzer-no-link)
endif()

function(lp_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub IN LISTS ARG_SUBDIRS)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  if(sources)
    add_library(lp_${name} STATIC ${sources})
    target_include_directories(lp_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(lp_${name} PRIVATE ${LP_WARNINGS})
    if(name IN_LIST LP_UNFUZZED_PACKAGES)
      target_compile_options(lp_${name} PRIVATE ${LP_UNFUZZED_OPTIONS})
    endif()
    target_link_libraries(lp_${name} PUBLIC ${ARG_DEPS})
    list(LENGTH sources n)
    if(n GREATER_EQUAL 20)
      lp_pch(lp_${name})
    endif()
  else()
    add_library(lp_${name} INTERFACE)
    target_include_directories(lp_${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(lp_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

function(lp_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB unit CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB integ CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_it.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_support.cpp)
  if(unit)
    add_executable(test_${name} ${unit} ${support})
    target_compile_options(test_${name} PRIVATE ${LP_WARNINGS} ${LP_UNFUZZED_OPTIONS})
    target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} lp_testsupport GTest::gtest_main GTest::gmock)
    list(LENGTH unit n)
    if(n GREATER_EQUAL 8)
      lp_pch(test_${name} <gtest/gtest.h>)
    endif()
    gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS unit)
  endif()
  if(integ)
    add_executable(test_${name}_it ${integ} ${support})
    target_compile_options(test_${name}_it PRIVATE ${LP_WARNINGS} ${LP_UNFUZZED_OPTIONS})
    target_link_libraries(test_${name}_it PRIVATE ${ARG_DEPS} lp_testsupport GTest::gtest_main GTest::gmock)
    list(LENGTH integ n)
    if(n GREATER_EQUAL 8)
      lp_pch(test_${name}_it <gtest/gtest.h>)
    endif()
    gtest_discover_tests(test_${name}_it DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS servers)
  endif()
endfunction()
