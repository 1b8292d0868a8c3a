// Message writes against the loopback Dovecot: flags, keywords, moves,
// copies, deletes and the UIDVALIDITY guard.
#include <gtest/gtest.h>

#include <algorithm>

#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::imap {
namespace {

using namespace std::chrono_literals;
using test::FreshAccount;
using test::SimpleMessage;

using test::Ctx;

// A snapshot of one mailbox. It does not follow later writes, so the tests call State again after
// each change they check.
struct Box {
  std::vector<ServerMessage> msgs;
  uint32_t validity = 0;
  // The pointer leads into msgs and is void once the Box is assigned anew; nullptr means no
  // message has that UID.
  const ServerMessage* Find(uint32_t uid) const {
    for (const auto& m : msgs) {
      if (m.UID == uid) return &m;
    }
    return nullptr;
  }
  // Also false when the message itself is gone, not just when the flag is missing.
  bool Has(uint32_t uid, const std::string& flag) const {
    auto* m = Find(uid);
    return m && std::find(m->Flags.begin(), m->Flags.end(), flag) != m->Flags.end();
  }
};

Box State(Client& c, const std::string& mailbox) {
  Box b;
  EXPECT_OK(c.ServerState(Ctx(), mailbox, b.msgs, b.validity));
  return b;
}

class WritesIT : public ::testing::Test {
 protected:
  void SetUp() override {
    acct = FreshAccount("writes");
    c = std::make_unique<Client>(acct);
    ASSERT_OK(c->Connect(Ctx()));
    // The tests address messages by fixed UIDs, relying on a new mailbox numbering these five from
    // 1 to 5 in order.
    for (int i = 1; i <= 5; ++i) ASSERT_OK(c->AppendWithFlags(Ctx(), "INBOX", SimpleMessage("w" + std::to_string(i)), {}, {}));
  }
  config::AccountConfig acct;
  std::unique_ptr<Client> c;
};

TEST_F(WritesIT, SeenFlaggedAndMarkAllSeen) {
  ASSERT_OK(c->MarkSeenUIDs(Ctx(), "INBOX", {1, 2}, true));
  ASSERT_OK(c->MarkFlagged(Ctx(), "INBOX", 3, true));
  Box b = State(*c, "INBOX");
  EXPECT_TRUE(b.Find(1)->Seen);
  EXPECT_TRUE(b.Find(2)->Seen);
  EXPECT_FALSE(b.Find(3)->Seen);
  EXPECT_TRUE(b.Find(3)->Flagged);
  ASSERT_OK(c->MarkSeen(Ctx(), "INBOX", 1, false));
  ASSERT_OK(c->MarkFlagged(Ctx(), "INBOX", 3, false));
  b = State(*c, "INBOX");
  EXPECT_FALSE(b.Find(1)->Seen);
  EXPECT_FALSE(b.Find(3)->Flagged);
  ASSERT_OK(c->MarkAllSeen(Ctx(), "INBOX"));
  b = State(*c, "INBOX");
  EXPECT_TRUE(std::all_of(b.msgs.begin(), b.msgs.end(), [](const ServerMessage& m) { return m.Seen; }));

  // An empty list succeeds even without a connection.
  Client idle(acct);
  // This client never connects: with no UIDs there is nothing to send, so marking returns before
  // it needs a session.
  EXPECT_OK(idle.MarkSeenUIDs(Ctx(), "INBOX", {}, true));
  // Deleting differs: it reports the missing connection even for an empty list.
  EXPECT_THAT(idle.DeleteMessages(Ctx(), "INBOX", {}), FailsWith(kNotConnected));
}

TEST_F(WritesIT, KeywordsAreConfirmed) {
  Box b = State(*c, "INBOX");
  // SetKeyword returns the message's flags after the change. The test checks both that reply and a
  // fresh read of the mailbox.
  auto flags = c->SetKeyword(Ctx(), "INBOX", 2, b.validity, "project-x", true);
  ASSERT_OK(flags);
  EXPECT_NE(std::find(flags->begin(), flags->end(), "project-x"), flags->end());
  EXPECT_TRUE(State(*c, "INBOX").Has(2, "project-x"));
  flags = c->SetKeyword(Ctx(), "INBOX", 2, b.validity, "project-x", false);
  ASSERT_OK(flags);
  EXPECT_EQ(std::find(flags->begin(), flags->end(), "project-x"), flags->end());

  // A validity of 0 counts as a mailbox not yet synced, and the edit is refused.
  EXPECT_EQ(c->SetKeyword(Ctx(), "INBOX", 2, 0, "x", true).error().text(), "sync this mailbox before editing tags");
  EXPECT_EQ(c->SetKeyword(Ctx(), "INBOX", 2, b.validity + 1, "x", true).error().text(),
            "mailbox identifiers changed; sync before editing tags");
  // The validity matches here, so the refusal comes from the UID: the mailbox holds only 1 to 5.
  EXPECT_EQ(c->SetKeyword(Ctx(), "INBOX", 99, b.validity, "x", true).error().text(),
            "message is no longer in this mailbox");
  // A keyword has to be a single atom, which a space rules out.
  EXPECT_FALSE(c->SetKeyword(Ctx(), "INBOX", 2, b.validity, "bad word", true));
}

TEST_F(WritesIT, UIDValidityGuardRefusesStaleWrites) {
  Box b = State(*c, "INBOX");
  // The expected validity travels in the context with the mailbox name, so the write calls keep
  // their usual arguments.
  auto stale = WithUIDValidity(Ctx(), "INBOX", b.validity + 1);
  EXPECT_THAT(c->MarkSeenUIDs(stale, "INBOX", {1}, true), FailsWith(kMailboxChanged));
  EXPECT_THAT(c->DeleteMessages(stale, "INBOX", {1}), FailsWith(kMailboxChanged));
  // Message 1 is still there and still unseen, so neither refused write reached it.
  EXPECT_FALSE(State(*c, "INBOX").Find(1)->Seen);
  // An expectation for another mailbox does not apply.
  auto other = WithUIDValidity(Ctx(), "Archive", b.validity + 1);
  EXPECT_OK(c->MarkSeenUIDs(other, "INBOX", {1}, true));
  auto right = WithUIDValidity(Ctx(), "INBOX", b.validity);
  EXPECT_OK(c->MarkSeenUIDs(right, "INBOX", {2}, true));
}

TEST_F(WritesIT, DeleteExpungesOnlyTheGivenMessages) {
  ASSERT_OK(c->DeleteMessage(Ctx(), "INBOX", 2));
  Box b = State(*c, "INBOX");
  EXPECT_EQ(b.Find(2), nullptr);
  // A neighbour must survive, and the count below drops by exactly one, from 5 to 4.
  EXPECT_NE(b.Find(4), nullptr);
  EXPECT_EQ(b.msgs.size(), 4u);
}

TEST_F(WritesIT, MoveAndCopy) {
  ASSERT_OK(c->CreateMailbox(Ctx(), "Target"));
  ASSERT_OK(c->MoveMessages(Ctx(), "INBOX", {1, 2}, "Target"));
  Box src = State(*c, "INBOX");
  Box dst = State(*c, "Target");
  EXPECT_EQ(src.msgs.size(), 3u);
  EXPECT_EQ(src.Find(1), nullptr);
  // Only the count is checked, because the target mailbox gives moved messages UIDs of its own.
  EXPECT_EQ(dst.msgs.size(), 2u);

  ASSERT_OK(c->CopyMessages(Ctx(), "INBOX", {3}, "Target"));
  // A copy leaves the source at 3, while the target grows from 2 to 3.
  EXPECT_EQ(State(*c, "INBOX").msgs.size(), 3u);
  EXPECT_EQ(State(*c, "Target").msgs.size(), 3u);

  // "Missing" was never created, so the server answers NO. The error names the step and the target
  // before the server's reply, and the message stays in INBOX.
  auto st = c->MoveMessage(Ctx(), "INBOX", 4, "Missing");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("move to Missing: imap: NO")) << st.error().text();
  EXPECT_NE(State(*c, "INBOX").Find(4), nullptr);
}

}  // namespace
}  // namespace lp::imap
