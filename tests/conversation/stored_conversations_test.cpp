// The conversations the store keeps beside its messages, checked after every
// write against the list's own grouping of the whole store.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <random>
#include <set>

#include "conversation/conversation.h"
#include "db/db.h"
#include "support/status.h"

namespace lp::conversation {
namespace {

using Partition = std::set<std::set<int64_t>>;

struct StoredRow {
  db::Message m;
  int64_t conversation = 0;
};

std::vector<StoredRow> ReadAll(db::DB& db) {
  auto rows = db.Query(
      "SELECT id, mailbox_id, uid, message_id, in_reply_to, references_text, date, conversation_id FROM messages");
  EXPECT_OK(rows);
  std::vector<StoredRow> out;
  for (const auto& r : rows.value_or(std::vector<db::SqlRow>{})) {
    StoredRow s;
    s.m.ID = std::get<int64_t>(r[0]);
    s.m.MailboxID = std::get<int64_t>(r[1]);
    s.m.UID = static_cast<uint32_t>(std::get<int64_t>(r[2]));
    s.m.MessageID = std::get<std::string>(r[3]);
    s.m.InReplyTo = std::get<std::string>(r[4]);
    s.m.References = std::get<std::string>(r[5]);
    s.m.Date = db::TimeFromUnix(std::get<int64_t>(r[6]));
    s.conversation = std::get<int64_t>(r[7]);
    out.push_back(std::move(s));
  }
  return out;
}

int64_t One(db::DB& db, const std::string& sql) {
  auto r = db.QueryRow(sql);
  EXPECT_OK(r);
  return r ? std::get<int64_t>((*r)[0]) : -1;
}

// The store's conversations are exactly the list's grouping of every stored
// message; the member counts are right, nothing is left to regroup, and the
// key table holds the keys of the stored messages and no others.
void ExpectKeptConversations(db::DB& db, const std::string& step) {
  SCOPED_TRACE(step);
  auto rows = ReadAll(db);
  std::vector<const db::Message*> refs;
  for (const auto& r : rows) refs.push_back(&r.m);
  Partition grouped;
  for (const auto& g : GroupThreads(refs)) {
    std::set<int64_t> ids;
    for (size_t i : g.Members) ids.insert(rows[i].m.ID);
    grouped.insert(ids);
  }
  std::map<int64_t, std::set<int64_t>> byConversation;
  for (const auto& r : rows) {
    EXPECT_NE(r.conversation, 0) << "message " << r.m.ID;
    byConversation[r.conversation].insert(r.m.ID);
  }
  Partition kept;
  for (const auto& [id, members] : byConversation) kept.insert(members);
  EXPECT_EQ(kept, grouped);

  std::map<int64_t, int64_t> counted;
  auto counts = db.Query("SELECT id, members, recheck FROM conversations");
  ASSERT_OK(counts);
  for (const auto& c : *counts) {
    EXPECT_EQ(std::get<int64_t>(c[2]), 0);
    counted[std::get<int64_t>(c[0])] = std::get<int64_t>(c[1]);
  }
  std::map<int64_t, int64_t> actual;
  for (const auto& [id, members] : byConversation) actual[id] = static_cast<int64_t>(members.size());
  EXPECT_EQ(counted, actual);

  std::set<std::string> keys;
  for (const auto& r : rows) {
    if (std::string own = NormalizeMessageID(r.m.MessageID); !own.empty()) keys.insert(own);
    for (const auto& k : MessageIDList(r.m.References)) keys.insert(k);
    for (const auto& k : MessageIDList(r.m.InReplyTo)) keys.insert(k);
  }
  EXPECT_EQ(One(db, "SELECT COUNT(*) FROM conversation_keys"), static_cast<int64_t>(keys.size()));
  EXPECT_EQ(One(db, "SELECT COUNT(*) FROM conversation_keys WHERE conversation_id NOT IN "
                    "(SELECT conversation_id FROM messages)"),
            0);
}

// What a grouping says: each group's members (row ids, in order) and unread
// count, groups in order.
template <class R>
std::vector<std::pair<std::vector<int64_t>, int64_t>> Said(const ThreadGroups& groups, const std::vector<const R*>& refs) {
  std::vector<std::pair<std::vector<int64_t>, int64_t>> out;
  for (const auto& g : groups) {
    std::vector<int64_t> ids;
    for (size_t i : g.Members) ids.push_back(refs[i]->ID);
    out.emplace_back(std::move(ids), g.UnreadCount);
  }
  return out;
}

// The list's grouping through the kept conversations says what the grouping
// by ids says, for every folder's list, the unified inbox, and lists with
// rows left out (as the unread-only filter leaves them out).
void ExpectListGroupingAgrees(db::DB& db, const std::vector<int64_t>& folders, std::mt19937& rng) {
  std::vector<std::vector<db::Message>> lists;
  for (int64_t f : folders) {
    auto rows = db.ListFolderRows(f, false);
    ASSERT_OK(rows);
    lists.push_back(std::move(*rows));
  }
  std::vector<db::Message> all;  // rows of several reads of the same state of the store
  for (const auto& l : lists) all.insert(all.end(), l.begin(), l.end());
  lists.push_back(std::move(all));
  auto inbox = db.ListUnifiedInboxRows(true);
  ASSERT_OK(inbox);
  lists.push_back(std::move(*inbox));
  for (const auto& list : lists) {
    for (int leaveOut : {0, 2, 3}) {
      std::vector<const db::Message*> refs;
      for (const auto& m : list)
        if (leaveOut == 0 || rng() % static_cast<unsigned>(leaveOut) != 0) refs.push_back(&m);
      const auto kept = GroupKeptThreads(refs);
      EXPECT_EQ(Said(kept, refs), Said(GroupThreads(refs), refs)) << refs.size() << " rows, leaving out 1 in "
                                                                  << leaveOut;
      for (const auto& g : kept) EXPECT_EQ(g.Key, "");
    }
  }
}

// The same for lean rows as the report engine reads them: some folders' rows
// in a window, newest first, oldest first or in no order, rows left out, the
// member counts read from the store for the rows at hand.
void ExpectRowGroupingAgrees(db::DB& db, const std::vector<int64_t>& folders, std::mt19937& rng) {
  std::vector<db::Time> dates;
  for (const auto& r : ReadAll(db)) dates.push_back(r.m.Date);
  if (dates.empty()) return;
  for (int variant = 0; variant < 6; ++variant) {
    db::HeaderQuery hq;
    hq.Lean = true;
    hq.Ascending = variant == 4;
    if (variant % 3 == 1) hq.MailboxIDs = std::vector<int64_t>{folders[rng() % 3]};
    if (variant % 3 == 2) hq.MailboxIDs = std::vector<int64_t>{folders[0], folders[2]};
    if (variant >= 3) {
      hq.DateFrom = dates[rng() % dates.size()] - std::chrono::hours(2);
      hq.DateTo = dates[rng() % dates.size()];
    }
    std::deque<std::string> texts;
    std::vector<ThreadRow> rows;
    ASSERT_OK(db.ScanHeaders(hq, [&](db::Message& m) {
      rows.push_back({m.ID, m.MailboxID, m.UID, m.Date, m.Read, texts.emplace_back(m.MessageID),
                      texts.emplace_back(m.InReplyTo), texts.emplace_back(m.References), m.ConversationID});
    }));
    for (unsigned leaveOut : {0u, 3u}) {
      std::vector<ThreadRow> kept;
      for (const auto& r : rows) {
        if (leaveOut == 0 || rng() % leaveOut != 0) kept.push_back(r);
      }
      if (variant == 5) std::shuffle(kept.begin(), kept.end(), rng);
      std::vector<int64_t> ids;
      for (const auto& r : kept) ids.push_back(r.ConversationID);
      auto members = db.SharedConversationMembers(ids);
      ASSERT_OK(members);
      std::vector<const ThreadRow*> refs;
      for (size_t i = 0; i < kept.size(); ++i) {
        kept[i].ConversationMembers = (*members)[i];
        refs.push_back(&kept[i]);
      }
      const auto byIDs = Said(GroupThreads(refs), refs);
      EXPECT_EQ(Said(GroupKeptThreads(refs), refs), byIDs) << "variant " << variant << ", leaving out 1 in " << leaveOut;
      // Conversation ids far above the number of rows are looked up, not
      // used as indices.
      for (auto& r : kept) r.ConversationID += int64_t{1} << 40;
      EXPECT_EQ(Said(GroupKeptThreads(refs), refs), byIDs) << "variant " << variant << " with large ids";
    }
  }
}

// Ids written in the spellings senders use: any case, with or without
// brackets, padded.
std::string Spelled(std::mt19937& rng, int n) {
  std::string id = "m" + std::to_string(n) + "@Example.org";
  switch (rng() % 4) {
    case 0: return "<" + id + ">";
    case 1: return "  <" + lp::ToLowerASCII(id) + "> ";
    case 2: return id;
    default: return "<" + lp::ToUpperASCII(id) + ">";
  }
}

// A store in memory with one account and the named folders.
struct Store {
  std::shared_ptr<db::DB> db;
  int64_t account = 0;
  std::vector<int64_t> folders;
};
void OpenStore(std::initializer_list<const char*> names, Store& out) {
  auto opened = db::OpenPath(":memory:");
  ASSERT_OK(opened);
  out.db = *opened;
  auto account = out.db->AddAccount("", "Personal", "");
  ASSERT_OK(account);
  out.account = *account;
  for (const char* name : names) {
    db::Mailbox mb;
    mb.AccountID = *account;
    mb.Name = name;
    auto id = out.db->UpsertMailbox(mb);
    ASSERT_OK(id);
    out.folders.push_back(*id);
  }
}

TEST(StoredConversations, FollowEveryWriteOfTheStore) {
  Store store;
  ASSERT_NO_FATAL_FAILURE(OpenStore({"INBOX", "Sent", "Archive", "Lists"}, store));
  db::DB& db = *store.db;
  const auto& folders = store.folders;
  std::mt19937 rng(19);
  uint32_t nextUID = 1;
  int nextID = 0;
  // A new message: a fresh id (or none), answering up to three earlier ids,
  // some of them never stored (a missing parent still joins its answers).
  auto message = [&](int64_t folder) {
    db::Message m;
    m.MailboxID = folder;
    m.UID = nextUID++;
    const int own = nextID++;
    if (rng() % 10 != 0) m.MessageID = Spelled(rng, own);
    m.Date = db::TimeFromUnix(1700000000 + own * 60);
    if (own > 0 && rng() % 3 != 0) {
      const int parent = static_cast<int>(rng() % static_cast<unsigned>(own + own / 4 + 1));
      m.InReplyTo = Spelled(rng, parent);
      for (int k = static_cast<int>(rng() % 3); k > 0; --k)
        m.References += Spelled(rng, static_cast<int>(rng() % static_cast<unsigned>(own))) + " ";
    }
    return m;
  };
  auto anyRow = [&]() {
    auto rows = ReadAll(db);
    return rows.empty() ? db::Message{} : rows[rng() % rows.size()].m;
  };

  for (int round = 0; round < 60; ++round) {
    const std::string step = "round " + std::to_string(round);
    switch (round % 6) {
      case 0:
      case 1:
      case 2: {  // a fetched page, across folders
        std::vector<db::Message> page;
        for (int k = 1 + static_cast<int>(rng() % 6); k > 0; --k) page.push_back(message(folders[rng() % 3]));
        ASSERT_OK(db.UpsertMessages(page));
        break;
      }
      case 3: {  // a stored message fetched again with other ids, then one moved
        db::Message m = anyRow();
        if (m.ID == 0) break;
        m.References = rng() % 2 ? "" : Spelled(rng, static_cast<int>(rng() % static_cast<unsigned>(nextID)));
        if (rng() % 3 == 0) m.MessageID = Spelled(rng, nextID++);
        ASSERT_OK(db.UpsertMessage(m));
        db::Message moved = anyRow();
        ASSERT_OK(db.MoveMessage(moved.ID, folders[rng() % 3]));
        break;
      }
      case 4: {  // deletes: a message the user deleted, one evicted
        for (int k = 0; k < 2; ++k) {
          db::Message m = anyRow();
          if (m.ID == 0) break;
          ASSERT_OK(k == 0 ? db.DeleteMessage(m.ID) : db.EvictMessage(m.ID));
        }
        break;
      }
      default: {  // rows written with plain SQL, settled afterwards
        db::Message m = message(folders[3]);
        ASSERT_OK(db.Exec("INSERT INTO messages (mailbox_id, uid, message_id, in_reply_to, references_text) "
                          "VALUES (?, ?, ?, ?, ?)",
                          {m.MailboxID, int64_t{m.UID}, m.MessageID, m.InReplyTo, m.References}));
        if (round == 35) {
          ASSERT_OK(db.Exec("DELETE FROM messages WHERE mailbox_id = ?", {folders[0]}));
        }
        ASSERT_OK(db.SettleConversations());
        break;
      }
    }
    ExpectKeptConversations(db, step);
    {
      SCOPED_TRACE(step);
      ExpectListGroupingAgrees(db, folders, rng);
      ExpectRowGroupingAgrees(db, folders, rng);
    }
    if (HasFatalFailure() || HasFailure()) return;
  }
  // A whole folder goes (its messages by cascade), and so does the account.
  ASSERT_OK(db.DeleteMailbox(folders[1]));
  ExpectKeptConversations(db, "folder deleted");
  ASSERT_OK(db.DeleteAccount(store.account));
  ExpectKeptConversations(db, "account deleted");
  EXPECT_EQ(One(db, "SELECT COUNT(*) FROM conversations"), 0);
}

// One page whose two unrelated messages each answer a different stored
// conversation's message, one of which also answers the other: the second
// joins the two stored conversations, and the first must follow the one it
// answered into the joined one.
TEST(StoredConversations, APageFollowsAConversationItJoinsIntoAnother) {
  Store store;
  ASSERT_NO_FATAL_FAILURE(OpenStore({"INBOX"}, store));
  db::DB& db = *store.db;
  auto message = [&](uint32_t uid, std::string id, std::string refs) {
    db::Message m;
    m.MailboxID = store.folders[0];
    m.UID = uid;
    m.MessageID = std::move(id);
    m.References = std::move(refs);
    m.Date = db::TimeFromUnix(1700000000 + uid * 60);
    return m;
  };
  ASSERT_OK(db.UpsertMessage(message(1, "<y@x>", "")));
  ASSERT_OK(db.UpsertMessage(message(2, "<x@x>", "<x0@x>")));
  std::vector<db::Message> page = {message(3, "<a@x>", "<x@x>"), message(4, "<b@x>", "<x0@x> <y@x>")};
  ASSERT_OK(db.UpsertMessages(page));
  ExpectKeptConversations(db, "after the page");
  EXPECT_EQ(One(db, "SELECT COUNT(DISTINCT conversation_id) FROM messages"), 1);
}

}  // namespace
}  // namespace lp::conversation
