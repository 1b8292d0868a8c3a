// The theme picker inside the running client: "T" opens it, a move
// previews at once, esc puts the theme in force back, enter keeps the shown
// theme and saves it, and a failed save is reported with the theme kept.
#include <gtest/gtest.h>

#include <vector>

#include "screen_fixture.h"
#include "tui/style/text.h"
#include "ui/model/config_save.h"
#include "ui/panels/overlays.h"
#include "ui/theme/theme_picker.h"
#include "ui/client_wiring.h"

namespace lp::ui::testing {
namespace {

struct SaverSpy {
  std::function<Status(config::Config&)> old = configSaver();
  std::vector<std::string> savedThemes;
  std::string fail;
  SaverSpy() {
    configSaver() = [this](config::Config& c) -> Status {
      if (!fail.empty()) return Fail(fail);
      savedThemes.push_back(c.Theme);
      return {};
    };
  }
  ~SaverSpy() { configSaver() = old; }
};

TEST(ThemePickerInClient, PreviewsOnEveryMoveAndEscPutsTheThemeInForceBack) {
  SaverSpy spy;
  Screen s;
  const int confirmed = s.m.confirmedTheme;
  const std::string shown = s.m.styles.Theme.Name;

  s.key("T");
  ASSERT_EQ(s.m.overlay, Overlay::kThemePicker);
  EXPECT_EQ(s.m.activeTheme, confirmed) << "opening alone changes nothing on screen";
  EXPECT_NE(tui::Strip(s.m.View()).find("larkpost · theme"), std::string::npos);

  EXPECT_TRUE(s.key("j")) << "a preview sets the terminal's colours";
  EXPECT_NE(s.m.activeTheme, confirmed);
  EXPECT_NE(s.m.styles.Theme.Name, shown);
  EXPECT_EQ(s.m.styles.Theme.Name, pickableThemeNameAt(s.m.activeTheme));

  const int previewed = s.m.activeTheme;
  EXPECT_FALSE(s.key("x")) << "a letter outside the filter does nothing";
  EXPECT_EQ(s.m.activeTheme, previewed);
  EXPECT_EQ(s.m.overlay, Overlay::kThemePicker);

  s.key("esc");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  EXPECT_EQ(s.m.activeTheme, confirmed);
  EXPECT_EQ(s.m.styles.Theme.Name, shown);
  EXPECT_TRUE(spy.savedThemes.empty());
}

TEST(ThemePickerInClient, EnterKeepsTheShownThemeAndSavesIt) {
  SaverSpy spy;
  Screen s;
  s.key("T");
  s.key("j");
  s.key("j");
  const std::string picked = s.m.styles.Theme.Name;
  EXPECT_FALSE(s.key("enter")) << "the shown theme is already installed";
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  EXPECT_EQ(s.m.confirmedTheme, s.m.activeTheme);
  EXPECT_EQ(s.m.cfg.Theme, picked);
  EXPECT_EQ(spy.savedThemes, std::vector<std::string>{picked});

  // Opening again starts on the theme now in force.
  s.key("T");
  s.key("esc");
  EXPECT_EQ(s.m.styles.Theme.Name, picked);
}

TEST(ThemePickerInClient, AFailedSaveIsReportedAndTheThemeStaysForThisRun) {
  SaverSpy spy;
  spy.fail = "disk full";
  Screen s;
  s.key("T");
  s.key("j");
  const std::string picked = s.m.styles.Theme.Name;
  s.key("enter");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  EXPECT_EQ(s.m.statusMsg, "couldn't save settings: disk full");
  EXPECT_TRUE(s.m.statusErr);
  EXPECT_EQ(s.m.styles.Theme.Name, picked);
}

}  // namespace
}  // namespace lp::ui::testing
