// The shell command words.
#include <gtest/gtest.h>

#include "ui/settings/settings_tables.h"

namespace lp::ui {
namespace {

TEST(SettingsTables, CommandWords) {
  for (const char* w : {"sudo", "nix-env", "zsh", "apt"}) EXPECT_TRUE(isShellCommandWord(w)) << w;
  for (const char* w : {"ls", "SUDO", "", "git"}) EXPECT_FALSE(isShellCommandWord(w)) << w;
}

}  // namespace
}  // namespace lp::ui
