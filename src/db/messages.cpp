// The message cache: lists, lookups, upserts, local changes and deletes.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <numeric>
#include <set>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.h"
#include "db/internal/conn.h"
#include "db/internal/header_rows.h"
#include "mime/address.h"

namespace lp::db {

using internal::RunStatus;

std::string_view TextArena::Keep(std::string_view text) {
  if (text.empty()) return {};
  char* at = Take(text.size());
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

char* TextArena::Take(size_t n) {
  if (n > left_) {
    // Blocks of 4 MiB on a huge-page boundary: a list's texts are tens of
    // megabytes of fresh memory, written once.
    constexpr size_t kBlock = size_t{4} << 20, kAlign = size_t{2} << 20;
    const size_t size = std::max(kBlock, (n + kAlign - 1) & ~(kAlign - 1));
    auto* block = static_cast<char*>(std::aligned_alloc(kAlign, size));
    if (!block) throw std::bad_alloc();
    blocks_.emplace_back(block);
    AdviseHugePages(block, size);
    next_ = block;
    left_ = size;
    capacity_ += size;
  }
  char* at = next_;
  next_ += n;
  left_ -= n;
  return at;
}

Message MessageOf(const ListRow& r) {
  Message m;
  if (r.Whole) {
    m = *r.Whole;
  } else {
    m.MessageID = r.MessageID;
    m.InReplyTo = r.InReplyTo;
    m.References = r.References;
    m.Subject = r.Subject;
    m.From = r.From;
    m.To = r.To;
    m.CC = r.CC;
    m.ReplyTo = r.ReplyTo;
    m.AccountName = r.AccountName;
    m.MailboxName = r.MailboxName;
  }
  m.ID = r.ID;
  m.MailboxID = r.MailboxID;
  m.UID = r.UID;
  m.Date = r.Date;
  m.DateOffset = r.DateOffset;
  m.Flags = r.Flags.list();
  m.Read = r.Read;
  m.Starred = r.Starred;
  m.HasAttachment = r.HasAttachment;
  m.ConversationID = r.ConversationID;
  m.ConversationMembers = r.ConversationMembers;
  return m;
}

ListRow::ListRow(const Message& m)
    : ID(m.ID),
      MailboxID(m.MailboxID),
      ConversationID(m.ConversationID),
      ConversationMembers(m.ConversationMembers),
      Date(m.Date),
      DateOffset(m.DateOffset),
      UID(m.UID),
      Read(m.Read),
      Starred(m.Starred),
      HasAttachment(m.HasAttachment),
      MessageID(m.MessageID),
      InReplyTo(m.InReplyTo),
      References(m.References),
      Subject(m.Subject),
      From(m.From),
      To(m.To),
      CC(m.CC),
      ReplyTo(m.ReplyTo),
      Flags(m.Flags),
      AccountName(m.AccountName),
      MailboxName(m.MailboxName) {}

void KeepWhole(ListRow& r, std::shared_ptr<const Message> whole) {
  const Message& m = *whole;
  r.MessageID = m.MessageID;
  r.InReplyTo = m.InReplyTo;
  r.References = m.References;
  r.Subject = m.Subject;
  r.From = m.From;
  r.To = m.To;
  r.CC = m.CC;
  r.ReplyTo = m.ReplyTo;
  r.AccountName = m.AccountName;
  r.MailboxName = m.MailboxName;
  r.Whole = std::move(whole);
}

ListRow RowOf(std::shared_ptr<const Message> whole) {
  ListRow r(*whole);
  r.Whole = std::move(whole);
  return r;
}

namespace internal {

const char* const kMessageColumns =
    "id, mailbox_id, uid, message_id, in_reply_to, references_text, subject, from_addr, to_addr, "
    "cc_addr, reply_to, date, body_text, body_html, summary, flags, read, starred, has_attachment, "
    "headers, conversation_id, date_offset";
const char* const kMessageColumnsQualified =
    "messages.id, messages.mailbox_id, messages.uid, messages.message_id, messages.in_reply_to, "
    "messages.references_text, messages.subject, messages.from_addr, messages.to_addr, "
    "messages.cc_addr, messages.reply_to, messages.date, messages.body_text, messages.body_html, "
    "messages.summary, messages.flags, messages.read, messages.starred, messages.has_attachment, "
    "messages.headers, messages.conversation_id, messages.date_offset";

namespace {

// Columns f to f+11 of both column lists: id to date.
void readHead(const Stmt& st, int f, Message& m) {
  m.ID = st.Int(f + 0);
  m.MailboxID = st.Int(f + 1);
  m.UID = static_cast<uint32_t>(st.Int(f + 2));
  m.MessageID = st.Text(f + 3);
  m.InReplyTo = st.Text(f + 4);
  m.References = st.Text(f + 5);
  m.Subject = st.Text(f + 6);
  m.From = st.Text(f + 7);
  m.To = st.Text(f + 8);
  m.CC = st.Text(f + 9);
  m.ReplyTo = st.Text(f + 10);
  m.Date = TimeFromUnix(st.Int(f + 11));
}

template <class Read>
Result<std::vector<Message>> scanRows(Stmt& st, Read read) {
  std::vector<Message> out;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    out.push_back(read(st));
  }
  return out;
}

}  // namespace

Message ReadMessage(const Stmt& st, int f) {
  Message m;
  readHead(st, f, m);
  m.BodyText = st.Text(f + 12);
  m.BodyHTML = st.Text(f + 13);
  m.Summary = st.Text(f + 14);
  m.Flags = DecodeStringList(st.Text(f + 15));
  m.Read = st.Bool(f + 16);
  m.Starred = st.Bool(f + 17);
  m.HasAttachment = st.Bool(f + 18);
  m.Headers = st.Text(f + 19);
  m.ConversationID = st.Int(f + 20);
  m.DateOffset = static_cast<int32_t>(st.Int(f + 21));
  return m;
}

// All in the idx_messages_list_rows_v3 index.
const char* const kListColumns =
    "id, mailbox_id, uid, message_id, in_reply_to, references_text, subject, from_addr, to_addr, "
    "cc_addr, reply_to, date, flags, read, starred, has_attachment, conversation_id, date_offset";
const char* const kListColumnsQualified =
    "messages.id, messages.mailbox_id, messages.uid, messages.message_id, messages.in_reply_to, "
    "messages.references_text, messages.subject, messages.from_addr, messages.to_addr, messages.cc_addr, "
    "messages.reply_to, messages.date, messages.flags, messages.read, messages.starred, messages.has_attachment, "
    "messages.conversation_id, messages.date_offset";

namespace {

void readListRow(const Stmt& st, Message& m) {
  readHead(st, 0, m);
  m.Flags = DecodeStringList(st.Text(12));
  m.Read = st.Bool(13);
  m.Starred = st.Bool(14);
  m.HasAttachment = st.Bool(15);
  m.ConversationID = st.Int(16);
  m.DateOffset = static_cast<int32_t>(st.Int(17));
}

}  // namespace

Message ReadListMessage(const Stmt& st) {
  Message m;
  readListRow(st, m);
  return m;
}

Result<std::vector<Message>> ScanMessages(Stmt& st) {
  return scanRows(st, [](const Stmt& s) { return ReadMessage(s); });
}

Result<std::vector<Message>> ScanListRows(Stmt& st, size_t expected) {
  // Each row is read into its place in the list: a record built aside and
  // moved in costs as much again over 100,000 rows.
  std::vector<Message> out;
  out.reserve(expected);
  AdviseHugePages(out.data(), out.capacity() * sizeof(Message));
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    readListRow(st, out.emplace_back());
  }
  return out;
}

// Every column the list reads, all in the list rows' index: the integers
// first, then the texts, in the order the list-row function takes them.
// The function (InstallListRowFunction) builds each row in place while the
// statement steps: reading 18 columns through the statement, or one value
// packing them, cost more than the bytes they hold.
const char* const kSlimListColumns =
    "lp_list_row(id, mailbox_id, uid, date, read, starred, has_attachment, conversation_id, date_offset, "
    "message_id, in_reply_to, references_text, subject, from_addr, to_addr, cc_addr, reply_to, flags)";

namespace {

constexpr int kListRowInts = 9, kListRowTexts = 9;

// The list a scan on this thread is reading into. lp_list_row adds each row
// it is given to it and answers with the row's place there, so that a
// statement that sorts after evaluating its columns is still read in its
// own order.
struct ListRowSink {
  ListRows* Out = nullptr;
  // A list holds few distinct flag sets: each is decoded once, and the rows
  // share it. Neighbouring rows mostly repeat the last one.
  std::map<std::string, FlagList, std::less<>> Decoded;
  std::string_view LastFlags;
  const FlagList* Last = nullptr;

