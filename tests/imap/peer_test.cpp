// Faults a real server will not show, against a scripted peer on loopback:
// plaintext-only servers, stalls, cancellation, malformed responses, the
// pool's close during a blocked command, a server without IDLE, and the
// protected expunge of a server without UIDPLUS.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <malloc.h>

#include <map>
#include <mutex>
#include <thread>

#include "base/net/conn.h"
#include "imap/client.h"
#include "imap/script_peer.h"
#include "imap/session_pool.h"
#include "imap/watcher.h"
#include "support/http_server.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::imap {
namespace {

using namespace std::chrono_literals;
using test::AcceptLogin;
using test::PeerConn;
using test::ScriptPeer;

config::AccountConfig Account(int port, bool tls) {
  if (tls) net::SetDefaultExtraCAFile(lp::test::SharedTestCA().CAFile);
  config::AccountConfig a;
  a.Name = "peer";
  a.AuthMethod = "password";
  a.IMAPHost = "127.0.0.1";
  a.IMAPPort = port;
  a.IMAPTLS = tls;
  a.User = "user";
  a.Password = "secret-password";
  return a;
}

// A TLS peer that signs the client in and then hands each command line to
// `answer`, which writes the reply; an empty answer means "say nothing".
std::unique_ptr<ScriptPeer> TLSPeer(std::function<std::string(const std::string&)> answer,
                                    const std::string& caps = "IMAP4rev1 IDLE UIDPLUS MOVE") {
  const auto& ca = lp::test::SharedTestCA();
  return std::make_unique<ScriptPeer>(
      [answer, caps](PeerConn& p) {
        if (!AcceptLogin(p, caps)) return;
        for (;;) {
          std::string line = p.ReadLine(30s);
          if (line.empty()) return;
          std::string out = answer(line);
          bool hold = out.ends_with("HOLD");
          if (hold) out.resize(out.size() - 4);
          if (!out.empty()) p.Send(out);
          if (hold) return p.Hold();
        }
      },
      ca.CertFile, ca.KeyFile);
}

// The commands a peer was sent, in order (written on the peer's thread).
struct CommandLog {
  std::mutex mu;
  std::vector<std::string> all;
  std::vector<std::string> taken() {
    std::lock_guard lk(mu);
    return all;
  }
};

// A TLSPeer whose `answer` gets each command's tag and its text after the
// tag, once the command is kept in `log` (which outlives the peer).
std::unique_ptr<ScriptPeer> LoggingPeer(CommandLog& log,
                                        std::function<std::string(const std::string&, const std::string&)> answer,
                                        const std::string& caps = "IMAP4rev1 IDLE UIDPLUS MOVE") {
  return TLSPeer(
      [&log, answer = std::move(answer)](const std::string& line) {
        std::string tag = PeerConn::Tag(line);
        std::string cmd = line.substr(tag.size() + 1);
        {
          std::lock_guard lk(log.mu);
          log.all.push_back(cmd);
        }
        return answer(tag, cmd);
      },
      caps);
}

TEST(Peer, PlaintextServerNeverSeesTheCredentials) {
  std::mutex mu;
  std::vector<std::string> seen;
  ScriptPeer peer([&](PeerConn& p) {
    p.Send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] plain only\r\n");
    for (std::string line; !(line = p.ReadLine(2s)).empty();) {
      {
        std::lock_guard lk(mu);
        seen.push_back(line);
      }
      p.Send(PeerConn::Tag(line) + " OK done\r\n");
    }
  });
  Client c(Account(peer.port(), false));
  auto st = c.Connect(Context::Background().WithTimeout(30s));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("offers no STARTTLS; refusing to send credentials unencrypted"), std::string::npos)
      << st.error().text();
  EXPECT_FALSE(c.connected());
  std::lock_guard lk(mu);
  for (const auto& l : seen) EXPECT_EQ(l.find("secret-password"), std::string::npos) << l;
}

