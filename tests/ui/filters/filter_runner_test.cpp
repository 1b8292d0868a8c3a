// Rule selection, the store side of every action, and test and run over
// folders of a local-only account.
#include <gtest/gtest.h>

#include "filter/filter.h"
#include "store_support.h"
#include "support/status.h"
#include "ui/filters/filter_runner.h"
#include "ui/filters/filter_state.h"

namespace lp::ui {
namespace {

using test::StoreFixture;

// Encodes a rule with a single "contains" condition into the text that a record keeps in its JSON
// field, so the tests pass through the same decoding as stored rules. Actions that need no folder
// leave the target empty.
std::string ruleJSON(const std::string& field, const std::string& value, const std::string& action,
                     const std::string& target = "") {
  filter::Rule r;
  r.Match = "all";
  r.Conditions = {{field, "contains", value}};
  r.Action = {action, target};
  return filter::Encode(r);
}

// Account 0 makes a rule count for whatever account is asked: in the compile test rule 4 has
// account 0 and is found for account 3, while rule 3 belongs to account 2 alone.
db::RuleRecord rec(int64_t id, int64_t account, int64_t prio, std::string json, bool enabled = true) {
  db::RuleRecord r;
  r.ID = id;
  r.AccountID = account;
  r.Priority = prio;
  r.Enabled = enabled;
  r.JSON = std::move(json);
  return r;
}

// The record goes in with ID 0, and the id the store gives back is returned for tests that name
// one rule in a run.
int64_t addRule(db::DB& store, int64_t account, int64_t prio, std::string json, bool enabled = true) {
  auto id = store.UpsertRule(rec(0, account, prio, std::move(json), enabled));
  EXPECT_OK(id);
  return *id;
}

TEST(FilterRules, CompileSkipsDisabledAndUndecodableAndFirstMatchWins) {
  db::Message m;
  m.From = "news@substack.com";
  std::vector<db::RuleRecord> recs = {
      rec(1, 0, 0, ruleJSON("from", "substack", "archive"), false),  // disabled
      rec(2, 0, 1, "{not json"),                                    // does not decode
      rec(3, 2, 2, ruleJSON("from", "substack", "delete")),         // account 2 only
      rec(4, 0, 3, ruleJSON("from", "substack", "mark_read")),
      rec(5, 0, 4, ruleJSON("from", "substack", "spam")),
  };
  // Records 1 and 2 drop out, which leaves 3, 4 and 5. A record that cannot be decoded is passed
  // over and does not fail the whole set.
  auto rules = compileRules(recs);
  ASSERT_EQ(rules.size(), 3u);
  // All three remaining rules match the sender, so order decides. Account 2 gets rule 3, the
  // earliest; account 3 passes over it and gets rule 4, which stands before rule 5.
  const CompiledRule* in2 = firstMatch(rules, 2, m);
  const CompiledRule* in3 = firstMatch(rules, 3, m);
  ASSERT_TRUE(in2 && in3);
  EXPECT_EQ(in2->rec.ID, 3);
  EXPECT_EQ(in3->rec.ID, 4);  // the account-2 rule never touches account 3
  m.From = "someone@else";
  EXPECT_EQ(firstMatch(rules, 2, m), nullptr);
}

// The null argument stands where a server client would go, so the actions change the store alone.
// The steps use up the three inbox messages in turn: UID 1 is moved, UID 2 goes to junk, UID 3 is
// marked read and then deleted. Changing their order breaks the later checks, which end with an
// empty inbox.
TEST(FilterActions, StoreOnlyEffects) {
  StoreFixture s;
  auto& store = *s.f.store;
  auto inbox = *store.GetMailbox(s.inbox);
  auto msgs = *store.ListMessages(s.inbox);
  ASSERT_EQ(msgs.size(), 3u);
  auto ctx = Context::Background();
  // Lists the inbox anew on each call, so a step sees what the previous action left. A UID that is
  // no longer there gives a default message, not a failure.
  auto byUID = [&](uint32_t uid) {
    auto all = *store.ListMessages(s.inbox);
    for (const auto& m : all)
      if (m.UID == uid) return m;
    return db::Message{};
  };

  // A move to a folder that does not exist creates it in the store.
  auto moved = applyFilterAction(ctx, store, nullptr, "move", "Reading", inbox, byUID(1));
  ASSERT_OK(moved);
  EXPECT_TRUE(*moved);
  // The folder was created as "Reading" and is looked up as "reading", so names resolve without
  // regard to case. The result has two layers: the outer one holds a lookup error, the inner one
  // says whether the folder exists.
  auto reading = resolveFolder(store, s.account, "reading");
  ASSERT_TRUE(reading && *reading);
  EXPECT_EQ((*store.ListMessages((*reading)->ID)).size(), 1u);

  // A move into the folder the message is in is not applied.
  auto self = applyFilterAction(ctx, store, nullptr, "move", "inbox", inbox, byUID(2));
  // Not applied is a success that carries false, which keeps it apart from an error. The message
  // stays in the inbox for the spam step.
  ASSERT_OK(self);
  EXPECT_FALSE(*self);

  // Spam without a junk folder creates "Junk".
  ASSERT_TRUE(*applyFilterAction(ctx, store, nullptr, "spam", "", inbox, byUID(2)));
  auto junk = resolveFolder(store, s.account, "Junk");
  ASSERT_TRUE(junk && *junk);
  EXPECT_EQ((*store.ListMessages((*junk)->ID)).size(), 1u);

  // mark_read, then delete removes the record.
  ASSERT_TRUE(*applyFilterAction(ctx, store, nullptr, "mark_read", "", inbox, byUID(3)));
  EXPECT_TRUE(byUID(3).Read);
  ASSERT_TRUE(*applyFilterAction(ctx, store, nullptr, "delete", "", inbox, byUID(3)));
  EXPECT_TRUE(store.ListMessages(s.inbox)->empty());

  // The inbox is empty by now, so the message comes from the list read at the start. An unknown
  // action has to be an error that names it, not a plain false.
  auto bad = applyFilterAction(ctx, store, nullptr, "forward", "", inbox, msgs[0]);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unknown filter action \"forward\"");
}

// Archive does not create its folder, unlike move and spam. The fixture comes with an archive
// folder, so it has to be deleted first.
TEST(FilterActions, ArchiveWithoutArchiveFolderFails) {
  StoreFixture s;
  auto& store = *s.f.store;
  ASSERT_OK(store.DeleteMailbox(s.archive));
  auto inbox = *store.GetMailbox(s.inbox);
  auto got = applyFilterAction(Context::Background(), store, nullptr, "archive", "", inbox, store.ListMessages(s.inbox)->at(0));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "archive mailbox not found");
  EXPECT_FALSE(resolveFolder(store, s.account, "Archive")->has_value());  // nothing created
}