  void Add(sqlite3_value** argv) {
    ListRow& r = Out->Rows.emplace_back();
    r.ID = sqlite3_value_int64(argv[0]);
    r.MailboxID = sqlite3_value_int64(argv[1]);
    r.UID = static_cast<uint32_t>(sqlite3_value_int64(argv[2]));
    r.Date = TimeFromUnix(sqlite3_value_int64(argv[3]));
    r.Read = sqlite3_value_int64(argv[4]) != 0;
    r.Starred = sqlite3_value_int64(argv[5]) != 0;
    r.HasAttachment = sqlite3_value_int64(argv[6]) != 0;
    r.ConversationID = sqlite3_value_int64(argv[7]);
    r.DateOffset = static_cast<int32_t>(sqlite3_value_int64(argv[8]));
    // The eight texts the row views go into the arena in one piece (NULL
    // reads as ""); the flags are decoded instead.
    constexpr int kKept = kListRowTexts - 1;
    const char* text[kKept];
    size_t bytes[kKept];
    size_t total = 0;
    for (int i = 0; i < kKept; ++i) {
      sqlite3_value* v = argv[kListRowInts + i];
      text[i] = reinterpret_cast<const char*>(sqlite3_value_text(v));
      bytes[i] = text[i] ? static_cast<size_t>(sqlite3_value_bytes(v)) : 0;
      total += bytes[i];
    }
    char* at = Out->Texts.Take(total);
    std::string_view kept[kKept];
    for (int i = 0; i < kKept; ++i) {
      if (bytes[i] == 0) continue;
      std::memcpy(at, text[i], bytes[i]);
      kept[i] = {at, bytes[i]};
      at += bytes[i];
    }
    r.MessageID = kept[0];
    r.InReplyTo = kept[1];
    r.References = kept[2];
    r.Subject = kept[3];
    r.From = kept[4];
    r.To = kept[5];
    r.CC = kept[6];
    r.ReplyTo = kept[7];
    sqlite3_value* f = argv[kListRowInts + kKept];
    const auto* flagText = reinterpret_cast<const char*>(sqlite3_value_text(f));
    const std::string_view flags =
        flagText ? std::string_view(flagText, static_cast<size_t>(sqlite3_value_bytes(f))) : std::string_view();
    if (!Last || flags != LastFlags) {
      auto it = Decoded.find(flags);
      if (it == Decoded.end()) it = Decoded.emplace(std::string(flags), FlagList(DecodeStringList(flags))).first;
      Last = &it->second;
      LastFlags = it->first;
    }
    r.Flags = *Last;
  }
};

thread_local ListRowSink* activeSink = nullptr;

void listRowFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  ListRowSink* sink = activeSink;
  if (!sink) return sqlite3_result_error(ctx, "lp_list_row: read outside a list scan", -1);
  if (argc != kListRowInts + kListRowTexts) return sqlite3_result_error(ctx, "lp_list_row: wrong number of arguments", -1);
  // Nothing may be thrown through SQLite's frames.
  try {
    sink->Add(argv);
  } catch (const std::bad_alloc&) {
    return sqlite3_result_error_nomem(ctx);
  } catch (const std::exception& e) {
    return sqlite3_result_error(ctx, e.what(), -1);
  }
  sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(sink->Out->Rows.size() - 1));
}

}  // namespace

Status InstallListRowFunction(Conn& c) {
  // Not deterministic: each call adds a row. Direct only: no schema, view or
  // trigger can call it.
  const int rc = sqlite3_create_function_v2(c.Db, "lp_list_row", kListRowInts + kListRowTexts,
                                            SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, listRowFunction, nullptr,
                                            nullptr, nullptr);
  if (rc != SQLITE_OK) return Fail(SqlError(c.Db, rc));
  return {};
}

