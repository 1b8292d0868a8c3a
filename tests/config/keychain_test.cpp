// The keychain layer against a scripted secret-tool, and secret redaction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "config/fake_keyring.h"
#include "config/keychain.h"
#include "support/status.h"

namespace lp::config {
namespace {

using test::FakeKeyring;
using test::ScopedEnv;
using test::TempDir;

TEST(Keychain, DisableSwitchValues) {
  struct Case {
    std::optional<std::string> value;
    bool disabled;
  } cases[] = {{std::nullopt, false}, {"", false},    {"   ", false}, {"0", false},  {"FALSE", false},
               {" false ", false},    {"1", true},    {"yes", true},  {"true", true}, {"off", true}};
  for (const auto& c : cases) {
    ScopedEnv env("LARKPOST_DISABLE_KEYRING", c.value);
    EXPECT_EQ(keyringDisabled(), c.disabled) << (c.value ? *c.value : "(unset)");
  }
}

TEST(Keychain, DisabledReportsReasonWithoutRunningTheTool) {
  FakeKeyring fake;
  ScopedEnv off("LARKPOST_DISABLE_KEYRING", "1");
  EXPECT_EQ(KeyringStatus(), std::make_pair(false, std::string("credential storage disabled by LARKPOST_DISABLE_KEYRING")));
  EXPECT_FALSE(keyringUsable());
  EXPECT_FALSE(StoreAccountPassword("id", "password1"));
  EXPECT_EQ(GetAccountPassword("id", "name"), "");
  EXPECT_EQ(fake.ArgvLog(), "") << "no self-test while switched off";
}

TEST(Keychain, MissingToolMeansNotInstalled) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path());
  ScopedEnv on("LARKPOST_DISABLE_KEYRING", std::nullopt);
  ResetKeyringStateForTesting();
  EXPECT_FALSE(keyringInstalled());
  EXPECT_EQ(KeyringStatus(), std::make_pair(false, std::string("secret-tool is not installed")));
  EXPECT_EQ(GetAIKey("openai"), "");
}

TEST(Keychain, SelfTestOutcomes) {
  {
    FakeKeyring fake("storefail");
    EXPECT_EQ(KeyringStatus().second, "keychain is locked or unreachable (store failed)");
  }
  {
    FakeKeyring fake("mismatch");
    EXPECT_EQ(KeyringStatus().second, "keychain is locked or unreachable (readback failed)");
    EXPECT_FALSE(fake.Has("selftest")) << "the self-test item is cleared";
  }
  {
    FakeKeyring fake("ok");
    EXPECT_EQ(KeyringStatus(), std::make_pair(true, std::string()));
    EXPECT_FALSE(fake.Has("selftest"));
    // The outcome holds for the process: a keychain that breaks later is not noticed.
    fake.SetMode("storefail");
    EXPECT_TRUE(keyringUsable());
    // The switch still wins after a successful test.
    ScopedEnv off("LARKPOST_DISABLE_KEYRING", "yes");
    EXPECT_FALSE(keyringUsable());
  }
}

