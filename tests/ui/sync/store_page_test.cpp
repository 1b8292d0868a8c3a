// Storing one fetched page of a folder sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_map>

#include "imap/client.h"
#include "imap/internal/message_parse.h"
#include "imap/message_parse.h"
#include "model_support.h"
#include "ui/sync/sync.h"
#include "support/status.h"

namespace lp::ui {
namespace {

// Checks how a fetched page becomes rows in a store and which flag writes a folder sync plans
// afterwards. The store tests share a fixture that opens a fresh database with one account and one
// folder, hand a page to storeFetchedMessages, then compare both what it returns and what the
// database holds. The large-message test goes a longer way: raw text is parsed into an envelope
// and a message first, and only then stored and read back. The reconcile test needs no database,
// as planReconcileWrites gets its whole input as arguments.
db::Message fetched(uint32_t uid, bool read = false) {
  db::Message m;
  m.UID = uid;
  m.MessageID = "<m" + std::to_string(uid) + "@example.test>";
  m.Subject = "message " + std::to_string(uid);
  m.Read = read;
  return m;
}

// Keeps the order of the input, so comparing the result also checks the order in which a page
// reports its fresh messages.
std::vector<uint32_t> uidsOf(const std::vector<db::Message>& msgs) {
  std::vector<uint32_t> out;
  for (const auto& m : msgs) out.push_back(m.UID);
  return out;
}

// The member order matters: the store's path comes from dir, so dir must be constructed first, and
// it is then destroyed after the fixture's handle on the store.
struct StorePage : ::testing::Test {
  lp::test::TempDir dir;
  std::shared_ptr<db::DB> store = *db::OpenPath(dir.Join("mail.db"));
  int64_t inbox = 0;
  void SetUp() override {
    int64_t account = test::AddAccount(*store, "acct", "Work", {"INBOX"});
    inbox = store->ListMailboxes(account)->at(0).ID;
  }
};

TEST_F(StorePage, NewMessagesAreTheUnreadOnesNotCachedOrDeletedHere) {
  test::AddMessage(*store, inbox, 1, "cached", "a@example.test");
  test::AddMessage(*store, inbox, 2, "deleted here", "a@example.test");
  // UID 2 was stored and then deleted locally, while the page below still brings it, as a server
  // that has not yet lost the message would.
  ASSERT_OK(store->DeleteMessage(*store->MessageIDByUID(inbox, 2)));
  auto page = storeFetchedMessages(*store, inbox,
                                   {fetched(1), fetched(2), fetched(3), fetched(4, true), fetched(3), fetched(5)});
  ASSERT_FALSE(page.err);
  // UID 1 is cached, 2 was deleted here, 4 is already read and the second 3 is a duplicate, which
  // leaves 3 and 5.
  EXPECT_EQ(uidsOf(page.fresh), (std::vector<uint32_t>{3, 5}));
  for (const auto& m : page.fresh) {
    // fetched() sets neither the row ID nor the mailbox, so both must have been filled in while
    // storing.
    EXPECT_EQ(m.ID, *store->MessageIDByUID(inbox, m.UID));
    EXPECT_EQ(m.MailboxID, inbox);
  }
  EXPECT_EQ(*store->CountMessages(inbox), 4);  // 1, 3, 4 and 5
  EXPECT_FALSE(*store->MessageExists(inbox, 2));
}

// Messages far larger than mail usually is, of each shape that has cost
// more than its size: each is read whole (or as far as the part limit
// goes) and stored as one message, its texts and attachment intact.
TEST_F(StorePage, HugeMessagesAreReadAndStoredWhole) {
  const std::string head =
      "From: Big <big@example.test>\r\nTo: you@example.test\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
      "MIME-Version: 1.0\r\n";
  std::string folded = "Subject:";
  // Ten words take 52 bytes, two of them the CRLF of the fold. Of the 1,228,800 bytes built here
  // about 1,180,000 remain once unfolded, hence the bound of 1,000,000 further down.
  for (int i = 0; folded.size() < (1200u << 10); ++i) folded += (i % 10 == 0 ? "\r\n " : " ") + std::string("word");
  std::string headers;
  for (int i = 0; i < 50000; ++i) headers += "X-Field-" + std::to_string(i) + ": value\r\n";
  std::string parts;
  // The case built from these expects only "part 999", the thousandth part, because reading may
  // stop at the part limit before the last one.
  for (int i = 0; i < 10000; ++i) parts += "--b\r\nContent-Type: text/plain\r\n\r\npart " + std::to_string(i) + "\r\n";
  // Each line is 56 base64 characters plus CRLF, 58 bytes that decode to 42. The loop stops at
  // 72,316 lines, so the attachment must measure 3,037,272 bytes.
  std::string blob;
  while (blob.size() < (4u << 20)) blob += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9w\r\n";
  std::string nested, closing;
  for (int i = 0; i < 1000; ++i) {
    nested += "--n" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=n" + std::to_string(i + 1) + "\r\n\r\n";
    // Prepending puts the innermost boundary first: n999 closes before n998, and n0 comes last.
    closing = "--n" + std::to_string(i) + "--\r\n" + closing;
  }
  struct Case {
    std::string raw;
    // Not compared for the first case, whose folded subject is checked by a lower bound and its
    // beginning instead.
    size_t subject;          // bytes of the stored subject
    std::string bodyHas;     // a piece of the stored text
    int64_t attachmentSize;  // of the one attachment, -1 for none
  };
  const std::vector<Case> cases = {
      {head + folded + "\r\nContent-Type: text/plain\r\n\r\nfolded\r\n", 0, "folded", -1},
      {head + "Subject: " + std::string(1 << 20, 'x') + "\r\nContent-Type: text/plain\r\n\r\nlong line\r\n", 1 << 20,
       "long line", -1},
      // A large header with a folded Content-Type: its parameter still counts.
      {head + headers + "Subject: many fields\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"f\"\r\n\r\n--f\r\n"
                        "Content-Type: text/plain\r\n\r\nfields\r\n--f--\r\n",
       11, "fields", -1},
      {head + "Subject: parts\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" + parts + "--b--\r\n", 5,
       "part 999", -1},
      {head + "Subject: big\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
              "see attached\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
              "filename=big.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n" + blob + "--b--\r\n",
       3, "see attached", static_cast<int64_t>(blob.size() / 58 * 42)},
      {head + "Subject: nested\r\nContent-Type: multipart/mixed; boundary=n0\r\n\r\n" + nested + "deep\r\n" + closing,
       6, "", -1},
  };
  std::vector<db::Message> page;
  for (size_t i = 0; i < cases.size(); ++i) {
    imap::FetchedMessage fm;
    // UIDs start at 1 in IMAP, so case i is stored under i + 1; the loop that reads the messages
    // back relies on the same mapping.
    fm.UID = static_cast<uint32_t>(i + 1);
    fm.Sections.push_back({"", cases[i].raw});
    fm.Envelope = imap::envelopeFromHeader(imap::headerSection(cases[i].raw));
    ASSERT_TRUE(fm.Envelope) << i;
    page.push_back(imap::parseIMAPMessage(fm));
  }
  ASSERT_FALSE(storeFetchedMessages(*store, inbox, page).err);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto id = store->MessageIDByUID(inbox, static_cast<uint32_t>(i + 1));
    ASSERT_OK(id);
    auto m = store->GetMessage(*id);
    ASSERT_OK(m);
    if (i == 0) {
      EXPECT_GT(m->Subject.size(), 1000000u);
      EXPECT_TRUE(m->Subject.starts_with("word word")) << m->Subject.substr(0, 40);
      EXPECT_EQ(m->Subject.find('\n'), std::string::npos);
    } else {
      EXPECT_EQ(m->Subject.size(), cases[i].subject);
    }
    EXPECT_NE(m->BodyText.find(cases[i].bodyHas), std::string::npos) << m->BodyText.substr(0, 80);
    auto atts = store->GetAttachmentsMeta(*id);
    ASSERT_OK(atts);
    if (cases[i].attachmentSize < 0) {
      EXPECT_TRUE(atts->empty());
    } else {
      ASSERT_EQ(atts->size(), 1u);
      EXPECT_EQ((*atts)[0].Size, cases[i].attachmentSize);
    }
  }
  EXPECT_EQ(*store->CountMessages(inbox), static_cast<int64_t>(cases.size()));
}

TEST_F(StorePage, AFailingMessageKeepsTheOnesBeforeIt) {
  // The trigger makes SQLite refuse UID 7 alone. UID 8 would be accepted, so its absence
  // afterwards shows that storing stopped at the failure.
  ASSERT_TRUE(store->Exec("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN new.uid = 7 "
                          "BEGIN SELECT RAISE(ABORT, 'disk says no'); END")
                  .has_value());
  auto page = storeFetchedMessages(*store, inbox, {fetched(6), fetched(7), fetched(8)});
  ASSERT_TRUE(page.err.has_value());
  EXPECT_NE(page.err->text().find("disk says no"), std::string::npos) << page.err->text();
  // UID 6 is still reported as fresh despite the error, matching the row that stays in the store.
  EXPECT_EQ(uidsOf(page.fresh), (std::vector<uint32_t>{6}));
  EXPECT_TRUE(*store->MessageExists(inbox, 6));
  EXPECT_FALSE(*store->MessageExists(inbox, 8));
}

// What a page writes: since a usable mark only the messages the server
// changed after it that the cache knew, and the vanished check only when a
// message below the mark's UIDNEXT or one taken since is gone; else the
// whole state with the page's own flags.
TEST(ReconcileWritesTest, SinceTheMarkOnlyWhatChangedAfterIt) {
  // Derives the flag list from seen, so that the two agree in every case.
  auto msg = [](uint32_t uid, uint64_t modseq, bool seen = false) {
    return imap::ServerMessage{uid, seen, false, seen ? std::vector<std::string>{"\\Seen"} : std::vector<std::string>{},
                               modseq};
  };
  const FolderServerMark mark{9, 6, 4, 100};  // UIDs 1, 2, 4, 5 at modseq 100
  struct Case {
    const char* what;
    std::vector<imap::ServerMessage> server;
    std::vector<uint32_t> known;
    FolderServerMark mark;
    bool fresh;
    // In the flag case UID 2 has modseq 101, above the mark's 100, and is written; UID 7 has 102
    // but is not in known, so it is left out.
    std::vector<uint32_t> written;  // UIDs with read/flag writes
    // With UID 2 gone, three messages remain below UIDNEXT 6 where the mark had four. UID 7 lies
    // beyond the mark, so its loss shows only by comparing known with the server.
    bool vanishedCheck;
  } cases[] = {
      {"nothing changed", {msg(1, 50), msg(2, 60), msg(4, 90), msg(5, 100)}, {1, 2, 4, 5}, mark, false, {}, false},
      {"a flag changed, new mail beyond the cache",
       {msg(1, 50), msg(2, 101, true), msg(4, 90), msg(5, 100), msg(7, 102)}, {1, 2, 4, 5}, mark, false, {2}, false},
      {"a message gone below UIDNEXT", {msg(1, 50), msg(4, 90), msg(5, 100)}, {1, 2, 4, 5}, mark, false, {}, true},
      {"a message taken since gone", {msg(1, 50), msg(2, 60), msg(4, 90), msg(5, 100)}, {1, 2, 4, 5, 7}, mark, false,
       {}, true},
      {"no mark", {msg(1, 50), msg(2, 60)}, {1, 2}, {}, false, {1, 2, 3}, true},
      {"another UIDVALIDITY", {msg(1, 50)}, {1}, {8, 6, 4, 100}, false, {1, 3}, true},
      {"a message without MODSEQ", {msg(1, 0), msg(2, 60), msg(4, 90), msg(5, 100)}, {1, 2, 4, 5}, mark, false,
       {1, 2, 3, 4, 5}, true},
      {"a fresh cache", {msg(1, 50)}, {1}, mark, true, {1, 3}, true},
  };
  for (const auto& c : cases) {
    // UID 3 is in no case's server or known list, so a write for it can only come from the page,
    // which happens when the whole state is written.
    std::unordered_map<uint32_t, std::vector<std::string>> page{{3, {"$page"}}};
    // The 9 is the folder's current UIDVALIDITY; a mark carrying 8 is therefore unusable.
    auto w = planReconcileWrites(c.server, c.known, page, c.mark, 9, c.fresh);
    std::vector<uint32_t> flagged;
    for (const auto& [uid, f] : w.flags) flagged.push_back(uid);
    std::sort(flagged.begin(), flagged.end());
    EXPECT_EQ(flagged, c.written) << c.what;
    EXPECT_EQ(w.vanishedCheck, c.vanishedCheck) << c.what;
    for (uint32_t uid : c.written) {
      // The page passes only flags for UID 3, so no seen state is expected of it here.
      if (uid != 3) {
        EXPECT_TRUE(w.seen.contains(uid)) << c.what << " " << uid;
      }
    }
    if (w.vanishedCheck) {
      // The page's UID counts even when its flags are not written: with UID 2 gone the server
      // lists three, and four are expected.
      EXPECT_EQ(w.uids.size(), c.server.size() + 1) << c.what << ": the server's and the page's";
    }
    if (w.flags.contains(3)) {
      EXPECT_EQ(w.flags.at(3), std::vector<std::string>{"$page"}) << c.what;
    }
  }
}

}  // namespace
}  // namespace lp::ui
