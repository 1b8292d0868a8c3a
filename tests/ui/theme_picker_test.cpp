// The theme picker as the client runs it: opening on the theme in force,
// previewing while moving, esc putting the theme back, enter writing it to
// the configuration, and the desktop theme's watch.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "client_wiring.h"
#include "support/testsupport.h"
#include "tui/style/text.h"
#include "ui/model/config_save.h"
#include "ui/model/model.h"
#include "ui/theme/term_colors.h"
#include "ui/theme/theme_msgs.h"
#include "ui/theme/theme_picker.h"
#include "ui/theme/themes.h"
#include "support/status.h"

namespace lp::ui {
namespace {

using lp::test::ScopedEnv;
using lp::test::TempDir;
using lp::test::WriteTextFile;

// Every test runs against its own (initially empty) desktop state, a PATH
// without a resolver, and a configuration save that is recorded.
class ThemePicker : public ::testing::Test {
 protected:
  ThemePicker() : state_("XDG_STATE_HOME", dir_.Join("state")), path_("PATH", dir_.Join("bin") + ":/usr/bin:/bin") {
    configSaver() = [this](config::Config& c) -> Status {
      saved_.push_back(c.Theme);
      return {};
    };
  }
  ~ThemePicker() override { configSaver() = oldSaver_; }
  void Desktop(const std::string& name, const std::string& colors) {
    WriteTextFile(dir_.Join("state/omarchy/current/theme.name"), name);
    WriteTextFile(dir_.Join("state/omarchy/current/theme/colors.toml"), colors);
  }
  Model Client(config::Config cfg = {}) {
    Model m = NewModel(nullptr, "1.0.0", false, std::move(cfg), nullptr, ui::testing::fullClientWiring());
    m.Update(tui::WindowSizeMsg{80, 30});
    return m;
  }
  static tui::Cmd Press(Model& m, std::string_view k) { return m.Update(tui::KeyFromName(k)); }
  static std::string Screen(const Model& m) { return tui::Strip(m.View()); }

