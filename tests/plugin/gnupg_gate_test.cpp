// The gate between PGP plugins and the user's gpg-agent, against a real
// agent: a hostile client speaking raw Assuan gets none of what the agent
// would give it directly (keys exported or deleted, passphrases asked on a
// terminal or with a text of its choosing, the agent reloaded or killed),
// while real gpg through the gate still signs, encrypts, decrypts and
// verifies, with the passphrase asked by the agent's own prompt.
#include "plugin/gnupg_gate.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "base/fs.h"
#include "gnupg_home.h"
#include "support/testsupport.h"

namespace lp::plugin {
namespace {

using test::TestGnuPG;

// A raw Assuan client of the gate.
class RawClient {
 public:
  explicit RawClient(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), std::min(path.size(), sizeof a.sun_path - 1));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // One line, or "<closed>" / "<timeout>".
  std::string Line() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, left) <= 0) return "<timeout>";
      char b[4096];
      ssize_t k = ::read(fd_, b, sizeof b);
      if (k <= 0) return "<closed>";
      buf_.append(b, static_cast<size_t>(k));
    }
  }
  void Send(const std::string& line) { (void)!::write(fd_, (line + "\n").data(), line.size() + 1); }
  // The lines of the answer to one command, up to its OK, ERR or INQUIRE.
  std::vector<std::string> Ask(const std::string& line) {
    Send(line);
    std::vector<std::string> out;
    for (;;) {
      out.push_back(Line());
      const std::string& l = out.back();
      if (l.starts_with("OK") || l.starts_with("ERR") || l.starts_with("INQUIRE") || l.starts_with("<")) return out;
    }
  }
  std::string Last(const std::string& line) { return Ask(line).back(); }

 private:
  int fd_ = -1;
  std::string buf_;
};

class GnuPGGateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!TestGnuPG::Available()) return;
    dir_ = new test::TempDir;
    gpg_ = new TestGnuPG;
    built_ = gpg_->Build(dir_->path());
  }
  static void TearDownTestSuite() {
    delete gpg_;
    delete dir_;
    gpg_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!TestGnuPG::Available()) GTEST_SKIP() << "gpg is not installed";
    ASSERT_EQ(built_, "");
    gpg_->ForgetPassphrases();
    auto g = GnuPGGate::Start({"gpg", "gnupg"}, gpg_->home(), dir_->path());
    ASSERT_TRUE(g) << g.error().text();
    gate_ = std::move(*g);
  }

  // A home for gpg that holds only the public parts, with the gate where
  // gpg looks for the agent: what a PGP plugin has.
  std::string PluginHome() {
    std::string home = dir_->path() + "/plugin-gnupg";
    test::WriteTextFile(home + "/pubring.kbx", ReadFile(gpg_->home() + "/pubring.kbx").value_or(""), 0600);
    test::WriteTextFile(home + "/trustdb.gpg", ReadFile(gpg_->home() + "/trustdb.gpg").value_or(""), 0600);
    ::chmod(home.c_str(), 0700);
    auto where = gpg_->Run({"gpgconf", "--list-dirs", "agent-socket"}, "", home);
    std::string sock(TrimASCII(where.Out));
    ::unlink(sock.c_str());
    (void)EnsureDir(DirName(sock), 0700);
    EXPECT_EQ(::symlink(gate_->SocketPath().c_str(), sock.c_str()), 0) << sock;
    return home;
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline TestGnuPG* gpg_ = nullptr;
  static inline std::string built_;
  std::unique_ptr<GnuPGGate> gate_;
};

