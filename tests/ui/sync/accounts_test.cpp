// Keeping the stored account rows in step with the configured accounts.
#include <gtest/gtest.h>

#include "model_support.h"
#include "ui/sync/accounts.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::ui {
namespace {

// Accounts start with a password, so a test about missing secrets has to clear it first.
config::AccountConfig configured(std::string id, std::string name) {
  config::AccountConfig a;
  a.ID = std::move(id);
  a.Name = std::move(name);
  a.Password = "pw-long-enough";
  return a;
}

// Each test gets a store of its own in a fresh directory. A failed ASSERT in SetUp keeps the test
// body from running, so the tests can use the store without checking it.
struct StoreTest : ::testing::Test {
  lp::test::TempDir dir;
  std::shared_ptr<db::DB> store;
  void SetUp() override {
    auto s = db::OpenPath(dir.Join("mail.db"));
    ASSERT_TRUE(s.has_value());
    store = *s;
  }
  std::vector<db::Mailbox> folders(int64_t account) {
    auto r = store->ListMailboxes(account);
    EXPECT_OK(r);
    return r ? *r : std::vector<db::Mailbox>{};
  }
};

TEST_F(StoreTest, ImportsNewAccountsWithAStarterInboxAndSkipsIncompleteOnes) {
  // Only the first entry is complete: the second has no ID, and the third has a name of nothing
  // but blanks. The first one's name is stored without the blanks around it.
  std::vector<config::AccountConfig> cfgs{configured("a1", "  Home "), configured("", "NoID"),
                                          configured("a3", "   ")};
  auto msg = loadAccounts(store.get(), 7, cfgs);
  ASSERT_FALSE(msg.Err) << msg.Err->text();
  // The number handed to loadAccounts comes back unchanged in its message.
  EXPECT_EQ(msg.ReadVersion, 7u);
  ASSERT_EQ(msg.Accounts.size(), 1u);
  EXPECT_EQ(msg.Accounts[0].Name, "Home");
  EXPECT_EQ(msg.Accounts[0].ConfigID, "a1");
  ASSERT_EQ(msg.Mailboxes.size(), 1u);
  EXPECT_EQ(msg.Mailboxes[0].Name, "INBOX");
  EXPECT_EQ(msg.Mailboxes[0].DisplayName, "Inbox");
  EXPECT_EQ(msg.Mailboxes[0].Delimiter, "/");

  // Loading again changes nothing.
  auto again = loadAccounts(store.get(), 8, cfgs);
  ASSERT_EQ(again.Accounts.size(), 1u);
  // The same row ID shows that the stored row was found again, not replaced by a new one.
  EXPECT_EQ(again.Accounts[0].ID, msg.Accounts[0].ID);
  EXPECT_EQ(again.Mailboxes.size(), 1u);
}

TEST_F(StoreTest, AdoptsTheLowestOrphanOfTheSameNameKeepingItsColour) {
  // Neither gone-1 nor gone-2 is configured, so both rows are orphans. The second name equals Work
  // only once its leading blank is ignored, and the row added first has the lower ID.
  auto low = store->AddAccount("gone-1", "Work", "#112233");
  auto high = store->AddAccount("gone-2", " Work", "#445566");
  ASSERT_TRUE(low && high);
  test::AddAccount(*store, "", "unrelated", {});
  auto rows = ensureConfiguredAccounts(*store, {}, {configured("new", "Work")});
  ASSERT_OK(rows);
  auto adopted = store->GetAccount(*low);
  ASSERT_OK(adopted);
  EXPECT_EQ(adopted->ConfigID, "new");
  EXPECT_EQ(adopted->Color, "#112233");
  auto orphan = store->GetAccount(*high);
  ASSERT_OK(orphan);
  EXPECT_EQ(orphan->ConfigID, "gone-2");
  // The adopted row, the other orphan and the unrelated one. A fourth would mean that the
  // configured account was added anew instead of taking over an orphan.
  EXPECT_EQ(rows->size(), 3u);
}

TEST(AccountConfigFor, FindsByIdElseByUniqueExactName) {
  std::vector<config::AccountConfig> cfgs{configured("a", "Home"), configured("b", "Twin"), configured("c", "Twin")};
  // A matching ID wins whatever the row's name is. The name counts only for a row without an ID,
  // and then it must match in case and belong to a single account, so home and Twin find nothing.
  // The ID zz matches no account, and the row's name Home is not tried in its place.
  struct Case {
    db::Account row;
    std::string wantID;  // empty: not found
  } cases[] = {
      {{1, "b", "Anything", 0, ""}, "b"},
      {{2, "", "Home", 0, ""}, "a"},
      {{3, "", "home", 0, ""}, ""},
      {{4, "", "Twin", 0, ""}, ""},
      {{5, "zz", "Home", 0, ""}, ""},
  };
  for (const auto& c : cases) {
    auto r = accountConfigFor(cfgs, c.row);
    if (c.wantID.empty()) {
      // This has to be an ASSERT, since the error read below exists only when there is no value.
      ASSERT_FALSE(r.has_value()) << c.row.ID;
      EXPECT_THAT(r, FailsWith(kNoAccountSettings));
      EXPECT_EQ(r.error().text(), std::string(kNoAccountSettings.Text) + " \"" + c.row.Name + "\"");
    } else {
      ASSERT_TRUE(r.has_value()) << c.row.ID;
      EXPECT_EQ(r->ID, c.wantID);
    }
  }
}

TEST(SortAccounts, ConfigurationOrderThenUnconfiguredInStoreOrder) {
  std::vector<config::AccountConfig> cfgs{configured("b", "B"), configured("a", "A")};
  // Rows 1 and 3 have no configured account and stand around the configured ones, so a plain sort
  // by row ID would not pass.
  std::vector<db::Account> rows{{1, "", "X", 0, ""}, {2, "a", "A", 0, ""}, {3, "", "Y", 0, ""}, {4, "b", "B", 0, ""}};
  auto sorted = sortAccountsByConfigOrder(rows, cfgs);
  std::vector<int64_t> ids;
  for (const auto& a : sorted) ids.push_back(a.ID);
  // The configuration lists b before a, which gives rows 4 and 2; rows 1 and 3 follow in the order
  // they came.
  EXPECT_EQ(ids, (std::vector<int64_t>{4, 2, 1, 3}));
}

TEST(Credentials, MissingSecretsAndTheirErrors) {
  auto oauth = configured("o", "O");
  oauth.AuthMethod = "oauth2";
  oauth.Password.clear();
  EXPECT_TRUE(anyAccountNeedsKeychain({oauth}));
  // For oauth2 the refresh token is the secret that counts: the password is still empty here, yet
  // nothing is missing any more.
  oauth.RefreshToken = "token";
  EXPECT_FALSE(anyAccountNeedsKeychain({oauth}));
  auto pw = configured("p", "P");
  EXPECT_FALSE(anyAccountNeedsKeychain({pw}));
  pw.Password.clear();
  // One account without its secret is enough, even beside one that has its own.
  EXPECT_TRUE(anyAccountNeedsKeychain({oauth, pw}));

  EXPECT_FALSE(looksLikeMissingCredential(std::nullopt));
  // The telling words are recognised behind a protocol prefix, while an ordinary connection error
  // below is not taken for a missing secret.
  EXPECT_TRUE(looksLikeMissingCredential(Error("imap: Empty username or password")));
  EXPECT_TRUE(looksLikeMissingCredential(Error("oauth: no refresh token stored")));
  EXPECT_FALSE(looksLikeMissingCredential(Error("connection refused")));
}

}  // namespace
}  // namespace lp::ui
