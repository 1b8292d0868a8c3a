// Selecting reader text with the mouse: press, drag, release, the copied
// text, auto-scroll while the pointer is outside, clicks, and the drawing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "richmail/text.h"
#include "screen_fixture.h"
#include "tui/style/text.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/reader/content.h"
#include "ui/reader/mouse_selection.h"
#include "ui/reader/reader_state.h"

namespace lp::ui {
namespace {

using testing::Screen;

// Drives a text selection in the reader with synthetic mouse events and checks the selected text,
// the scrolling and the highlight. The fixture shows one long message and records where its text
// lies on the screen; the tests turn content rows into screen cells from that and send them
// through the model's Update. Press, motion and release share the state in readerMouse, so their
// order matters. The last test skips the events and sets that state by hand to check the drawing
// alone.
tui::MouseMsg mouse(int x, int y, tui::MouseAction a, tui::MouseButton b = tui::MouseButton::kLeft) {
  tui::MouseMsg e;
  e.X = x;
  e.Y = y;
  e.Action = a;
  e.Button = b;
  return e;
}

class ReaderMouse : public ::testing::Test {
 protected:
  // The order counts: the message must be in the list before the filter runs, the cursor must
  // point at it before the viewport is filled, and the text area is measured last, from the
  // finished layout.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    s.m.cfg.Display.MouseSupport = true;
    s.m.cfg.Display.FocusLine = true;
    s.m.focused = paneReader;
    std::string body;
    // Sixty lines with a blank one after each make the content taller than the viewport, which the
    // scrolling test needs.
    for (int i = 0; i < 60; ++i) body += "line " + std::to_string(i) + " of the body\n\n";
    db::Message msg = testing::testMessage(101);
    msg.Subject = "Long";
    msg.BodyText = body;
    s.m.list->messages = {msg};
    applyFilter(s.m);
    s.m.list->messageCursor = 0;
    s.m.setViewportForCurrentRow();
    a = readerMouseBounds(s.m);
  }

