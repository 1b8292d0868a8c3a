// The catalog browser: its rows, texts, background work and results.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../../plugin/plugin_fixture.h"
#include "base/fs.h"
#include "model_support.h"
#include "plugin_screen.h"
#include "plugincatalog/catalog_support.h"
#include "ui/model/plugin_msgs.h"
#include "support/status.h"
#include "ui/plugins/plugin_catalog.h"
#include "ui/plugins/plugin_grants.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"
#include "ui/settings/settings_state.h"

namespace lp::ui::test {
namespace {

using lp::test::ReleaseServer;

// The version goes into the manifest between double quotes without escaping, so it must not
// contain a quote. The script is a bare shebang because the row test reads manifests and runs
// nothing.
void WritePlugin(const std::string& dir, const std::string& id, const std::string& version) {
  lp::test::WritePlugin(dir, id, lp::test::ManifestText(id, "version = \"" + version + "\""), "#!/bin/sh\n");
}

// Scans the directory afresh on each call, so a caller sees what is on disk now and not what an
// earlier manager remembers. A plugin that fails to load fails the test too. The checks are
// EXPECT, since ASSERT returns without a value and can't be used in a function that returns one.
std::shared_ptr<plugin::Manager> Registry(const std::string& dir) {
  auto [mgr, st] = plugin::Discover(dir);
  EXPECT_TRUE(st.has_value());
  EXPECT_TRUE(mgr->Errors().empty()) << (mgr->Errors().empty() ? "" : mgr->Errors()[0].Text());
  return mgr;
}

// With available false the Assets map stays empty, which is how an entry without a build for this
// platform looks. The digest is 64 hex characters, the length of a SHA-256 in hex.
plugincatalog::Entry Entry(const std::string& id, const std::string& version, bool available = true) {
  plugincatalog::Entry e;
  e.ID = id;
  e.Name = "Plugin " + id;
  e.Version = version;
  e.API = 1;
  if (available) e.Assets[std::string(plugincatalog::PlatformKey())] = {"https://example.test/x.tar.gz", std::string(64, 'a')};
  return e;
}

TEST(CatalogRows, InstalledUpdateOfferedAndAvailability) {
  lp::test::TempDir home;
  const std::string dir = home.Join("plugins");
  WritePlugin(dir, "old", "1.0.0");
  WritePlugin(dir, "same", "2.0.0");
  WritePlugin(dir, "odd", "dev");
  auto reg = Registry(dir);
  // Each entry covers one reason for the answer. "old" goes from 1.0.0 to 1.2.0 and is offered;
  // "same" is equal; "odd" is installed as "dev", which can't be compared with 3.0.0; "nobuild"
  // isn't installed. "old2" shows that ids match whole and not by prefix. The second "old" is
  // newer at 1.3.0 but has no build, so it counts as installed without an offer.
  const std::vector<plugincatalog::Entry> entries = {Entry("old", "1.2.0"), Entry("same", "2.0.0"),
                                                     Entry("odd", "3.0.0"), Entry("nobuild", "1.0.0", false),
                                                     Entry("old2", "1.2.0"), Entry("old", "1.3.0", false)};
  auto rows = catalogRows(entries, reg.get());
  // Rows come back one per entry and in the same order, repeated ids included. The loop below
  // indexes the expectations by row number, so a wrong count has to stop the test here.
  ASSERT_EQ(rows.size(), entries.size());
  struct Want {
    bool installed, update;
    const char* ver;
  } want[] = {{true, true, "1.0.0"}, {true, false, "2.0.0"},  {true, false, "dev"},
              {false, false, ""},    {false, false, ""},      {true, false, "1.0.0"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].installed, want[i].installed) << i;
    EXPECT_EQ(rows[i].updateOffered, want[i].update) << i << ": newer, both MAJOR.MINOR.PATCH, with a build";
    EXPECT_EQ(rows[i].installedVer, want[i].ver) << i;
  }
  EXPECT_EQ(rows[0].installedDir, reg->PluginByID("old")->Dir);
  EXPECT_FALSE(catalogRows(entries, nullptr)[0].installed) << "no registry: nothing is installed";
}

TEST(CatalogTexts, ConfirmationTitles) {
  auto e = Entry("p", "1.2.0");
  // A line break in a catalog name would split the one-line title, so it is shown as a space:
  // "Tag\nger" becomes "Tag ger". The removal title names no version, unlike the other two.
  e.Name = "Tag\nger";
  EXPECT_EQ(catalogConfirmTitle(catalogInstall, e), "Install Tag ger 1.2.0?");
  EXPECT_EQ(catalogConfirmTitle(catalogUpdate, e), "Update Tag ger to 1.2.0?");
  EXPECT_EQ(catalogConfirmTitle(catalogRemove, e), "Remove Tag ger?");
}

TEST(CatalogLoaded, KeepsEntriesOnFailureAndClampsTheCursor) {
  Fixture f({}, false);
  auto& c = *f.m.catalog;
  c.loading = true;
  // The cursor starts past the end of the coming list. With two entries the last valid index is 1,
  // so 5 must become 1.
  c.cursor = 5;
  f.m.Update(CatalogLoadedMsg{{Entry("a", "1.0.0"), Entry("b", "1.0.0")}, std::nullopt});
  EXPECT_FALSE(c.loading);
  EXPECT_TRUE(c.loaded);
  EXPECT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(c.cursor, 1);
  // Set again so that the failed answer is also seen to end the loading state; otherwise the
  // browser would look busy after an error.
  c.loading = true;
  f.m.Update(CatalogLoadedMsg{{}, Error("fetch catalog: status 503\nretry")});
  EXPECT_FALSE(c.loading);
  // The error is flattened to one line like the names: the break before "retry" turns into a
  // space.
  EXPECT_EQ(c.err, "fetch catalog: status 503 retry");
  EXPECT_EQ(c.entries.size(), 2u) << "a failed refresh keeps the rows";
  // The lower bound is tested together with an empty list, where the last index would be -1. The
  // cursor must still end at 0. A successful empty answer replaces the rows, while the failure
  // above kept them.
  c.cursor = -3;
  f.m.Update(CatalogLoadedMsg{{}, std::nullopt});
  EXPECT_EQ(c.cursor, 0);
  EXPECT_TRUE(c.entries.empty());
}

// The background work against a loopback release server.
struct CatalogServer : ::testing::Test {
  // The order of these members matters: client is made from srv and plugins from home, and members
  // are initialised in the order they are declared.
  ReleaseServer srv;
  plugincatalog::Client client = srv.Client();
  lp::test::TempDir home;
  std::string plugins = home.Join("plugins");
  // Makes an archive, an entry that describes it, and the route that serves it. Publish("tagger",
  // "1.0.0") serves releases/download/v1.0.0/tagger.tar.gz under the repository path. Entry and
  // route use the same archive bytes, so a test that wants a mismatch has to alter the entry
  // afterwards.
  plugincatalog::Entry Publish(const std::string& id, const std::string& version) {
    std::string archive = lp::test::PluginArchive(id, version);
    auto e = lp::test::EntryFor(srv, id, archive, version);
    srv.Set(fmt::format("{}releases/download/v{}/{}.tar.gz", ReleaseServer::kRepo, version, id), ReleaseServer::Route{200, archive, "", false});
    return e;
  }
  // Runs the command and returns its single message as a T. A missing message or one of another
  // type fails the test but still yields a default T, so the caller can go on.
  template <class T>
  T Answer(const tui::Cmd& c) {
    auto msgs = Fixture::Run(c);
    EXPECT_EQ(msgs.size(), 1u);
    const T* r = msgs.empty() ? nullptr : msgs[0].as<T>();
    EXPECT_TRUE(r);
    // Returned by value because r points into msgs, which ends with this function.
    return r ? *r : T{};
  }
};

TEST_F(CatalogServer, FetchAnswersTheEntriesOrTheError) {
  auto e = Publish("tagger", "1.0.0");
  // The doubled braces are fmt's escape for a literal brace; the single pairs take the platform
  // key, URL and digest. The key must be that of the running platform, so the entry has a build
  // wherever the test runs.
  srv.Set(ReleaseServer::kCatalogPath,
          ReleaseServer::Route{200, fmt::format(R"({{"schema": 1, "plugins": [{{"id": "tagger", "name": "Tagger", "version": "1.0.0",
              "api": 1, "assets": {{"{}": {{"url": "{}", "sha256": "{}"}}}}}}]}})",
                            plugincatalog::PlatformKey(), e.Assets.begin()->second.URL, e.Assets.begin()->second.SHA256), "", false});
  auto ok = Answer<CatalogLoadedMsg>(fetchCatalogCmd(client));
  // The text after << is evaluated only when the expectation fails, so Err is dereferenced only
  // when it holds an error. The later checks of this form rely on the same rule.
  EXPECT_FALSE(ok.Err) << ok.Err->text();
  ASSERT_EQ(ok.Entries.size(), 1u);
  EXPECT_EQ(ok.Entries[0].Name, "Tagger");

  // Replaces the route set above, so the same client now meets a server error. The answer then
  // carries the error and no entries.
  srv.Set(ReleaseServer::kCatalogPath, ReleaseServer::Route{503, "down", "", false});
  auto bad = Answer<CatalogLoadedMsg>(fetchCatalogCmd(client));
  EXPECT_TRUE(bad.Err);
  EXPECT_TRUE(bad.Entries.empty());
}

