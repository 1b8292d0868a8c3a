// Mail tags in the client: chips of a message's keywords and their merge
// with the classification chips, the tag overlay's keys and drawing, the
// colour save, the result of a server change and the search version.
#include <gtest/gtest.h>

#include "../list/store_support.h"
#include "support/status.h"
#include "ui/list/list_record.h"
#include "ui/model/messages.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/sync/sync_state.h"
#include "ui/theme/color_picker.h"
#include "ui/triage/classification.h"
#include "ui/triage/mail_tags.h"
#include "ui/triage/triage.h"
#include "ui/triage/triage_state.h"
#include "ui/client_wiring.h"

namespace lp::ui::test {
namespace {

struct MailTags : ::testing::Test {
  StoreFixture sf;
  Model& m = sf.m;
  void SetUp() override { ui::testing::wireClient(m); }
  db::Message withFlags(std::vector<std::string> flags) {
    db::Message msg = db::MessageOf(m.list->messages[0]);
    msg.Flags = std::move(flags);
    return msg;
  }
  std::string overlay() const { return Plain(renderMailTagsOverlay(m)); }
  void save(const std::string& keyword, const std::string& name, const std::string& color = "") {
    ASSERT_OK(sf.f.store->SaveMailTag({sf.account, keyword, name, color}));
  }
};

TEST_F(MailTags, ChipsOfKeywordsAndTheMergeWithCategories) {
  auto tags = mailTagsForMessage(m, withFlags({"\\Seen", "$label2", "invoice", "$Forwarded", "$JUNK", "INVOICE"}));
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0], (AnnotationTag{tagMail, "Work", "#ff9900"}));
  EXPECT_EQ(tags[1], (AnnotationTag{tagMail, "invoice", ""}));
  // The account's own definition wins, its name made one clean line.
  save("$label2", "Job");
  reloadMailTags(m);
  EXPECT_EQ(mailTagsForMessage(m, withFlags({"$LABEL2"}))[0].category, "Job");
  // A category whose keyword the message carries shows once, as the mail tag.
  const std::vector<AnnotationTag> later = {{tagReply, "", ""}, {tagCategory, "later", ""}};
  auto merged = mergeMessageTags(m, later, withFlags({"$label5"}));
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].kind, tagReply);
  EXPECT_EQ(merged[1], (AnnotationTag{tagMail, "Later", "#993399"}));
  EXPECT_EQ(mergeMessageTags(m, later, withFlags({})), later);
}

TEST_F(MailTags, OverlayRenameColourAndReset) {
  save("$label1", "Important", "#ff0000");
  save("invoice", "invoice");
  openMailTagSettings(m);
  ASSERT_EQ(m.overlay, Overlay::kMailTags);
  std::string text = overlay();
  EXPECT_NE(text.find("Account: Home   (←→ changes account)"), std::string::npos) << text;
  EXPECT_NE(text.find("> "), std::string::npos) << text;
  // Rename the second row: a blank name keeps the form open with the error.
  sf.f.Key("down");
  sf.f.Key("e");
  ASSERT_TRUE(m.triage->mailTags.editor.form);
  EXPECT_EQ(m.triage->mailTags.editor.keyword, "invoice");
  m.triage->mailTags.editor.input.SetValue("   ");
  sf.f.Key("enter");
  EXPECT_TRUE(m.triage->mailTags.editor.form);
  EXPECT_NE(overlay().find("Error: tag name must contain 1 to 80 characters"), std::string::npos) << overlay();
  m.triage->mailTags.editor.input.SetValue(" Bills ");
  const uint64_t version = m.triage->mailTags.searchVersion;
  sf.f.Key("enter");
  EXPECT_FALSE(m.triage->mailTags.editor.form);
  EXPECT_EQ(m.statusMsg, "Tag mapping saved locally");
  EXPECT_EQ(m.triage->mailTags.searchVersion, version + 1);
  auto defs = *sf.f.store->ListMailTags();
  EXPECT_TRUE(std::any_of(defs.begin(), defs.end(), [](const auto& d) { return d.Name == "Bills"; }));
  // Rows follow the names: Bills, then Important. "c" opens the picker at
  // the row's colour; a saved colour comes back.
  sf.f.Key("down");
  sf.f.Key("c");
  ASSERT_EQ(m.overlay, Overlay::kColorPicker);
  EXPECT_EQ(m.ColorPicker->origin, Overlay::kMailTags);
  EXPECT_EQ(m.ColorPicker->key, "$label1");
  EXPECT_EQ(m.ColorPicker->rgb, (rgb8{255, 0, 0}));
  EXPECT_OK(saveMailTagColor(m, "$LABEL1", "#00ff00"));
  EXPECT_EQ(m.triage->mailTags.definitions[1].Color, "#00ff00");
  auto gone = saveMailTagColor(m, "nope", "#00ff00");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "tag mapping no longer exists");
  // "r" lets the tag follow the theme again.
  m.overlay = Overlay::kMailTags;
  sf.f.Key("r");
  EXPECT_TRUE(m.triage->mailTags.definitions[1].Color.empty());
  sf.f.Key("esc");
  EXPECT_EQ(m.overlay, Overlay::kSettings);
}