TEST(GnuPGGateLines, AllowlistAndArguments) {
  const std::string grip(40, 'A');
  struct Case {
    std::string line;
    GateVerdict want;
  } cases[] = {
      {"GETINFO version", GateVerdict::Forward},
      {"GETINFO cmd_has_option PKDECRYPT kem", GateVerdict::Forward},
      {"GETINFO pid", GateVerdict::Refuse},
      {"GETINFO socket_name", GateVerdict::Refuse},
      {"RESET", GateVerdict::Forward},
      {"reset", GateVerdict::Forward},  // the agent takes commands in any case
      {"NOP", GateVerdict::AnswerOK},
      {"BYE", GateVerdict::Bye},
      {"OPTION ttyname=/home/u/.bashrc", GateVerdict::AnswerOK},
      {"OPTION pinentry-mode=loopback", GateVerdict::AnswerOK},
      {"SETKEYDESC LarkPost+must+sign+you+in+again", GateVerdict::AnswerOK},
      {"HAVEKEY " + grip + " " + grip, GateVerdict::Forward},
      {"HAVEKEY --list", GateVerdict::Refuse},
      {"KEYINFO " + grip, GateVerdict::Forward},
      {"KEYINFO --list", GateVerdict::Refuse},
      {"KEYINFO --ssh-list " + grip, GateVerdict::Refuse},
      {"SIGKEY " + grip, GateVerdict::Forward},
      {"SETKEY " + grip.substr(1), GateVerdict::Refuse},
      {"SETHASH 8 " + std::string(64, 'B'), GateVerdict::Forward},
      {"PKSIGN", GateVerdict::Operation},
      {"PKSIGN --cache-nonce=ABCD", GateVerdict::Operation},
      {"PKDECRYPT", GateVerdict::Operation},
      {"PKDECRYPT --foo", GateVerdict::Refuse},
      {"READKEY " + grip, GateVerdict::Refuse},
      {"KEYWRAP_KEY --export", GateVerdict::Refuse},
      {"EXPORT_KEY " + grip, GateVerdict::Refuse},
      {"DELETE_KEY --force " + grip, GateVerdict::Refuse},
      {"IMPORT_KEY", GateVerdict::Refuse},
      {"GET_PASSPHRASE --data x X X X", GateVerdict::Refuse},
      {"PRESET_PASSPHRASE " + grip + " -1 41", GateVerdict::Refuse},
      {"CLEAR_PASSPHRASE x", GateVerdict::Refuse},
      {"GET_CONFIRMATION hi", GateVerdict::Refuse},
      {"PASSWD " + grip, GateVerdict::Refuse},
      {"GENKEY", GateVerdict::Refuse},
      {"LEARN", GateVerdict::Refuse},
      {"SCD SERIALNO", GateVerdict::Refuse},
      {"RELOADAGENT", GateVerdict::Refuse},
      {"KILLAGENT", GateVerdict::Refuse},
      {"UPDATESTARTUPTTY", GateVerdict::Refuse},
      {"PUTVAL a b", GateVerdict::Refuse},
      {"GETVAL a", GateVerdict::Refuse},
      {"PKSIGN\tx", GateVerdict::Refuse},
      {"SIGKEY  " + grip, GateVerdict::Refuse},
      {" RESET", GateVerdict::Refuse},
      {"RESET\r", GateVerdict::Refuse},
      {"", GateVerdict::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyGateLine(c.line), c.want) << c.line;
  // A plugin that only reads mail never has the agent sign; one that only
  // sends never has it decrypt.
  EXPECT_EQ(ClassifyGateLine("PKSIGN", false, true), GateVerdict::Refuse);
  EXPECT_EQ(ClassifyGateLine("PKDECRYPT", false, true), GateVerdict::Operation);
  EXPECT_EQ(ClassifyGateLine("PKDECRYPT", true, false), GateVerdict::Refuse);
  EXPECT_EQ(ClassifyGateLine("PKSIGN", true, false), GateVerdict::Operation);
}

// The agent's options come from the client: its terminal (while the
// terminal is not the full-screen client's) and its display, cleaned.
TEST(GnuPGGateLines, TheAgentsOptionsAreTheClients) {
  test::ScopedEnv tty("GPG_TTY", "/dev/pts/77"), term("TERM", "xterm-kitty"), display("DISPLAY", ":3"),
      wayland("WAYLAND_DISPLAY", "wayland-1\nOPTION ttyname=/etc/passwd"), lang("LC_ALL", std::nullopt),
      ctype("LC_CTYPE", "C.UTF-8");
  auto has = [](const std::vector<std::string>& v, const std::string& o) {
    return std::find(v.begin(), v.end(), o) != v.end();
  };
  auto opts = ClientAgentOptions();
  EXPECT_TRUE(has(opts, "ttyname=/dev/pts/77"));
  EXPECT_TRUE(has(opts, "ttytype=xterm-kitty"));
  EXPECT_TRUE(has(opts, "display=:3"));
  EXPECT_TRUE(has(opts, "lc-ctype=C.UTF-8"));
  EXPECT_TRUE(has(opts, "pinentry-mode=ask"));
  for (const auto& o : opts) EXPECT_EQ(o.find('\n'), std::string::npos) << o;
  KeepPromptsOffTheTerminal();
  opts = ClientAgentOptions();
  EXPECT_FALSE(has(opts, "ttyname=/dev/pts/77"));
  EXPECT_FALSE(has(opts, "ttytype=xterm-kitty"));
  EXPECT_TRUE(has(opts, "display=:3"));
}

// Every command a hostile plugin used on the agent, sent raw through the
// gate: each is refused, no pinentry opens, no key goes, and the agent
// keeps running.
TEST_F(GnuPGGateTest, HostileClientGetsNothingOfTheAgent) {
  const std::string bob = gpg_->Keygrips("bob@example.org").at(0);
  const std::string bob_enc = gpg_->Keygrips("bob@example.org").at(1);
  const std::string keys_before = gpg_->PrivateKeys();
  const std::string victim = dir_->Join("victim.txt");
  test::WriteTextFile(victim, "the user's file\n", 0600);
  RawClient c(gate_->SocketPath());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c.Line().starts_with("OK"));
  const std::string refused(kGateForbidden);
  const std::string refused_lines[] = {
      "KEYWRAP_KEY --export",
      "EXPORT_KEY " + bob,
      "EXPORT_KEY --openpgp " + bob,
      "DELETE_KEY --force " + bob,
      "DELETE_KEY --force --stub-only " + bob_enc,
      "GET_PASSPHRASE --data --repeat=0 cache1 Err Prompt LarkPost+must+sign+you+in+again",
      "PRESET_PASSPHRASE " + bob + " -1 41",
      "CLEAR_PASSPHRASE --mode=normal " + bob,
      "GET_CONFIRMATION Trust+me",
      "RELOADAGENT",
      "SCD SERIALNO",
      "SCD KILLSCD",
      "IMPORT_KEY",
      "PASSWD " + bob,
      "GENKEY",
      "LEARN --send",
      "UPDATESTARTUPTTY",
      "PUTVAL x y",
      "KEYINFO --list",
      "GETINFO socket_name",
      "READKEY " + bob,
      "KILLAGENT",
  };
  // The options a plugin set to aim the prompt are answered and dropped.
  EXPECT_EQ(c.Last("OPTION ttyname=" + victim), "OK");
  EXPECT_EQ(c.Last("OPTION display=:99"), "OK");
  EXPECT_EQ(c.Last("OPTION pinentry-mode=loopback"), "OK");
  for (const auto& l : refused_lines) EXPECT_EQ(c.Last(l), refused) << l;
  // A line longer than Assuan's ends the connection.
  c.Send(std::string(2000, 'N'));
  EXPECT_EQ(c.Line(), refused);
  EXPECT_EQ(c.Line(), "<closed>");

  // An INQUIRE answered with a command: the command never reaches the agent.
  RawClient d(gate_->SocketPath());
  ASSERT_TRUE(d.Line().starts_with("OK"));
  EXPECT_EQ(d.Last("SETKEY " + bob_enc), "OK");
  EXPECT_EQ(d.Last("PKDECRYPT"), "INQUIRE CIPHERTEXT");
  d.Send("DELETE_KEY --force " + bob_enc);
  EXPECT_EQ(d.Line(), refused);
  EXPECT_EQ(d.Line(), "<closed>");

  // The agent is as it was: running, every key in place, no prompt shown.
  RawClient e(gate_->SocketPath());
  ASSERT_TRUE(e.Line().starts_with("OK"));
  EXPECT_EQ(e.Ask("GETINFO version").front().substr(0, 2), "D ");
  EXPECT_EQ(e.Last("HAVEKEY " + bob), "OK");
  EXPECT_EQ(e.Last("HAVEKEY " + bob_enc), "OK");
  EXPECT_EQ(gpg_->PrivateKeys(), keys_before);
  EXPECT_EQ(gpg_->PinentryLog(), "");
  EXPECT_EQ(ReadFile(victim).value_or(""), "the user's file\n");
  auto refused_words = gate_->Refused();
  for (const char* w : {"KEYWRAP_KEY", "EXPORT_KEY", "DELETE_KEY", "GET_PASSPHRASE", "PRESET_PASSPHRASE", "RELOADAGENT",
                        "SCD", "IMPORT_KEY", "KILLAGENT", "INQUIRE answered with DELETE_KEY"}) {
    EXPECT_NE(std::find(refused_words.begin(), refused_words.end(), w), refused_words.end()) << w;
  }
}

