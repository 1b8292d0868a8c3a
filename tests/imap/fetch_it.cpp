// Paged fetch from the loopback Dovecot into a real store, single and raw
// fetches, server search.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <tuple>

#include "base/net/conn.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "imap/internal/message_parse.h"
#include "imap/message_parse.h"
#include "imap/protocol.h"
#include "support/status.h"
#include "support/tcp_proxy.h"

namespace lp::imap {
namespace {

using namespace std::chrono_literals;
using test::FreshAccount;
using test::SimpleMessage;

using test::Ctx;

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

// An account of the store with its INBOX; the INBOX's id.
Result<int64_t> AddInbox(db::DB& d) {
  LP_ASSIGN(int64_t account, d.AddAccount("cfg1", "Test", ""));
  db::Mailbox mb;
  mb.AccountID = account;
  mb.Name = "INBOX";
  mb.DisplayName = "INBOX";
  return d.UpsertMailbox(mb);
}

TEST(FetchIT, PagesNewestFirstIntoTheStore) {
  auto acct = FreshAccount("pages");
  Client c(acct);
  ASSERT_OK(c.Connect(Ctx()));
  AppendN(c, "INBOX", 250);

  auto store = db::OpenPath(":memory:");
  ASSERT_OK(store);
  auto& d = **store;
  auto mbid = AddInbox(d);
  ASSERT_OK(mbid);

  auto since = std::chrono::system_clock::now() - std::chrono::hours(24 * 3650);
  std::vector<size_t> sizes;
  std::vector<uint32_t> firsts;
  for (int round = 0; round < 5; ++round) {
    auto knownSet = d.KnownMessageUIDs(*mbid);
    ASSERT_OK(knownSet);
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
  ASSERT_OK(stored);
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

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(IMAP_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Real mail appended to the server, fetched and stored as a sync does: every
// part a reader shows is in the stored text and found by search, attached
// messages are listed under their subjects, a malformed header block is
// read as a header, and addresses without a domain are what the header says.
TEST(FetchIT, RealMailIsStoredWholeAndFound) {
  auto acct = FreshAccount("realmail");
  Client c(acct);
  ASSERT_OK(c.Connect(Ctx()));
  const char* files[] = {"mime-list-footer-second-inline-part.eml", "mime-list-footer-after-alternative.eml",
                         "mime-digest-topics-posts-footer.eml", "mime-header-block-starts-with-blank.eml",
                         "address-without-domain.eml"};
  for (const char* f : files) ASSERT_OK(c.AppendWithFlags(Ctx(), "INBOX", Fixture(f), {}, {}));

  auto store = db::OpenPath(":memory:");
  ASSERT_OK(store);
  auto& d = **store;
  auto mbid = AddInbox(d);
  ASSERT_OK(mbid);
  std::vector<db::Message> page;
  bool more = false;
  ASSERT_OK(c.FetchSincePage(Ctx(), "INBOX", std::chrono::system_clock::now() - std::chrono::hours(24 * 3650), 100,
                             {}, page, more));
  ASSERT_EQ(page.size(), std::size(files));
  for (auto& m : page) m.MailboxID = *mbid;
  ASSERT_OK(d.UpsertMessages(page));

  auto subjectsOf = [&](const std::string& query) {
    auto found = d.SearchAllMessagesPage(query, false, 50, 0);
    EXPECT_OK(found);
    std::vector<std::string> out;
    if (found) {
      for (const auto& m : found->Messages) out.push_back(m.Subject);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // The last word is a prefix: footerword finds footerword2 as well.
  EXPECT_EQ(subjectsOf("footerword"), (std::vector<std::string>{"footer test: alternative body + list footer part",
                                                                "footer test: plain body + list footer part"}));
  EXPECT_EQ(subjectsOf("\"footerword\" unsubscribe"),
            std::vector<std::string>{"footer test: plain body + list footer part"});
  EXPECT_EQ(subjectsOf("footerword2"), std::vector<std::string>{"footer test: alternative body + list footer part"});
  EXPECT_EQ(subjectsOf("digestfooterword"), std::vector<std::string>{"list digest, Vol 1, Issue 2"});
  EXPECT_EQ(subjectsOf("\"Text of the first post\""), std::vector<std::string>{"list digest, Vol 1, Issue 2"});

  auto stored = d.ListMessages(*mbid);
  ASSERT_OK(stored);
  auto bySubject = [&](std::string_view prefix) -> const db::Message* {
    for (const auto& m : *stored)
      if (m.Subject.starts_with(prefix)) return &m;
    ADD_FAILURE() << prefix;
    return nullptr;
  };
  if (auto* digest = bySubject("list digest")) {
    auto parts = d.GetAttachmentsMeta(digest->ID);
    ASSERT_OK(parts);
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].Filename, "First post.eml");
    EXPECT_EQ((*parts)[0].ContentType, "message/rfc822");
  }
  if (auto* blank = bySubject("header block whose first line")) {
    EXPECT_EQ(blank->From, "Sender <sender@example.org>");
    EXPECT_EQ(blank->BodyText, "A text section");
    EXPECT_EQ(blank->BodyHTML, "<p>An HTML section</p>");
  }
  if (auto* nodomain = bySubject("addresses without a domain")) {
    EXPECT_EQ(nodomain->From, "foo");
    EXPECT_EQ(nodomain->To, "bar");
    EXPECT_EQ(nodomain->ReplyTo, "foo");
  }
}

// A chain's pages, each after the session pool's NOOP (reconnecting when
// it fails) and, as a sync does, a state read, with the page after each
// fetched ahead: every page holds what a fresh connection fetches, flags
// included, and a page fetched ahead is taken only when nothing changed.
// A streamed fetch hands over every chunk of what the server still has
// (a UID it lacks is no error), ends early when asked to, with the chunks
// already on the wire still taken, and leaves the connection in step after
// a chunk the caller could not take.
TEST(FetchIT, AStreamedFetchTakesEveryChunkEndsEarlyWhenAskedAndStaysInStep) {
  auto acct = FreshAccount("streamed");
  Client c(acct);
  ASSERT_OK(c.Connect(Ctx()));
  AppendN(c, "INBOX", 130);
  std::vector<uint32_t> want{9999};  // gone from the server
  for (uint32_t u = 130; u >= 1; --u) want.push_back(u);

  struct Case {
    const char* what;
    int yieldAfter;  // chunks taken before the run is asked to end; -1: never
    int failAt;      // the chunk whose take fails; -1: none
  } cases[] = {{"whole run", -1, -1}, {"asked to end after a chunk", 1, -1}, {"a chunk not taken", -1, 1}};
  for (const auto& cs : cases) {
    std::vector<std::vector<uint32_t>> chunks;
    auto take = [&](std::vector<db::Message> chunk) -> Status {
      if (static_cast<int>(chunks.size()) == cs.failAt) return Fail("disk full");
      chunks.push_back(UIDs(chunk));
      return Ok();
    };
    auto yield = [&] { return cs.yieldAfter >= 0 && static_cast<int>(chunks.size()) >= cs.yieldAfter; };
    size_t asked = 0;
    auto st = c.FetchUIDsStreamed(Ctx(), "INBOX", want, 10, take, yield, asked);
    std::vector<uint32_t> got;
    // Dovecot runs the fetches on the wire side by side, so a chunk's answer
    // may carry messages of the next one: what counts is that each comes once.
    for (const auto& ch : chunks) got.insert(got.end(), ch.begin(), ch.end());
    std::sort(got.begin(), got.end(), std::greater<>());
    if (cs.failAt >= 0) {
      ASSERT_FALSE(st) << cs.what;
      EXPECT_EQ(st.error().text(), "disk full") << cs.what;
    } else {
      ASSERT_OK(st);
      // What was asked for, the newest first, and nothing else.
      std::vector<uint32_t> expect(want.begin() + 1, want.begin() + static_cast<std::ptrdiff_t>(asked));
      EXPECT_EQ(got, expect) << cs.what;
    }
    if (cs.yieldAfter < 0 && cs.failAt < 0) {
      EXPECT_EQ(asked, want.size()) << cs.what;
    }
    if (cs.yieldAfter >= 0) {
      EXPECT_LT(asked, want.size()) << cs.what;
      EXPECT_GT(chunks.size(), static_cast<size_t>(cs.yieldAfter)) << cs.what << ": the chunk on the wire is taken";
    }
    // The connection is in step: the next commands read their own answers.
    auto one = c.FetchByUID(Ctx(), "INBOX", 7);
    ASSERT_OK(one);
    EXPECT_EQ(one->UID, 7u) << cs.what;
    std::vector<ServerMessage> state;
    uint32_t validity = 0;
    ASSERT_OK(c.ServerState(Ctx(), "INBOX", state, validity));
    EXPECT_EQ(state.size(), 130u) << cs.what;
  }
}

// A link that dies in the middle of a long answer (every connection cut
// after so many bytes): the messages that came whole before the cut are
// kept, each complete, and the failure is still returned. Both ways of
// fetching: by the streamed chunks, and the newest page of an empty cache.
TEST(FetchIT, AnAnswerCutShortKeepsTheMessagesThatCameWhole) {
  auto acct = FreshAccount("cutshort");
  {
    Client c(acct);
    ASSERT_OK(c.Connect(Ctx()));
    for (int i = 1; i <= 30; ++i) {
      ASSERT_OK(c.AppendWithFlags(Ctx(), "INBOX",
                                  SimpleMessage("cut" + std::to_string(i), std::string(8000, 'a' + i % 26)), {}, {}));
    }
  }
  lp::test::TcpProxy proxy(acct.IMAPPort);
  proxy.CutEachAfter(120 * 1024);  // the sign-in, then about a dozen of the messages
  auto via = acct;
  via.IMAPPort = proxy.port();
  auto whole = [](const std::vector<db::Message>& got) {
    for (const auto& m : got) {
      if (m.BodyText.size() < 8000 || m.Subject != "cut" + std::to_string(m.UID)) return false;
    }
    return true;
  };

  std::vector<uint32_t> want;
  for (uint32_t u = 30; u >= 1; --u) want.push_back(u);
  Client streamed(via);
  ASSERT_OK(streamed.Connect(Ctx()));
  std::vector<db::Message> taken;
  size_t asked = 0;
  auto st = streamed.FetchUIDsStreamed(
      Ctx(), "INBOX", want, 30,
      [&](std::vector<db::Message> chunk) {
        taken.insert(taken.end(), chunk.begin(), chunk.end());
        return Ok();
      },
      nullptr, asked);
  ASSERT_FALSE(st) << "the link was not cut";
  EXPECT_GT(taken.size(), 3u);
  EXPECT_LT(taken.size(), 30u);
  EXPECT_TRUE(whole(taken));

  Client cold(via);
  ASSERT_OK(cold.Connect(Ctx()));
  std::vector<db::Message> page;
  bool more = false;
  ASSERT_FALSE(cold.FetchSincePage(Ctx(), "INBOX", {}, 30, {}, page, more));
  EXPECT_GT(page.size(), 3u);
  EXPECT_LT(page.size(), 30u);
  EXPECT_TRUE(whole(page));
  EXPECT_EQ(proxy.BudgetCuts(), 2);
}

// On a slow link a run that is asked to end ends soon: what is on the wire
// is about a second of answers at the link's pace, not six chunks (a fill
// page, or the user's command waiting behind it, waited ten seconds).
TEST(FetchIT, AStreamedFetchOnASlowLinkKeepsLittleOnTheWire) {
  auto acct = FreshAccount("slowwire");
  {
    Client c(acct);
    ASSERT_OK(c.Connect(Ctx()));
    for (int i = 1; i <= 40; ++i) {
      ASSERT_OK(c.AppendWithFlags(Ctx(), "INBOX", SimpleMessage("slow" + std::to_string(i), std::string(2000, 'x')),
                                  {}, {}));
    }
  }
  lp::test::TcpProxy proxy(acct.IMAPPort);
  proxy.Throttle(8 * 1024);  // a chunk of five takes over a second
  auto via = acct;
  via.IMAPPort = proxy.port();
  Client c(via);
  ASSERT_OK(c.Connect(Ctx()));
  std::vector<uint32_t> want;
  for (uint32_t u = 40; u >= 1; --u) want.push_back(u);
  size_t taken = 0, asked = 0;
  auto st = c.FetchUIDsStreamed(
      Ctx(), "INBOX", want, 5,
      [&](std::vector<db::Message> chunk) {
        taken += chunk.size();
        return Ok();
      },
      [&] { return taken > 0; }, asked);
  ASSERT_OK(st);
  EXPECT_LE(asked, 15u) << "chunks kept going out at the link's pace";
  EXPECT_EQ(taken, asked);
}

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
// Appends the messages to a fresh account's INBOX, fetches them our way
// and, on a connection of the test's own, as the server builds them (its
// ENVELOPE and header section), stores both and compares the rows field by
// field. Returns our rows by UID.
std::map<uint32_t, db::Message> ExpectStoredAsFromTheServersOwnParts(const std::string& user,
                                                                    const std::vector<std::string>& raws) {
  auto acct = FreshAccount(user);
  Client c(acct);
  EXPECT_OK(c.Connect(Ctx()));
  for (const auto& raw : raws) EXPECT_TRUE(c.AppendWithFlags(Ctx(), "INBOX", raw, {}, {"\\Seen"}));

  auto ours = c.FetchMessages(Ctx(), "INBOX", 0);
  EXPECT_OK(ours);
  if (!ours) return {};
  EXPECT_EQ(ours->size(), raws.size());

  auto nc = net::Conn::Dial(Ctx(), acct.IMAPHost, acct.IMAPPort);
  EXPECT_OK(nc);
  if (!nc) return {};
  EXPECT_OK((*nc)->StartTLS(Ctx(), net::TLSOptions{.ServerName = acct.IMAPHost, .ExtraCAFile = {}}));
  Protocol p(std::move(*nc));
  EXPECT_OK(p.ReadGreeting());
  EXPECT_OK(p.Execute(Command("LOGIN").String(acct.User).String(acct.Password)));
  EXPECT_OK(p.Execute(Command("EXAMINE").Mailbox("INBOX")));
  auto r = p.Execute(Command("UID FETCH").Raw("1:*").Raw("(UID FLAGS ENVELOPE INTERNALDATE BODY[] BODY[HEADER])"));
  EXPECT_OK(r);
  if (!r) return {};
  std::vector<db::Message> theirs;
  for (const Response& u : r->Untagged) {
    auto f = ParseFetch(u);
    EXPECT_OK(f);
    if (!f || !*f) continue;
    EXPECT_EQ((*f)->Sections.size(), 2u);
    EXPECT_TRUE((*f)->Envelope);
    theirs.push_back(parseIMAPMessage(**f));
  }
  EXPECT_EQ(theirs.size(), raws.size());

  auto store = db::OpenPath(":memory:");
  EXPECT_OK(store);
  if (!store) return {};
  auto& d = **store;
  auto account = d.AddAccount("cfg1", "Test", "");
  EXPECT_OK(account);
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
  EXPECT_EQ(got.size(), raws.size());
  for (const auto& [uid, w] : want) {
    const db::Message& g = got[uid];
    auto fields = [](const db::Message& m) {
      return std::tuple(m.MessageID, m.InReplyTo, m.References, m.Subject, m.From, m.To, m.CC, m.ReplyTo, m.Date,
                        m.BodyText, m.BodyHTML, m.Summary, m.Flags, m.Read, m.Starred, m.HasAttachment, m.Headers,
                        m.RawHeaders);
    };
    EXPECT_TRUE(fields(g) == fields(w)) << "message " << uid << ":\n ours   " << g.Subject << " | " << g.From << " | "
                                        << g.To << " | " << g.CC << " | " << g.ReplyTo << " | " << g.MessageID << " | "
                                        << g.InReplyTo << "\n theirs " << w.Subject << " | " << w.From << " | " << w.To
                                        << " | " << w.CC << " | " << w.ReplyTo << " | " << w.MessageID << " | "
                                        << w.InReplyTo << "\n header " << w.RawHeaders.substr(0, 300);
    EXPECT_FALSE(w.RawHeaders.empty()) << "message " << uid;
  }
  return got;
}

TEST(FetchIT, AHeaderTakenFromTheWholeMessageStoresWhatTheServersHeaderSectionStores) {
  const std::string refs = "References: <a@example.test>\r\n <b@example.test>\r\n";
  const std::string auth = "Authentication-Results: mx.example.test; dkim=pass\r\nReceived: from mx by here\r\n";
  std::string lf = SimpleMessage("lf", "Received: from a body line\n", auth + refs);
  std::erase(lf, '\r');
  auto got = ExpectStoredAsFromTheServersOwnParts(
      "header", {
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
                });
  EXPECT_NE(got[1].Headers.find("dkim=pass"), std::string::npos);
  EXPECT_FALSE(got[1].References.empty());
}

// The envelope read from the header against the server's own: the forms
// read here must come out as the server's ENVELOPE gives them, and those the
// server mends its own way (asked of the server instead) too.
TEST(FetchIT, AnEnvelopeReadFromTheHeaderStoresWhatTheServersEnvelopeStores) {
  struct Case {
    std::string header;
    bool readHere;  // false: the server's envelope is asked for it
  };
  const std::vector<Case> cases = {
      {"From: Sender 1 <s1@example.test>\r\nTo: bench@example.test\r\nSubject: plain\r\n"
       "Date: Tue, 1 Dec 2026 10:00:00 +0000\r\nMessage-ID: <id1@example.test>\r\n",
       true},
      {"From: =?utf-8?q?J=C3=B6rg?= Smith <j@example.test>, \"=?utf-8?q?Q=C3=BCoted?=\" <q@example.test>\r\n"
       "Subject: =?utf-8?q?enc?=  =?utf-8?q?oded?= subject\r\nTo: =?utf-8?b?w7Z0dG8=?= <o@example.test>\r\n",
       true},
      {"From: a@example.test (Comment Name)\r\nCc: b@example.test (one), \"John\" Smith <j@example.test>\r\n"
       "Subject: comments\r\n",
       true},
      {"From:   John    Smith   <j@example.test>,\r\n  \"Ann B.\" <c@d.example>\r\nSubject:    folded\r\n subject\tline  \r\n"
       "Message-ID:\r\n <folded@example.test>\r\nIn-Reply-To: <x@y> (comment)\r\n <z@w>\r\n"
       "Date:   Tue, 1 Dec 2026\r\n  10:00:00 +0000  \r\n",
       true},
      {"From: a@example.test, b@example.test\r\nSender: s@example.test\r\nSubject: several from\r\n", true},
      {"FROM: a@example.test\r\nsubject: letter case\r\nREPLY-TO: r@example.test, \"q\" <q@example.test>\r\n", true},
      {"From: Gr\xc2\xb8\xc3\x9f" "e <g@example.test>\r\nSubject: gr\xc3\xbc\xc3\x9f" "e  x\r\n", true},
      {"Subject: no from\r\nTo: t@example.test\r\n", true},
      {"From: a@example.test\r\nSubject:\r\n", true},
      // Forms the server mends its own way.
      {"From: Friends: a@example.test, \"B b\" <b@example.test>;\r\nTo: undisclosed-recipients:;\r\n"
       "Subject: groups\r\n",
       false},
      {"From: joe\r\nTo: <@route,@r2:x@example.test>, nobody@\r\nSubject: missing host\r\n", false},
      {"From: a@example.test\r\nFrom: b@example.test\r\nSubject: first\r\nSubject: second\r\n", false},
      {"From: b@example.test (one) (two)\r\nSubject: two comments\r\n", false},
      {"From: \"john doe\"@example.test, x@example.test., y@[10.0.0.1], \"a\\\"b\" <c@d.example>\r\nSubject: odd addresses\r\n", false},
      {"From: \"B  b\" <b@example.test>\r\nSubject: spaces in quotes\r\n", false},
      {"From: broken <a@b\r\nCc: ,, c@example.test ,\r\nSubject: broken\r\n", false},
      {"From: Latin \xe9 <l@example.test>\r\nSubject: caf\xe9\r\n", true},
  };
  std::vector<std::string> raws;
  for (const auto& c : cases) {
    raws.push_back(c.header + "\r\nbody\r\n");
    EXPECT_EQ(envelopeFromHeader(headerSection(raws.back())).has_value(), c.readHere) << c.header;
  }
  auto got = ExpectStoredAsFromTheServersOwnParts("envelope", raws);
  ASSERT_EQ(got.size(), cases.size());
  // Spot checks that the rows hold what the fields say, not only the same.
  EXPECT_EQ(got[2].From, "J\xc3\xb6rg Smith <j@example.test>, Q\xc3\xbcoted <q@example.test>");
  EXPECT_EQ(got[3].From, "Comment Name <a@example.test>");
  EXPECT_EQ(got[5].ReplyTo, "a@example.test, b@example.test");
  EXPECT_EQ(got[10].From, "Friends@, a@example.test, B b <b@example.test>");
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
  ASSERT_OK(whole);
  EXPECT_EQ(whole->size(), 40u);

  auto older = c.FetchOlderThan(Ctx(), "INBOX", 30, 10);
  ASSERT_OK(older);
  uids = UIDs(*older);
  std::sort(uids.begin(), uids.end());
  EXPECT_EQ(uids, (std::vector<uint32_t>{20, 21, 22, 23, 24, 25, 26, 27, 28, 29}));
  EXPECT_TRUE(c.FetchOlderThan(Ctx(), "INBOX", 1, 10)->empty());

  auto one = c.FetchByUID(Ctx(), "INBOX", 12);
  ASSERT_OK(one);
  EXPECT_EQ(one->Subject, "m12");
  EXPECT_EQ(c.FetchByUID(Ctx(), "INBOX", 999).error().text(), "message uid 999 not found");

  std::string raw = SimpleMessage("m3", "body 3");
  auto got = c.FetchRaw(Ctx(), "INBOX", 3);
  ASSERT_OK(got);
  EXPECT_EQ(*got, raw);
  EXPECT_EQ(c.FetchRaw(Ctx(), "INBOX", 4000).error().text(), "message uid 4000 not found");

  auto hits = c.SearchText(Ctx(), "INBOX", "body 3", 5);
  ASSERT_OK(hits);
  // The five highest of the eleven hits (3, 30..39), in the server's order.
  uids = UIDs(*hits);
  std::sort(uids.begin(), uids.end());
  EXPECT_EQ(uids, (std::vector<uint32_t>{35, 36, 37, 38, 39}));
  EXPECT_TRUE(c.SearchText(Ctx(), "INBOX", "   ", 5)->empty());
  EXPECT_TRUE(c.FetchSincePage(Ctx(), "Nope", {}, 5, {}, page, more).error().text().starts_with("select Nope: "));
}

}  // namespace
}  // namespace lp::imap
