// The keychain layer against a real Secret Service (gnome-keyring in a
// private D-Bus session, started by with_keyring.sh). The Unlocked suite runs
// with an unlocked login keyring, the Locked suite with none unlocked.
#include <gtest/gtest.h>

#include "base/context.h"
#include "base/fs.h"
#include "base/process.h"
#include "config/config.h"
#include "config/keychain.h"
#include "support/status.h"
#include "support/testsupport.h"

namespace lp::config {
namespace {

using test::ScopedEnv;
using test::TempDir;

std::string Session() {
  const char* v = std::getenv("LARKPOST_KEYRING_SESSION");
  return v ? v : "";
}

// What secret-tool itself reports for an item, bypassing our layer.
std::string RawLookup(const std::string& key) {
  auto r = RunCommand(Context::Background().WithTimeout(std::chrono::seconds(5)),
                      {"secret-tool", "lookup", "application", "larkpost", "key", key});
  if (!r || !r->ok()) return "<missing>";
  std::string v = r->Out;
  while (!v.empty() && v.back() == '\n') v.pop_back();  // the store sent one line end
  return v;
}

std::string RawSearch(const std::string& key) {
  auto r = RunCommand(Context::Background().WithTimeout(std::chrono::seconds(5)),
                      {"secret-tool", "search", "--all", "application", "larkpost", "key", key});
  return r ? r->Out + r->Err : "";
}

class Unlocked : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Session(), "unlocked") << "run through with_keyring.sh unlocked";
    ResetKeyringStateForTesting();
  }
};

TEST_F(Unlocked, SelfTestPassesAndLeavesNothingBehind) {
  EXPECT_EQ(KeyringStatus(), std::make_pair(true, std::string()));
  EXPECT_EQ(RawLookup("selftest"), "<missing>");
}

TEST_F(Unlocked, StoreLookUpAndClearRealItems) {
  const std::string pw = "correct horse\nbattery staple";
  ASSERT_TRUE(StoreAccountPassword("live-1", pw));
  EXPECT_EQ(GetAccountPassword("live-1", "Live"), pw);
  std::string item = RawSearch("account:live-1");
  EXPECT_NE(item.find("label = larkpost"), std::string::npos) << item;
  EXPECT_NE(item.find("attribute.application = larkpost"), std::string::npos) << item;

  ASSERT_TRUE(StoreOAuth2RefreshToken("live-1", "1//refresh-live"));
  EXPECT_EQ(GetOAuth2RefreshToken("live-1", ""), "1//refresh-live");
  ASSERT_TRUE(StoreAIKey("openai", "sk-live-000111"));
  EXPECT_EQ(GetAIKey("openai"), "sk-live-000111");
  ASSERT_OK(StorePluginSecret("org.example", "api_token", "tok-123456"));
  EXPECT_EQ(GetPluginSecret("org.example", "api_token"), std::make_pair(std::string("tok-123456"), true));

  // Replacing a value keeps one item with the new value.
  ASSERT_TRUE(StoreAccountPassword("live-1", "second-value"));
  EXPECT_EQ(GetAccountPassword("live-1", ""), "second-value");

  DeleteAccountPassword("live-1", "Live");
  EXPECT_EQ(GetAccountPassword("live-1", "Live"), "");
  DeleteOAuth2Secrets("live-1", "Live");
  EXPECT_EQ(RawLookup("oauth2_refresh:live-1"), "<missing>");
  EXPECT_OK(DeletePluginSecret("org.example", "api_token"));
  EXPECT_EQ(GetPluginSecret("org.example", "api_token").second, false);
  // The real secret-tool clears an entry that is not there without a fault.
  EXPECT_OK(DeletePluginSecret("org.example", "api_token"));
}

