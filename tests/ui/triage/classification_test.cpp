// Classification correction: the preselected choices, the keys of the
// field list and the custom input, saving and resetting overrides through
// the store, the busy state of a server change, and the drawing.
#include <gtest/gtest.h>

#include "../list/store_support.h"
#include "support/status.h"
#include "ui/list/list_record.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/triage/classification.h"
#include "ui/triage/mail_tags.h"
#include "ui/triage/triage.h"
#include "ui/triage/triage_state.h"
#include "ui/client_wiring.h"

namespace lp::ui::test {
namespace {

// Drives the classification overlay by key presses on a model with a store behind it, then checks
// the overlay's state, the status text, the cached overrides and the stored ones. SetUp focuses
// the message pane with the cursor on the first message, so "e" opens the overlay for that
// message. The helpers annotate and userSays write to the model's cache and not to the store, so a
// test about stored overrides has to write both.
struct Classification : ::testing::Test {
  StoreFixture sf;
  Model& m = sf.m;
  int64_t id = 0;
  void SetUp() override {
    ui::testing::wireClient(m);
    id = m.list->messages[0].ID;
    m.focused = paneMessages;
    m.list->messageCursor = 0;
  }
  void annotate(const std::string& key, const std::string& value) {
    m.plugins->annotations[id].push_back(db::PluginAnnotation{"p", id, key, value, std::nullopt, {}});
  }
  void userSays(const std::string& key, const std::string& value) {
    m.plugins->overrides[id][key] = db::ClassificationOverride{id, key, value, {}};
  }
  // The index is not range checked, so the overlay must have been opened and its choices filled
  // before this is called.
  std::string selected() const {
    const auto& c = m.triage->classification;
    return c.choices[static_cast<size_t>(c.choice)];
  }
  // Steps down until the field is reached and never goes back up. "down" stops at field 3, so a
  // larger target would loop forever.
  void toField(int field) {
    while (m.triage->classification.field < field) sf.f.Key("down");
  }
  std::string view() const { return Plain(renderClassificationOverlay(m)); }
};

// The user's override beats the plugin's category, and a category that is not among the choices
// falls back to "custom". In the last row the plugin says "billing" but the user said "none", so
// "none" is selected.
TEST_F(Classification, OpensOnTheCurrentDecision) {
  struct Case {
    std::string pluginCategory, userCategory, want;
  };
  for (const auto& c : std::vector<Case>{{"work", "", "work"},
                                         {"travel", "", "custom"},
                                         {"", "", "plugin"},
                                         {"billing", "none", "none"}}) {
    *m.plugins = {};
    // An empty string in the table means no entry at all, not an entry with an empty value.
    if (!c.pluginCategory.empty()) annotate("category", c.pluginCategory);
    if (!c.userCategory.empty()) userSays("category", c.userCategory);
    sf.f.Key("e");
    ASSERT_EQ(m.overlay, Overlay::kClassification);
    // The fields run needs reply 0, urgency 1, importance 2, category 3.
    toField(3);
    EXPECT_EQ(selected(), c.want) << c.pluginCategory << "/" << c.userCategory;
    sf.f.Key("esc");
    EXPECT_EQ(m.overlay, Overlay::kNone);
  }
  EXPECT_EQ(displayChoice(m.triage->classification, "none"), "No category");
  EXPECT_EQ(displayChoice(m.triage->classification, "github"), "Github");
  EXPECT_EQ(displayChoice(m.triage->classification, "to-do"), "To Do");
  // Flags preselect only what the user decided.
  *m.plugins = {};
  // A plugin's category is preselected, but its flag is not: needs_reply is "true" here and field
  // 0 still opens on "plugin".
  annotate("needs_reply", "true");
  userSays("urgency", "normal");
  userSays("importance", "high");
  sf.f.Key("e");
  EXPECT_EQ(selected(), "plugin");
  sf.f.Key("down");
  EXPECT_EQ(selected(), "normal");
  sf.f.Key("down");
  EXPECT_EQ(selected(), "high");
  EXPECT_EQ(displayChoice(m.triage->classification, "high"), "High");
}

TEST_F(Classification, FieldAndChoiceMovesStopAtTheEnds) {
  sf.f.Key("e");
  sf.f.Key("up");
  EXPECT_EQ(m.triage->classification.field, 0);
  sf.f.Key("left");
  EXPECT_EQ(m.triage->classification.choice, 0);
  sf.f.Key("right");
  sf.f.Key("right");
  // The last index is 2, so the third press changes nothing instead of wrapping to 0.
  sf.f.Key("right");
  EXPECT_EQ(m.triage->classification.choice, 2);
  // Urgency has no override here, hence index 0. With one, the field opens on the user's value, as
  // the test above shows.
  sf.f.Key("down");
  EXPECT_EQ(m.triage->classification.choice, 0);  // a new field starts at its first choice
  toField(3);
  sf.f.Key("down");
  EXPECT_EQ(m.triage->classification.field, 3);
  EXPECT_EQ(m.triage->classification.choices.back(), "custom");
  // Eighteen choices put "custom" at index 17. Adding a built-in category changes this number.
  EXPECT_EQ(m.triage->classification.choices.size(), 18u);
}

TEST_F(Classification, SavesResetsAndClosesThroughTheStore) {
  sf.f.Key("e");
  // One step from "plugin" at index 0 reaches the choice stored as "true".
  sf.f.Key("right");  // needs reply: Yes
  sf.f.Key("enter");
  EXPECT_EQ(m.overlay, Overlay::kNone);
  EXPECT_EQ(m.statusMsg, "classification correction saved locally");
  EXPECT_EQ(m.plugins->overrides[id].at("needs_reply").Value, "true");
  // Saving "plugin" for urgency removes only that field's override.
  ASSERT_OK(sf.f.store->SetClassificationOverride(id, "urgency", "high"));
  // The overlay preselects from the cache while the save works on the store, so the override is
  // put in both.
  userSays("urgency", "high");
  sf.f.Key("e");
  sf.f.Key("down");
  EXPECT_EQ(selected(), "high");
  // "high" sits right after "plugin", so one step left is enough to choose "plugin".
  sf.f.Key("left");
  sf.f.Key("enter");
  // Read back from the store, since the cache alone would not prove that the row was deleted.
  auto stored = *sf.f.store->GetClassificationOverrides(id);
  EXPECT_FALSE(stored.contains("urgency"));
  EXPECT_TRUE(stored.contains("needs_reply"));
  // "r" deletes every override and the cache entry goes.
  sf.f.Key("e");
  sf.f.Key("r");
  EXPECT_EQ(m.overlay, Overlay::kNone);
  // The message's whole entry must be gone; an empty map left under its id would fail here.
  EXPECT_FALSE(m.plugins->overrides.contains(id));
  EXPECT_TRUE(sf.f.store->GetClassificationOverrides(id)->empty());
}

TEST_F(Classification, CustomCategoryInput) {
  sf.f.Key("e");
  toField(3);
  while (selected() != "custom") sf.f.Key("right");
  sf.f.Key("enter");
  // Enter on "custom" saves nothing yet; it opens the text input.
  ASSERT_TRUE(m.triage->classification.custom);
  EXPECT_NE(view().find("Use lowercase letters, numbers, - or _"), std::string::npos) << view();
  // In order: 13 letters are too long, a space is not allowed, a name may not start with a hyphen,
  // and "none" and "plugin" already have a meaning as choices.
  for (const char* bad : {"abcdefghijklm", "two words", "-x", "none", "plugin"}) {
    m.triage->classification.input.SetValue(bad);
    sf.f.Key("enter");
    EXPECT_EQ(m.statusMsg, "invalid custom category") << bad;
    EXPECT_TRUE(m.triage->classification.custom) << bad;
  }
  // Input is trimmed and lowercased before it is checked, so "  Travel-2 " passes and is stored as
  // "travel-2".
  m.triage->classification.input.SetValue("  Travel-2 ");
  sf.f.Key("enter");
  EXPECT_EQ(sf.f.store->GetClassificationOverrides(id)->at("category").Value, "travel-2");
  EXPECT_EQ(m.overlay, Overlay::kNone);
  // esc in the input returns to the choices.
  sf.f.Key("e");
  toField(3);
  while (selected() != "custom") sf.f.Key("right");
  sf.f.Key("enter");
  sf.f.Key("esc");
  EXPECT_FALSE(m.triage->classification.custom);
  EXPECT_EQ(m.overlay, Overlay::kClassification);
}

TEST_F(Classification, ServerTagChangeMakesItBusy) {
  m.list->messages[0].Flags = std::vector<std::string>{"$LABEL1"};
  sf.f.Key("e");
  toField(3);
  // The tag editor holds its own message record, so its flags are set as well as the list row's.
  // The upper-case keyword still has to match the Important choice.
  m.triage->mailTags.editor.message.Flags = {"$LABEL1"};
  while (selected() != "github") sf.f.Key("right");
  // An unchanged number after the key press shows that no server change was started.
  const uint64_t op = m.triage->mailTags.operation;
  m.Update(tui::KeyFromName(" "));  // github has no keyword
  EXPECT_EQ(m.triage->mailTags.operation, op);
  while (selected() != "important") sf.f.Key("right");
  EXPECT_NE(view().find("● [x] Important"), std::string::npos) << view();
  // Update hands the command back without running it, which keeps the change pending while the
  // busy state is checked.
  tui::Cmd change = m.Update(tui::KeyFromName(" "));
  ASSERT_TRUE(change);
  EXPECT_TRUE(m.triage->mailTags.busy);
  // A result is matched to its change by this number, so a new change must take a new one.
  EXPECT_EQ(m.triage->mailTags.operation, op + 1);
  EXPECT_NE(view().find("Saving tag to server…"), std::string::npos);
  const int choice = m.triage->classification.choice;
  // While busy these keys are swallowed; otherwise "enter" would save and "r" would delete the
  // overrides.
  for (const char* k : {"left", "enter", "r", "down"}) m.Update(tui::KeyFromName(k));
  EXPECT_EQ(m.triage->classification.choice, choice);
  EXPECT_EQ(m.triage->classification.field, 3);
  // Esc still closes the overlay while busy, and the pending change lives on without it.
  m.Update(tui::KeyFromName("esc"));
  EXPECT_EQ(m.overlay, Overlay::kNone);
  // The change's own result ends the busy state (this account has no server).
  auto done = Fixture::Run(change);
  ASSERT_EQ(done.size(), 1u);
  m.Update(done[0]);
  EXPECT_FALSE(m.triage->mailTags.busy);
  EXPECT_EQ(m.statusMsg, "Mail tag: a connected IMAP message is required to change tags");
}

TEST_F(Classification, ShortScreenShowsOneChoice) {
  m.Update(tui::WindowSizeMsg{100, 24});
  sf.f.Key("e");
  toField(3);
  // Two steps from index 0 land on Github at index 2, leaving hidden choices on both sides for the
  // two "more" markers.
  sf.f.Key("right");
  sf.f.Key("right");
  std::string v = view();
  EXPECT_NE(v.find("… more above"), std::string::npos) << v;
  EXPECT_NE(v.find("… more below"), std::string::npos) << v;
  EXPECT_NE(v.find("● Github"), std::string::npos) << v;
  EXPECT_EQ(v.find("No category"), std::string::npos) << v;
  EXPECT_NE(v.find("[x] saved on server; space toggles selected tag"), std::string::npos) << v;
}

}  // namespace
}  // namespace lp::ui::test
