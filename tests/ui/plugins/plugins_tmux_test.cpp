// End to end: the built client under tmux, with script plugins written by
// the tests into the plugins directory beside config.toml: a run on the
// message under the cursor, the plugin list (automatic processing, clean-up
// of stored tags, the catalog browser), a report with its view, and the
// plugin settings in their own overlay and in the Settings screen.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <filesystem>
#include <unistd.h>

#include "../../plugin/plugin_fixture.h"
#include "base/fs.h"
#include "base/process.h"
#include "db/db.h"
#include "../accepted_plugin.h"
#include "ui/plugins/plugin_grants.h"
#include "support/status.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"
#include "weather_plugin.h"

namespace {

using lp::test::TmuxPane;

constexpr const char* kAccountToml =
    "[[account]]\nid = \"acct-1\"\nname = \"Home\"\nprovider = \"Custom\"\nauth_method = \"password\"\n"
    "sync_minutes = 0\nimap_host = \"127.0.0.1\"\nimap_port = 1\nimap_tls = true\nuser = \"me@example.test\"\n";

// The settings tests' plugin, described and versioned; its configuration
// test answers with the region it was sent.
const std::string kWeather = std::string("description = \"Forecasts for mail\"\nversion = \"1.2.0\"\n") +
                             lp::test::kWeatherManifest;
constexpr const char* kWeatherScript = R"(
if req["method"] == "plugin.test":
    reply({"message": "reached " + req.get("settings", {}).get("region", "?")})
else:
    reply()
)";

// A report in two rounds: the inbox's threads, then a view of them.
constexpr const char* kReportManifest = R"(description = "Threads of the inbox"
capabilities = ["report.run"]
[permissions]
threads_query = true
)";
constexpr const char* kReportScript = R"(
d = req["data"]
if d["round"] == 1:
    reply({"queries": {"threads": {"method": "query.threads", "scope": "inbox",
                                   "fields": ["latest_subject", "message_count"], "limit": 10}}})
else:
    threads = d["results"]["threads"]["threads"]
    reply({"view": {"title": "Inbox digest", "subtitle": "cached mail", "blocks": [
        {"type": "stats", "items": [{"label": "Threads", "value": str(len(threads))}]},
        {"type": "table", "columns": ["Subject", "Messages"],
         "cells": [[t["latest_subject"], str(t["message_count"])] for t in threads]}]}})
)";

// A loopback port that takes connections into its backlog and never
// answers; closing it resets them.
struct StallingProxy {
  int fd = -1;
  int port = 0;
  StallingProxy() {
    // Close-on-exec: the tmux server started later must not keep it open.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port = ntohs(addr.sin_port);
  }
  ~StallingProxy() { Close(); }
  void Close() {
    if (fd < 0) return;
    shutdown(fd, SHUT_RDWR);
    close(fd);
    fd = -1;
  }
};

bool Gone(const std::string& screen, const std::string& text) { return screen.find(text) == std::string::npos; }

class PluginsTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lp::LookPath("tmux")) GTEST_SKIP() << "tmux is not installed";
    if (!lp::LookPath("python3")) GTEST_SKIP() << "python3 is not installed";
  }

  std::string pluginsDir() const { return dir.path() + "/cfg/larkpost/plugins"; }
  std::string configText() const { return lp::ReadFile(dir.path() + "/cfg/larkpost/config.toml").value_or(""); }

  // A plugin the user accepted in an earlier run.
  void addPlugin(const std::string& id, const std::string& manifestExtra, const std::string& body) {
    dropPlugin(id, manifestExtra, body);
    lp::test::AcceptPlugin(dir.path() + "/data", pluginsDir() + "/" + id);
  }
  // A plugin dropped into the folder: nothing accepted of it.
  void dropPlugin(const std::string& id, const std::string& manifestExtra, const std::string& body) {
    ASSERT_OK(lp::EnsureDir(dir.path() + "/data/larkpost", 0700));
    lp::test::WritePlugin(pluginsDir(), id, lp::test::ManifestText(id, manifestExtra), lp::test::PyScript(body));
  }
  std::string storePath() const { return dir.path() + "/data/larkpost/mail.db"; }
  lp::ui::PluginGrants storedGrants() {
    auto store = lp::db::OpenPath(storePath());
    if (!store) return {};
    auto g = lp::ui::loadPluginGrants(**store);
    (void)(*store)->Close();
    return g;
  }

  // The account of the configuration, its INBOX and one cached message
  // (more with more subjects, each a minute older); stored tags of plugin
  // ids, count each, on the first message.
  void seedStore(const std::map<std::string, int>& tags = {},
                 const std::vector<std::string>& subjects = {"Invoice for March"}) {
    const std::string data = dir.path() + "/data/larkpost";
    ASSERT_OK(lp::EnsureDir(data, 0700));
    auto store = lp::db::OpenPath(data + "/mail.db");
    ASSERT_OK(store);
    auto acct = (*store)->AddAccount("acct-1", "Home", "");
    ASSERT_OK(acct);
    lp::db::Mailbox inbox;
    inbox.AccountID = *acct;
    inbox.Name = "INBOX";
    inbox.DisplayName = "INBOX";
    auto mb = (*store)->UpsertMailbox(inbox);
    ASSERT_OK(mb);
    for (size_t i = 0; i < subjects.size(); ++i) {
      lp::db::Message msg;
      msg.MailboxID = *mb;
      msg.UID = static_cast<uint32_t>(i + 1);
      msg.MessageID = "<invoice-" + std::to_string(i + 1) + "@example.test>";
      msg.Subject = subjects[i];
      msg.From = "billing@example.test";
      msg.To = "me@example.test";
      msg.Date = lp::db::NowSeconds() - std::chrono::minutes(i);
      msg.BodyText = "the body stays private";
      ASSERT_TRUE((*store)->UpsertMessage(msg));
    }
    auto id = (*store)->MessageIDByUID(*mb, 1);
    ASSERT_OK(id);
    for (const auto& [plugin, n] : tags) {
      std::vector<lp::db::PluginAnnotation> anns;
      for (int i = 0; i < n; ++i) {
        lp::db::PluginAnnotation a;
        a.PluginID = plugin;
        a.MessageID = *id;
        a.Key = "tag" + std::to_string(i);
        a.Value = "yes";
        anns.push_back(a);
      }
      ASSERT_TRUE((*store)->ReplacePluginAnnotations(plugin, *id, anns));
    }
    ASSERT_TRUE((*store)->Close());
  }

  std::map<std::string, int64_t> storedCounts() {
    auto store = lp::db::OpenPath(dir.path() + "/data/larkpost/mail.db");
    if (!store) return {};
    auto counts = (*store)->PluginAnnotationCounts();
    return counts ? *counts : std::map<std::string, int64_t>{};
  }

  // Starts the client and waits for the main screen with the message.
  void start(const lp::test::ClientOptions& opts = {}) {
    const std::string command = lp::test::ClientCommand(dir.path(), LARKPOST_BINARY, kAccountToml, opts);
    ASSERT_FALSE(command.empty());
    pane = std::make_unique<TmuxPane>(command, 120, 36);
    ASSERT_TRUE(pane->ok());
    ASSERT_TRUE(pane->WaitForText("Invoice for March")) << pane->Capture();
  }

  // The palette's "Plugins" entry.
  void openPluginList() {
    pane->Keys({":"});
    ASSERT_TRUE(pane->WaitForText("larkpost · command"));
    pane->Literal("experimental");
    ASSERT_TRUE(pane->WaitForText("▌  Plugins (experimental)"));
    pane->Keys({"Enter"});
    ASSERT_TRUE(pane->WaitForText("larkpost · plugins"));
  }

  // Esc, then waits until text is off the screen (a key sent right after
  // esc would be read as alt+key).
  void escapeFrom(const std::string& text) {
    pane->Keys({"Escape"});
    ASSERT_TRUE(pane->WaitFor([&](const std::string& s) { return Gone(s, text); }));
  }

  void quit() {
    pane->Keys({"q"});
    ASSERT_TRUE(pane->WaitForText("quit lark?")) << pane->Capture();
    pane->Keys({"y"});
    ASSERT_TRUE(pane->WaitForText("exit=0")) << pane->Capture();
  }

  lp::test::TempDir dir;
  std::unique_ptr<TmuxPane> pane;
};

