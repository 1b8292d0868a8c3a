// The tag colour editor: rows, cursor limits, the picker's start colours,
// applying and resetting colours in the saved configuration, and drawing.
#include <gtest/gtest.h>

#include "model_support.h"
#include "support/status.h"
#include "ui/input/keys.h"
#include "ui/model/config_save.h"
#include "ui/panels/overlays.h"
#include "ui/theme/color_picker.h"
#include "ui/theme/themes.h"
#include "ui/triage/tag_colors.h"
#include "ui/triage/tags.h"
#include "ui/triage/triage.h"
#include "ui/triage/triage_state.h"
#include "ui/client_wiring.h"

namespace lp::ui::test {
namespace {

struct TagColors : ::testing::Test {
  Fixture f{OneAccountConfig(), false, 100, 40};
  Model& m = f.m;
  std::function<Status(config::Config&)> realSaver;
  std::vector<config::Config> saves;
  void SetUp() override {
    ui::testing::wireClient(m);
    realSaver = configSaver();
    configSaver() = [this](config::Config& c) -> Status {
      saves.push_back(c);
      return {};
    };
    openTagColors(m);
  }
  void TearDown() override { configSaver() = realSaver; }
  std::string view() const { return Plain(renderTagColors(m)); }
};

TEST_F(TagColors, RowsCursorAndPickerStart) {
  ASSERT_EQ(tagColorKeys().size(), 15u);
  EXPECT_EQ(tagColorKeys()[3], "category");
  EXPECT_EQ(tagColorKeys().back(), "category.personal");
  EXPECT_EQ(m.overlay, Overlay::kTagColors);
  f.Key("up");
  EXPECT_EQ(m.triage->tagColors.cursor, 0);
  for (int i = 0; i < 20; ++i) f.Key("down");
  EXPECT_EQ(m.triage->tagColors.cursor, 14);
  // "b" and "f" on the "category" row with the vt52 theme.
  m.triage->tagColors.cursor = 3;
  larkkit::Theme vt52;
  vt52.Name = "vt52";
  m.styles.Theme = vt52;
  f.Key("b");
  ASSERT_EQ(m.overlay, Overlay::kColorPicker);
  EXPECT_EQ(m.ColorPicker->origin, Overlay::kTagColors);
  EXPECT_EQ(m.ColorPicker->key, "category");
  EXPECT_EQ(m.ColorPicker->field, "bg");
  EXPECT_EQ(m.ColorPicker->rgb, (rgb8{255, 204, 102}));
  m.overlay = Overlay::kTagColors;
  f.Key("f");
  EXPECT_EQ(m.ColorPicker->field, "fg");
  EXPECT_EQ(m.ColorPicker->rgb, (rgb8{0, 0, 0}));
  m.overlay = Overlay::kTagColors;
  f.Key("esc");
  EXPECT_EQ(m.overlay, Overlay::kSettings);
}

TEST_F(TagColors, StoredColoursAndReset) {
  // A foreground alone creates an entry with only fg; the row says custom.
  ASSERT_OK(setTagColor(m, "reply", "fg", "#112233"));
  EXPECT_EQ(m.cfg.Display.TagColors.at("reply"), (config::TagColor{"#112233", ""}));
  auto row = [&](const std::string& label) {
    std::string v = view();
    size_t at = v.find(label);
    return at == std::string::npos ? std::string() : v.substr(at, v.find('\n', at) - at);
  };
  const std::string themeBg = tagColorFor(m, "reply").bg;
  EXPECT_NE(row("Needs reply").find("bg " + themeBg + "  fg #112233  custom"), std::string::npos) << row("Needs reply");
  EXPECT_NE(row("Importance").find("theme"), std::string::npos) << row("Importance");
  // An invalid stored value is passed over and not called custom.
  ASSERT_OK(setTagColor(m, "urgent", "bg", "crimson"));
  EXPECT_NE(row("Urgency").find("bg " + tagColorFor(m, "urgent").bg), std::string::npos) << row("Urgency");
  EXPECT_NE(tagColorFor(m, "urgent").bg, "crimson");
  EXPECT_NE(row("Urgency").find("theme"), std::string::npos) << row("Urgency");
  // Reset removes the entry; the table goes with its last entry.
  m.triage->tagColors.cursor = 0;
  f.Key("r");
  EXPECT_FALSE(m.cfg.Display.TagColors.contains("reply"));
  f.Key("down");
  f.Key("r");
  EXPECT_TRUE(m.cfg.Display.TagColors.empty());
  // Each reset saves twice; the last save has no table.
  ASSERT_EQ(saves.size(), 6u);
  EXPECT_TRUE(saves.back().Display.TagColors.empty());
}

TEST_F(TagColors, SampleChipsAndStyleLine) {
  std::string v = view();
  EXPECT_NE(v.find("Plugins supply meaning; these colors are yours."), std::string::npos) << v;
  EXPECT_NE(v.find("Tag style: Pills (change under Appearance)"), std::string::npos) << v;
  EXPECT_NE(v.find("Needs reply"), std::string::npos) << v;
  EXPECT_NE(v.find("↩ REPLY"), std::string::npos) << v;
  EXPECT_NE(v.find("OTHER"), std::string::npos) << v;
  EXPECT_NE(v.find("Category: github"), std::string::npos) << v;
  EXPECT_NE(v.find("GITHUB"), std::string::npos) << v;
  EXPECT_NE(v.find("esc back"), std::string::npos) << v;
  m.styles.PlainUI = true;
  v = view();
  EXPECT_NE(v.find("Tag style: Plain"), std::string::npos) << v;
  EXPECT_NE(v.find(" REPLY "), std::string::npos) << v;
  EXPECT_EQ(v.find("↩"), std::string::npos) << v;
}

}  // namespace
}  // namespace lp::ui::test
