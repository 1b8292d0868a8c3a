// Stored rules and personal spelling words.
#include "db_support.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::db::test {
namespace {

using RulesTest = StoreTest;

// Leaves ID, Enabled and CreatedAt at their defaults, so UpsertRule inserts a new rule; a test
// that means to edit a stored one sets ID itself.
RuleRecord Rule(std::string name, int64_t priority) {
  RuleRecord r;
  r.Name = std::move(name);
  r.Priority = priority;
  r.JSON = "{\"match\":\"all\"}";
  return r;
}

TEST_F(RulesTest, UpsertListAndOrder) {
  RuleRecord a = Rule("a", 2);
  a.CreatedAt = TimeFromUnix(1000);  // ignored on insert
  // Taken in whole seconds, so the comparison below holds even when the insert falls within the
  // same second.
  int64_t before = UnixSeconds(NowSeconds());
  int64_t ida = *db_->UpsertRule(a);
  int64_t idb = *db_->UpsertRule(Rule("b", 2));
  int64_t idc = *db_->UpsertRule(Rule("c", 1));
  auto list = db_->ListRules();
  ASSERT_EQ(list->size(), 3u);
  // Lower numbers come first: c was inserted last but has priority 1, ahead of a and b with 2.
  EXPECT_EQ((*list)[0].ID, idc);
  EXPECT_EQ((*list)[1].ID, ida);  // same priority: by id
  EXPECT_EQ((*list)[2].ID, idb);
  EXPECT_GE(UnixSeconds((*list)[1].CreatedAt), before);
  EXPECT_TRUE((*list)[1].Enabled);

  Time created = (*list)[1].CreatedAt;
  RuleRecord edit = (*list)[1];
  edit.Name = "a2";
  edit.Enabled = false;
  // An edit cannot move the creation time either; the stored one is compared below.
  edit.CreatedAt = TimeFromUnix(5);
  EXPECT_EQ(*db_->UpsertRule(edit), ida);
  auto after = db_->ListRules();
  EXPECT_EQ((*after)[1].Name, "a2");
  EXPECT_FALSE((*after)[1].Enabled);
  EXPECT_EQ((*after)[1].CreatedAt, created);

  ASSERT_OK(db_->SetRuleEnabled(ida, true));
  // Moves c from the front to the back, as 9 is now the highest priority.
  ASSERT_OK(db_->SetRulePriority(idc, 9));
  EXPECT_EQ(db_->ListRules()->back().ID, idc);
}

TEST_F(RulesTest, EditOfDeletedRuleIsKeptAsNewRule) {
  int64_t id = *db_->UpsertRule(Rule("gone", 1));
  ASSERT_OK(db_->DeleteRule(id));
  RuleRecord edit = Rule("edited", 1);
  // Points the edit at the deleted row, so the save finds nothing to update and has to insert.
  edit.ID = id;
  auto saved = db_->UpsertRule(edit);
  ASSERT_OK(saved);
  EXPECT_NE(*saved, id);  // row ids are never reused
  auto list = db_->ListRules();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Name, "edited");
  EXPECT_EQ((*list)[0].ID, *saved);
}

TEST_F(RulesTest, SwapIsAllOrNothing) {
  int64_t a = *db_->UpsertRule(Rule("a", 2));
  int64_t b = *db_->UpsertRule(Rule("b", 3));
  // The arguments are pairs of rule and new priority: b gets 2 and a gets 3, which turns the order
  // a, b into b, a.
  ASSERT_OK(db_->SwapRulePriorities(b, 2, a, 3));
  auto list = db_->ListRules();
  EXPECT_EQ((*list)[0].ID, b);
  EXPECT_EQ((*list)[1].Priority, 3);

  // The first pair is valid and the second names no rule. Had the first been kept, the last
  // priority below would be 7 instead of 3.
  auto half = db_->SwapRulePriorities(a, 7, b + 100, 8);
  ASSERT_FALSE(half);
  EXPECT_THAT(half, FailsWith(kNotFound));
  EXPECT_EQ(db_->ListRules()->back().Priority, 3);  // a kept its priority
}

TEST_F(RulesTest, RenumberIsAllOrNothing) {
  int64_t a = *db_->UpsertRule(Rule("a", 5));
  int64_t b = *db_->UpsertRule(Rule("b", 5));
  int64_t c = *db_->UpsertRule(Rule("c", 9));
  // Priorities follow the position in the list, counted from 0, so b in third place ends with 2.
  ASSERT_OK(db_->RenumberRules({c, a, b}));
  auto list = *db_->ListRules();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].ID, c);
  EXPECT_EQ(list[1].ID, a);
  EXPECT_EQ(list[2].Priority, 2);

  // Had b been given position 0 before the missing rule stopped the call, it would tie with c and,
  // with its lower id, come first; c in front shows that the whole call was undone.
  EXPECT_THAT(db_->RenumberRules({b, a, c + 100}), FailsWith(kNotFound));
  EXPECT_EQ(db_->ListRules()->front().ID, c);  // nothing changed
}

TEST_F(RulesTest, SpellWords) {
  // Words are stored trimmed and in lower case, so this one and the next become a single entry.
  ASSERT_OK(db_->AddSpellWord("  LarkPost "));
  ASSERT_OK(db_->AddSpellWord("larkpost"));
  // A blank word is accepted without an error but adds no entry.
  ASSERT_OK(db_->AddSpellWord("   "));
  // Lower case covers letters beyond ASCII as well: Ñ is stored as ñ.
  ASSERT_OK(db_->AddSpellWord("Ñandú"));
  ASSERT_OK(db_->AddSpellWord("abc"));
  EXPECT_EQ(*db_->ListSpellWords(), (std::vector<std::string>{"abc", "larkpost", "ñandú"}));
  ASSERT_OK(db_->RemoveSpellWord("LARKPOST"));
  // Removing a word that is not in the list succeeds and changes nothing.
  ASSERT_OK(db_->RemoveSpellWord("never stored"));
  EXPECT_EQ(*db_->ListSpellWords(), (std::vector<std::string>{"abc", "ñandú"}));
}

}  // namespace
}  // namespace lp::db::test