TEST(Peer, StalledGreetingAndCommandEndAtTheDeadline) {
  const auto& ca = lp::test::SharedTestCA();
  ScriptPeer silent([](PeerConn& p) { p.Hold(); }, ca.CertFile, ca.KeyFile);
  Client c(Account(silent.port(), true));
  // The deadline must pass while the greeting is awaited, after the TLS
  // handshake: a handshake that a slow or sanitizer-instrumented run did
  // not finish in time is tried again with twice the time.
  Status st = Ok();
  for (auto limit = 1s; limit <= 32s; limit *= 2) {
    st = c.Connect(Context::Background().WithTimeout(limit));
    if (st || !st.error().text().starts_with("tls handshake ")) break;
  }
  ASSERT_THAT(st, FailsWith(net::kTimeout));
  EXPECT_TRUE(st.error().text().starts_with("greeting 127.0.0.1:")) << st.error().text();

  auto peer = TLSPeer([](const std::string& line) -> std::string {
    if (line.find("NOOP") != std::string::npos) return "";  // never answered
    return PeerConn::Tag(line) + " OK fine\r\n";
  });
  Client d(Account(peer->port(), true));
  ASSERT_OK(d.Connect(Context::Background().WithTimeout(30s)));
  auto noop = d.Noop(Context::Background().WithTimeout(300ms));
  ASSERT_THAT(noop, FailsWith(net::kTimeout));
  // The reply may still come, so the stream is out of step: later commands
  // fail with the first error instead of reading a stale answer.
  EXPECT_THAT(d.ListMailboxes(Context::Background().WithTimeout(5s)), FailsWith(net::kTimeout));
}

// A plain connection to a port that speaks TLS at once: the server waits
// for a hello in silence, or answers with a TLS alert. Either failure says
// the port may expect TLS.
TEST(Peer, APlainConnectionToATLSPortSaysSo) {
  const auto& ca = lp::test::SharedTestCA();
  ScriptPeer tls([](PeerConn& p) { p.Hold(); }, ca.CertFile, ca.KeyFile);
  ScriptPeer alert([](PeerConn& p) {
    p.Send(std::string("\x15\x03\x03\x00\x02\x02\x46", 7));
    p.Hold();
  });
  for (ScriptPeer* peer : {&tls, &alert}) {
    Client c(Account(peer->port(), false));
    auto st = c.Connect(Context::Background().WithTimeout(1s));
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text().find(fmt::format("(port {} may expect TLS from the start: turn on IMAP TLS)",
                                                 peer->port())),
              std::string::npos)
        << st.error().text();
  }
}

TEST(Peer, CancellationInterruptsACommandWithoutDeadline) {
  auto peer = TLSPeer([](const std::string& line) -> std::string {
    if (line.find("NOOP") != std::string::npos) return "";
    return PeerConn::Tag(line) + " OK fine\r\n";
  });
  Client c(Account(peer->port(), true));
  ASSERT_OK(c.Connect(Context::Background().WithTimeout(30s)));
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  auto st = c.Noop(ctx);
  t.join();
  ASSERT_THAT(st, FailsWith(kCanceled));
}

TEST(Peer, MalformedResponsesFailWithoutCrashing) {
  for (std::string junk : {"* 1 FETCH (UID 1 BODY[] {999999}\r\nshort", "garbage without tag\r\n",
                           "* 1 FETCH (UID 1 FLAGS (\\Seen\r\n", "A9 OK wrong tag\r\n", "+ unexpected\r\n"}) {
    auto peer = TLSPeer([junk](const std::string& line) -> std::string {
      if (line.find("EXAMINE") != std::string::npos) return "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] x\r\n" + PeerConn::Tag(line) + " OK [READ-ONLY] done\r\n";
      if (line.find("FETCH") != std::string::npos) {
        if (junk.find("short") != std::string::npos) return junk + "HOLD";
        return junk;
      }
      return PeerConn::Tag(line) + " OK fine\r\n";
    });
    Client c(Account(peer->port(), true));
    ASSERT_OK(c.Connect(Context::Background().WithTimeout(30s)));
    std::vector<ServerMessage> out;
    uint32_t v = 0;
    auto st = c.ServerState(Context::Background().WithTimeout(500ms), "INBOX", out, v);
    EXPECT_FALSE(st) << junk;
    EXPECT_TRUE(st.error().text().starts_with("fetch state: ")) << st.error().text();
    (void)c.Close();  // after the junk a LOGOUT may fail; that is not what this checks
  }
}

