// The text helpers: cleaning header text, labels, reader lines, folder names.
#include <gtest/gtest.h>

#include <tuple>

#include "ui/model/display_text.h"
#include "ui/model/model.h"

namespace lp::ui {
namespace {

// Entities are decoded first-class, but an unknown one stays as typed. Tabs, line ends, control
// characters and direction marks turn into blanks, runs of blanks fold into one and the ends are
// trimmed. An escape sequence is not parsed: the ESC becomes a blank and "[31m" stays as harmless
// text.
TEST(DisplayText, UnescapeGivesOneCleanLine) {
  struct Case {
    std::string in, want;
  };
  // The literals are split before b and c because a hex escape takes in each hex digit that
  // follows it; "\x85b" would be read as one oversized escape.
  for (const auto& c : std::vector<Case>{
           {"  Caf&eacute;\t&amp;\r\n  more ", "Café & more"},
           {"&#x41;&#66;&lt;&gt;&unknown;", "AB<>&unknown;"},
           {"a\xc2\x85" "b\xc2\x9b" "c", "a b c"},                            // C1 controls (NEL, CSI)
           {"pay\xe2\x80\xae" "gpj.exe", "pay gpj.exe"},                      // right-to-left override
           {"x\xe2\x81\xa6" "y\xe2\x81\xa9" "z", "x y z"},                    // isolates
           {"del\x7f" "x\x1b[31m", "del x [31m"},
       }) {
    EXPECT_EQ(unescapeDisplayText(c.in), c.want) << c.in;
  }
}

TEST(DisplayText, ListTextDropsEmoji) {
  // A skin tone modifier and the two halves of a flag must go together with their emoji, and the
  // blanks left around them fold into one.
  EXPECT_EQ(messageListDisplayText("ok 👍🏽 now 🇩🇪  ✌ ‼ done"), "ok now done");
  EXPECT_EQ(messageListDisplayText("smile ☺"), "smile ☺");
}

TEST(DisplayText, PasteAndBackspace) {
  // Unlike header text, pasted text keeps its newline and tab. ESC, DEL and the combining accent
  // are dropped, while the invalid byte becomes U+FFFD.
  EXPECT_EQ(sanitizePaste("é e\xcc\x81 \x1b\x7f\xff\n\t"), "é e \xef\xbf\xbd\n\t");
  EXPECT_EQ(deleteLastRune("añ"), "a");
  EXPECT_EQ(deleteLastRune(""), "");
  // A stray byte that is not valid UTF-8 counts as one character, so backspace can still remove
  // it.
  EXPECT_EQ(deleteLastRune("a\xff"), "a");
  EXPECT_EQ(normalizeHardBreaks("a\x0b" "b\xe2\x80\xa8" "c\xef\xbf\xbd"), "a\nb\nc?");
}

TEST(DisplayText, Labels) {
  EXPECT_EQ(formatFileSize(1023), "1023 B");
  EXPECT_EQ(formatFileSize(1024), "1.0 KB");
  // The unit is chosen before rounding: one byte short of 1 MB is still KB, and 1023.999 rounds up
  // to 1024.0.
  EXPECT_EQ(formatFileSize(1048575), "1024.0 KB");
  EXPECT_EQ(formatFileSize(1048576), "1.0 MB");
  EXPECT_EQ(formatFileSize(-5), "-5 B");
  EXPECT_EQ(fileTypeIcon("Photo.JPG", ""), "▣");
  EXPECT_EQ(fileTypeIcon("notes", "text/plain"), "≡");
  EXPECT_EQ(fileTypeIcon("dir.d/file", "application/x-gzip"), "⊞");
  EXPECT_EQ(fileTypeIcon("a.bin", "IMAGE/PNG"), "○");
  EXPECT_EQ(fileTypeIcon("report.tar.gz", ""), "⊞");
  EXPECT_EQ(safeFilename("  My Report -- Q3.pdf "), "my-report-q3.pdf");
  EXPECT_EQ(safeFilename("!!!"), "attachment");
  // The limit counts bytes, not characters.
  EXPECT_EQ(safeFilename(std::string(150, 'a')).size(), 100u);
  // Letters of any script stay, and so does the extension.
  EXPECT_EQ(safeFilename("Rechnung März.pdf"), "rechnung-märz.pdf");
  EXPECT_EQ(safeFilename("写真.png"), "写真.png");
  EXPECT_EQ(safeFilename("Ünïcödé\u202e.txt"), "ünïcödé.txt");  // a direction override is no letter
  // 136 bytes go in. The four of ".tar" are set aside, leaving 96 for the stem: 60 + 30 + 2 for
  // the Cyrillic letter + 4 of the b's.
  const std::string cut = safeFilename(std::string(60, 'a') + std::string(30, 'x') + "ж" + std::string(40, 'b') + ".tar");
  EXPECT_EQ(cut.size(), 100u);
  EXPECT_TRUE(cut.ends_with(".tar")) << cut;
  // ".jpeg" leaves 95 bytes for the stem. After 93 a's only two remain and 写 needs three, so the
  // result stops at 98 bytes.
  const std::string wide = safeFilename(std::string(93, 'a') + "写真.jpeg");
  EXPECT_LE(wide.size(), 100u);
  EXPECT_TRUE(wide.ends_with("a.jpeg")) << wide;  // no half character before the extension
  EXPECT_EQ(summaryFilename("Re: Lunch?"), "re-lunch.md");
  EXPECT_EQ(summaryFilename(""), "summary.md");
}

TEST(DisplayText, RelativeTime) {
  // One fixed instant serves as both base and reference, so the limits below are exact and do not
  // drift while the test runs.
  auto now = Clock::now();
  using namespace std::chrono;
  EXPECT_EQ(relativeTime(now - seconds(59), now), "now");
  EXPECT_EQ(relativeTime(now + hours(3), now), "now");
  EXPECT_EQ(relativeTime(now - minutes(61), now), "1h");
  EXPECT_EQ(relativeTime(now - minutes(5), now), "5m");
  // Units round down: 6 days 23 hours is still 6d, and 27 days below is 3w. From 28 days on a date
  // is shown.
  EXPECT_EQ(relativeTime(now - (hours(6 * 24 + 23)), now), "6d");
  EXPECT_EQ(relativeTime(now - hours(27 * 24), now), "3w");
  std::string shortDate = relativeTime(now - hours(28 * 24), now);
  EXPECT_NE(shortDate.find(' '), std::string::npos) << shortDate;
}

TEST(DisplayText, ReaderLines) {
  EXPECT_TRUE(collectSearchMatches("abc\ndef", "").empty());
  // Matching ignores case and styling sequences; the result holds line indexes counted from 0.
  EXPECT_EQ(collectSearchMatches("Hello\n\x1b[1mhello\x1b[m there\nbye", "hello"), (std::vector<int>{0, 1}));
  EXPECT_EQ(focusableFromLines({"From: a", "To: b", "", "Hi", "", "Bye"}),
            (std::vector<bool>{false, false, false, true, false, true}));
  std::vector<bool> flags{false, false, true, false, false};
  // With no focusable line further on, the position stays where it is; a position past the end is
  // clamped to the last line, 50 to 9 of 10.
  EXPECT_EQ(nextContentFocusLine(3, 1, flags, 5), 3);
  EXPECT_EQ(nextContentFocusLine(0, 1, flags, 5), 2);
  EXPECT_EQ(nextContentFocusLine(50, 0, std::vector<bool>(10), 10), 9);
  // A line closed by a bar at its right end is a table row, so it is kept and also ends the quote
  // run before it. Each run keeps its own bar character.
  EXPECT_EQ(collapseQuoteBlocks("top\n│ a\n│ b\n│ c\n│ row │\n| quoted", true),
            "top\n│  [+3 lines of quoted text — press z to expand]\n│ row │\n|  [+1 lines of quoted text — press z to "
            "expand]");
  EXPECT_EQ(collapseQuoteBlocks("| x", false), "| x");
}

TEST(DisplayText, FolderNames) {
  struct Case {
    std::string in, want;
  };
  // One leading prefix is removed, so INBOX under [Gmail] keeps its spelling, and a bare "INBOX."
  // leaves an empty name.
  for (const auto& c : std::vector<Case>{{"inbox", "Inbox"},
                                         {"INBOX.Projects.2024", "Projects.2024"},
                                         {"Inbox/Receipts", "Receipts"},
                                         {"[Gmail]/ All Mail", "All Mail"},
                                         {"[Gmail]/INBOX", "INBOX"},
                                         {"INBOX.", ""}}) {
    EXPECT_EQ(cleanDisplayName(c.in), c.want) << c.in;
  }
  EXPECT_EQ(displayNameForDelimiter("INBOX.Projects", ""), "INBOX.Projects");
  // Named as the tree places them, whatever the server's delimiter.
  for (const auto& [name, delim, want] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"INBOX.Work.Reports", ".", "Work/Reports"},
           {"Work/Reports", "/", "Work/Reports"},
           {"INBOX", ".", "Inbox"},
           {"INBOX/Later", "/", "Later"},
           {"[Gmail]/Sent Mail", "/", "Sent Mail"},
           {"shared.Team", ".", "shared/Team"},
           {"a..b", ".", "a/b"}}) {
    db::Mailbox mb;
    mb.Name = name;
    mb.Delimiter = delim;
    // The inbox prefix goes, the folder's own delimiter becomes "/", and empty parts are skipped,
    // as in "a..b".
    EXPECT_EQ(folderDisplayName(mb), want) << name;
  }
  db::Mailbox a;
  a.Name = " INBOX ";
  EXPECT_TRUE(isInboxMailbox(a));
  db::Mailbox b;
  b.Name = "Posteingang";
  b.Flags = {"\\inbox"};
  EXPECT_TRUE(isInboxMailbox(b));
  db::Mailbox c;
  c.Name = "Other";
  c.DisplayName = "Inbox";
  c.Delimiter = "";
  // The display name does not make a folder the inbox; the server name or the special-use flag
  // does.
  EXPECT_FALSE(isInboxMailbox(c));
  EXPECT_TRUE(isGmailSystemFolder("[Gmail]/Categories/Social"));
  EXPECT_FALSE(isGmailSystemFolder("Sent"));
  EXPECT_FALSE(isGmailSystemFolder("[Gmail]/Receipts"));
  EXPECT_EQ(sectionKey(7, true), "system:7");
  EXPECT_EQ(sectionKey(7, false), "personal:7");
}

