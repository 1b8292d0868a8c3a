// Plugin annotations and the read-only queries of the plugin report engine.
#include "db/annotations.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "base/utf8.h"
#include "db/internal/header_rows.h"

namespace lp::db {

namespace {

// Stores plugin annotations and streams message headers picked by folder, id, conversation, date
// and marks. The annotations of one plugin on one message are replaced as a set, and reads for
// many messages choose between one pass over the table and lookups in chunks. Header listings go
// through scanRows, which builds the SQL, picks one of two ways to read and hands each row to a
// callback under the connection's lock. ScanHeaders and ScanLeanRows differ in the record they
// fill from that row, and ListHeaders collects what ScanHeaders delivers.
PluginAnnotation ReadAnnotation(const internal::Stmt& st) {
  PluginAnnotation a;
  a.PluginID = st.Text(0);
  a.MessageID = st.Int(1);
  a.Key = st.Text(2);
  a.Value = st.Text(3);
  // NULL leaves the confidence unset, which differs from a stored 0.
  if (!st.IsNull(4)) a.Confidence = st.Real(4);
  a.UpdatedAt = TimeFromUnix(st.Int(5));
  return a;
}

// A JSON array such as "[3,7]", which json_each unpacks in SQL. A list of any length thus takes
// one bound parameter.
std::string IDArray(const std::vector<int64_t>& ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }

}  // namespace

bool IsInboxMailbox(const Mailbox& mb) {
  if (EqualFoldASCII(mb.Name, "inbox") || EqualFoldASCII(mb.DisplayName, "inbox")) return true;
  // A flag counts if it contains the text in any letter case, not just if it equals it.
  for (const auto& f : mb.Flags)
    if (ToLowerASCII(f).find("\\inbox") != std::string::npos) return true;
  return false;
}

// An empty list of annotations is allowed and simply removes the old ones. Delete and inserts
// share one transaction, so a failed insert does not cost the message its earlier annotations.
Status AnnotationStore::ReplacePluginAnnotations(std::string_view pluginID, int64_t messageID,
                                    std::span<const PluginAnnotation> annotations) {
  if (pluginID.empty() || messageID <= 0)
    return Fail("replace plugin annotations: plugin id and message id are required");
  LP_ASSIGN(Tx tx, conn_->Begin());
  auto replace = [&]() -> Status {
    {
      LP_ASSIGN(auto st, conn_->Prepare("DELETE FROM plugin_annotations WHERE plugin_id = ? AND message_id = ?"));
      LP_TRY(st.Args(pluginID, messageID).Exec());
    }
    // Taken once, so the whole set carries the same time.
    const int64_t now = UnixSeconds(NowSeconds());
    // The plugin id, message id and time inside the given records are not used; the arguments and
    // the time above are stored instead.
    for (const auto& a : annotations) {
      LP_ASSIGN(auto st, conn_->Prepare("INSERT INTO plugin_annotations (plugin_id, message_id, key, value, "
                                        "confidence, updated_at) VALUES (?, ?, ?, ?, ?, ?)"));
      st.Args(pluginID, messageID, a.Key, a.Value);
      // Args has filled parameters 1 to 4; an unset confidence is bound as NULL, so that
      // ReadAnnotation gives it back as unset.
      if (a.Confidence) {
        st.Bind(5, *a.Confidence);
      } else {
        st.Bind(5, nullptr);
      }
      st.Bind(6, now);
      LP_TRY(st.Exec());
    }
    return {};
  };
  LP_TRY_WRAP(replace(), "replace plugin annotations");
  return tx.Commit();
}

Result<std::vector<PluginAnnotation>> AnnotationStore::ListPluginAnnotations(int64_t messageID) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("SELECT plugin_id, message_id, key, value, confidence, updated_at FROM "
                                    "plugin_annotations WHERE message_id = ? ORDER BY plugin_id, key"));
  st.Args(messageID);
  std::vector<PluginAnnotation> out;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    out.push_back(ReadAnnotation(st));
  }
  return out;
}

