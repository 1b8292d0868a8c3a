// The message key rule over the two fields it reads. MessageKey (types.h)
// and the SQL form (internal::MessageKeySQL) follow the same rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lp::db {

std::string MessageKeyOf(std::string_view messageID, int64_t rowID);

}  // namespace lp::db