Result<ListRows> ScanSlimListRows(Stmt& st, size_t expected) {
  ListRows out;
  auto& rows = out.Rows;
  rows.reserve(expected);
  AdviseHugePages(rows.data(), rows.capacity() * sizeof(ListRow));
  ListRowSink sink;
  sink.Out = &out;
  struct Active {
    ListRowSink* before;
    explicit Active(ListRowSink* s) : before(std::exchange(activeSink, s)) {}
    ~Active() { activeSink = before; }
  } active(&sink);
  // The rows' places in the statement's order: the order they were added
  // in, unless the statement sorted them after.
  size_t seen = 0;
  bool inOrder = true;
  std::vector<uint32_t> order;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    const int64_t at = st.Int(0);
    if (at < 0 || static_cast<size_t>(at) >= rows.size()) return Fail("list row out of place");
    if (inOrder) {
      if (static_cast<size_t>(at) == seen) {
        ++seen;
        continue;
      }
      inOrder = false;
      order.resize(seen);
      std::iota(order.begin(), order.end(), uint32_t{0});
    }
    order.push_back(static_cast<uint32_t>(at));
  }
  if (inOrder) {
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(seen), rows.end());
    return out;
  }
  std::vector<ListRow> sorted;
  sorted.reserve(order.size());
  for (uint32_t i : order) sorted.push_back(rows[i]);
  rows = std::move(sorted);
  return out;
}

Result<std::vector<Message>> ScanMessagesWithContext(Stmt& st) {
  return scanRows(st, [](const Stmt& s) {
    Message m = ReadMessage(s);
    m.AccountName = s.Text(22);
    m.MailboxName = s.Text(23);
    return m;
  });
}

Result<std::vector<Message>> ScanListRowsWithContext(Stmt& st) {
  return scanRows(st, [](const Stmt& s) {
    Message m = ReadListMessage(s);
    m.AccountName = s.Text(18);
    m.MailboxName = s.Text(19);
    return m;
  });
}

}  // namespace internal

using internal::kMessageColumns;
using internal::kMessageColumnsQualified;

namespace {

// The folders whose messages make up the unified inbox. The folders are
// chosen first, so a page walks each inbox's (folder, date) index.
constexpr const char* kInboxJoin =
    " FROM messages WHERE messages.mailbox_id IN (SELECT mailboxes.id FROM mailboxes"
    " WHERE lower(mailboxes.name) = 'inbox'"
    " OR (mailboxes.delimiter != '' AND lower(mailboxes.display_name) = 'inbox')"
    " OR instr(lower(mailboxes.flags), '\\inbox') > 0)";

template <class... A>
Result<std::vector<Message>> ListWith(internal::Conn& c, const std::string& sql, const A&... args) {
  LP_ASSIGN(auto st, c.Prepare(sql));
  st.Args(args...);
  return internal::ScanMessages(st);
}

template <class... A>
Result<int64_t> CountWith(internal::Conn& c, const char* sql, const A&... args) {
  LP_ASSIGN(auto st, c.Prepare(sql));
  st.Args(args...);
  LP_ASSIGN(bool row, st.Step());
  return row ? st.Int(0) : 0;
}

}  // namespace

Result<std::vector<Message>> MessageStore::ListMessages(int64_t mailboxID) {
  auto lk = conn_->Lock();
  static const std::string sql = fmt::format(
      "SELECT {} FROM messages WHERE mailbox_id = ? ORDER BY date DESC, id DESC", kMessageColumns);
  return ListWith(*conn_, sql, mailboxID);
}

Result<std::vector<Message>> MessageStore::ListMessagesUnreadFirst(int64_t mailboxID) {
  auto lk = conn_->Lock();
  static const std::string sql = fmt::format(
      "SELECT {} FROM messages WHERE mailbox_id = ? ORDER BY read ASC, date DESC, id DESC",
      kMessageColumns);
  return ListWith(*conn_, sql, mailboxID);
}

Result<std::vector<Message>> MessageStore::ListUnreadMessages(int64_t mailboxID) {
  auto lk = conn_->Lock();
  static const std::string sql = fmt::format(
      "SELECT {} FROM messages WHERE mailbox_id = ? AND read = 0 ORDER BY date DESC, id DESC",
      kMessageColumns);
  return ListWith(*conn_, sql, mailboxID);
}

namespace {

// A folder's or the unified inbox's list: `columns` in the list's order,
// counted first so the rows are placed without the list growing.
struct ListQuery {
  std::string Newest, Unread, Count;
  static ListQuery Folder(const char* columns) {
    return {fmt::format("SELECT {} FROM messages WHERE mailbox_id = ? ORDER BY date DESC, id DESC", columns),
            fmt::format("SELECT {} FROM messages WHERE mailbox_id = ? ORDER BY read ASC, date DESC, id DESC",
                        columns),
            "SELECT COUNT(*) FROM messages WHERE mailbox_id = ?"};
  }
  static ListQuery Inbox(const char* columns) {
    return {fmt::format("SELECT {}{} ORDER BY messages.date DESC, messages.id DESC", columns, kInboxJoin),
            fmt::format("SELECT {}{} ORDER BY messages.read ASC, messages.date DESC, messages.id DESC", columns,
                        kInboxJoin),
            fmt::format("SELECT COUNT(*){}", kInboxJoin)};
  }
};

Status fillMembers(internal::Conn& c, std::vector<Message>& rows) { return internal::FillConversationMembers(c, rows); }
Status fillMembers(internal::Conn& c, ListRows& rows) { return internal::FillConversationMembers(c, rows.Rows); }

size_t rowCount(const std::vector<Message>& rows) { return rows.size(); }
size_t rowCount(const ListRows& rows) { return rows.Rows.size(); }

// Runs q (with the folder's id, if any) through scan and counts the
// conversations' members of its rows. The lists are read through the
// reader while another thread holds the connection (a fetched page being
// stored, the start's other scans), so a list never waits for them. The rows are reserved for as many as
// the same list had last time when nothing was written since, else counted
// first.
template <class R, class... A>
Result<R> ListRowsWith(internal::Conn& c, const ListQuery& q, bool unreadFirst,
                       Result<R> (*scan)(internal::Stmt&, size_t), const A&... args) {
  std::string sizeKey = q.Count;
  ((sizeKey += '|', sizeKey += std::to_string(args)), ...);
  // Read before the rows: a commit made while they are read is seen next time.
  internal::Conn::ListSize now;
  now.Changes = sqlite3_total_changes64(c.Db);
  {
    LP_ASSIGN(auto version, c.Prepare("PRAGMA data_version"));
    LP_ASSIGN(bool row, version.Step());
    now.DataVersion = row ? version.Int(0) : -1;
  }
  size_t expected = 0;
  auto it = c.ListSizes.find(sizeKey);
  if (it != c.ListSizes.end() && it->second.Changes == now.Changes && it->second.DataVersion == now.DataVersion) {
    expected = it->second.Rows;
  } else {
    LP_ASSIGN(int64_t n, CountWith(c, q.Count.c_str(), args...));
    expected = static_cast<size_t>(std::max<int64_t>(n, 0));
  }
  LP_ASSIGN(auto st, c.Prepare(unreadFirst ? q.Unread : q.Newest));
  st.Args(args...);
  LP_ASSIGN(R rows, scan(st, expected));
  now.Rows = rowCount(rows);
  c.ListSizes[std::move(sizeKey)] = now;
  LP_TRY(fillMembers(c, rows));
  return rows;
}

}  // namespace