Result<std::map<int64_t, std::vector<PluginAnnotation>>> AnnotationStore::ListPluginAnnotationsForMessages(
    std::span<const int64_t> ids) {
  // Messages without annotations get no entry in the map.
  std::map<int64_t, std::vector<PluginAnnotation>> out;
  if (ids.empty()) return out;
  // An id given twice (in two batches) must not repeat its annotations. The
  // ids sorted, so that a row's id is looked up without a table of its own.
  std::vector<int64_t> unique;
  auto sortIDs = [&] {
    unique.assign(ids.begin(), ids.end());
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  };
  // Held from the size check to the last row, so that the choice between the two reads rests on
  // the table that is then read.
  auto lk = conn_->Lock();
  // A list longer than the table: the table is read once and kept for the
  // listed ids, instead of one statement for every slice of the list. The
  // ids are sorted at its first row: the table is mostly empty.
  LP_ASSIGN(bool whole, internal::FewerRowsThan(*conn_, "plugin_annotations", ids.size()));
  if (whole) {
    LP_ASSIGN(auto st, conn_->PrepareUncached(
                           "SELECT plugin_id, message_id, key, value, confidence, updated_at FROM plugin_annotations "
                           "ORDER BY message_id, plugin_id, key"));
    for (bool first = true;; first = false) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      // Has to come before the binary search below, which needs the ids in order. An empty table
      // ends the loop before any sorting.
      if (first) sortIDs();
      if (!std::binary_search(unique.begin(), unique.end(), st.Int(1))) continue;
      PluginAnnotation a = ReadAnnotation(st);
      out[a.MessageID].push_back(std::move(a));
    }
    return out;
  }
  sortIDs();
  // As the ids are distinct, the rows of one message all come from a single chunk, so they arrive
  // by plugin and key, just as in the full read above.
  LP_TRY(internal::ForEachChunk<int64_t>(std::span<const int64_t>(unique), [&](std::span<const int64_t> chunk) -> Status {
    LP_ASSIGN(auto st, conn_->PrepareChunk(fmt::format(
        "SELECT plugin_id, message_id, key, value, confidence, updated_at FROM plugin_annotations "
        "WHERE message_id IN ({}) ORDER BY message_id, plugin_id, key",
        internal::Placeholders(chunk.size())), chunk.size()));
    // SQLite numbers its parameters from 1.
    for (size_t i = 0; i < chunk.size(); ++i) st.Bind(int(i + 1), chunk[i]);
    for (;;) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      PluginAnnotation a = ReadAnnotation(st);
      out[a.MessageID].push_back(std::move(a));
    }
    return {};
  }));
  return out;
}

Status AnnotationStore::DeletePluginAnnotations(std::string_view pluginID, int64_t messageID) {
  if (pluginID.empty() || messageID <= 0)
    return Fail("delete plugin annotations: plugin id and message id are required");
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("DELETE FROM plugin_annotations WHERE plugin_id = ? AND message_id = ?"));
  LP_TRY(st.Args(pluginID, messageID).Exec());
  return {};
}

Status AnnotationStore::DeleteMessagePluginAnnotations(int64_t messageID) {
  if (messageID <= 0) return Fail("delete message annotations: message id is required");
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("DELETE FROM plugin_annotations WHERE message_id = ?"));
  LP_TRY(st.Args(messageID).Exec());
  return {};
}

Status AnnotationStore::DeletePluginAnnotationsForPlugin(std::string_view pluginID) {
  // Without this check a missing id would pass silently as a delete that finds nothing.
  if (pluginID.empty()) return Fail("delete plugin annotations: plugin id is required");
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("DELETE FROM plugin_annotations WHERE plugin_id = ?"));
  LP_TRY(st.Args(pluginID).Exec());
  return {};
}

Result<std::map<std::string, int64_t>> AnnotationStore::PluginAnnotationCounts() {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("SELECT plugin_id, COUNT(*) FROM plugin_annotations GROUP BY plugin_id"));
  std::map<std::string, int64_t> out;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    out[st.Text(0)] = st.Int(1);
  }
  return out;
}

Result<std::vector<MailboxInfo>> AnnotationStore::ListAllMailboxes() {
  auto lk = conn_->Lock();
  // The accounts come in the order of ListAccounts, with their folders by name. The sync time and
  // counts are not selected.
  LP_ASSIGN(auto st, conn_->Prepare(
      "SELECT mailboxes.id, mailboxes.account_id, mailboxes.name, mailboxes.display_name, mailboxes.delimiter, "
      "mailboxes.flags, accounts.name FROM mailboxes JOIN accounts ON accounts.id = mailboxes.account_id "
      "ORDER BY accounts.position, accounts.id, mailboxes.name"));
  std::vector<MailboxInfo> out;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    MailboxInfo mb;
    mb.ID = st.Int(0);
    mb.AccountID = st.Int(1);
    mb.Name = st.Text(2);
    mb.DisplayName = st.Text(3);
    mb.Delimiter = st.Text(4);
    mb.Flags = internal::DecodeStringList(st.Text(5));
    mb.AccountName = st.Text(6);
    out.push_back(std::move(mb));
  }
  return out;
}