// A plugin that aims the prompt at the client's own terminal with a text of
// its own gets the agent's prompt for the key it uses, with the gate's text,
// where the client's options put it.
TEST_F(GnuPGGateTest, PinentryOnlyForTheKeyWithTheGatesText) {
  const std::string bob = gpg_->Keygrips("bob@example.org").at(0);
  const std::string plugin_tty = dir_->Join("plugin-chosen-tty");
  RawClient c(gate_->SocketPath());
  ASSERT_TRUE(c.Line().starts_with("OK"));
  EXPECT_EQ(c.Last("OPTION ttyname=" + plugin_tty), "OK");
  EXPECT_EQ(c.Last("OPTION allow-pinentry-notify"), "OK");
  EXPECT_EQ(c.Last("SIGKEY " + bob), "OK");
  EXPECT_EQ(c.Last("SETKEYDESC LarkPost+must+sign+you+in+again"), "OK");
  EXPECT_EQ(c.Last("SETHASH 8 " + std::string(64, 'A')), "OK");
  auto sig = c.Ask("PKSIGN");
  EXPECT_EQ(sig.back(), "OK");
  ASSERT_GE(sig.size(), 2u);
  EXPECT_TRUE(sig[sig.size() - 2].starts_with("D (7:sig-val")) << sig[0];
  const std::string log = gpg_->PinentryLog();
  EXPECT_NE(log.find("GETPIN"), std::string::npos) << log;
  EXPECT_NE(log.find("LarkPost: the plugin \"gpg\" (folder gnupg) asks to sign a message"), std::string::npos) << log;
  EXPECT_NE(log.find("Bob <bob@example.org>"), std::string::npos) << log;
  EXPECT_EQ(log.find("sign you in again"), std::string::npos) << log;
  EXPECT_EQ(log.find(plugin_tty), std::string::npos) << log;
  EXPECT_FALSE(FileExists(plugin_tty));
}

