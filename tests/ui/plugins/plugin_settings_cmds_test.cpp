// The plugin settings screen's commands (secret presence, save and clear,
// the configuration test) and automatic processing's listener and ages.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_secrets.h"
#include "model_support.h"
#include "plugin/events.h"
#include "plugin/manager.h"
#include "plugin/plugin_fixture.h"
#include "ui/model/plugin_msgs.h"
#include "ui/plugins/plugin_events.h"
#include "ui/plugins/plugin_settings.h"

namespace lp::ui::test {
namespace {

using namespace std::chrono_literals;

// A bool stands between the two secrets, so code that treats every setting as a secret is noticed,
// and the second secret lets one be stored while the other is missing.
constexpr const char* kSecretsManifestExtra = R"(capabilities = ["plugin.test"]
[[settings]]
key = "token"
label = "Token"
type = "secret"
[[settings]]
key = "fast"
label = "Fast"
type = "bool"
[[settings]]
key = "backup"
label = "Backup token"
type = "secret"
)";

// The folders are named a, b and c while the manifests say sec, plain and broken, so lookups have
// to go by manifest ID. The scripts are run from root later on, so the caller must keep the
// directory for as long as it uses the registry.
std::shared_ptr<plugin::Manager> Registry(lp::test::TempDir& root) {
  lp::test::WritePlugin(root.path(), "a", lp::test::ManifestText("sec", kSecretsManifestExtra),
                        lp::test::PyScript("reply({'message': '  reached the service  '})"));
  // This plugin declares neither a secret nor the plugin.test capability, which makes it the
  // negative case for both the presence and the test command.
  lp::test::WritePlugin(root.path(), "b", lp::test::ManifestText("plain", "[[settings]]\nkey = \"on\"\nlabel = \"On\"\ntype = \"bool\"\n"),
                        lp::test::PyScript("reply()"));
  lp::test::WritePlugin(root.path(), "c", lp::test::ManifestText("broken", "capabilities = [\"plugin.test\"]"),
                        lp::test::PyScript("reply(ok=False, error={'code': 'bad_key', 'message': 'key rejected'})"));
  auto [m, st] = plugin::Discover(root.path());
  EXPECT_TRUE(st);
  return m;
}

// A missing command is recorded as a failure and answered with an empty message, so the caller's
// check of the message type ends the test instead of an empty function being called.
tui::Msg RunOne(const tui::Cmd& c) {
  EXPECT_TRUE(c);
  return c ? c() : tui::Msg();
}

TEST(PluginSecretCommands, PresenceAsksOnlyForDeclaredSecretsAndCarriesNoValue) {
  SecretsGuard g;
  // The fake store files a value under the plugin's ID and the setting's key, joined by a colon.
  g.store->values["sec:token"] = "s3cret-value";
  lp::test::TempDir root;
  auto reg = Registry(root);

  tui::Msg msg = RunOne(loadSecretPresenceCmd(reg, "sec"));
  const auto* p = msg.as<PluginSecretPresenceMsg>();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->PluginID, "sec");
  // The answer holds a flag for each declared secret, false for the one without a value, and
  // leaves out the bool setting "fast".
  EXPECT_EQ(p->Set, (std::map<std::string, bool>{{"token", true}, {"backup", false}}));

  // No secret declared, an unknown plugin, no registry: nothing to ask.
  EXPECT_FALSE(loadSecretPresenceCmd(reg, "plain"));
  EXPECT_FALSE(loadSecretPresenceCmd(reg, "nope"));
  EXPECT_FALSE(loadSecretPresenceCmd(nullptr, "sec"));
}

TEST(PluginSecretCommands, SaveAndClearReportWhatTheStoreDid) {
  SecretsGuard g;
  struct Case {
    bool clear;
    std::string failWith;
  };
  for (const Case& c : {Case{false, ""}, Case{true, ""}, Case{false, "system keychain unavailable: locked"},
                        Case{true, "system keychain unavailable: locked"}}) {
    g.store->failWith = c.failWith;
    // The value is put back in each round because the successful cases before it have changed or
    // removed it.
    g.store->values["sec:token"] = "old-value";
    tui::Msg msg = RunOne(saveSecretCmd(c.clear, "sec", "token", c.clear ? "" : "new-value"));
    const auto* r = msg.as<PluginSecretSavedMsg>();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->PluginID, "sec");
    EXPECT_EQ(r->Key, "token");
    EXPECT_EQ(r->Cleared, c.clear);
    EXPECT_EQ(r->Err.has_value(), !c.failWith.empty());
    if (r->Err) {
      EXPECT_EQ(r->Err->text(), c.failWith);
    }
    // A failed save or clear must leave the old value in place; only a successful one may change
    // what the store returns.
    const std::string want = !c.failWith.empty() ? "old-value" : c.clear ? "" : "new-value";
    EXPECT_EQ(g.store->Get("sec", "token").first, want) << c.clear << c.failWith;
  }
}

