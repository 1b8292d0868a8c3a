// Paged fetch from the loopback Dovecot into a real store, single and raw
// fetches, server search.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

#include "base/net/conn.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "imap/message_parse.h"
#include "imap/protocol.h"
#include "support/status.h"

namespace lp::imap {
namespace {

using namespace std::chrono_literals;
using test::FreshAccount;
using test::SimpleMessage;

Context Ctx() { return Context::Background().WithTimeout(30s); }

void AppendN(Client& c, const std::string& mailbox, int n, const std::string& prefix = "m") {
  for (int i = 1; i <= n; ++i) {
    ASSERT_OK(c.AppendWithFlags(Ctx(), mailbox, SimpleMessage(prefix + std::to_string(i), "body " + std::to_string(i)),
                                  {}, {}));
  }
}

std::vector<uint32_t> UIDs(const std::vector<db::Message>& v) {
  std::vector<uint32_t> out;
  for (const auto& m : v) out.push_back(m.UID);
  return out;
}

// The page's UIDs added to the ascending known ones.
void AddKnown(std::vector<uint32_t>& known, const std::vector<db::Message>& page) {
  for (const auto& m : page) known.push_back(m.UID);
  std::sort(known.begin(), known.end());
  known.erase(std::unique(known.begin(), known.end()), known.end());
}

TEST(FetchIT, PagesNewestFirstIntoTheStore) {
  auto acct = FreshAccount("pages");
  Client c(acct);
  ASSERT_OK(c.Connect(Ctx()));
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
    auto knownSet = d.KnownMessageUIDs(*mbid);
    ASSERT_TRUE(knownSet);
    std::vector<uint32_t> known(knownSet->begin(), knownSet->end());
    std::sort(known.begin(), known.end());
    std::vector<db::Message> page;
    bool more = false;
    ASSERT_OK(c.FetchSincePage(Ctx(), "INBOX", since, 100, known, page, more));
    if (page.empty()) break;
    std::vector<uint32_t> uids = UIDs(page);
    firsts.push_back(*std::max_element(uids.begin(), uids.end()));
    sizes.push_back(page.size());
    for (auto& m : page) m.MailboxID = *mbid;
    ASSERT_OK(d.UpsertMessages(page));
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
  std::vector<uint32_t> all;
  for (uint32_t u = 1; u <= 250; ++u) all.push_back(u);
  std::vector<db::Message> none;
  bool more = true;
  ASSERT_OK(c.FetchSincePage(Ctx(), "INBOX", since, 100, all, none, more));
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
  ASSERT_OK(c.Connect(Ctx()));
  ASSERT_OK(writer.Connect(Ctx()));
  AppendN(writer, "INBOX", 60);
  auto since = std::chrono::system_clock::now() - std::chrono::hours(24 * 3650);
  std::vector<uint32_t> known{1};  // from the oldest on, so every page searches alike
  std::vector<uint32_t> next;      // the page fetched ahead, as the last page left it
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
       [&] { ASSERT_OK(writer.MarkSeen(Ctx(), "INBOX", next[2], true)); }, false},
      {"a message of the page ahead starred, no state read",
       [&] { ASSERT_OK(writer.MarkFlagged(Ctx(), "INBOX", next[0], true)); }, false, false},
      {"a message of the page ahead removed",
       [&] { ASSERT_OK(writer.DeleteMessage(Ctx(), "INBOX", next[1])); }, false},
      {"new mail", [&] { AppendN(writer, "INBOX", 2, "n"); }, false},
      {"nothing changed again, the next fetch ahead cancelled", [] {}, true, true, true},
      {"after the cancelled fetch ahead", [] {}, false},
  };
  for (const auto& step : steps) {
    step.change();
    if (!c.Noop(Ctx())) {
      ASSERT_OK(c.Connect(Ctx())) << step.name;
    }
    if (step.stateRead) {
      std::vector<ServerMessage> state;
      uint32_t validity = 0;
      ASSERT_OK(c.ServerState(Ctx(), "INBOX", state, validity)) << step.name;
    }
    uint64_t aheadBefore = c.pagesFetchedAhead();
    std::vector<db::Message> page, want;
    bool more = false, wantMore = false;
    ASSERT_OK(c.FetchSincePage(Ctx(), "INBOX", since, 6, known, page, more)) << step.name;
    EXPECT_EQ(c.pagesFetchedAhead() - aheadBefore, step.takenAhead ? 1u : 0u) << step.name;
    Client fresh(acct);
    ASSERT_OK(fresh.Connect(Ctx()));
    ASSERT_OK(fresh.FetchSincePage(Ctx(), "INBOX", since, 6, known, want, wantMore)) << step.name;
    ASSERT_EQ(UIDs(page), UIDs(want)) << step.name;
    EXPECT_EQ(more, wantMore) << step.name;
    for (size_t i = 0; i < page.size(); ++i) {
      EXPECT_EQ(page[i].Read, want[i].Read) << step.name << " " << page[i].UID;
      EXPECT_EQ(page[i].Starred, want[i].Starred) << step.name << " " << page[i].UID;
      EXPECT_EQ(lasting(page[i].Flags), lasting(want[i].Flags)) << step.name << " " << page[i].UID;
    }
    ASSERT_TRUE(more) << step.name;
    AddKnown(known, page);
    // The next page's UIDs, for the changes aimed at it.
    std::vector<db::Message> following;
    ASSERT_OK(fresh.FetchSincePage(Ctx(), "INBOX", since, 6, known, following, wantMore)) << step.name;
    next = UIDs(following);
    std::sort(next.begin(), next.end(), std::greater<>());
    ASSERT_GE(next.size(), 3u) << step.name;
    auto fetchedAhead = c.PrefetchNextPage(step.cancelAhead ? cancelled : Ctx());
    EXPECT_EQ(static_cast<bool>(fetchedAhead), !step.cancelAhead) << step.name;
  }
}