  // Screen cell of a content row (visible now) and column.
  int yOf(int row) const { return a.top + row - s.m.reader->viewport.YOffset(); }
  int rowOf(std::string_view text) const {
    const auto& l = s.m.reader->contentLines;
    for (size_t i = 0; i < l.size(); ++i)
      if (l[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  tui::Cmd send(const tui::MouseMsg& e) { return s.m.Update(e); }

  Screen s;
  ReaderTextArea a;
};

TEST_F(ReaderMouse, DragSelectsColumnsAcrossLinesInEitherDirection) {
  const int r3 = rowOf("line 3 of"), r4 = rowOf("line 4 of");
  ASSERT_GT(r3, 0);
  // The byte offset doubles as a screen column, which holds while the row has only ASCII and no
  // escape sequence before the match.
  const int c3 = static_cast<int>(s.m.reader->contentLines[static_cast<size_t>(r3)].find("3 of"));
  // From "of the body" on line 4 back up to "3 of" on line 3.
  const int c4 = static_cast<int>(s.m.reader->contentLines[static_cast<size_t>(r4)].find("of the"));
  send(mouse(a.left + c4, yOf(r4), tui::MouseAction::kPress));
  EXPECT_TRUE(s.m.reader->readerMouse.dragging);
  send(mouse(a.left + c3, yOf(r3), tui::MouseAction::kMotion));
  // The release carries no button, so the drag has to end without knowing which one was let go.
  send(mouse(a.left + c3, yOf(r3), tui::MouseAction::kRelease, tui::MouseButton::kNone));
  EXPECT_FALSE(s.m.reader->readerMouse.dragging);
  std::string want = tui::Strip(s.m.reader->contentLines[static_cast<size_t>(r3)]).substr(static_cast<size_t>(c3));
  for (int r = r3 + 1; r < r4; ++r) want += "\n" + tui::Strip(s.m.reader->contentLines[static_cast<size_t>(r)]);
  want += "\n" + tui::Strip(s.m.reader->contentLines[static_cast<size_t>(r4)]).substr(0, static_cast<size_t>(c4));
  EXPECT_EQ(readerMouseText(s.m), want);
  // The selection is drawn over the screen and survives until a key.
  EXPECT_NE(s.m.View().find(tui::Strip(s.m.reader->contentLines[static_cast<size_t>(r3)]).substr(static_cast<size_t>(c3), 4)),
            std::string::npos);
  s.m.Update(tui::KeyFromName("j"));
  EXPECT_EQ(readerMouseText(s.m), "");
}

TEST_F(ReaderMouse, PressAndReleaseOnOneCellIsAClick) {
  const int r = rowOf("line 2 of");
  send(mouse(a.left + 3, yOf(r), tui::MouseAction::kPress));
  send(mouse(a.left + 3, yOf(r), tui::MouseAction::kRelease, tui::MouseButton::kNone));
  EXPECT_FALSE(s.m.reader->readerMouse.moved);
  EXPECT_EQ(readerMouseText(s.m), "");
  // A click selects nothing but moves the focus line to the row under the pointer.
  EXPECT_EQ(s.m.reader->contentFocusLine, r);
}

TEST_F(ReaderMouse, HoldingBelowScrollsOneLinePerTickUntilTheEnd) {
  const int r = rowOf("line 1 of");
  send(mouse(a.left + 1, yOf(r), tui::MouseAction::kPress));
  // The area's last row is a.top + a.height - 1, so this is three rows below it; leaving the area
  // is what returns the first tick command.
  tui::Cmd tick = send(mouse(a.left + 1, a.top + a.height + 2, tui::MouseAction::kMotion));
  ASSERT_TRUE(tick);
  EXPECT_TRUE(s.m.reader->readerMouse.pending);
  // A tick of an older generation is ignored.
  s.m.Update(ReaderSelectionTick{s.m.reader->readerMouse.generation + 7});
  EXPECT_EQ(s.m.reader->viewport.YOffset(), 0);
  int ticks = 0;
  tui::Cmd next;
  // Each tick is fed in by hand with the current generation, so no timer is waited for; the cap of
  // 1000 ends the loop if the scrolling never stops.
  do {
    next = s.m.Update(ReaderSelectionTick{s.m.reader->readerMouse.generation});
    ++ticks;
  } while (next && ticks < 1000);
  const auto& vp = s.m.reader->viewport;
  EXPECT_EQ(vp.YOffset(), std::max(vp.TotalLineCount() - vp.height, 0));
  // One line per tick from offset 0, so the counts agree only if the tick that reaches the bottom
  // asks for no further one.
  EXPECT_EQ(ticks, vp.YOffset());
  // The selection runs to the last visible line under the pointer.
  EXPECT_EQ(s.m.reader->readerMouse.end.row, vp.YOffset() + a.height - 1);
  // Above the area at the top no tick starts.
  send(mouse(a.left + 1, a.top + 1, tui::MouseAction::kRelease, tui::MouseButton::kNone));
  // The earlier drag is released first, then the view goes back to the top, where there is nothing
  // left to scroll up to.
  s.m.reader->viewport.SetYOffset(0);
  send(mouse(a.left + 1, a.top + 1, tui::MouseAction::kPress));
  EXPECT_FALSE(send(mouse(a.left + 1, a.top - 3, tui::MouseAction::kMotion)));
}

TEST_F(ReaderMouse, NoSelectionOutsideTheTextOrUnderAnOverlay) {
  send(mouse(a.left - 3, a.top + 1, tui::MouseAction::kPress));
  EXPECT_FALSE(s.m.reader->readerMouse.dragging);
  s.m.overlay = Overlay::kHelp;
  // Asked directly, without Update: false in the first value means the press was not taken as a
  // selection.
  EXPECT_FALSE(readerSelectionMouse(s.m, mouse(a.left + 2, a.top + 1, tui::MouseAction::kPress)).first);
}

TEST_F(ReaderMouse, ImageRowsAreNotHighlighted) {
  auto& rm = s.m.reader->readerMouse;
  // Without moved the state would count as a click and select nothing.
  rm.moved = true;
  rm.anchor = {0, 0};
  // Row 2, column 4, with the end column left out: "abcd" of the last line is selected and "ef" is
  // not.
  rm.end = {2, 4};
  // U+10EEEE is the kitty graphics placeholder; its foreground colour and combining marks tell the
  // terminal which image cell to draw, so restyling the row would break the picture.
  const std::string img = "\x1b[38;5;3m\U0010EEEE\u0305\u0305\x1b[39m";
  std::string out = renderReaderMouseSelection(s.m, "abcdef\n" + img + "\nabcdef");
  auto lines = richmail::splitLinesOwned(out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], img);
  EXPECT_NE(lines[0], "abcdef");
  EXPECT_EQ(tui::Strip(lines[2]), "abcdef");
  // Ending in a bare "ef" shows that the highlight is closed before column 4 and that no sequence
  // trails the line.
  EXPECT_TRUE(lines[2].ends_with("ef"));
}

}  // namespace
}  // namespace lp::ui
