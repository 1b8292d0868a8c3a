// The UIDVALIDITY guard of writes that address messages by UID: the
// context carries the value the store recorded for the folder, and the
// IMAP client refuses the write when the server's differs.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

// A child context carrying the folder's stored UIDVALIDITY; the context
// unchanged without a store, for mailbox id 0, on a read error or for a
// stored value of 0 (never synced), so the write then runs unguarded.
Context uidWriteContext(const Context& ctx, db::DB* store, int64_t mailboxID, const std::string& mailboxName);

}  // namespace lp::ui