TEST(Peer, PoolCloseInterruptsABlockedFunction) {
  auto peer = TLSPeer([](const std::string& line) -> std::string {
    if (line.find("STATUS") != std::string::npos) return "";  // blocks
    return PeerConn::Tag(line) + " OK fine\r\n";
  });
  SessionPool pool;
  auto acct = Account(peer->port(), true);
  std::optional<Status> result;
  std::atomic<bool> started{false};
  std::thread t([&] {
    result = pool.Do(Context::Background().WithTimeout(60s), acct, [&](Client& c) -> Status {
      started = true;
      std::map<std::string, uint32_t> counts;
      return c.UnseenCounts(Context::Background().WithTimeout(60s), {"INBOX"}, counts);
    });
  });
  while (!started) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);
  pool.Close();
  t.join();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  auto after = pool.Do(Context::Background().WithTimeout(5s), acct, [](Client&) { return Ok(); });
  EXPECT_THAT(after, FailsWith(kPoolClosed));
  pool.Close();  // a second close returns at once
}

TEST(Peer, WatcherStopsOnAServerWithoutIdle) {
  auto peer = TLSPeer([](const std::string& line) { return PeerConn::Tag(line) + " OK fine\r\n"; }, "IMAP4rev1 UIDPLUS");
  std::mutex mu;
  std::vector<std::string> log;
  Watcher w(Account(peer->port(), true), "INBOX", [&](const std::string& l) {
    std::lock_guard lk(mu);
    log.push_back(l);
  });
  ASSERT_TRUE(w.WaitDone(10s));
  EXPECT_FALSE(w.WaitEvent(0ms));
  std::lock_guard lk(mu);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "idle\taccount=peer mailbox=INBOX server lacks IDLE; falling back to interval polling");
  EXPECT_EQ(peer->accepted(), 1);
}

TEST(Peer, DeleteWithoutUIDPLUSShieldsOtherDeletedMessages) {
  CommandLog log;
  auto peer = LoggingPeer(
      log,
      [](const std::string& tag, const std::string& cmd) -> std::string {
        if (cmd.starts_with("SELECT")) return "* 9 EXISTS\r\n* OK [UIDVALIDITY 5] x\r\n" + tag + " OK [READ-WRITE] ok\r\n";
        if (cmd == "UID SEARCH DELETED") return "* SEARCH 5 9\r\n" + tag + " OK done\r\n";
        return tag + " OK done\r\n";
      },
      "IMAP4rev1 IDLE");
  Client c(Account(peer->port(), true));
  ASSERT_OK(c.Connect(Context::Background().WithTimeout(30s)));
  ASSERT_OK(c.DeleteMessage(Context::Background().WithTimeout(5s), "INBOX", 5));
  EXPECT_EQ(log.taken(), (std::vector<std::string>{"SELECT INBOX", "UID STORE 5 +FLAGS.SILENT (\\Deleted)", "UID SEARCH DELETED",
                                            "UID STORE 9 -FLAGS.SILENT (\\Deleted)", "EXPUNGE",
                                            "UID STORE 9 +FLAGS.SILENT (\\Deleted)"}));
}

