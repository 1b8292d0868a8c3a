// One rule action on one stored message: the server step when there is a
// client and a UID, then the store step.
#include "base/gotext.h"
#include "base/utf8.h"
#include "db/db.h"
#include "imap/client.h"
#include "ui/filters/filter_runner.h"
#include "ui/model/display_text.h"
#include "ui/sidebar/folder_manage.h"
#include "ui/sync/uid_write.h"

namespace lp::ui {

// Matches by lower-cased name or display name, so "reading" finds a folder stored as "Reading";
// the first match in store order wins. A failed read is an error, while an unmatched name is a
// success holding an empty optional, so callers must test both levels.
Result<std::optional<db::Mailbox>> resolveFolder(db::DB& store, int64_t accountID, const std::string& name) {
  auto folders = store.ListMailboxes(accountID);
  if (!folders) return Fail(folders.error());
  std::string want = ToLowerUnicode(name);
  for (const auto& mb : *folders) {
    if (ToLowerUnicode(mb.Name) == want || ToLowerUnicode(mb.DisplayName) == want) return std::optional(mb);
  }
  return std::optional<db::Mailbox>();
}

// Reuses a matching folder, otherwise qualifies the name against the account's existing folders
// and creates it. The server goes first: if it refuses, no local row is written for a folder that
// does not exist there. With a null client only the store row is made.
Result<db::Mailbox> resolveOrCreateFolder(const Context& ctx, db::DB& store, imap::Client* client, int64_t accountID,
                                          const std::string& name) {
  auto found = resolveFolder(store, accountID, name);
  if (!found) return Fail(found.error());
  if (*found) return **found;
  auto folders = store.ListMailboxes(accountID);
  if (!folders) return Fail(folders.error());
  auto [serverName, delimiter] = qualifyFolderName(name, *folders);
  if (client) {
    if (auto st = client->CreateMailbox(ctx, serverName); !st) return Fail(st.error());
  }
  db::Mailbox mb;
  mb.AccountID = accountID;
  mb.Name = serverName;
  mb.DisplayName = displayNameForDelimiter(serverName, delimiter);
  mb.Delimiter = delimiter;
  auto id = store.UpsertMailbox(mb);
  if (!id) return Fail(id.error());
  mb.ID = *id;
  return mb;
}

// The bool says whether the message left the source folder. A target equal to the source is a
// successful no-op, which the runner does not count as applied.
Result<bool> moveMessage(const Context& ctx, db::DB& store, imap::Client* client, const db::Mailbox& source,
                         const db::Message& m, const db::Mailbox& dest) {
  if (dest.ID == source.ID) return false;
  if (client && m.UID != 0) {
    if (auto st = client->MoveMessages(ctx, source.Name, {m.UID}, dest.Name); !st) return Fail(st.error());
    // The destination's next sync brings the message back under its new
    // folder; no tombstone, or that sync would skip it.
    if (auto st = store.EvictMessage(m.ID); !st) return Fail(st.error());
    return true;
  }
  if (auto st = store.MoveMessage(m.ID, dest.ID); !st) return Fail(st.error());
  return true;
}

Result<bool> applyFilterAction(const Context& parent, db::DB& store, imap::Client* client, const std::string& type,
                               const std::string& target, const db::Mailbox& source, const db::Message& m) {
  Context ctx = uidWriteContext(parent, &store, source.ID, source.Name);
  // UID 0 means there is no server copy to address, so such a message is handled in the store
  // alone even when a client is present.
  const bool server = client && m.UID != 0;
  const int64_t account = source.AccountID;
  if (type == "move") {
    auto dest = resolveOrCreateFolder(ctx, store, client, account, target);
    if (!dest) return Fail(dest.error());
    return moveMessage(ctx, store, client, source, m, *dest);
  }
  // When the store yields no junk mailbox, one named "Junk" is found or created. Archive below has
  // no such fallback and fails instead.
  if (type == "spam") {
    auto junk = store.FindJunkMailbox(account);
    if (!junk) {
      auto made = resolveOrCreateFolder(ctx, store, client, account, "Junk");
      if (!made) return Fail(made.error());
      return moveMessage(ctx, store, client, source, m, *made);
    }
    return moveMessage(ctx, store, client, source, m, *junk);
  }
  if (type == "archive") {
    auto archive = store.FindArchiveMailbox(account);
    if (!archive) return Fail(archive.error());
    return moveMessage(ctx, store, client, source, m, *archive);
  }
  if (type == "delete") {
    if (server) {
      auto trash = store.FindTrashMailbox(account);
      // Delete moves to Trash unless the message is already there, compared by ID and by name; in
      // that case, or when no Trash is found, it is deleted in place on the server. A message in
      // INBOX goes to Trash, one in Trash is deleted.
      bool toTrash = trash && trash->ID != source.ID && trash->Name != source.Name;
      Status st = toTrash ? client->MoveMessages(ctx, source.Name, {m.UID}, trash->Name)
                          : client->DeleteMessages(ctx, source.Name, {m.UID});
      if (!st) return Fail(st.error());
    }
    // Runs after the server step, so a server failure returns earlier and keeps the local row.
    if (auto st = store.DeleteMessage(m.ID); !st) return Fail(st.error());
    return true;
  }
  if (type == "mark_read") {
    if (server) {
      if (auto st = client->MarkSeenUIDs(ctx, source.Name, {m.UID}, true); !st) return Fail(st.error());
    }
    // Marking read also returns true, so an arriving message handled this way counts as consumed
    // and is not announced as new.
    if (auto st = store.MarkRead(m.ID, true); !st) return Fail(st.error());
    return true;
  }
  return Fail("unknown filter action " + Quote(type));
}

}  // namespace lp::ui
