#include <gtest/gtest.h>

#include "ui/input/help.h"
#include "ui/model/keymap.h"
#include "ui/panels/overlay_ids.h"

namespace lp::ui {
namespace {

TEST(HelpSections, BuiltFromTheKeyMap) {
  auto sections = helpSections(defaultKeyMap());
  ASSERT_EQ(sections.size(), 17u);
  size_t total = 0;
  for (const auto& s : sections) {
    EXPECT_FALSE(s.entries.empty()) << s.name;
    total += s.entries.size();
  }
  EXPECT_EQ(total, 247u);
  EXPECT_EQ(sections[1].name, "Global");
  EXPECT_EQ(sections[1].entries[0], (HelpEntry{"?", "help"}));
  EXPECT_EQ(sections[6].entries[0].key, "layout");
  EXPECT_EQ(sections[2].entries[4].key, "shift+←/shift+→");

  // A changed help key shows everywhere it is used.
  KeyMap km = defaultKeyMap();
  km.Enter.SetHelp("⏎", "open");
  int uses = 0;
  std::set<std::string> where;
  for (const auto& s : helpSections(km)) {
    for (const auto& e : s.entries) {
      if (e.key.find("⏎") != std::string::npos) {
        ++uses;
        where.insert(s.name);
      }
    }
  }
  EXPECT_EQ(uses, 7);
  EXPECT_EQ(where.size(), 5u);
}

TEST(HelpSections, TheStatusBarLineReadsAsTheStripDrawn) {
  auto sections = helpSections(defaultKeyMap());
  EXPECT_EQ(sections[0].entries[0].desc, "shows :/ctrl+p command · M accounts · S settings · / search · ? help");

  // A screen missing from the build is missing from the line and the
  // global keys, as it is from the strip.
  auto without = helpSections(defaultKeyMap(), [](Overlay overlay) { return overlay != Overlay::kSettings; });
  EXPECT_EQ(without[0].entries[0].desc, "shows :/ctrl+p command · M accounts · / search · ? help");
  for (const auto& e : without[1].entries) EXPECT_NE(e.desc, "settings");
  EXPECT_EQ(without[1].entries.size(), sections[1].entries.size() - 1);
}

}  // namespace
}  // namespace lp::ui
