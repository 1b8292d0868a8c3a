// JSON as the plugin host reads and writes it: plugin output is scanned
// into members that keep their raw bytes, so data handed on is exactly what
// the plugin wrote; lenient decoding matches member names regardless of
// letter case (the last of several matches wins) and ignores other members;
// strict decoding refuses members outside the schema.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lp::plugin::json {

// Position after the white space at pos.
size_t SkipSpace(std::string_view s, size_t pos);
// Checks one JSON value starting at pos (no leading white space) and gives
// the position after it.
Result<size_t> SkipValue(std::string_view s, size_t pos);
// The one value of s, surrounded by white space only; `trailing` is the
// error text for data after it.
Result<std::string_view> SingleValue(std::string_view s, std::string_view trailing);

struct Member {
  std::string Name;      // decoded
  std::string_view Raw;  // the value's bytes
};
// The members of an object value in document order; an error when raw is
// not an object ("json: cannot decode <kind> into an object").
Result<std::vector<Member>> ObjectMembers(std::string_view raw);
// The elements of an array value; an error when raw is not an array.
Result<std::vector<std::string_view>> ArrayElements(std::string_view raw);
// The last member whose name equals name regardless of ASCII letter case.
const Member* FindMember(const std::vector<Member>& ms, std::string_view name);

bool IsNull(std::string_view raw);
// "string", "number", "object", "array", "bool" or "null" for a checked value.
std::string_view KindOf(std::string_view raw);

// Scalar decoders for a member's raw value. A JSON null leaves `out`
// unchanged; another kind is an error naming `field`.
Status DecodeString(std::string_view raw, std::string_view field, std::string& out);
Status DecodeBool(std::string_view raw, std::string_view field, bool& out);
Status DecodeInt(std::string_view raw, std::string_view field, int64_t& out);
Status DecodeDouble(std::string_view raw, std::string_view field, std::optional<double>& out);

// A JSON string literal with the escapes of the host's encoder: quotes,
// backslashes and control characters, and <, >, &, U+2028 and U+2029 as
// \u escapes; invalid UTF-8 becomes U+FFFD.
void AppendQuoted(std::string& out, std::string_view s);
// A checked value without white space between tokens, strings escaped as
// above. Fails when raw is not one JSON value.
Result<std::string> Compact(std::string_view raw);

}  // namespace lp::plugin::json
