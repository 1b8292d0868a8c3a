# Writes larkpost_changelog.h: CHANGELOG.md as one string constant, the
# release notes the settings screen shows. Run when the file changes (see
# CMakeLists.txt); the header is rewritten only when its content changes.
#   cmake -DIN=<CHANGELOG.md> -DOUT=<header> -P embed_changelog.cmake
file(READ "${IN}" text)
set(delimiter "lpnotes")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the text )${delimiter}\", which ends the raw string it is embedded in")
endif()
set(content "// Generated from CHANGELOG.md by embed_changelog.cmake; do not edit.
#pragma once
#include <string_view>
inline constexpr std::string_view kBundledChangelog = R\"${delimiter}(${text})${delimiter}\";
")
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
write_if_changed("${OUT}" "${content}")
