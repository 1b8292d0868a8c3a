/*
 * Draws whole screens by setting the model's overlay id and calling renderOverlay on a background
 * of dots, which makes it easy to see where a panel lies. Bodies owned by other features come from
 * replaceable functions in the client wiring, and the tests put in small ones that record the size
 * they are asked for or return a marker. Each draw hands the current functions to the model, so
 * they can be changed between draws. Other cases check panels built straight from model state,
 * such as the confirmations, help and the update panel, and the keys of the colour picker.
 */
#include <gtest/gtest.h>

#include "chrome_fixture.h"
#include "config/config.h"
#include "support/testsupport.h"
#include "tui/style/text.h"
#include "ui/accounts/account_manager.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/send_state.h"
#include "ui/filters/ai_state.h"
#include "ui/filters/filter_state.h"
#include "ui/input/context_menu.h"
#include "ui/model/model.h"
#include "ui/model/wiring.h"
#include "ui/panels/overlays.h"
#include "ui/panels/text.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/settings/update_state.h"
#include "ui/theme/color_picker.h"
#include "ui/triage/triage_state.h"
#include "ui/triage/unsubscribe.h"

namespace lp::ui {
namespace {

using testing::lineWidths;
using testing::visibleLines;

// The size a body function was asked for.
struct Asked {
  // The start value of -1 shows a body that was never asked, since no expected size is negative.
  int w = -1, h = -1;
};

// Holds a model without a store, the background and the wiring under test. Tests change these and
// then call draw or plain, which always work from the current values.
class Overlays : public ::testing::Test {
 protected:
  void SetUp() override {
    tui::SetColorProfile(tui::Profile::kTrueColor);
    m = NewModel(nullptr, "1.0.0", false, config::Config{});
    resize(100, 30);
  }
  // The bodies the next draw uses.
  OverlayBodyFunctions& bodies() { return wiring_.bodies; }
  // Sets the size on the model directly and rebuilds the background to match, so the two must be
  // changed together through this method. The rows are joined by newlines with none at the end,
  // giving exactly h lines of w dots.
  void resize(int w, int h) {
    m.width = w;
    m.height = h;
    base.clear();
    for (int i = 0; i < h; ++i) base += std::string(i ? "\n" : "") + std::string(static_cast<size_t>(w), '.');
  }
  std::string draw() {
    // The model gets a new read-only copy for every draw. Changing wiring_ without drawing again
    // therefore has no effect on the model.
    m.wiring = std::make_shared<const ClientWiring>(wiring_);
    return renderOverlay(m, base);
  }
  std::string plain() { return tui::Strip(draw()); }
  // A body function that notes its size and draws a marker.
  OverlayBodyFunctions::Body recorder(Asked& a) {
    // Keeps a reference to the caller's Asked, which must live as long as the function can still
    // be drawn. Each draw overwrites the last size.
    return [&a](const Model&, int w, int h, const ManagerChrome&) {
      a = {w, h};
      return std::string("BODY");
    };
  }

  Model m;
  std::string base;
  ClientWiring wiring_;
};

TEST_F(Overlays, IdsWithoutAPanelShowTheBase) {
  // What a screen without a panel should be: the background fitted to the window with the theme's
  // background colour, compared with its escape codes.
  const std::string fitted = clampView(base, 100, 30, m.styles.Theme.Bg);
  // 2, 40, 99 and -1 name no overlay.
  for (Overlay id : {Overlay::kNone, static_cast<Overlay>(2), Overlay::kFind, static_cast<Overlay>(40),
                     static_cast<Overlay>(99), static_cast<Overlay>(-1), Overlay::kFilters, Overlay::kPlugins,
                     Overlay::kSource, Overlay::kCompose}) {
    m.overlay = id;
    EXPECT_EQ(draw(), fitted) << id;  // no body function is set for the later features
  }
}

TEST_F(Overlays, ConfirmationsAreDrawnHere) {
  // Without the shadow, the cells beside the panel are plain dots and the columns can be compared
  // exactly.
  m.cfg.Display.Shadow = false;
  m.overlay = Overlay::kQuitConfirm;
  std::string out = draw();
  auto lines = visibleLines(out);
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lineWidths(out), (std::vector<int>(30, 100)));
  // A 42-cell panel (40 + frame), centred: column 29.
  int top = -1;
  for (int i = 0; i < 30; ++i)
    if (lines[i].find("larkpost · quit lark?") != std::string::npos) top = i;
  ASSERT_GE(top, 0);
  // The margin is (100 - 42) / 2 = 29. Dots are one byte each, so here the byte offset is also the
  // column.
  EXPECT_EQ(lines[top].substr(0, 29), std::string(29, '.'));
  EXPECT_TRUE(lines[top].substr(29).starts_with("╭─ larkpost · quit lark? ")) << lines[top];
  // The text starts two rows below the title because a row of padding comes first.
  EXPECT_NE(lines[top + 2].find("│  Exit Lark now?"), std::string::npos);
  EXPECT_NE(tui::Strip(out).find("  y quit   esc cancel"), std::string::npos);

