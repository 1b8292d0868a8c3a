// JSON text of the command results (only the command sources include it).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace lp::plugincmd {

// Compact, "<", ">" and "&" as they are, invalid UTF-8 replaced.
inline std::string DumpJSON(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace lp::plugincmd
