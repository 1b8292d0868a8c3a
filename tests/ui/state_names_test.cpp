// The state codes print by name in test messages.
#include "ui/panels/state_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/model/settings_screen.h"
#include "ui/panels/overlay_ids.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/update_state.h"
#include "ui/sidebar/sidebar_state.h"

namespace lp::ui {
namespace {

// The text is made through gtest's own printer, the one used in failure messages, so the test
// covers what a reader of a failed check will see.
TEST(StateNames, ValuesPrintAsTypeAndName) {
  struct Case {
    std::string printed, want;
  };
  using ::testing::PrintToString;
  // The named cases sample both ends of several enums. The unnamed ones must fall back to the type
  // and number, also for a negative value. The 70 ties down the number behind supportCopyField(0),
  // so renumbering the settings fields fails here.
  const std::vector<Case> cases{
      {PrintToString(Overlay::kNone), "Overlay::kNone"},
      {PrintToString(Overlay::kSettings), "Overlay::kSettings"},
      {PrintToString(Overlay::kSource), "Overlay::kSource"},
      {PrintToString(SidebarRowKind::kUnified), "SidebarRowKind::kUnified"},
      {PrintToString(SidebarRowKind::kSnoozed), "SidebarRowKind::kSnoozed"},
      {PrintToString(SettingsSection::kDisplay), "SettingsSection::kDisplay"},
      {PrintToString(SettingsSection::kAbout), "SettingsSection::kAbout"},
      {PrintToString(SettingsField::kIcons), "SettingsField::kIcons"},
      {PrintToString(SettingsField::kFirstSupport), "SettingsField::kFirstSupport"},
      {PrintToString(SettingsRequest::kNone), "SettingsRequest::kNone"},
      {PrintToString(SettingsRequest::kCopySupportLink), "SettingsRequest::kCopySupportLink"},
      {PrintToString(UpdatePhase::kIdle), "UpdatePhase::kIdle"},
      {PrintToString(UpdatePhase::kFailed), "UpdatePhase::kFailed"},
      // Values without a name keep their number.
      {PrintToString(static_cast<Overlay>(2)), "Overlay(2)"},
      {PrintToString(static_cast<Overlay>(-1)), "Overlay(-1)"},
      {PrintToString(supportCopyField(0)), "SettingsField(70)"},
      {PrintToString(static_cast<UpdatePhase>(8)), "UpdatePhase(8)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.printed, c.want);
}

// Every overlay the client opens has a name; 2 is the one unused number.
TEST(StateNames, EveryOverlayUpToTheLastIsNamed) {
  // The loop ends at kSource, so an overlay numbered after it is not checked until this bound
  // moves. The comparison works both ways: a missing name fails, and so does giving 2 a name.
  for (int i = 0; i <= static_cast<int>(Overlay::kSource); ++i) {
    const std::string printed = ::testing::PrintToString(static_cast<Overlay>(i));
    EXPECT_EQ(printed.starts_with("Overlay::k"), i != 2) << printed;
  }
  // Relies on the sections being numbered from 0 without gaps up to the count.
  for (int i = 0; i < settingsSectionCount; ++i)
    EXPECT_TRUE(::testing::PrintToString(static_cast<SettingsSection>(i)).starts_with("SettingsSection::k")) << i;
}

}  // namespace
}  // namespace lp::ui
