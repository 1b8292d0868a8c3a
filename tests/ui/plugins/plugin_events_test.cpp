// Automatic processing in the client: the event manager of a registry, new
// mail handed to it, its updates applied, the switch and the list's keys.
#include <gtest/gtest.h>

#include <chrono>

#include "model_support.h"
#include "plugin_screen.h"
#include "ui/model/config_save.h"
#include "ui/model/messages.h"
#include "ui/model/plugin_msgs.h"
#include "ui/plugins/plugin_events.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"

namespace lp::ui::test {
namespace {

using namespace std::chrono_literals;

// The events line has to come before [permissions], because in TOML a key after a table header
// belongs to that table.
constexpr const char* kEvents = "events = [\"message.received\"]\n[permissions]\nmessage_metadata = true\nannotations = true\n";

// Stores one annotation per message.
constexpr const char* kTagger = R"(reply({"annotations": [{"key": "category", "value": "news"}]}))";
// The exit code makes the run fail, and the text on stderr is expected to turn up in the reason
// shown for the pause.
constexpr const char* kFailing = R"(sys.stderr.write("upstream down"); sys.exit(3))";

// Swaps the process-wide configuration saver for one that writes nothing and fails on demand. The
// old saver is copied by the member initialiser, before the constructor body replaces it. The
// installed lambda holds this, so the destructor must put the old one back. The tests declare it
// ahead of the screen, so it outlives the screen.
struct SaveSpy {
  bool fail = false;
  std::function<Status(config::Config&)> before = configSaver();
  SaveSpy() {
    configSaver() = [this](config::Config&) -> Status { return fail ? Status(Fail("disk full")) : Ok(); };
  }
  ~SaveSpy() { configSaver() = before; }
};

// The next update of the current manager, waiting at most 30 s.
std::optional<plugin::EventUpdate> nextUpdate(const Model& m) {
  // Calls the command on the test's own thread and blocks until an update arrives. When the time
  // runs out, the answer is not a PluginEventMsg and the caller gets nullopt.
  tui::Cmd c = listenPluginEventsCmd(m.plugins->events->Updates(), Context::Background().WithTimeout(30s));
  tui::Msg msg = c();
  if (const auto* e = msg.as<PluginEventMsg>()) return e->Update;
  return std::nullopt;
}

// Builds the answer of a successful sync, with NewCount matching the list. A test that needs a
// failed sync sets Err itself.
MailboxSyncedMsg synced(const std::vector<db::Message>& msgs, bool cold = false) {
  MailboxSyncedMsg s;
  s.NewMessages = msgs;
  s.NewCount = static_cast<int>(msgs.size());
  s.Cold = cold;
  return s;
}

// An id that isn't in the list yields a made-up entry carrying that id, so the key and hint
// functions can still be called with it.
PluginListEntry entryOf(const Model& m, const std::string& id) {
  for (const auto& e : pluginListEntries(m)) {
    if (e.pluginID == id) return e;
  }
  return {id, false, id, 0};
}

TEST(PluginEvents, AManagerOnlyForEventCapablePluginsEnabledAsConfigured) {
  SaveSpy saves;
  PluginScreen s;
  s.addPlugin("plain", "", "reply()");
  // A registry in which no plugin takes events gets no event manager, and then there is nothing to
  // listen to either.
  EXPECT_FALSE(s.m.plugins->events);
  EXPECT_FALSE(pluginEventListenCmd(s.m));

  // Set before the reload, because the manager takes its enabled plugins from the configuration
  // when it is built. idle also takes events but was never switched on, so it is listed as
  // disabled.
  s.m.cfg.SetPluginAutoEvents("tagger", true);
  lp::test::WritePlugin(s.pluginsDir, "tagger", lp::test::ManifestText("tagger", kEvents), lp::test::PyScript(kTagger));
  lp::test::WritePlugin(s.pluginsDir, "idle", lp::test::ManifestText("idle", kEvents), lp::test::PyScript(kTagger));
  s.reload();
  ASSERT_TRUE(s.m.plugins->events);
  EXPECT_EQ(s.m.plugins->events->PluginIDs(), (std::vector<std::string>{"idle", "tagger"}));
  EXPECT_TRUE(s.m.plugins->eventStatus.at("tagger").Enabled);
  EXPECT_FALSE(s.m.plugins->eventStatus.at("idle").Enabled);
  EXPECT_TRUE(pluginEventListenCmd(s.m));
}

TEST(PluginEvents, OnlyNewMailOfAWarmSyncIsProcessedAndStoredAnnotationsReload) {
  SaveSpy saves;
  PluginScreen s(3);
  s.m.cfg.SetPluginAutoEvents("tagger", true);
  s.addPlugin("tagger", kEvents, kTagger);

  // A failed, a cold and an empty sync feed nothing; neither does a
  // message without a store id.
  db::Message unsaved = s.messages[0];
  unsaved.ID = 0;
  MailboxSyncedMsg failed = synced({s.messages[0]});
  failed.Err = Error("timeout");
  // Three of the four do carry a message, so it is the error, the cold flag or the missing id that
  // keeps it out, not an empty list.
  for (const MailboxSyncedMsg& msg : {failed, synced({s.messages[0]}, true), synced({}), synced({unsaved})}) {
    enqueuePluginEvents(s.m, msg);
    const auto st = s.m.plugins->events->Status().at("tagger");
    // An empty queue alone could mean that a run has already ended. The untouched LastRun shows
    // that none was started.
    EXPECT_EQ(st.Queued, 0);
    EXPECT_FALSE(st.Running);
    EXPECT_EQ(st.LastRun, plugin::EventTime{});
  }

  // Two messages make two runs, so two updates are read. Their ids are gathered in a set, and the
  // order in which they finish doesn't matter.
  enqueuePluginEvents(s.m, synced({s.messages[1], s.messages[2]}));
  std::set<int64_t> seen;
  for (int i = 0; i < 2; ++i) {
    auto u = nextUpdate(s.m);
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->Err) << u->Err->text();
    EXPECT_EQ(u->Result.Outcome, plugin::AnnotationsStored);
    seen.insert(u->MessageID);

    // Applying it: the listener again, one annotation reload for the
    // message, the counts. The old context's listener answers nothing.
    Model m = s.m;
    // Handling an update also starts listening for the next one. With a cancelled context that
    // listener ends at once; otherwise running the commands would wait for an update that may not
    // come.
    auto [ctx, cancel] = Context::Background().WithCancel();
    cancel();
    m.plugins->ctx = ctx;
    auto msgs = Fixture::Run(handlePluginEvent(m, PluginEventMsg{*u}));
    int reloads = 0;
    for (const auto& msg : msgs) {
      if (const auto* r = msg.as<PluginAnnotationsRefreshedMsg>()) {
        ++reloads;
        EXPECT_EQ(r->MessageID, u->MessageID);
        ASSERT_EQ(r->Annotations.size(), 1u);
        EXPECT_EQ(r->Annotations[0].Value, "news");
        handlePluginAnnotationsRefreshed(s.m, r->MessageID, r->Annotations, r->Err);
      }
    }
    // One update reloads the annotations of its own message once, not those of all messages.
    EXPECT_EQ(reloads, 1);
  }
  EXPECT_EQ(seen, (std::set<int64_t>{s.messages[1].ID, s.messages[2].ID}));
  EXPECT_EQ(s.m.plugins->annotations.at(s.messages[1].ID).size(), 1u);

