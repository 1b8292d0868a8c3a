// The message key rule over the two fields it reads. MessageKey (types.h)
// and the SQL form (internal::MessageKeySQL) follow the same rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lp::db {

std::string MessageKeyOf(std::string_view messageID, int64_t rowID);
// The same key written into out, whose buffer is reused.
void MessageKeyInto(std::string_view messageID, int64_t rowID, std::string& out);
// Whether two rows have the same key, without writing either.
bool SameMessageKey(std::string_view messageIDA, int64_t rowA, std::string_view messageIDB, int64_t rowB);

}  // namespace lp::db