Result<std::vector<Message>> MessageStore::ListFolderRows(int64_t mailboxID, bool unreadFirst) {
  auto read = conn_->LockForRead();
  static const ListQuery q = ListQuery::Folder(internal::kListColumns);
  return ListRowsWith(*read.C, q, unreadFirst, internal::ScanListRows, mailboxID);
}

Result<std::vector<Message>> MessageStore::ListUnifiedInboxRows(bool unreadFirst) {
  auto read = conn_->LockForRead();
  static const ListQuery q = ListQuery::Inbox(internal::kListColumns);
  return ListRowsWith(*read.C, q, unreadFirst, internal::ScanListRows);
}

Result<ListRows> MessageStore::ListFolderSlimRows(int64_t mailboxID, bool unreadFirst) {
  auto read = conn_->LockForRead();
  static const ListQuery q = ListQuery::Folder(internal::kSlimListColumns);
  return ListRowsWith(*read.C, q, unreadFirst, internal::ScanSlimListRows, mailboxID);
}

Result<ListRows> MessageStore::ListUnifiedInboxSlimRows(bool unreadFirst) {
  auto read = conn_->LockForRead();
  static const ListQuery q = ListQuery::Inbox(internal::kSlimListColumns);
  return ListRowsWith(*read.C, q, unreadFirst, internal::ScanSlimListRows);
}

Result<UIDRangeRows> MessageStore::ListUIDRangeSlimRows(int64_t mailboxID, uint32_t uidFrom, uint32_t uidBefore) {
  auto lk = conn_->Lock();
  static const std::string sql = fmt::format(
      "SELECT {} FROM messages WHERE mailbox_id = ? AND uid >= ? AND uid < ? ORDER BY date DESC, id DESC",
      internal::kSlimListColumns);
  UIDRangeRows out;
  {
    LP_ASSIGN(auto st, conn_->Prepare(sql));
    st.Args(mailboxID, static_cast<int64_t>(uidFrom), static_cast<int64_t>(uidBefore));
    LP_ASSIGN(out.Rows, internal::ScanSlimListRows(st, 0));
  }
  std::vector<int64_t> conversations;
  for (const auto& r : out.Rows.Rows)
    if (r.ConversationID != 0) conversations.push_back(r.ConversationID);
  std::sort(conversations.begin(), conversations.end());
  conversations.erase(std::unique(conversations.begin(), conversations.end()), conversations.end());
  LP_TRY(internal::ForEachChunk<int64_t>(conversations, [&](std::span<const int64_t> chunk) -> Status {
    const std::string in = internal::Placeholders(chunk.size());
    for (int pass = 0; pass < 2; ++pass) {
      LP_ASSIGN(auto st, conn_->PrepareChunk(
                             pass == 0 ? fmt::format("SELECT id, members FROM conversations WHERE id IN ({})", in)
                                       : fmt::format("SELECT id, conversation_id FROM messages "
                                                     "WHERE conversation_id IN ({})",
                                                     in),
                             chunk.size()));
      for (size_t i = 0; i < chunk.size(); ++i) st.Bind(static_cast<int>(i + 1), chunk[i]);
      auto& into = pass == 0 ? out.Members : out.Conversations;
      for (;;) {
        LP_ASSIGN(bool row, st.Step());
        if (!row) break;
        into.emplace_back(st.Int(0), st.Int(1));
      }
    }
    return {};
  }));
  return out;
}

Result<std::vector<Message>> MessageStore::ListMessagesPage(int64_t mailboxID, int64_t limit, int64_t offset) {
  auto lk = conn_->Lock();
  // The page's ids are chosen first, so the sort handles (date, id) pairs
  // rather than whole rows with their bodies.
  static const std::string sql = fmt::format(
      "SELECT {} FROM messages WHERE id IN (SELECT id FROM messages WHERE mailbox_id = ? "
      "ORDER BY date DESC, id DESC LIMIT ? OFFSET ?) ORDER BY date DESC, id DESC",
      kMessageColumns);
  return ListWith(*conn_, sql, mailboxID, limit, std::max<int64_t>(offset, 0));
}

Result<std::vector<Message>> MessageStore::ListUnifiedInbox(bool unreadOnly) {
  auto lk = conn_->Lock();
  static const std::string all = fmt::format(
      "SELECT {}{} ORDER BY messages.date DESC, messages.id DESC", kMessageColumnsQualified, kInboxJoin);
  static const std::string unread =
      fmt::format("SELECT {}{} AND messages.read = 0 ORDER BY messages.date DESC, messages.id DESC",
                  kMessageColumnsQualified, kInboxJoin);
  return ListWith(*conn_, unreadOnly ? unread : all);
}