  // An empty reload removes the entry; a failed one keeps it.
  handlePluginAnnotationsRefreshed(s.m, s.messages[2].ID, {}, Error("busy"));
  // The failed reload also came with an empty list, so the error must be looked at first, or a
  // busy database would wipe what is shown.
  EXPECT_TRUE(s.m.plugins->annotations.contains(s.messages[2].ID));
  handlePluginAnnotationsRefreshed(s.m, s.messages[2].ID, {}, std::nullopt);
  EXPECT_FALSE(s.m.plugins->annotations.contains(s.messages[2].ID));
}

TEST(PluginEvents, RepeatedFailuresPauseTheListShowsItAndRResumes) {
  SaveSpy saves;
  PluginScreen s(3);
  s.m.cfg.SetPluginAutoEvents("flaky", true);
  s.addPlugin("flaky", kEvents, kFailing);
  // Three messages give three failing runs in a row, and the third one pauses the plugin. The
  // update that carries Paused is therefore the last one read.
  enqueuePluginEvents(s.m, synced(s.messages));
  std::optional<plugin::EventUpdate> last;
  for (int i = 0; i < 3; ++i) {
    last = nextUpdate(s.m);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->Failed);
  }
  ASSERT_TRUE(last->Paused);
  s.m.plugins->cancel();  // the listener of the answer ends at once
  handlePluginEvent(s.m, PluginEventMsg{*last});
  EXPECT_TRUE(s.m.statusErr);
  // The status line gives the plugin, the number of failures and the cause, which includes what
  // the script wrote to stderr.
  EXPECT_TRUE(s.m.statusMsg.starts_with("plugin flaky paused after 3 failures: ")) << s.m.statusMsg;
  EXPECT_NE(s.m.statusMsg.find("upstream down"), std::string::npos) << s.m.statusMsg;

  const auto lines = pluginEventLines(s.m, "flaky");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Automatic processing  Paused after repeated failures (r resumes)");
  EXPECT_TRUE(lines[1].starts_with("Why  ")) << lines[1];
  EXPECT_EQ(lines[2], "Queue 0 · idle · failures 3 · dropped 0");
  EXPECT_EQ(lines[3], "Last problem  just now");
  // The resume hint is offered while the plugin is paused, next to the switch.
  EXPECT_EQ(pluginEventHints(s.m, entryOf(s.m, "flaky")),
            (std::vector<std::string>{"a", "auto on/off", "r", "resume"}));

