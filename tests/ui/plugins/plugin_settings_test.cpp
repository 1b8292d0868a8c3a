// The plugin settings screen driven through its key handler and result
// messages, with the configuration's save and the secret store replaced.
#include <gtest/gtest.h>

#include "fake_secrets.h"
#include "model_support.h"
#include "plugin_screen.h"
#include "tui/style/text.h"
#include "ui/model/config_save.h"
#include "ui/model/plugin_msgs.h"
#include "ui/plugins/plugin_settings.h"
#include "ui/plugins/plugin_settings_source.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"
#include "ui/settings/settings_state.h"
#include "weather_plugin.h"

namespace lp::ui::test {
namespace {

// The tests address this manifest's rows by index: 0 automatic processing, 1 the metric switch, 2
// the region choice, 3 the token secret, 4 the configuration test. Adding or reordering settings
// in it shifts those numbers here.
constexpr const char* kWeather = lp::test::kWeatherManifest;

// Each test writes config.toml nowhere: the save succeeds, or fails when
// told to, and records what it was given.
struct SaveSpy {
  // One copy for each save that succeeded, so its size counts the saves; a refused save leaves no
  // entry.
  std::vector<config::Config> saved;
  // Read when a save happens, so a test can flip it midway and fail just the saves that follow.
  bool fail = false;
  // Initialised before the constructor's body runs, so it holds the saver that was in place before
  // the spy's own.
  std::function<Status(config::Config&)> before = configSaver();
  SaveSpy() {
    // The saver keeps a pointer to this object, so the spy must stay where it was built until its
    // destructor puts the earlier saver back.
    configSaver() = [this](config::Config& c) -> Status {
      if (fail) return Fail("disk full");
      saved.push_back(c);
      return Ok();
    };
  }
  ~SaveSpy() { configSaver() = before; }
};

// Member order matters: the save spy and the secrets guard are built before the plugin screen and
// destroyed after it, so both replacements are in place for the screen's whole life.
struct Screen {
  SaveSpy saves;
  SecretsGuard secrets;
  PluginScreen s;
  Screen() {
    // The test reply echoes the region and the secret as the script received them, which lets a
    // test read from the status what reached the plugin. The fallbacks "?" and "no token" show
    // that a value was not sent.
    s.addPlugin("weather", kWeather, R"(
if req["method"] == "plugin.test":
    reply({"message": "reached " + req.get("settings", {}).get("region", "?") + " with " + os.environ.get("LARKPOST_SECRET_TOKEN", "no token")})
else:
    reply()
)");
  }
  Model& m() { return s.m; }
  // Returns the handler's command without running it. Changes the handler makes itself show at
  // once; work left to the command, such as storing a secret, needs the result passed to drain.
  tui::Cmd key(const std::string& name) { return handlePluginSettingsKey(s.m, tui::KeyFromName(name)); }
  // The overlay is set first because opening the page records it as the place to go back to.
  // Draining the returned command delivers which secrets are present.
  void open() {
    s.m.overlay = Overlay::kPlugins;
    s.drain(openPluginSettings(s.m, "weather"));
  }
  // Rebuilds the rows on each call, so the text reflects the current configuration and secret
  // presence. An index past the last row throws from at().
  std::string row(int i) {
    auto rows = pluginSettingsRows(s.m, "weather");
    auto [label, value] = settingsRowText(s.m, "weather", rows.at(i));
    return label + "=" + value;
  }
};

TEST(PluginSettingsRows, FollowTheManifestAndTheEventManager) {
  SaveSpy saves;
  PluginScreen s;
  s.addPlugin("bare", "", "reply()");
  s.addPlugin("testonly", "capabilities = [\"plugin.test\"]", "reply()");
  s.addPlugin("eventonly", "events = [\"message.received\"]", "reply()");  // no metadata permission
  s.addPlugin("weather", kWeather, "reply()");
  struct Case {
    std::string id;
    std::vector<SettingsRowKind> kinds;
  };
  // An unknown id gives an empty row list, just as a plugin with nothing to configure does, so
  // callers need no separate existence check.
  for (const Case& c : {Case{"bare", {}}, Case{"testonly", {settingsRowTest}}, Case{"eventonly", {}},
                        Case{"weather", {settingsRowAuto, settingsRowSetting, settingsRowSetting, settingsRowSetting,
                                         settingsRowTest}},
                        Case{"missing", {}}}) {
    std::vector<SettingsRowKind> got;
    for (const auto& r : pluginSettingsRows(s.m, c.id)) got.push_back(r.kind);
    EXPECT_EQ(got, c.kinds) << c.id;
    // The page check has to agree with the row list, or the list would offer a page with nothing
    // on it.
    EXPECT_EQ(hasPluginSettingsPage(s.m, c.id), !c.kinds.empty()) << c.id;
  }
  EXPECT_EQ(pluginSettingsRows(s.m, "weather")[2].spec.Key, "region");

  // No page: nothing changes. The test row alone: a one-row page and no
  // presence to load.
  s.m.overlay = Overlay::kPlugins;
  // The returned command is empty for both plugins, so it can't tell a refused page from an opened
  // one; the overlay checked after each call does.
  EXPECT_FALSE(openPluginSettings(s.m, "bare"));
  EXPECT_EQ(s.m.overlay, Overlay::kPlugins);
  EXPECT_FALSE(openPluginSettings(s.m, "testonly"));
  EXPECT_EQ(s.m.overlay, Overlay::kPluginSettings);
  EXPECT_EQ(s.m.plugins->settings.pluginID, "testonly");
  EXPECT_EQ(s.m.plugins->settings.origin, Overlay::kPlugins);

  // Without a store there is no event manager, so no automatic row.
  PluginScreen noStore(0);
  // The fixture's handle and the model's are both dropped before the reload, so the plugins are
  // set up on a model without a store.
  noStore.store.reset();
  noStore.m.db.reset();
  // Written directly instead of through addPlugin, whose acceptance step dereferences the store to
  // record the grant.
  lp::test::WritePlugin(noStore.pluginsDir, "weather", lp::test::ManifestText("weather", kWeather),
                        lp::test::PyScript("reply()"));
  noStore.reload();
  EXPECT_EQ(pluginSettingsRows(noStore.m, "weather").front().kind, settingsRowSetting);
}

TEST(PluginSettingsKeys, SwitchesAndChoicesAreSavedAndWrap) {
  Screen t;
  t.open();
  EXPECT_EQ(t.row(1), "Metric units=[on]");  // the declared default
  EXPECT_EQ(t.row(2), "Region=‹ us ›");
  // The cursor starts on row 0, so one step down reaches the metric switch.
  t.key("down");
  t.key("space");
  EXPECT_EQ(t.row(1), "Metric units=[off]");
  // Exactly one save: moving the cursor writes nothing, and the toggle writes at once without a
  // separate save key.
  ASSERT_EQ(t.saves.saved.size(), 1u);
  // Switching off stores an explicit false. The declared default is on, so a missing value would
  // read as on again.
  EXPECT_EQ(t.saves.saved[0].PluginStoredSettings("weather").at("metric"), config::PluginValue(false));
  // The registry's copy follows, so the next request carries the value.
  EXPECT_EQ(t.m().plugins->settingsSrc->StoredSettings("weather").at("metric"), config::PluginValue(false));

  t.key("down");
  struct Step {
    const char* key;
    const char* want;
  };
  // Each step starts from the previous result: right and enter go forward from us to asia to eu,
  // left and h go back to asia and us, and x leaves a choice row alone.
  for (const Step& st : {Step{"right", "‹ asia ›"}, Step{"enter", "‹ eu ›"}, Step{"left", "‹ asia ›"},
                         Step{"h", "‹ us ›"}, Step{"x", "‹ us ›"}}) {
    t.key(st.key);
    EXPECT_EQ(t.row(2), std::string("Region=") + st.want) << st.key;
  }

  // Stored values that fit neither setting's type or choices: the defaults show and act.
  t.m().cfg.SetPluginSetting("weather", "metric", std::string("yes"));
  t.m().cfg.SetPluginSetting("weather", "region", std::string("mars"));
  EXPECT_EQ(t.row(1), "Metric units=[on]");
  EXPECT_EQ(t.row(2), "Region=‹ us ›");
  // Stepping starts from the default on display: us moves to asia, although the stored value is
  // still "mars" at this point.
  t.key("right");
  EXPECT_EQ(t.row(2), "Region=‹ asia ›");
  t.key("up");
  t.key("enter");
  EXPECT_EQ(t.row(1), "Metric units=[off]");

  // A failed save puts the configuration back and says why.
  t.saves.fail = true;
  // The whole configuration is copied, so the comparison below also catches a change left behind
  // outside this plugin's settings.
  const config::Config before = t.m().cfg;
  // This would turn the switch from off to on; the row still reading [off] below shows that the
  // change in memory was undone as well.
  t.key("enter");
  EXPECT_EQ(t.m().cfg, before);
  EXPECT_EQ(t.m().statusMsg, "couldn't save settings: disk full");
  EXPECT_TRUE(t.m().statusErr);
  EXPECT_EQ(t.row(1), "Metric units=[off]");
}

TEST(PluginSettingsKeys, CursorStopsAtTheEndsAndEscReturnsToTheList) {
  Screen t;
  t.open();
  t.key("up");
  EXPECT_EQ(t.m().plugins->settings.cursor, 0);
  // Nine steps are more than the five rows allow, so the cursor has to stop at index 4 and not
  // wrap to the top.
  for (int i = 0; i < 9; ++i) t.key("j");
  EXPECT_EQ(t.m().plugins->settings.cursor, 4);
  t.key("esc");
  EXPECT_EQ(t.m().overlay, Overlay::kPlugins);
}

// Follows one secret through its life: absent, typed, stored, sent to the plugin, left alone by
// two abandoned edits, and cleared.
TEST(PluginSettingsSecrets, TypedOnceStoredTrimmedShownOnlyAsPresent) {
  Screen t;
  t.open();
  EXPECT_EQ(t.row(3), "Access token=not set");  // presence arrived through the drain
  t.m().plugins->settings.cursor = 3;
  t.key("x");  // nothing to clear
  EXPECT_TRUE(t.secrets.store->calls.empty());

  t.key("enter");
  ASSERT_TRUE(t.m().plugins->settings.editing);
  t.s.drain(handlePluginSettingsKey(t.m(), tui::RunesKey("  tok-123456  ")));
  const std::string shown = Plain(renderPluginSettings(t.m()));
  // Searches the rendered text with styling removed, so a leak can't hide behind escape sequences
  // between the characters.
  EXPECT_EQ(shown.find("tok-123456"), std::string::npos) << shown;
  EXPECT_NE(shown.find("new value:"), std::string::npos) << shown;
  {
    // The input is the body's width less 4.
    const ManagerChrome ch = newManagerChrome(60, false, t.m().styles.Theme);
    const auto body = pluginSettingsContent(t.m(), ch, 60);
    // Stops the test before a negative cursor line is used as an index.
    ASSERT_GE(body.cursorLine, 0);
    // Styles are stripped and the width is counted in display cells, since escape sequences and
    // multi-byte characters would make a byte count too large.
    const std::string line = tui::Strip(body.lines[body.cursorLine]);
    const int input = tui::StringWidth(line) - 11 - tui::StringWidth(t.m().plugins->settings.input.prompt);
    EXPECT_GE(input, 56) << line;
    EXPECT_LE(input, 57) << line;  // the cursor cell at the end
  }
  // Draining runs the store command and feeds its result message back, which is what sets the
  // status and the row's presence.
  t.s.drain(t.key("enter"));
  EXPECT_FALSE(t.m().plugins->settings.editing);
  // The input is emptied after saving, so the typed secret doesn't linger in the model.
  EXPECT_EQ(t.m().plugins->settings.input.Value(), "");
  // Plugin id and setting key together form the entry's name, which keeps equal keys of two
  // plugins apart.
  EXPECT_EQ(t.secrets.store->values.at("weather:token"), "tok-123456");
  // The mask has twelve marks for a ten-character secret, so the row doesn't give away the length.
  EXPECT_EQ(t.row(3), "Access token=************");
  EXPECT_EQ(t.m().statusMsg, "token for plugin weather saved");

  // The plugin gets the secret and the stored settings with its request;
  // what it echoes of the secret comes back masked.
  t.m().plugins->settings.cursor = 4;
  t.s.drain(t.key("enter"));
  EXPECT_EQ(t.m().statusMsg, "plugin weather: reached us with ********");

  // Esc and an empty entry store nothing.
  t.m().plugins->settings.cursor = 3;
  // Two ways to give up an edit: text dropped with esc, and blanks confirmed with enter, which
  // trim to nothing. Neither may overwrite or delete the secret already stored.
  for (const char* text : {"abandoned-value", "   "}) {
    t.key("enter");
    handlePluginSettingsKey(t.m(), tui::RunesKey(text));
    t.s.drain(t.key(std::string(text) == "   " ? "enter" : "esc"));
    EXPECT_FALSE(t.m().plugins->settings.editing);
  }
  EXPECT_EQ(t.secrets.store->values.at("weather:token"), "tok-123456");

  t.s.drain(t.key("x"));
  EXPECT_EQ(t.row(3), "Access token=not set");
  EXPECT_EQ(t.m().statusMsg, "token for plugin weather cleared");
  EXPECT_FALSE(t.secrets.store->values.contains("weather:token"));
}

TEST(PluginSettingsSecrets, KeychainRefusalsAreShownAndChangeNothing) {
  Screen t;
  t.open();
  t.m().plugins->settings.cursor = 3;
  // Swapped in after the page was opened, so presence had already come from the fake store and the
  // row starts as "not set".
  setPluginSecrets(std::make_shared<KeyringPluginSecrets>());
  lp::test::ScopedEnv off("LARKPOST_DISABLE_KEYRING", "1");
  struct Case {
    const char* value;
    const char* status;
  };
  // The first value has seven characters but five once trimmed, so it fails the length rule. The
  // second has seven after trimming and gets as far as the disabled keychain.
  for (const Case& c : {Case{" abc12 ", "plugin secret not saved: secret must be at least 6 characters"},
                        Case{"abcdef1", "plugin secret not saved: system keychain unavailable: "}}) {
    t.key("enter");
    handlePluginSettingsKey(t.m(), tui::RunesKey(c.value));
    t.s.drain(t.key("enter"));
    EXPECT_TRUE(t.m().statusMsg.starts_with(c.status)) << t.m().statusMsg;
    EXPECT_TRUE(t.m().statusErr);
    EXPECT_EQ(t.row(3), "Access token=not set");
  }
}

TEST(PluginSettingsSecrets, PresenceNotLoadedYetAndResultsOfAnotherPlugin) {
  Screen t;
  t.m().overlay = Overlay::kPlugins;
  (void)openPluginSettings(t.m(), "weather");  // presence not delivered
  t.m().plugins->settings.cursor = 3;
  EXPECT_EQ(t.row(3), "Access token=…");
  // While presence is unknown, x must return no command: there is nothing yet to say a secret
  // exists to clear.
  EXPECT_FALSE(t.key("x"));

  // Results carry the plugin's id because they can arrive after the user has moved to another
  // page. The key is "token" here too, so the id alone has to reject them.
  handlePluginSettingsMsg(t.m(), PluginSecretPresenceMsg{"other", {{"token", true}}});
  EXPECT_EQ(t.row(3), "Access token=…");
  handlePluginSettingsMsg(t.m(), PluginSecretSavedMsg{"other", "token", false, std::nullopt});
  EXPECT_EQ(t.row(3), "Access token=…");
  handlePluginSettingsMsg(t.m(), PluginSecretPresenceMsg{"weather", {{"token", true}}});
  EXPECT_EQ(t.row(3), "Access token=************");
  // The list alternates key and label. "replace" and "clear" depend on the secret being present,
  // as the message just delivered says.
  const auto hints = pluginSettingsContent(t.m(), newManagerChrome(70, false, t.m().styles.Theme), 66).hints;
  EXPECT_EQ(hints, (std::vector<std::string>{"↑↓", "select", "enter", "replace", "x", "clear", "esc", "back"}));
}

TEST(PluginSettingsTest, OneRunAtATimeAndItsReplyOpensTheResult) {
  Screen t;
  t.open();
  t.m().plugins->settings.cursor = 4;
  // The command is held back undrained, which keeps the test in its running state for the checks
  // that follow.
  tui::Cmd first = t.key("enter");
  EXPECT_TRUE(first);
  EXPECT_EQ(t.row(4), "Test plugin configuration=testing…");
  EXPECT_EQ(t.m().statusMsg, "testing plugin weather…");
  // A second enter gives no command, so the plugin can't be started twice while a reply is
  // outstanding.
  EXPECT_FALSE(t.key("enter"));
  t.s.drain(first);
  EXPECT_FALSE(t.m().plugins->settings.testing);
  EXPECT_EQ(t.m().overlay, Overlay::kPluginResult);
  ASSERT_TRUE(t.m().plugins->result);
  EXPECT_EQ(t.m().plugins->result->subject, "configuration test");
  EXPECT_EQ(t.m().plugins->result->pluginName, "Test weather");
  EXPECT_NE(t.m().plugins->result->body.find("reached us with no token"), std::string::npos);
  // Closing the result goes to the main screen (it was not opened from Settings).
  t.s.key("esc");
  EXPECT_EQ(t.m().overlay, Overlay::kNone);

  // A failure, and a reply without a message.
  t.m().overlay = Overlay::kPluginSettings;
  // The error text is cleaned for the one-line status: the escape byte goes, leaving "[31m", and
  // the newline becomes a space. A failure leaves the settings page open.
  handlePluginSettingsMsg(t.m(), PluginTestResultMsg{"weather", {}, Error("plugin \"weather\": exited\x1b[31m badly\nnow")});
  EXPECT_EQ(t.m().statusMsg, "plugin test failed: plugin \"weather\": exited[31m badly now");
  EXPECT_EQ(t.m().overlay, Overlay::kPluginSettings);
  plugin::Response reply;
  // Valid JSON, but an array has no message field, so the summary falls back to the general text.
  reply.Data = R"(["not", "an object"])";
  handlePluginSettingsMsg(t.m(), PluginTestResultMsg{"weather", reply, std::nullopt});
  EXPECT_EQ(t.m().statusMsg, "plugin weather: test completed");
}

TEST(PluginTestSummary, MessageTextOrTestCompleted) {
  struct Case {
    std::string data, want;
  };
  // A blank, non-string or absent message and data that isn't JSON fall back to the same text.
  // Line breaks and tabs become single spaces, and 200 characters are cut to 159 plus the
  // ellipsis, 160 in all.
  const Case cases[] = {
      {R"({"message": "all good", "extra": 1})", "all good"},
      {R"({"message": "   "})", "test completed"},
      {R"({"message": 42})", "test completed"},
      {R"({"status": "ok"})", "test completed"},
      {"not json", "test completed"},
      {"", "test completed"},
      {R"({"message": "line one\nline\ttwo"})", "line one line two"},
      {"{\"message\": \"" + std::string(200, 'x') + "\"}", std::string(159, 'x') + "…"},
  };
  for (const Case& c : cases) {
    plugin::Response r;
    r.Data = c.data;
    EXPECT_EQ(pluginTestSummary(r), c.want) << c.data;
  }
}

TEST(PluginSettingsAuto, OnSwitchesOffAtOnceOffAsksFirst) {
  Screen t;
  t.open();
  EXPECT_EQ(t.row(0), "Auto-process new mail=[off]");
  // Asking must not change anything yet: the setting stays off and no save happens until the
  // confirmation is answered.
  t.key("enter");
  EXPECT_EQ(t.m().overlay, Overlay::kPluginConfirm);
  ASSERT_TRUE(t.m().plugins->confirm);
  EXPECT_EQ(t.m().plugins->confirm->kind, 4);
  EXPECT_EQ(t.m().plugins->confirm->pluginID, "weather");
  EXPECT_EQ(t.m().plugins->confirm->label, "Test weather");
  EXPECT_EQ(t.m().plugins->confirmOrigin, Overlay::kPluginSettings);
  EXPECT_FALSE(t.m().cfg.PluginAutoEvents("weather"));
  EXPECT_TRUE(t.saves.saved.empty());

  t.m().overlay = Overlay::kPluginSettings;
  // Set directly on the configuration, which skips the confirmation and leaves just the way back
  // to off under test.
  t.m().cfg.SetPluginAutoEvents("weather", true);
  EXPECT_EQ(t.row(0), "Auto-process new mail=[on]");
  EXPECT_TRUE(t.key("l"));  // the status clear
  EXPECT_FALSE(t.m().cfg.PluginAutoEvents("weather"));
  EXPECT_EQ(t.m().overlay, Overlay::kPluginSettings);
  EXPECT_EQ(t.m().statusMsg, "auto-processing for plugin weather is off");
}

TEST(PluginSettingsView, TheSelectedRowStaysInViewOnAShortScreen) {
  std::string many = "capabilities = [\"plugin.test\"]\n";
  // Thirty switches plus the test row make 31 rows, more than a 24-line screen can show. The
  // manifest names no events, so there is no automatic row and row 0 is Option 0.
  for (int i = 0; i < 30; ++i)
    many += "[[settings]]\nkey = \"k" + std::to_string(i) + "\"\nlabel = \"Option " + std::to_string(i) +
            "\"\ntype = \"bool\"\n";
  SaveSpy saves;
  PluginScreen s(0, 90, 24);
  s.addPlugin("many", many, "reply()");
  s.m.overlay = Overlay::kPlugins;
  (void)openPluginSettings(s.m, "many");
  std::string v = Plain(renderPluginSettings(s.m));
  EXPECT_NE(v.find("plugin settings"), std::string::npos);
  EXPECT_NE(v.find("Test many  (many)"), std::string::npos);
  EXPECT_EQ(v.find("Option 25"), std::string::npos);
  // Moving 25 rows down scrolls the page: Option 24, out of reach at the start, comes into view
  // and the plugin's title line leaves at the top.
  for (int i = 0; i < 25; ++i) handlePluginSettingsKey(s.m, tui::KeyFromName("down"));
  v = Plain(renderPluginSettings(s.m));
  EXPECT_NE(v.find("Option 24"), std::string::npos) << v;
  EXPECT_EQ(v.find("Test many  (many)"), std::string::npos);
  // Going back to row 0 must also bring back the title above it; scrolling just far enough to show
  // the row would leave the title hidden.
  for (int i = 0; i < 25; ++i) handlePluginSettingsKey(s.m, tui::KeyFromName("up"));
  v = Plain(renderPluginSettings(s.m));
  EXPECT_NE(v.find("Test many  (many)"), std::string::npos) << v;
}

}  // namespace
}  // namespace lp::ui::test
