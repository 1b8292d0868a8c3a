/*
 * Checks how the desktop's current colours are found and read. CurrentPalette asks a resolver
 * command first, then reads colors.toml, then alacritty.toml, and takes the first source that
 * gives a valid background and foreground. The Desktop fixture points the environment at a
 * temporary directory and writes the theme files and a stub resolver there, while the OmarchyParse
 * tests hand text straight to the parsers. Two signatures are compared as well: one follows the
 * theme name file, the other notices rewritten palette files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "omarchy/internal/omarchy.h"
#include "omarchy/omarchy.h"
#include "support/testsupport.h"

namespace lp::omarchy {
namespace {

using namespace internal;
using lp::test::ScopedEnv;
using lp::test::TempDir;
using lp::test::WriteTextFile;

// A desktop state directory under XDG_STATE_HOME and a PATH holding only a
// private bin directory (for a stub resolver) and the system's own.
class Desktop : public ::testing::Test {
 protected:
  // The system directories stay on PATH because a stub script calls sleep.
  Desktop()
      : state_("XDG_STATE_HOME", dir_.Join("state")),
        path_("PATH", dir_.Join("bin") + ":/usr/bin:/bin") {}

  std::string Current(const std::string& name) const { return dir_.Join("state/omarchy/current/" + name); }
  void Name(const std::string& text) { WriteTextFile(Current("theme.name"), text); }
  void File(const std::string& name, const std::string& text) { WriteTextFile(Current("theme/" + name), text); }
  // Mode 0755 lets the stub be executed. A later call writes the same path, so a test can swap the
  // resolver halfway.
  void Resolver(const std::string& script) { WriteTextFile(dir_.Join("bin/omarchy-theme-color"), "#!/bin/sh\n" + script, 0755); }

  // Must stay the first member: members are initialised in declaration order, and the two
  // variables below are built from its path.
  TempDir dir_;
  ScopedEnv state_, path_;
};

TEST_F(Desktop, PathsFollowXdgStateHomeElseHome) {
  EXPECT_EQ(themeNamePath(), dir_.Join("state/omarchy/current/theme.name"));
  EXPECT_EQ(currentThemeDir(), dir_.Join("state/omarchy/current/theme"));
  // An empty XDG_STATE_HOME counts as unset, so the path falls back to .local/state under HOME.
  ScopedEnv empty("XDG_STATE_HOME", "");
  ScopedEnv home("HOME", dir_.Join("home"));
  EXPECT_EQ(stateDir(), dir_.Join("home/.local/state/omarchy"));
}

TEST_F(Desktop, SignatureIsNameAtModificationTime) {
  EXPECT_EQ(CurrentSignature(), "");
  // With a theme directory but no name file, the signature still exists; its name part is empty,
  // so it starts with '@'.
  File("colors.toml", "background = \"#000000\"\n");
  std::string sig = CurrentSignature();
  ASSERT_FALSE(sig.empty());
  EXPECT_EQ(sig[0], '@');

  Name("tokyo-night\n");
  struct stat st {};
  ASSERT_EQ(::stat(Current("theme.name").c_str(), &st), 0);
  // The time part is in whole nanoseconds, so it is computed in integers; a double could not hold
  // it exactly.
  long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  EXPECT_EQ(CurrentSignature(), "tokyo-night@" + std::to_string(ns));
  EXPECT_EQ(currentThemeName(), "tokyo-night");
}

TEST(OmarchyParse, FlatToml) {
  // Section headers are ignored and the keys form one flat map. A trailing note is cut from the
  // unquoted 1e1e2e, but the accent value keeps its closing quote and note, because only the
  // leading quote is removed. A key without a value is not stored.
  KeyMap k = parseFlatTOML(
      "# comment\n"
      "[colors]\n"
      "background = '#1e1e2e'\n"
      "foreground = \"#cdd6f4\"\n"
      "accent = \"#89b4fa\" # the accent\n"
      "selection = 1e1e2e # a note\n"
      "no equals sign\n"
      "color1 = #ff0000\n"
      "color8=#555555\n"
      "empty =\n");
  EXPECT_EQ(k["background"], "#1e1e2e");
  EXPECT_EQ(k["foreground"], "#cdd6f4");
  EXPECT_EQ(k["accent"], "#89b4fa\" # the accent");  // starts with "#": never cut
  EXPECT_EQ(k["selection"], "1e1e2e");
  EXPECT_EQ(k["red"], "#ff0000");    // alias of color1
  EXPECT_EQ(k["muted"], "#555555");  // alias of color8
  EXPECT_EQ(k.count("empty"), 0u);

  auto [p, ok] = parsePalette(k);
  ASSERT_TRUE(ok);
  EXPECT_EQ(p.Accent, "#89b4fa\" # the accent");  // kept as written; the theme copes
  // No surface is given, so the value of color8 is used.
  EXPECT_EQ(p.Surface, "#555555");

  // An explicit bg beats color0, and color7 fills in for the missing foreground.
  KeyMap aliases = parseFlatTOML("bg = #111\ncolor0 = #222222\ncolor7 = #eeeeee\n");
  EXPECT_EQ(aliases["background"], "#111");
  EXPECT_EQ(aliases["foreground"], "#eeeeee");
}

TEST(OmarchyParse, PaletteNeedsValidBackgroundAndForeground) {
  EXPECT_FALSE(parsePalette({{"background", "#1e1e2e"}}).second);
  // The 0x form is not accepted as a colour, so a foreground alone does not save the palette.
  EXPECT_FALSE(parsePalette({{"background", "0x1e1e2e"}, {"foreground", "#fff"}}).second);
  auto [p, ok] = parsePalette({{"bg", "#abc"}, {"fg", "#FFFFFF"}, {"theme_type", "Light"}, {"theme_name", "x"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(p.Background, "#abc");  // stored as written
  EXPECT_EQ(p.Mode, "light");
  EXPECT_EQ(p.Name, "x");
}

TEST(OmarchyParse, ResolverLines) {
  // Lines without a tab or with an empty key are skipped, and blanks around keys and values are
  // trimmed.
  KeyMap k = parseResolverOutput("background\t#1e1e2e\nno tab here\n\t#fff\nforeground \t #cdd6f4 \nbackground\t#000000\n");
  EXPECT_EQ(k.size(), 2u);
  EXPECT_EQ(k["background"], "#000000");  // later line wins
  EXPECT_EQ(k["foreground"], "#cdd6f4");
  // An overlong line ends the parsing, so even the valid line after it is lost.
  std::string longLine(70000, 'x');
  EXPECT_TRUE(parseResolverOutput(longLine + "\nbackground\t#000000\n").empty());
}

TEST(OmarchyParse, Alacritty) {
  // A [[...]] header works like a [...] one. The empty normal blue gives way to the bright blue
  // for the accent, green also comes from the bright section, and with no bright black the normal
  // black serves as both muted and surface.
  auto [p, ok] = parseAlacritty(
      "background = \"#ffffff\"\n"  // before any section: ignored
      "[[colors.primary]]\n"
      "background = \"#282828\"\n"
      "foreground = '#ebdbb2'\n"
      "[colors.normal]\n"
      "blue = \"\"\n"
      "black = \"#3c3836\"\n"
      "red = \"#cc241d\"\n"
      "[colors.bright]\n"
      "blue = \"#83a598\"\n"
      "green = \"#b8bb26\"\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(p.Background, "#282828");
  EXPECT_EQ(p.Foreground, "#ebdbb2");
  EXPECT_EQ(p.Accent, "#83a598");
  EXPECT_EQ(p.Muted, "#3c3836");
  EXPECT_EQ(p.Surface, "#3c3836");
  EXPECT_EQ(p.Red, "#cc241d");
  EXPECT_EQ(p.Green, "#b8bb26");
  EXPECT_FALSE(parseAlacritty("[colors.primary]\nbackground = '0x282828'\nforeground = '0xebdbb2'\n").second);
}

TEST(OmarchyParse, HexAndMode) {
  // Short forms double each digit, so a becomes aa, and the leading '#' is optional.
  EXPECT_EQ(hexBytes(" #aBc "), (std::array<uint8_t, 3>{0xaa, 0xbb, 0xcc}));
  EXPECT_EQ(hexBytes("102030"), (std::array<uint8_t, 3>{0x10, 0x20, 0x30}));
  for (const char* bad : {"", "#", "#abcd", "#12345g", "0x123456", "##123"}) EXPECT_FALSE(isHex(bad)) << bad;
  // The three channels are summed: 3 x 128 = 384 is light and 3 x 127 = 381 is dark, so the border
  // lies between them.
  EXPECT_EQ(inferMode("#808080"), "light");  // 384
  EXPECT_EQ(inferMode("#7f7f7f"), "dark");   // 381
  EXPECT_EQ(inferMode("nonsense"), "dark");
}

TEST_F(Desktop, ResolverWinsOverFiles) {
  Name("gruvbox\n");
  File("colors.toml", "background = \"#000000\"\nforeground = \"#ffffff\"\n");
  // The stub fails unless its first argument is --all. In that case colors.toml would win and the
  // background would be #000000.
  Resolver("[ \"$1\" = --all ] || exit 3\nprintf 'background\\t#1d2021\\nforeground\\t#ebdbb2\\nmode\\tauto\\n'\n");
  auto [p, ok] = CurrentPalette();
  ASSERT_TRUE(ok);
  EXPECT_EQ(p.Background, "#1d2021");
  EXPECT_EQ(p.Name, "gruvbox");  // from the theme name file
  // #1d2021 sums to 29 + 32 + 33 = 94, far below the light border.
  EXPECT_EQ(p.Mode, "dark");     // "auto" replaced from the background
}

TEST_F(Desktop, FallsThroughResolverThenColorsToAlacritty) {
  Name("fallback");
  // Exits with success, but the background is no colour, so the next source is tried.
  Resolver("printf 'background\\tnot-a-colour\\nforeground\\t#ffffff\\n'\n");
  File("colors.toml", "background = \"#101010\"\nforeground = \"#f0f0f0\"\nname = nice\n");
  auto [p, ok] = CurrentPalette();
  ASSERT_TRUE(ok);
  EXPECT_EQ(p.Background, "#101010");
  EXPECT_EQ(p.Name, "nice");

  // The value keeps its closing quote and the comment, so it is not a hex colour, and there is no
  // foreground either.
  File("colors.toml", "background = \"#1e1e2e\" # comment\n");  // invalid: falls to alacritty
  File("alacritty.toml", "[colors.primary]\nbackground = \"#fafafa\"\nforeground = \"#202020\"\n");
  std::tie(p, ok) = CurrentPalette();
  ASSERT_TRUE(ok);
  EXPECT_EQ(p.Background, "#fafafa");
  EXPECT_EQ(p.Name, "fallback");
  EXPECT_EQ(p.Mode, "light");
}

TEST_F(Desktop, FailingOrSlowResolverFallsBack) {
  File("colors.toml", "bg = \"#202020\"\nfg = \"#d0d0d0\"\n");
  Resolver("echo broken; exit 1\n");
  EXPECT_EQ(CurrentPalette().first.Background, "#202020");

  Resolver("sleep 30\n");
  auto start = std::chrono::steady_clock::now();
  auto [p, ok] = CurrentPalette();
  // Far below the 30 seconds of the stub, so passing proves that it was not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // killed at its deadline
  ASSERT_TRUE(ok);
  EXPECT_EQ(p.Background, "#202020");
}

TEST_F(Desktop, NothingToReadGivesNoPalette) {
  EXPECT_FALSE(CurrentPalette().second);
  // The file exists but holds no key, which counts the same as no file.
  File("colors.toml", "nothing useful\n");
  EXPECT_FALSE(CurrentPalette().second);
}

TEST_F(Desktop, SourceSignatureSeesPaletteRewrites) {
  Name("a");
  File("colors.toml", "bg = #000000\n");
  std::string before = PaletteSourceSignature(), sig = CurrentSignature();
  File("colors.toml", "bg = #000000\nfg = #ffffff\n");  // another size
  EXPECT_NE(PaletteSourceSignature(), before);
  EXPECT_EQ(CurrentSignature(), sig);  // the watch signature follows only theme.name
}

}  // namespace
}  // namespace lp::omarchy
