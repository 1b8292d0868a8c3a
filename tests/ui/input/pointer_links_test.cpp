/*
 * Checks the helpers behind clicks, reader links and palette lists with plain values, without
 * building a model or a screen. The double click test is the one where calls depend on each other:
 * the ClickRecord carries the last press from call to call, so their order and times matter. Row
 * lookup and link checks are tables of input and expected answer, and the palette builders take
 * facts as flags and return rows whose enabled marks and labels are compared.
 */
#include <gtest/gtest.h>

#include "ui/input/links.h"
#include "ui/input/palette_lists.h"
#include "ui/input/pointer.h"

namespace lp::ui {
namespace {

using namespace std::chrono_literals;

TEST(DoubleClick, SameRowWithin400msPairsOnceAndOtherPressesBreakThePair) {
  // An hour past the clock's zero point, so the first press cannot fall within 400 ms of it.
  const auto t0 = ClickClock::time_point{} + 1h;
  ClickRecord r;
  EXPECT_FALSE(isDoubleClick(r, 1, 3, t0));
  EXPECT_TRUE(isDoubleClick(r, 1, 3, t0 + 400ms));
  EXPECT_FALSE(isDoubleClick(r, 1, 3, t0 + 500ms));  // a third press starts a new pair
  EXPECT_FALSE(isDoubleClick(r, 1, 3, t0 + 901ms));  // 401 ms later: two single clicks
  EXPECT_FALSE(isDoubleClick(r, 0, 3, t0 + 1000ms)); // other pane
  // Back in pane 1 only 100 ms later, but the press before it was in pane 0, so there is no pair.
  EXPECT_FALSE(isDoubleClick(r, 1, 3, t0 + 1100ms));
  EXPECT_FALSE(isDoubleClick(r, 1, 4, t0 + 1200ms)); // other row
  // The press on row 4 at 1200 ms broke the old pair and also began a new one, which this press
  // completes.
  EXPECT_TRUE(isDoubleClick(r, 1, 4, t0 + 1300ms));
}

TEST(ListRowAt, TwoLineRowsBothSelectTheRowAndNothingAboveOrPastTheEnd) {
  struct Case {
    int y, top, stride, offset, count, want;
  };
  // The row is offset + (y - top) / stride. For y 5 that is (5 - 3) / 2 = 1, for the scrolled case
  // 10 + 2 = 12, and for y 13 it is 5, which equals the count and is therefore out. For y 2 the
  // division (2 - 3) / 2 gives 0 in C++, so being above the top needs its own test.
  const Case cases[] = {
      {3, 3, 2, 0, 5, 0}, {4, 3, 2, 0, 5, 0}, {5, 3, 2, 0, 5, 1},  // both lines of a row
      {2, 3, 2, 0, 5, -1},                                         // above the first row
      {13, 3, 2, 0, 5, -1},                                        // past the last row
      {5, 3, 1, 10, 20, 12},                                       // compact, scrolled
  };
  for (const auto& c : cases) EXPECT_EQ(listRowAt(c.y, c.top, c.stride, c.offset, c.count), c.want) << c.y;
}

TEST(ReaderLinks, OnlyWebAddressesOpenAndMailtoStaysInside) {
  struct Case {
    const char* url;
    ReaderLinkKind want;
  };
  // The scheme is matched in any case, but a web scheme alone is not enough: a missing host,
  // control characters or a space refuse the address too.
  const Case cases[] = {
      {"https://example.com/a?b=c", ReaderLinkKind::web},
      {"HTTP://EXAMPLE.COM", ReaderLinkKind::web},
      {"MailTo:someone@example.com?subject=hi", ReaderLinkKind::mailto},
      {"file:///etc/passwd", ReaderLinkKind::refused},
      {"javascript:alert(1)", ReaderLinkKind::refused},
      {"-h", ReaderLinkKind::refused},
      {"ssh://host", ReaderLinkKind::refused},
      {"https://", ReaderLinkKind::refused},
      {"https://example.com/\x1b]52;c;x\x07", ReaderLinkKind::refused},
      {"https://example.com/ --flag", ReaderLinkKind::refused},
      {"", ReaderLinkKind::refused},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyReaderLink(c.url), c.want) << c.url;
}

std::vector<std::string> enabledIds(const std::vector<CommandItem>& items) {
  std::vector<std::string> out;
  for (const auto& it : items)
    if (it.enabled) out.push_back(it.id);
  return out;
}

TEST(PaletteLists, EnabledFlagsFollowTheScreen) {
  // Accounts pane focused with a message open in the reader: reply works,
  // list actions do not.
  MainPaletteFacts f;
  f.messageAtHand = true;
  f.accountConfigured = true;
  auto rows = mainPaletteRows(f);
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(enabledIds(rows), (std::vector<std::string>{"outbox", "compose", "reply", "reply-all", "forward",
                                                         "accounts", "filters", "settings", "support"}));
  f.showingHiddenFolders = true;
  // Row 13 is the hidden folders switch, and its label follows the flag set above.
  EXPECT_EQ(mainPaletteRows(f)[13].label, "Hide hidden folders again");

  // The two PGP rows exist only with the plugin, which gives 11 rows here and 9 for the default
  // facts below. The check mark shows on the one that is switched on.
  auto compose = composePaletteRows({.spellChecking = false, .hasAttachment = true, .severalSenders = false,
                                     .pgpPlugin = true, .signing = true, .encrypting = false});
  ASSERT_EQ(compose.size(), 11u);
  EXPECT_FALSE(compose[2].enabled);  // spell check off
  EXPECT_TRUE(compose[6].enabled);   // remove attachment
  EXPECT_FALSE(compose[7].enabled);  // one sender
  EXPECT_EQ(compose[9].label, "Sign message (PGP) ✓");
  EXPECT_EQ(compose[10].label, "Encrypt message (PGP)");
  EXPECT_EQ(composePaletteRows({}).size(), 9u);

  EXPECT_EQ(enabledIds(summaryPaletteRows(false)), (std::vector<std::string>{"summary-close"}));
  // The root directory has no parent, so going up is disabled there and enabled in the Downloads
  // folder.
  EXPECT_EQ(enabledIds(saveAttachPaletteRows(true, "/")),
            (std::vector<std::string>{"save-attach-save", "save-attach-cancel"}));
  EXPECT_EQ(enabledIds(saveAttachPaletteRows(false, "/home/me/Downloads")),
            (std::vector<std::string>{"save-attach-up", "save-attach-cancel"}));
}

}  // namespace
}  // namespace lp::ui
