#include "ui/settings/settings_tables.h"

#include <map>
#include <set>

#include "tui/style/text.h"

namespace lp::ui {

namespace {

const std::set<std::string, std::less<>>& commandWords() {
  static const std::set<std::string, std::less<>> words{
      "sudo", "su",   "doas", "install", "cp",  "mv",  "chmod",  "chown", "rm",      "cd", "export", "echo", "curl",
      "wget", "tar",  "unzip", "dnf",    "apt", "pacman", "brew", "nix-env", "sh", "bash", "fish", "zsh"};
  return words;
}

using glyph = std::array<std::string_view, 5>;

const std::map<char, glyph>& glyphs() {
  static const std::map<char, glyph> table{
      {'L', {"█   ", "█   ", "█   ", "█   ", "████"}},
      {'A', {" ██ ", "█  █", "████", "█  █", "█  █"}},
      {'R', {"███ ", "█  █", "███ ", "█ █ ", "█  █"}},
      {'K', {"█  █", "█ █ ", "██  ", "█ █ ", "█  █"}},
      {'P', {"███ ", "█  █", "███ ", "█   ", "█   "}},
      {'O', {" ██ ", "█  █", "█  █", "█  █", " ██ "}},
      {'S', {" ███", "█   ", " ██ ", "   █", "███ "}},
      {'T', {"███", " █ ", " █ ", " █ ", " █ "}},
  };
  return table;
}

std::array<std::vector<bool>, 5> makeBitmap() {
  std::array<std::vector<bool>, 5> rows;
  bool first = true;
  for (char c : std::string_view("LARKPOST")) {
    auto g = titleGlyph(c);
    if (!g) continue;
    for (int r = 0; r < 5; ++r) {
      if (!first) rows[r].push_back(false);
      tui::ForEachGrapheme((*g)[r], [&](std::string_view cell, int) { rows[r].push_back(cell == "█"); });
    }
    first = false;
  }
  return rows;
}

}  // namespace

bool isShellCommandWord(std::string_view word) { return commandWords().contains(word); }

std::optional<glyph> titleGlyph(char letter) {
  auto it = glyphs().find(letter);
  if (it == glyphs().end()) return std::nullopt;
  return it->second;
}

const std::array<std::vector<bool>, 5>& titleBitmap() {
  static const std::array<std::vector<bool>, 5> bitmap = makeBitmap();
  return bitmap;
}

void buildSettingsTables() {
  (void)commandWords();
  (void)titleBitmap();
}

}  // namespace lp::ui
