/*
 * Renders the overlay panels from hand-filled view structs and compares the text they give, with
 * no model or screen behind them. Each test sets up a view, passes it to a render function with a
 * size and the shared chrome, and then changes a few fields for the next case, so later cases
 * build on earlier ones. Layout is compared on the visible lines, while colour checks search the
 * raw output for escape codes. The cases also cover cursors and percentages out of range, control
 * characters in foreign text, and the plain variants.
 */
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "chrome_fixture.h"
#include "tui/style/text.h"
#include "ui/panels/overlay_views.h"
#include "ui/panels/summary_format.h"
#include "ui/panels/update_views.h"
#include "ui/settings/update_state.h"
#include "ui/theme/themes.h"

namespace lp::ui {
namespace {

using testing::fixtureChrome;
using testing::lineWidths;
using testing::visibleLines;

// Forces the true-colour profile before each test, so that the escape codes searched for do not
// depend on the terminal running the tests.
class OverlayViews : public ::testing::Test {
 protected:
  void SetUp() override { tui::SetColorProfile(tui::Profile::kTrueColor); }
  ManagerChrome chrome = fixtureChrome();

  // Builds n items named "Item 0" and up, with Item 1 disabled. The cursor is passed on unchecked
  // so that tests can place it outside the list.
  static CommandPaletteView palette(int n, int cursor) {
    CommandPaletteView v;
    v.input.prompt = "> ";
    v.input.placeholder = "type a command...";
    for (int i = 0; i < n; ++i) v.items.push_back({"c" + std::to_string(i), "Item " + std::to_string(i), i != 1});
    v.cursor = cursor;
    return v;
  }
  // The item labels drawn, and the one on the rail.
  static std::pair<std::vector<std::string>, std::string> shownItems(const std::string& body) {
    std::vector<std::string> shown;
    std::string selected;
    for (const auto& l : visibleLines(body)) {
      auto at = l.find("Item ");
      if (at == std::string::npos) continue;
      // The label ends at the first space after the number. The search starts 5 bytes in, past
      // "Item " itself, so "Item 10" is kept whole.
      std::string label = l.substr(at, l.find(' ', at + 5) - at);
      shown.push_back(label);
      if (l.find("▌") != std::string::npos) selected = label;
    }
    return {shown, selected};
  }
};

// The palette shows at most eight items and scrolls only as far as the cursor needs. With 12 items
// and the cursor on 9, the window is items 2 to 9; with the cursor on 3 it stays at the top.
TEST_F(OverlayViews, PaletteWindowFollowsTheCursor) {
  auto [shown, selected] = shownItems(renderCommandPalette(palette(12, 9), 40, chrome));
  EXPECT_EQ(shown, (std::vector<std::string>{"Item 2", "Item 3", "Item 4", "Item 5", "Item 6", "Item 7", "Item 8",
                                             "Item 9"}));
  EXPECT_EQ(selected, "Item 9");
  std::tie(shown, selected) = shownItems(renderCommandPalette(palette(12, 3), 40, chrome));
  EXPECT_EQ(shown.front(), "Item 0");
  EXPECT_EQ(selected, "Item 3");
  // A filter that left the cursor past the end still selects a match.
  std::tie(shown, selected) = shownItems(renderCommandPalette(palette(3, 9), 40, chrome));
  EXPECT_EQ(shown.size(), 3u);
  EXPECT_EQ(selected, "Item 2");
  // A negative cursor is pulled up to the first item, just as one past the end is pulled down to
  // the last.
  std::tie(shown, selected) = shownItems(renderCommandPalette(palette(3, -4), 40, chrome));
  EXPECT_EQ(selected, "Item 0");
}

TEST_F(OverlayViews, PaletteLines) {
  std::string body = renderCommandPalette(palette(0, 0), 40, chrome);
  auto lines = visibleLines(body);
  ASSERT_EQ(lines.size(), 6u);  // padding, input, empty, "No commands", padding, hints
  EXPECT_EQ(lines[1], "   > type a command...                  ");  // cursor block, prompt, placeholder
  EXPECT_EQ(lines[3], "  No commands                           ");
  EXPECT_EQ(lines[5], "  enter run   esc close                 ");
  // Every line, blank ones included, is padded to the full 40 cells, so that nothing behind the
  // panel shows through.
  EXPECT_EQ(lineWidths(body), (std::vector<int>(6, 40)));
  // The disabled item keeps its row, in muted.
  std::string two = renderCommandPalette(palette(2, 0), 40, chrome);
  // Foreground, background and label are searched as one piece, so the label must directly follow
  // its own colour code.
  EXPECT_NE(two.find(std::string(testing::kMutedFg) + ";" + testing::kOnBase + "m Item 1"), std::string::npos);
  EXPECT_NE(two.find(std::string(testing::kTextFg) + ";" + testing::kOnBase + "m Item 0"), std::string::npos);
  // Typed text: prompt, value and cursor fill the block's inner w - 4 cells
  // on the one input line.
  auto typed = palette(2, 0);
  typed.input.SetValue("it");
  const std::string withText = renderCommandPalette(typed, 40, chrome);
  // Two cells of padding and the four of "> it" leave 34 of the 40 for the cursor, the unused
  // input and the right padding.
  EXPECT_EQ(visibleLines(withText)[1], "  > it" + std::string(34, ' '));
  // An input even one cell too wide would wrap and add a line, which the equal line counts rule
  // out.
  EXPECT_EQ(visibleLines(withText).size(), visibleLines(two).size()) << withText;
  EXPECT_EQ(visibleLines(withText)[2], std::string(40, ' '));
}

// One view goes through generating, failed and finished. The error is cleared before the summary
// is set, so each state is shown by itself.
TEST_F(OverlayViews, SummaryStates) {
  SummaryView v;
  v.generating = true;
  v.spinner = "⠋";
  auto lines = visibleLines(renderSummaryOverlay(v, 40, 20, chrome));
  // The length is taken from the string because the spinner and the ellipsis are several bytes
  // each, and substr counts bytes.
  EXPECT_EQ(lines[1].substr(0, 2 + std::string("⠋ Generating summary…").size()), "  ⠋ Generating summary…");
  EXPECT_EQ(lines.back().substr(0, 11), "  esc close");
  EXPECT_EQ(lines.size(), 19u);  // block fitted to h - 0 - 2 lines, then the hints

  v.generating = false;
  v.err = "provider said \x1b[31mno\x07";
  lines = visibleLines(renderSummaryOverlay(v, 40, 10, chrome));
  // The escape and bell bytes are dropped from the provider's text, while the printable rest of
  // the sequence stays. The 26 bytes compared end right after "[31".
  EXPECT_EQ(lines[1].substr(0, 26), "  Error: provider said [31");
  EXPECT_EQ(lines.back().substr(0, 11), "  esc close");

  v.err.clear();
  v.summary = "Short summary.";
  v.providerName = "Gemini";
  lines = visibleLines(renderSummaryOverlay(v, 40, 10, chrome));
  ASSERT_EQ(lines.size(), 9u);  // 10 - 1 - 2 block lines, provider, hints
  EXPECT_EQ(lines[1].substr(0, 16), "  Short summary.");
  // The provider text takes 13 cells, so 27 spaces fill the row to 40.
  EXPECT_EQ(lines[7], "    ·  Gemini" + std::string(27, ' '));
  EXPECT_EQ(lines[8].substr(0, 36), "  c copy   m save .md   esc close   ");
  v.plainUI = true;
  EXPECT_EQ(visibleLines(renderSummaryOverlay(v, 40, 10, chrome))[7].substr(0, 11), "   | Gemini");
  v.providerName.reset();
  // Without a provider the row stays as a blank line, so the hints below do not move.
  EXPECT_EQ(visibleLines(renderSummaryOverlay(v, 40, 10, chrome))[7], std::string(40, ' '));
}

// The arguments are the text, the wrap width and whether to keep plain ASCII markers. Prose is
// split into paragraphs of two sentences, while list items keep their lines.
TEST_F(OverlayViews, SummaryBodyLayout) {
  EXPECT_EQ(formatSummaryBody("", 20, false), "");
  EXPECT_EQ(formatSummaryBody("One. Two. Three. Four.", 40, false), "One. Two.\n\nThree. Four.");
  // The zero-width space is removed and the CRLF line ends become plain ones. "• first item" takes
  // 12 of 14 cells, so "goes" moves to the next line, indented by the marker's two cells.
  EXPECT_EQ(formatSummaryBody("a\u200bb\r\n\r\n- first item goes long\n- second", 14, false),
            "ab\n\n• first item\n  goes long\n• second");
  EXPECT_EQ(formatSummaryBody("* x", 10, true), "* x");
  // The indent follows the marker's width: "10. " takes 4 cells, which leaves 6 for each continued
  // line.
  EXPECT_EQ(formatSummaryBody("10. ten items here", 10, false), "10. ten\n    items\n    here");
}

TEST_F(OverlayViews, LogViewer) {
  LogViewerView v;
  v.theme = appThemes()[0];
  std::string empty = renderLogViewer(v, 30, 8);
  auto lines = visibleLines(empty);
  // The border comes on top of the size asked for: 30 by 8 gives ten lines of 32 cells.
  EXPECT_EQ(lineWidths(empty), (std::vector<int>(10, 32)));
  EXPECT_EQ(lines[0], "┌──────────────────────────────┐");
  EXPECT_EQ(lines[1], "│ LOGS (0)                     │");
  EXPECT_EQ(lines[2], "│(no log entries yet)          │");
  EXPECT_EQ(lines[6], "│ [esc] close  [↑↓/j/k] scroll │");

  // Builds a time from local clock values. With tm_isdst at -1, mktime works out daylight saving
  // itself, so the viewer shows the same hour in whatever time zone the test runs. The year counts
  // from 1900, so 126 is 2026.
  auto at = [](int h, int m, int s) {
    std::tm tm{};
    tm.tm_year = 126, tm.tm_mon = 0, tm.tm_mday = 2, tm.tm_hour = h, tm.tm_min = m, tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
  };
  // Entries are stored oldest first and drawn newest first, so the last one here is expected on
  // the top row. The control bytes in the failed entry must not reach the output.
  v.entries = {{at(9, 5, 1), "synced inbox", false}, {at(9, 6, 2), "send failed\x1b]52;c;eA==\x07", true},
               {at(23, 59, 59), "newest", false}};
  std::string three = renderLogViewer(v, 40, 8);
  lines = visibleLines(three);
  EXPECT_TRUE(lines[1].starts_with("│ LOGS (3)  "));
  EXPECT_TRUE(lines[2].starts_with("│23:59:59 newest   "));
  EXPECT_TRUE(lines[3].starts_with("│09:06:02 send failed]52;c;eA==   "));
  EXPECT_TRUE(lines[4].starts_with("│09:05:01 synced inbox   "));
  // The error row keeps the theme's own error colour.
  tui::Color err(v.theme.Error);
  EXPECT_NE(three.find("38;2;" + std::to_string(err.r()) + ";" + std::to_string(err.g()) + ";" +
                       std::to_string(err.b()) + ";"),
            std::string::npos);
  // The scroll offset is kept.
  v.scroll.SetLines({"a", "b", "c"});
  v.scroll.height = 1;
  // With three lines and one visible row, an offset of 1 is within range. It skips the newest
  // entry, so the row shown is the one from 09:06:02; the placeholder lines set above are not what
  // is drawn.
  v.scroll.SetYOffset(1);
  lines = visibleLines(renderLogViewer(v, 40, 5));  // one visible row
  EXPECT_TRUE(lines[2].starts_with("│09:06:02 send fail")) << lines[2];
  v.plainUI = true;
  EXPECT_EQ(visibleLines(renderLogViewer(v, 10, 5))[0], "+----------+");
}

TEST_F(OverlayViews, UpdateProgress) {
  struct Case {
    int percent, width;
    // Percentages are held to 0 to 100 and partial cells are rounded down: 55 percent of 10 cells
    // fills 5. A width of 0 still draws one cell.
    int filled, total;
  } cases[] = {{0, 10, 0, 10}, {100, 10, 10, 10}, {55, 10, 5, 10}, {150, 10, 10, 10}, {-5, 10, 0, 10}, {50, 0, 0, 1}};
  for (const auto& c : cases) {
    std::string bar = tui::Strip(updateProgressBar(c.percent, c.width, chrome));
    int filled = 0, total = 0;
    // Steps by 3 because the filled and the empty block both take three bytes in UTF-8.
    for (size_t i = 0; i < bar.size();) {
      filled += bar.compare(i, 3, "█") == 0;
      ++total;
      i += 3;
    }
    EXPECT_EQ(filled, c.filled) << c.percent;
    EXPECT_EQ(total, c.total) << c.percent;
  }
  UpdateView v;
  v.updateState = UpdatePhase::kDownloading;
  v.updateInfo.Version = "1.4.0";
  v.updateProgress = 40;
  auto lines = visibleLines(renderUpdateConfirmOverlay(v, 40, chrome));
  EXPECT_EQ(lines[1], "  Downloading LarkPost 1.4.0... 40%     ");
  EXPECT_EQ(lines.size(), 5u);
  lines = visibleLines(renderUpdateConfirmOverlay(v, 24, chrome));  // the text wraps, the bar is 20 cells
  // Of the 24 cells, 4 are padding, and 40 percent of the remaining 20 fills 8.
  EXPECT_EQ(lines[lines.size() - 2], "  ████████░░░░░░░░░░░░  ");
  v.updateState = UpdatePhase::kInstalling;
  EXPECT_NE(visibleLines(renderUpdateConfirmOverlay(v, 40, chrome))[1].find("Installing LarkPost"), std::string::npos);
}

// A finished install offers a restart. The copy hint appears only when another binary earlier on
// PATH hides the new one, because only then is there a command to copy.
TEST_F(OverlayViews, UpdateInstalledAndShadowed) {
  UpdateView v;
  v.updateState = UpdatePhase::kInstalled;
  v.updateInstall.Version = "1.4.0";
  std::string plain = tui::Strip(renderUpdateConfirmOverlay(v, 60, chrome));
  EXPECT_NE(plain.find("Updated LarkPost to 1.4.0."), std::string::npos);
  EXPECT_NE(plain.find("enter restart   esc close"), std::string::npos);
  EXPECT_EQ(plain.find("copy"), std::string::npos);

  // A shadowing path with shell characters is quoted in the removal command.
  v.updateInstall.ShadowedPath = " /home/me/bin dir/lark;post ";
  // The spaces around the path are trimmed in both places, but only the command gets quotes:
  // unquoted, the shell would split the path at the space and end the command at the semicolon.
  plain = tui::Strip(renderUpdateConfirmOverlay(v, 70, chrome));
  EXPECT_NE(plain.find("/home/me/bin dir/lark;post is still earlier on PATH."), std::string::npos);
  EXPECT_NE(plain.find("rm -f '/home/me/bin dir/lark;post'"), std::string::npos) << plain;
  EXPECT_NE(plain.find("c copy   enter restart   esc close"), std::string::npos);
  // A removal command that came with the result is used as it is, instead of one built from the
  // path.
  v.updateInstall.ShadowedCommand = "sudo rm -f '/x y'";
  EXPECT_NE(tui::Strip(renderUpdateConfirmOverlay(v, 70, chrome)).find("sudo rm -f '/x y'"), std::string::npos);
}

// The same view is shown as an install question, as a notice that the update must be run by hand,
// and as a download that could not be installed.
TEST_F(OverlayViews, UpdateQuestionAndManualViews) {
  UpdateView v;
  v.updateState = UpdatePhase::kAvailable;
  v.updateInfo.Version = "1.4.0";
  // A summary of spaces only counts as none.
  v.updateInfo.Summary = "  ";
  v.updateInfo.AssetName = "larkpost_freebsd_amd64";
  v.executable = "/usr/local/bin/larkpost";
  // Answers that no package owns the binary, so the text does not depend on how the test machine
  // was set up.
  v.owningPackage = [] { return std::optional<update::PackageInstall>(); };
  auto lines = visibleLines(renderUpdateConfirmOverlay(v, 60, chrome));
  EXPECT_EQ(TrimSpace(lines[1]), "Install LarkPost 1.4.0?");
  EXPECT_EQ(TrimSpace(lines[2]), "");  // no summary: straight to a blank line and the asset
  EXPECT_EQ(TrimSpace(lines[3]), "Asset: larkpost_freebsd_amd64.tar.gz");
  EXPECT_EQ(TrimSpace(lines[4]), "Target: /usr/local/bin/larkpost");
  std::string all = tui::Strip(renderUpdateConfirmOverlay(v, 60, chrome));
  EXPECT_NE(all.find("Also available in Settings > Updates"), std::string::npos);
  EXPECT_NE(all.find("enter install   esc cancel"), std::string::npos);
  v.updateInfo.Summary = "Faster sync";
  EXPECT_NE(tui::Strip(renderUpdateConfirmOverlay(v, 60, chrome)).find("What's new: Faster sync"), std::string::npos);

  v.manualUpdateRequired = true;
  v.manualCommand = "curl -fsSL https://example.invalid/install.sh | sh";
  all = tui::Strip(renderUpdateConfirmOverlay(v, 70, chrome));
  EXPECT_NE(all.find("Update available: 1.4.0"), std::string::npos);
  EXPECT_NE(all.find("cannot write to its install location"), std::string::npos);
  EXPECT_NE(all.find("Location: /usr/local/bin/larkpost"), std::string::npos);
  EXPECT_NE(all.find("Run this outside LarkPost:"), std::string::npos);
  EXPECT_NE(all.find("install.sh | sh"), std::string::npos);
  EXPECT_NE(all.find("c copy   esc close"), std::string::npos);

  // A known package owner changes the reason: the text now names the package manager and the
  // package instead of the unwritable location.
  v.previewPackageOwner = update::PackageInstall{"pacman", "larkpost-bin", false};
  EXPECT_EQ(manualUpdateReason(v),
            (std::vector<std::string>{"LarkPost was installed by pacman as larkpost-bin, so it cannot replace its own binary."}));

  // The flag is cleared so that the texts below come from the kManual phase alone.
  v.manualUpdateRequired = false;
  v.updateState = UpdatePhase::kManual;
  all = tui::Strip(renderUpdateConfirmOverlay(v, 70, chrome));
  EXPECT_NE(all.find("Update downloaded, but it cannot be installed here."), std::string::npos);
  EXPECT_NE(all.find("The install target is not writable."), std::string::npos);
}

}  // namespace
}  // namespace lp::ui
