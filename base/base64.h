// Base64 (RFC 4648): the standard and the URL-safe alphabet, padded or not, optionally in lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lp {

struct Base64Options {
  bool URL = false;        // "-" and "_" for "+" and "/"
  bool Pad = true;         // "=" up to a whole group of four
  size_t LineLength = 0;  // > 0: lines of this many characters, each ended by CRLF (MIME bodies)
};

std::string Base64Encode(std::string_view data, const Base64Options& opts = {});
// Base64Encode(data) with the default options appended to out, without a
// whole encoded copy on the side (for large values written into a text).
void Base64Append(std::string& out, std::string_view data);

// Decodes standard Base64 leniently: white space is skipped, padding is optional. nullopt for any
// other character, data after padding or a truncated final group.
std::optional<std::string> Base64Decode(std::string_view text);

// Decodes standard Base64 strictly: whole padded groups of four, no white space.
Result<std::string> Base64DecodeStrict(std::string_view text);

}  // namespace lp