TEST(Keychain, ConcurrentFirstUseRunsOneSelfTest) {
  FakeKeyring fake;
  std::atomic<int> usable{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) threads.emplace_back([&] { usable += keyringUsable(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(usable.load(), 8);
  EXPECT_EQ(fake.Count("store --label=larkpost application larkpost key selftest"), 1);
}

TEST(Keychain, ItemsAreLabelledAndValuesGoOnStdinOnly) {
  FakeKeyring fake;
  const std::string value = "first line\nsecond \"line\" $(rm -rf /)";
  ASSERT_TRUE(StoreAccountPassword("acc1", value));
  EXPECT_EQ(fake.Item("account:acc1"), value + "\n");
  EXPECT_EQ(fake.ArgvLog().find("second"), std::string::npos) << fake.ArgvLog();
  EXPECT_EQ(fake.Count("store --label=larkpost application larkpost key account:acc1"), 1);
  EXPECT_EQ(GetAccountPassword("acc1", "Work"), value) << "trailing newline removed, inner kept";

  EXPECT_FALSE(StoreAccountPassword("", "pw"));
  EXPECT_FALSE(StoreAccountPassword("acc1", ""));
  ASSERT_TRUE(StoreOAuth2RefreshToken("acc1", "refresh-token-1"));
  EXPECT_EQ(GetOAuth2RefreshToken("acc1", ""), "refresh-token-1");
  ASSERT_TRUE(StoreAIKey("claude", "sk-ant-123456"));
  EXPECT_EQ(GetAIKey("claude"), "sk-ant-123456");
  EXPECT_EQ(fake.Item("ai:claude"), "sk-ant-123456\n");
}

TEST(Keychain, LegacyNameFallback) {
  FakeKeyring fake;
  fake.Put("account:Work", "legacy-pw");
  EXPECT_EQ(GetAccountPassword("newid", "Work"), "legacy-pw");
  fake.Put("account:newid", "current-pw");
  EXPECT_EQ(GetAccountPassword("newid", "Work"), "current-pw");
  EXPECT_EQ(GetAccountPassword("", "Work"), "legacy-pw");

  int before = fake.Count("lookup application larkpost key account:same");
  EXPECT_EQ(GetAccountPassword("same", "same"), "");
  EXPECT_EQ(fake.Count("lookup application larkpost key account:same") - before, 1) << "one look-up when name == id";
}

TEST(Keychain, DeletesClearIdAndLegacyName) {
  FakeKeyring fake;
  for (const char* k : {"account:id1", "account:Work", "oauth2:id1", "oauth2:Work", "oauth2_refresh:id1",
                        "oauth2_refresh:Work"}) {
    fake.Put(k, "value-123456");
  }
  DeleteAccountPassword("id1", "Work");
  EXPECT_FALSE(fake.Has("account:id1"));
  EXPECT_FALSE(fake.Has("account:Work"));
  EXPECT_TRUE(fake.Has("oauth2:id1"));
  DeleteOAuth2Secrets("id1", "Work");
  for (const char* k : {"oauth2:id1", "oauth2:Work", "oauth2_refresh:id1", "oauth2_refresh:Work"}) {
    EXPECT_FALSE(fake.Has(k)) << k;
  }
}

TEST(Keychain, PluginSecrets) {
  FakeKeyring fake;
  EXPECT_EQ(StorePluginSecret("p", "api_token", "").error().text(), "empty secret");
  EXPECT_EQ(StorePluginSecret("p", "api_token", "12345").error().text(), "secret must be at least 6 characters");
  // Characters, not bytes: five accented letters are still too short to mask.
  EXPECT_EQ(StorePluginSecret("p", "api_token", "ñññññ").error().text(), "secret must be at least 6 characters");
  ASSERT_OK(StorePluginSecret("p", "api_token", "123456"));
  EXPECT_EQ(GetPluginSecret("p", "api_token"), std::make_pair(std::string("123456"), true));
  fake.Put("plugin:p:short", "12345");
  EXPECT_EQ(GetPluginSecret("p", "short"), std::make_pair(std::string(), false));
  EXPECT_OK(DeletePluginSecret("p", "api_token"));
  EXPECT_FALSE(fake.Has("plugin:p:api_token"));

  fake.SetMode("refuse");
  EXPECT_EQ(StorePluginSecret("p", "api_token", "1234567").error().text(), "could not write to the system keychain");

  // A clear that secret-tool refuses is a failure: the secret is still there.
  fake.SetMode("ok");
  ASSERT_OK(StorePluginSecret("p", "api_token", "1234567"));
  fake.SetMode("clearfail");
  auto cleared = DeletePluginSecret("p", "api_token");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().text().rfind("could not clear the system keychain entry: secret-tool clear application "
                                         "larkpost key plugin:p:api_token: exit status 1: Cannot delete an item",
                                         0),
            0u)
      << cleared.error().text();
  EXPECT_EQ(cleared.error().text().find("1234567"), std::string::npos);
  EXPECT_TRUE(fake.Has("plugin:p:api_token"));

  ScopedEnv off("LARKPOST_DISABLE_KEYRING", "1");
  EXPECT_EQ(StorePluginSecret("p", "k", "1234567").error().text(),
            "system keychain unavailable: credential storage disabled by LARKPOST_DISABLE_KEYRING");
  EXPECT_EQ(DeletePluginSecret("p", "k").error().text(),
            "system keychain unavailable: credential storage disabled by LARKPOST_DISABLE_KEYRING");
}

TEST(Keychain, LookupErrorsNameTheCommandButNotTheValue) {
  FakeKeyring fake;
  auto r = secretTool({"lookup", "application", "larkpost", "key", "missing"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("secret-tool lookup application larkpost key missing: ", 0), 0u)
      << r.error().text();
  EXPECT_EQ(lookupSecret("missing"), "");
}

TEST(Keychain, HangingToolIsKilledAfterThreeSeconds) {
  FakeKeyring fake("hang");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(keyringUsable());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(KeyringStatus().second, "keychain is locked or unreachable (store failed)");
}

Config WithSecrets() {
  Config c;
  c.AI.OpenAIKey = "  sk-openai-0001  ";
  c.AI.ClaudeKey = "short7!";  // 7 bytes: redacted as a word of its own
  c.OAuth.GoogleClientSecret = "google-secret-1";
  c.OAuth.GoogleClientID = "client-id-is-not-secret";
  AccountConfig a;
  a.User = "someone@example.org";
  a.Password = "hunter22";
  a.RefreshToken = "refresh-abc-123";
  a.ClientSecret = "google-secret-1";
  c.Accounts.push_back(a);
  AccountConfig b;
  b.Password = "hunter22";
  c.Accounts.push_back(b);
  return c;
}

TEST(Redact, ConfiguredSecrets) {
  Config c = WithSecrets();
  EXPECT_EQ(secretValues(c),
            (std::vector<std::string>{"sk-openai-0001", "short7!", "google-secret-1", "hunter22", "refresh-abc-123"}));
  std::string text =
      "login hunter22 failed (hunter22); key sk-openai-0001 short7! token refresh-abc-123 for "
      "someone@example.org with client-id-is-not-secret, not short7!x";
  EXPECT_EQ(RedactSecrets(text, c),
            "login [redacted] failed ([redacted]); key [redacted] [redacted] token [redacted] for "
            "someone@example.org with client-id-is-not-secret, not short7!x");
}

// What a server echoes back of a password: encoded, quoted, escaped, or a
// password of one or two characters; the words around it stay whole.
TEST(Redact, EncodedEchoesAndShortSecrets) {
  Config c;
  AccountConfig a;
  a.User = "alice";
  a.Password = "alicepass";
  c.Accounts.push_back(a);
  AccountConfig q;
  q.User = "bob";
  q.Password = "p\"w\\x!";  // p"w\x!: quoted and escaped differ from it
  c.Accounts.push_back(q);
  AccountConfig s;
  s.User = "carol";
  s.Password = "ai";
  c.Accounts.push_back(s);
  struct Case {
    std::string text, want;
  } cases[] = {
      {"NO echo YWxpY2VwYXNz", "NO echo [redacted]"},                          // base64 of the password
      {"NO echo YWxpY2VwYXNz==", "NO echo [redacted]=="},                      // padded
      {"AUTHENTICATE PLAIN AGFsaWNlAGFsaWNlcGFzcw==", "AUTHENTICATE PLAIN [redacted]=="},  // \0alice\0alicepass
      {"a1 LOGIN alice \"alicepass\"", "a1 LOGIN alice \"[redacted]\""},
      {"LOGIN bob \"p\\\"w\\\\x!\"", "LOGIN bob \"[redacted]\""},                // IMAP-quoted form
      {"login ai rejected; IMAP connect failed", "login [redacted] rejected; IMAP connect failed"},
      {"password \"ai\" (YWk) wrong", "password \"[redacted]\" ([redacted]) wrong"},
      {"said: maintain aim", "said: maintain aim"},
  };
  for (const auto& k : cases) EXPECT_EQ(RedactSecrets(k.text, c), k.want) << k.text;
}

// A server echoes a password in whatever form it has it: inside a longer
// Base64 run at any of the three byte offsets a group can put it (a SASL
// PLAIN answer with another user's name), in hex of either case, or upper-
// or lower-cased. Each goes; the words around it, and text that only looks
// like an encoding, stay whole; a short password goes only as a word as
// written, never an ordinary word of another case.
TEST(Redact, EveryAlignmentEncodingAndCaseOfAnEcho) {
  Config c;
  AccountConfig a;
  a.User = "alice";
  a.Password = "Tr0ub4dor&3";
  c.Accounts.push_back(a);
  AccountConfig s;
  s.User = "carol";
  s.Password = "ai";
  c.Accounts.push_back(s);
  for (const char* pw : {"pässwörd-1", "?\?>>?\?>>"}) {
    AccountConfig d;
    d.User = "dave";
    d.Password = pw;
    c.Accounts.push_back(d);
  }
  struct Case {
    std::string text, want;
  } cases[] = {
      {"LOGIN dave PÄSSWÖRD-1 refused", "LOGIN dave [redacted] refused"},
      {"token=Pz8-Pj8_Pj4 (URL alphabet)", "token=[redacted] (URL alphabet)"},
      // Base64 of password + "~tail", "x" + password + "yz", "ab" + password + "c".
      {"NO [AUTHENTICATIONFAILED] VHIwdWI0ZG9yJjN+dGFpbA done", "NO [AUTHENTICATIONFAILED] [redacted]N+dGFpbA done"},
      {"echo: eFRyMHViNGRvciYzeXo.", "echo: eF[redacted]eXo."},
      {"echo: YWJUcjB1YjRkb3ImM2M.", "echo: YWJ[redacted]2M."},
      // "\0bob\0" + password: a name the configuration does not know.
      {"AUTHENTICATE PLAIN AGJvYgBUcjB1YjRkb3ImMw==", "AUTHENTICATE PLAIN AGJvYgB[redacted]w=="},
      {"AUTHENTICATE PLAIN AGFsaWNlAFRyMHViNGRvciYz", "AUTHENTICATE PLAIN [redacted]"},
      {"key 547230756234646f722633 end", "key [redacted] end"},
      {"key 547230756234646F722633 end", "key [redacted] end"},
      {"LOGIN FAILED FOR TR0UB4DOR&3 (tr0ub4dor&3, tR0Ub4DoR&3)", "LOGIN FAILED FOR [redacted] ([redacted], [redacted])"},
      {"prefix-Tr0ub4dor&3-suffix", "prefix-[redacted]-suffix"},
      {"login ai rejected; AI said: maintain aim", "login [redacted] rejected; AI said: maintain aim"},
      {"Your password VHIw is wrong, see eFRy and 5472", "Your password VHIw is wrong, see eFRy and 5472"},
  };
  for (const auto& k : cases) EXPECT_EQ(RedactSecrets(k.text, c), k.want) << k.text;
}

TEST(Redact, RegisteredSecretsAreCoveredAndForgotten) {
  Config c;
  RegisterSecret("ya29.access-token-value");
  RegisterSecret("tiny");  // short: redacted where it is a word of its own
  EXPECT_EQ(RedactSecrets("Bearer ya29.access-token-value tiny tinyhouse", c), "Bearer [redacted] [redacted] tinyhouse");
  ForgetSecret("tiny");
  ForgetSecret("ya29.access-token-value");
  EXPECT_EQ(RedactSecrets("Bearer ya29.access-token-value", c), "Bearer ya29.access-token-value");
}

TEST(Redact, SecretsReadFromTheKeychainAreCovered) {
  FakeKeyring fake;
  fake.Put("plugin:gpg:passphrase", "plugin-passphrase-9");
  ASSERT_TRUE(GetPluginSecret("gpg", "passphrase").second);
  EXPECT_EQ(RedactSecrets("plugin said plugin-passphrase-9", Config{}), "plugin said [redacted]");
}

TEST(Redact, ConcurrentRegistrationAndRedaction) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; i++) {
      std::string s = "concurrent-secret-" + std::to_string(i % 50);
      RegisterSecret(s);
      if (i % 3 == 0) ForgetSecret(s);
    }
  });
  RegisterSecret("stable-secret-xyz");
  for (int i = 0; i < 2000; i++) {
    ASSERT_EQ(RedactSecrets("x stable-secret-xyz y", Config{}), "x [redacted] y");
  }
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace lp::config
