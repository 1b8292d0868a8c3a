// The message source overlay: display lines that never carry a control
// sequence, the 1 MiB cut with copy of the whole, stale results, sizes.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "screen_fixture.h"
#include "tui/style/text.h"
#include "ui/list/list_record.h"
#include "ui/panels/overlays.h"
#include "ui/reader/reader_state.h"
#include "ui/reader/source.h"
#include "ui/client_wiring.h"

namespace lp::ui {
namespace {

using testing::Screen;

TEST(SourceLines, ControlsNeverReachTheTerminal) {
  struct Case {
    std::string raw;
    int width;
    std::vector<std::string> want;
  };
  // Tabs advance to columns that are multiples of 8, so "abc" gets five blanks before the x.
  // Escape, bell, lone carriage return, the C1 control and the direction override vanish, but the
  // printable rest of a sequence such as "[2J" stays. The literals are split because a hex escape
  // would otherwise swallow the following "1" or "d". An invalid byte becomes one question mark,
  // and width 4 breaks ten digits as 4, 4 and 2.
  const Case cases[] = {
      {"abc\tx\n\ty", 40, {"abc     x", "        y"}},
      {"Subject: hi\r\n\r\nbody\r\n", 40, {"Subject: hi", "", "body"}},
      {"a\x1b[2Jb\rc\x07\xc2\x9b" "1m\xe2\x80\xae" "d", 40, {"a[2Jbc1md"}},
      {"bad \xff\xfe bytes", 40, {"bad ?? bytes"}},
      {"0123456789", 4, {"0123", "4567", "89"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sourceDisplayLines(c.raw, c.width), c.want) << c.raw;
}

struct SourceScreen : Screen {
  SourceScreen() {
    ui::testing::wireClient(m);
    m.cfg.Accounts[0].IMAPHost = "imap.example.test";
    // A nonzero UID is what lets openSource fetch; with 0 it refuses, as a later test shows.
    m.list->messages[0].UID = 7;
    m.list->messages[1].UID = 8;
  }
  // Goes through Update like a finished fetch, so the id decides whether the result is taken or
  // dropped.
  void deliver(int64_t id, std::string raw) {
    SourceFetchedMsg r;
    r.MessageID = id;
    r.Raw = std::move(raw);
    m.Update(r);
  }
};

TEST(Source, LargeMessagesShowTheFirstMiBAndCopyAll) {
  SourceScreen s;
  ASSERT_TRUE(openSource(s.m, db::MessageOf(s.m.list->messages[0])));
  ASSERT_EQ(s.m.overlay, Overlay::kSource);
  EXPECT_NE(tui::Strip(s.m.View()).find("Fetching message source…"), std::string::npos);
  std::string raw(3000000, 'x');
  // Newlines at 99, 199 and so on make 30000 lines of 99 letters. The notice rounds the size down:
  // 3000000 / 1024 is 2929.7, shown as 2929 KB.
  for (size_t i = 99; i < raw.size(); i += 100) raw[i] = '\n';
  s.deliver(s.m.list->messages[0].ID, raw);
  EXPECT_FALSE(s.m.reader->source.pending);
  const std::string content = tui::Strip(s.m.reader->source.vp.Lines().back());
  EXPECT_NE(content.find("… showing the first 1024 KB of 2929 KB; c copies all of it"), std::string::npos);
  EXPECT_NE(tui::Strip(s.m.View()).find("c copy"), std::string::npos);
  EXPECT_EQ(s.m.reader->source.raw.size(), 3000000u);  // what c copies
  EXPECT_TRUE(s.key("c"));
  s.key("esc");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  // Closing the overlay also lets go of the raw text, here 3 MB.
  EXPECT_TRUE(s.m.reader->source.raw.empty());
}

// A lone carriage return is dropped on the way to the screen, not taken
// for a line end.
TEST(Source, ALoneCarriageReturnSplitsNoLine) {
  SourceScreen s;
  (void)openSource(s.m, db::MessageOf(s.m.list->messages[0]));
  s.deliver(s.m.list->messages[0].ID, "Subject: one\rtwo\r\n\r\nbody\r\r\n");
  std::vector<std::string> rows;
  for (const auto& l : s.m.reader->source.vp.Lines()) rows.push_back(TrimSpace(tui::Strip(l)));
  EXPECT_EQ(rows, (std::vector<std::string>{"Subject: onetwo", "", "body"}));
  const std::string view = tui::Strip(s.m.View());
  EXPECT_NE(view.find("Subject: onetwo"), std::string::npos);
  EXPECT_EQ(view.find('\r'), std::string::npos);
}

TEST(Source, ResultsForAnotherOpeningAreDropped) {
  SourceScreen s;
  (void)openSource(s.m, db::MessageOf(s.m.list->messages[0]));
  s.key("esc");
  (void)openSource(s.m, db::MessageOf(s.m.list->messages[1]));
  // The first message's result arrives while the second is open. Its id does not match, so the
  // overlay must go on waiting.
  s.deliver(s.m.list->messages[0].ID, "stale");
  EXPECT_TRUE(s.m.reader->source.pending);
  SourceFetchedMsg failed;
  failed.MessageID = s.m.list->messages[1].ID;
  failed.Err = Error::Wrap("couldn't fetch the message", Error("NO [NONEXISTENT] \x1b[31mgone"));
  s.m.Update(failed);
  // The view is kept unstripped here, since Strip would take out the very sequence the last check
  // looks for.
  const std::string view = s.m.View();
  EXPECT_NE(tui::Strip(view).find("couldn't fetch the message: NO [NONEXISTENT]"), std::string::npos);
  EXPECT_EQ(view.find("\x1b[31mgone"), std::string::npos);
}

TEST(Source, MessagesWithoutAServerOriginAreRefused) {
  SourceScreen s;
  s.m.list->messages[0].UID = 0;
  // The return value is set on a refusal too, so it can't tell whether the overlay opened; the
  // overlay and the status text do.
  EXPECT_TRUE(openSource(s.m, db::MessageOf(s.m.list->messages[0])));
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  EXPECT_EQ(s.m.statusMsg, "This message can't be fetched from a server");
}

TEST(Source, PanelSizeFollowsTheScreenAndKeepsTheOffset) {
  SourceScreen s;
  (void)openSource(s.m, db::MessageOf(s.m.list->messages[0]));
  std::string raw;
  // 200 lines against 23 visible rows leave room to scroll, and enough below for the offset to
  // stay valid after the resize.
  for (int i = 0; i < 200; ++i) raw += "line " + std::to_string(i) + "\n";
  s.deliver(s.m.list->messages[0].ID, raw);
  EXPECT_EQ(s.m.reader->source.vp.width, 94);
  EXPECT_EQ(s.m.reader->source.vp.height, 23);
  s.key("pgdown");
  const int offset = s.m.reader->source.vp.YOffset();
  EXPECT_GT(offset, 0);
  s.m.Update(tui::WindowSizeMsg{80, 40});
  EXPECT_EQ(s.m.reader->source.vp.YOffset(), offset);
  // Even on a screen this small the viewport keeps a positive width and height.
  s.m.Update(tui::WindowSizeMsg{7, 8});
  EXPECT_EQ(s.m.reader->source.vp.width, 1);
  EXPECT_EQ(s.m.reader->source.vp.height, 2);
}

}  // namespace
}  // namespace lp::ui
