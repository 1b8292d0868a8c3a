// End to end against the loopback Dovecot and SMTP server in a real
// terminal: a send taken back inside its undo window never arrives and
// comes back as a draft; a send left alone arrives in the recipient's
// INBOX with its Sent copy; a scheduled send waits in the outbox, from
// where it is taken back into compose; quitting sends nothing twice.
// Through a PGP plugin that runs GnuPG, a signed send arrives with a
// signature gpg accepts over what was received, and an encrypted one as
// a message gpg decrypts to what was typed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../accepted_plugin.h"
#include "base/fs.h"
#include "base/process.h"
#include "plugin/plugin_fixture.h"
#include "support/mail_servers.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace {

using lp::test::TmuxPane;

// The folder's messages once there are at least n (or after about 60 s).
std::vector<std::string> waitForMail(const std::string& user, const std::string& folder, size_t n) {
  std::vector<std::string> got;
  for (int i = 0; i < 600; ++i) {
    got = lp::test::MaildirTexts(user, folder);
    if (got.size() >= n) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return got;
}

// Waits longer than one WaitForText for slow deliveries on a loaded machine.
bool waitLong(TmuxPane& pane, const std::string& text) {
  for (int i = 0; i < 5; ++i)
    if (pane.WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; })) return true;
  return false;
}

// Quits and waits for the client to have exited cleanly.
void quitClient(TmuxPane& pane) {
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForText("quit lark?")) << pane.Capture();
  pane.Keys({"y"});
  ASSERT_TRUE(waitLong(pane, "exit=0")) << pane.Capture();
}

void typeMessage(TmuxPane& pane, const std::string& to, const std::string& subject, const std::string& body) {
  pane.Keys({"c"});
  ASSERT_TRUE(pane.WaitForText("larkpost · compose")) << pane.Capture();
  pane.Literal(to);  // a fresh account has no addresses to suggest
  pane.Keys({"Tab", "Tab", "Tab"});
  pane.Literal(subject);
  pane.Keys({"Tab"});
  pane.Literal(body);
  ASSERT_TRUE(pane.WaitForText(body)) << pane.Capture();
}

// The client over one loopback account of `sender`, sends delayed by
// delaySeconds; `env` ("NAME=value ...") is set for it too.
std::string senderClient(const lp::test::TempDir& dir, const std::string& sender, int delaySeconds,
                         const std::string& env = "") {
  const std::string toml =
      "[display]\nsend_delay_seconds = " + std::to_string(delaySeconds) +
      "\n\n[[account]]\nid = \"acct-send\"\nname = \"Sender\"\n"
      "provider = \"Custom\"\nauth_method = \"password\"\nuser = \"" +
      sender + "\"\npassword = \"" + lp::test::RequiredSetting("LP_TEST_ANYUSER_PASS") + "\"\nfrom = \"Sender <" +
      sender + "@example.test>\"\nimap_host = \"127.0.0.1\"\nimap_port = " +
      lp::test::RequiredSetting("LP_TEST_IMAPS_PORT") + "\nimap_tls = true\nsmtp_host = \"127.0.0.1\"\nsmtp_port = " +
      lp::test::RequiredSetting("LP_TEST_SMTP_PORT") + "\nsmtp_tls = true\n";
  std::string extra = "LARKPOST_EXTRA_CA_FILE=" + lp::test::RequiredSetting("LP_TEST_CA_FILE");
  if (!env.empty()) extra += " " + env;
  return lp::test::ClientCommand(dir.path(), LARKPOST_BINARY, toml, {extra});
}

