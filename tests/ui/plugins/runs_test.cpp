// The run picker and single-message runs, driven through Update with real
// script plugins: what the plugin is sent, the result overlay, the status
// and the annotation cache.
#include <gtest/gtest.h>

#include "imap/message_parse.h"
#include "plugin_screen.h"
#include "support/status.h"
#include "ui/input/feature_calls.h"
#include "ui/list/list_model.h"
#include "ui/model/plugin_msgs.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"

namespace lp::ui::test {
namespace {

// These lines grant both reading metadata and storing annotations. The reader test keeps only the
// first permission, and the same script then leaves the cache empty.
constexpr const char* kTagger = "[permissions]\nmessage_metadata = true\nannotations = true";
// Stores a category and echoes what it was sent.
constexpr const char* kTaggerBody =
    "reply({'annotations': [{'key': 'category', 'value': 'bills'}], 'sent': req})";

// Opens the picker on the cursor's message and presses enter; feeds the
// run's answer back.
void runOnCursor(PluginScreen& s) {
  // The picker is opened inside the call itself: other tests drop the returned command and still
  // find the overlay set.
  s.drain(executePluginCommand(s.m, "plugin-run"));
  // A fatal assertion returns only from this void helper. The calling test goes on, so it checks
  // the outcome of the run itself.
  ASSERT_EQ(s.m.overlay, Overlay::kRunPlugin);
  // Enter returns the command that runs the plugin; draining it executes the script and hands the
  // answer back to Update.
  s.drain(s.key("enter"));
}

TEST(PluginPicker, RefusesWithAReasonAndOtherwiseOffersThePluginsThatMayReadMetadata) {
  PluginScreen s;
  // No plugin may read message metadata.
  s.addPlugin("blind", "[permissions]\nnetwork = true", "reply({})");
  // Having a plugin installed is not enough: this one may only use the network, so the command
  // ends in a status message and opens nothing.
  executePluginCommand(s.m, "plugin-run");
  EXPECT_EQ(s.m.statusMsg, "no plugins have permission to read message metadata");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);

  s.addPlugin("tagger", kTagger, kTaggerBody);
  executePluginCommand(s.m, "plugin-run");
  ASSERT_EQ(s.m.overlay, Overlay::kRunPlugin);
  // The blind plugin is still installed here, so a picker of one entry shows that the permission
  // filters the list.
  ASSERT_EQ(s.m.plugins->picker.size(), 1u);
  EXPECT_EQ(s.m.plugins->picker[0].Manifest.ID, "tagger");
  ASSERT_EQ(s.m.plugins->pickerMetas.size(), 1u);
  EXPECT_EQ(s.m.plugins->pickerMetas[0].Subject, s.messages[0].Subject);
  EXPECT_EQ(pickerTargetLine(s.m), "Run plugin on message: " + s.messages[0].Subject);
  s.key("esc");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  // Leaving the picker also drops its targets, so they can't carry over to a later opening.
  EXPECT_TRUE(s.m.plugins->pickerMetas.empty());

  // One run at a time, whatever the targets.
  s.m.plugins->running = "other";
  // Setting running by hand imitates a run in flight. The refusal names that plugin and leaves the
  // screen as it was.
  executePluginCommand(s.m, "plugin-reclassify-view");
  EXPECT_EQ(s.m.statusMsg, "plugin other is still running");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);

  s.m.plugins->running.clear();
  // With running cleared, the empty target list is what gets refused, again by a status message.
  openPluginPicker(s.m, {}, "current message", false);
  EXPECT_EQ(s.m.statusMsg, "no message selected");
}