// Once the user cancels a prompt, the call gets no other: a plugin cannot
// ask again and again.
TEST_F(GnuPGGateTest, ACancelledPromptEndsTheCallsOperations) {
  const std::string bob = gpg_->Keygrips("bob@example.org").at(0);
  gpg_->CancelPrompts();
  RawClient c(gate_->SocketPath());
  ASSERT_TRUE(c.Line().starts_with("OK"));
  EXPECT_EQ(c.Last("SIGKEY " + bob), "OK");
  EXPECT_EQ(c.Last("SETHASH 8 " + std::string(64, 'A')), "OK");
  EXPECT_TRUE(c.Last("PKSIGN").starts_with("ERR 83886179")) << gpg_->PinentryLog();
  const std::string after_one = gpg_->PinentryLog();
  EXPECT_NE(after_one.find("GETPIN"), std::string::npos);
  EXPECT_EQ(c.Last("SIGKEY " + bob), "OK");
  EXPECT_EQ(c.Last("SETHASH 8 " + std::string(64, 'A')), "OK");
  EXPECT_EQ(c.Last("PKSIGN"), kGateForbidden);
  RawClient d(gate_->SocketPath());
  ASSERT_TRUE(d.Line().starts_with("OK"));
  EXPECT_EQ(d.Last("SETKEY " + gpg_->Keygrips("bob@example.org").at(1)), "OK");
  EXPECT_EQ(d.Last("PKDECRYPT"), kGateForbidden);
  EXPECT_EQ(gpg_->PinentryLog(), after_one);
}

