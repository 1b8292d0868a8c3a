#include <gtest/gtest.h>

#include "base/fs.h"
#include "support/testsupport.h"
#include "tui/style/text.h"
#include "ui/theme/term_colors.h"
#include "ui/theme/theme_merge.h"
#include "ui/theme/theme_picker.h"
#include "ui/theme/themes.h"
#include "support/status.h"

namespace lp::ui {
namespace {

using lp::test::ScopedEnv;
using lp::test::TempDir;
using lp::test::WriteTextFile;

tui::KeyMsg key(std::string_view name) { return tui::KeyFromName(name); }

// Every test runs against its own (initially empty) desktop state and a
// PATH without a resolver.
class ThemeOverlay : public ::testing::Test {
 protected:
  ThemeOverlay() : state_("XDG_STATE_HOME", dir_.Join("state")), path_("PATH", dir_.Join("bin") + ":/usr/bin:/bin") {}
  void Desktop(const std::string& name, const std::string& colors) {
    WriteTextFile(dir_.Join("state/omarchy/current/theme.name"), name);
    WriteTextFile(dir_.Join("state/omarchy/current/theme/colors.toml"), colors);
  }
  ThemeUpdate Press(ThemeState& s, std::string_view k) { return s.Update(tui::Msg(key(k)), cfg, keys); }