Result<std::vector<Message>> MessageStore::ListUnifiedInboxUnreadFirst(bool unreadOnly) {
  auto lk = conn_->Lock();
  static const std::string all = fmt::format(
      "SELECT {}{} ORDER BY messages.read ASC, messages.date DESC, messages.id DESC",
      kMessageColumnsQualified, kInboxJoin);
  static const std::string unread = fmt::format(
      "SELECT {}{} AND messages.read = 0 ORDER BY messages.read ASC, messages.date DESC, "
      "messages.id DESC",
      kMessageColumnsQualified, kInboxJoin);
  return ListWith(*conn_, unreadOnly ? unread : all);
}

Result<MessagePage> MessageStore::ListUnifiedInboxPage(bool unreadOnly, int64_t limit, int64_t offset) {
  auto lk = conn_->Lock();
  static const std::string countAll = fmt::format("SELECT COUNT(*){}", kInboxJoin);
  static const std::string countUnread = fmt::format("SELECT COUNT(*){} AND messages.read = 0", kInboxJoin);
  static const std::string pageAll = fmt::format(
      "SELECT {} FROM messages WHERE id IN (SELECT messages.id{} ORDER BY messages.date DESC, "
      "messages.id DESC LIMIT ? OFFSET ?) ORDER BY date DESC, id DESC",
      kMessageColumns, kInboxJoin);
  static const std::string pageUnread = fmt::format(
      "SELECT {} FROM messages WHERE id IN (SELECT messages.id{} AND messages.read = 0 ORDER BY "
      "messages.date DESC, messages.id DESC LIMIT ? OFFSET ?) ORDER BY date DESC, id DESC",
      kMessageColumns, kInboxJoin);
  MessagePage page;
  LP_ASSIGN(page.Total, CountWith(*conn_, (unreadOnly ? countUnread : countAll).c_str()));
  LP_ASSIGN(page.Messages, ListWith(*conn_, unreadOnly ? pageUnread : pageAll, limit, offset));
  return page;
}

Result<Message> MessageStore::GetMessage(int64_t id) {
  static const std::string sql = fmt::format("SELECT {} FROM messages WHERE id = ?", kMessageColumns);
  // While another thread holds the connection (a page of fetched mail being
  // stored), the message is read through the reader instead of waiting:
  // the reader shows the message opened on the screen without a stall.
  auto read = conn_->LockForRead();
  LP_ASSIGN(auto list, ListWith(*read.C, sql, id));
  if (list.empty()) return Fail(kNoRows);
  return std::move(list.front());
}

Result<int64_t> MessageStore::CountMessages(int64_t mailboxID) {
  auto lk = conn_->Lock();
  return CountWith(*conn_, "SELECT COUNT(*) FROM messages WHERE mailbox_id = ?", mailboxID);
}

Result<int64_t> MessageStore::CountMessagesFrom(Time from) {
  auto lk = conn_->Lock();
  return CountWith(*conn_, "SELECT COUNT(*) FROM messages WHERE date >= ?", UnixSeconds(from));
}

Result<int64_t> MessageStore::CountUnread(int64_t mailboxID) {
  auto lk = conn_->Lock();
  return CountWith(*conn_, "SELECT COUNT(*) FROM messages WHERE mailbox_id = ? AND read = 0", mailboxID);
}

Result<int64_t> MessageStore::FolderUnreadCount(int64_t mailboxID) {
  auto lk = conn_->Lock();
  return CountWith(*conn_,
                   "SELECT (SELECT COUNT(*) FROM messages WHERE mailbox_id = ?1 AND read = 0) + "
                   "COALESCE((SELECT MAX(uncached_unseen, 0) FROM mailboxes WHERE id = ?1), 0)",
                   mailboxID);
}

Result<std::unordered_set<int64_t>> MessageStore::UnreadMessageIDs(int64_t mailboxID, std::span<const int64_t> ids) {
  std::unordered_set<int64_t> out;
  auto lk = conn_->Lock();
  LP_TRY(internal::ForEachChunk<int64_t>(ids, [&](std::span<const int64_t> chunk) -> Status {
    LP_ASSIGN(auto st, conn_->PrepareChunk(fmt::format("SELECT id FROM messages WHERE mailbox_id = ? AND read = 0 "
                                                       "AND id IN ({})",
                                                       internal::Placeholders(chunk.size())),
                                           chunk.size()));
    st.Bind(1, mailboxID);
    for (size_t i = 0; i < chunk.size(); ++i) st.Bind(static_cast<int>(i + 2), chunk[i]);
    for (;;) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      out.insert(st.Int(0));
    }
    return {};
  }));
  return out;
}

Result<uint32_t> MessageStore::OldestMessageUID(int64_t mailboxID) {
  auto lk = conn_->Lock();
  LP_ASSIGN(int64_t v, CountWith(*conn_, "SELECT MIN(uid) FROM messages WHERE mailbox_id = ?", mailboxID));
  return static_cast<uint32_t>(v);
}

Result<bool> MessageStore::MessageExists(int64_t mailboxID, uint32_t uid) {
  auto lk = conn_->Lock();
  LP_ASSIGN(int64_t n,
            CountWith(*conn_, "SELECT COUNT(1) FROM messages WHERE mailbox_id = ? AND uid = ?", mailboxID, uid));
  return n > 0;
}

Result<int64_t> MessageStore::MessageIDByUID(int64_t mailboxID, uint32_t uid) {
  auto lk = conn_->Lock();
  LP_ASSIGN(auto st, conn_->Prepare("SELECT id FROM messages WHERE mailbox_id = ? AND uid = ?"));
  st.Args(mailboxID, uid);
  LP_ASSIGN(bool row, st.Step());
  if (!row) return Fail(kNoRows);
  return st.Int(0);
}

Result<std::unordered_set<uint32_t>> MessageStore::KnownMessageUIDs(int64_t mailboxID) {
  auto lk = conn_->Lock();
  // UNION ALL: the set removes repeats, without SQLite's temporary b-tree.
  LP_ASSIGN(auto st, conn_->Prepare("SELECT uid FROM messages WHERE mailbox_id = ? "
                                    "UNION ALL SELECT uid FROM deleted_messages WHERE mailbox_id = ?"));
  st.Args(mailboxID, mailboxID);
  std::unordered_set<uint32_t> out;
  out.reserve(1024);
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    out.insert(static_cast<uint32_t>(st.Int(0)));
  }
  return out;
}