TEST_F(PluginsTmux, RunsAScriptPluginOnTheMessageAndShowsItsResult) {
  ASSERT_NO_FATAL_FAILURE(seedStore());
  // The plugin answers with its view of the facts it was sent: the body
  // never reaches it.
  addPlugin("tagger", "description = \"Tags invoices\"\n[permissions]\nmessage_metadata = true",
            "meta = req.get('data', {}).get('message', req.get('data', {}))\n"
            "reply({'seen_subject': meta.get('subject', ''),\n"
            "       'saw_body': 'private' in json.dumps(req)})");
  ASSERT_NO_FATAL_FAILURE(start());
  pane->Keys({"Tab"});  // the message list takes the focus; p is its run-plugin key
  ASSERT_TRUE(pane->WaitForText("> Unified Inbox")) << pane->Capture();
  pane->Keys({"p"});
  ASSERT_TRUE(pane->WaitForText("run plugin")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("Run plugin on message: Invoice for March")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("Test tagger  Tags invoices")) << pane->Capture();
  pane->Keys({"Enter"});
  ASSERT_TRUE(pane->WaitForText("larkpost · Test tagger")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("plugin tagger completed")) << pane->Capture();
  ASSERT_NO_FATAL_FAILURE(escapeFrom("larkpost · Test tagger"));
  quit();
}

// A plugin dropped into the folder that asks for more than message
// metadata is not run until the user accepts it in the plugin list; the
// acceptance is of that plugin only: the same folder under another id asks
// again, and once the plugin is removed a plugin reusing its id inherits
// nothing.
TEST_F(PluginsTmux, ADroppedInPluginRunsOnlyOnceAcceptedAndTheAcceptanceStaysWithIt) {
  ASSERT_NO_FATAL_FAILURE(seedStore());
  const std::string perms = "[permissions]\nmessage_metadata = true\nannotations = true\nnetwork = true";
  const std::string script = "reply({'annotations': [{'key': 'category', 'value': 'billing'}]})";
  ASSERT_NO_FATAL_FAILURE(dropPlugin("sorter", perms, script));
  auto runOnMessage = [&](const std::string& outcome) {
    pane->Keys({"Tab"});
    ASSERT_TRUE(pane->WaitForText("> Unified Inbox")) << pane->Capture();
    pane->Keys({"p"});
    ASSERT_TRUE(pane->WaitForText("Run plugin on message: Invoice for March")) << pane->Capture();
    pane->Keys({"Enter"});
    ASSERT_TRUE(pane->WaitForText(outcome)) << pane->Capture();
  };
  const std::string notYet = "Not run until you accept what it asks for (network, annotations).";

  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(runOnMessage("Test sorter was not run"));
  ASSERT_TRUE(pane->WaitForText("It asks for permissions you have not accepted. Review them in the plugin list"));
  ASSERT_NO_FATAL_FAILURE(escapeFrom("larkpost · Test sorter"));
  quit();
  EXPECT_TRUE(storedCounts().empty());
  // The next start records nothing either.
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(openPluginList());
  ASSERT_TRUE(pane->WaitForText(notYet)) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("g accept permissions"));
  pane->Keys({"g"});
  ASSERT_TRUE(pane->WaitForText("accepted what plugin sorter asks for")) << pane->Capture();
  ASSERT_TRUE(pane->WaitFor([](const std::string& s) { return Gone(s, "Not run"); })) << pane->Capture();
  ASSERT_NO_FATAL_FAILURE(escapeFrom("larkpost · plugins"));
  ASSERT_NO_FATAL_FAILURE(runOnMessage("plugin sorter completed"));
  ASSERT_NO_FATAL_FAILURE(escapeFrom("larkpost · Test sorter"));
  quit();
  EXPECT_EQ(storedCounts(), (std::map<std::string, int64_t>{{"sorter", 1}}));
  ASSERT_EQ(storedGrants().size(), 1u);

  // The same folder, its id changed and the raw message asked for too.
  lp::test::WriteTextFile(pluginsDir() + "/sorter/plugin.toml",
                          lp::test::ManifestText("sorter2", perms + "\nmessage_raw = true"));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(openPluginList());
  ASSERT_TRUE(pane->WaitForText("Not run until you accept what it asks for (network, annotations,"))
      << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("raw message). Press g to accept.")) << pane->Capture();
  ASSERT_NO_FATAL_FAILURE(escapeFrom("larkpost · plugins"));
  quit();
  EXPECT_TRUE(storedGrants().empty());

  // Accepted, removed, and the id reused by a plugin dropped in later.
  lp::test::WriteTextFile(pluginsDir() + "/sorter/plugin.toml", lp::test::ManifestText("sorter", perms));
  ASSERT_NO_FATAL_FAILURE(addPlugin("sorter", perms, script));
  std::filesystem::remove_all(pluginsDir() + "/sorter");
  ASSERT_NO_FATAL_FAILURE(start());
  quit();
  EXPECT_TRUE(storedGrants().empty());
  ASSERT_NO_FATAL_FAILURE(dropPlugin("sorter", perms, script));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(openPluginList());
  ASSERT_TRUE(pane->WaitForText(notYet)) << pane->Capture();
  ASSERT_NO_FATAL_FAILURE(escapeFrom("larkpost · plugins"));
  quit();
}

