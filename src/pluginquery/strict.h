// Strict decoding of the JSON that report plugins hand the host (queries,
// views, fixtures): members outside the schema and data after the value
// are refused with the decoder's messages.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plugin/json.h"

namespace lp::pluginquery::detail {

// One JSON value with nothing but white space around it, which must be an
// object whose members each match one of `known` (regardless of letter
// case, as the decoder matches them). `type` names the record in the
// decoder's message for a value of another kind.
Result<std::vector<plugin::json::Member>> StrictObject(std::string_view raw,
                                                           std::span<const std::string_view> known,
                                                           std::string_view type);

// A JSON array of strings (null leaves out unchanged).
Status DecodeStrings(std::string_view raw, std::string_view field, std::vector<std::string>& out);

// An array of objects (null: nothing), each decoded strictly against
// `known` and then filled by one(members, element).
template <class T, class F>
Status DecodeObjects(std::string_view raw, std::string_view field, std::string_view type,
                     std::span<const std::string_view> known, std::vector<T>& out, F one) {
  namespace json = lp::plugin::json;
  if (json::IsNull(raw)) return Ok();
  auto elems = json::ArrayElements(raw);
  if (!elems) {
    return Fail("json: cannot decode " + std::string(json::KindOf(raw)) + " into " + std::string(field) + " of type []" +
                std::string(type));
  }
  out.assign(elems->size(), T{});
  for (size_t i = 0; i < elems->size(); ++i) {
    if (json::IsNull((*elems)[i])) continue;
    LP_ASSIGN(auto ms, StrictObject((*elems)[i], known, type));
    LP_TRY(one(ms, out[i]));
  }
  return Ok();
}

}  // namespace lp::pluginquery::detail