// Leaving the open folder before a rename on a server without UNSELECT: a
// CLOSE of a folder selected for writing would expunge its messages marked
// deleted, which the rename keeps, so the folder is examined first. With
// UNSELECT that is all; a folder elsewhere is left open.
TEST(Peer, RenameLeavesTheOpenFolderWithoutExpunging) {
  struct Case {
    const char* caps;
    std::string from;
    std::vector<std::string> want;
  } cases[] = {
      {"IMAP4rev1", "Work",
       {"SELECT Work/Zed", "UID STORE 1 +FLAGS.SILENT (\\Seen)", "EXAMINE Work/Zed", "CLOSE", "RENAME Work Jobs"}},
      {"IMAP4rev1 UNSELECT", "Work",
       {"SELECT Work/Zed", "UID STORE 1 +FLAGS.SILENT (\\Seen)", "UNSELECT", "RENAME Work Jobs"}},
      {"IMAP4rev1 UNSELECT", "Other",
       {"SELECT Work/Zed", "UID STORE 1 +FLAGS.SILENT (\\Seen)", "RENAME Other Jobs"}},
  };
  for (const auto& k : cases) {
    CommandLog log;
    auto peer = LoggingPeer(
        log,
        [](const std::string& tag, const std::string& cmd) -> std::string {
          if (cmd.starts_with("SELECT") || cmd.starts_with("EXAMINE"))
            return "* 1 EXISTS\r\n* OK [UIDVALIDITY 5] x\r\n" + tag + " OK done\r\n";
          return tag + " OK done\r\n";
        },
        k.caps);
    Client c(Account(peer->port(), true));
    auto ctx = Context::Background().WithTimeout(30s);
    ASSERT_OK(c.Connect(ctx));
    ASSERT_OK(c.MarkSeenUIDs(ctx, "Work/Zed", {1}, true));
    ASSERT_OK(c.RenameMailbox(ctx, k.from, "Jobs"));
    EXPECT_EQ(log.taken(), k.want) << k.caps << " " << k.from;
  }
}

// The status of every folder: one LIST with STATUS where the server offers
// LIST-STATUS, a folder its answer leaves out asked on its own; one STATUS a
// folder without it, or when the server refuses the form it offers.
TEST(Peer, FolderStatusesUseOneListWhereTheServerOffersIt) {
  const std::string items = "(MESSAGES UIDNEXT UIDVALIDITY UNSEEN HIGHESTMODSEQ)";
  struct Case {
    std::string caps;
    bool refuseList;
    std::vector<std::string> want;
  } cases[] = {
      {"IMAP4rev1 CONDSTORE LIST-STATUS", false,
       {"LIST \"\" \"*\" RETURN (STATUS " + items + ")", "STATUS Elsewhere " + items}},
      {"IMAP4rev1 CONDSTORE LIST-STATUS", true,
       {"LIST \"\" \"*\" RETURN (STATUS " + items + ")", "STATUS Lists " + items, "STATUS Junk " + items,
        "STATUS Elsewhere " + items}},
      {"IMAP4rev1 CONDSTORE", false, {"STATUS Lists " + items, "STATUS Junk " + items, "STATUS Elsewhere " + items}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.caps + (k.refuseList ? " refused" : ""));
    CommandLog log;
    auto status = [](const std::string& name, int n) {
      return fmt::format("* STATUS {} (MESSAGES {} UIDNEXT {} UIDVALIDITY 7 UNSEEN 1 HIGHESTMODSEQ 90)\r\n", name, n,
                         n + 1);
    };
    auto peer = LoggingPeer(
        log,
        [&](const std::string& tag, const std::string& cmd) -> std::string {
          if (cmd.starts_with("LIST")) {
            if (k.refuseList) return tag + " BAD not here\r\n";
            return "* LIST () \"/\" INBOX\r\n" + status("INBOX", 1) + "* LIST () \"/\" Lists\r\n" +
                   status("Lists", 4) + "* LIST () \"/\" Junk\r\n" + status("Junk", 5) +
                   "* LIST (\\Noselect) \"/\" Work\r\n" + tag + " OK done\r\n";
          }
          if (cmd.starts_with("STATUS Lists")) return status("Lists", 4) + tag + " OK done\r\n";
          if (cmd.starts_with("STATUS Junk")) return status("Junk", 5) + tag + " OK done\r\n";
          if (cmd.starts_with("STATUS Elsewhere")) return status("Elsewhere", 6) + tag + " OK done\r\n";
          return tag + " OK done\r\n";
        },
        k.caps);
    Client c(Account(peer->port(), true));
    ASSERT_OK(c.Connect(Context::Background().WithTimeout(30s)));
    std::map<std::string, FolderStatus> got;
    ASSERT_OK(c.FolderStatuses(Context::Background().WithTimeout(10s), {"Lists", "Junk", "Elsewhere"}, got));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got["Lists"].Messages, 4u);
    EXPECT_EQ(got["Junk"].UIDNext, 6u);
    EXPECT_EQ(got["Elsewhere"].Messages, 6u);
    EXPECT_EQ(got["Junk"].HighestModseq, 90u);
    std::vector<std::string> asked;
    for (const auto& cmd : log.taken()) {
      if (cmd.starts_with("LIST") || cmd.starts_with("STATUS")) asked.push_back(cmd);
    }
    EXPECT_EQ(asked, k.want);
  }
}