// The list switches automatic processing on (through its confirmation) and
// off, writing auto_events; a removed plugin's stored tags are listed and
// cleared from the store, an installed plugin's stay.
TEST_F(PluginsTmux, PluginListSwitchesAutomaticProcessingAndClearsStoredTags) {
  ASSERT_NO_FATAL_FAILURE(seedStore({{"weather", 2}, {"ghost", 3}}));
  addPlugin("weather", kWeather, kWeatherScript);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(openPluginList());
  ASSERT_TRUE(pane->WaitForText("▌ ● Test weather")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("Automatic processing  Off (a turns it on)"));
  ASSERT_TRUE(pane->WaitForText("Stored tags  2")) << "the counts arrive once the list is open";
  ASSERT_TRUE(pane->WaitForText("Stored data from removed plugins")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("◔ ghost"));
  ASSERT_TRUE(pane->WaitForText("Stored tags  3"));
  ASSERT_TRUE(pane->WaitForText("↑↓ select   a auto on/off   s settings   c clear stored   esc close"));

  pane->Keys({"a"});
  ASSERT_TRUE(pane->WaitForText("larkpost · auto-process new mail?"));
  ASSERT_TRUE(pane->WaitForText("Let Test weather process new mail automatically?"));
  ASSERT_TRUE(pane->WaitForText("y/enter enable   esc cancel"));
  pane->Keys({"y"});
  ASSERT_TRUE(pane->WaitForText("auto-processing for plugin weather is on")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("Automatic processing  On"));
  ASSERT_TRUE(pane->WaitForText("Queue 0 · idle · failures 0 · dropped 0"));
  EXPECT_NE(configText().find("auto_events = true"), std::string::npos) << configText();
  pane->Keys({"a"});  // off at once, no question
  ASSERT_TRUE(pane->WaitForText("auto-processing for plugin weather is off")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("Automatic processing  Off (a turns it on)"));
  EXPECT_NE(configText().find("auto_events = false"), std::string::npos) << configText();

  pane->Keys({"Down"});  // the removed plugin, listed after the installed ones
  ASSERT_TRUE(pane->WaitForText("▌ ◔ ghost")) << pane->Capture();
  pane->Keys({"c"});
  ASSERT_TRUE(pane->WaitForText("larkpost · clear annotations?")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("Clear all stored annotations from plugin \"ghost\"?"));
  ASSERT_TRUE(pane->WaitFor([](const std::string& s) { return Gone(s, "The plugin stays installed."); }));
  ASSERT_TRUE(pane->WaitForText("y/enter clear   esc cancel"));
  pane->Keys({"y"});
  ASSERT_TRUE(pane->WaitForText("cleared all stored annotations from plugin \"ghost\"")) << pane->Capture();
  ASSERT_TRUE(pane->WaitFor([](const std::string& s) { return Gone(s, "◔ ghost") && Gone(s, "removed plugins"); }));
  ASSERT_TRUE(pane->WaitForText("▌ ● Test weather")) << "the cursor falls back on the remaining entry";
  pane->Keys({"c"});  // an installed plugin's tags: asked, then kept
  ASSERT_TRUE(pane->WaitForText("Clear all stored annotations from Test weather?")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("The plugin stays installed."));
  ASSERT_NO_FATAL_FAILURE(escapeFrom("The plugin stays installed."));
  ASSERT_TRUE(pane->WaitForText("Stored tags  2"));
  ASSERT_NO_FATAL_FAILURE(escapeFrom("larkpost · plugins"));
  quit();
  EXPECT_EQ(storedCounts(), (std::map<std::string, int64_t>{{"weather", 2}}));
}