TEST(PluginRuns, AStoredRunOpensTheResultAndRefreshesTheCache) {
  PluginScreen s;
  s.addPlugin("tagger", kTagger, kTaggerBody);
  runOnCursor(s);
  // Handling the answer empties running, which lets the next run start, and records the plugin in
  // last, which plugin-run-last uses below.
  EXPECT_EQ(s.m.plugins->running, "");
  EXPECT_EQ(s.m.plugins->last, "tagger");
  ASSERT_EQ(s.m.overlay, Overlay::kPluginResult);
  ASSERT_TRUE(s.m.plugins->result.has_value());
  EXPECT_EQ(s.m.plugins->result->pluginName, "Test tagger");
  EXPECT_EQ(s.m.plugins->result->subject, s.messages[0].Subject);
  EXPECT_TRUE(s.m.statusMsg.starts_with("plugin tagger completed (")) << s.m.statusMsg;
  EXPECT_NE(s.m.statusMsg.find("); classification changed"), std::string::npos) << s.m.statusMsg;
  EXPECT_FALSE(s.m.statusErr);
  // The cache is keyed by the message's ID field, the same value a PluginResultMsg carries in its
  // MessageID, and not by the message's own MessageID.
  auto it = s.m.plugins->annotations.find(s.messages[0].ID);
  ASSERT_NE(it, s.m.plugins->annotations.end());
  ASSERT_EQ(it->second.size(), 1u);
  EXPECT_EQ(it->second[0].Value, "bills");

  // The plugin saw the facts, never the body.
  const std::string& body = s.m.plugins->result->body;
  // The script echoes its request under 'sent', so the text of the result shows exactly what
  // reached the plugin.
  EXPECT_NE(body.find(s.messages[0].From), std::string::npos) << body;
  EXPECT_EQ(body.find("secret body"), std::string::npos) << body;

  // The same answer again changes nothing; esc returns to the main screen.
  s.key("esc");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  // Running the last plugin again needs no picker. It stores category = bills over the same value,
  // so the status reports no change.
  s.drain(executePluginCommand(s.m, "plugin-run-last"));
  EXPECT_NE(s.m.statusMsg.find("classification unchanged"), std::string::npos) << s.m.statusMsg;
}

TEST(PluginRuns, AnAnswerWithoutAnnotationsClearsThePluginsCacheEntry) {
  PluginScreen s;
  s.addPlugin("tagger", kTagger, kTaggerBody);
  runOnCursor(s);
  ASSERT_TRUE(s.m.plugins->annotations.contains(s.messages[0].ID));
  // Adding the same ID again swaps the script for one that answers without annotations. The esc
  // that follows closes the result first, because runOnCursor expects the picker to open.
  s.addPlugin("tagger", kTagger, "reply({})");
  s.key("esc");
  runOnCursor(s);
  // The message's key itself must be gone; an empty list left under it would fail here.
  EXPECT_FALSE(s.m.plugins->annotations.contains(s.messages[0].ID));
}

TEST(PluginRuns, WithoutTheAnnotationsPermissionTheOutcomeIsIgnoredAndNotAnError) {
  PluginScreen s;
  // The script still answers with an annotation. Without the permission it is dropped quietly: no
  // cache entry and no error status.
  s.addPlugin("reader", "[permissions]\nmessage_metadata = true", kTaggerBody);
  runOnCursor(s);
  EXPECT_NE(s.m.statusMsg.find("classification unchanged"), std::string::npos) << s.m.statusMsg;
  EXPECT_FALSE(s.m.statusErr);
  EXPECT_FALSE(s.m.plugins->annotations.contains(s.messages[0].ID));
}

TEST(PluginRuns, AFailedRunShowsAnErrorCard) {
  PluginScreen s;
  // The script exits with code 3 before it replies, so the run fails without an answer.
  s.addPlugin("broken", kTagger, "sys.exit(3)");
  runOnCursor(s);
  ASSERT_EQ(s.m.overlay, Overlay::kPluginResult);
  // The result is tested before its card is reached, since looking into an empty result would be
  // undefined.
  ASSERT_TRUE(s.m.plugins->result && s.m.plugins->result->card);
  EXPECT_EQ(s.m.plugins->result->card->status, "danger");
  EXPECT_EQ(s.m.statusMsg, s.m.plugins->result->card->title);
  EXPECT_TRUE(s.m.statusErr);
}