TEST_F(Unlocked, LegacyNameEntryIsFound) {
  ASSERT_OK(storeSecret("account:Old Name", "legacy-password"));
  EXPECT_EQ(GetAccountPassword("fresh-id", "Old Name"), "legacy-password");
  DeleteAccountPassword("fresh-id", "Old Name");
  EXPECT_EQ(RawLookup("account:Old Name"), "<missing>");
}

TEST_F(Unlocked, ConfigSaveMovesSecretsAndLoadBringsThemBack) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path());
  Config c = DefaultConfig();
  AccountConfig a;
  a.Name = "Live";
  a.Provider = "Gmail";
  a.AuthMethod = "oauth2";
  a.RefreshToken = "1//live-refresh-token";
  c.Accounts.push_back(a);
  AccountConfig b;
  b.Name = "Pw";
  b.Password = "live-password-1";
  c.Accounts.push_back(b);
  c.AI.ClaudeKey = "sk-ant-live-1";
  std::vector<std::string> warnings;
  ASSERT_OK(Save(c, &warnings));
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  std::string file = *ReadFile(dir.Join("larkpost/config.toml"));
  for (const char* secret : {"1//live-refresh-token", "live-password-1", "sk-ant-live-1"}) {
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(RawLookup("account:" + c.Accounts[1].ID), "live-password-1");

  Config back;
  ASSERT_OK(Load(back));
  EXPECT_EQ(back.Accounts[0].RefreshToken, "1//live-refresh-token");
  EXPECT_EQ(back.Accounts[0].AuthMethod, "oauth2") << "no password, a refresh token in the keychain";
  EXPECT_EQ(back.Accounts[1].Password, "live-password-1");
  EXPECT_EQ(back.AI.ClaudeKey, "sk-ant-live-1");
}

TEST_F(Unlocked, SwitchedOffTheSecretsStayInTheFile) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path());
  ScopedEnv off("LARKPOST_DISABLE_KEYRING", "1");
  Config c = DefaultConfig();
  AccountConfig a;
  a.Name = "Off";
  a.Password = "password-in-file";
  c.Accounts.push_back(a);
  std::vector<std::string> warnings;
  ASSERT_OK(Save(c, &warnings));
  EXPECT_NE(ReadFile(dir.Join("larkpost/config.toml"))->find("password = \"password-in-file\""), std::string::npos);
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(RawLookup("account:" + c.Accounts[0].ID), "<missing>");
}

TEST_F(Unlocked, WithoutSecretToolOnThePath) {
  TempDir empty;
  ScopedEnv path("PATH", empty.path());
  EXPECT_EQ(KeyringStatus(), std::make_pair(false, std::string("secret-tool is not installed")));
  EXPECT_FALSE(StoreAccountPassword("x", "value-1234"));
}

class Locked : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Session(), "locked") << "run through with_keyring.sh locked";
    ResetKeyringStateForTesting();
  }
};

TEST_F(Locked, LockedKeychainIsReportedAndSecretsStayInTheFile) {
  EXPECT_EQ(KeyringStatus(), std::make_pair(false, std::string("keychain is locked or unreachable (store failed)")));
  EXPECT_EQ(GetAccountPassword("any", "Any"), "");
  EXPECT_EQ(StorePluginSecret("p", "k", "1234567").error().text(),
            "system keychain unavailable: keychain is locked or unreachable (store failed)");

  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path());
  Config c = DefaultConfig();
  AccountConfig a;
  a.Name = "Locked";
  a.Password = "locked-password";
  c.Accounts.push_back(a);
  std::vector<std::string> warnings;
  ASSERT_OK(Save(c, &warnings));
  EXPECT_NE(ReadFile(dir.Join("larkpost/config.toml"))->find("locked-password"), std::string::npos);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("keychain is locked or unreachable (store failed)"), std::string::npos);

  Config back;
  ASSERT_TRUE(Load(back)) << "a locked keychain never fails a load";
  EXPECT_EQ(back.Accounts[0].Password, "locked-password");
}

}  // namespace
}  // namespace lp::config