// A server that answers a fetch only once the next one has arrived: a
// streamed fetch has the next chunk's command on the wire before it reads
// an answer, so it gets every chunk instead of waiting out its deadline.
TEST(Peer, AStreamedFetchSendsTheNextChunkBeforeReadingAnAnswer) {
  std::mutex mu;
  std::string held;  // the fetch whose answer waits for the next command
  auto answerFetch = [](const std::string& tag, const std::string& cmd) {
    // "UID FETCH 3:4 (...)": one message per UID of the set.
    std::string set = cmd.substr(10, cmd.find(' ', 10) - 10);
    uint32_t lo = static_cast<uint32_t>(std::stoul(set));
    uint32_t hi = set.find(':') == std::string::npos ? lo : static_cast<uint32_t>(std::stoul(set.substr(set.find(':') + 1)));
    std::string out;
    for (uint32_t u = lo; u <= hi; ++u) {
      std::string raw = "Subject: m" + std::to_string(u) + "\r\nMessage-ID: <m" + std::to_string(u) +
                        "@peer>\r\nFrom: a@b.test\r\n\r\nbody\r\n";
      out += "* " + std::to_string(u) + " FETCH (UID " + std::to_string(u) +
             " FLAGS () INTERNALDATE \"17-Dec-2026 10:00:00 +0000\" BODY[] {" + std::to_string(raw.size()) + "}\r\n" +
             raw + ")\r\n";
    }
    return out + tag + " OK fetched\r\n";
  };
  auto peer = TLSPeer([&](const std::string& line) -> std::string {
    std::string tag = PeerConn::Tag(line);
    std::string cmd = line.substr(tag.size() + 1);
    if (cmd.starts_with("EXAMINE")) return "* 6 EXISTS\r\n* OK [UIDVALIDITY 5] x\r\n" + tag + " OK [READ-ONLY] ok\r\n";
    if (!cmd.starts_with("UID FETCH")) return tag + " OK done\r\n";
    std::lock_guard lk(mu);
    if (held == "-") return answerFetch(tag, cmd);
    if (held.empty()) {
      held = line;
      return "";
    }
    std::string first = held.substr(PeerConn::Tag(held).size() + 1);
    std::string out = answerFetch(PeerConn::Tag(held), first) + answerFetch(tag, cmd);
    held = "-";  // answered; later fetches go at once
    return out;
  });
  Client c(Account(peer->port(), true));
  ASSERT_OK(c.Connect(Context::Background().WithTimeout(30s)));
  std::vector<uint32_t> taken;
  size_t asked = 0;
  auto st = c.FetchUIDsStreamed(
      Context::Background().WithTimeout(3s), "INBOX", {1, 2, 3, 4, 5, 6}, 2,
      [&](std::vector<db::Message> chunk) -> Status {
        for (const auto& m : chunk) taken.push_back(m.UID);
        return Ok();
      },
      {}, asked);
  ASSERT_OK(st);
  EXPECT_EQ(asked, 6u);
  EXPECT_EQ(taken, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

TEST(Peer, TransientMoveFailureIsRetried) {
  CommandLog log;
  std::atomic<int> moves{0};
  auto peer = LoggingPeer(log, [&](const std::string& tag, const std::string& cmd) -> std::string {
    if (cmd.starts_with("SELECT")) return "* 9 EXISTS\r\n* OK [UIDVALIDITY 5] x\r\n" + tag + " OK [READ-WRITE] ok\r\n";
    if (cmd.starts_with("UID MOVE")) {
      if (++moves < 3) return tag + " NO [SERVERBUG] Internal System Error\r\n";
      return tag + " OK moved\r\n";
    }
    if (cmd.starts_with("UID SEARCH")) return "* SEARCH 4\r\n" + tag + " OK done\r\n";
    return tag + " OK done\r\n";
  });
  Client c(Account(peer->port(), true));
  c.MoveRetryDelays = {1ms, 1ms};
  ASSERT_OK(c.Connect(Context::Background().WithTimeout(30s)));
  ASSERT_OK(c.MoveMessage(Context::Background().WithTimeout(5s), "INBOX", 4, "Archive"));
  EXPECT_EQ(moves, 3);
  const auto cmds = log.taken();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "UID SEARCH UID 4"), 2);
}

}  // namespace
}  // namespace lp::imap

