// PGP protection of a send: the plugin's answer decides whether the
// protected message is queued or compose explains why nothing was sent.
#include "ui/compose/pgp_compose.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "db/db.h"
#include "model_support.h"
#include "plugin/manager.h"
#include "plugin/plugin_fixture.h"
#include "plugin/protocol.h"
#include "support/status.h"
#include "ui/compose/compose_model.h"
#include "smtp/outgoing.h"
#include "ui/compose/send_state.h"
#include "ui/model/plugin_msgs.h"
#include "ui/plugins/plugin_ui.h"

namespace lp::ui::test {
namespace {

Error pluginFailure(std::string code, std::string message) {
  plugin::PluginError pe{std::move(code), std::move(message)};
  Error cause(pe.Text());
  cause.WithDetail(pe);
  return Error("plugin \"gpg\": " + pe.Text(), cause);
}

TEST(ComposePGP, HumanErrors) {
  struct Case {
    Error err;
    std::string want;
  } cases[] = {
      {Error("context deadline exceeded"), "Not sent. PGP: context deadline exceeded"},
      {Error("plugin \"gpg\": prepare did not\nreturn an encrypted message"),
       "Not sent. PGP: plugin \"gpg\": prepare did not return an encrypted message"},
      {pluginFailure("no_public_key", "no usable key for bob@example.org"),
       "Not sent: no PGP key for bob@example.org (alt+e turns encryption off)"},
      {pluginFailure("no_public_key", "no usable key for bob@example.org (no such key)"),
       "Not sent: no PGP key for bob@example.org (alt+e turns encryption off)"},
      {pluginFailure("no_public_key", "no usable key for bob@example.org (key expired)"),
       "Not sent: can't use the PGP key for bob@example.org: key expired (alt+e turns encryption off)"},
      {pluginFailure("no_public_key", "recipient rejected"),
       "Not sent: a recipient has no usable PGP key (alt+e turns encryption off)"},
      {pluginFailure("no_secret_key", "no secret key to sign as ann@example.org"),
       "Not sent: no PGP signing key for ann@example.org (alt+s turns signing off)"},
      {pluginFailure("no_secret_key", "secret key missing"),
       "Not sent: you have no PGP signing key for this sender (alt+s turns signing off)"},
      {pluginFailure("gpg_failed", "No secret key to sign with"),
       "Not sent: you have no PGP signing key for this sender (alt+s turns signing off)"},
      {pluginFailure("gpg_failed", "gpg: signing failed: Bad Passphrase"), "Not sent: wrong passphrase"},
      {pluginFailure("", "couldn't get your passphrase from pinentry"),
       "Not sent: GnuPG got no passphrase (cancelled, or no prompt could open)"},
      {pluginFailure("other", "disk \x1b[31mfull"), "Not sent. PGP: disk [31mfull"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanPGPError(c.err), c.want) << c.err.text();
}

// A compose-capable script plugin that answers what answer.json says:
// "encrypt", "sign", "signature-for-encrypt" or "refuse".
const std::string kComposePlugin = lp::test::PyScript(R"(
import base64
d = req["data"]
mode = open("answer.json").read().strip()
open(DATA + "/entity.bin", "wb").write(base64.b64decode(d["entity"]))
# Packets as gpg makes them: a session key and encrypted data; a signature.
msg = base64.b64encode(b"-----BEGIN PGP MESSAGE-----\n\n" + base64.b64encode(
    b"\x84\x02\x03\x00" + b"\xd2\x02\x01\x00") + b"\n-----END PGP MESSAGE-----\n").decode()
sig = base64.b64encode(b"-----BEGIN PGP SIGNATURE-----\n\n" + base64.b64encode(b"\x88\x02\x04\x00") +
                       b"\n-----END PGP SIGNATURE-----\n").decode()
if mode == "refuse":
    reply(ok=False, error={"code": "no_public_key", "message": "no usable key for " + d["recipients"][0]})
elif mode == "key-for-signature":  # a public-key packet under a signature's armour
    reply({"signature": base64.b64encode(b"-----BEGIN PGP SIGNATURE-----\n\n" + base64.b64encode(b"\x99\x00\x01\x04") +
                                         b"\n-----END PGP SIGNATURE-----\n").decode(), "micalg": "pgp-sha256"})
elif mode == "signature-for-encrypt" or (mode == "sign" and not d["encrypt"]):
    reply({"signature": sig, "micalg": "pgp-sha256"})
else:
    reply({"encrypted": msg})
)");

struct ComposePGPFlow : ::testing::Test {
  Fixture f{OneAccountConfig()};
  lp::test::TempDir plugins;

  void install(const std::string& perms) {
    lp::test::WritePlugin(plugins.path(), "gpg", lp::test::ManifestText("gpg", "[permissions]\n" + perms),
                          kComposePlugin);
    auto [mgr, st] = plugin::Discover(plugins.path());
    ASSERT_OK(st);
    f.m.plugins->manager = mgr;
  }
  void answer(const std::string& mode) { lp::test::WriteTextFile(plugins.Join("gpg/answer.json"), mode); }
  SendQueuedMsg send(bool sign, bool encrypt) {
    SendQueuedMsg s;
    s.Account = f.m.cfg.Accounts[0];
    s.Msg.From = "Ann <ann@example.org>";
    s.Msg.To = {"Bob <bob@example.org>"};
    s.Msg.Subject = "plans";
    s.Msg.Body = "meet at noon";
    s.Sign = sign;
    s.Encrypt = encrypt;
    return s;
  }
  // Compose open with content, as a send from it would find it.
  void openCompose() {
    f.m.overlay = Overlay::kCompose;
    f.m.compose->subjectInput.SetValue("plans");
  }
  // Runs the protect command and gives its answer.
  OutgoingProtectedMsg protect(const SendQueuedMsg& s) {
    tui::Cmd cmd = protectOutgoing(f.m, s);
    EXPECT_TRUE(cmd);
    if (!cmd) return {};
    tui::Msg out = cmd();
    const auto* r = out.as<OutgoingProtectedMsg>();
    EXPECT_TRUE(r);
    return r ? *r : OutgoingProtectedMsg{};
  }
};

TEST_F(ComposePGPFlow, EncryptedSendIsQueuedProtected) {
  install("message_compose = true");
  openCompose();
  answer("encrypt");
  f.m.compose->busy = false;
  auto r = protect(send(true, true));
  EXPECT_TRUE(f.m.compose->busy);
  EXPECT_EQ(f.m.compose->statusMsg, "Encrypting with the plugin in folder \"gpg\", id gpg…");
  ASSERT_FALSE(r.Err) << r.Err->text();
  EXPECT_FALSE(r.Queued.Sign);
  EXPECT_FALSE(r.Queued.Encrypt);
  ASSERT_TRUE(r.Queued.Msg.Protected);
  EXPECT_TRUE(r.Queued.Msg.Protected->Encrypted.starts_with("-----BEGIN PGP MESSAGE-----"));
  EXPECT_TRUE(r.Queued.Msg.Body.empty());
  EXPECT_NE(ReadFile(lp::test::DataDirOf(plugins.path(), "gpg") + "/entity.bin")->find("meet at noon"), std::string::npos);

  f.m.Update(r);
  ASSERT_EQ(f.m.outbox->pendingSends.size(), 1u);
  auto queued = f.m.db->GetOutbox(f.m.outbox->pendingSends[0].ID);
  ASSERT_OK(queued);
  auto stored = smtp::UnmarshalOutgoing(queued->MessageJSON);
  ASSERT_OK(stored);
  EXPECT_TRUE(stored->Protected);
  EXPECT_NE(f.m.overlay, Overlay::kCompose);
}

TEST_F(ComposePGPFlow, SignOnlyWaitsWithSigning) {
  install("message_compose = true");
  openCompose();
  answer("sign");
  auto r = protect(send(true, false));
  EXPECT_EQ(f.m.compose->statusMsg, "Signing with the plugin in folder \"gpg\", id gpg…");
  ASSERT_FALSE(r.Err) << r.Err->text();
  ASSERT_TRUE(r.Queued.Msg.Protected);
  EXPECT_EQ(r.Queued.Msg.Protected->MicAlg, "pgp-sha256");
  EXPECT_FALSE(r.Queued.Msg.Protected->Entity.empty());
}

TEST_F(ComposePGPFlow, FailuresKeepComposeAndQueueNothing) {
  install("message_compose = true");
  struct Case {
    std::string mode;
    std::string want;
  } cases[] = {
      {"refuse", "Not sent: no PGP key for bob@example.org (alt+e turns encryption off)"},
      {"signature-for-encrypt", "Not sent. PGP: plugin \"gpg\": prepare did not return an encrypted message"},
      {"key-for-signature",
       "Not sent. PGP: plugin \"gpg\": prepare did not return a signature: it holds a public-key packet"},
  };
  for (const auto& c : cases) {
    openCompose();
    answer(c.mode);
    const bool sign = c.mode == "key-for-signature";
    auto r = protect(send(sign, !sign));
    ASSERT_TRUE(r.Err) << c.mode;
    // The send comes back as it was given, switches included.
    EXPECT_EQ(r.Queued.Encrypt, !sign);
    EXPECT_EQ(r.Queued.Sign, sign);
    EXPECT_FALSE(r.Queued.Msg.Protected);
    EXPECT_EQ(r.Queued.Msg.Body, "meet at noon");
    f.m.Update(r);
    EXPECT_EQ(f.m.overlay, Overlay::kCompose);
    EXPECT_FALSE(f.m.compose->busy);
    EXPECT_TRUE(f.m.compose->isErr);
    EXPECT_EQ(f.m.compose->statusMsg, c.want);
    EXPECT_EQ(f.m.compose->subjectInput.Value(), "plans");
    EXPECT_TRUE(f.m.outbox->pendingSends.empty());
  }
  // Compose closed meanwhile: nothing is shown, nothing queued.
  answer("refuse");
  auto r = protect(send(false, true));
  f.m.overlay = Overlay::kNone;
  f.m.compose->statusMsg.clear();
  f.m.Update(r);
  EXPECT_TRUE(f.m.compose->statusMsg.empty());
  EXPECT_TRUE(f.m.outbox->pendingSends.empty());
}

TEST_F(ComposePGPFlow, WithoutAComposePluginNothingIsSent) {
  install("message_raw = true");
  openCompose();
  f.m.compose->busy = true;
  EXPECT_FALSE(composePGPAvailable(f.m));
  EXPECT_FALSE(protectOutgoing(f.m, send(true, false)));
  EXPECT_FALSE(f.m.compose->busy);
  EXPECT_TRUE(f.m.compose->isErr);
  EXPECT_EQ(f.m.compose->statusMsg, "PGP: no plugin with the message_compose permission is installed");

  // The central switch sends a protected send this way too.
  f.m.Update(send(false, true));
  EXPECT_TRUE(f.m.outbox->pendingSends.empty());
  EXPECT_EQ(f.m.compose->statusMsg, "PGP: no plugin with the message_compose permission is installed");
}

}  // namespace
}  // namespace lp::ui::test
