// The IMAP client against the loopback Dovecot: sign-in, TLS, mailbox
// state (also read again on one connection, where only what changed since
// is asked for), folders and append.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "auth/token_cache.h"
#include "auth/token_refresh.h"
#include "imap/client.h"
#include "imap/dovecot_env.h"
#include "support/http_server.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::imap {
namespace {

using namespace std::chrono_literals;
using test::FreshAccount;
using test::Need;
using test::SimpleMessage;

using test::Ctx;

bool HasName(const std::vector<MailboxInfo>& v, const std::string& name) {
  return std::any_of(v.begin(), v.end(), [&](const MailboxInfo& m) { return m.Name == name; });
}

TEST(ClientIT, SignInOverImplicitTLSAndSTARTTLS) {
  for (bool implicit : {true, false}) {
    auto acct = FreshAccount("signin", implicit);
    Client c(acct);
    ASSERT_OK(c.Connect(Ctx())) << (implicit ? "implicit" : "starttls");
    auto caps = c.Capabilities(Ctx());
    EXPECT_NE(std::find(caps.begin(), caps.end(), "IDLE"), caps.end());
    EXPECT_OK(c.Noop(Ctx()));
    EXPECT_TRUE(c.Close());
    EXPECT_THAT(c.Noop(Ctx()), FailsWith(kNotConnected));
  }
}

TEST(ClientIT, WrongPasswordFailsWithTheServersCode) {
  auto acct = FreshAccount("badpw");
  acct.User = Need("LP_TEST_USER1");
  acct.Password = "not-the-password";
  Client c(acct);
  auto st = c.Connect(Ctx());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("login: imap: NO [AUTHENTICATIONFAILED]")) << st.error().text();
  ASSERT_NE(AsServerError(st.error()), nullptr);
  EXPECT_EQ(AsServerError(st.error())->Code, "AUTHENTICATIONFAILED");
  EXPECT_FALSE(c.connected());
  EXPECT_THAT(c.ListMailboxes(Ctx()), FailsWith(kNotConnected));
}

TEST(ClientIT, WrongHostNameIsRefused) {
  test::TrustTestCA();
  // The certificate names localhost and 127.0.0.1, not this name.
  auto conn = net::Conn::Dial(Ctx(), Need("LP_TEST_IMAP_HOST"), std::stoi(Need("LP_TEST_IMAPS_PORT")));
  ASSERT_OK(conn);
  auto st = (*conn)->StartTLS(Ctx(), {.ServerName = "mail.example.org", .ExtraCAFile = {}});
  ASSERT_THAT(st, FailsWith(net::kTLS));
  EXPECT_NE(st.error().text().find("certificate verify failed"), std::string::npos) << st.error().text();

  auto acct = FreshAccount("tlsname");
  acct.IMAPHost = "localhost";  // named in the certificate: accepted
  Client ok(acct);
  EXPECT_OK(ok.Connect(Ctx()));
}

TEST(ClientIT, XOAUTH2WithATokenFromTheCache) {
  test::TrustTestCA();
  std::string token = Need("LP_TEST_OAUTH_TOKEN1");
  lp::test::HttpServer srv([&](const lp::test::HttpRequest& req, lp::test::HttpResponder& w) {
    if (req.Header("Content-Type").find("x-www-form-urlencoded") == std::string::npos) return w.Reply(400, "form");
    if (lp::test::HttpRequest::Field(req.Body, "refresh_token") == "bad") {
      return w.Reply(400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
                     {{"Content-Type", "application/json"}});
    }
    w.Reply(200, R"({"access_token":")" + token + R"(","token_type":"Bearer","expires_in":3600})",
            {{"Content-Type", "application/json"}});
  });
  auth::Endpoints ep;
  ep.GoogleTokenURL = srv.url() + "/token";

  auto acct = FreshAccount("oauth");
  acct.ID = "oauth-it-" + acct.User;
  acct.User = Need("LP_TEST_USER1");
  acct.Password.clear();
  acct.AuthMethod = "oauth2";
  acct.Provider = "Gmail";
  acct.RefreshToken = "good";
  acct.ClientID = "cid";
  Client c(acct, nullptr, {nullptr, ep});
  ASSERT_OK(c.Connect(Ctx()));
  EXPECT_OK(c.Noop(Ctx()));

  auto bad = acct;
  bad.ID += "-revoked";
  bad.RefreshToken = "bad";
  Client r(bad, nullptr, {nullptr, ep});
  auto st = r.Connect(Ctx());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("oauth2: auth: refresh token: oauth2: \"invalid_grant\"")) << st.error().text();
  EXPECT_TRUE(auth::IsTokenRevoked(&st.error()));
  EXPECT_TRUE(auth::IsAuthFailure(&st.error()));

  auto plain = acct;
  plain.IMAPTLS = false;
  plain.IMAPPort = std::stoi(Need("LP_TEST_IMAP_PORT"));
  EXPECT_EQ(Client(plain, nullptr, {nullptr, ep}).Connect(Ctx()).error().text(), "OAuth requires an encrypted IMAP connection; enable IMAP TLS");
}