namespace lp::imap {
namespace {

TEST(Peer, DataInjectedBeforeTheSTARTTLSHandshakeIsRefused) {
  ScriptPeer peer([](PeerConn& p) {
    p.Send("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n");
    std::string line = p.ReadLine();
    if (line.find("STARTTLS") == std::string::npos) return;
    p.Send(PeerConn::Tag(line) + " OK begin TLS\r\n* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] injected\r\n");
    p.Hold();
  });
  Client c(Account(peer.port(), false));
  auto st = c.Connect(Context::Background().WithTimeout(30s));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("data after STARTTLS reply"), std::string::npos) << st.error().text();
}

TEST(Peer, IdleIsRenewedAndEndsWithTheContext) {
  std::atomic<int> idles{0}, dones{0};
  std::mutex mu;
  std::string idle_tag;
  auto renewing = TLSPeer([&](const std::string& line) -> std::string {
    std::lock_guard lk(mu);
    if (line == "DONE") {
      ++dones;
      return idle_tag + " OK idle done\r\n";
    }
    if (line.ends_with(" IDLE")) {
      ++idles;
      idle_tag = PeerConn::Tag(line);
      return "+ idling\r\n* 4 EXISTS\r\n";
    }
    return PeerConn::Tag(line) + " OK fine\r\n";
  });
  std::atomic<int> updates{0};
  Client c(Account(renewing->port(), true), [&](const MailboxUpdate& u) {
    if (u.NumMessages == 4u) ++updates;
  });
  c.IdleRenew = 50ms;
  ASSERT_OK(c.Connect(Context::Background().WithTimeout(30s)));
  auto [ctx, cancel] = Context::Background().WithCancel();
  // The third IDLE's news, not the command alone: the server counts the
  // command before the client has read what follows it.
  std::thread t([&, cancel = cancel] {
    while (updates < 3) std::this_thread::sleep_for(5ms);
    cancel();
  });
  auto st = c.IdleWait(ctx);
  t.join();
  ASSERT_THAT(st, FailsWith(kCanceled));
  EXPECT_GE(idles, 3);
  EXPECT_GE(dones, 2);
  EXPECT_GE(updates, 3);
}

TEST(Peer, KeywordChangeIgnoresFlagNewsAboutOtherMessages) {
  bool stored = false;
  auto peer = TLSPeer([&](const std::string& line) -> std::string {
    std::string tag = PeerConn::Tag(line);
    std::string cmd = line.substr(tag.size() + 1);
    if (cmd.starts_with("SELECT")) {
      return "* 9 EXISTS\r\n* OK [UIDVALIDITY 5] x\r\n* OK [PERMANENTFLAGS (\\Seen \\*)] x\r\n" + tag +
             " OK [READ-WRITE] ok\r\n";
    }
    if (cmd.starts_with("UID STORE")) stored = true;
    if (cmd == "UID FETCH 7 (UID FLAGS)") {
      // Another session changed message 9 meanwhile.
      return "* 3 FETCH (UID 9 FLAGS (\\Seen))\r\n* 2 FETCH (UID 7 FLAGS (\\Seen" +
             std::string(stored ? " project" : "") + "))\r\n" + tag + " OK done\r\n";
    }
    return tag + " OK done\r\n";
  });
  Client c(Account(peer->port(), true));
  ASSERT_OK(c.Connect(Context::Background().WithTimeout(30s)));
  auto flags = c.SetKeyword(Context::Background().WithTimeout(5s), "INBOX", 7, 5, "project", true);
  ASSERT_OK(flags);
  EXPECT_EQ(*flags, (std::vector<std::string>{"\\Seen", "project"}));
}

// The protocol engine straight over a plain connection to a peer that
// sends `bytes` and then waits.
struct RawSession {
  explicit RawSession(std::string bytes)
      : peer([bytes](PeerConn& p) {
          p.Send(bytes);
          p.Hold();
        }) {}
  std::unique_ptr<Protocol> Open() {
    auto c = net::Conn::Dial(Context::Background().WithTimeout(5s), "127.0.0.1", peer.port());
    EXPECT_OK(c);
    return c ? std::make_unique<Protocol>(std::move(*c)) : nullptr;
  }
  ScriptPeer peer;
};

TEST(Protocol, AResponseLargerThanTheCapFailsAtOnce) {
  // A hostile server announces a 2 GB literal right after its greeting.
  RawSession s("* OK hi\r\n* 1 FETCH (BODY[] {2000000000}\r\n");
  auto p = s.Open();
  ASSERT_TRUE(p);
  auto guard = p->conn()->Bind(Context::Background().WithTimeout(5s));
  ASSERT_OK(p->ReadGreeting());
  auto r = p->ReadRaw();
  ASSERT_THAT(r, FailsWith(kMalformed));
  EXPECT_EQ(r.error().text(), "imap: response larger than 256 MiB");

  // The cap holds for the whole response, not for each literal.
  std::string lit(600 << 10, 'a');
  RawSession two("* 1 FETCH (BODY[1] {" + std::to_string(lit.size()) + "}\r\n" + lit + " BODY[2] {" +
                 std::to_string(lit.size()) + "}\r\n" + lit + ")\r\n");
  auto q = two.Open();
  ASSERT_TRUE(q);
  q->SetMaxResponseBytes(1 << 20);
  auto guard2 = q->conn()->Bind(Context::Background().WithTimeout(5s));
  auto big = q->ReadRaw();
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "imap: response larger than 1 MiB");
}