namespace {

// The columns of a lean row that its reader wants texts from, by position
// (-1: not selected).
struct LeanColumns {
  // Threading and Recipients give the first of two neighbouring columns: the References text is at
  // Threading + 1 and Cc at Recipients + 1.
  int Threading = -1, Sender = -1, Recipients = -1, Flags = -1;
};

// The statement of a header listing run to its end, each row handed to
// take(st, id, date) with its id and date read. A lean listing selects only
// the columns lc names besides the numbers and the Message-ID.
template <class Take>
Status scanRows(internal::Conn& conn, const HeaderQuery& q, bool lean, LeanColumns& lc, Take take) {
  // An unset list means no restriction, but a list that is set and empty can match nothing, so the
  // listing ends here without a row and without an error.
  if ((q.MailboxIDs && q.MailboxIDs->empty()) || (q.IDs && q.IDs->empty()) ||
      (q.ConversationIDs && q.ConversationIDs->empty())) {
    return {};
  }
  // The terms other than the folder and id lists, with their numbers.
  std::vector<std::string> conds;
  // Grows in step with conds: the numbers must stand in the order of the question marks, as both
  // ways of reading bind them by position.
  std::vector<int64_t> args;
  auto flag = [&](const std::optional<bool>& v, const char* cond) {
    if (!v) return;
    conds.push_back(cond);
    args.push_back(*v ? 1 : 0);
  };
  flag(q.Read, "messages.read = ?");
  flag(q.Starred, "messages.starred = ?");
  flag(q.HasAttachment, "messages.has_attachment = ?");
  // The start date is included and the end date is not, so ranges that meet don't share a message:
  // from 100 to 200 takes 100 up to 199.
  if (!IsUnset(q.DateFrom)) {
    conds.push_back("messages.date >= ?");
    args.push_back(UnixSeconds(q.DateFrom));
  }
  if (!IsUnset(q.DateTo)) {
    conds.push_back("messages.date < ?");
    args.push_back(UnixSeconds(q.DateTo));
  }
  // Continues a listing strictly after its last row. Descending from date 500 and id 42, the next
  // rows are those of date 500 with id 41 or less, then date 499 and older. The id is needed
  // because several messages can share a date. An AfterID of 0 starts at the beginning.
  if (q.AfterID > 0) {
    conds.push_back(q.Ascending ? "(messages.date > ? OR (messages.date = ? AND messages.id > ?))"
                                : "(messages.date < ? OR (messages.date = ? AND messages.id < ?))");
    // Three numbers for the three question marks; the date is compared twice.
    args.insert(args.end(), {q.AfterDate, q.AfterDate, q.AfterID});
  }
  std::string select;
  if (lean) {
    select = "SELECT messages.id, messages.date, messages.mailbox_id, messages.uid, messages.message_id, "
             "messages.read, messages.conversation_id";
    // Positions 0 to 6 are fixed, so the optional columns start at 7. With only threading and
    // recipients wanted, Threading is 7 and Recipients 9, while Sender and Flags stay -1.
    int next = 7;
    auto add = [&](bool wanted, int& at, const char* columns, int count) {
      if (!wanted) return;
      at = next;
      next += count;
      select += columns;
    };
    add(q.LeanThreading, lc.Threading, ", messages.in_reply_to, messages.references_text", 2);
    add(q.LeanSender, lc.Sender, ", messages.from_addr", 1);
    add(q.LeanRecipients, lc.Recipients, ", messages.to_addr, messages.cc_addr", 2);
    add(q.LeanFlags, lc.Flags, ", messages.flags", 1);
    select += " FROM messages";
  } else {
    // ScanHeaders reads the four columns added here at 13 to 16, and the date is taken from 10, so
    // these numbers depend on the 13 columns that come first.
    select = fmt::format("SELECT {}, messages.reply_to, messages.starred, messages.has_attachment, "
                         "messages.conversation_id FROM messages",
                         internal::kHeaderColumnsQualified);
  }
  const int dateColumn = lean ? 1 : 10;
  // Rows of listed conversations are found through their index and then
  // sorted (the unary plus keeps the date index from driving that read).
  const char* order = q.ConversationIDs
                          ? (q.Ascending ? " ORDER BY +messages.date ASC, +messages.id ASC"
                                         : " ORDER BY +messages.date DESC, +messages.id DESC")
                          : (q.Ascending ? " ORDER BY messages.date ASC, messages.id ASC"
                                         : " ORDER BY messages.date DESC, messages.id DESC");
  // Held until the listing ends, so take, and the caller's callback inside it, runs under the lock
  // for every row.
  auto lk = conn.Lock();
  if (q.MailboxIDs && !q.IDs && !q.ConversationIDs && q.Limit <= 0) {
    // Folder by folder, each folder's rows in date order from the list-rows
    // index, which holds every header column: the table's rows, bodies
    // included, are never read and nothing is sorted. The folders' rows are
    // merged into one order.
    std::string sql = select + " WHERE messages.mailbox_id = ?";
    for (const auto& c : conds) sql += " AND " + c;
    sql += order;
    // An open statement together with the date and id of the row it stands on.
    struct Folder {
      internal::Stmt St;
      int64_t Date = 0, ID = 0;
    };
    std::vector<Folder> open;
    // A folder listed twice would otherwise be opened twice and deliver its messages twice.
    std::unordered_set<int64_t> seen;
    for (int64_t mailbox : *q.MailboxIDs) {
      if (!seen.insert(mailbox).second) continue;
      // The SQL is the same for all folders, but their statements are part way through at the same
      // time, so each folder needs its own.
      LP_ASSIGN(auto st, conn.PrepareUncached(sql));
      st.Bind(1, mailbox);
      int pos = 2;
      for (int64_t v : args) st.Bind(pos++, v);
      // Steps to the first row right away, because the merge needs a date and id to compare; a
      // folder without matching rows is left out.
      LP_ASSIGN(bool more, st.Step());
      if (!more) continue;
      // Read before st is moved into the list below.
      const int64_t date = st.Int(dateColumn), id = st.Int(0);
      open.push_back({std::move(st), date, id});
    }
    // A heap of the folders by their next row; the top is the row that
    // comes next in the listing's order.
    auto later = [&](const Folder* a, const Folder* b) {
      auto ka = std::pair{a->Date, a->ID}, kb = std::pair{b->Date, b->ID};
      return q.Ascending ? ka > kb : ka < kb;
    };
    std::vector<Folder*> heap;
    // The pointers are taken once open is complete, since a growing vector would move its
    // elements.
    for (auto& f : open) heap.push_back(&f);
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
      // Moves the top folder to the back of the vector, where it is either dropped when it runs
      // out or put back with its next row.
      std::pop_heap(heap.begin(), heap.end(), later);
      Folder* f = heap.back();
      // The row has to be handed over before the statement steps on, as its texts belong to the
      // current row.
      take(f->St, f->ID, f->Date);
      LP_ASSIGN(bool more, f->St.Step());
      if (!more) {
        heap.pop_back();
        continue;
      }
      // The new date and id must be in place before push_heap compares the folder with the others.
      f->Date = f->St.Int(dateColumn);
      f->ID = f->St.Int(0);
      std::push_heap(heap.begin(), heap.end(), later);
    }
    return {};
  }
  // Id lists are bound as one JSON array each, ahead of the numbers; the
  // folder term is kept away from the index so that the (date, id) index
  // drives the order.
  std::vector<std::string> lists;
  std::vector<std::string> terms;
  if (q.MailboxIDs) {
    terms.push_back("+messages.mailbox_id IN (SELECT value FROM json_each(?))");
    lists.push_back(IDArray(*q.MailboxIDs));
  }
  if (q.IDs) {
    terms.push_back("messages.id IN (SELECT value FROM json_each(?))");
    lists.push_back(IDArray(*q.IDs));
  }
  if (q.ConversationIDs) {
    terms.push_back("messages.conversation_id IN (SELECT value FROM json_each(?))");
    lists.push_back(IDArray(*q.ConversationIDs));
  }
  // The list terms stay in front, because the lists are bound first and the numbers after them.
  terms.insert(terms.end(), conds.begin(), conds.end());
  std::string sql = select;
  // Without any term there is no WHERE, and the listing covers all messages.
  for (size_t i = 0; i < terms.size(); ++i) sql += (i ? " AND " : " WHERE ") + terms[i];
  sql += order;
  if (q.Limit > 0) {
    sql += " LIMIT ?";
    // Added last because its question mark ends the statement.
    args.push_back(q.Limit);
  }
  LP_ASSIGN(auto st, conn.PrepareUncached(sql));
  int pos = 1;
  for (const auto& l : lists) st.Bind(pos++, l);
  for (int64_t v : args) st.Bind(pos++, v);
  for (;;) {
    LP_ASSIGN(bool more, st.Step());
    if (!more) break;
    take(st, st.Int(0), st.Int(dateColumn));
  }
  return {};
}

}  // namespace