// A fresh account's client, signed in.
class ClientFolders : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_OK(c.Connect(Ctx())); }
  Client c{FreshAccount("folders")};
};

TEST_F(ClientFolders, TheStandardFoldersAreListedWithDelimiterAndUse) {
  auto list = c.ListMailboxes(Ctx());
  ASSERT_OK(list);
  for (const char* name : {"INBOX", "Sent", "Drafts", "Trash", "Archive", "Junk"}) EXPECT_TRUE(HasName(*list, name)) << name;
  auto sent = std::find_if(list->begin(), list->end(), [](const MailboxInfo& m) { return m.Name == "Sent"; });
  ASSERT_NE(sent, list->end());
  EXPECT_EQ(sent->Delimiter, "/");
  EXPECT_NE(std::find(sent->Flags.begin(), sent->Flags.end(), "\\Sent"), sent->Flags.end());
}

// Nested folders, names outside ASCII, rename and delete.
TEST_F(ClientFolders, CreateRenameAndDelete) {
  ASSERT_OK(c.CreateMailbox(Ctx(), "Projects/Café & Co"));
  auto list = c.ListMailboxes(Ctx());
  EXPECT_TRUE(HasName(*list, "Projects/Café & Co"));
  ASSERT_OK(c.RenameMailbox(Ctx(), "Projects/Café & Co", "Projects/Done"));
  auto again = c.CreateMailbox(Ctx(), "Projects/Done");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().text().starts_with("create Projects/Done: imap: NO")) << again.error().text();
  ASSERT_OK(c.DeleteMailbox(Ctx(), "Projects/Done"));
  list = c.ListMailboxes(Ctx());
  EXPECT_FALSE(HasName(*list, "Projects/Done"));
  EXPECT_TRUE(c.DeleteMailbox(Ctx(), "Nope").error().text().starts_with("delete Nope: imap: NO"));
}

// Renames and deletes of a folder tree by the session that has a folder of
// it open: the server would end the session over its selected mailbox
// (Dovecot answers every later command "IMAP session state is
// inconsistent"). The same client, never connected again, goes on.
TEST(ClientIT, ChangingTheOpenFolderTreeKeepsTheSession) {
  struct Open {
    const char* how;
    std::function<Status(Client&)> open;
  } opens[] = {
      {"examined",
       [](Client& c) -> Status {
         LP_ASSIGN(uint32_t n, c.SelectReadOnly(Ctx(), "Work/Zed"));
         return n == 1 ? Ok() : Fail("one message expected");
       }},
      {"selected for writing", [](Client& c) { return c.MarkSeenUIDs(Ctx(), "Work/Zed", {1}, true); }},
  };
  struct Change {
    const char* what;
    std::function<Status(Client&)> change;
    const char* moved;  // where Work/Zed is afterwards; empty: gone
  } changes[] = {
      {"rename it", [](Client& c) { return c.RenameMailbox(Ctx(), "Work/Zed", "Work/Done"); }, "Work/Done"},
      {"rename its parent", [](Client& c) { return c.RenameMailbox(Ctx(), "Work", "Jobs"); }, "Jobs/Zed"},
      {"rename its parent, other case", [](Client& c) { return c.RenameMailbox(Ctx(), "Work", "work"); },
       "work/Zed"},
      {"delete it, then its parent",
       [](Client& c) -> Status {
         LP_TRY(c.DeleteMailbox(Ctx(), "Work/Zed"));
         return c.DeleteMailbox(Ctx(), "Work");
       },
       ""},
      // The server keeps the subfolder and makes the parent a mere level.
      {"delete its parent", [](Client& c) { return c.DeleteMailbox(Ctx(), "Work"); }, "Work/Zed"},
  };
  for (const auto& o : opens) {
    for (const auto& k : changes) {
      std::string how = std::string(o.how) + ", " + k.what;
      Client c{FreshAccount("opentree")};
      ASSERT_OK(c.Connect(Ctx()));
      ASSERT_OK(c.CreateMailbox(Ctx(), "Work"));
      ASSERT_OK(c.CreateMailbox(Ctx(), "Work/Zed"));
      ASSERT_OK(c.AppendWithFlags(Ctx(), "Work/Zed", SimpleMessage("z"), {}, {}));
      ASSERT_OK(o.open(c)) << how;
      ASSERT_OK(k.change(c)) << how;
      EXPECT_OK(c.Noop(Ctx())) << how;
      auto list = c.ListMailboxes(Ctx());
      ASSERT_OK(list) << how;
      EXPECT_TRUE(HasName(*list, "INBOX")) << how;
      if (std::string(k.moved) != "Work/Zed") EXPECT_FALSE(HasName(*list, "Work/Zed")) << how;
      if (*k.moved == 0) continue;
      EXPECT_TRUE(HasName(*list, k.moved)) << how;
      // The moved folder opens under its new name with its message.
      auto n = c.SelectReadOnly(Ctx(), k.moved);
      ASSERT_OK(n) << how;
      EXPECT_EQ(*n, 1u) << how;
      EXPECT_OK(c.MarkSeenUIDs(Ctx(), k.moved, {1}, false)) << how;
    }
  }
}