// The pages ask for the whole message only and take its header section
// from it. The rows stored so equal those stored from the server's own
// header section (BODY[HEADER], asked for beside BODY[] on a connection of
// the test's), for messages whose header ends in odd ways.
TEST(FetchIT, AHeaderTakenFromTheWholeMessageStoresWhatTheServersHeaderSectionStores) {
  auto acct = FreshAccount("header");
  Client c(acct);
  ASSERT_TRUE(c.Connect(Ctx()));
  const std::string refs = "References: <a@example.test>\r\n <b@example.test>\r\n";
  const std::string auth = "Authentication-Results: mx.example.test; dkim=pass\r\nReceived: from mx by here\r\n";
  std::string lf = SimpleMessage("lf", "Received: from a body line\n", auth + refs);
  std::erase(lf, '\r');
  const std::vector<std::string> raws = {
      SimpleMessage("crlf", "Received: from a body line\r\n\r\nmore", auth + refs),
      lf,
      "From: a@example.test\r\nSubject: header only\r\n" + refs,
      "From: a@example.test\r\nSubject: no newline at the end",
      "From: a@example.test\r\nSubject: empty body\r\n" + refs + "\r\n",
      "\r\nReceived: a body with no header\r\n",
      SimpleMessage("long", "body", "X-Long: " + std::string(70000, 'y') + "\r\n" + refs),
      SimpleMessage("8bit", "body", "X-Note: gr\xc3\xbc\xc3\x9f" "e\r\n"),
      "From: a@example.test\r\nSubject: parts\r\n" + refs +
          "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
          "Content-Type: text/plain\r\n\r\nfirst\r\n--b\r\nContent-Type: application/octet-stream\r\n"
          "Content-Disposition: attachment; filename=\"a.bin\"\r\n\r\nAAAA\r\n--b--\r\n",
  };
  for (const auto& raw : raws) ASSERT_TRUE(c.AppendWithFlags(Ctx(), "INBOX", raw, {}, {"\\Seen"}));

  auto ours = c.FetchMessages(Ctx(), "INBOX", 0);
  ASSERT_OK(ours);
  ASSERT_EQ(ours->size(), raws.size());

  // The server's header sections, on a connection of our own.
  auto nc = net::Conn::Dial(Ctx(), acct.IMAPHost, acct.IMAPPort);
  ASSERT_OK(nc);
  ASSERT_OK((*nc)->StartTLS(Ctx(), net::TLSOptions{.server_name = acct.IMAPHost, .extra_ca_file = {}}));
  Protocol p(std::move(*nc));
  ASSERT_OK(p.ReadGreeting());
  ASSERT_OK(p.Execute(Command("LOGIN").String(acct.User).String(acct.Password)));
  ASSERT_OK(p.Execute(Command("EXAMINE").Mailbox("INBOX")));
  auto r = p.Execute(Command("UID FETCH").Raw("1:*").Raw("(UID FLAGS ENVELOPE INTERNALDATE BODY[] BODY[HEADER])"));
  ASSERT_OK(r);
  std::vector<db::Message> theirs;
  for (const Response& u : r->untagged) {
    auto f = ParseFetch(u);
    ASSERT_OK(f);
    if (!*f) continue;
    ASSERT_EQ((*f)->Sections.size(), 2u);
    theirs.push_back(parseIMAPMessage(**f));
  }
  ASSERT_EQ(theirs.size(), raws.size());

  auto store = db::OpenPath(":memory:");
  ASSERT_OK(store);
  auto& d = **store;
  auto account = d.AddAccount("cfg1", "Test", "");
  ASSERT_OK(account);
  auto stored = [&](const std::string& name, std::vector<db::Message> msgs) {
    db::Mailbox mb;
    mb.AccountID = *account;
    mb.Name = mb.DisplayName = name;
    auto id = d.UpsertMailbox(mb);
    EXPECT_OK(id);
    for (auto& m : msgs) m.MailboxID = *id;
    EXPECT_OK(d.UpsertMessages(msgs));
    std::map<uint32_t, db::Message> rows;
    auto listed = d.ListMessages(*id);
    EXPECT_OK(listed);
    for (auto& row : *listed) {
      auto parsed = std::find_if(msgs.begin(), msgs.end(), [&](const db::Message& m) { return m.UID == row.UID; });
      row.RawHeaders = parsed->RawHeaders;  // not stored, but handed to the rules on arrival
      rows[row.UID] = std::move(row);
    }
    return rows;
  };
  auto want = stored("Theirs", std::move(theirs));
  auto got = stored("Ours", *ours);
  ASSERT_EQ(got.size(), raws.size());
  for (const auto& [uid, w] : want) {
    const db::Message& g = got[uid];
    auto fields = [](const db::Message& m) {
      return std::tuple(m.MessageID, m.InReplyTo, m.References, m.Subject, m.From, m.To, m.CC, m.ReplyTo, m.Date,
                        m.BodyText, m.BodyHTML, m.Summary, m.Flags, m.Read, m.Starred, m.HasAttachment, m.Headers,
                        m.RawHeaders);
    };
    EXPECT_TRUE(fields(g) == fields(w)) << "message " << uid << ":\n ours   " << g.RawHeaders.substr(0, 300)
                                        << "\n theirs " << w.RawHeaders.substr(0, 300);
    EXPECT_FALSE(w.RawHeaders.empty()) << "message " << uid;
  }
  EXPECT_NE(got[1].Headers.find("dkim=pass"), std::string::npos);
  EXPECT_FALSE(got[1].References.empty());
}

TEST(FetchIT, WindowsOlderPagesSingleRawAndSearch) {
  auto acct = FreshAccount("older");
  Client c(acct);
  ASSERT_OK(c.Connect(Ctx()));

  std::vector<db::Message> page;
  bool more = true;
  ASSERT_OK(c.FetchSincePage(Ctx(), "INBOX", {}, 25, {}, page, more));
  EXPECT_TRUE(page.empty());
  EXPECT_FALSE(more);

  AppendN(c, "INBOX", 40);
  ASSERT_OK(c.FetchSincePage(Ctx(), "INBOX", {}, 25, {}, page, more));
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
