// The configuration record: defaults, normalisers and the helper methods.
#include <gtest/gtest.h>

#include <set>

#include "config/config.h"
#include "support/testsupport.h"

namespace lp::config {
namespace {

using test::ScopedEnv;

// Unsets the three client variables while it is in scope, so the results do not depend on the
// machine running the tests. It is declared first in a block: objects are destroyed in reverse
// order, so a ScopedEnv set after it goes away before it does.
struct OAuthEnv {
  ScopedEnv g{"LARKPOST_GOOGLE_CLIENT_ID", std::nullopt};
  ScopedEnv s{"LARKPOST_GOOGLE_CLIENT_SECRET", std::nullopt};
  ScopedEnv m{"LARKPOST_MS_CLIENT_ID", std::nullopt};
};

TEST(ConfigModel, DefaultsMatchTheDocumentedValues) {
  OAuthEnv env;
  Config c = DefaultConfig();
  EXPECT_FALSE(c.AgentPermissions.has_value());
  EXPECT_EQ(c.Theme, "catppuccin-mocha");
  EXPECT_TRUE(c.Display.Icons);
  EXPECT_EQ(c.Display.DateFormat, "relative");
  EXPECT_EQ(c.Display.AccountsWidthPercent, 28);
  EXPECT_EQ(c.Display.MessagesHeightPercent, 40);
  EXPECT_EQ(c.Display.SendMaxAttempts, 3);
  EXPECT_EQ(c.Display.SendDelaySeconds, 5);
  EXPECT_EQ(c.Display.Images, "auto");
  EXPECT_EQ(c.Display.TagStyle, "pills");
  EXPECT_EQ(c.Display.TagEnds, "square");
  EXPECT_TRUE(c.Display.Shadow);
  EXPECT_FALSE(c.Display.MouseSupport);
  EXPECT_EQ(c.Feed.MaxBodyMiB, 10);
  EXPECT_EQ(c.Updates.CheckIntervalHours, 24);
  EXPECT_EQ(c.AI.OllamaURL, "http://localhost:11434");
  EXPECT_EQ(c.AI.OllamaModel, "llama3.2");
  EXPECT_EQ(c.AI.SavePath, "~/");
  EXPECT_EQ(c.OAuth.GoogleClientID, "");
  EXPECT_EQ(c.OAuth.MSClientID, kBuiltinMSClientID);
  EXPECT_EQ(kBuiltinMSClientID.size(), 36u);
  EXPECT_TRUE(c.Accounts.empty());
  EXPECT_TRUE(c.Plugins.empty());
}

// The arguments are the file's Google id, Google secret and Microsoft id, then the flag that turns
// Google off. Each block starts from its own cleared environment, so a variable set in one case
// cannot decide the next.
TEST(ConfigModel, ResolveOAuthPrefersEnvironmentOverFileOverDefaults) {
  {
    OAuthEnv env;
    // The variable is trimmed before use. The file's secret belongs to the file's id, and keeping
    // it beside env-id would pair credentials that do not match.
    ScopedEnv id("LARKPOST_GOOGLE_CLIENT_ID", "  env-id  ");
    auto o = resolveOAuth("file-id", "file-secret", "", false);
    EXPECT_EQ(o.GoogleClientID, "env-id");
    EXPECT_EQ(o.GoogleClientSecret, "") << "a different id drops the file's secret";
  }
  {
    OAuthEnv env;
    // Ids are compared after trimming, so " file-id " and "file-id" count as the same. The flag
    // reaches GoogleDisabled without clearing the id's secret.
    ScopedEnv id("LARKPOST_GOOGLE_CLIENT_ID", "file-id");
    auto o = resolveOAuth(" file-id ", "file-secret", "", true);
    EXPECT_EQ(o.GoogleClientSecret, "file-secret") << "the same id keeps the secret";
    EXPECT_TRUE(o.GoogleDisabled);
  }
  {
    OAuthEnv env;
    // The secret can be overridden alone: the id still comes from the file.
    ScopedEnv secret("LARKPOST_GOOGLE_CLIENT_SECRET", "env-secret");
    auto o = resolveOAuth("id", "file-secret", "", false);
    EXPECT_EQ(o.GoogleClientSecret, "env-secret");
  }
  {
    OAuthEnv env;
    auto o = resolveOAuth("", "only-a-secret", "", false);
    EXPECT_EQ(o.GoogleClientID, "");
    EXPECT_EQ(o.GoogleClientSecret, "") << "a secret without an id is dropped";
    EXPECT_EQ(o.MSClientID, kBuiltinMSClientID);
  }
  {
    OAuthEnv env;
    EXPECT_EQ(resolveOAuth("", "", " file-ms ", false).MSClientID, " file-ms ") << "taken as given";
    ScopedEnv ms("LARKPOST_MS_CLIENT_ID", " env-ms ");
    EXPECT_EQ(resolveOAuth("", "", "file-ms", false).MSClientID, "env-ms");
    // This hides the value set by ms, which is still in scope. Three spaces trim to nothing, and
    // with no id from the file either, the built-in one applies.
    ScopedEnv blank("LARKPOST_MS_CLIENT_ID", "   ");
    EXPECT_EQ(resolveOAuth("", "", "", false).MSClientID, kBuiltinMSClientID) << "blank does not count";
  }
}

TEST(ConfigModel, Normalisers) {
  // Plain function pointers let one loop drive all four normalisers. A value outside the known set
  // falls back to that setting's default, and near misses count as unknown: "rounded" gives
  // "square", not "round".
  struct Case {
    std::string (*fn)(std::string_view);
    const char* in;
    const char* want;
  } cases[] = {
      {NormalizeDisplayDensity, " Comfortable ", "comfortable"},
      {NormalizeDisplayDensity, "cozy", "compact"},
      {NormalizeDisplayDensity, "", "compact"},
      {NormalizePaneCorners, "ROUND", "round"},
      {NormalizePaneCorners, "rounded", "square"},
      {NormalizeTagStyle, " Glyph-Pills", "glyph-pills"},
      {NormalizeTagStyle, "tag-icons", "tag-icons"},
      {NormalizeTagStyle, "fancy", "pills"},
      {NormalizeTagEnds, "None", "none"},
      {NormalizeTagEnds, "pointy", "square"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.in), c.want) << c.in;
  // Case and outer spaces are ignored, but the whole name has to match: "vt220" is not accepted
  // for sharing its start with the others.
  EXPECT_TRUE(IsRetroTerminalTheme(" VT100 "));
  EXPECT_TRUE(IsRetroTerminalTheme("vt52"));
  EXPECT_FALSE(IsRetroTerminalTheme("vt220"));
}

TEST(ConfigModel, NormalizeTagHex) {
  // The short form doubles each digit, so #AbC becomes #aabbcc.
  EXPECT_EQ(NormalizeTagHex("  #AbC "), "#aabbcc");
  EXPECT_EQ(NormalizeTagHex("#A0b1C2"), "#a0b1c2");
  // Unlike the normalisers above there is no default to fall back on. Refused are a wrong digit
  // count, a missing hash, a digit outside hex and a space after the hash.
  for (const char* bad : {"#abcd", "abc", "abcdef", "#ggg", "#12345g", "", "#", "# abc"}) {
    EXPECT_EQ(NormalizeTagHex(bad), std::nullopt) << bad;
  }
}

// The names keep the original letter, so a test that overwrites an ID can still tell which account
// it is looking at.
Config ThreeAccounts() {
  Config c;
  for (const char* id : {"a", "b", "c"}) {
    AccountConfig a;
    a.ID = id;
    a.Name = std::string("name-") + id;
    c.Accounts.push_back(a);
  }
  return c;
}

// Joins the ids into one string such as "bac", which is unambiguous because the test ids are
// single letters.
std::string Order(const Config& c) {
  std::string s;
  for (const auto& a : c.Accounts) s += a.ID;
  return s;
}

TEST(ConfigModel, AccountLookupAndDefault) {
  Config c = ThreeAccounts();
  EXPECT_TRUE(c.AccountByID("b"));
  EXPECT_FALSE(c.AccountByID(" b")) << "no trimming";
  EXPECT_FALSE(c.AccountByID("b "));
  c.Accounts[0].ID = "";
  EXPECT_FALSE(c.AccountByID("")) << "an empty id finds nothing even when an account has one";
  // Put back because the checks below expect the first account to be "a".
  c.Accounts[0].ID = "a";

  EXPECT_EQ(c.DefaultAccount()->ID, "a") << "first account without a default";
  c.SetDefaultAccount("c");
  EXPECT_EQ(c.DefaultAccountID, "c");
  EXPECT_EQ(c.DefaultAccount()->ID, "c");
  EXPECT_EQ(c.ExplicitDefaultAccountID(), "c");
  // An id that no account has clears the default instead of leaving "c" in place.
  c.SetDefaultAccount("gone");
  EXPECT_EQ(c.DefaultAccountID, "");
  // Writing the field directly skips the check in SetDefaultAccount, so ExplicitDefaultAccountID
  // has to look the id up itself.
  c.DefaultAccountID = "gone";
  EXPECT_EQ(c.ExplicitDefaultAccountID(), "");
  EXPECT_FALSE(Config{}.DefaultAccount());
}

TEST(ConfigModel, ReorderAccounts) {
  Config c = ThreeAccounts();
  // Unknown and repeated ids are skipped, and accounts not named follow in their present order: b
  // first, then a and c.
  c.ReorderAccounts({"b", "zzz", "b"});
  EXPECT_EQ(Order(c), "bac");
  c.ReorderAccounts({"c", " ", "a"});
  EXPECT_EQ(Order(c), "cab");
  c.ReorderAccounts({});
  EXPECT_EQ(Order(c), "cab");
  // Two accounts sharing an id are each placed once.
  c.Accounts[1].ID = "c";
  // The order is now name-c, name-a, name-b with ids c, c, b. After b, the two accounts with id c
  // keep their relative order, and the size shows that neither was lost or doubled.
  c.ReorderAccounts({"b", "c", "c"});
  EXPECT_EQ(c.Accounts.size(), 3u);
  EXPECT_EQ(c.Accounts[0].ID, "b");
  EXPECT_EQ(c.Accounts[1].Name, "name-c");
  EXPECT_EQ(c.Accounts[2].Name, "name-a");
}

TEST(ConfigModel, SessionKeyAndOAuthPredicates) {
  AccountConfig a;
  // A blank ID counts as none, so the key is built from user and host.
  a.ID = "   ";
  a.User = "me";
  a.IMAPHost = "imap.example.org";
  EXPECT_EQ(a.SessionKey(), "me@imap.example.org");
  a.ID = " abc ";
  EXPECT_EQ(a.SessionKey(), "abc");
  a.AuthMethod = "oauth2";
  a.Provider = "Gmail";
  EXPECT_TRUE(a.UsesGoogleOAuth2());
  EXPECT_FALSE(a.UsesMicrosoftOAuth2());
  a.Provider = "Outlook";
  EXPECT_TRUE(a.UsesMicrosoftOAuth2());
  // The method is compared with its case, so "OAuth2" is not "oauth2".
  a.AuthMethod = "OAuth2";
  EXPECT_FALSE(a.UsesOAuth2());
}

TEST(ConfigModel, PluginSettersLeaveOtherCopiesAlone) {
  Config c;
  EXPECT_FALSE(c.PluginAutoEvents("p"));
  EXPECT_TRUE(c.PluginStoredSettings("p").empty());
  c.SetPluginSetting("p", "mode", std::string("fast"));
  // The copy is taken between two writes. It must keep its single setting, so the setters may not
  // write into storage that copies share.
  Config earlier = c;
  c.SetPluginSetting("p", "verbose", true);
  c.SetPluginAutoEvents("p", true);
  EXPECT_EQ(earlier.PluginStoredSettings("p").size(), 1u);
  EXPECT_FALSE(earlier.PluginAutoEvents("p"));
  auto s = c.PluginStoredSettings("p");
  EXPECT_EQ(s.size(), 2u);
  EXPECT_TRUE(c.PluginAutoEvents("p"));
  s["mode"] = std::string("changed");
  EXPECT_EQ(std::get<std::string>(c.PluginStoredSettings("p").at("mode")), "fast");
}

TEST(ConfigModel, NewAccountIDsAreDistinctHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; i++) {
    std::string id = newAccountID();
    // The length is asserted first because the hex check below would also pass for an empty
    // string.
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so 200 entries mean that no id came twice.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace lp::config
