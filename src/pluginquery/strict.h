// Strict decoding of the JSON that report plugins hand the host (queries,
// views, fixtures): members outside the schema and data after the value
// are refused with the decoder's messages.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plugin/internal/json.h"

namespace lp::pluginquery::detail {

// One JSON value with nothing but white space around it, which must be an
// object whose members each match one of `known` (regardless of letter
// case, as the decoder matches them). `type` names the record in the
// decoder's message for a value of another kind.
Result<std::vector<plugin::internal::Member>> StrictObject(std::string_view raw,
                                                           std::span<const std::string_view> known,
                                                           std::string_view type);

// A JSON array of strings (null leaves out unchanged).
Status DecodeStrings(std::string_view raw, std::string_view field, std::vector<std::string>& out);

}  // namespace lp::pluginquery::detail