TEST(SendTmuxIT, UndoSendScheduleAndOutbox) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  const std::string prefix = lp::test::RequiredSetting("LP_TEST_ANYUSER_PREFIX") + "undo-";
  const std::string sender = lp::test::UniqueMailUser(prefix), recipient = lp::test::UniqueMailUser(prefix);
  lp::test::TempDir dir;
  const std::string cmd = senderClient(dir, sender, 4);
  ASSERT_FALSE(cmd.empty());
  TmuxPane pane(cmd, 120, 36);
  ASSERT_TRUE(pane.ok());
  // Keys count once the folders of the account are listed.
  ASSERT_TRUE(waitLong(pane, "Drafts")) << pane.Capture();
  const std::string to = recipient + "@example.test";

  // Taken back inside the window: compose comes back with the text, and
  // the message is kept as a draft.
  typeMessage(pane, to, "Undo me", "Not this one.");
  pane.Keys({"C-s"});
  ASSERT_TRUE(pane.WaitForText("ctrl+z to undo")) << pane.Capture();
  pane.Keys({"C-z"});
  ASSERT_TRUE(pane.WaitForText("send canceled")) << pane.Capture();
  ASSERT_TRUE(pane.WaitForText("Not this one.")) << pane.Capture();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitForText("Save this draft before closing compose?")) << pane.Capture();
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("draft saved")) << pane.Capture();

  // Left alone, it is delivered once the window is over.
  typeMessage(pane, to, "Really send", "This one goes out.");
  pane.Keys({"C-s"});
  ASSERT_TRUE(pane.WaitForText("ctrl+z to undo")) << pane.Capture();
  ASSERT_TRUE(waitLong(pane, "message sent")) << pane.Capture();
  auto inbox = waitForMail(recipient, "", 1);
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_NE(inbox[0].find("Subject: Really send"), std::string::npos) << inbox[0];
  EXPECT_NE(inbox[0].find("This one goes out."), std::string::npos);
  EXPECT_EQ(waitForMail(sender, "Sent", 1).size(), 1u);

  // Scheduled for later: it waits in the outbox and comes back into compose.
  typeMessage(pane, to, "Tomorrow perhaps", "Scheduled text.");
  pane.Keys({"C-p"});
  ASSERT_TRUE(pane.WaitForText("Schedule send")) << pane.Capture();
  pane.Literal("Schedule send");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("In one hour")) << pane.Capture();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForText("scheduled for ")) << pane.Capture();
  pane.Keys({"O"});
  ASSERT_TRUE(pane.WaitForText("Tomorrow perhaps")) << pane.Capture();
  std::string screen = pane.Capture();
  EXPECT_NE(screen.find("queued"), std::string::npos) << screen;
  EXPECT_NE(screen.find("sent      1/3  Really send"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Undo me"), std::string::npos) << screen;
  pane.Keys({"k"});  // the queued row is listed first
  pane.Keys({"e"});
  ASSERT_TRUE(pane.WaitForText("Scheduled text.")) << pane.Capture();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitForText("Save this draft before closing compose?")) << pane.Capture();
  pane.Keys({"y"});
  ASSERT_TRUE(pane.WaitForText("draft saved")) << pane.Capture();

  quitClient(pane);

  // Nothing else arrived: the undone and the scheduled messages stayed.
  EXPECT_EQ(lp::test::MaildirTexts(recipient, "").size(), 1u);
  EXPECT_EQ(lp::test::MaildirTexts(sender, "Sent").size(), 1u);
}

// A throw-away GnuPG home with a key pair (no passphrase) for each address;
// its agent is stopped when the keyring goes.
class Keyring {
 public:
  Keyring(std::string home, const std::vector<std::string>& addresses) : home_(std::move(home)) {
    ok_ = lp::EnsureDir(home_, 0700).has_value();
    for (const auto& a : addresses) {
      auto r = Gpg({"--quick-gen-key", a, "future-default", "default", "never"});
      if (!r.ok()) {
        ADD_FAILURE() << "key for " << a << ": " << r.Err;
        ok_ = false;
      }
    }
  }
  ~Keyring() {
    (void)lp::RunCommand(lp::Context::Background().WithTimeout(std::chrono::seconds(30)),
                         {"gpgconf", "--kill", "all"}, options());
  }
  bool ok() const { return ok_; }
  const std::string& home() const { return home_; }
  // gpg in batch mode over this home; status lines go to the standard error.
  lp::RunResult Gpg(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const {
    args.insert(args.begin(), {"gpg", "--batch", "--status-fd", "2", "--pinentry-mode", "loopback", "--passphrase", ""});
    lp::RunOptions opts = options();
    opts.StdinData = std::move(input);
    auto r = lp::RunCommand(lp::Context::Background().WithTimeout(std::chrono::seconds(120)), args, opts);
    if (r) return *r;
    lp::RunResult failed;
    failed.Err = r.error().text();
    return failed;
  }

 private:
  lp::RunOptions options() const {
    lp::RunOptions o;
    o.Env = {"GNUPGHOME=" + home_};
    return o;
  }

  std::string home_;
  bool ok_ = false;
};

// A PGP plugin over gpg: signs detached as the sender, or encrypts to every
// recipient (signed too when asked).
const std::string kGnuPGPlugin = lp::test::PyScript(R"(
import base64, subprocess
d = req["data"]
args = ["gpg", "--batch", "--armor", "--pinentry-mode", "loopback", "--passphrase", "", "--trust-model", "always"]
if d["encrypt"]:
    args.append("--encrypt")
    for r in d["recipients"]:
        args += ["--recipient", r]
    if d["sign"]:
        args += ["--sign", "--local-user", d["from"]]
else:
    args += ["--detach-sign", "--digest-algo", "SHA256", "--local-user", d["from"]]
p = subprocess.run(args, input=base64.b64decode(d["entity"]), capture_output=True)
out = base64.b64encode(p.stdout).decode()
if p.returncode != 0:
    reply(ok=False, error={"code": "gpg_failed", "message": p.stderr.decode(errors="replace")[-300:]})
elif d["encrypt"]:
    reply({"encrypted": out})
else:
    reply({"signature": out, "micalg": "pgp-sha256"})
)");

// The message with every line ending in CRLF, as it went over the wire
// (the Maildir copy ends its lines in LF).
std::string wireForm(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
    out += c;
  }
  return out;
}