TEST(PluginRuns, AResultArrivingOverAnotherScreenLeavesItOpen) {
  PluginScreen s;
  s.addPlugin("tagger", kTagger, kTaggerBody);
  executePluginCommand(s.m, "plugin-run");
  // The command is kept instead of drained, which leaves the run pending while the test changes
  // the screen beneath it.
  tui::Cmd run = s.key("enter");
  EXPECT_EQ(s.m.plugins->running, "tagger");
  s.m.overlay = Overlay::kCompose;
  s.drain(run);
  EXPECT_EQ(s.m.overlay, Overlay::kCompose);
  EXPECT_TRUE(s.m.statusMsg.ends_with("; open Plugins to view the result")) << s.m.statusMsg;
  // The run counts as finished even though its result was not opened; otherwise later runs would
  // be refused as still running.
  EXPECT_EQ(s.m.plugins->running, "");

  // Over the plugin list the result replaces the list.
  s.m.overlay = Overlay::kPlugins;
  // A hand-made message is enough here, as Update handles it like the answer of a real run.
  PluginResultMsg r;
  r.PluginID = "tagger";
  r.MessageID = s.messages[0].ID;
  s.m.Update(r);
  EXPECT_EQ(s.m.overlay, Overlay::kPluginResult);
}

TEST(PluginRuns, AReloadCancelsARunInFlight) {
  PluginScreen s;
  // The script would sleep for 30 seconds, so a cancellation that did not reach it would hold up
  // the test.
  s.addPlugin("slow", kTagger, "time.sleep(30)\nreply({})");
  executePluginCommand(s.m, "plugin-run");
  tui::Cmd run = s.key("enter");
  ASSERT_EQ(s.m.plugins->running, "slow");
  // The reload comes before the command is first called, so the command starts with a context that
  // is already cancelled.
  s.reload();
  EXPECT_EQ(s.m.plugins->running, "");
  tui::Msg answer = run();  // ends at once: its context was cancelled
  const auto* r = answer.as<PluginResultMsg>();
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->Err.has_value());
  EXPECT_NE(r->Err->text().find("context canceled"), std::string::npos) << r->Err->text();
}

TEST(PluginMetadata, FactsComeFromTheMessageAndTheLoadedFolders) {
  PluginScreen s;
  db::Message msg = s.messages[0];
  auto meta = pluginMessageMetadata(s.m, msg);
  EXPECT_EQ(meta.ID, msg.ID);
  EXPECT_EQ(meta.MessageID, msg.MessageID);
  EXPECT_EQ(meta.Date, "2023-11-14T21:13:20Z");
  EXPECT_EQ(meta.MailboxName, "INBOX");
  EXPECT_EQ(meta.AccountName, "Home");
  EXPECT_EQ(meta.ToJSON().find("secret body"), std::string::npos);

  // An unset time must give an empty date, not a formatted zero date.
  msg.Date = db::Time{};
  msg.MailboxName = "Elsewhere";
  // Only the date and folder name were changed on the copy, and the name set on the message is the
  // one reported.
  meta = pluginMessageMetadata(s.m, msg);
  EXPECT_EQ(meta.Date, "");
  EXPECT_EQ(meta.MailboxName, "Elsewhere");
}

// A message written in India, fetched, stored and listed, reaches a plugin
// with its date in the zone it was written in.
TEST(PluginMetadata, TheDateReachesThePluginInTheMessagesOwnZone) {
  PluginScreen s(0);
  imap::FetchedMessage fm;
  fm.UID = 1;
  // The envelope is optional and has to be created before its fields are assigned.
  fm.Envelope.emplace();
  fm.Envelope->Date = "Tue, 15 Dec 2026 13:23:55 +0530";
  fm.Envelope->Subject = "zoned";
  db::Message fetched = imap::parseIMAPMessage(fm);
  // The parser is given no folder, so the inbox ID is set here; the listing below asks for that
  // folder's rows.
  fetched.MailboxID = s.inboxID;
  ASSERT_OK(s.store->UpsertMessage(fetched));
  auto rows = s.store->ListFolderSlimRows(s.inboxID, false);
  ASSERT_OK(rows);
  s.m.list->messages = std::move(*rows);
  // The rows were replaced directly, so the filter is applied again before the cursor is used to
  // pick a message.
  applyFilter(s.m);
  s.addPlugin("tagger", kTagger, kTaggerBody);
  runOnCursor(s);
  ASSERT_TRUE(s.m.plugins->result.has_value());
  const std::string& body = s.m.plugins->result->body;
  // The offset has to survive parsing, storing and listing. Converted to UTC, the same moment
  // would read 07:53:55 and the search would fail.
  EXPECT_NE(body.find("2026-12-15T13:23:55+05:30"), std::string::npos) << body;
}

}  // namespace
}  // namespace lp::ui::test