  TempDir dir_;
  ScopedEnv state_, path_;
  std::function<Status(config::Config&)> oldSaver_ = configSaver();
  std::vector<std::string> saved_;
};

TEST_F(ThemePicker, OpensOnTheThemeInForceAndEscPutsItBack) {
  Model m = Client();
  const std::string configured = m.cfg.Theme;
  Press(m, "T");
  ASSERT_EQ(m.overlay, Overlay::kThemePicker);
  EXPECT_EQ(m.themePicker.PreviewTheme().Name, "catppuccin-mocha");
  EXPECT_NE(Screen(m).find("larkpost · theme"), std::string::npos) << Screen(m);
  const std::string before = m.View();

  EXPECT_TRUE(Press(m, "j"));  // the terminal's colours follow the preview
  EXPECT_EQ(m.activeTheme, 1);
  EXPECT_EQ(m.styles.Theme.Name, "catppuccin-macchiato");
  EXPECT_NE(m.View(), before) << "the screen is drawn in the previewed theme";
  Press(m, "down");
  Press(m, "up");
  EXPECT_EQ(m.styles.Theme.Name, "catppuccin-macchiato");
  EXPECT_TRUE(Press(m, "k"));
  EXPECT_FALSE(Press(m, "k")) << "already at the top: nothing changes, no colours to write";

  Press(m, "j");
  Press(m, "esc");
  EXPECT_EQ(m.overlay, Overlay::kNone);
  EXPECT_EQ(m.activeTheme, 0);
  EXPECT_EQ(m.styles.Theme, appThemes()[0]);
  EXPECT_TRUE(saved_.empty());
  EXPECT_EQ(m.cfg.Theme, configured);
}

TEST_F(ThemePicker, EnterWritesTheThemeToTheConfiguration) {
  Model m = Client();
  Press(m, "T");
  Press(m, "enter");  // without moving
  EXPECT_EQ(m.overlay, Overlay::kNone);
  EXPECT_EQ(m.cfg.Theme, "catppuccin-mocha");
  EXPECT_EQ(saved_, (std::vector<std::string>{"catppuccin-mocha"}));

  Press(m, "T");
  Press(m, "/");
  for (const char* c : {"n", "o", "r", "d"}) Press(m, c);  // letters edit the filter, "n" included
  EXPECT_EQ(m.themePicker.Filter(), "nord");
  EXPECT_EQ(m.styles.Theme.Name, "nord");  // the first match is previewed
  Press(m, "enter");                       // ends the filter
  EXPECT_EQ(m.overlay, Overlay::kThemePicker);
  Press(m, "enter");
  EXPECT_EQ(m.overlay, Overlay::kNone);
  EXPECT_EQ(m.cfg.Theme, "nord");
  EXPECT_EQ(m.confirmedTheme, 17);
  EXPECT_EQ(saved_.back(), "nord");
  // Opening again starts on it.
  Press(m, "T");
  EXPECT_EQ(m.themePicker.PreviewTheme().Name, "nord");
}

TEST_F(ThemePicker, TheDesktopThemeIsPreviewedAndWatchedOnceChosen) {
  Desktop("tokyo", "background = \"#1a1b26\"\nforeground = \"#c0caf5\"\n");
  config::Config cfg;
  cfg.Theme = pickableThemeNameAt(50);
  Model m = Client(cfg);
  Press(m, "T");
  Press(m, "j");  // onto match-omarchy
  EXPECT_EQ(m.activeTheme, 51);
  EXPECT_EQ(m.styles.Theme.Name, "match-omarchy");
  EXPECT_EQ(m.styles.Theme.Bg, "#1a1b26");
  const uint64_t gen = m.omarchyWatchGeneration;
  EXPECT_TRUE(Press(m, "enter"));  // the watch's first tick
  EXPECT_EQ(m.cfg.Theme, "match-omarchy");
  EXPECT_EQ(m.omarchyWatchGeneration, gen + 1);
  EXPECT_EQ(m.omarchySig.substr(0, 6), "tokyo@");
}

// A tick of an older chain ends it; the current one re-arms and, when the
// desktop's theme changed, installs the new colours.
TEST_F(ThemePicker, TheWatchFollowsTheDesktopAndDropsStaleTicks) {
  Desktop("one", "background = \"#101010\"\nforeground = \"#eeeeee\"\n");
  config::Config cfg;
  cfg.Theme = "match-omarchy";
  Model m = Client(cfg);
  EXPECT_EQ(m.styles.Theme.Bg, "#101010");
  const uint64_t gen = m.omarchyWatchGeneration;
  EXPECT_FALSE(m.Update(OmarchyThemeTickMsg{gen - 1}));
  EXPECT_TRUE(m.Update(OmarchyThemeTickMsg{gen}));
  EXPECT_EQ(m.styles.Theme.Bg, "#101010");

  Desktop("two", "background = \"#fafafa\"\nforeground = \"#111111\"\n");
  EXPECT_TRUE(m.Update(OmarchyThemeTickMsg{gen}));
  EXPECT_EQ(m.styles.Theme.Bg, "#fafafa");
  EXPECT_EQ(m.omarchySig.substr(0, 4), "two@");

  // Another theme chosen: the chain's ticks do nothing.
  m.cfg.Theme = "nord";
  EXPECT_FALSE(m.Update(OmarchyThemeTickMsg{gen}));
}

TEST_F(ThemePicker, NothingIsDrawnWithoutRoom) {
  Model m = Client();
  Press(m, "T");
  for (auto [w, h] : {std::pair{1, 1}, {4, 30}, {80, 4}}) {
    m.Update(tui::WindowSizeMsg{w, h});
    EXPECT_EQ(Screen(m).find("larkpost · theme"), std::string::npos) << w << "x" << h;
  }
  m.Update(tui::WindowSizeMsg{80, 30});
  EXPECT_NE(Screen(m).find("larkpost · theme"), std::string::npos);
}

TEST(TermColors, OnlyHexColoursAreWritten) {
  EXPECT_EQ(termColorSequence("#cdd6f4", "#1e1e2e", false), "\x1b]10;#cdd6f4\a\x1b]11;#1e1e2f\a");
  EXPECT_EQ(termColorSequence("cdd6f4", "#1e1eff", false), "\x1b]10;#cdd6f4\a\x1b]11;#1e1efe\a");
  EXPECT_EQ(termColorSequence("#cdd6f4", "#1e1e2e", true), "\x1b]10;#cdd6f4\a\x1b]11;#1e1e2e\a");
  EXPECT_EQ(termColorSequence("", "#000000", false), "\x1b]11;#000001\a");
  EXPECT_EQ(termColorSequence("red\a\x1b]52;c;evil\a", "#12345", false), "");
  EXPECT_EQ(termColorSequence("#abc", "1;2m", false), "");
}

TEST(TermColors, CommandWritesToTheDevice) {
  TempDir dir;
  std::string dev = dir.Join("tty");
  WriteTextFile(dev, "");
  EXPECT_TRUE(termColorsCmd("#ffffff", "#000000", true, dev)().empty());
  auto text = lp::ReadFile(dev);
  ASSERT_OK(text);
  EXPECT_EQ(*text, "\x1b]10;#ffffff\a\x1b]11;#000000\a");
  EXPECT_TRUE(termColorsCmd("#ffffff", "#000000", true, dir.Join("missing/tty"))().empty());  // nothing to open
}

}  // namespace
}  // namespace lp::ui
