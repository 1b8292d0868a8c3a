// Report runs driven through the model with script plugins: the context a
// plugin is given, where the result opens, failures, and the export keys.
#include "ui/plugins/reports.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/timefmt.h"
#include "plugin_screen.h"
#include "support/status.h"
#include "tui/style/text.h"
#include "ui/model/plugin_msgs.h"
#include "ui/model/services.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/report_export.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/sidebar/sidebar_state.h"

namespace lp::ui {
namespace {

using namespace std::chrono_literals;

constexpr const char* kReportCaps = "capabilities = [\"report.run\"]\n";

// Answers the context it was given as report data.
constexpr const char* kEchoContext = R"(reply({"report": req["data"]["context"]}))";

// One block of each of two kinds, so the plain text export further down can look for both a card
// and a table row.
constexpr const char* kViewReport = R"(
reply({"view": {"title": "Weekly mail", "subtitle": "last 7 days", "blocks": [
    {"type": "stats", "items": [{"label": "Unread", "value": "12"}]},
    {"type": "table", "columns": ["Sender", "Count"], "cells": [["ann@example.org", "4"]]}]}}))";

// Matches a whole line, so leading spaces count.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class Reports : public ::testing::Test {
 protected:
  // Runs a report from start to finish. Tests that need to look at or change the state during a
  // run call startPluginReport themselves and drain the command later.
  void run(const std::string& id) { s.drain(startPluginReport(s.m, id)); }
  test::PluginScreen s;
};

