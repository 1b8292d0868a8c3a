// The settings screen as drawn: the layout, the section list, the hints,
// the rows of each section and the scrolled window, read as plain text.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/testsupport.h"
#include "tests/ui/settings/settings_support.h"
#include "tui/style/text.h"
#include "ui/model/settings_screen.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/settings/settings_view.h"
#include "ui/settings/update_state.h"
#include "ui/theme/theme_merge.h"

namespace lp::ui {
namespace {

using test::chromeFor;
using test::contains;

// Splits before stripping, so each element is one screen row free of colour codes. Prefixes, cell
// widths and row numbers can then be checked directly.
std::vector<std::string> plainLines(std::string_view text) {
  std::vector<std::string> out;
  for (auto l : tui::SplitLines(text)) out.push_back(tui::Strip(l));
  return out;
}

// Ends each entry of the body with a newline. An entry is not always one row: a wrapped value
// keeps all its rows inside one entry, so an index into b.lines is not a screen row number.
std::string plainBody(const SettingsBody& b) {
  std::string out;
  for (const auto& l : b.lines) out += tui::Strip(l) + "\n";
  return out;
}

// The body's lines as plain text, each right-trimmed.
std::string trimmedRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The two widths plus one separator cell fill the screen: 18 + 77 + 1 = 96 and 14 + 25 + 1 = 40.
// At 20 the lower limits win and the pair comes to 32 cells, more than the screen has. The label
// column likewise stops at 10 cells even when the form has no width at all.
TEST(SettingsView, SplitWidths) {
  EXPECT_EQ(settingsSplitWidths(96), std::make_pair(18, 77));
  EXPECT_EQ(settingsSplitWidths(60), std::make_pair(15, 44));
  EXPECT_EQ(settingsSplitWidths(40), std::make_pair(14, 25));
  EXPECT_EQ(settingsSplitWidths(20), std::make_pair(14, 18));
  EXPECT_EQ(formLabelWidth(77), 28);
  EXPECT_EQ(formLabelWidth(44), 26);
  EXPECT_EQ(formLabelWidth(33), 16);
  EXPECT_EQ(formLabelWidth(0), 10);
}

// Renders one Settings three times with a change between renders, so later checks depend on the
// focus and provider set earlier. View also writes into the Settings it is given, which is why
// detailHeight is read after the call.
TEST(SettingsView, ScreenLayoutAndSectionList) {
  Settings s = newSettings(config::DefaultConfig(), {});
  const auto chrome = chromeFor(96);
  const auto lines = plainLines(View(s, 96, 36, chrome));
  // An assertion rather than an expectation, because the checks below index up to lines[35] and
  // would read past the end of a shorter result.
  ASSERT_EQ(lines.size(), 36u);
  EXPECT_EQ(trimmedRight(lines[0]), "");
  EXPECT_EQ(tui::StringWidth(lines[1]), 96);
  // The list: the active section in capitals behind the rail, the others in title case.
  EXPECT_TRUE(lines[1].starts_with("▌ DISPLAY"));
  EXPECT_EQ(trimmedRight(lines[2].substr(0, 18)), "");
  EXPECT_TRUE(lines[3].starts_with("  Editor"));
  EXPECT_TRUE(lines[5].starts_with("  Cli"));
  EXPECT_TRUE(lines[11].starts_with("  AI"));
  EXPECT_TRUE(contains(lines[1], "│"));
  EXPECT_TRUE(contains(lines[1], "Display"));  // the body's title line
  EXPECT_TRUE(contains(lines[35], "↑↓ section"));
  EXPECT_TRUE(contains(lines[35], "q discard"));
  // View leaves the height of the body window in the state: 36 rows less 4 gives 32.
  EXPECT_EQ(s.detailHeight, 32);

  // Body focused: no rail in the list, the title line carries it.
  setFocusedPane(s, 1);
  const auto body = plainLines(View(s, 96, 36, chrome));
  EXPECT_TRUE(body[1].starts_with("  DISPLAY"));
  EXPECT_TRUE(contains(body[1], "│▌ Display"));
  EXPECT_TRUE(contains(body[35], "← sections"));

  // The AI row names the provider.
  s.providerIdx = 1;
  // substr counts bytes, not cells. The cut at 18 works because the body has the focus: with the
  // rail on this row, its three-byte glyph would make 18 bytes end two cells early.
  const std::string ai = trimmedRight(plainLines(View(s, 96, 36, chrome))[11].substr(0, 18));
  EXPECT_TRUE(ai.starts_with("  AI ")) << ai;
  EXPECT_TRUE(ai.ends_with(" openai")) << ai;
}

// Plain chrome swaps the glyphs for ASCII: the separator and rail become "|>", and the change hint
// is written "<>".
TEST(SettingsView, PlainChromeAndTinyHeights) {
  Settings s = newSettings(config::DefaultConfig(), {});
  setActiveSection(s, SettingsSection::kDisplay);
  setFocusedPane(s, 1);
  setFocusedField(s, SettingsField::kTheme);
  const auto lines = plainLines(View(s, 60, 20, chromeFor(60, true)));
  EXPECT_TRUE(contains(lines[1], "|> Display"));
  EXPECT_TRUE(contains(lines.back(), "<> change"));
  // A panel of 3 lines: the titled pane still has its three lines.
  const auto tiny = plainLines(View(s, 60, 3, chromeFor(60)));
  // The height is not a hard limit. Asked for 3 rows, View returns 5, because the pane keeps its
  // three lines and two more rows are drawn around it.
  EXPECT_EQ(tiny.size(), 5u);
}

TEST(SettingsView, ScrollOffset) {
  EXPECT_EQ(settingsScrollOffset(50, 20, 30), 20);
  EXPECT_EQ(settingsScrollOffset(50, 20, 3), 0);
  EXPECT_EQ(settingsScrollOffset(50, 20, 48), 30);
  EXPECT_EQ(settingsScrollOffset(50, 20, std::nullopt), 0);
  EXPECT_EQ(settingsScrollOffset(10, 20, 8), 0);
}

// No section is chosen here, so this relies on new settings opening on Display. Looking for the
// rail directly before the label means the row has to be both inside the window and focused; the
// label alone would not prove the second.
TEST(SettingsView, FocusedRowStaysInView) {
  Settings s = newSettings(config::DefaultConfig(), {});
  setFocusedPane(s, 1);
  setFocusedField(s, SettingsField::kMouseSupport);
  const auto lines = plainLines(View(s, 96, 30, chromeFor(96)));
  bool seen = false;
  for (const auto& l : lines) seen = seen || contains(l, "▌ Mouse support");
  EXPECT_TRUE(seen);
}

// The section is drawn again after each change to the state, because which rows exist depends on
// the theme name and on image support.
TEST(SettingsView, DisplayRows) {
  config::Config cfg = config::DefaultConfig();
  Settings s = newSettings(cfg, {});
  std::string body = plainBody(viewSectionBody(s, 77, chromeFor(96)));
  for (const char* want : {"← Back to sections", "Appearance", "Theme", "catppuccin-mocha", "Layout density",
                           "Compact", "Icons", "Message tags", "Tag style", "Tag colors",
                           "unset colors follow the theme", "Message list", "Reading width (columns)", "Reading",
                           "Behavior", "Mouse support", "Terminal: inline images unsupported; using text placeholders."})
    EXPECT_TRUE(contains(body, want)) << want;
  EXPECT_FALSE(contains(body, "Terminal colors"));
  // Two rows read the theme name differently. The terminal colors group ignores case and
  // surrounding spaces, so it appears for " VT52 ", while the image line wants the exact name and
  // still reports support.
  s.themeName = " VT52 ";
  s.imagesSupported = true;
  body = plainBody(viewSectionBody(s, 77, chromeFor(96)));
  EXPECT_TRUE(contains(body, "Terminal colors"));
  EXPECT_TRUE(contains(body, "VT accent (#rrggbb)"));
  EXPECT_TRUE(contains(body, "Terminal: inline images supported."));  // not exactly "vt52"
  // imagesSupported is still true here, so this shows that the exact plain theme name wins over
  // what the terminal can do.
  s.themeName = "vt52";
  body = plainBody(viewSectionBody(s, 77, chromeFor(96)));
  EXPECT_TRUE(contains(body, "○ Plain theme: using text placeholders."));

  // A toggle row: rail, a 28-cell label column, the toggle; then its hint, then a blank line.
  setFocusedPane(s, 1);
  setFocusedField(s, SettingsField::kPaneHeaders);
  const SettingsBody b = viewSectionBody(s, 77, chromeFor(96));
  // An anchor is the index in b.lines of the field's own row, and the hint rows follow it. Unlike
  // a wrapped value, a wrapped hint takes one entry per row, hence at + 1 and at + 2. The at()
  // call throws for a field with no anchor, so a missing row fails the test instead of reading
  // entry 0.
  const int at = b.anchors.at(SettingsField::kPaneHeaders);
  const std::string row = tui::Strip(b.lines[at]);
  EXPECT_EQ(tui::StringWidth(row), 77);
  EXPECT_TRUE(row.starts_with("▌ Pane header bars"));
  EXPECT_EQ(row.substr(4 + 28, 6), "● on") << row;  // "▌ " is four bytes, "●" three
  EXPECT_TRUE(contains(tui::Strip(b.lines[at + 1]), "· show pane titles"));
  EXPECT_TRUE(contains(tui::Strip(b.lines[at + 2]), "status line"));  // the hint wraps
  EXPECT_EQ(trimmedRight(tui::Strip(b.lines[at + 3])), "");
}

TEST(SettingsView, DesktopThemeHintNamesThePaletteOrTheFallback) {
  // Declared before the two environment guards, which point into this directory. Locals are
  // destroyed in reverse order, so both guards end while the directory object still exists.
  lp::test::TempDir desk;
  lp::test::ScopedEnv state("XDG_STATE_HOME", desk.Join("state"));
  lp::test::ScopedEnv path("PATH", desk.Join("bin") + ":/usr/bin:/bin");  // no resolver
  config::Config cfg = config::DefaultConfig();
  cfg.Theme = "match-omarchy";
  Settings s = newSettings(cfg, {});
  // Draws again on each call. The files below change while s does not, so a hint remembered from
  // an earlier render would fail the later checks.
  const auto hint = [&] { return plainBody(viewSectionBody(s, 77, chromeFor(96))); };
  // The desktop names its theme one way and its palette another: the hint gives the palette's.
  lp::test::WriteTextFile(desk.Join("state/omarchy/current/theme.name"), "tokyo");
  lp::test::WriteTextFile(desk.Join("state/omarchy/current/theme/colors.toml"),
                          "name = \"Tokyo Night\"\nbackground = \"#1a1b26\"\nforeground = \"#c0caf5\"\n");
  EXPECT_TRUE(contains(hint(), "following Omarchy: Tokyo Night")) << hint();
  // A theme name whose palette does not read is no theme to follow.
  lp::test::WriteTextFile(desk.Join("state/omarchy/current/theme.name"), "broken-one");
  lp::test::WriteTextFile(desk.Join("state/omarchy/current/theme/colors.toml"), "not a palette\n");
  EXPECT_TRUE(contains(hint(), "Omarchy theme not found — using catppuccin-mocha")) << hint();
  EXPECT_FALSE(contains(hint(), "following Omarchy"));
}

// The UPDATES rows as drawn, for the states that change which rows exist.
TEST(SettingsView, UpdatesRows) {
  SettingsUpdateSnapshot u;
  u.currentVersion = "1.0.0";
  Settings s = newSettings(config::DefaultConfig(), u);
  setActiveSection(s, SettingsSection::kUpdates);
  // Splits each entry into rows and checks that each is padded to the full 77 cells. Blank rows
  // are then dropped, so the expected lists fix the text and order of the rows but not the spacing
  // between them.
  auto rows = [&s] {
    std::vector<std::string> out;
    for (const auto& line : viewSectionBody(s, 77, chromeFor(96)).lines) {
      for (const auto& l : plainLines(line)) {
        EXPECT_EQ(tui::StringWidth(l), 77) << l;
        if (const std::string t = trimmedRight(l); !t.empty()) out.push_back(t);  // blank rows apart
      }
    }
    return out;
  };
  const std::vector<std::string> head = {
      "\u258c \u2190 Back to sections", "  Updates", "  Current version             1.0.0",
      "  Check on startup            \u25cf on", "  Check now                    ENTER"};
  // Copies the shared first rows before adding the tail, so head stays the same for the cases that
  // follow.
  auto with = [&head](std::vector<std::string> tail) {
    std::vector<std::string> all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  EXPECT_EQ(rows(), with({"  Status                      not checked yet"}));

  // 1.2.0 is newer than the running 1.0.0, so both "Update now" and "Ignore" are drawn. The status
  // names installedVersion, not latestVersion; the two differ on purpose so that a mix-up shows.
  s.update.latestVersion = "1.2.0";
  s.update.state = UpdatePhase::kInstalled;
  s.update.installedVersion = "1.4.0";
  EXPECT_EQ(rows(), with({"  Latest version              1.2.0", "  Status                      Larkpost updated to 1.4.0",
                          "  Update now                   ENTER Update now", "  Ignore                       ENTER"}));

  // A manual command replaces "Update now" with the command box.
  s.update.manualCommand = "sudo apt install larkpost";
  s.update.state = UpdatePhase::kFailed;
  // Built in a loop because the string fill constructor repeats a single char and this glyph takes
  // three bytes. The inside of the box is 72 cells: 2 of indent, 25 for the command and 45 of
  // padding. The borders make it 74, and the spaces up to 77 are trimmed by rows().
  std::string bar;
  for (int i = 0; i < 72; ++i) bar += "\u2500";
  const std::string side = "\u2502", blank(72, ' ');
  EXPECT_EQ(rows(), with({"  Latest version              1.2.0", "  Status                      update failed",
                          "  Ignore                       ENTER", " Copy Command          COPY",
                          "\u250c" + bar + "\u2510", side + blank + side,
                          side + "  sudo apt install larkpost" + std::string(45, ' ') + side, side + blank + side,
                          "\u2514" + bar + "\u2518", "  \u00b7 enter or c copies the command"}));

  // Nothing newer known: neither install action; a restartable install offers the restart.
  s.update = u;
  // Copying u back has just cleared the manual command and the installed version. That is why the
  // command box is gone and the status names no version.
  s.update.latestVersion = "1.0.0";
  s.update.state = UpdatePhase::kInstalled;
  s.update.restartable = true;
  EXPECT_EQ(rows(), with({"  Latest version              1.0.0", "  Status                      Larkpost update installed",
                          "  Restart now                  ENTER launch updated Larkpost"}));
}

// The value is 148 characters, far longer than its column, and must come back whole when its rows
// are joined. It holds no spaces, so trimming each row removes padding only and cannot hide a lost
// character.
TEST(SettingsView, AWrappedValueKeepsEveryCell) {
  SettingsUpdateSnapshot u;
  u.currentVersion = "0.1.0+" + std::string(50, 'a') + "/" + std::string(50, 'b') + "/" + std::string(40, 'c');
  Settings s = newSettings(config::DefaultConfig(), u);
  setActiveSection(s, SettingsSection::kUpdates);
  for (int width : {77, 44}) {
    const SettingsBody b = viewSectionBody(s, width, chromeFor(96));
    // Finds the single entry that holds the label row and all the wrapped rows below it.
    const auto at = std::find_if(b.lines.begin(), b.lines.end(),
                                 [](const std::string& l) { return contains(tui::Strip(l), "Current version"); });
    ASSERT_NE(at, b.lines.end());
    // The value column starts after the rail (2) and the label column.
    const size_t col = 2 + formLabelWidth(width);
    std::string value;
    const auto rows = plainLines(*at);
    // At width 77 the value has at most 77 - 30 = 47 cells a row and needs at least 4 rows; at 44
    // it has at most 16 and needs at least 10.
    ASSERT_GT(rows.size(), 2u) << width;
    for (const auto& row : rows) {
      EXPECT_EQ(tui::StringWidth(row), width) << row;
      // Only the first row carries the label; under it the label column must be blank. Cutting by
      // bytes at col is exact here because these rows are plain ASCII.
      EXPECT_EQ(trimmedRight(row.substr(0, col)), rows.front() == row ? "  Current version" : "") << row;
      value += trimmedRight(row.substr(col));
    }
    EXPECT_EQ(value, u.currentVersion) << width;
  }
}

TEST(SettingsView, AIRowsAndTestStates) {
  Settings s = newSettings(config::DefaultConfig(), {});
  setActiveSection(s, SettingsSection::kAI);
  std::string body = plainBody(viewSectionBody(s, 77, chromeFor(96)));
  for (const char* want : {"Provider", "none", "TEST", "○ ready", "Summary output", "Mark read on summarize"})
    EXPECT_TRUE(contains(body, want)) << want;
  // The index picks which rows are drawn: 0 is no provider, 1 brings the OpenAI key and 4 the
  // Ollama address and model.
  s.providerIdx = 4;
  body = plainBody(viewSectionBody(s, 77, chromeFor(96)));
  EXPECT_TRUE(contains(body, "Ollama URL"));
  EXPECT_TRUE(contains(body, "Local Ollama endpoint."));
  EXPECT_TRUE(contains(body, "llama3.2"));
  s.aiValidatePending = true;
  EXPECT_TRUE(contains(plainBody(viewSectionBody(s, 77, chromeFor(96))), "◔ checking"));
  // The pending flag is lowered before the error is set, so each render has a single cause for its
  // badge. Clearing the error afterwards brings back "ready", drawn with an ASCII "o" in plain
  // chrome.
  s.aiValidatePending = false;
  s.aiTestError = "connection refused";
  body = plainBody(viewSectionBody(s, 77, chromeFor(96)));
  EXPECT_TRUE(contains(body, "● failed"));
  EXPECT_TRUE(contains(body, "connection refused"));
  s.aiTestError.clear();
  EXPECT_TRUE(contains(plainBody(viewSectionBody(s, 77, chromeFor(96, true))), "o ready"));

  // The key is drawn masked.
  s.providerIdx = 1;
  // Nine characters are typed and nine dots looked for, so the mask still shows how long the key
  // is.
  s.openaiInput.SetValue("sk-secret");
  body = plainBody(viewSectionBody(s, 77, chromeFor(96)));
  EXPECT_FALSE(contains(body, "sk-secret"));
  EXPECT_TRUE(contains(body, "●●●●●●●●●"));
}

TEST(SettingsView, OtherSections) {
  Settings s = newSettings(config::DefaultConfig(), {});
  setActiveSection(s, SettingsSection::kPlugins);
  EXPECT_TRUE(contains(plainBody(viewSectionBody(s, 77, chromeFor(96))), "No plugins installed."));
  setActiveSection(s, SettingsSection::kCLI);
  const SettingsBody cli = viewSectionBody(s, 77, chromeFor(96));
  const std::string body = plainBody(cli);
  EXPECT_TRUE(contains(body, "Include signature by"));
  // The hint after the last toggle's blank line and one more.
  const int last = cli.anchors.at(SettingsField::kCLISignature);
  EXPECT_TRUE(contains(tui::Strip(cli.lines[last + 3]), "Applies to the interactive")) << plainBody(cli);
  setActiveSection(s, SettingsSection::kAdvanced);
  EXPECT_TRUE(contains(plainBody(viewSectionBody(s, 77, chromeFor(96))), "Max body size (MiB)"));
  setActiveSection(s, SettingsSection::kAbout);
  const SettingsBody about = viewSectionBody(s, 77, chromeFor(96));
  EXPECT_EQ(about.anchors.at(SettingsField::kBack), 0);
  EXPECT_GT(about.anchors.at(SettingsField::kAboutHeart), 2);
  EXPECT_TRUE(contains(plainBody(about), "Repository"));
  setActiveSection(s, SettingsSection::kSupport);
  const SettingsBody support = viewSectionBody(s, 77, chromeFor(96));
  // Support fields are computed from the link's index instead of being named one by one, so the
  // first link is looked up through the helper.
  EXPECT_TRUE(support.anchors.contains(supportOpenField(0)));
  EXPECT_TRUE(contains(plainBody(support), "Buy me a coffee"));
}

// The changelog text is held outside Settings and outlives each object. It is emptied first so the
// no-changelog message can be checked, and emptied again at the end so that later tests don't
// inherit the long list.
TEST(SettingsView, Changelog) {
  setChangelogMarkdown("");
  Settings s = newSettings(config::DefaultConfig(), {});
  EXPECT_EQ(tui::Strip(renderChangelogSection(s, 40, chromeFor(60))[0]).substr(0, 39),
            "No changelog is bundled with this build");
  // Covers the line rules together. Carriage returns, emphasis and code marks are removed; a
  // heading before the first version is ignored; an indented line continues its bullet even across
  // a blank line; and an unindented paragraph is dropped. Versions without entries, here
  // Unreleased and 1.1.0, leave no block, so three blocks remain.
  const auto blocks = parseChangelog(
      "# Changelog\r\n### Ignored\r\n## Unreleased\r\n## 1.2.0\r\n### **Added**\r\n- a `code` bullet\r\n  that "
      "continues\r\n\r\n  and goes on\r\nA paragraph\r\n## 1.1.0\r\n");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].text, "1.2.0");
  EXPECT_EQ(blocks[1].text, "Added");
  EXPECT_EQ(blocks[2].text, "a code bullet that continues and goes on");