TEST(FilterRun, TestAndRunOverFolders) {
  StoreFixture s;
  auto& store = *s.f.store;
  // No usable rule at all.
  auto none = test::Fixture::Run(applyRulesCmd(s.m, {s.inbox}, true, 0));
  ASSERT_EQ(none.size(), 1u);
  ASSERT_TRUE(none[0].as<FilterRunMsg>()->Err);
  EXPECT_EQ(none[0].as<FilterRunMsg>()->Err->text(), "no enabled rules");

  int64_t readRule = addRule(store, 0, 0, ruleJSON("from", "example.test", "mark_read"));
  addRule(store, 0, 1, ruleJSON("subject", "o", "delete"));  // never reached: the first rule wins
  // A dry run counts and changes nothing; a folder id that is not loaded is skipped.
  s.f.Send(test::Fixture::Run(applyRulesCmd(s.m, {s.inbox, 999999}, true, 0)).at(0));
  EXPECT_EQ(s.m.filterManager->status, "test: 3 message(s) would match");
  // Three messages match but only two are unread, so one was read from the start. The count is
  // still 2 because the dry run wrote nothing.
  EXPECT_EQ(*store.CountUnread(s.inbox), 2);

  s.f.Send(test::Fixture::Run(applyRulesCmd(s.m, {s.inbox}, false, readRule)).at(0));
  EXPECT_EQ(s.m.filterManager->status, "applied to 3 of 3 matched");  // already read counts as applied
  EXPECT_EQ(*store.CountUnread(s.inbox), 0);
  // All three messages are still there, so the delete rule took none of them.
  EXPECT_EQ(store.ListMessages(s.inbox)->size(), 3u);
}

TEST(FilterRun, FailureShowsInBothStatusesAndStillReloads) {
  StoreFixture s;
  auto& store = *s.f.store;
  ASSERT_OK(store.DeleteMailbox(s.archive));
  addRule(store, 0, 0, ruleJSON("subject", "Two", "archive"));   // fails: no archive folder
  addRule(store, 0, 1, ruleJSON("from", "example", "mark_read"));  // applies to the other two
  auto msgs = test::Fixture::Run(applyRulesCmd(s.m, {s.inbox}, false, 0));
  const auto* r = msgs.at(0).as<FilterRunMsg>();
  ASSERT_TRUE(r && r->Err);
  // "Two" is decided by the archive rule and fails there. It does not fall through to the
  // mark_read rule, which would make Applied 3, and its failure does not stop the run for the
  // other two messages.
  EXPECT_EQ(r->Matched, 3);
  EXPECT_EQ(r->Applied, 2);
  tui::Cmd after = s.m.Update(msgs[0]);
  EXPECT_EQ(s.m.filterManager->status, "error: archive mailbox not found");
  EXPECT_EQ(s.m.statusMsg, "filter run error: archive mailbox not found");
  EXPECT_TRUE(s.m.statusErr);
  // Two messages did change, so the command returned after an error must still load the accounts
  // again.
  bool reload = false;
  for (const auto& out : test::Fixture::Run(after)) reload |= out.is<AccountsLoadedMsg>();
  EXPECT_TRUE(reload);
}

TEST(FilterRun, StoreErrorReadingRulesIsReported) {
  StoreFixture s;
  addRule(*s.f.store, 0, 0, ruleJSON("from", "example", "mark_read"));
  // Closed only after the rule is stored. A failed read must not pass for an empty rule list,
  // which would report "no enabled rules" and hide the cause.
  ASSERT_TRUE(s.f.store->Close());
  auto msgs = test::Fixture::Run(applyRulesCmd(s.m, {s.inbox}, true, 0));
  const auto* r = msgs.at(0).as<FilterRunMsg>();
  ASSERT_TRUE(r && r->Err);
  EXPECT_NE(r->Err->text(), "no enabled rules");
  EXPECT_TRUE(r->Err->text().starts_with("read rules: ")) << r->Err->text();
}

}  // namespace
}  // namespace lp::ui