// The state of an empty folder, then with a seen message carrying a keyword.
TEST_F(ClientFolders, AppendKeepsFlagsAndAnswersItsUID) {
  std::vector<ServerMessage> state;
  uint32_t validity = 0;
  ASSERT_OK(c.ServerState(Ctx(), "INBOX", state, validity));
  EXPECT_TRUE(state.empty());
  EXPECT_NE(validity, 0u);

  EXPECT_EQ(c.AppendWithFlags(Ctx(), "INBOX", "", {}, {}).error().text(), "empty message");
  AppendUID au;
  ASSERT_OK(c.AppendWithFlags(Ctx(), "INBOX", SimpleMessage("first"), std::chrono::system_clock::now(),
                              {"\\Seen", "$label1"}, &au));
  EXPECT_EQ(au.UIDValidity, validity);
  EXPECT_EQ(au.UID, 1u);
  ASSERT_OK(c.AppendSent(Ctx(), "Sent", SimpleMessage("sent"), std::chrono::system_clock::now()));

  ASSERT_OK(c.ServerState(Ctx(), "INBOX", state, validity));
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].UID, 1u);
  EXPECT_TRUE(state[0].Seen);
  EXPECT_FALSE(state[0].Flagged);
  EXPECT_NE(std::find(state[0].Flags.begin(), state[0].Flags.end(), "$label1"), state[0].Flags.end());
  ASSERT_OK(c.ServerState(Ctx(), "Sent", state, validity));
  ASSERT_EQ(state.size(), 1u);
  EXPECT_TRUE(state[0].Seen) << "a sent copy is stored seen";
}

TEST_F(ClientFolders, AppendToAMissingFolderAsksToCreateIt) {
  auto missing = c.AppendWithFlags(Ctx(), "NoSuchFolder", SimpleMessage("x"), {}, {});
  ASSERT_FALSE(missing);
  ASSERT_NE(AsServerError(missing.error()), nullptr) << missing.error().text();
  EXPECT_EQ(AsServerError(missing.error())->Code, "TRYCREATE");
}

// INBOX holds one seen and one unseen message, Sent one seen copy.
TEST_F(ClientFolders, UnseenCountsLeaveOutFoldersThatDoNotExist) {
  ASSERT_OK(c.AppendWithFlags(Ctx(), "INBOX", SimpleMessage("first"), {}, {"\\Seen"}));
  ASSERT_OK(c.AppendSent(Ctx(), "Sent", SimpleMessage("sent"), std::chrono::system_clock::now()));
  ASSERT_OK(c.AppendWithFlags(Ctx(), "INBOX", SimpleMessage("second"), {}, {}));
  std::map<std::string, uint32_t> counts;
  ASSERT_OK(c.UnseenCounts(Ctx(), {"INBOX", "Missing", "Sent"}, counts));
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts["INBOX"], 1u);
  EXPECT_EQ(counts["Sent"], 0u);

  std::vector<ServerMessage> state;
  uint32_t validity = 0;
  auto st = c.ServerState(Ctx(), "Missing", state, validity);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("select Missing: imap: NO")) << st.error().text();
}

