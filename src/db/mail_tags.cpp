// Tag definitions per account and the server flag lists of messages.
#include <fmt/format.h>

#include "base/utf8.h"
#include "db/internal/conn.h"

namespace lp::db {

// Keeps one mail_tags row per account and keyword, fed from two sides: a saved definition
// overwrites the stored name and colour, while a keyword found in message flags only adds a
// default row where none exists. Flag lists from a sync are written to messages and their keywords
// handed to discoverMailTags in the same transaction; the backfill over cached messages goes
// through it too. Work on conn_ runs under its lock, taken by the method itself or, for
// discoverMailTags, by its caller.
Status MailTagStore::SaveMailTag(const mailtag::Definition& def) {
  LP_TRY(mailtag::ValidateKeyword(def.Keyword));
  // Trimmed before validation, so a name of blanks is judged as empty, and the trimmed form is
  // what gets stored.
  std::string name = TrimSpace(def.Name);
  LP_TRY(mailtag::ValidateName(name));
  std::string color;
  // An empty colour skips normalising and is stored as "", which on an update clears the earlier
  // colour.
  if (!def.Color.empty() && !mailtag::NormalizeHexColor(def.Color, color)) {
    return Fail("tag color must be #rgb or #rrggbb");
  }
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare(
                         "INSERT INTO mail_tags (account_id, keyword, name, name_search, color) "
                         "VALUES (?, ?, ?, ?, ?) ON CONFLICT(account_id, keyword) DO UPDATE SET "
                         "name = excluded.name, name_search = excluded.name_search, color = excluded.color"));
  st.Args(def.AccountID, def.Keyword, name, ToLowerASCII(name), color);
  LP_TRY(st.Exec());
  return {};
}

Result<std::vector<mailtag::Definition>> MailTagStore::ListMailTags() {
  // Read on the terminal's loop with every list load: it does not wait for
  // a page of fetched mail being stored.
  auto read = conn_->LockForRead();
  LP_ASSIGN(auto st, read.C->Prepare("SELECT account_id, keyword, name, color FROM mail_tags "
                                    "ORDER BY account_id, lower(name), keyword"));
  std::vector<mailtag::Definition> out;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    out.push_back({st.Int(0), st.Text(1), st.Text(2), st.Text(3)});
  }
  return out;
}

// The caller must hold the connection's lock; to keep the tags atomic with other writes, it also
// opens the transaction.
Status MailTagStore::discoverMailTags(int64_t mailboxID, std::span<const std::string> flags) {
  auto keywords = mailtag::Keywords(flags);
  if (keywords.empty()) return {};
  for (const auto& kw : keywords) {
    // Account 0 is a placeholder: the INSERT takes the real account from the mailbox's row, so an
    // unknown mailbox id adds nothing and is no error.
    auto def = mailtag::Default(0, kw);
    LP_ASSIGN(auto st, conn_->Prepare(
                           "INSERT INTO mail_tags (account_id, keyword, name, name_search, color) "
                           "SELECT account_id, ?, ?, ?, ? FROM mailboxes WHERE id = ? "
                           "ON CONFLICT(account_id, keyword) DO NOTHING"));
    st.Args(kw, def.Name, ToLowerASCII(def.Name), def.Color, mailboxID);
    LP_TRY(st.Exec());
  }
  return {};
}

Status MailTagStore::ApplyServerFlags(int64_t mailboxID,
                            const std::unordered_map<uint32_t, std::vector<std::string>>& flagsByUID) {
  internal::ServerWrite server(*conn_);
  LP_ASSIGN(Tx tx, conn_->Begin());
  // A sync hands over the flags of the whole folder, nearly all of them as
  // stored: those, and UIDs the cache does not hold, cost no statement.
  LP_ASSIGN(auto stored, internal::FolderColumn::Read(*conn_, mailboxID, "flags", flagsByUID.size()));
  std::vector<std::string> all;
  for (const auto& [uid, flags] : flagsByUID) {
    std::string text = internal::EncodeStringList(flags);
    // Gathered before the unchanged check, so keywords become tags even when their message needs
    // no update.
    all.insert(all.end(), flags.begin(), flags.end());
    if (!stored.Differs(uid, text)) continue;
    LP_ASSIGN(auto st, conn_->Prepare(
                           "UPDATE messages SET flags = ? WHERE mailbox_id = ? AND uid = ? AND flags != ?"));
    st.Args(text, mailboxID, uid, text);
    LP_TRY(st.Exec());
  }
  LP_TRY(discoverMailTags(mailboxID, all));
  return tx.Commit();
}