TEST(PluginSecretCommands, TheKeychainRefusesAShortSecretBeforeAnythingElse) {
  // With the keyring switched off the test never reaches the keychain of the machine it runs on.
  lp::test::ScopedEnv off("LARKPOST_DISABLE_KEYRING", "1");
  KeyringPluginSecrets k;
  // "short" has 5 characters, one below the minimum. The length error appears although the keyring
  // is off, which shows that the length is checked first.
  auto st = k.Set("sec", "token", "short");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "secret must be at least 6 characters");
  // At 11 characters this one passes the length check and fails at the keychain instead.
  st = k.Set("sec", "token", "long enough");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("system keychain unavailable: ")) << st.error().text();
  EXPECT_FALSE(k.Get("sec", "token").second);
}

TEST(PluginTestCommand, AnswersTheRepliesAndTheFailures) {
  lp::test::TempDir root;
  auto reg = Registry(root);
  tui::Msg msg = RunOne(testPluginCmd(reg, Context::Background(), "sec"));
  const auto* ok = msg.as<PluginTestResultMsg>();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->PluginID, "sec");
  ASSERT_FALSE(ok->Err) << ok->Err->text();
  EXPECT_TRUE(ok->Response.OK);
  EXPECT_NE(ok->Response.Data.find("reached the service"), std::string::npos);

  struct Case {
    std::string id;
    std::string inErr;
  };
  // Three different causes end up in the same Err field: the plugin answers with an error, it
  // lacks the capability, or the registry does not know it.
  for (const Case& c : {Case{"broken", "key rejected"}, Case{"plain", "plugin.test"}, Case{"nope", "unknown plugin"}}) {
    msg = RunOne(testPluginCmd(reg, Context::Background(), c.id));
    const auto* r = msg.as<PluginTestResultMsg>();
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->Err) << c.id;
    EXPECT_NE(r->Err->text().find(c.inErr), std::string::npos) << r->Err->text();
  }

  auto [ctx, cancel] = Context::Background().WithCancel();
  // The context is cancelled before the command runs, so even the plugin that answered above must
  // report the cancellation.
  cancel();
  msg = RunOne(testPluginCmd(reg, ctx, "sec"));
  ASSERT_TRUE(msg.as<PluginTestResultMsg>()->Err);
  EXPECT_NE(msg.as<PluginTestResultMsg>()->Err->text().find("context canceled"), std::string::npos);
}

TEST(PluginEventListener, AnswersTheNextUpdateOrNothingOnceItsContextEnds) {
  auto q = std::make_shared<plugin::EventUpdates>();
  auto [ctx, cancel] = Context::Background().WithCancel();
  // The command is built once and called twice below; each call answers at most one update.
  tui::Cmd listen = listenPluginEventsCmd(q, ctx);
  ASSERT_TRUE(listen);
  plugin::EventUpdate u;
  u.PluginID = "p";
  u.MessageID = 7;
  // Sending happens on the same thread before anyone listens, so the queue has to hold the update
  // until listen() takes it.
  ASSERT_TRUE(q->Send(Context::Background(), u));
  tui::Msg msg = listen();
  ASSERT_TRUE(msg.as<PluginEventMsg>());
  EXPECT_EQ(msg.as<PluginEventMsg>()->Update.MessageID, 7);

  // A listener waiting when the context is cancelled ends without a message.
  std::thread later([cancel = cancel] {
    // The delay gives the main thread time to enter listen(), so that the cancellation arrives
    // while it is waiting.
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_TRUE(listen().empty());
  later.join();
  EXPECT_FALSE(listenPluginEventsCmd(nullptr, ctx));
}

TEST(PluginEventAge, Boundaries) {
  // One fixed time is used both to build the event times and as the reference, so the boundaries
  // are exact however long the test takes.
  const plugin::EventTime now = std::chrono::system_clock::now();
  struct Case {
    std::chrono::seconds ago;
    const char* want;
  };
  const Case cases[] = {
      {59s, "just now"},        {60s, "1m ago"},         {59min + 59s, "59m ago"}, {1h, "1h ago"},
      {23h + 59min, "23h ago"}, {24h, "1d ago"},         {-5min, "just now"},      {0s, "just now"},
      {49h, "2d ago"},
  };
  // Ages round down to whole units: 59 minutes and 59 seconds is still 59m, and 49 hours is 2d.
  // The negative age puts the event five minutes in the future, which reads as just now.
  for (const Case& c : cases) EXPECT_EQ(pluginEventAge(now - c.ago, now), c.want) << c.ago.count();
}

}  // namespace
}  // namespace lp::ui::test
