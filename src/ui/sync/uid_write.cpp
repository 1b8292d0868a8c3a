/*
 * Turns a folder's stored UIDVALIDITY, read by mailbox id, into a context value that names the
 * folder for the IMAP client.
 */
#include "ui/sync/uid_write.h"

#include "db/db.h"
#include "imap/client.h"

namespace lp::ui {

Context uidWriteContext(const Context& ctx, db::DB* store, int64_t mailboxID, const std::string& mailboxName) {
  if (!store || mailboxID == 0) return ctx;
  auto v = store->MailboxUIDValidity(mailboxID);
  if (!v || *v == 0) return ctx;
  return imap::WithUIDValidity(ctx, mailboxName, *v);
}

}  // namespace lp::ui
