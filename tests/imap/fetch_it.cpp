// Paged fetch from the loopback Dovecot into a real store, single and raw
// fetches, server search.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "db/db.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "support/status.h"

namespace lp::imap {
namespace {

using namespace std::chrono_literals;
using test::FreshAccount;
using test::SimpleMessage;

Context Ctx() { return Context::Background().WithTimeout(30s); }

void AppendN(Client& c, const std::string& mailbox, int n, const std::string& prefix = "m") {
  for (int i = 1; i <= n; ++i) {
    ASSERT_TRUE(c.AppendWithFlags(Ctx(), mailbox, SimpleMessage(prefix + std::to_string(i), "body " + std::to_string(i)),
                                  {}, {}));
  }
}

std::vector<uint32_t> UIDs(const std::vector<db::Message>& v) {
  std::vector<uint32_t> out;
  for (const auto& m : v) out.push_back(m.UID);
  return out;
}

TEST(FetchIT, PagesNewestFirstIntoTheStore) {
  auto acct = FreshAccount("pages");
  Client c(acct);
  ASSERT_TRUE(c.Connect(Ctx()));
  AppendN(c, "INBOX", 250);

  auto store = db::OpenPath(":memory:");
  ASSERT_OK(store);
  auto& d = **store;
  auto account = d.AddAccount("cfg1", "Test", "");
  ASSERT_TRUE(account);
  db::Mailbox mb;
  mb.AccountID = *account;
  mb.Name = "INBOX";
  mb.DisplayName = "INBOX";
  auto mbid = d.UpsertMailbox(mb);
  ASSERT_OK(mbid);

  auto since = std::chrono::system_clock::now() - std::chrono::hours(24 * 3650);
  std::vector<size_t> sizes;
  std::vector<uint32_t> firsts;
  for (int round = 0; round < 5; ++round) {
    auto known_set = d.KnownMessageUIDs(*mbid);
    ASSERT_TRUE(known_set);
    std::map<uint32_t, bool> known;
    for (uint32_t u : *known_set) known[u] = true;
    std::vector<db::Message> page;
    bool more = false;
    ASSERT_TRUE(c.FetchSincePage(Ctx(), "INBOX", since, 100, known, page, more));
    if (page.empty()) break;
    std::vector<uint32_t> uids = UIDs(page);
    firsts.push_back(*std::max_element(uids.begin(), uids.end()));
    sizes.push_back(page.size());
    for (auto& m : page) m.MailboxID = *mbid;
    ASSERT_TRUE(d.UpsertMessages(page));
    if (!more) break;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 50}));
  EXPECT_EQ(firsts, (std::vector<uint32_t>{250, 150, 50}));
  auto stored = d.ListMessages(*mbid);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 250u);
  auto it = std::find_if(stored->begin(), stored->end(), [](const db::Message& m) { return m.UID == 7; });
  ASSERT_NE(it, stored->end());
  EXPECT_EQ(it->Subject, "m7");
  EXPECT_EQ(it->BodyText, "body 7");
  EXPECT_EQ(it->MessageID, "m7@example.test");
  EXPECT_EQ(it->From, "Alice Example <alice@example.test>");
  EXPECT_FALSE(it->Read);  // fetched from a read-only selection

  // Every hit already known: nothing is fetched.
  std::map<uint32_t, bool> all;
  for (uint32_t u = 1; u <= 250; ++u) all[u] = true;
  std::vector<db::Message> none;
  bool more = true;
  ASSERT_TRUE(c.FetchSincePage(Ctx(), "INBOX", since, 100, all, none, more));
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(more);
}