Result<bool> MessageStore::MessageDeletedLocally(int64_t mailboxID, uint32_t uid, std::string_view messageID) {
  auto lk = conn_->Lock();
  std::string mid = TrimSpace(messageID);
  if (!mid.empty()) {
    LP_ASSIGN(int64_t n, CountWith(*conn_,
                                   "SELECT COUNT(1) FROM deleted_messages WHERE mailbox_id = ? "
                                   "AND message_id != '' AND message_id = ?",
                                   mailboxID, mid));
    return n > 0;
  }
  LP_ASSIGN(int64_t n, CountWith(*conn_,
                                 "SELECT COUNT(1) FROM deleted_messages WHERE mailbox_id = ? "
                                 "AND uid != 0 AND uid = ? AND message_id = ''",
                                 mailboxID, uid));
  return n > 0;
}

Result<std::vector<MessageStore::FetchedLookup>> MessageStore::LookUpFetched(int64_t mailboxID,
                                                                            std::span<const Message> page) {
  std::vector<FetchedLookup> out(page.size());
  if (page.empty()) return out;
  auto lk = conn_->Lock();
  // The folder's tombstones (few), by Message-ID or, for those without
  // one, by UID: the rules of MessageDeletedLocally.
  std::unordered_set<std::string> deletedIDs;
  std::unordered_set<uint32_t> deletedUIDs;
  {
    LP_ASSIGN(auto st, conn_->Prepare("SELECT uid, message_id FROM deleted_messages WHERE mailbox_id = ?"));
    st.Args(mailboxID);
    for (;;) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      std::string mid = st.Text(1);
      if (!mid.empty()) {
        deletedIDs.insert(std::move(mid));
      } else if (st.Int(0) != 0) {
        deletedUIDs.insert(static_cast<uint32_t>(st.Int(0)));
      }
    }
  }
  std::vector<uint32_t> uids;
  uids.reserve(page.size());
  for (const auto& m : page) uids.push_back(m.UID);
  std::unordered_set<uint32_t> cached;
  LP_TRY(internal::ForEachChunk<uint32_t>(uids, [&](std::span<const uint32_t> chunk) -> Status {
    std::string sql = "SELECT uid FROM messages WHERE mailbox_id = ? AND uid IN (" +
                      internal::Placeholders(chunk.size()) + ")";
    LP_ASSIGN(auto st, conn_->PrepareChunk(sql, chunk.size()));
    st.Bind(1, mailboxID);
    for (size_t i = 0; i < chunk.size(); ++i) st.Bind(static_cast<int>(i + 2), chunk[i]);
    for (;;) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      cached.insert(static_cast<uint32_t>(st.Int(0)));
    }
    return {};
  }));
  for (size_t i = 0; i < page.size(); ++i) {
    std::string mid = TrimSpace(page[i].MessageID);
    out[i].DeletedLocally = mid.empty() ? deletedUIDs.contains(page[i].UID) : deletedIDs.contains(mid);
    out[i].Cached = cached.contains(page[i].UID);
  }
  return out;
}

Result<std::vector<std::string>> MessageStore::ListAddresses() {
  // A scan of the whole store (the address book at start): through the
  // reader, so the loop's own reads never wait for it.
  auto read = conn_->LockForScan();
  // One pass over the list rows' index, which holds the three columns:
  // cheaper than a pass for each and a sort of every value, since a store
  // holds few distinct ones.
  LP_ASSIGN(auto st, read.C->Prepare("SELECT from_addr, to_addr, cc_addr FROM messages"));
  std::unordered_set<std::string> distinct;
  for (;;) {
    LP_ASSIGN(bool row, st.Step());
    if (!row) break;
    for (int c = 0; c < 3; ++c) {
      std::string_view v = st.TextView(c);
      if (!v.empty()) distinct.emplace(v);
    }
  }
  std::vector<std::string> sorted(std::make_move_iterator(distinct.begin()), std::make_move_iterator(distinct.end()));
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> out;
  for (const auto& list : sorted) {
    for (auto& piece : mime::SplitAddressList(list)) out.push_back(std::move(piece));
  }
  return out;
}

// ---- Writes

namespace {

// Messages written by one INSERT of a page. Every statement of a page's
// transaction that may have to undo its own writes opens a statement
// savepoint: SQLite first copies each page of the file it changes into the
// statement journal, and the full-text index writes the terms it holds so
// far as a segment of their own. One statement for the whole page makes
// that one copy per page of the file and one segment of terms per page of
// mail, instead of one per message (which left most of a page's time in
// copies and in merging segments of one message each).
constexpr size_t kMessagesPerUpsert = 100;
constexpr int kUpsertColumns = 21;

std::string upsertSQL(size_t rows) {
  std::string sql =
      "INSERT INTO messages (mailbox_id, uid, message_id, in_reply_to, references_text, subject, "
      "from_addr, to_addr, cc_addr, reply_to, date, body_text, body_html, summary, flags, read, "
      "starred, has_attachment, headers, conversation_id, date_offset) VALUES ";
  for (size_t i = 0; i < rows; ++i) {
    if (i) sql += ',';
    sql += '(' + internal::Placeholders(kUpsertColumns) + ')';
  }
  sql +=
      " ON CONFLICT(mailbox_id, uid) DO UPDATE SET "
      "message_id = excluded.message_id, in_reply_to = excluded.in_reply_to, "
      "references_text = excluded.references_text, subject = excluded.subject, "
      "from_addr = excluded.from_addr, to_addr = excluded.to_addr, cc_addr = excluded.cc_addr, "
      "reply_to = excluded.reply_to, date = excluded.date, "
      "body_text = CASE WHEN excluded.body_text != '' THEN excluded.body_text ELSE messages.body_text END, "
      "body_html = CASE WHEN excluded.body_html != '' THEN excluded.body_html ELSE messages.body_html END, "
      "flags = excluded.flags, starred = excluded.starred, has_attachment = excluded.has_attachment, "
      "headers = CASE WHEN excluded.headers != '' THEN excluded.headers ELSE messages.headers END, "
      "conversation_id = excluded.conversation_id, date_offset = excluded.date_offset "
      "RETURNING id, mailbox_id, uid";
  return sql;
}

// Binds one message's row of upsertSQL from position `first` on.
void bindUpsertRow(internal::Stmt& st, int first, const Message& m, int64_t conversation) {
  // Stored trimmed, so the tombstone of a deleted copy matches the id a
  // later fetch brings, whatever white space the sender put around it.
  st.ArgsFrom(first, m.MailboxID, m.UID, TrimSpace(m.MessageID), m.InReplyTo, m.References, m.Subject, m.From, m.To,
              m.CC, m.ReplyTo, UnixSeconds(m.Date), m.BodyText, m.BodyHTML, m.Summary,
              internal::EncodeStringList(m.Flags), m.Read, m.Starred, m.HasAttachment, m.Headers, conversation,
              int64_t{m.DateOffset});
}

}  // namespace