// The last path part decides the rank, split at the given delimiter. A leading blank is not
// trimmed here, so " Sent" ranks as an ordinary folder, 6, and so does a flag without a special
// use.
TEST(DisplayText, MailboxRankUsesTheFoldersDelimiterAndFlags) {
  struct Case {
    std::string path, delim;
    std::vector<std::string> flags;
    int want;
  };
  for (const auto& c : std::vector<Case>{
           {"Archive/2023/Trash", "/", {}, 4},
           {"[Gmail]/Spam", "/", {}, 5},
           {" Sent", "/", {}, 6},
           {"INBOX", "/", {}, 0},
           {"INBOX.Sent", "/", {}, 6},          // "." is not this folder's delimiter
           {"INBOX.Sent", ".", {}, 1},          // on a "." server it is Sent
           {"INBOX.Trash", ".", {}, 4},
           {"INBOX.Junk", ".", {}, 5},
           {"Gesendet", ".", {"\\Sent"}, 1},    // localised name, special-use flag
           {"Papierkorb", "/", {"\\Trash"}, 4},
           {"Projects", ".", {"\\HasNoChildren"}, 6},
       }) {
    EXPECT_EQ(mailboxRank(c.path, c.delim, c.flags), c.want) << c.path << " " << c.delim;
  }
}

TEST(DisplayText, PlainThemesUseASCIIGlyphs) {
  Styles plain, fancy;
  plain.PlainUI = true;
  EXPECT_EQ(StatusBarSepText(plain), " | ");
  // The statusLine helper of the tmux fault tests cuts the bar at this same dot with two blanks on
  // each side.
  EXPECT_EQ(StatusBarSepText(fancy), "  ·  ");
  EXPECT_EQ(InlineMidDot(fancy), " · ");
  EXPECT_EQ(ThemePickerCursor(plain), "> ");
  EXPECT_EQ(ThemePickerCursor(fancy), "▶ ");
}

}  // namespace
}  // namespace lp::ui