Status MailTagStore::DiscoverCachedMailTags() {
  auto lk = conn_->Lock();
  std::vector<std::pair<int64_t, std::vector<std::string>>> pairs;
  {
    // DISTINCT collapses repeats: 1,000 messages of one folder with the same flag list give one
    // pair. Rows holding an empty list are left out.
    LP_ASSIGN(auto st, conn_->Prepare("SELECT DISTINCT mailbox_id, flags FROM messages "
                                      "WHERE flags != '[]' AND flags != 'null'"));
    for (;;) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      auto flags = internal::DecodeStringListStrict(st.Text(1));
      // One undecodable list ends the backfill before any tag or the done mark is written.
      if (!flags) return Fail(flags.error());
      pairs.emplace_back(st.Int(0), std::move(*flags));
    }
  }
  LP_ASSIGN(Tx tx, conn_->Begin());
  for (const auto& [mailbox, flags] : pairs) LP_TRY(discoverMailTags(mailbox, flags));
  // Committed together with the tags, so the mark never stands without them.
  LP_TRY(internal::Whole(*this).SetSetting("mail_tags_backfill_v1", "done"));
  return tx.Commit();
}

Status MailTagStore::RefreshMailFlags(std::span<Message* const> messages) {
  if (messages.empty()) return {};
  auto lk = conn_->Lock();
  // The last record of each id gets the update.
  std::unordered_map<int64_t, size_t> byID;
  std::vector<int64_t> ids;
  for (size_t i = 0; i < messages.size(); ++i) {
    // Records with IDs 7, 9, 7 give ids {7, 9} and byID[7] = 2: each id is queried once, and the
    // record at index 0 keeps its old flags.
    auto [it, fresh] = byID.insert_or_assign(messages[i]->ID, i);
    if (fresh) ids.push_back(messages[i]->ID);
  }
  return internal::ForEachChunk<int64_t>(ids, [&](std::span<const int64_t> chunk) -> Status {
    std::string sql = "SELECT id, mailbox_id, uid, flags FROM messages WHERE id IN (" +
                      internal::Placeholders(chunk.size()) + ")";
    auto prepared = conn_->PrepareChunk(sql, chunk.size());
    if (!prepared) return Fail(prepared.error());
    for (size_t i = 0; i < chunk.size(); ++i) prepared->Bind(static_cast<int>(i + 1), chunk[i]);
    for (;;) {
      LP_ASSIGN(bool row, prepared->Step());
      if (!row) break;
      Message& m = *messages[byID[prepared->Int(0)]];
      // A row that has since changed folder or UID no longer matches the record, whose flags then
      // stay as they were.
      if (m.MailboxID != prepared->Int(1) || m.UID != static_cast<uint32_t>(prepared->Int(2))) continue;
      LP_ASSIGN(m.Flags, internal::DecodeStringListStrict(prepared->Text(3)));
    }
    return {};
  });
}

// Works across all accounts and drops customised rows too. The keyword is lower-cased before
// comparing, so entries in this list must be lower case; the messages' own flags are not touched.
Status MailTagStore::pruneStatusMailTags() {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare(
                         "DELETE FROM mail_tags WHERE lower(keyword) IN ('junk', 'nonjunk', 'notjunk', "
                         "'$junk', '$notjunk', '$forwarded', '$mdnsent', '$phishing', '$seen', '$deleted', "
                         "'$answered', '$draft', '$flagged', '$hasattachment', '$hasnoattachment', "
                         "'$submitpending', '$submitted')"));
  LP_TRY(st.Exec());
  return {};
}

}  // namespace lp::db