struct Multipart {
  std::string contentType;         // the top Content-Type, unfolded
  std::vector<std::string> parts;  // each part's bytes between its delimiter lines
};

// Splits a message in wire form at the boundary of its top Content-Type.
Multipart splitMultipart(const std::string& msg) {
  Multipart m;
  const size_t headEnd = msg.find("\r\n\r\n");
  if (headEnd == std::string::npos) return m;
  std::string head = "\r\n" + msg.substr(0, headEnd + 2);
  for (size_t at; (at = head.find("\r\n ")) != std::string::npos || (at = head.find("\r\n\t")) != std::string::npos;)
    head.replace(at, 3, " ");
  const size_t ct = head.find("\r\nContent-Type:");
  if (ct == std::string::npos) return m;
  m.contentType = head.substr(ct + 15, head.find("\r\n", ct + 2) - ct - 15);
  const size_t bp = m.contentType.find("boundary=\"");
  if (bp == std::string::npos) return m;
  const std::string delim = "\r\n--" + m.contentType.substr(bp + 10, m.contentType.find('"', bp + 10) - bp - 10);
  for (size_t at = msg.find(delim, headEnd); at != std::string::npos;) {
    size_t start = at + delim.size();
    if (msg.compare(start, 2, "--") == 0) break;
    start = msg.find("\r\n", start);
    if (start == std::string::npos) break;
    start += 2;
    const size_t next = msg.find(delim, start);
    if (next == std::string::npos) break;
    m.parts.push_back(msg.substr(start, next - start));
    at = next;
  }
  return m;
}

std::string partBody(const std::string& part) {
  const size_t at = part.find("\r\n\r\n");
  return at == std::string::npos ? "" : part.substr(at + 4);
}

// Adds lines to the body being typed.
void addLines(TmuxPane& pane, const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    pane.Keys({"Enter"});
    if (!line.empty()) pane.Literal(line);
  }
  ASSERT_TRUE(pane.WaitForText(lines.back())) << pane.Capture();
}