  m.overlay = Overlay::kDeleteMessagesConfirm;
  // The messages are empty because the question only needs their number.
  m.pendingBulkDelete.resize(3);
  EXPECT_NE(plain().find("Delete 3 selected messages?"), std::string::npos);
  m.pendingBulkDelete.resize(5);  // counted when drawn
  EXPECT_NE(plain().find("Delete 5 selected messages?"), std::string::npos);
  EXPECT_NE(plain().find("y/enter delete   esc cancel"), std::string::npos);

  m.overlay = Overlay::kSaveDraftConfirm;
  EXPECT_NE(plain().find("y/enter save   d discard   esc cancel"), std::string::npos);

  // Texts owned by other features come through their functions, cleaned.
  m.overlay = Overlay::kUnsubscribeConfirm;
  // The escape byte is dropped from the host name and the rest stays as text, so the sequence
  // shows up as "[2J" instead of clearing the screen.
  bodies().unsubscribeHost = [](const db::Message&) { return std::string("lists.exa\x1b[2Jmple.org"); };
  EXPECT_NE(plain().find("Unsubscribe via lists.exa[2Jmple.org?"), std::string::npos) << plain();
  EXPECT_NE(plain().find("(opens the list's page in your browser)"), std::string::npos);
  // Whether confirming sends the request itself is the triage's answer.
  bodies().oneClickUnsubscribe = [](const db::Message& msg) { return !oneClickTarget(msg).empty(); };
  // The pending message has no headers yet, so the target is empty and the browser wording stays
  // even though the function is now set.
  EXPECT_NE(plain().find("(opens the list's page in your browser)"), std::string::npos);
  // Header names and values are on alternate lines. With the list's address and the one-click
  // value both present, oneClickTarget finds a target and the wording changes.
  m.triage->pendingUnsubscribe.Headers =
      "List-Unsubscribe\n<https://lists.example.org/u>\nList-Unsubscribe-Post\nList-Unsubscribe=One-Click\n";
  EXPECT_NE(plain().find("(one-click, handled by larkpost)"), std::string::npos) << plain();
  m.overlay = Overlay::kSyncAllConfirm;
  bodies().syncAllConfirmText = [](const Model&) { return std::string("Sync all 40 folders across 2 accounts?"); };
  EXPECT_NE(plain().find("larkpost · sync all?"), std::string::npos);
}

// The screen is large enough for each panel to reach its full size. First come the bodies from the
// wiring, by the size they are asked for, and then the panels drawn here, by the width they take
// on screen.
TEST_F(Overlays, PanelSizesOnAWideScreen) {
  resize(200, 60);
  Asked filters, outbox, saveAttach, settings, compose, accounts;
  auto& b = bodies();
  b.filterManager = recorder(filters);
  b.outbox = recorder(outbox);
  b.saveAttachPicker = recorder(saveAttach);
  // The detail argument is itself a function, which the settings body can call to draw a pane
  // inside its own. It is empty unless the plugins section is active.
  b.settings = [&settings](const Model&, int w, int h, const OverlayBodyFunctions::Detail& d, const ManagerChrome&) {
    settings = {w, h};
    EXPECT_FALSE(d);  // the plugins pane only for section 6
    return std::string("S");
  };
  b.compose = [&compose](const Model&, int w, int h, const Styles&) {
    compose = {w, h};
    return std::string("C");
  };
  b.accountManager = [&accounts](const Model&, int w, int h, const Styles&) {
    accounts = {w, h};
    return std::string("A");
  };
  // Width and height are those passed to the body, without the frame around it.
  struct Case {
    Overlay id;
    Asked* asked;
    int w, h;
    const char* title;
  } cases[] = {
      {Overlay::kFilters, &filters, 78, 32, "filters"},
      {Overlay::kOutbox, &outbox, 90, 28, "outbox"},
      {Overlay::kSaveAttachments, &saveAttach, 74, 36, "save attachments"},
      {Overlay::kSettings, &settings, 96, 36, "settings"},
      {Overlay::kCompose, &compose, 110, 48, "compose"},
      {Overlay::kAccounts, &accounts, 74, 40, "accounts"},
  };
  for (const auto& c : cases) {
    m.overlay = c.id;
    // The draw has to come before the comparisons, because it is what fills in the recorded size.
    std::string out = plain();
    EXPECT_EQ(c.asked->w, c.w) << c.title;
    EXPECT_EQ(c.asked->h, c.h) << c.title;
    EXPECT_NE(out.find(std::string("larkpost · ") + c.title), std::string::npos) << c.title;
  }
  // Panels drawn here: help 104, the update question 72, the summary 76,
  // the palette 72 wide (each + 2 for the frame); the log viewer 90 x 38 inside its border.
  struct Own {
    Overlay id;
    int width;
  } own[] = {{Overlay::kHelp, 106}, {Overlay::kUpdate, 74}, {Overlay::kSummary, 78}, {Overlay::kCommandPalette, 74},
             {Overlay::kLogViewer, 92}, {Overlay::kColorPicker, 78}};
  for (const auto& o : own) {
    m.overlay = o.id;
    // Shadow cells are not dots, so they would survive the trimming below and make the panel look
    // wider than it is.
    m.cfg.Display.Shadow = false;
    auto lines = visibleLines(draw());
    int widest = 0;
    // Taking the dots off both ends leaves only the panel's part of a row. Rows of background
    // alone become empty and count as width 0.
    for (const auto& l : lines) {
      std::string inner = l;
      while (!inner.empty() && inner.front() == '.') inner.erase(0, 1);
      while (!inner.empty() && inner.back() == '.') inner.pop_back();
      widest = std::max(widest, tui::Width(inner));
    }
    EXPECT_EQ(widest, o.width) << o.id;
  }
  m.overlay = Overlay::kLogViewer;
  int rows = 0;
  // Each row with a side border is one row of the log's inside; the top and bottom edges use other
  // characters.
  for (const auto& l : visibleLines(draw())) rows += l.find("│") != std::string::npos;
  EXPECT_EQ(rows, 38);

  m.settings->activeSection = SettingsSection::kPlugins;
  b.settingsPluginPane = recorder(filters);
  // Calls the inner function with a size of its own choice. The recorder must then report 40 by 20
  // in place of the 78 by 32 left from the filters panel.
  b.settings = [](const Model&, int, int, const OverlayBodyFunctions::Detail& d, const ManagerChrome&) {
    return d ? d(40, 20) : std::string("none");
  };
  m.overlay = Overlay::kSettings;
  (void)draw();
  EXPECT_EQ(filters.w, 40);
  EXPECT_EQ(filters.h, 20);
}

// A maximised compose window takes the whole 80 by 24 screen, so its body gets 78 by 22 inside the
// frame.
TEST_F(Overlays, MaximisedComposeFillsTheScreen) {
  resize(80, 24);
  Asked asked;
  bodies().compose = [&asked](const Model&, int w, int h, const Styles&) {
    asked = {w, h};
    return std::string("compose body");
  };
  m.overlay = Overlay::kCompose;
  m.compose->maximized = true;
  // A message being replied to turns the title into "reply".
  m.compose->inReplyTo = "<a@b>";
  auto lines = visibleLines(draw());
  EXPECT_EQ(asked.w, 78);
  EXPECT_EQ(asked.h, 22);
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_TRUE(lines[0].starts_with("╭─ larkpost · reply ")) << lines[0];
  // The body and title contain no full stop, so one found here could only come from the
  // background.
  for (const auto& l : lines) EXPECT_EQ(l.find('.'), std::string::npos);  // nothing of the panes

  // Not maximised: through the backdrop's compositor, same screen as a plain placement.
  m.compose->maximized = false;
  m.compose->inReplyTo.clear();
  // An open file picker changes the title to "attach file", whatever the message is.
  m.compose->picker.active = true;
  std::string cached = draw();
  EXPECT_NE(tui::Strip(cached).find("larkpost · attach file"), std::string::npos);
  // Dropping the backdrop makes the next draw start without it. Both screens must match byte for
  // byte, colours included, or the result would depend on what was drawn before.
  m.composeBackdrop.reset();
  EXPECT_EQ(draw(), cached);
}

// The menu function receives the background and returns the finished screen. No frame or fitting
// is added, which is why the result is just the marker and the first three dots.
TEST_F(Overlays, ContextMenuComposesItself) {
  m.overlay = Overlay::kContextMenu;
  bodies().ContextMenu = [](const Model&, const std::string& b) { return "MENU:" + b.substr(0, 3); };
  EXPECT_EQ(draw(), "MENU:...");
}

// The panel is at most 104 cells wide and shrinks with the window. At 30 columns the panel is 30,
// and with its frame it would need 32, so the expected width is limited to the window.
TEST_F(Overlays, HelpGeometryAndSearchLine) {
  struct Case {
    int width;
    int panel;
  } cases[] = {{200, 104}, {60, 54}, {30, 30}};
  m.overlay = Overlay::kHelp;
  m.cfg.Display.Shadow = false;
  for (const auto& c : cases) {
    resize(c.width, 40);
    auto lines = visibleLines(draw());
    std::string top;
    for (const auto& l : lines)
      if (l.find("larkpost · help") != std::string::npos) top = l;
    ASSERT_FALSE(top.empty()) << c.width;
    const size_t start = top.find("╭");
    const size_t corner = top.find("╮");
    // When the right corner is cut off, the rest of the line is taken. Otherwise 3 is added to
    // include the corner, which is three bytes long.
    std::string frame = corner == std::string::npos ? top.substr(start) : top.substr(start, corner + 3 - start);
    EXPECT_EQ(tui::Width(frame), std::min(c.panel + 2, c.width)) << c.width;
  }
  resize(60, 30);  // category column 18: the rule sits after it
  bool rule = false;
  for (const auto& l : visibleLines(draw())) {
    auto at = l.find("│");
    if (at == std::string::npos) continue;
    // Skips the three bytes of the left border, so the text up to the next bar is the category
    // column.
    std::string rest = l.substr(at + 3);
    if (tui::Width(rest.substr(0, rest.find("│"))) == 18) rule = true;
  }
  EXPECT_TRUE(rule);

  m.helpSearchActive = true;
  EXPECT_NE(plain().find("/ search help..."), std::string::npos) << plain();
  m.helpSearchInput.SetValue("quit");
  EXPECT_NE(plain().find("/ quit"), std::string::npos);
  // Closing the input keeps its text, and the line then tells how to edit or clear the search
  // instead of showing the input.
  m.helpSearchActive = false;
  EXPECT_NE(plain().find("/ edit search   esc clear"), std::string::npos);
}

// The overlay begins with a list of times. Choosing a custom time replaces it with a calendar, and
// setting a date moves on to asking for the time of day.
TEST_F(Overlays, ScheduleSendStages) {
  m.overlay = Overlay::kScheduleSend;
  EXPECT_NE(plain().find("↑↓ choose time   enter continue   esc cancel"), std::string::npos);
  m.outbox->scheduleCustom = true;
  const std::string withoutCalendar = plain();
  EXPECT_EQ(withoutCalendar.find("schedule send"), std::string::npos);  // the calendar is not built yet
  // Returns the width it is given, so the 56 cells left for the calendar can be read from the
  // screen.
  bodies().scheduleCalendar = [](TimePoint, int w, const ManagerChrome&) {
    return std::string("CAL ") + std::to_string(w);
  };
  EXPECT_NE(plain().find("CAL 56"), std::string::npos);
  EXPECT_NE(plain().find("←→/↑↓ choose date"), std::string::npos);
  std::tm tm{};
  // Months count from 0, so 2 is March, and the year counts from 1900. Noon local time is well
  // away from midnight, where a shift could change the date shown.
  tm.tm_year = 126, tm.tm_mon = 2, tm.tm_mday = 3, tm.tm_hour = 12, tm.tm_isdst = -1;
  m.outbox->scheduleDate = Clock::from_time_t(std::mktime(&tm));
  std::string out = plain();
  EXPECT_NE(out.find("Send on Tuesday, March 3 at (local time)"), std::string::npos) << out;
  EXPECT_NE(out.find("Format: 3:04 PM"), std::string::npos);
  EXPECT_NE(out.find("enter schedule   esc cancel"), std::string::npos);
}

// The title depends on the phase and on whether a manual command is known. The command matters for
// an available update, which becomes a manual one, but not for a running install.
TEST_F(Overlays, UpdateTitles) {
  struct Case {
    UpdatePhase state;
    std::string manualCommand;
    const char* title;
  } cases[] = {{UpdatePhase::kInstalled, "", "update installed"},       {UpdatePhase::kManual, "", "manual update"},     {UpdatePhase::kAvailable, "sudo pkg upgrade", "manual update"},
               {UpdatePhase::kDownloading, "", "installing update"},      {UpdatePhase::kInstalling, "", "installing update"}, {UpdatePhase::kAvailable, "", "install update?"},
               {UpdatePhase::kFailed, "", "install update?"},
               // A running install whose location needs a manual command is still an install.
               {UpdatePhase::kInstalling, "sudo pkg upgrade", "installing update"}};
  for (const auto& c : cases) {
    m.selfUpdate->updateState = c.state;
    m.selfUpdate->updateInstall.ManualCommand = c.manualCommand;
    EXPECT_EQ(updateOverlayTitle(m), c.title) << c.state;
  }
  m.selfUpdate->updateInstall.ManualCommand = "sudo pkg upgrade larkpost";
  // The command stored with the install result is the one returned, and the panel below prints the
  // same one.
  EXPECT_EQ(updateManualCommand(m), "sudo pkg upgrade larkpost");
  m.overlay = Overlay::kUpdate;
  // The loop above ended in kInstalling, which would give the install title, so the phase is set
  // back before drawing.
  m.selfUpdate->updateState = UpdatePhase::kAvailable;
  m.selfUpdate->updateInfo.Version = "9.9.9";
  std::string out = plain();
  EXPECT_NE(out.find("larkpost · manual update"), std::string::npos);
  EXPECT_NE(out.find("sudo pkg upgrade larkpost"), std::string::npos);
}

// These panels take their contents from the model: the summary state, the command box and the log
// buffer.
TEST_F(Overlays, SummaryPaletteAndLogFromTheModel) {
  m.overlay = Overlay::kSummary;
  m.ai->summaryGenerating = true;
  EXPECT_NE(plain().find("Generating summary…"), std::string::npos);
  m.ai->summaryGenerating = false;
  m.ai->summaryMessage.Summary = "All good.";
  EXPECT_NE(plain().find("All good."), std::string::npos);

  m.overlay = Overlay::kCommandPalette;
  // Without a function supplying commands, the palette opens with an empty list instead of drawing
  // nothing.
  EXPECT_NE(plain().find("No commands"), std::string::npos);
  bodies().commandItems = [](const Model&) {
    return std::vector<CommandItem>{{"sync", "Sync mail", true}};
  };
  m.commandCursor = 4;  // left past the end by a narrower filter
  std::string out = plain();
  // Only one item is left, so the cursor at 4 is brought back to it and the rail marks it.
  EXPECT_NE(out.find("▌  Sync mail"), std::string::npos) << out;

  m.overlay = Overlay::kLogViewer;
  m.logBuffer.push_back({Clock::now(), "synced", false});
  EXPECT_NE(plain().find("LOGS (1)"), std::string::npos);
}

TEST_F(Overlays, ColorPickerInTheModel) {
  lp::test::TempDir dir;
  // Points the configuration directory at a temporary one, so that a saved colour does not touch
  // the real settings. It is declared after the directory and so is undone first.
  lp::test::ScopedEnv env("XDG_CONFIG_HOME", dir.Join("cfg"));
  // The first argument is the overlay to return to. The tag "urgent" appears in the panel under
  // the label "Urgency".
  m.ColorPicker = newColorPicker(Overlay::kTagColors, "urgent", "bg", 255, 107, 107);
  m.overlay = Overlay::kColorPicker;
  EXPECT_NE(plain().find("larkpost · color picker"), std::string::npos);
  EXPECT_NE(plain().find("Urgency · background"), std::string::npos);
  (void)handleColorPickerKey(m, tui::KeyFromName("l"));
  // The key would raise the selected red value, and the picker stays open for further changes.
  EXPECT_EQ(m.overlay, Overlay::kColorPicker);
  (void)handleColorPickerKey(m, tui::KeyFromName("enter"));
  EXPECT_EQ(m.overlay, Overlay::kTagColors);
  // The three values become two hex digits each: 255 is ff and 107 is 6b. Enter both stores the
  // colour and returns to the tag colours.
  EXPECT_EQ(m.cfg.Display.TagColors["urgent"].Bg, "#ff6b6b");  // R was already at 255

  m.ColorPicker = newColorPicker(Overlay::kMailTags, "$label1", "bg", 1, 2, 3);
  m.overlay = Overlay::kColorPicker;
  (void)handleColorPickerKey(m, tui::KeyFromName("enter"));
  EXPECT_EQ(m.overlay, Overlay::kColorPicker);  // the mail-tag store is not there: stays open with the error
  // A failed save must keep the picker open with the reason, or the chosen colour would be lost
  // without notice.
  EXPECT_EQ(m.ColorPicker->message, "tag mapping no longer exists");
  (void)handleColorPickerKey(m, tui::KeyFromName("esc"));
  // Esc still leads back to the overlay the picker was opened from, even after the failed save.
  EXPECT_EQ(m.overlay, Overlay::kMailTags);
}

}  // namespace
}  // namespace lp::ui