  auto r = handlePluginEventKey(s.m, tui::KeyFromName("r"), entryOf(s.m, "flaky"));
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(s.m.statusMsg, "resumed plugin flaky; dropped events are not replayed");
  // Resuming clears the failure count along with the pause, so one more failure doesn't pause the
  // plugin at once.
  EXPECT_FALSE(s.m.plugins->eventStatus.at("flaky").Paused);
  EXPECT_EQ(s.m.plugins->eventStatus.at("flaky").ConsecutiveFailures, 0);
  // Not paused: "r" is the list's own key.
  EXPECT_FALSE(handlePluginEventKey(s.m, tui::KeyFromName("r"), entryOf(s.m, "flaky")).handled);
}

TEST(PluginEvents, TheSwitchSavesFirstAndAsksBeforeTurningOn) {
  SaveSpy saves;
  PluginScreen s;
  s.addPlugin("tagger", kEvents, kTagger);
  s.addPlugin("plain", "[permissions]\nmessage_metadata = true", "reply()");
  s.m.overlay = Overlay::kPlugins;

  // The plugin is off, so the key only opens the confirmation. The configuration stays unchanged
  // until it is accepted.
  auto r = handlePluginEventKey(s.m, tui::KeyFromName("a"), entryOf(s.m, "tagger"));
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(s.m.overlay, Overlay::kPluginConfirm);
  EXPECT_EQ(s.m.plugins->confirm->kind, 4);
  EXPECT_EQ(s.m.plugins->confirmOrigin, Overlay::kPlugins);
  EXPECT_FALSE(s.m.cfg.PluginAutoEvents("tagger"));

  setAutoEvents(s.m, "tagger", true);  // what accepting does
  EXPECT_TRUE(s.m.cfg.PluginAutoEvents("tagger"));
  EXPECT_TRUE(s.m.plugins->eventStatus.at("tagger").Enabled);
  EXPECT_EQ(s.m.statusMsg, "auto-processing for plugin tagger is on");
  EXPECT_EQ(pluginEventLines(s.m, "tagger"),
            (std::vector<std::string>{"Automatic processing  On", "Runs on new messages using safe metadata only.",
                                      "Queue 0 · idle · failures 0 · dropped 0"}));

  // A failed save leaves both the configuration and the manager as they were.
  saves.fail = true;
  s.m.overlay = Overlay::kPlugins;
  // The plugin is on, so this key press tries to turn it off. The save comes first and fails, so
  // the manager isn't touched and the two can't disagree.
  r = handlePluginEventKey(s.m, tui::KeyFromName("a"), entryOf(s.m, "tagger"));
  EXPECT_TRUE(r.handled);
  EXPECT_TRUE(s.m.cfg.PluginAutoEvents("tagger"));
  EXPECT_TRUE(s.m.plugins->events->Status().at("tagger").Enabled);
  EXPECT_EQ(s.m.statusMsg, "couldn't save settings: disk full");
  saves.fail = false;
  // The same key with a working saver. Turning off needs no confirmation, so the overlay remains
  // the plugin list.
  r = handlePluginEventKey(s.m, tui::KeyFromName("a"), entryOf(s.m, "tagger"));
  EXPECT_FALSE(s.m.cfg.PluginAutoEvents("tagger"));
  EXPECT_FALSE(s.m.plugins->events->Status().at("tagger").Enabled);
  EXPECT_EQ(s.m.overlay, Overlay::kPlugins);
  EXPECT_EQ(pluginEventLines(s.m, "tagger"), (std::vector<std::string>{"Automatic processing  Off (a turns it on)"}));

  // Plugins without the event take no keys, hints or lines.
  s.m.cfg.SetPluginAutoEvents("plain", true);
  // The configuration says on for this plugin, but its manifest doesn't take the event, and that
  // decides.
  EXPECT_FALSE(handlePluginEventKey(s.m, tui::KeyFromName("a"), entryOf(s.m, "plain")).handled);
  EXPECT_TRUE(pluginEventHints(s.m, entryOf(s.m, "plain")).empty());
  EXPECT_TRUE(pluginEventLines(s.m, "plain").empty());
  EXPECT_FALSE(handlePluginEventKey(s.m, tui::KeyFromName("a"), {"gone", false, "gone", 3}).handled);
  // A key that means nothing here is reported as not handled, which leaves it to the list.
  EXPECT_FALSE(handlePluginEventKey(s.m, tui::KeyFromName("z"), entryOf(s.m, "tagger")).handled);
}

TEST(PluginEvents, WithoutAManagerTheLineSaysUnavailable) {
  SaveSpy saves;
  PluginScreen s;
  // Dropped before the plugin is added, so the registry is loaded without a database and no event
  // manager is made.
  s.m.db.reset();
  s.addPlugin("tagger", kEvents, kTagger);
  EXPECT_FALSE(s.m.plugins->events);
  // The plugin does take events, so it gets a line that says so, unlike a plugin without them,
  // which gets none. The switch is out of reach: no hints, and the key isn't handled.
  EXPECT_EQ(pluginEventLines(s.m, "tagger"), (std::vector<std::string>{"Automatic processing  Unavailable"}));
  EXPECT_TRUE(pluginEventHints(s.m, entryOf(s.m, "tagger")).empty());
  EXPECT_FALSE(handlePluginEventKey(s.m, tui::KeyFromName("a"), entryOf(s.m, "tagger")).handled);
}

}  // namespace
}  // namespace lp::ui::test