TEST(SendTmuxIT, SignedAndEncryptedThroughAGnuPGPlugin) {
  if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  if (!lp::LookPath("python3") || !lp::LookPath("gpg") || !lp::LookPath("gpgconf"))
    GTEST_SKIP() << "python3 and GnuPG are needed";
  const std::string prefix = lp::test::RequiredSetting("LP_TEST_ANYUSER_PREFIX") + "pgp-";
  const std::string sender = lp::test::UniqueMailUser(prefix), recipient = lp::test::UniqueMailUser(prefix);
  const std::string from = sender + "@example.test", to = recipient + "@example.test";
  lp::test::TempDir dir;
  Keyring keys(dir.Join("gnupg"), {"Sender <" + from + ">", to});
  ASSERT_TRUE(keys.ok());
  const std::string cmd = senderClient(dir, sender, 0, "GNUPGHOME=" + keys.home());
  ASSERT_FALSE(cmd.empty());
  lp::test::WritePlugin(dir.Join("cfg/larkpost/plugins"), "gnupg",
                        lp::test::ManifestText("gnupg", "timeout = 120\n[permissions]\nmessage_compose = true"),
                        kGnuPGPlugin);
  ASSERT_NO_FATAL_FAILURE(lp::test::AcceptPlugin(dir.Join("data"), dir.Join("cfg/larkpost/plugins/gnupg")));
  TmuxPane pane(cmd, 120, 36);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(waitLong(pane, "Drafts")) << pane.Capture();

  // Signed only. A line that starts with "From ", a line of a single dot
  // and non-ASCII text must reach the server as they were signed.
  typeMessage(pane, to, "Signed note", "From the desk of the sender:");
  addLines(pane, {"", ".", "Grüße aus dem Büro"});
  pane.Keys({"M-s"});
  ASSERT_TRUE(pane.WaitForText("PGP sign: on")) << pane.Capture();
  pane.Keys({"C-s"});
  ASSERT_TRUE(waitLong(pane, "message sent")) << pane.Capture();
  auto inbox = waitForMail(recipient, "", 1);
  ASSERT_EQ(inbox.size(), 1u);
  const std::string signedMsg = wireForm(inbox[0]);
  EXPECT_NE(signedMsg.find("Subject: Signed note"), std::string::npos) << signedMsg;
  const Multipart s = splitMultipart(signedMsg);
  EXPECT_NE(s.contentType.find("multipart/signed"), std::string::npos) << signedMsg;
  EXPECT_NE(s.contentType.find("protocol=\"application/pgp-signature\""), std::string::npos) << s.contentType;
  EXPECT_NE(s.contentType.find("micalg=pgp-sha256"), std::string::npos) << s.contentType;
  ASSERT_EQ(s.parts.size(), 2u) << signedMsg;
  EXPECT_NE(s.parts[1].find("Content-Type: application/pgp-signature"), std::string::npos) << s.parts[1];
  lp::test::WriteTextFile(dir.Join("signed.part"), s.parts[0]);
  lp::test::WriteTextFile(dir.Join("signed.asc"), partBody(s.parts[1]));
  auto verified = keys.Gpg({"--verify", dir.Join("signed.asc"), dir.Join("signed.part")});
  EXPECT_TRUE(verified.ok()) << verified.Err << "\n" << signedMsg;
  EXPECT_NE(verified.Err.find("[GNUPG:] GOODSIG"), std::string::npos) << verified.Err;
  EXPECT_NE(verified.Err.find("<" + from + ">"), std::string::npos) << verified.Err;

  // Encrypted, and signed inside: the server never sees the text.
  typeMessage(pane, to, "Sealed note", "The vault code is 4711.");
  pane.Keys({"M-s"});
  ASSERT_TRUE(pane.WaitForText("PGP sign: on")) << pane.Capture();
  pane.Keys({"M-e"});
  ASSERT_TRUE(pane.WaitForText("PGP encrypt: on")) << pane.Capture();
  pane.Keys({"C-s"});
  ASSERT_TRUE(waitLong(pane, "message sent")) << pane.Capture();
  inbox = waitForMail(recipient, "", 2);
  ASSERT_EQ(inbox.size(), 2u);
  const std::string sealed = wireForm(inbox[0].find("Sealed note") != std::string::npos ? inbox[0] : inbox[1]);
  EXPECT_EQ(sealed.find("4711"), std::string::npos) << sealed;
  const Multipart e = splitMultipart(sealed);
  EXPECT_NE(e.contentType.find("multipart/encrypted"), std::string::npos) << sealed;
  EXPECT_NE(e.contentType.find("protocol=\"application/pgp-encrypted\""), std::string::npos) << e.contentType;
  ASSERT_EQ(e.parts.size(), 2u) << sealed;
  EXPECT_NE(e.parts[0].find("Content-Type: application/pgp-encrypted"), std::string::npos) << e.parts[0];
  EXPECT_NE(partBody(e.parts[0]).find("Version: 1"), std::string::npos) << e.parts[0];
  auto opened = keys.Gpg({"--decrypt"}, partBody(e.parts[1]));
  EXPECT_TRUE(opened.ok()) << opened.Err << "\n" << sealed;
  EXPECT_NE(opened.Err.find("[GNUPG:] DECRYPTION_OKAY"), std::string::npos) << opened.Err;
  EXPECT_NE(opened.Err.find("[GNUPG:] GOODSIG"), std::string::npos) << opened.Err;
  EXPECT_NE(opened.Out.find("Content-Type: text/plain"), std::string::npos) << opened.Out;
  EXPECT_NE(opened.Out.find("The vault code is 4711."), std::string::npos) << opened.Out;

  // The copies kept in Sent are the protected ones.
  const auto sent = waitForMail(sender, "Sent", 2);
  EXPECT_EQ(sent.size(), 2u);
  for (const auto& m : sent) EXPECT_EQ(m.find("4711"), std::string::npos) << m;

  quitClient(pane);
}

}  // namespace
