// UTF-8 helpers over std::string_view: decoding, validation and repair.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/strings.h"  // ToLowerASCII and EqualFoldASCII lived here

namespace lp {

inline constexpr char32_t kInvalidRune = 0xFFFD;

// Decodes the first code point of s. Returns (kInvalidRune, 1) for an
// invalid or truncated sequence and (kInvalidRune, 0) for empty input.
std::pair<char32_t, size_t> DecodeRune(std::string_view s);
// Appends the UTF-8 encoding of cp (surrogates and out-of-range become U+FFFD).
void AppendRune(std::string& out, char32_t cp);
std::string EncodeRune(char32_t cp);

bool ValidUTF8(std::string_view s);
// Replaces each invalid byte sequence by U+FFFD.
std::string ToValidUTF8(std::string_view s);
// Number of code points (an invalid byte counts as one).
size_t RuneCount(std::string_view s);
// True for code points that print as a graphic character or a space.
bool IsPrintableRune(char32_t cp);

// Incoming text as the store keeps it: invalid UTF-8 becomes U+FFFD and
// control characters other than tab and line feed are dropped.
std::string SanitizeText(std::string_view s);

// The longest prefix of s with at most n bytes that does not cut a code point.
std::string_view TruncateBytes(std::string_view s, size_t n);

// Full Unicode lower case, code point by code point; invalid bytes stay.
std::string ToLowerUnicode(std::string_view s);
// The same in upper case.
std::string ToUpperUnicode(std::string_view s);
// s case-folded code point by code point (simple folding), so that texts
// that differ only in case fold alike: "ÄRGER", "Ärger" and "ärger"; invalid
// bytes stay.
std::string FoldCase(std::string_view s);
// a and b are equal ignoring case, for all of Unicode.
bool EqualFold(std::string_view a, std::string_view b);
std::string TrimSpace(std::string_view s);  // Unicode white space at both ends
// Unicode white space (as Go's unicode.IsSpace).
bool IsSpaceRune(char32_t cp);

}  // namespace lp