  TempDir dir_;
  ScopedEnv state_, path_;
  config::Config cfg;
  ThemePickerKeys keys;
};

TEST_F(ThemeOverlay, OpensOnTheConfirmedTheme) {
  ThemeState s = ThemeState::New(cfg);
  EXPECT_EQ(s.confirmedTheme, 0);
  s.confirmedTheme = 51;
  s.openThemePicker();
  EXPECT_TRUE(s.pickerOpen);
  EXPECT_EQ(s.themePicker.PreviewTheme().Name, "match-omarchy");
  s.confirmedTheme = 99;
  s.openThemePicker();
  EXPECT_EQ(s.themePicker.PreviewTheme().Name, "catppuccin-mocha");
  EXPECT_EQ(s.activeTheme, 0);  // opening previews nothing
}

TEST_F(ThemeOverlay, MovingPreviewsAndCancelRestores) {
  ThemeState s = ThemeState::New(cfg);
  s.openThemePicker();
  ThemeUpdate u = Press(s, "j");
  EXPECT_TRUE(u.handled && u.stylesChanged);
  EXPECT_TRUE(u.cmd);  // terminal colours for the new theme
  EXPECT_EQ(s.activeTheme, 1);
  EXPECT_EQ(s.styles.Theme.Name, "catppuccin-macchiato");
  Press(s, "down");
  EXPECT_EQ(s.activeTheme, 2);
  Press(s, "up");
  EXPECT_EQ(s.activeTheme, 1);
  for (const char* other : {"q", "x", "T"}) EXPECT_FALSE(Press(s, other).handled) << other;
  EXPECT_EQ(s.confirmedTheme, 0);

  u = Press(s, "esc");
  EXPECT_TRUE(u.closed && u.stylesChanged);
  EXPECT_FALSE(s.pickerOpen);
  EXPECT_EQ(s.activeTheme, 0);
  EXPECT_EQ(s.styles.Theme, appThemes()[0]);
  EXPECT_FALSE(u.saveConfig);
  EXPECT_FALSE(Press(s, "j").handled);  // closed: keys are the main screen's
}

TEST_F(ThemeOverlay, KeysThatChangeNothingReturnNoCommand) {
  ThemeState s = ThemeState::New(cfg);
  s.openThemePicker();
  ThemeUpdate u = Press(s, "k");  // already at the top
  EXPECT_TRUE(u.handled);
  EXPECT_FALSE(u.stylesChanged);
  EXPECT_FALSE(u.cmd);
  u = Press(s, "esc");  // cancel without moving: rebuilt, no command
  EXPECT_TRUE(u.stylesChanged);
  EXPECT_FALSE(u.cmd);
}

TEST_F(ThemeOverlay, ConfirmStoresTheThemeAndAsksForASave) {
  ThemeState s = ThemeState::New(cfg);
  s.openThemePicker();
  ThemeUpdate u = Press(s, "enter");  // without moving
  EXPECT_TRUE(u.closed && u.saveConfig);
  EXPECT_FALSE(u.cmd);
  EXPECT_EQ(cfg.Theme, "catppuccin-mocha");

  s.openThemePicker();
  Press(s, "/");
  for (const char* c : {"n", "o", "r", "d"}) Press(s, c);  // letters edit the filter
  EXPECT_EQ(s.themePicker.Filter(), "nord");
  EXPECT_EQ(s.styles.Theme.Name, "nord");  // the cursor moved to the first match and previewed it
  Press(s, "enter");                       // leaves filter mode
  u = Press(s, "enter");
  EXPECT_TRUE(u.closed && u.saveConfig);
  EXPECT_EQ(cfg.Theme, "nord");
  EXPECT_EQ(s.confirmedTheme, 17);
}

TEST_F(ThemeOverlay, DesktopThemeIsPreviewedAndWatchedWhenConfirmed) {
  ThemeState s = ThemeState::New(cfg);
  s.confirmedTheme = 50;
  s.openThemePicker();
  Press(s, "j");  // onto match-omarchy with no desktop palette: the default theme
  EXPECT_EQ(s.activeTheme, 51);
  EXPECT_EQ(s.styles.Theme, appThemes()[0]);

  Desktop("tokyo", "background = \"#1a1b26\"\nforeground = \"#c0caf5\"\n");
  s.previewTheme(51, cfg);
  EXPECT_EQ(s.styles.Theme.Name, "match-omarchy");
  EXPECT_EQ(s.styles.Theme.Bg, "#1a1b26");

  uint64_t gen = s.omarchyWatchGeneration;
  ThemeUpdate u = Press(s, "enter");
  EXPECT_EQ(cfg.Theme, "match-omarchy");
  EXPECT_EQ(s.omarchyWatchGeneration, gen + 1);
  EXPECT_TRUE(u.cmd);  // the watch's first tick
  EXPECT_EQ(s.omarchySig.substr(0, 6), "tokyo@");
}

TEST_F(ThemeOverlay, WatchFollowsSignatureChangesAndDropsStaleTicks) {
  Desktop("one", "background = \"#101010\"\nforeground = \"#eeeeee\"\n");
  cfg.Theme = "match-omarchy";
  ThemeState s = ThemeState::New(cfg);
  EXPECT_EQ(s.styles.Theme.Bg, "#101010");
  EXPECT_EQ(s.omarchyWatchGeneration, 0u);
  EXPECT_TRUE(s.Init(cfg));  // the first tick, generation 0
  EXPECT_FALSE(ThemeState::New(config::Config{}).Init(config::Config{}));
  ASSERT_TRUE(s.startOmarchyWatchIfNeeded(cfg));
  const uint64_t gen = s.omarchyWatchGeneration;

  EXPECT_FALSE(s.Update(tui::Msg(OmarchyThemeTickMsg{gen - 1}), cfg, keys).cmd);  // stale: the chain ends
  ThemeUpdate same = s.Update(tui::Msg(OmarchyThemeTickMsg{gen}), cfg, keys);
  EXPECT_TRUE(same.cmd);  // no change: re-armed
  EXPECT_FALSE(same.stylesChanged);

  // Palette rewritten without touching theme.name: the signature holds.
  WriteTextFile(dir_.Join("state/omarchy/current/theme/colors.toml"), "background = \"#fafafa\"\nforeground = \"#111111\"\n");
  EXPECT_FALSE(s.Update(tui::Msg(OmarchyThemeTickMsg{gen}), cfg, keys).stylesChanged);

  Desktop("two", "background = \"#fafafa\"\nforeground = \"#111111\"\n");
  ThemeUpdate changed = s.Update(tui::Msg(OmarchyThemeTickMsg{gen}), cfg, keys);
  ASSERT_TRUE(changed.cmd);
  EXPECT_EQ(s.omarchySig.substr(0, 4), "two@");
  tui::Msg batch = changed.cmd();
  auto* b = batch.as<tui::BatchMsg>();
  ASSERT_TRUE(b);
  ASSERT_EQ(b->Cmds.size(), 2u);  // the next tick and the resolution off the loop
  tui::Msg resolved = b->Cmds[1]();
  ASSERT_TRUE(resolved.is<OmarchyThemeResolvedMsg>());
  ThemeUpdate installed = s.Update(resolved, cfg, keys);
  EXPECT_TRUE(installed.stylesChanged);
  EXPECT_TRUE(installed.cmd);  // terminal colours
  EXPECT_EQ(s.styles.Theme.Bg, "#fafafa");

  // A resolution from an older chain, or after another theme was chosen, is ignored.
  s.startOmarchyWatchIfNeeded(cfg);
  EXPECT_FALSE(s.Update(resolved, cfg, keys).stylesChanged);
  cfg.Theme = "nord";
  EXPECT_FALSE(s.startOmarchyWatchIfNeeded(cfg));
  EXPECT_FALSE(s.Update(tui::Msg(OmarchyThemeTickMsg{s.omarchyWatchGeneration}), cfg, keys).cmd);
}

TEST_F(ThemeOverlay, DrawsInThePreviewedColoursAndNothingWithoutRoom) {
  tui::SetColorProfile(tui::Profile::kTrueColor);
  ThemeState s = ThemeState::New(cfg);
  EXPECT_EQ(s.View(80, 30), "");  // closed
  s.openThemePicker();
  std::string panel = s.View(80, 30);
  EXPECT_EQ(tui::Height(panel), 26);
  EXPECT_EQ(tui::Width(panel), 48);
  EXPECT_NE(tui::Strip(panel).find("larkpost · theme"), std::string::npos);
  EXPECT_NE(tui::Strip(panel).find("Catppuccin"), std::string::npos);
  Press(s, "j");
  EXPECT_NE(s.View(80, 30), panel);  // the panel itself is drawn in the preview
  for (auto [w, h] : {std::pair{1, 1}, {4, 30}, {80, 4}, {0, 0}, {-5, -5}}) EXPECT_EQ(s.View(w, h), "") << w << "x" << h;
  EXPECT_LE(tui::Width(s.View(6, 6)), 4);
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
