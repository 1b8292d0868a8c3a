#include "ui/settings/settings_tables.h"

#include <set>

namespace lp::ui {

namespace {

const std::set<std::string, std::less<>>& commandWords() {
  static const std::set<std::string, std::less<>> words{
      "sudo", "su",   "doas", "install", "cp",  "mv",  "chmod",  "chown", "rm",      "cd", "export", "echo", "curl",
      "wget", "tar",  "unzip", "dnf",    "apt", "pacman", "brew", "nix-env", "sh", "bash", "fish", "zsh"};
  return words;
}

}  // namespace

bool isShellCommandWord(std::string_view word) { return commandWords().contains(word); }

void buildSettingsTables() { (void)commandWords(); }

}  // namespace lp::ui