// Three selected messages: p runs the picked plugin on each in turn and
// ends with the summary card; the tags land in the store.
TEST_F(PluginsTmux, RunOnSelectedMessagesEndsWithTheSummary) {
  ASSERT_NO_FATAL_FAILURE(seedStore({}, {"Invoice for March", "Invoice for April", "Newsletter of May"}));
  addPlugin("sorter", "[permissions]\nmessage_metadata = true\nannotations = true",
            "subject = (req.get('data') or {}).get('subject', '')\n"
            "reply({'annotations': [{'key': 'category', 'value': subject.split(' ')[0]}]})");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(pane->WaitForText("Newsletter of May"));
  pane->Keys({"Tab"});
  ASSERT_TRUE(pane->WaitForText("> Unified Inbox")) << pane->Capture();
  pane->Keys({"Space", "Space", "Space"});  // each selects and moves down
  ASSERT_TRUE(pane->WaitForText("✓ 3 selected")) << pane->Capture();
  pane->Keys({"p"});
  ASSERT_TRUE(pane->WaitForText("Run plugin on 3 selected messages")) << pane->Capture();
  pane->Keys({"Enter"});
  ASSERT_TRUE(pane->WaitForText("Test sorter completed: 3 succeeded · 0 failed · 3 changed")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("larkpost · Test sorter")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("Ran on 3 selected messages."));
  ASSERT_TRUE(pane->WaitForText("Processed  3"));
  ASSERT_TRUE(pane->WaitForText("Invoice     2")) << "the Found section, most frequent first";
  ASSERT_TRUE(pane->WaitForText("Newsletter  1"));
  ASSERT_TRUE(pane->WaitForText("enter done   d details   ↑↓ scroll   esc close"));
  pane->Keys({"d"});
  ASSERT_TRUE(pane->WaitForText("Succeeded: 3, failed: 0, changed: 3, unchanged: 0")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("Each message's raw annotations are under Message annotations."));
  ASSERT_NO_FATAL_FAILURE(escapeFrom("larkpost · Test sorter"));
  ASSERT_TRUE(pane->WaitForText("NEWSLETTER")) << "the list shows the new tags";
  quit();
  EXPECT_EQ(storedCounts(), (std::map<std::string, int64_t>{{"sorter", 3}}));
}

// The palette's "Message annotations" shows the message's stored tags by
// plugin; c clears the selected plugin's, C the rest, through the store.
TEST_F(PluginsTmux, StoredAnnotationsOfTheMessageAreClearedByPlugin) {
  ASSERT_NO_FATAL_FAILURE(seedStore({{"weather", 2}, {"ghost", 3}}));
  addPlugin("weather", kWeather, kWeatherScript);
  ASSERT_NO_FATAL_FAILURE(start());
  pane->Keys({"Tab"});  // the command works on the message under the list's cursor
  ASSERT_TRUE(pane->WaitForText("> Unified Inbox")) << pane->Capture();
  pane->Keys({":"});
  ASSERT_TRUE(pane->WaitForText("larkpost · command"));
  pane->Literal("annotations");
  ASSERT_TRUE(pane->WaitForText("▌  Message annotations"));
  pane->Keys({"Enter"});
  ASSERT_TRUE(pane->WaitForText("larkpost · message annotations")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("▌ ghost (not installed)"));
  ASSERT_TRUE(pane->WaitForText("  Test weather  (weather)"));
  ASSERT_TRUE(pane->WaitForText("annotations never change your mail; clearing them never deletes mail"));
  ASSERT_TRUE(pane->WaitForText("↑↓ select   e correct   c clear plugin   shift+c clear all   esc close"));

  pane->Keys({"c"});
  ASSERT_TRUE(pane->WaitForText("Clear ghost annotations from this message?")) << pane->Capture();
  pane->Keys({"y"});
  ASSERT_TRUE(pane->WaitForText("cleared ghost annotations from this message")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("▌ Test weather  (weather)")) << "the cursor moves to the group left";
  ASSERT_TRUE(pane->WaitFor([](const std::string& s) { return Gone(s, "ghost (not installed)"); }));
  pane->Keys({"C"});
  ASSERT_TRUE(pane->WaitForText("Clear all plugin annotations from this message?")) << pane->Capture();
  pane->Keys({"y"});
  ASSERT_TRUE(pane->WaitForText("cleared all plugin annotations from this message")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("no annotations"));
  ASSERT_NO_FATAL_FAILURE(escapeFrom("larkpost · message annotations"));
  quit();
  EXPECT_TRUE(storedCounts().empty());
}