// A chain's pages, each after the session pool's NOOP (reconnecting when
// it fails) and, as a sync does, a state read, with the page after each
// fetched ahead: every page holds what a fresh connection fetches, flags
// included, and a page fetched ahead is taken only when nothing changed.
TEST(FetchIT, APageFetchedAheadIsTakenOnlyWhileNothingChanged) {
  auto acct = FreshAccount("ahead");
  Client c(acct), writer(acct);
  ASSERT_TRUE(c.Connect(Ctx()));
  ASSERT_TRUE(writer.Connect(Ctx()));
  AppendN(writer, "INBOX", 60);
  auto since = std::chrono::system_clock::now() - std::chrono::hours(24 * 3650);
  std::map<uint32_t, bool> known{{1, true}};  // from the oldest on, so every page searches alike
  std::vector<uint32_t> next;                 // the page fetched ahead, as the last page left it
  // \Recent belongs to the session that saw a message first.
  auto lasting = [](std::vector<std::string> flags) {
    std::erase(flags, "\\Recent");
    return flags;
  };
  auto [cancelled, cancel] = Ctx().WithCancel();
  cancel();
  struct Step {
    const char* name;
    std::function<void()> change;
    bool takenAhead;
    bool stateRead = true;
    bool cancelAhead = false;
  };
  std::vector<Step> steps{
      {"first page", [] {}, false},
      {"nothing changed", [] {}, true},
      {"a message of the page ahead marked seen",
       [&] { ASSERT_TRUE(writer.MarkSeen(Ctx(), "INBOX", next[2], true)); }, false},
      {"a message of the page ahead starred, no state read",
       [&] { ASSERT_TRUE(writer.MarkFlagged(Ctx(), "INBOX", next[0], true)); }, false, false},
      {"a message of the page ahead removed",
       [&] { ASSERT_TRUE(writer.DeleteMessage(Ctx(), "INBOX", next[1])); }, false},
      {"new mail", [&] { AppendN(writer, "INBOX", 2, "n"); }, false},
      {"nothing changed again, the next fetch ahead cancelled", [] {}, true, true, true},
      {"after the cancelled fetch ahead", [] {}, false},
  };
  for (const auto& step : steps) {
    step.change();
    if (!c.Noop(Ctx())) ASSERT_TRUE(c.Connect(Ctx())) << step.name;
    if (step.stateRead) {
      std::vector<ServerMessage> state;
      uint32_t validity = 0;
      ASSERT_TRUE(c.ServerState(Ctx(), "INBOX", state, validity)) << step.name;
    }
    uint64_t aheadBefore = c.pagesFetchedAhead();
    std::vector<db::Message> page, want;
    bool more = false, wantMore = false;
    ASSERT_TRUE(c.FetchSincePage(Ctx(), "INBOX", since, 6, known, page, more)) << step.name;
    EXPECT_EQ(c.pagesFetchedAhead() - aheadBefore, step.takenAhead ? 1u : 0u) << step.name;
    Client fresh(acct);
    ASSERT_TRUE(fresh.Connect(Ctx()));
    ASSERT_TRUE(fresh.FetchSincePage(Ctx(), "INBOX", since, 6, known, want, wantMore)) << step.name;
    ASSERT_EQ(UIDs(page), UIDs(want)) << step.name;
    EXPECT_EQ(more, wantMore) << step.name;
    for (size_t i = 0; i < page.size(); ++i) {
      EXPECT_EQ(page[i].Read, want[i].Read) << step.name << " " << page[i].UID;
      EXPECT_EQ(page[i].Starred, want[i].Starred) << step.name << " " << page[i].UID;
      EXPECT_EQ(lasting(page[i].Flags), lasting(want[i].Flags)) << step.name << " " << page[i].UID;
    }
    ASSERT_TRUE(more) << step.name;
    for (const auto& m : page) known[m.UID] = true;
    // The next page's UIDs, for the changes aimed at it.
    std::vector<db::Message> following;
    ASSERT_TRUE(fresh.FetchSincePage(Ctx(), "INBOX", since, 6, known, following, wantMore)) << step.name;
    next = UIDs(following);
    std::sort(next.begin(), next.end(), std::greater<>());
    ASSERT_GE(next.size(), 3u) << step.name;
    auto fetchedAhead = c.PrefetchNextPage(step.cancelAhead ? cancelled : Ctx());
    EXPECT_EQ(static_cast<bool>(fetchedAhead), !step.cancelAhead) << step.name;
  }
}

TEST(FetchIT, WindowsOlderPagesSingleRawAndSearch) {
  auto acct = FreshAccount("older");
  Client c(acct);
  ASSERT_TRUE(c.Connect(Ctx()));

  std::vector<db::Message> page;
  bool more = true;
  ASSERT_TRUE(c.FetchSincePage(Ctx(), "INBOX", {}, 25, {}, page, more));
  EXPECT_TRUE(page.empty());
  EXPECT_FALSE(more);

  AppendN(c, "INBOX", 40);
  ASSERT_TRUE(c.FetchSincePage(Ctx(), "INBOX", {}, 25, {}, page, more));
  auto uids = UIDs(page);
  std::sort(uids.begin(), uids.end());
  ASSERT_EQ(uids.size(), 25u);
  EXPECT_EQ(uids.front(), 16u);
  EXPECT_EQ(uids.back(), 40u);
  auto whole = c.FetchMessages(Ctx(), "INBOX", 0);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 40u);

  auto older = c.FetchOlderThan(Ctx(), "INBOX", 30, 10);
  ASSERT_TRUE(older);
  uids = UIDs(*older);
  std::sort(uids.begin(), uids.end());
  EXPECT_EQ(uids, (std::vector<uint32_t>{20, 21, 22, 23, 24, 25, 26, 27, 28, 29}));
  EXPECT_TRUE(c.FetchOlderThan(Ctx(), "INBOX", 1, 10)->empty());

  auto one = c.FetchByUID(Ctx(), "INBOX", 12);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Subject, "m12");
  EXPECT_EQ(c.FetchByUID(Ctx(), "INBOX", 999).error().text(), "message uid 999 not found");

  std::string raw = SimpleMessage("m3", "body 3");
  auto got = c.FetchRaw(Ctx(), "INBOX", 3);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, raw);
  EXPECT_EQ(c.FetchRaw(Ctx(), "INBOX", 4000).error().text(), "message uid 4000 not found");

  auto hits = c.SearchText(Ctx(), "INBOX", "body 3", 5);
  ASSERT_TRUE(hits);
  // The five highest of the eleven hits (3, 30..39), in the server's order.
  uids = UIDs(*hits);
  std::sort(uids.begin(), uids.end());
  EXPECT_EQ(uids, (std::vector<uint32_t>{35, 36, 37, 38, 39}));
  EXPECT_TRUE(c.SearchText(Ctx(), "INBOX", "   ", 5)->empty());
  EXPECT_TRUE(c.FetchSincePage(Ctx(), "Nope", {}, 5, {}, page, more).error().text().starts_with("select Nope: "));
}

}  // namespace
}  // namespace lp::imap