TEST(Protocol, ALiteralTakesMemoryAsItsBytesArrive) {
  // 200 MB announced, ten bytes sent: while the reader waits for the rest,
  // the process holds nowhere near the announced size.
  std::atomic<size_t> mapped_while_waiting{0};
  ScriptPeer peer([&](PeerConn& p) {
    p.Send("* 1 FETCH (BODY[] {200000000}\r\n0123456789");
    std::this_thread::sleep_for(300ms);
    mapped_while_waiting = mallinfo2().hblkhd;
    p.Hold();
  });
  auto c = net::Conn::Dial(Context::Background().WithTimeout(5s), "127.0.0.1", peer.port());
  ASSERT_OK(c);
  Protocol p(std::move(*c));
  auto guard = p.conn()->Bind(Context::Background().WithTimeout(1s));
  auto r = p.ReadRaw();
  ASSERT_THAT(r, FailsWith(net::kTimeout));
  EXPECT_LT(mapped_while_waiting.load(), size_t{64} << 20);
}

TEST(Peer, APeerThatHangsUpGivesAnErrorNotASignal) {
  auto peer = TLSPeer([](const std::string&) -> std::string { return ""; });
  Client c(Account(peer->port(), true));
  ASSERT_OK(c.Connect(Context::Background().WithTimeout(30s)));
  // The peer ignores the first command and drops the connection when the
  // test server stops; every later write meets a closed socket.
  peer.reset();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(c.Noop(Context::Background().WithTimeout(2s)));
}

}  // namespace
}  // namespace lp::imap