Status AnnotationStore::ScanHeaders(const HeaderQuery& q, const std::function<void(Message&)>& row) {
  // Filled by scanRows before the first row arrives; the callback holds it by reference and so
  // sees the final positions.
  LeanColumns lc;
  Message m;  // one record for every row, so its texts keep their buffers
  // A column that was not selected empties its field, so nothing is carried over in the shared
  // record.
  auto text = [](const internal::Stmt& st, int c, std::string& out) {
    if (c < 0) out.clear();
    else internal::AssignColumnText(st, c, out);
  };
  return scanRows(*conn_, q, q.Lean, lc, [&](const internal::Stmt& st, int64_t id, int64_t date) {
    if (q.Lean) {
      m.ID = id;
      m.Date = TimeFromUnix(date);
      m.MailboxID = st.Int(2);
      m.UID = static_cast<uint32_t>(st.Int(3));
      internal::AssignColumnText(st, 4, m.MessageID);
      m.Read = st.Bool(5);
      m.ConversationID = st.Int(6);
      text(st, lc.Threading, m.InReplyTo);
      // The check keeps an unselected column at -1; adding 1 without it would give 0 and read the
      // id as the References text.
      text(st, lc.Threading < 0 ? -1 : lc.Threading + 1, m.References);
      text(st, lc.Sender, m.From);
      text(st, lc.Recipients, m.To);
      text(st, lc.Recipients < 0 ? -1 : lc.Recipients + 1, m.CC);
      if (lc.Flags >= 0) internal::DecodeStringListInto(st.TextView(lc.Flags), m.Flags);
      else m.Flags.clear();
    } else {
      // The record is shared by all rows, so whatever a full listing promises has to be set again
      // here for each one.
      internal::ReadHeaderRowInto(st, m);
      internal::AssignColumnText(st, 13, m.ReplyTo);
      m.Starred = st.Bool(14);
      m.HasAttachment = st.Bool(15);
      m.ConversationID = st.Int(16);
    }
    // The callback may move the record's contents out, as ListHeaders does. To keep a row it must
    // copy or move it, since the next row overwrites the same record.
    row(m);
  });
}