TEST_F(Reports, DataReportFromThePluginListGetsTheFolderContext) {
  s.addPlugin("mail-stats", kReportCaps, kEchoContext);
  s.m.overlay = Overlay::kPlugins;
  // The running id and the status are set by the call itself, before the returned command has been
  // drained.
  auto cmd = startPluginReport(s.m, "mail-stats");
  EXPECT_EQ(s.m.plugins->running, "mail-stats");
  EXPECT_EQ(s.m.statusMsg, "Running report Test mail-stats…");
  EXPECT_FALSE(s.m.statusErr);

  // A second run is refused while this one is in flight.
  startPluginReport(s.m, "other");
  EXPECT_EQ(s.m.statusMsg, "a plugin is already running");
  EXPECT_TRUE(s.m.statusErr);
  EXPECT_EQ(s.m.plugins->running, "mail-stats");

  // The result replaces the plugin list, and the recorded origin is none rather than the list.
  s.drain(cmd);
  EXPECT_EQ(s.m.plugins->running, "");
  EXPECT_EQ(s.m.overlay, Overlay::kPluginResult);
  EXPECT_EQ(s.m.plugins->resultOrigin, Overlay::kNone);
  ASSERT_TRUE(s.m.plugins->result);
  const PluginResult& r = *s.m.plugins->result;
  EXPECT_FALSE(r.card);
  EXPECT_FALSE(r.view);
  EXPECT_EQ(r.pluginName, "Test mail-stats");
  EXPECT_EQ(r.heading, "report: 1 round, 0 queries");
  // The script sends its context back as report data, so the body shows which account and mailbox
  // the plugin was given.
  EXPECT_NE(r.body.find("Account Name: Home"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("Mailbox Name: INBOX"), std::string::npos) << r.body;
  // Only the two ends are compared, which leaves the text inside the brackets open.
  EXPECT_TRUE(s.m.statusMsg.starts_with("report mail-stats completed (")) << s.m.statusMsg;
  EXPECT_TRUE(s.m.statusMsg.ends_with(")")) << s.m.statusMsg;
  EXPECT_TRUE(exportable(s.m.plugins->result));
}

TEST_F(Reports, ContextOfTheSidebarRow) {
  auto& rows = s.m.sidebar->sidebarRows;
  for (size_t i = 0; i < rows.size(); ++i) {
    // The context follows the sidebar cursor: a folder row gives account and mailbox, an account
    // row only the account, and other rows neither. The time and zone are filled in for each of
    // them.
    s.m.sidebar->sidebarCursor = static_cast<int>(i);
    const auto rc = reportContext(s.m);
    if (rows[i].kind == SidebarRowKind::kAccount) {
      EXPECT_EQ(rc.AccountName, "Home");
      EXPECT_EQ(rc.MailboxName, "");
    } else if (rows[i].kind == SidebarRowKind::kFolder) {
      EXPECT_EQ(rc.AccountName, "Home");
      EXPECT_EQ(rc.MailboxName, "INBOX");
    } else {
      EXPECT_EQ(rc.AccountName, "") << rows[i].kind;
      EXPECT_EQ(rc.MailboxName, "") << rows[i].kind;
    }
    EXPECT_OK(ParseRFC3339(rc.Now)) << rc.Now;
    EXPECT_FALSE(rc.Timezone.empty());
  }
  // A cursor of -1 is on no row, so it must give an empty context and never be used as an index.
  s.m.sidebar->sidebarCursor = -1;
  EXPECT_EQ(reportContext(s.m).AccountName, "");

  // The user's zone, TZ first, for both the time and the zone's name.
  lp::test::ScopedEnv tz("TZ", "Asia/Kolkata");
  const auto rc = reportContext(s.m);
  EXPECT_EQ(rc.Timezone, "Asia/Kolkata");
  EXPECT_TRUE(rc.Now.ends_with("+05:30")) << rc.Now;
}

TEST_F(Reports, ViewReportFinishedElsewhereWaitsForTheUser) {
  s.addPlugin("weekly", kReportCaps, kViewReport);
  // A message is being written when the report finishes. The result must not cover it, so it is
  // stored and the status line says where to find it.
  s.m.overlay = Overlay::kCompose;
  run("weekly");
  EXPECT_EQ(s.m.overlay, Overlay::kCompose);
  EXPECT_TRUE(s.m.statusMsg.ends_with("; open Plugins to view the result")) << s.m.statusMsg;
  ASSERT_TRUE(s.m.plugins->result && s.m.plugins->result->view);
  EXPECT_EQ(s.m.plugins->result->view->Title, "Weekly mail");

  // The text starts with the plugin name and the heading, then has the view drawn without escapes.
  // Padding at line ends is cut, which is why the table row ends right after the 4 although its
  // column is as wide as "Count".
  const std::string text = pluginResultPlainText(s.m, *s.m.plugins->result);
  EXPECT_TRUE(text.starts_with("Test weekly\nreport: 1 round, 0 queries\n")) << text;
  EXPECT_NE(text.find("\n\nWeekly mail  last 7 days\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find("│   UNREAD   │"), std::string::npos) << text;
  EXPECT_NE(text.find("\nann@example.org  4\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find(" \n"), std::string::npos) << "no trailing blanks";
}

TEST_F(Reports, OpensOverTheSettingsPluginsSectionOnlyWhileItIsShown) {
  s.addPlugin("weekly", kReportCaps, kViewReport);
  s.m.overlay = Overlay::kSettings;
  s.m.settings->activeSection = SettingsSection::kPlugins;
  run("weekly");
  EXPECT_EQ(s.m.overlay, Overlay::kPluginResult);
  // The settings are recorded as the overlay the result opened over, unlike a run started from the
  // plugin list.
  EXPECT_EQ(s.m.plugins->resultOrigin, Overlay::kSettings);

  s.m.overlay = Overlay::kSettings;
  auto cmd = startPluginReport(s.m, "weekly");
  // The section changes between the start and the end of the run. What is on screen when the
  // result arrives decides whether it opens, not what was there when the run began.
  s.m.settings->activeSection = SettingsSection::kDisplay;
  s.drain(cmd);
  EXPECT_EQ(s.m.overlay, Overlay::kSettings);
  EXPECT_TRUE(s.m.statusMsg.ends_with("; open Plugins to view the result"));
}

TEST_F(Reports, FailuresBecomeErrorCards) {
  s.addPlugin("broken", kReportCaps, "sys.stderr.write('bad ' + os.environ.get('HOME', '') + '\\n'); sys.exit(3)");
  s.addPlugin("slow", kReportCaps, "time.sleep(30)");
  s.addPlugin("good", kReportCaps, kEchoContext);
  // Only the sleeping plugin meets a short limit: on a loaded machine the
  // others may take longer than that just to start.
  auto limit = [this](std::chrono::milliseconds t) { s.m.plugins->manager->Timeout = t; };
  // The order matters: the last case removes the database from the model, and nothing puts it
  // back. "missing" is never added, so its title shows the bare id instead of a "Test" name.
  struct Case {
    std::string id, title;
    std::function<void()> before;
  } cases[] = {
      {"broken", "Test broken could not create its report", [&] { limit(60s); }},
      {"slow", "Test slow timed out", [&] { limit(300ms); }},
      {"missing", "missing could not create its report", [&] { limit(60s); }},
      {"good", "Test good could not create its report", [&, this] { limit(60s); s.m.db = nullptr; }},
  };
  for (auto& c : cases) {
    // The time limit belongs to the shared manager and stays set, so each case sets its own before
    // running.
    c.before();
    // The previous case left the result open; without this reset the overlay check below would
    // pass even if no new card appeared.
    s.m.overlay = Overlay::kNone;
    run(c.id);
    EXPECT_EQ(s.m.plugins->running, "") << c.id;
    EXPECT_EQ(s.m.overlay, Overlay::kPluginResult) << c.id;
    ASSERT_TRUE(s.m.plugins->result && s.m.plugins->result->card) << c.id;
    EXPECT_EQ(s.m.plugins->result->card->title, c.title);
    EXPECT_EQ(s.m.statusMsg, c.title);
    EXPECT_TRUE(s.m.statusErr);
    const auto& d = s.m.plugins->result->details;
    EXPECT_TRUE(Has(d, "ID: " + c.id)) << c.id;
    EXPECT_TRUE(Has(d, "Error:")) << c.id;
    EXPECT_FALSE(exportable(s.m.plugins->result)) << "a card is not exported";
  }
  // The result of the last case, "good", is still stored after the loop. The two leading spaces
  // are part of the line Has() compares.
  EXPECT_TRUE(Has(s.m.plugins->result->details, "  plugin \"good\": no mail cache"));
}

TEST_F(Reports, CancelledRunAndAMessageOfAnotherPlugin) {
  s.addPlugin("slow", kReportCaps, "time.sleep(30)");
  auto cmd = startPluginReport(s.m, "slow");
  // The cancel comes before the command is drained, so the test does not sit through the script's
  // 30 seconds. The card says cancelled, which keeps it apart from a timeout.
  s.m.plugins->cancel();
  s.drain(cmd);
  ASSERT_TRUE(s.m.plugins->result && s.m.plugins->result->card);
  EXPECT_EQ(s.m.plugins->result->card->title, "Test slow was cancelled");

  // A report message from "a" arrives while "b" is running. It must not clear the running id, or a
  // new run could start beside "b".
  s.m.plugins->running = "b";
  s.m.Update(PluginReportMsg{"a", {}, std::nullopt, 5ms});
  EXPECT_EQ(s.m.plugins->running, "b");
}

TEST_F(Reports, ExportKeys) {
  std::string copied;
  // The copy and print hooks are replaced, so the test touches neither the clipboard nor a
  // printer. The lambdas write to local strings by reference, so no key may be handled through
  // them after this test body ends.
  s.m.services->reportExport.Copy = [&copied](std::string text) {
    copied = std::move(text);
    return tui::Cmd{};
  };
  std::string printed;
  s.m.services->reportExport.Print = [&printed](const std::string& text) {
    printed = text;
    return std::pair<std::string, std::optional<Error>>{"lpr", std::nullopt};
  };
  const char* home = std::getenv("HOME");
  // The old value is copied because the pointer from getenv may no longer be valid after setenv.
  // Saving goes below HOME, so the test points it at its own folder.
  const std::string oldHome = home ? home : "";
  ::setenv("HOME", s.dir.path().c_str(), 1);

  s.addPlugin("mail-stats", kReportCaps, kEchoContext);
  run("mail-stats");
  ASSERT_TRUE(exportable(s.m.plugins->result));
  // An empty result means the key was not taken. Keys are case sensitive: "s" saves, "S" does
  // nothing here.
  EXPECT_FALSE(handleReportExportKey(s.m, tui::KeyFromName("x")));
  EXPECT_FALSE(handleReportExportKey(s.m, tui::KeyFromName("S")));

  // The third line is the minute of the export, which may have turned
  // between the copy, the print and the save.
  auto withoutStamp = [](std::string text) {
    // a is the position after the second newline. Erasing up to the next newline empties the third
    // line but keeps it: "n\nh\nd\nb" becomes "n\nh\n\nb".
    const size_t a = text.find('\n', text.find('\n') + 1) + 1;
    return text.erase(a, text.find('\n', a) - a);
  };
  auto c = handleReportExportKey(s.m, tui::KeyFromName("c"));
  ASSERT_TRUE(c);
  EXPECT_TRUE(copied.starts_with("Test mail-stats\nreport: 1 round, 0 queries\n")) << copied;
  EXPECT_NE(copied.find("Mailbox Name: INBOX\n"), std::string::npos);

  auto p = handleReportExportKey(s.m, tui::KeyFromName("p"));
  ASSERT_TRUE(p);
  // The status is set by the key press; the outcome replaces it once the command has been drained.
  EXPECT_EQ(s.m.statusMsg, "printing…");
  s.drain(*p);
  EXPECT_EQ(withoutStamp(printed), withoutStamp(copied));
  EXPECT_EQ(s.m.statusMsg, "sent report to the printer (lpr)");

  auto save = handleReportExportKey(s.m, tui::KeyFromName("s"));
  ASSERT_TRUE(save);
  s.drain(*save);
  // The file name carries the time of the save, so only the part before it is fixed. The full path
  // is then taken from the status text to read the file back.
  const std::string prefix = "saved report to " + s.dir.path() + "/Downloads/larkpost-reports/mail-stats-";
  EXPECT_TRUE(s.m.statusMsg.starts_with(prefix)) << s.m.statusMsg;
  auto saved = ReadFile(s.m.statusMsg.substr(std::string("saved report to ").size()));
  ASSERT_OK(saved);
  EXPECT_EQ(withoutStamp(*saved), withoutStamp(copied));

  // While the details are shown the export keys are not taken, even though the result itself could
  // be exported.
  s.m.plugins->result->showDetails = true;
  EXPECT_FALSE(handleReportExportKey(s.m, tui::KeyFromName("s")));
  s.m.plugins->result->showDetails = false;
  // A body of nothing but blanks counts as empty, so there is nothing to copy.
  s.m.plugins->result->body = "  \n ";
  EXPECT_FALSE(handleReportExportKey(s.m, tui::KeyFromName("c")));
  EXPECT_FALSE(exportable(std::optional<PluginResult>{}));

  ::setenv("HOME", oldHome.c_str(), 1);
}

}  // namespace
}  // namespace lp::ui