// The steps share one plugins directory and build on each other: the update needs the installed
// 1.0.0, the refused build is tried over 1.1.0, and the removal ends with nothing installed.
TEST_F(CatalogServer, InstallUpdateAndRemoveThroughTheCheckedInstaller) {
  auto v1 = Publish("tagger", "1.0.0");
  // An install passes an empty directory, as there is no copy to replace. The update and the
  // removal below pass the directory of the installed one.
  auto installed = Answer<CatalogChangedMsg>(catalogChangeCmd(v1, catalogInstall, "", plugins, client));
  EXPECT_FALSE(installed.Err) << installed.Err->text();
  EXPECT_EQ(installed.ID, "tagger");
  EXPECT_EQ(installed.Name, "Plugin tagger");
  EXPECT_EQ(installed.Action, "install");
  // The result is read back from disk, since the message alone would not prove that files were
  // written.
  auto reg = Registry(plugins);
  ASSERT_TRUE(reg->PluginByID("tagger"));
  EXPECT_EQ(reg->PluginByID("tagger")->Manifest.Version, "1.0.0");
  // Taken while 1.0.0 is installed and used for all later steps. The final removal through it
  // succeeds, so the update leaves the plugin where it was.
  const std::string dir = reg->PluginByID("tagger")->Dir;

  auto v2 = Publish("tagger", "1.1.0");
  auto updated = Answer<CatalogChangedMsg>(catalogChangeCmd(v2, catalogUpdate, dir, plugins, client));
  EXPECT_FALSE(updated.Err) << updated.Err->text();
  EXPECT_EQ(updated.Action, "update");
  EXPECT_EQ(Registry(plugins)->PluginByID("tagger")->Manifest.Version, "1.1.0");

  // A build whose digest does not match is refused and the copy stays.
  auto forged = Publish("tagger", "1.2.0");
  // The server still delivers the intact archive; only the expected digest changes. The refusal
  // therefore comes from comparing the digest, not from a failed download.
  forged.Assets.begin()->second.SHA256 = std::string(64, 'b');
  auto refused = Answer<CatalogChangedMsg>(catalogChangeCmd(forged, catalogUpdate, dir, plugins, client));
  EXPECT_TRUE(refused.Err);
  // Still 1.1.0, neither 1.2.0 nor gone: a refused update must not touch the working copy.
  EXPECT_EQ(Registry(plugins)->PluginByID("tagger")->Manifest.Version, "1.1.0");

  auto removed = Answer<CatalogChangedMsg>(catalogChangeCmd(v2, catalogRemove, dir, plugins, client));
  EXPECT_FALSE(removed.Err) << removed.Err->text();
  EXPECT_EQ(removed.Action, "remove");
  EXPECT_FALSE(Registry(plugins)->PluginByID("tagger"));
}