Status AnnotationStore::ScanLeanRows(const HeaderQuery& q, const std::function<void(const LeanRow&)>& row) {
  LeanColumns lc;
  LeanRow r;
  // Views, not copies: the texts of a LeanRow hold during the callback only, because the next step
  // of the statement replaces them.
  auto text = [](const internal::Stmt& st, int c) { return c < 0 ? std::string_view() : st.TextView(c); };
  // Lean columns are selected whatever q.Lean says, since a LeanRow has no place for the others.
  return scanRows(*conn_, q, true, lc, [&](const internal::Stmt& st, int64_t id, int64_t date) {
    r.ID = id;
    r.Date = TimeFromUnix(date);
    r.MailboxID = st.Int(2);
    r.UID = static_cast<uint32_t>(st.Int(3));
    r.MessageID = st.TextView(4);
    r.Read = st.Bool(5);
    r.ConversationID = st.Int(6);
    r.InReplyTo = text(st, lc.Threading);
    r.References = text(st, lc.Threading < 0 ? -1 : lc.Threading + 1);
    r.From = text(st, lc.Sender);
    r.To = text(st, lc.Recipients);
    r.CC = text(st, lc.Recipients < 0 ? -1 : lc.Recipients + 1);
    // The undecoded column text; StoredFlags turns it into a list for callers that need one.
    r.Flags = text(st, lc.Flags);
    row(r);
  });
}

std::vector<std::string> StoredFlags(std::string_view json) { return internal::DecodeStringList(json); }

Result<std::vector<Message>> AnnotationStore::ListHeaders(const HeaderQuery& q) {
  std::vector<Message> out;
  // If the scan fails part way, the error is returned and the rows gathered so far are dropped.
  LP_TRY(ScanHeaders(q, [&](Message& m) { out.push_back(std::move(m)); }));
  return out;
}

Result<std::vector<int64_t>> AnnotationStore::SharedConversationMembers(std::span<const int64_t> conversations) {
  auto lk = conn_->Lock();
  return internal::SharedConversationMembers(*conn_, conversations);
}

Result<int64_t> AnnotationStore::CountCorrectedMessages() {
  auto lk = conn_->Lock();
  // A message with several overrides counts once.
  LP_ASSIGN(auto st, conn_->Prepare("SELECT COUNT(DISTINCT message_id) FROM classification_overrides"));
  LP_ASSIGN(bool row, st.Step());
  return row ? st.Int(0) : 0;
}

}  // namespace lp::db
