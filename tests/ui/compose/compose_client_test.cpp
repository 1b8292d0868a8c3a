// Compose inside the client: opened from the main screen, typed into and
// drawn over the cached backdrop; its body's mouse; the draft saved when
// the program ends with compose open.
#include <gtest/gtest.h>

#include "model_support.h"
#include "support/status.h"
#include "ui/compose/backdrop.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/compose_open.h"
#include "ui/compose/compose_view.h"
#include "ui/input/keys.h"
#include "ui/panels/overlays.h"
#include "ui/client_wiring.h"

namespace lp::ui {
namespace {

using test::Fixture;
using test::Plain;
using Clock = std::chrono::system_clock;

struct Open : Fixture {
  Open() : Fixture(test::OneAccountConfig()) {
    ui::testing::wireClient(m);
    Key("c");
    EXPECT_EQ(m.overlay, Overlay::kCompose);
  }
  void Type(const std::string& s) {
    for (char ch : s) Key(std::string(1, ch));
  }
};

TEST(ComposeClient, TypingRedrawsOnlyThePanel) {
  Open f;
  RenderCacheStats panes, status;
  f.m.composeBackdrop->paneStage.stats = &panes;
  f.m.composeBackdrop->statusStage.stats = &status;
  std::string screen = Plain(f.m.View());
  EXPECT_NE(screen.find("me@example.test"), std::string::npos) << screen;
  f.Type("bob@x.org");
  screen = Plain(f.m.View());
  EXPECT_NE(screen.find("bob@x.org"), std::string::npos) << screen;
  EXPECT_EQ(panes.Misses, 1u);
  EXPECT_EQ(panes.Hits, 1u);
  EXPECT_EQ(status.Misses, 1u);
  EXPECT_NE(f.m.compose->draftID, 0);  // saved as typed

  // Maximised: no backdrop, the cache is left alone.
  f.Key("alt+m");
  ASSERT_TRUE(f.m.compose->maximized);
  (void)f.m.View();
  EXPECT_EQ(panes.Misses + panes.Hits, 2u);
  f.Key("alt+m");

  // Closing empties the cache; reopening draws the backdrop afresh.
  f.Key("esc");
  EXPECT_EQ(f.m.overlay, Overlay::kSaveDraftConfirm);
  f.Key("d");
  EXPECT_EQ(f.m.overlay, Overlay::kNone);
  EXPECT_FALSE(f.m.composeBackdrop->valid);
  f.Key("c");
  (void)f.m.View();
  EXPECT_EQ(panes.Misses, 2u);
}

TEST(ComposeClient, RelativeLabelExpiry) {
  using namespace std::chrono;
  const auto now = Clock::now();
  struct Case {
    Clock::duration age;
    Clock::duration next;  // from the label's time; zero for never
  } cases[] = {
      {seconds(59), minutes(1)},    {seconds(-5), minutes(1)},   {minutes(5) + seconds(3), minutes(6)},
      {hours(2) + minutes(10), hours(3)}, {hours(50), hours(72)}, {hours(24 * 10), hours(24 * 14)},
      {hours(24 * 30), Clock::duration::zero()},
  };
  for (const auto& c : cases) {
    const auto t = now - c.age;
    const auto want = c.next == Clock::duration::zero() ? Clock::time_point{} : t + c.next;
    EXPECT_EQ(nextRelativeLabelChange(t, now), want) << duration_cast<seconds>(c.age).count();
  }
}

TEST(ComposeClient, BodyMouse) {
  Open f;
  f.Type("x@y.org");
  f.m.compose->bodyInput.SetValue("hello world");
  const ComposeRect r = composeBodyRect(f.m);
  ASSERT_TRUE(r.ok);
  const auto t0 = Clock::now();
  const auto press = [&](int x, int y, Clock::time_point at, tui::MouseButton b = tui::MouseButton::kLeft) {
    tui::MouseMsg e;
    e.X = x;
    e.Y = y;
    e.Button = b;
    handleComposeMouse(f.m, e, at);
  };
  // Outside the body nothing happens.
  press(r.x - 2, r.y, t0);
  EXPECT_EQ(f.m.compose->focusedField, fieldTo);
  press(r.x + 7, r.y, t0);
  EXPECT_EQ(f.m.compose->focusedField, fieldBody);
  EXPECT_EQ(f.m.compose->bodyInput.ed.CursorIndex(), 7);
  // A second click on the same cell within 400 ms selects the word.
  press(r.x + 7, r.y, t0 + std::chrono::milliseconds(400));
  EXPECT_EQ(f.m.compose->bodyInput.SelectedText(), "world");
  // 401 ms after a click it only places the cursor.
  press(r.x + 1, r.y, t0 + std::chrono::seconds(5));
  press(r.x + 1, r.y, t0 + std::chrono::seconds(5) + std::chrono::milliseconds(401));
  EXPECT_EQ(f.m.compose->bodyInput.SelectedText(), "");
  EXPECT_EQ(f.m.compose->bodyInput.ed.CursorIndex(), 1);
  // With the sender choice open the mouse does nothing.
  f.m.compose->senderPickerOpen = true;
  press(r.x + 9, r.y, t0 + std::chrono::seconds(9));
  EXPECT_EQ(f.m.compose->bodyInput.ed.CursorIndex(), 1);
}

TEST(ComposeClient, ShutdownSavesTheOpenDraft) {
  Open f;
  // Nothing typed: nothing saved.
  ASSERT_OK(saveComposeDraftOnExit(f.m));
  auto none = f.store->ListDrafts("acct-1", "Home", "me@example.test");
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty());
  f.Type("bob@x.org");
  f.Key("tab");
  f.Key("tab");
  f.Key("tab");
  f.Type("last words");
  ASSERT_OK(saveComposeDraftOnExit(f.m));
  auto drafts = f.store->ListDrafts("acct-1", "Home", "me@example.test");
  ASSERT_OK(drafts);
  ASSERT_EQ(drafts->size(), 1u);
  EXPECT_EQ((*drafts)[0].To, "bob@x.org");
  EXPECT_EQ((*drafts)[0].Subject, "last words");
}

}  // namespace
}  // namespace lp::ui