  std::string md = "# Notes\n## 2.0.0\n### Fixed\n";
  for (int i = 0; i < 40; ++i) md += "- fix " + std::to_string(i) + "\n";
  setChangelogMarkdown(md);
  setActiveSection(s, SettingsSection::kChangelog);
  // Far past the end on purpose: View clamps the scroll and writes the result back. The two
  // headings take 3 rows and the fixes 40, so with a 16-row page the last offset is 43 - 16 = 27,
  // and "fix 39" lands on the window's bottom row.
  s.changelogScroll = 1 << 30;
  auto lines = plainLines(View(s, 60, 20, chromeFor(60)));
  EXPECT_EQ(s.changelogPage, 16);
  const int total = 1 + 2 + 40;
  EXPECT_EQ(s.changelogScroll, total - 16);
  EXPECT_TRUE(contains(lines[18], "• fix 39"));
  // A negative offset is raised to 0, which puts the version heading on the first row of the
  // window.
  s.changelogScroll = -5;
  lines = plainLines(View(s, 60, 20, chromeFor(60)));
  EXPECT_EQ(s.changelogScroll, 0);
  EXPECT_TRUE(contains(lines[3], "2.0.0"));
  setChangelogMarkdown("");
}

}  // namespace
}  // namespace lp::ui