// Rows are inserted or merged in page order, so a UID twice in a page ends
// as its later copy, merged over the earlier one.
Status MessageStore::upsertMessagesLocked(std::span<const Message> page, std::vector<int64_t>* idsOut) {
  internal::Conn& c = *conn_;
  // The stored rows' ids by (folder, UID), whatever the records say: for
  // the parts, which hang off the row.
  std::map<std::pair<int64_t, uint32_t>, int64_t> ids;
  bool parts = std::any_of(page.begin(), page.end(), [](const Message& m) { return !m.AttachmentData.empty(); });
  bool keepIDs = parts || idsOut;
  // Each row is written with its conversation, so no row is written twice.
  LP_ASSIGN(auto conversations, internal::ConversationsForPage(c, page));
  // The full-text index and the keyword rows follow through the store's
  // triggers.
  for (size_t from = 0; from < page.size();) {
    auto chunk = page.subspan(from, internal::ChunkLength(page.size() - from, kMessagesPerUpsert));
    LP_ASSIGN(auto st, c.Prepare(upsertSQL(chunk.size())));
    for (size_t i = 0; i < chunk.size(); ++i)
      bindUpsertRow(st, static_cast<int>(i) * kUpsertColumns + 1, chunk[i], conversations[from + i]);
    size_t returned = 0;
    for (;;) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      ++returned;
      if (keepIDs) ids[{st.Int(1), static_cast<uint32_t>(st.Int(2))}] = st.Int(0);
    }
    if (returned != chunk.size()) return Fail(kNoRows);
    from += chunk.size();
  }
  // A stored row whose ids changed leaves its old conversation to regroup.
  LP_TRY(internal::SettleConversations(c));
  // Keywords make their tags known, folder by folder.
  std::map<int64_t, std::vector<std::string>> keywords;
  for (const auto& m : page) {
    auto kw = mailtag::Keywords(m.Flags);
    if (!kw.empty()) keywords[m.MailboxID].insert(keywords[m.MailboxID].end(), kw.begin(), kw.end());
  }
  for (const auto& [mailbox, flags] : keywords) LP_TRY(internal::Whole(*this).discoverMailTags(mailbox, flags));
  if (idsOut) {
    idsOut->clear();
    for (const auto& m : page) {
      auto it = ids.find({m.MailboxID, m.UID});
      idsOut->push_back(it == ids.end() ? 0 : it->second);
    }
  }
  if (!parts) return {};
  for (const auto& m : page) {
    if (m.AttachmentData.empty()) continue;
    auto it = ids.find({m.MailboxID, m.UID});
    if (it == ids.end() || it->second == 0) continue;
    LP_TRY(internal::Whole(*this).DeleteAttachmentsForMessage(it->second));
    for (const auto& a : m.AttachmentData) LP_TRY(internal::Whole(*this).SaveAttachment(it->second, a));
  }
  return {};
}

Status MessageStore::UpsertMessage(const Message& m) {
  internal::ServerWrite server(*conn_);
  LP_ASSIGN(Tx tx, conn_->Begin());
  LP_TRY(upsertMessagesLocked(std::span(&m, 1)));
  return tx.Commit();
}

Status MessageStore::UpsertMessages(std::span<const Message> page) {
  std::vector<int64_t> ids;
  return UpsertMessages(page, ids);
}

Status MessageStore::UpsertMessages(std::span<const Message> page, std::vector<int64_t>& ids) {
  ids.clear();
  if (page.empty()) return {};
  // The lock (taken by the server write) is held across the transaction
  // and the restore of the sync level, so no other write of this
  // connection runs at the relaxed level.
  internal::ServerWrite server(*conn_);
  internal::RelaxedSync relaxed(*conn_);
  LP_ASSIGN(Tx tx, conn_->Begin());
  LP_TRY(upsertMessagesLocked(page, &ids));
  return tx.Commit();
}


Status MessageStore::MarkRead(int64_t id, bool read) {
  auto lk = conn_->Lock();
  return RunStatus(*conn_, "UPDATE messages SET read = ? WHERE id = ?", read, id);
}

Status MessageStore::MarkStarred(int64_t id, bool starred) {
  auto lk = conn_->Lock();
  return RunStatus(*conn_, "UPDATE messages SET starred = ? WHERE id = ?", starred, id);
}

Result<std::vector<MessageStore::StoredCopy>> MessageStore::MarkAnswered(int64_t accountID,
                                                                       std::string_view messageID) {
  std::vector<StoredCopy> out;
  // Stored ids come with and without their angle brackets.
  if (messageID.size() >= 2 && messageID.front() == '<' && messageID.back() == '>')
    messageID = messageID.substr(1, messageID.size() - 2);
  if (messageID.empty()) return out;
  const std::string bracketed = "<" + std::string(messageID) + ">";
  LP_ASSIGN(Tx tx, conn_->Begin());
  std::vector<std::pair<int64_t, std::string>> updates;
  {
    LP_ASSIGN(auto st, conn_->Prepare("SELECT m.id, m.mailbox_id, b.name, m.uid, m.flags FROM messages m "
                                      "JOIN mailboxes b ON b.id = m.mailbox_id "
                                      "WHERE b.account_id = ? AND m.message_id IN (?, ?)"));
    st.Args(accountID, messageID, bracketed);
    for (;;) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      out.push_back({st.Int(1), std::string(st.Text(2)), static_cast<uint32_t>(st.Int(3))});
      auto flags = internal::DecodeStringList(st.Text(4));
      if (std::find(flags.begin(), flags.end(), "\\Answered") != flags.end()) continue;
      flags.emplace_back("\\Answered");
      updates.emplace_back(st.Int(0), internal::EncodeStringList(flags));
    }
  }
  for (const auto& [id, flags] : updates)
    LP_TRY(RunStatus(*conn_, "UPDATE messages SET flags = ? WHERE id = ?", flags, id));
  LP_TRY(tx.Commit());
  return out;
}

