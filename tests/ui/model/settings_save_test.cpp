// Leaving the settings screen with save: a write that fails keeps the
// screen open with the edit and says why; the next save that works closes it.
#include <gtest/gtest.h>

#include "model_support.h"
#include "ui/input/feature_calls.h"
#include "ui/model/config_save.h"
#include "ui/settings/settings_state.h"
#include "support/status.h"
#include "ui/client_wiring.h"

namespace lp::ui::test {
namespace {

TEST(SettingsSave, FailedWriteKeepsTheScreenOpenWithTheEdit) {
  auto oldSaver = configSaver();
  std::vector<config::Config> saved;
  bool full = true;
  configSaver() = [&](config::Config& c) -> Status {
    if (full) return Fail("write config.toml: No space left on device");
    saved.push_back(c);
    return {};
  };
  Fixture f;
  testing::wireClient(f.m);
  const bool before = f.m.cfg.Display.Icons;
  openSettings(f.m, false);
  ASSERT_EQ(f.m.overlay, Overlay::kSettings);
  f.m.settings->icons = !before;  // the edit, as the Icons toggle makes it

  f.Key("ctrl+s");
  EXPECT_EQ(f.m.overlay, Overlay::kSettings) << "the screen closed although nothing was saved";
  EXPECT_EQ(f.m.settings->icons, !before) << "the edit was dropped";
  EXPECT_FALSE(f.m.settings->shouldExit);
  EXPECT_EQ(f.m.cfg.Display.Icons, before) << "an unsaved edit took effect";
  EXPECT_TRUE(f.m.statusErr);
  EXPECT_NE(Plain(f.m.View()).find("couldn't save settings: write config.toml: No space left on device"),
            std::string::npos)
      << Plain(f.m.View());

  // The cause is gone: the same edit saves and the screen closes.
  full = false;
  f.Key("ctrl+s");
  EXPECT_NE(f.m.overlay, Overlay::kSettings);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].Display.Icons, !before);
  EXPECT_EQ(f.m.cfg.Display.Icons, !before);
  configSaver() = oldSaver;
}

}  // namespace
}  // namespace lp::ui::test