// One round of STATUS for every folder: the counts a sync's check compares
// with the folder's mark, a folder gone left out, a non-ASCII name read
// back as it was asked for, and the same HIGHESTMODSEQ a selection gives.
TEST_F(ClientFolders, FolderStatusesAnswerForEveryFolderInOneRound) {
  const std::string cafe = "Personal/Caf\xc3\xa9";
  ASSERT_OK(c.CreateMailbox(Ctx(), cafe));
  ASSERT_OK(c.AppendWithFlags(Ctx(), "INBOX", SimpleMessage("first"), {}, {"\\Seen"}));
  ASSERT_OK(c.AppendWithFlags(Ctx(), "INBOX", SimpleMessage("second"), {}, {}));
  ASSERT_OK(c.AppendWithFlags(Ctx(), cafe, SimpleMessage("third"), {}, {}));
  auto examined = c.Examine(Ctx(), "INBOX");
  ASSERT_OK(examined);
  std::map<std::string, FolderStatus> got;
  ASSERT_OK(c.FolderStatuses(Ctx(), {"INBOX", "Missing", cafe, "Sent"}, got));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got["INBOX"].Messages, 2u);
  EXPECT_EQ(got["INBOX"].Unseen, 1u);
  EXPECT_EQ(got["INBOX"].UIDNext, examined->UIDNext);
  EXPECT_EQ(got["INBOX"].UIDValidity, examined->UIDValidity);
  EXPECT_EQ(got["INBOX"].HighestModseq, examined->HighestModseq);
  EXPECT_NE(got["INBOX"].HighestModseq, 0u);
  EXPECT_EQ(got[cafe].Messages, 1u);
  EXPECT_EQ(got["Sent"].Messages, 0u);
  // The session goes on as before.
  std::vector<ServerMessage> state;
  uint32_t validity = 0;
  ASSERT_OK(c.ServerState(Ctx(), "INBOX", state, validity));
  EXPECT_EQ(state.size(), 2u);
}

// The state with each flag list sorted and \Recent left out (it belongs to
// the session that saw a message first, not to the message).
std::vector<std::string> Normal(const std::vector<ServerMessage>& state) {
  std::vector<std::string> out;
  for (const auto& m : state) {
    auto flags = m.Flags;
    std::erase(flags, "\\Recent");
    std::sort(flags.begin(), flags.end());
    std::string line = std::to_string(m.UID) + (m.Seen ? " seen" : "") + (m.Flagged ? " flagged" : "");
    for (const auto& f : flags) line += " " + f;
    out.push_back(line);
  }
  return out;
}