Status MessageStore::SaveSummary(int64_t id, std::string_view summary) {
  auto lk = conn_->Lock();
  return RunStatus(*conn_, "UPDATE messages SET summary = ? WHERE id = ?", summary, id);
}

Status MessageStore::MoveMessage(int64_t id, int64_t targetMailboxID) {
  auto lk = conn_->Lock();
  return RunStatus(*conn_, "UPDATE messages SET mailbox_id = ? WHERE id = ?", targetMailboxID, id);
}

Status MessageStore::MarkReadBatch(std::span<const int64_t> readIDs, std::span<const int64_t> unreadIDs) {
  if (readIDs.empty() && unreadIDs.empty()) return {};
  LP_ASSIGN_WRAP(Tx tx, conn_->Begin(), "begin mark-read batch");
  for (auto [ids, value] : {std::pair{readIDs, 1}, std::pair{unreadIDs, 0}}) {
    auto st = internal::ForEachChunk<int64_t>(ids, [&](std::span<const int64_t> chunk) -> Status {
      std::string sql = "UPDATE messages SET read = ? WHERE id IN (" + internal::Placeholders(chunk.size()) + ")";
      auto prepared = conn_->PrepareChunk(sql, chunk.size());
      if (!prepared) return Fail(prepared.error());
      prepared->Bind(1, value);
      for (size_t i = 0; i < chunk.size(); ++i) prepared->Bind(static_cast<int>(i + 2), chunk[i]);
      LP_TRY(prepared->Exec());
      return {};
    });
    LP_TRY_WRAP(st, "update mark-read batch");
  }
  LP_TRY_WRAP(tx.Commit(), "commit mark-read batch");
  return {};
}

Status MessageStore::MarkAllRead(int64_t mailboxID) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  LP_TRY(RunStatus(*conn_, "UPDATE messages SET read = 1 WHERE mailbox_id = ? AND read = 0", mailboxID));
  LP_TRY(RunStatus(*conn_, "UPDATE mailboxes SET unread_count = 0, uncached_unseen = 0 WHERE id = ?", mailboxID));
  return tx.Commit();
}

namespace {
Status DeleteRows(internal::Conn& c, int64_t id) {
  LP_TRY(RunStatus(c, "DELETE FROM attachments WHERE message_id = ?", id));
  LP_TRY(RunStatus(c, "DELETE FROM messages WHERE id = ?", id));
  return internal::SettleConversations(c);
}
}  // namespace

Status MessageStore::DeleteMessage(int64_t id) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  int64_t mailboxID = 0;
  int64_t uid = 0;
  std::string messageID;
  {
    LP_ASSIGN_WRAP(auto st, conn_->Prepare("SELECT mailbox_id, uid, message_id FROM messages WHERE id = ?"),
                   "delete message lookup");
    st.Args(id);
    LP_ASSIGN_WRAP(bool row, st.Step(), "delete message lookup");
    if (!row) return Fail(Error(kNotFound, fmt::format("delete message: message {} not found", id)));
    mailboxID = st.Int(0);
    uid = st.Int(1);
    // Rows cached before ids were trimmed at store time may still be padded.
    messageID = TrimSpace(st.Text(2));
  }
  if (mailboxID != 0 && (uid != 0 || !messageID.empty())) {
    LP_TRY(RunStatus(*conn_,
                    "INSERT OR IGNORE INTO deleted_messages (mailbox_id, uid, message_id, deleted_at) "
                    "VALUES (?, ?, ?, ?)",
                    mailboxID, uid, messageID, UnixSeconds(NowSeconds())));
  }
  LP_TRY(DeleteRows(*conn_, id));
  return tx.Commit();
}

Status MessageStore::EvictMessage(int64_t id) {
  LP_ASSIGN(Tx tx, conn_->Begin());
  LP_TRY(DeleteRows(*conn_, id));
  return tx.Commit();
}

Result<std::vector<Message>> MessageStore::EvictMessageCopies(int64_t accountID, std::string_view key,
                                                    std::span<const int64_t> keepMailboxIDs) {
  std::vector<Message> evicted;
  if (key.empty() || key.front() != '<') return evicted;
  auto lk = conn_->Lock();
  static const std::string sql = fmt::format(
      "SELECT messages.id, messages.mailbox_id FROM messages JOIN mailboxes ON mailboxes.id = "
      "messages.mailbox_id WHERE mailboxes.account_id = ? AND {} = ?",
      internal::MessageKeySQL());
  std::set<int64_t> keep(keepMailboxIDs.begin(), keepMailboxIDs.end());
  {
    LP_ASSIGN(auto st, conn_->Prepare(sql));
    st.Args(accountID, key);
    for (;;) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      Message m;
      m.ID = st.Int(0);
      m.MailboxID = st.Int(1);
      if (keep.count(m.MailboxID)) continue;
      evicted.push_back(std::move(m));
    }
  }
  for (const auto& m : evicted) LP_TRY(EvictMessage(m.ID));
  return evicted;
}

Status MessageStore::PruneDeletedMessageTombstones() {
  auto lk = conn_->Lock();
  constexpr int64_t kTombstoneAge = 90LL * 24 * 3600;
  return RunStatus(*conn_, "DELETE FROM deleted_messages WHERE deleted_at != 0 AND deleted_at < ?",
                  UnixSeconds(NowSeconds()) - kTombstoneAge);
}

}  // namespace lp::db
