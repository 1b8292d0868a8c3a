// The content pane: the laid-out text of a message or draft, its line
// model, and moving over it (focus line, find, copy, LINKS selection).
#include <gtest/gtest.h>

#include <cstdlib>

#include "db/db.h"
#include "imap/message_parse.h"
#include "richmail/text.h"
#include "screen_fixture.h"
#include "tui/style/text.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/reader/content.h"
#include "ui/reader/navigation.h"
#include "ui/reader/reader_state.h"

namespace lp::ui {
namespace {

using testing::Screen;

// The tests share no state: each gets a fresh Screen from this fixture. Options such as the header
// block or the link rows have to be set before show(), because the expectations look at the layout
// that show() leaves behind.
class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    // Expected dates are written out as text, so the zone has to be fixed. tzset() makes the C
    // library pick up the changed variable; without it an earlier zone could stay in effect.
    setenv("TZ", "UTC", 1);
    tzset();
    s.m.cfg.Display.ActionableLinks = true;
    s.m.cfg.Display.FocusLine = true;
    s.m.reader->contentShowHeaders = false;
    s.m.focused = paneReader;
  }

  // The message becomes the only row of the list and is shown.
  void show(const db::Message& msg) {
    // The order matters: the rows are replaced first, then filtered, then the cursor is put on row
    // 0, and the pane is laid out last from the row under the cursor.
    s.m.list->messages = {msg};
    applyFilter(s.m);
    s.m.list->messageCursor = 0;
    s.m.setViewportForCurrentRow();
  }

  // The id tells the reader whether it shows a new item or the same one again, so tests pass a
  // different id when they want a fresh start and the same id when they want to test a re-layout.
  static db::Message mail(int64_t id, std::string body) {
    db::Message msg = testing::testMessage(id);
    msg.Subject = "Lunch plans";
    msg.From = "Ann <ann@example.test>";
    msg.To = "me@example.test";
    msg.Date = db::TimeFromUnix(1678179933);  // Tue, 07 Mar 2023 09:05:33 UTC
    msg.BodyText = std::move(body);
    return msg;
  }