// b opens the catalog browser over the list. The catalog is asked for
// through a proxy that the test holds: a listening socket that accepts no
// connection keeps the fetch waiting, and closing it fails the fetch, so
// nothing leaves the machine.
TEST_F(PluginsTmux, CatalogBrowserLoadsFailsAndReturnsToTheList) {
  StallingProxy proxy;
  ASSERT_GT(proxy.port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(proxy.port);

  ASSERT_NO_FATAL_FAILURE(seedStore());
  addPlugin("weather", kWeather, kWeatherScript);
  ASSERT_NO_FATAL_FAILURE(
      start({.ExtraEnv = "https_proxy=" + url + " HTTPS_PROXY=" + url + " no_proxy= NO_PROXY="}));
  ASSERT_NO_FATAL_FAILURE(openPluginList());
  pane->Keys({"b"});
  ASSERT_TRUE(pane->WaitForText("larkpost · available plugins")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("Loading the plugin list from GitHub…")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("↑↓ select   r refresh   esc back"));
  pane->Keys({"Down", "i", "x", "u"});  // no rows: nothing to move to, install or remove
  proxy.Close();
  ASSERT_TRUE(pane->WaitForText("Couldn't load the plugin list: fetch the plugin catalog")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("Press r to try again."));
  ASSERT_TRUE(pane->WaitFor([](const std::string& s) { return Gone(s, "Loading the plugin list"); }));

  ASSERT_NO_FATAL_FAILURE(escapeFrom("larkpost · available plugins"));
  ASSERT_TRUE(pane->WaitForText("larkpost · plugins")) << "esc goes back to the list";
  ASSERT_TRUE(pane->WaitForText("▌ ● Test weather"));
  ASSERT_NO_FATAL_FAILURE(escapeFrom("larkpost · plugins"));
  quit();
}

// Enter on a report plugin runs its rounds against the store and shows its
// view; s saves it under ~/Downloads; r in the list reopens it.
TEST_F(PluginsTmux, ReportRunFromThePluginListShowsAndSavesItsView) {
  ASSERT_NO_FATAL_FAILURE(seedStore());
  addPlugin("digest", kReportManifest, kReportScript);
  ASSERT_NO_FATAL_FAILURE(start({.ExtraEnv = "HOME=" + dir.path()}));
  ASSERT_NO_FATAL_FAILURE(openPluginList());
  ASSERT_TRUE(pane->WaitForText("▌ ● Test digest"));
  ASSERT_TRUE(pane->WaitForText("↑↓ select   enter run report   b browse available   esc close"));
  pane->Keys({"Enter"});
  ASSERT_TRUE(pane->WaitForText("report digest completed (")) << pane->Capture();  // before its 4 s clear
  ASSERT_TRUE(pane->WaitForText("larkpost · plugin result")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("Test digest  (digest)"));
  ASSERT_TRUE(pane->WaitForText("report: 2 rounds, 1 query")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("Inbox digest  cached mail"));
  ASSERT_TRUE(pane->WaitForText("THREADS"));
  ASSERT_TRUE(pane->WaitForText("Invoice for March  1")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("enter done   c copy   s save   p print   ↑↓ scroll   esc close"));

  pane->Keys({"s"});
  const std::string saved = "saved report to " + dir.path() + "/Downloads/larkpost-reports/digest-";
  ASSERT_TRUE(pane->WaitForText(saved)) << pane->Capture();
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/Downloads/larkpost-reports"))
    files.push_back(e.path().string());
  ASSERT_EQ(files.size(), 1u) << "one saved report";
  auto text = lp::ReadFile(files.front());
  ASSERT_OK(text);
  EXPECT_TRUE(text->starts_with("Test digest\nreport: 2 rounds, 1 query\n")) << *text;
  EXPECT_NE(text->find("Invoice for March  1"), std::string::npos) << *text;

  ASSERT_NO_FATAL_FAILURE(escapeFrom("larkpost · plugin result"));
  ASSERT_TRUE(pane->WaitFor([](const std::string& s) { return Gone(s, "larkpost · plugins"); }))
      << "the result closes to the main screen";
  ASSERT_NO_FATAL_FAILURE(openPluginList());
  ASSERT_TRUE(pane->WaitForText("↑↓ select   enter run report   r last result   esc close"));
  pane->Keys({"r"});
  ASSERT_TRUE(pane->WaitForText("larkpost · plugin result"));
  ASSERT_TRUE(pane->WaitForText("Invoice for March  1"));
  ASSERT_NO_FATAL_FAILURE(escapeFrom("larkpost · plugin result"));
  quit();
}

// The plugin settings overlay from the list's s: automatic processing
// through its confirmation and back, a secret typed masked (the keychain
// is off, so it is refused), and the configuration test's result, which
// closes to the main screen.
TEST_F(PluginsTmux, PluginSettingsOverlayFromTheList) {
  ASSERT_NO_FATAL_FAILURE(seedStore());
  addPlugin("weather", kWeather, kWeatherScript);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(openPluginList());
  pane->Keys({"s"});
  ASSERT_TRUE(pane->WaitForText("larkpost · plugin settings")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("Test weather  (weather)"));
  ASSERT_TRUE(pane->WaitForText("▌ Auto-process new mail         [off]"));
  ASSERT_TRUE(pane->WaitForText("Metric units                  [on]"));
  ASSERT_TRUE(pane->WaitForText("Region                        ‹ us ›"));
  ASSERT_TRUE(pane->WaitForText("Access token                  not set")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("Test plugin configuration     enter to run"));

  pane->Keys({"Enter"});
  ASSERT_TRUE(pane->WaitForText("larkpost · auto-process new mail?"));
  pane->Keys({"y"});
  ASSERT_TRUE(pane->WaitForText("▌ Auto-process new mail         [on]")) << "back on the settings";
  ASSERT_TRUE(pane->WaitForText("larkpost · plugin settings"));

  pane->Keys({"Down", "Down", "Down"});
  ASSERT_TRUE(pane->WaitForText("▌ Access token"));
  pane->Keys({"Enter"});
  ASSERT_TRUE(pane->WaitForText("new value: ")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("enter save   esc cancel"));
  pane->Literal("hunter2-secret");
  ASSERT_TRUE(pane->WaitForText("**************")) << pane->Capture();
  EXPECT_EQ(pane->Capture().find("hunter2"), std::string::npos);
  pane->Keys({"Enter"});
  ASSERT_TRUE(pane->WaitForText("plugin secret not saved: system keychain unavailable")) << pane->Capture();
  ASSERT_TRUE(pane->WaitFor([](const std::string& s) { return Gone(s, "new value: "); }));

  pane->Keys({"Down", "Enter"});
  ASSERT_TRUE(pane->WaitForText("plugin weather: reached us")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("larkpost · plugin result"));
  ASSERT_TRUE(pane->WaitForText("message: configuration test"));
  ASSERT_TRUE(pane->WaitForText("Message: reached us"));
  // Opened from the list, not from Settings: the result closes to the main
  // screen, and the list shows what the settings changed.
  ASSERT_NO_FATAL_FAILURE(escapeFrom("larkpost · plugin result"));
  ASSERT_TRUE(pane->WaitFor([](const std::string& s) {
    return Gone(s, "larkpost · plugin settings") && Gone(s, "larkpost · plugins");
  })) << "the result closes to the main screen";
  ASSERT_NO_FATAL_FAILURE(openPluginList());
  ASSERT_TRUE(pane->WaitForText("Automatic processing  On"));
  ASSERT_NO_FATAL_FAILURE(escapeFrom("larkpost · plugins"));
  quit();
}

// The Settings screen's PLUGINS section shows the list; s opens a plugin's
// settings in the pane, where changes are saved at once and reach the
// plugin; a report opened from the pane closes back to it.
TEST_F(PluginsTmux, SettingsPluginsSectionEditsAPluginAndRunsReports) {
  ASSERT_NO_FATAL_FAILURE(seedStore());
  addPlugin("weather", kWeather, kWeatherScript);
  addPlugin("zdigest", kReportManifest, kReportScript);
  ASSERT_NO_FATAL_FAILURE(start());
  pane->Keys({"S"});
  ASSERT_TRUE(pane->WaitForText("▌ DISPLAY")) << pane->Capture();
  for (int i = 0; i < 6; ++i) pane->Keys({"Down"});
  ASSERT_TRUE(pane->WaitForText("▌ PLUGINS")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("● Test weather"));
  ASSERT_TRUE(pane->WaitForText("● Test zdigest"));
  ASSERT_TRUE(pane->WaitForText("esc sections"));
  pane->Keys({"Right"});
  ASSERT_TRUE(pane->WaitForText("▌ Plugins")) << "the pane has the focus";
  ASSERT_TRUE(pane->WaitForText("tab sections   ^s save settings"));

  pane->Keys({"s"});
  ASSERT_TRUE(pane->WaitForText("Test weather  (weather)")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("▌ Auto-process new mail         [off]"));
  ASSERT_TRUE(pane->WaitForText("↑↓ select   enter change   esc back"));
  pane->Keys({"Down"});
  ASSERT_TRUE(pane->WaitForText("Show temperatures in Celsius")) << "the setting's help";
  pane->Keys({"Enter"});
  ASSERT_TRUE(pane->WaitForText("▌ Metric units                  [off]")) << pane->Capture();
  pane->Keys({"Down", "Right"});
  ASSERT_TRUE(pane->WaitForText("▌ Region                        ‹ asia ›")) << pane->Capture();
  const std::string config = configText();
  EXPECT_NE(config.find("metric = false"), std::string::npos) << config;
  EXPECT_NE(config.find("region = \"asia\""), std::string::npos) << config;
  pane->Keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(pane->WaitForText("plugin weather: reached asia")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("Test weather  (weather)")) << "the result waits; the pane stays";

  ASSERT_NO_FATAL_FAILURE(escapeFrom("Test weather  (weather)"));
  ASSERT_TRUE(pane->WaitForText("▌ ● Test weather")) << "back on the list of the pane";
  pane->Keys({"Down"});
  ASSERT_TRUE(pane->WaitForText("▌ ● Test zdigest")) << pane->Capture();
  pane->Keys({"Enter"});
  ASSERT_TRUE(pane->WaitForText("larkpost · plugin result")) << pane->Capture();
  ASSERT_TRUE(pane->WaitForText("Invoice for March  1"));
  ASSERT_NO_FATAL_FAILURE(escapeFrom("larkpost · plugin result"));
  ASSERT_TRUE(pane->WaitForText("larkpost · settings")) << "the result returns to the Settings screen";
  ASSERT_TRUE(pane->WaitForText("▌ ● Test zdigest"));

  ASSERT_NO_FATAL_FAILURE(escapeFrom("▌ Plugins"));
  ASSERT_TRUE(pane->WaitForText("↑↓ section")) << "esc on the list gives the sections the focus";
  pane->Keys({"C-s"});
  ASSERT_TRUE(pane->WaitFor([](const std::string& s) { return Gone(s, "larkpost · settings"); })) << pane->Capture();
  EXPECT_NE(configText().find("region = \"asia\""), std::string::npos) << "saving the screen keeps the plugin's settings";
  quit();
}

}  // namespace