TEST_F(CatalogServer, RemovingWhatIsNotInstalledOrOutsideThePluginsDirectoryFails) {
  ::mkdir(plugins.c_str(), 0755);
  auto unknown = Answer<CatalogChangedMsg>(catalogChangeCmd(Entry("x", "1.0.0"), catalogRemove, "", plugins, client));
  EXPECT_TRUE(unknown.Err) << "the registry does not know it: an empty directory reaches the remover";
  // A sibling of the plugins directory under the same temporary home. It really exists, so the
  // error can't be put down to a missing path.
  const std::string outside = home.Join("elsewhere");
  ::mkdir(outside.c_str(), 0755);
  auto escaped = Answer<CatalogChangedMsg>(catalogChangeCmd(Entry("x", "1.0.0"), catalogRemove, outside, plugins, client));
  EXPECT_TRUE(escaped.Err);
  // An error alone is not enough: the directory must also survive the attempt.
  EXPECT_TRUE(IsDir(outside));
}

}  // namespace
}  // namespace lp::ui::test

namespace lp::ui::test {
namespace {

using lp::test::ReleaseServer;

tui::KeyMsg keyMsg(const std::string& name) { return tui::KeyFromName(name); }

// The browser's text at width 70, without styles.
std::string Screen(const Model& m) {
  // The chrome and the page get the same width of 70. Styling codes could split a phrase, so the
  // tests search the plain text.
  const auto chrome = newManagerChrome(70, m.styles.PlainUI, m.styles.Theme);
  return Plain(renderPluginCatalog(m, 70, chrome));
}

// A browser over a registry with "old" 1.0.0 and "same" 2.0.0 installed
// and a catalog of four entries.
struct Browser : ::testing::Test {
  PluginScreen s;
  void SetUp() override {
    // The installed "old" asks for message metadata, while the catalog's 1.1.0 below asks for the
    // network as well. That difference is what brings up the permission warning on its update
    // page.
    s.addPlugin("old", "version = \"1.0.0\"\n[permissions]\nmessage_metadata = true\n", "reply({})");
    s.addPlugin("same", "version = \"2.0.0\"\n", "reply({})");
    auto old = Entry("old", "1.1.0");
    old.Permissions.MessageMetadata = true;
    old.Permissions.Network = true;
    (void)s.m.Update(CatalogLoadedMsg{{Entry("new", "1.0.0"), Entry("nobuild", "1.0.0", false), old, Entry("same", "2.0.0")},
                                      std::nullopt});
    // The state is set by hand and not through openCatalogBrowser, so no fetch has to be answered
    // first. The origin is the overlay that Esc on the list returns to.
    s.m.catalog->origin = Overlay::kPlugins;
    s.m.overlay = Overlay::kCatalog;
  }
  // Rows follow the catalog order of SetUp: 0 is new, 1 nobuild, 2 old with an update, 3 same and
  // up to date. The cursor is written directly, without a range check.
  void Select(int row) { s.m.catalog->cursor = row; }
};

TEST_F(Browser, EnterAndTheActionKeysByRow) {
  // confirm is the action whose confirmation must open, or nullopt when none may. An empty message
  // means that the key is ignored silently: x on a plugin that isn't installed, u where there is
  // no update.
  struct Case {
    int row;
    const char* key;
    std::optional<CatalogAction> confirm;
    const char* message;
  } cases[] = {
      {0, "enter", catalogInstall, ""},
      {0, "i", catalogInstall, ""},
      {0, "x", std::nullopt, ""},
      {0, "u", std::nullopt, ""},
      {1, "enter", std::nullopt, "Plugin nobuild has no build for {} yet"},
      {2, "enter", catalogUpdate, ""},
      {2, "u", catalogUpdate, ""},
      {2, "x", catalogRemove, ""},
      {3, "enter", std::nullopt, "Plugin same is already installed"},
      {3, "u", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const std::string what = fmt::format("row {} key {}", c.row, c.key);
    // An open confirmation has its own keys, so one left by the previous case would change what
    // the next key means. The old message would likewise hide a missing one.
    s.m.catalog->confirm.reset();
    s.m.catalog->message.clear();
    Select(c.row);
    // No command comes back: these keys open a page or set a message, and work starts only after
    // the confirmation is accepted.
    EXPECT_FALSE(handleCatalogKey(s.m, keyMsg(c.key))) << what;
    EXPECT_EQ(s.m.catalog->confirm.has_value(), c.confirm.has_value()) << what;
    // Both sides are tested before the dereference, because the expectation above doesn't stop the
    // test when it fails.
    if (c.confirm && s.m.catalog->confirm) {
      EXPECT_EQ(s.m.catalog->confirm->action, *c.confirm) << what;
    }
    // fmt::runtime is needed because the format string comes from the table and is not a
    // compile-time constant. Messages without {} simply leave the platform key unused.
    EXPECT_EQ(s.m.catalog->message, fmt::format(fmt::runtime(c.message), plugincatalog::PlatformKey())) << what;
  }
  // On the confirmation page n goes back to the list; Esc on the list returns.
  EXPECT_FALSE(handleCatalogKey(s.m, keyMsg("n")));
  Select(2);
  (void)handleCatalogKey(s.m, keyMsg("x"));
  // The first Esc closes the removal page and stays in the browser; only the second one leaves for
  // the origin.
  EXPECT_FALSE(handleCatalogKey(s.m, keyMsg("esc")));
  EXPECT_FALSE(s.m.catalog->confirm);
  EXPECT_EQ(s.m.overlay, Overlay::kCatalog);
  EXPECT_FALSE(handleCatalogKey(s.m, keyMsg("esc")));
  EXPECT_EQ(s.m.overlay, Overlay::kPlugins);
}

TEST_F(Browser, TheCursorWrapsAndABusyBrowserIgnoresEveryKey) {
  Select(0);
  (void)handleCatalogKey(s.m, keyMsg("up"));
  // Four rows, so up from 0 lands on 3 and down from 3 lands on 0 again.
  EXPECT_EQ(s.m.catalog->cursor, 3);
  (void)handleCatalogKey(s.m, keyMsg("down"));
  EXPECT_EQ(s.m.catalog->cursor, 0);
  // A non-empty busy text is what marks the browser as working. Even Esc is ignored then, so the
  // user can't leave in the middle of a change.
  s.m.catalog->busy = "Installing Plugin new…";
  for (const char* key : {"esc", "down", "enter", "r"}) EXPECT_FALSE(handleCatalogKey(s.m, keyMsg(key))) << key;
  EXPECT_EQ(s.m.overlay, Overlay::kCatalog);
  EXPECT_EQ(s.m.catalog->cursor, 0);
  EXPECT_NE(Screen(s.m).find("Installing Plugin new…"), std::string::npos);
}

TEST_F(Browser, NineRowsAroundTheCursor) {
  std::vector<plugincatalog::Entry> many;
  for (int i = 0; i < 20; ++i) many.push_back(Entry(fmt::format("p{:02}", i), "1.0.0"));
  (void)s.m.Update(CatalogLoadedMsg{many, std::nullopt});
  // The window holds nine rows with the cursor in the middle where possible: cursor 10 shows 6 to
  // 14, four on either side. At the ends it stays full and stops moving, so 19 shows 11 to 19 and
  // 0 shows 0 to 8.
  struct Case {
    int cursor, first, last;
  } cases[] = {{10, 6, 14}, {19, 11, 19}, {0, 0, 8}};
  for (const auto& c : cases) {
    Select(c.cursor);
    const std::string screen = Screen(s.m);
    for (int i = 0; i < 20; ++i) {
      // The two-digit number and the space after it match one whole name in the drawn row.
      const bool shown = screen.find(fmt::format("Plugin p{:02} ", i)) != std::string::npos;
      EXPECT_EQ(shown, i >= c.first && i <= c.last) << "cursor " << c.cursor << " row " << i;
    }
  }
}

TEST_F(Browser, ConfirmationPages) {
  Select(2);
  (void)handleCatalogKey(s.m, keyMsg("x"));
  std::string page = Screen(s.m);
  EXPECT_NE(page.find("Remove Plugin old?"), std::string::npos) << page;
  EXPECT_NE(page.find("Your mail is untouched."), std::string::npos);
  EXPECT_EQ(page.find("It will be able to:"), std::string::npos) << "a removal lists no permissions";
  EXPECT_EQ(page.find("Downloaded from"), std::string::npos);

  // Without the reset, u would go to the removal page that is still open and not to the list. The
  // cursor stays on row 2.
  s.m.catalog->confirm.reset();
  (void)handleCatalogKey(s.m, keyMsg("u"));
  page = Screen(s.m);
  EXPECT_NE(page.find("Update Plugin old to 1.1.0?"), std::string::npos) << page;
  EXPECT_NE(page.find("It will be able to:"), std::string::npos);
  const size_t warn = page.find("This version asks for different permissions");
  const size_t copy = page.find("It replaces the copy in");
  // Both positions must be found before they are compared: npos is the largest size_t, so a
  // missing second text would pass the order check.
  ASSERT_NE(warn, std::string::npos) << page;
  ASSERT_NE(copy, std::string::npos) << page;
  // The warning about permissions has to stand above the line about the replaced copy.
  EXPECT_LT(warn, copy);

  s.m.catalog->confirm.reset();
  Select(0);
  (void)handleCatalogKey(s.m, keyMsg("i"));
  page = Screen(s.m);
  EXPECT_NE(page.find("Install Plugin new 1.0.0?"), std::string::npos) << page;
  EXPECT_EQ(page.find("It replaces the copy"), std::string::npos) << "nothing installed to replace";
}

TEST_F(Browser, RefreshFailuresAndRefusals) {
  (void)s.m.Update(CatalogLoadedMsg{{}, Error("fetch catalog: timed out")});
  std::string screen = Screen(s.m);
  EXPECT_NE(screen.find("Plugin new"), std::string::npos) << "the rows stay";
  EXPECT_NE(screen.find("Couldn't refresh: fetch catalog: timed out"), std::string::npos) << screen;

  // A running plugin doesn't stop the confirmation from opening; the refusal comes when Enter
  // accepts it. It closes the page, returns no command and leaves busy empty, so the browser stays
  // usable.
  s.m.plugins->running = "old";
  Select(0);
  (void)handleCatalogKey(s.m, keyMsg("i"));
  EXPECT_FALSE(handleCatalogKey(s.m, keyMsg("enter")));
  EXPECT_FALSE(s.m.catalog->confirm);
  EXPECT_TRUE(s.m.catalog->busy.empty());
  EXPECT_EQ(s.m.catalog->message, "A plugin is running; try again when it finishes");
  screen = Screen(s.m);
  EXPECT_NE(screen.find("A plugin is running"), std::string::npos);
  EXPECT_EQ(screen.find("Couldn't refresh"), std::string::npos) << "the message wins the footer";

  (void)s.m.Update(CatalogChangedMsg{"new", "Plugin new", "install", Error("download: status 404")});
  // The action string of the answer becomes the verb of the message: "install" gives "Couldn't
  // install".
  EXPECT_EQ(s.m.catalog->message, "Couldn't install Plugin new: download: status 404");
}

// Nothing has been loaded yet, so the failure fills the page and offers a retry, unlike a failed
// refresh, which keeps its rows. A successful answer without entries has a text of its own.
TEST(BrowserFirstLoad, LoadingAndFailurePages) {
  PluginScreen s;
  s.m.catalog->loading = true;
  EXPECT_NE(Screen(s.m).find("Loading the plugin list from GitHub…"), std::string::npos);
  (void)s.m.Update(CatalogLoadedMsg{{}, Error("fetch catalog: no route")});
  const std::string screen = Screen(s.m);
  EXPECT_NE(screen.find("Couldn't load the plugin list: fetch catalog: no route"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Press r to try again."), std::string::npos);
  (void)s.m.Update(CatalogLoadedMsg{{}, std::nullopt});
  EXPECT_NE(Screen(s.m).find("No plugins are published yet."), std::string::npos);
}

// Install from the browser end to end: fetch, confirm, the checked
// install, and the registry reloaded with the new plugin.
TEST(BrowserInstall, InstallsAndReloadsThePlugins) {
  lp::test::TempDir home;
  // Points the user's configuration at the temporary home before the screen is built, so the
  // install stays out of the real one. The variable holds for the whole process and is not put
  // back at the end.
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", home.Join("config").c_str(), 1), 0);
  ReleaseServer srv;
  PluginScreen s;
  // Replaced before the browser opens, so the fetch and the download both go to the loopback
  // server.
  s.m.catalog->client = srv.Client();
  std::string archive = lp::test::PluginArchive("tagger", "1.0.0", "message_metadata = true\nnetwork = true\n");
  auto e = lp::test::EntryFor(srv, "tagger", archive, "1.0.0");
  srv.Set(std::string(ReleaseServer::kRepo) + "releases/download/v1.0.0/tagger.tar.gz",
          ReleaseServer::Route{200, archive, "", false});
  // The catalog lists the same two permissions as the archive's manifest, so what the user
  // confirms is what the installed plugin asks for.
  srv.Set(ReleaseServer::kCatalogPath,
          ReleaseServer::Route{200,
                               fmt::format(R"({{"schema": 1, "plugins": [{{"id": "tagger", "name": "Tagger",
              "version": "1.0.0", "api": 1, "permissions": {{"message_metadata": true, "network": true}},
              "assets": {{"{}": {{"url": "{}", "sha256": "{}"}}}}}}]}})",
                                           plugincatalog::PlatformKey(), e.Assets.begin()->second.URL,
                                           e.Assets.begin()->second.SHA256),
                               "", false});
  // A plugin of that id once had nothing granted: installing it from the
  // catalog, whose confirmation listed its permissions, accepts them.
  ASSERT_OK(s.store->SetSetting(kPluginGrantsSetting, R"({"tagger": []})"));
  s.m.overlay = Overlay::kPlugins;
  // Set so that the end of the test can see the install clear it.
  s.m.settings->pluginDataLoaded = true;
  s.drain(openCatalogBrowser(s.m, Overlay::kPlugins));
  ASSERT_TRUE(s.m.catalog->loaded) << s.m.catalog->err;
  (void)handleCatalogKey(s.m, keyMsg("enter"));
  ASSERT_TRUE(s.m.catalog->confirm);
  // The first Enter opened the confirmation and this one accepts it. The busy text is set as the
  // key is handled, before the returned command has run.
  tui::Cmd change = handleCatalogKey(s.m, keyMsg("enter"));
  EXPECT_EQ(s.m.catalog->busy, "Installing Tagger…");
  s.drain(change);
  EXPECT_TRUE(s.m.catalog->busy.empty());
  EXPECT_EQ(s.m.catalog->message, "Tagger installed. Turn on automatic processing from the plugin list if it offers it.");
  ASSERT_TRUE(s.m.plugins->manager);
  EXPECT_TRUE(s.m.plugins->manager->PluginByID("tagger"));
  auto grants = loadPluginGrants(*s.store);
  // Still one grant: the accepted permissions replace the empty ones stored for this id and don't
  // add a second record.
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].ID, "tagger");
  EXPECT_EQ(grants[0].Dir, s.m.plugins->manager->PluginByID("tagger")->Dir);
  EXPECT_TRUE(grants[0].Accepted.Network);
  // The accepted permissions cover all that the manifest asks for, so the user isn't asked again
  // after the reload.
  EXPECT_TRUE(pluginPendingPermissions(*s.m.plugins->manager->PluginByID("tagger")).empty());
  EXPECT_TRUE(s.m.settings->pluginsAvailable);
  EXPECT_FALSE(s.m.settings->pluginDataLoaded) << "the Settings plugins section prepares again";
  EXPECT_NE(Screen(s.m).find("installed"), std::string::npos);
}

}  // namespace
}  // namespace lp::ui::test