  const std::vector<std::string>& lines() const { return s.m.reader->contentLines; }
  // Gives the first line that contains the text, or -1. The match is by substring and
  // case-sensitive, so callers add leading blanks where a shorter text would also hit another row.
  int lineOf(std::string_view text) const {
    for (size_t i = 0; i < lines().size(); ++i)
      if (lines()[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  // Removes the padding on the right and keeps the indentation, which is why the expected strings
  // begin with blanks. The index must be a real row: a -1 from lineOf() would be cast to a huge
  // index.
  std::string trimmed(int i) const {
    std::string l = lines()[static_cast<size_t>(i)];
    while (!l.empty() && l.back() == ' ') l.pop_back();
    return l;
  }

  Screen s;
};

TEST_F(Reader, MessageLayoutHasTitleMetaBodyAndLinks) {
  show(mail(101, "See https://example.com/menu for the menu.\n\nThanks"));
  EXPECT_EQ(trimmed(0), " Lunch plans");
  const int meta = lineOf("Tue, 07 Mar 2023 09:05");
  // The title takes row 0, so the meta line has to come later. The check also stops the test on -1
  // before the value is used as an index.
  ASSERT_GE(meta, 1);
  EXPECT_EQ(trimmed(meta), " Tue, 07 Mar 2023 09:05  From: Ann <ann@example.test>");
  ASSERT_EQ(s.m.reader->contentLinks, (std::vector<std::string>{"https://example.com/menu"}));
  // One link gives one entry in contentLinks and one row number in contentLinkRows.
  // contentLineLinks is indexed by line instead, so the same row number leads straight back to the
  // URL.
  ASSERT_EQ(s.m.reader->contentLinkRows.size(), 1u);
  const int row = s.m.reader->contentLinkRows[0];
  EXPECT_EQ(trimmed(row - 1), " LINKS");
  EXPECT_EQ(trimmed(row), "   https://example.com/menu");
  EXPECT_EQ(s.m.reader->contentLineLinks[static_cast<size_t>(row)], "https://example.com/menu");
  // The header block is never focusable; a new item's focus is on the body.
  EXPECT_FALSE(s.m.reader->contentFocusable[0]);
  EXPECT_FALSE(s.m.reader->contentFocusable[static_cast<size_t>(meta)]);
  EXPECT_EQ(s.m.reader->contentFocusLine, lineOf("See "));
}

TEST_F(Reader, TagRowFollowsTheMetaLineWhileTheOptionIsOn) {
  db::Message msg = mail(102, "Body text");
  msg.Flags = {"\\Seen", "travel"};
  show(msg);
  const int meta = lineOf("Tue, 07 Mar 2023 09:05");
  ASSERT_GE(meta, 1);
  // The keyword is drawn in capitals directly under the meta line. The system flag \Seen does not
  // turn up as a tag, as the next layout shows, where it is the sole flag and the row is gone.
  EXPECT_EQ(lineOf("TRAVEL"), meta + 1);
  EXPECT_FALSE(s.m.reader->contentFocusable[static_cast<size_t>(meta + 1)]);

  // A changed keyword is a new layout, not the one cached for the message.
  msg.Flags = {"\\Seen"};
  show(msg);
  EXPECT_EQ(lineOf("TRAVEL"), -1);
  // Without tags the body starts two rows below the meta line, with one row between them. The tag
  // row therefore needs space of its own when it is present.
  EXPECT_EQ(lineOf("Body text"), meta + 2);

  msg.Flags = {"\\Seen", "travel"};
  // The message has its tag again, so the option alone must remove the row, and the body must move
  // back to the place it has without tags.
  s.m.cfg.Display.ShowMessageTagsInHeader = false;
  show(msg);
  EXPECT_EQ(lineOf("TRAVEL"), -1);
  EXPECT_EQ(lineOf("Body text"), meta + 2);
}

// In the test text the literal is split before "four" because f is a hex digit: written in one
// piece, the last escape would swallow it and the U+2028 bytes would be wrong.
TEST_F(Reader, LinkRowsFollowHardBreaksInTheBody) {
  // Vertical tab, form feed and U+2028 become line breaks before the count.
  show(mail(101, "one\vtwo\fthree\xe2\x80\xa8" "four https://example.com/a"));
  ASSERT_EQ(s.m.reader->contentLinkRows.size(), 1u);
  // The three characters turn the body into four lines. If the link rows were numbered before that
  // split, the stored row would point too high and the line above it would not be the heading.
  EXPECT_EQ(trimmed(s.m.reader->contentLinkRows[0] - 1), " LINKS");

  // With the option off the URL stays in the body text, but there is no LINKS block and no row
  // that could be selected.
  s.m.cfg.Display.ActionableLinks = false;
  show(mail(102, "four https://example.com/a"));
  EXPECT_TRUE(s.m.reader->contentLinkRows.empty());
  EXPECT_EQ(lineOf("LINKS"), -1);
}

TEST_F(Reader, FullHeadersEndWithABlankRowOnlyAfterAMessageID) {
  s.m.reader->contentShowHeaders = true;
  db::Message msg = mail(101, "Body here");
  msg.From.clear();
  show(msg);
  const int meta = lineOf("Tue, 07 Mar 2023 09:05");
  EXPECT_EQ(trimmed(meta), " Tue, 07 Mar 2023 09:05");  // no From part
  // The two leading blanks belong to the search: they keep a "Reply-To:" row from matching, since
  // a hyphen stands before its "To:".
  const int to = lineOf("  To:");
  ASSERT_GT(to, 0);
  // Values line up at cell 15: "  Date:" is 7 cells plus 8 blanks, and "  Arrived:" in the next
  // test is 10 plus 5.
  EXPECT_EQ(trimmed(lineOf("  Date:")), "  Date:        Tue, 07 Mar 2023 09:05:33 +0000");
  // To is the last header row here, and the body follows it with no blank row. The second half
  // adds a Message-ID, and there the body starts two rows after it.
  EXPECT_EQ(trimmed(to + 1), " Body here");

  msg = mail(102, "Body here");
  msg.MessageID = "<m1@example.test>";
  show(msg);
  const int id = lineOf("Message-ID:");
  ASSERT_GT(id, 0);
  EXPECT_EQ(trimmed(id + 1), "");
  EXPECT_EQ(trimmed(id + 2), " Body here");
}

TEST_F(Reader, AMessageWithoutADateShowsWhenItArrived) {
  s.m.reader->contentShowHeaders = true;
  db::Message msg = mail(101, "Body here");
  // The stored headers alternate lines of name and value. This pair marks the date as the time of
  // arrival, so the same timestamp is shown under "Arrived:" instead of "Date:".
  msg.Headers = "Date (arrival)\nyes\n";
  show(msg);
  EXPECT_EQ(lineOf("  Date:"), -1);
  EXPECT_EQ(trimmed(lineOf("  Arrived:")), "  Arrived:     Tue, 07 Mar 2023 09:05:33 +0000");

  msg = mail(102, "Body here");
  // A default time means that no date is known. Neither label may appear then, rather than a row
  // with a made-up date.
  msg.Date = db::Time{};
  show(msg);
  EXPECT_EQ(lineOf("  Date:"), -1);
  EXPECT_EQ(lineOf("  Arrived:"), -1);
}

// A message without Reply-To (the server's envelope then names the From
// there) shows no Reply-To row; one that names someone else does.
TEST_F(Reader, ReplyToIsShownOnlyWhenItDiffersFromFrom) {
  s.m.reader->contentShowHeaders = true;
  db::Message msg = mail(101, "Body here");
  msg.From = "Ann <ann@example.test>";
  // The addresses differ in case alone, which counts as the same sender, so the row would tell the
  // reader nothing new.
  msg.ReplyTo = "Ann <ANN@example.test>";
  show(msg);
  EXPECT_EQ(lineOf("Reply-To:"), -1);
  msg = mail(102, "Body here");
  msg.From = "Ann <ann@example.test>";
  msg.ReplyTo = "list@example.test";
  show(msg);
  EXPECT_GT(lineOf("Reply-To:"), 0);
}

TEST_F(Reader, HeaderValuesLoseControlsAndRendererMarks) {
  db::Message msg = mail(101, "Body");
  // The subject mixes an escape sequence, the one-character form of its introducer (U+009B), and
  // the private-use characters U+E000 and U+E001 that frame the renderer's image markers. A marker
  // let through from a header could be taken for one the renderer wrote.
  msg.Subject = "Pay\x1b[31m now\xc2\x9b" "2J \xee\x80\x80I0\xee\x80\x81";
  msg.From = "Eve\x07 <eve@example.test>";
  show(msg);
  for (const auto& l : lines()) {
    EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
    EXPECT_EQ(l.find('\x07'), std::string::npos) << l;
    EXPECT_EQ(l.find("\xc2\x9b"), std::string::npos) << l;
    EXPECT_EQ(l.find("\xee\x80\x80"), std::string::npos) << l;
  }
  // The viewport lines may carry styling escapes of their own, so a bare escape character proves
  // nothing here. The check looks for the sequence together with the subject text that followed
  // it.
  for (const auto& l : s.m.reader->viewport.Lines()) {
    EXPECT_EQ(l.find("\x1b[31m now"), std::string::npos);
    EXPECT_EQ(l.find('\x07'), std::string::npos);
  }
}

TEST_F(Reader, AttachmentRowsCutLongNamesAndKeepTheSizeColumn) {
  db::Attachment a;
  // At 204 characters the name cannot fit into the 40 cells asked for below, so it must be cut
  // with an ellipsis while the size stays whole.
  a.Filename = std::string(200, 'x') + ".pdf";
  a.ContentType = "application/pdf";
  a.Size = 2048;
  db::Attachment b;
  b.Filename = "notes\x1b]8;;evil\x1b\\.txt";
  b.Size = 12;
  s.m.reader->contentAttachments = {a, b};
  std::string block = tui::Strip(renderAttachmentListFor(s.m, s.m.reader->contentAttachments, 40));
  auto rows = richmail::splitLinesOwned(block);
  // The rows are the heading, one for each of the two files, one more, and the key hint as the
  // last.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows[0].starts_with(" ── ATTACHMENTS ──"));
  EXPECT_NE(rows[1].find("…"), std::string::npos);
  EXPECT_NE(rows[1].find(" 2.0 KB"), std::string::npos);
  for (const auto& r : rows) EXPECT_EQ(tui::Width(r), 40) << r;  // the pane's width, the size's last cell kept
  EXPECT_NE(rows[2].find("notes"), std::string::npos);
  // This looks at the output before Strip(), which would remove escape sequences itself and so
  // hide one that came from the file name.
  EXPECT_EQ(renderAttachmentListFor(s.m, s.m.reader->contentAttachments, 40).find("evil\x1b"), std::string::npos);
  EXPECT_TRUE(rows[2].ends_with("  12 B"));
  // The hint text is 29 cells wide, so 11 blanks fill it up to the pane's 40.
  EXPECT_EQ(rows[4], "   ctrl+d  save all to folder" + std::string(40 - 29, ' '));
}

// What the reader lists of a stored message: an attached message under its
// subject, never the control part of an encrypted message.
TEST_F(Reader, AttachmentsListWhatTheUserCanOpenAndSave) {
  auto store = db::OpenPath(":memory:");
  ASSERT_TRUE(store);
  s.m.db = *store;
  auto account = s.m.db->AddAccount("cfg1", "Test", "");
  ASSERT_TRUE(account);
  db::Mailbox mb;
  mb.AccountID = *account;
  mb.Name = "INBOX";
  auto mbid = s.m.db->UpsertMailbox(mb);
  ASSERT_TRUE(mbid);
  // Decodes a raw message, stores it and reads its database id back by UID, so that the copy
  // handed to show() refers to the stored record. The lambda uses EXPECT because ASSERT returns
  // without a value, which a lambda with a result cannot do.
  auto stored = [&](uint32_t uid, const std::string& raw) {
    db::Message msg = imap::DecodeBody(raw);
    msg.MailboxID = *mbid;
    msg.UID = uid;
    msg.Subject = "s" + std::to_string(uid);
    EXPECT_TRUE(s.m.db->UpsertMessage(msg));
    auto id = s.m.db->MessageIDByUID(*mbid, uid);
    EXPECT_TRUE(id);
    msg.ID = id ? *id : 0;
    return msg;
  };
  auto listed = [&] {
    std::vector<std::string> out;
    for (const auto& a : s.m.reader->contentAttachments) out.push_back(a.Filename);
    return out;
  };
  const std::string head = "From: a@example.test\r\nMIME-Version: 1.0\r\n";
  show(stored(1, head + "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=e\r\n\r\n"
                        "--e\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n"
                        "--e\r\nContent-Type: application/octet-stream; name=\"encrypted.asc\"\r\n\r\n"
                        "-----BEGIN PGP MESSAGE-----\r\n--e--\r\n"));
  // The part with "Version: 1" merely announces the encryption format and is left out. The second
  // part holds the encrypted data and takes its name from the Content-Type parameter.
  EXPECT_EQ(listed(), std::vector<std::string>{"encrypted.asc"});
  EXPECT_EQ(lineOf("attachment.bin"), -1);

  show(stored(2, head + "Content-Type: multipart/mixed; boundary=d\r\n\r\n--d\r\nContent-Type: text/plain\r\n\r\n"
                        "Topics\r\n--d\r\nContent-Type: message/rfc822\r\n\r\nSubject: First post\r\n\r\n"
                        "Post text.\r\n--d--\r\n"));
  // The attached message has no file name of its own, so its Subject "First post" plus ".eml"
  // becomes the name.
  EXPECT_EQ(listed(), std::vector<std::string>{"First post.eml"});
  EXPECT_NE(lineOf("First post.eml"), -1);
  EXPECT_LT(lineOf("Topics"), lineOf("Post text."));
}

TEST_F(Reader, DraftPreviewShowsTheFirst64KiB) {
  s.m.list->messages.clear();
  applyFilter(s.m);
  db::Draft d;
  d.ID = 7;
  // The limit is 65536 bytes, printed as 64.0 KB; 70000 / 1024 is 68.36, printed as 68.4 KB. The
  // notice needs a body longer than the limit.
  d.BodyText = std::string(70000, 'a');
  setViewportDraft(s.m, d);
  EXPECT_EQ(trimmed(0), " (no subject)");
  EXPECT_NE(lineOf("  To:   (no recipient yet)"), -1);
  EXPECT_NE(lineOf("… preview shows the first 64.0 KB of 68.4 KB"), -1);
  // The two ids exclude each other: showing a draft sets its id and leaves the message id at 0, so
  // the pane is known to hold a draft.
  EXPECT_EQ(s.m.reader->contentDraftID, 7);
  EXPECT_EQ(s.m.reader->contentMessageID, 0);

  d.ID = 8;
  // A body of nothing but blanks counts as empty and gets the placeholder text.
  d.BodyText = "   ";
  d.To = "bob@example.test";
  setViewportDraft(s.m, d);
  EXPECT_NE(lineOf("  (empty draft)"), -1);
  EXPECT_NE(lineOf("  To:   bob@example.test"), -1);
}

TEST_F(Reader, FocusMovesOntoLinksAndCopiesTheirURL) {
  show(mail(101, "First line\nhttps://example.com/x is the place"));
  const int row = s.m.reader->contentLinkRows.at(0);
  // The number of steps depends on the layout, so the loop goes by the row. The assertion inside
  // it demands progress on each key and keeps a stuck focus from looping forever.
  while (s.m.reader->contentFocusLine < row) {
    const int before = s.m.reader->contentFocusLine;
    s.key("j");
    ASSERT_GT(s.m.reader->contentFocusLine, before);
  }
  EXPECT_EQ(s.m.reader->contentLinkIdx, 0);
  // The marker takes the place of blanks in the row, so the text keeps its column when the focus
  // comes and goes.
  EXPECT_TRUE(lines()[static_cast<size_t>(row)].starts_with(" > https://example.com/x"));
  // The flag decides whether a focused link may stand in for a missing selection: with true its
  // URL is returned, with false the result is empty.
  EXPECT_EQ(contentSelectionText(s.m, true), "https://example.com/x");
  EXPECT_EQ(contentSelectionText(s.m, false), "");  // y: nothing without a selection
  // Moving off the row writes it back.
  s.key("k");
  EXPECT_EQ(s.m.reader->contentLinkIdx, -1);
  EXPECT_TRUE(lines()[static_cast<size_t>(row)].starts_with("   https://example.com/x"));
  // Up from the first body line stays there and scrolls to the top.
  s.key("k");
  s.key("k");
  s.key("k");
  // Two or more of these presses have nowhere to go. The focus must stop at the first body line
  // and not enter the header block above it, though the view still scrolls up to show that block.
  EXPECT_EQ(s.m.reader->contentFocusLine, lineOf("First line"));
  EXPECT_EQ(s.m.reader->viewport.YOffset(), 0);
}

// A smaller window that leaves the focus line below the reader brings it
// back from the bottom, the nearest line to where it was, not to the top.
TEST_F(Reader, AResizeKeepsTheFocusLineNearWhereItWas) {
  std::string body;
  for (int i = 1; i <= 60; ++i) body += "line " + std::to_string(i) + "\n";
  show(mail(102, body));
  while (s.m.reader->contentFocusLine < lineOf("line 12")) s.key("j");
  const int before = s.m.reader->contentFocusLine;
  s.m.Update(tui::WindowSizeMsg{100, 14});
  const auto& r = *s.m.reader;
  const int y = r.viewport.YOffset(), h = s.m.contentBodyHeight();
  // This is the premise of the test: the last visible line is y + h - 1, which must now lie above
  // the old focus line. Otherwise the focus would have no reason to move.
  ASSERT_LE(y + h, before);  // the window no longer reaches it
  EXPECT_FALSE(r.contentFocusPending);
  EXPECT_EQ(r.contentFocusLine, y + h - 1) << trimmed(r.contentFocusLine);
}

TEST_F(Reader, LineSelectionCopiesTheRangeWithoutBlankEnds) {
  show(mail(101, "a\n\nb  \n\nc\n\nd"));
  auto& r = *s.m.reader;
  r.contentSelectionActive = true;
  r.contentSelectionAnchor = lineOf(" d");
  // The anchor lies below the focus, so the range also has to work when it was selected upwards.
  // It begins on a blank line, which must not be copied.
  r.contentFocusLine = lineOf(" a") - 1;  // the blank line above the body
  // Blank lines inside the range stay, while the blank one at its start and the blanks after "b"
  // are dropped.
  EXPECT_EQ(contentSelectionText(s.m, false), " a\n\n b\n\n c\n\n d");
  EXPECT_TRUE(contentLineSelected(s.m, lineOf(" c")));
  EXPECT_FALSE(contentLineSelected(s.m, 0));
}

TEST_F(Reader, FindCountsLinesAndScrollsToHalfTheHeight) {
  std::string body;
  // Three paragraphs contain the word twice. Matches are counted by line, so the result is 3 and
  // not 6.
  for (int i = 0; i < 80; ++i) body += (i == 1 || i == 50 || i == 60 ? "Foo and foo" : "line") + std::string("\n\n");
  show(mail(101, body));
  s.key("ctrl+f");
  ASSERT_EQ(s.m.overlay, Overlay::kFind);
  s.type("  Foo ");
  // The query is trimmed and put in lower case, so it finds "Foo" and "foo" alike.
  EXPECT_EQ(s.m.reader->contentSearchQuery, "foo");
  ASSERT_EQ(s.m.reader->contentSearchMatches.size(), 3u);
  EXPECT_EQ(s.m.reader->contentSearchIdx, 0);
  const int h = s.m.contentBodyHeight();
  const int first = s.m.reader->contentSearchMatches[0];
  // A match is placed half the height below the top of the window. Near the start that would be a
  // negative offset, so it stops at 0.
  EXPECT_EQ(s.m.reader->viewport.YOffset(), std::max(first - h / 2, 0) < 1 ? 0 : first - h / 2);
  s.key("up");  // from the first to the last
  EXPECT_EQ(s.m.reader->contentSearchIdx, 2);
  // The 19 paragraphs after the last match leave enough lines below it, so the end of the text
  // does not hold the offset back.
  EXPECT_EQ(s.m.reader->viewport.YOffset(), s.m.reader->contentSearchMatches[2] - h / 2);
  s.key("enter");  // from the last to the first
  EXPECT_EQ(s.m.reader->contentSearchIdx, 0);
  EXPECT_NE(tui::Strip(s.m.View()).find("[1/3]"), std::string::npos);
  // Typing goes on with the existing query instead of starting a new one, and no line contains the
  // longer text.
  s.type("zz");
  EXPECT_NE(tui::Strip(s.m.View()).find("[no matches]"), std::string::npos);
  s.key("esc");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  EXPECT_TRUE(s.m.reader->contentSearchMatches.empty());
}

TEST_F(Reader, ReshowingKeepsScrollAndLinkButANewItemStartsAtTheTop) {
  std::string body;
  for (int i = 0; i < 60; ++i) body += "line " + std::to_string(i) + "\n";
  // The link stands at the end of a long body, so selecting it has to scroll and gives an offset
  // that can be lost.
  body += "https://example.com/end";
  show(mail(101, body));
  s.key("ctrl+n");
  ASSERT_EQ(s.m.reader->contentLinkIdx, 0);
  const int offset = s.m.reader->viewport.YOffset();
  EXPECT_GT(offset, 0);
  s.key("ctrl+e");  // headers on: the same item is shown again
  EXPECT_EQ(s.m.reader->contentLinkIdx, 0);
  // The header rows make the layout longer, so the exact offset may change. What has to survive is
  // the link and a scrolled view.
  EXPECT_GT(s.m.reader->viewport.YOffset(), 0);
  show(mail(102, "other"));
  EXPECT_EQ(s.m.reader->contentLinkIdx, -1);
  EXPECT_EQ(s.m.reader->viewport.YOffset(), 0);
}

TEST_F(Reader, ClickSelectsALinkOnlyOnItsLabel) {
  show(mail(101, "Go https://example.com/x"));
  const int row = s.m.reader->contentLinkRows.at(0);
  // The URL begins at cell 3 of its row, which is base + 2 on the screen; base + 1 is thus the
  // last marker cell. The URL is 21 cells long, so base + 42 lies well behind its end.
  const int base = s.m.feedsPaneWidth() + 2;
  EXPECT_FALSE(contentLinkTextHit(s.m, row, base + 1));  // the marker cells
  EXPECT_TRUE(contentLinkTextHit(s.m, row, base + 2));
  EXPECT_FALSE(contentLinkTextHit(s.m, row, base + 2 + 40));  // blanks after the text
  EXPECT_TRUE(selectContentLinkAt(s.m, row));
  EXPECT_EQ(s.m.reader->contentFocusLine, row);
}

TEST_F(Reader, OverlayDrawsFocusLineButLeavesImageRowsAlone) {
  show(mail(101, "alpha\n\nbeta"));
  const int y = s.m.reader->viewport.YOffset();
  // The overlay works on the visible part of the text, so the content line number has to be
  // reduced by the scroll offset to find its row.
  std::vector<std::string> visible(s.m.reader->viewport.Lines().begin() + y, s.m.reader->viewport.Lines().end());
  const int focus = s.m.reader->contentFocusLine - y;
  // The four bytes are U+10EEEE, the character that the kitty graphics protocol uses for image
  // cells. Styling such a row could disturb the picture, so it must come back byte for byte.
  visible[static_cast<size_t>(focus)] = "img \xf4\x8e\xbb\xae";
  std::string text = richmail::joinLines(visible);
  std::string out = renderContentFocusLine(s.m, text, 40, 20, true);
  EXPECT_EQ(richmail::splitLinesOwned(out)[static_cast<size_t>(focus)], "img \xf4\x8e\xbb\xae");
  s.m.cfg.Display.FocusLine = false;
  EXPECT_EQ(renderContentFocusLine(s.m, text, 40, 20, true), text);
}

}  // namespace
}  // namespace lp::ui