TEST(ClientIT, ARepeatedStateReadAnswersWhatAFreshConnectionReads) {
  auto acct = FreshAccount("state");
  Client reader(acct), writer(acct);
  ASSERT_OK(reader.Connect(Ctx()));
  ASSERT_OK(writer.Connect(Ctx()));
  ASSERT_OK(writer.CreateMailbox(Ctx(), "Work"));
  uint32_t validity = 0;
  std::vector<ServerMessage> state;
  ASSERT_OK(reader.ServerState(Ctx(), "Work", state, validity));  // empty
  auto append = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_OK(writer.AppendWithFlags(Ctx(), "Work", SimpleMessage("m"), {}, {}));
  };
  append(5);

  // same: the answer is the one before, so it must keep its mark; every
  // other answer must get a new one.
  struct Step {
    const char* name;
    std::function<void()> change;
    bool same = false;
  };
  std::vector<Step> steps{
      {"first read", [] {}},
      {"nothing changed", [] {}, true},
      {"nothing changed, read again after another folder",
       [&] {
         std::vector<ServerMessage> other;
         uint32_t v = 0;
         ASSERT_OK(reader.ServerState(Ctx(), "INBOX", other, v));
       },
       true},
      {"seen and flagged",
       [&] {
         ASSERT_OK(writer.MarkSeen(Ctx(), "Work", 2, true));
         ASSERT_OK(writer.MarkFlagged(Ctx(), "Work", 3, true));
       }},
      {"a keyword", [&] { ASSERT_OK(writer.SetKeyword(Ctx(), "Work", 4, validity, "$todo", true)); }},
      {"new mail", [&] { append(2); }},
      {"one removed", [&] { ASSERT_OK(writer.DeleteMessage(Ctx(), "Work", 1)); }},
      {"one removed, one new: the count stays", [&] {
         ASSERT_OK(writer.DeleteMessage(Ctx(), "Work", 5));
         append(1);
       }},
      {"flags taken off again", [&] { ASSERT_OK(writer.MarkSeen(Ctx(), "Work", 2, false)); }},
      {"all removed", [&] { ASSERT_OK(writer.DeleteMessages(Ctx(), "Work", {2, 3, 4, 6, 7, 8})); }},
      {"mail after empty", [&] { append(1); }},
  };
  uint64_t mark = 0;
  for (const auto& step : steps) {
    step.change();
    uint64_t before = mark;
    ASSERT_OK(reader.ServerState(Ctx(), "Work", state, validity, &mark)) << step.name;
    EXPECT_NE(mark, 0u) << step.name;  // Dovecot offers CONDSTORE
    EXPECT_EQ(mark == before, step.same) << step.name;
    Client fresh(acct);
    ASSERT_OK(fresh.Connect(Ctx()));
    std::vector<ServerMessage> want;
    uint32_t freshValidity = 0;
    ASSERT_OK(fresh.ServerState(Ctx(), "Work", want, freshValidity)) << step.name;
    EXPECT_EQ(validity, freshValidity) << step.name;
    EXPECT_EQ(Normal(state), Normal(want)) << step.name;
  }
  EXPECT_EQ(Normal(state).size(), 1u);
}

// A read keeps the mailbox open for the next one; when another connection
// deletes and recreates it meanwhile, the next state read and page are the
// new folder's, under its new UIDVALIDITY, whether or not a NOOP (the
// session pool's check) came first.
TEST(ClientIT, AFolderRecreatedUnderTheOpenMailboxIsReadAnew) {
  for (bool noopFirst : {false, true}) {
    auto acct = FreshAccount("reopen");
    Client reader(acct), writer(acct);
    ASSERT_OK(reader.Connect(Ctx()));
    ASSERT_OK(writer.Connect(Ctx()));
    ASSERT_OK(writer.CreateMailbox(Ctx(), "Lists"));
    for (int i = 0; i < 3; ++i) ASSERT_OK(writer.AppendWithFlags(Ctx(), "Lists", SimpleMessage("before"), {}, {}));
    std::vector<ServerMessage> state;
    uint32_t before = 0, after = 0;
    auto since = std::chrono::system_clock::now() - std::chrono::hours(48);
    ASSERT_OK(reader.ServerState(Ctx(), "Lists", state, before));
    ASSERT_EQ(state.size(), 3u);
    ASSERT_OK(reader.ServerState(Ctx(), "Lists", state, before));  // from the open mailbox
    ASSERT_EQ(reader.FetchSinceLimit(Ctx(), "Lists", since, 10)->size(), 3u);

    ASSERT_OK(writer.DeleteMailbox(Ctx(), "Lists"));
    std::this_thread::sleep_for(1100ms);  // Dovecot's UIDVALIDITY is a time in seconds
    ASSERT_OK(writer.CreateMailbox(Ctx(), "Lists"));
    ASSERT_OK(writer.AppendWithFlags(Ctx(), "Lists", SimpleMessage("after"), {}, {}));
    if (noopFirst) (void)reader.Noop(Ctx());  // its answer is not what this checks

    auto st = reader.ServerState(Ctx(), "Lists", state, after);
    ASSERT_OK(st) << (noopFirst ? " (noop first)" : "");
    EXPECT_NE(after, before);
    ASSERT_EQ(state.size(), 1u);
    auto page = reader.FetchSinceLimit(Ctx(), "Lists", since, 10);
    ASSERT_OK(page);
    ASSERT_EQ(page->size(), 1u);
    EXPECT_EQ(page->at(0).Subject, "after");
    EXPECT_EQ(page->at(0).UID, state[0].UID);
  }
}

}  // namespace
}  // namespace lp::imap