TEST_F(MailTags, AccountsWrapAndNoAccount) {
  db::Account second{99, "b", "Work", 1, ""};
  m.sync->accounts.push_back(second);
  openMailTagSettings(m);
  sf.f.Key("left");
  EXPECT_EQ(m.triage->mailTags.editor.accountIndex, 1);
  EXPECT_EQ(m.triage->mailTags.editor.accountID, 99);
  EXPECT_NE(overlay().find("No tags found. Sync your account to discover tags."), std::string::npos);
  sf.f.Key("right");
  EXPECT_EQ(m.triage->mailTags.editor.accountID, sf.account);
  m.sync->accounts.clear();
  openMailTagSettings(m);
  sf.f.Key("left");
  EXPECT_EQ(m.triage->mailTags.editor.accountIndex, 0);
  EXPECT_NE(overlay().find("No account   (←→ changes account)"), std::string::npos) << overlay();
  sf.f.Key("e");
  EXPECT_NE(overlay().find("Error: Select an account first."), std::string::npos) << overlay();
}

TEST_F(MailTags, ServerChangeResults) {
  auto& tags = m.triage->mailTags;
  prepareMessageMailTags(m, m.list->messages[0].ID);
  tags.busy = true;
  tags.operation = 2;
  // An older change's result, and list loads, leave the busy state alone.
  sf.f.Send(MailTagChangedMsg{1, tags.editor.message.ID, sf.inbox, Error("late"), std::nullopt});
  EXPECT_TRUE(tags.busy);
  sf.f.Drain(m.visibleMessagesCmd());
  EXPECT_TRUE(tags.busy);
  // The current one's error reaches the status bar and the overlay.
  m.Update(MailTagChangedMsg{2, tags.editor.message.ID, sf.inbox, Error("server did not save the tag change"),
                             std::nullopt});
  EXPECT_FALSE(tags.busy);
  EXPECT_EQ(m.statusMsg, "Mail tag: server did not save the tag change");
  EXPECT_TRUE(m.statusErr);
  EXPECT_EQ(tags.editor.error, "server did not save the tag change");
  // Success, with a category result for an open overlay.
  tags.busy = true;
  tags.operation = 3;
  ClassificationOverrideMsg cls{tags.editor.message.ID, {{"category", {tags.editor.message.ID, "category", "work", {}}}},
                                std::nullopt};
  m.Update(MailTagChangedMsg{3, tags.editor.message.ID, sf.inbox, std::nullopt, cls});
  EXPECT_EQ(m.statusMsg, "Mail tag saved to server");
  EXPECT_FALSE(m.statusErr);
  EXPECT_EQ(m.plugins->overrides[tags.editor.message.ID].at("category").Value, "work");
}

TEST_F(MailTags, ServerChangeNeedsAConnectedMessage) {
  // The fixture's account has no IMAP host.
  auto local = prepareMailTagChange(m, "$label2", true, 1, db::MessageOf(m.list->messages[0])).run();
  ASSERT_TRUE(local.err);
  EXPECT_EQ(local.err->text(), "a connected IMAP message is required to change tags");
  db::Message stranger = db::MessageOf(m.list->messages[0]);
  stranger.MailboxID = 999;
  auto lost = prepareMailTagChange(m, "$label2", true, 1, stranger).run();
  ASSERT_TRUE(lost.err);
  EXPECT_NE(lost.err->text().find("no account settings found"), std::string::npos) << lost.err->text();
}

TEST_F(MailTags, SearchOfAnOlderTagVersionRunsAgain) {
  m.searchMode = true;
  m.list->searchQuery = "#work";
  m.triage->mailTags.searchVersion = 4;
  MessagesLoadedMsg stale;
  stale.Search = true;
  stale.Query = "#work";
  stale.MailTagVersion = 3;
  stale.Messages = {db::MessageOf(m.list->messages[0])};
  tui::Cmd again = m.Update(stale);
  ASSERT_TRUE(again);
  // The search runs again once (beside it, the search's memory is handed
  // back later).
  auto out = Fixture::Run(again);
  const MessagesLoadedMsg* fresh = nullptr;
  for (const auto& msg : out) {
    if (const auto* loaded = msg.as<MessagesLoadedMsg>()) {
      EXPECT_EQ(fresh, nullptr) << "the search ran twice";
      fresh = loaded;
    }
  }
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->MailTagVersion, 4u);
  EXPECT_EQ(fresh->Query, "#work");
}

TEST(MailTagText, SanitizePluginLine) {
  EXPECT_EQ(sanitizePluginLine("  a\tb\r\n\nc  "), "a b c");
  EXPECT_EQ(sanitizePluginLine("x\xff" "y"), "x?y");
  EXPECT_EQ(sanitizePluginLine("zero\u200bwidth\x07"), "zerowidth");
}

}  // namespace
}  // namespace lp::ui::test