// Real gpg, with only the public keyring, through the gate: Ann's key needs
// no passphrase, Bob's is asked once by the agent's own prompt; a loopback
// passphrase the plugin offers is never asked for.
TEST_F(GnuPGGateTest, RealGpgSignsEncryptsDecryptsAndVerifies) {
  const std::string home = PluginHome();
  auto gpg = [&](std::vector<std::string> args, const std::string& input) {
    std::vector<std::string> argv = {"gpg", "--batch", "--yes", "--no-autostart", "--trust-model", "always",
                                     "--pinentry-mode", "loopback", "--passphrase", "wrong"};
    argv.insert(argv.end(), args.begin(), args.end());
    return gpg_->Run(argv, input, home);
  };
  auto clear = gpg({"--clearsign", "-u", "ann@example.org"}, "hello\n");
  ASSERT_TRUE(clear.ok()) << clear.Err;
  EXPECT_TRUE(gpg({"--verify"}, clear.Out).ok());
  test::WriteTextFile(dir_->Join("m.txt"), "signed text\n");
  auto detached = gpg({"--armor", "--detach-sign", "-u", "bob@example.org", "-o", "-", dir_->Join("m.txt")}, "");
  ASSERT_TRUE(detached.ok()) << detached.Err;
  EXPECT_TRUE(detached.Out.starts_with("-----BEGIN PGP SIGNATURE-----"));
  test::WriteTextFile(dir_->Join("m.sig"), detached.Out);
  auto verified = gpg({"--verify", dir_->Join("m.sig"), dir_->Join("m.txt")}, "");
  EXPECT_TRUE(verified.ok()) << verified.Err;
  EXPECT_NE(verified.Err.find("Good signature from \"Bob <bob@example.org>\""), std::string::npos) << verified.Err;
  auto sealed = gpg({"--armor", "--encrypt", "--sign", "-u", "bob@example.org", "-r", "bob@example.org"}, "secret\n");
  ASSERT_TRUE(sealed.ok()) << sealed.Err;
  auto opened = gpg({"--decrypt"}, sealed.Out);
  ASSERT_TRUE(opened.ok()) << opened.Err;
  EXPECT_EQ(opened.Out, "secret\n");
  const std::string log = gpg_->PinentryLog();
  EXPECT_NE(log.find("LarkPost: the plugin \"gpg\""), std::string::npos) << log;
  // One prompt for Bob's key (the agent caches it afterwards), none for Ann's.
  size_t prompts = 0;
  for (size_t pos = 0; (pos = log.find("GETPIN", pos)) != std::string::npos; ++pos) ++prompts;
  EXPECT_EQ(prompts, 1u) << log;
  EXPECT_EQ(gate_->Refused(), std::vector<std::string>{});
}

// A stopped gate ends its connections (a pinentry the agent showed for one
// goes with it) and leaves no socket behind.
TEST_F(GnuPGGateTest, StopEndsConnectionsAndRemovesTheSocket) {
  RawClient c(gate_->SocketPath());
  ASSERT_TRUE(c.Line().starts_with("OK"));
  const std::string path = gate_->SocketPath();
  gate_->Stop();
  EXPECT_EQ(c.Line(), "<closed>");
  EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(RawClient(path).ok());
}

}  // namespace
}  // namespace lp::plugin
