// The plugin list's entries and keys, the stored-annotations view, the
// shared confirmation and the clean-up results.
#include <gtest/gtest.h>

#include "model_support.h"
#include "plugin/internal/confine.h"
#include "plugin/internal/spawn.h"
#include "plugin_screen.h"
#include "tui/style/text.h"
#include "ui/plugins/plugin_settings.h"
#include "weather_plugin.h"
#include "ui/model/plugin_msgs.h"
#include "ui/plugins/plugin_annotations.h"
#include "ui/plugins/plugin_catalog.h"
#include "ui/plugins/plugin_cleanup.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"
#include "support/status.h"

namespace lp::ui::test {
namespace {

// The last field of the row is left at its default, so two rows built from the same arguments can
// be compared as equal. The clean-up tests rely on this when they compare whole maps of rows.
db::PluginAnnotation Ann(const std::string& plugin, int64_t id, const std::string& key, const std::string& value,
                         std::optional<double> conf = std::nullopt) {
  return {plugin, id, key, value, conf, {}};
}

tui::KeyMsg K(const std::string& name) { return tui::KeyFromName(name); }

// Stores annotations and mirrors them in the model's cache.
void Store(PluginScreen& s, const std::string& plugin, int64_t id, std::vector<db::PluginAnnotation> anns) {
  ASSERT_OK(s.store->ReplacePluginAnnotations(plugin, id, anns));
  // The cache entry is read back from the store instead of being set to anns, because a message
  // can hold rows of several plugins. After storing for "gone" and then for "kept" on one message,
  // the entry must hold the rows of both.
  auto all = s.store->ListPluginAnnotations(id);
  ASSERT_OK(all);
  // A message without rows has no cache entry at all, not an entry with an empty vector. The tests
  // check for exactly that with contains().
  if (all->empty()) {
    s.m.plugins->annotations.erase(id);
  } else {
    s.m.plugins->annotations[id] = *all;
  }
}

// The plugins are added as beta, alpha but expected as alpha, beta, so the order does not come
// from the order of adding. Removed plugins follow, gone before zed.
TEST(PluginList, InstalledInRegistryOrderThenRemovedPluginsThatStillHaveData) {
  PluginScreen s;
  s.addPlugin("beta", "", "reply({})");
  s.addPlugin("alpha", "", "reply({})");
  // The counts decide which removed plugins appear: "gone" and "zed" have data and get a row,
  // "empty" has 0 and gets none. beta has no count here and is still listed, with 0, because it is
  // installed.
  s.m.plugins->counts = {{"alpha", 3}, {"zed", 2}, {"gone", 1}, {"empty", 0}};
  const auto entries = pluginListEntries(s.m);
  // This has to stop the test on a mismatch, since the loop below indexes the four rows of want by
  // the size of entries.
  ASSERT_EQ(entries.size(), 4u);
  struct Want {
    const char* id;
    bool installed;
    const char* label;
    int64_t count;
  } want[] = {{"alpha", true, "Test alpha", 3},
              {"beta", true, "Test beta", 0},
              {"gone", false, "plugin \"gone\"", 1},
              {"zed", false, "plugin \"zed\"", 2}};
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].pluginID, want[i].id) << i;
    EXPECT_EQ(entries[i].installed, want[i].installed) << i;
    EXPECT_EQ(entries[i].label, want[i].label) << i;
    EXPECT_EQ(entries[i].count, want[i].count) << i;
  }
  EXPECT_EQ(pluginDisplayName(s.m, "alpha"), "Test alpha");
  // For a plugin that is not installed the display name is the bare ID, without the quotes the
  // list puts around it. The newline becomes a blank, so the name cannot break a one-line label.
  EXPECT_EQ(pluginDisplayName(s.m, "gone\nx"), "gone x");
}

// On a machine that cannot make a plugin's world the list and the plugin's
// settings say that it does not run and why, in the warning colour.
TEST(PluginList, WhatIsNotEnforcedShowsInTheWarningColour) {
  // The colour profile outlives this test, so it is remembered here and put back at the end. True
  // colour is forced because the check below looks for the colour's escape parameters in the
  // rendered lines.
  const tui::Profile profile = tui::ColorProfile();
  tui::SetColorProfile(tui::Profile::kTrueColor);
  // A path that does not exist makes the sandbox unavailable whether or not the machine has
  // bubblewrap, which also fixes the reason quoted in the note.
  plugin::internal::SetBwrapForTesting("/nonexistent/bwrap");
  PluginScreen s;
  s.addPlugin("weather", lp::test::kWeatherManifest, "reply()");
  const std::string note = "Not run: its sandbox cannot be made on this machine (bubblewrap (bwrap) is not installed)";
  // Rendering a single letter yields the theme's own escape sequence, so no colour is written into
  // the test. The two bytes before the parameters, ESC and the bracket, are skipped and the text
  // up to the first m is kept: for parameters 38;2;1;2;3 the m is at index 12, which gives a
  // length of 10.
  const std::string x = tui::Style().Foreground(s.m.styles.Theme.WarningColor()).Render("x");
  const std::string warning = x.substr(2, x.find('m') - 2);  // "38;2;r;g;b"
  // The note is searched in the stripped text, because style codes could split it, but the styled
  // line is returned so that its colour can still be checked.
  auto noteLines = [&](const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (tui::Strip(l).find(note) != std::string::npos) out.push_back(l);
    return out;
  };
  const auto listed = noteLines(pluginListLines(s.m, 100).first);
  // The search goes line by line, so a wrapped note would not be found. The note has 89 characters
  // and the width is 100, which leaves room for it on one line.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_NE(listed[0].find(warning), std::string::npos);

  s.m.overlay = Overlay::kPlugins;
  s.drain(openPluginSettings(s.m, "weather"));
  const ManagerChrome ch = newManagerChrome(100, false, s.m.styles.Theme);
  const auto body = pluginSettingsContent(s.m, ch, 100);
  const auto shown = noteLines(body.lines);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find(warning), std::string::npos);
  // The selected row is still the one the cursor line names.
  const std::string label = settingsRowText(s.m, "weather", pluginSettingsRows(s.m, "weather").at(0)).first;
  // An empty label would be found in every line, and the check of the cursor line below would then
  // prove nothing.
  ASSERT_FALSE(label.empty());
  EXPECT_NE(tui::Strip(body.lines[body.cursorLine]).find(label), std::string::npos);

  plugin::internal::SetBwrapForTesting("");
  tui::SetColorProfile(profile);
}

// Follows one clearing from the key to the store: c only opens the dialog, y answers with a
// command, and drain runs that command and feeds its result back into Update, which patches cache,
// counts, cursor and status.
TEST(PluginList, ClearingARemovedPluginDropsItsEntryAndKeepsTheCursorOnTheList) {
  PluginScreen s;
  s.addPlugin("kept", "", "reply({})");
  // Both plugins annotate the same message, so the clearing has to pick rows by plugin and cannot
  // simply drop the whole message from the cache.
  const int64_t id = s.messages[0].ID;
  Store(s, "gone", id, {Ann("gone", id, "category", "news"), Ann("gone", id, "urgency", "high")});
  Store(s, "kept", id, {Ann("kept", id, "category", "bills")});
  // "gone" is not installed, so it only gets a row once its count of 2 has been loaded from the
  // store.
  s.drain(loadPluginAnnotationCountsCmd(s.store));
  EXPECT_TRUE(s.m.plugins->countsLoaded);
  s.m.overlay = Overlay::kPlugins;
  // The installed "kept" is row 0, which puts the removed "gone" on row 1.
  s.m.plugins->listCursor = 1;

  // No command comes back at this point, so nothing is deleted before the user has confirmed.
  EXPECT_FALSE(handlePluginListKey(s.m, K("c")));
  ASSERT_EQ(s.m.overlay, Overlay::kPluginConfirm);
  ASSERT_TRUE(s.m.plugins->confirm);
  EXPECT_EQ(s.m.plugins->confirm->kind, confirmClearPlugin);
  EXPECT_EQ(s.m.plugins->confirmOrigin, Overlay::kPlugins);
  std::string dialog = Plain(renderPluginConfirm(s.m));
  EXPECT_NE(dialog.find("clear annotations?"), std::string::npos);
  EXPECT_NE(dialog.find("Clear all stored annotations from plugin \"gone\"?"), std::string::npos) << dialog;
  EXPECT_EQ(dialog.find("stays installed"), std::string::npos) << "a removed plugin is not installed";

  s.drain(handlePluginConfirm(s.m, K("y")));
  EXPECT_EQ(s.m.overlay, Overlay::kPlugins);
  EXPECT_FALSE(s.m.plugins->confirm);
  EXPECT_EQ(s.m.statusMsg, "cleared all stored annotations from plugin \"gone\"");
  const auto entries = pluginListEntries(s.m);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].pluginID, "kept");
  // The cursor stood on row 1, which no longer exists, so it is moved back to the only row left.
  // The next c therefore acts on "kept".
  EXPECT_EQ(s.m.plugins->listCursor, 0);
  EXPECT_EQ(s.m.plugins->annotations.at(id), *s.store->ListPluginAnnotations(id)) << "the cache is patched";
  EXPECT_EQ(s.store->ListPluginAnnotations(id)->size(), 1u);
  EXPECT_TRUE(s.store->GetMessage(id).has_value()) << "mail is never touched";

  // The installed plugin's dialog says it stays.
  EXPECT_FALSE(handlePluginListKey(s.m, K("c")));
  dialog = Plain(renderPluginConfirm(s.m));
  EXPECT_NE(dialog.find("The plugin stays installed."), std::string::npos) << dialog;
  // Dismissing returns no command, so there is nothing to drain, and the screen goes back to where
  // the dialog was opened.
  EXPECT_FALSE(handlePluginConfirm(s.m, K("esc")));
  EXPECT_EQ(s.m.overlay, Overlay::kPlugins);
  EXPECT_EQ(s.store->ListPluginAnnotations(id)->size(), 1u) << "dismissing clears nothing";
}

// With no plugin installed and no counts the list has no row, so the cursor of 0 points at nothing
// and the keys have to check for that before they use it.
TEST(PluginList, KeysThatNeedAnEntryDoNothingWithoutOne) {
  PluginScreen s;
  s.m.overlay = Overlay::kPlugins;
  for (const char* key : {"s", "enter", "c"}) {
    EXPECT_FALSE(handlePluginListKey(s.m, K(key))) << key;
    EXPECT_EQ(s.m.overlay, Overlay::kPlugins) << key;
    EXPECT_FALSE(s.m.plugins->confirm) << key;
  }
  // Without rows there is no cursor to move, so down changes the scroll instead. Five presses
  // reach the limit only while pluginMaxScroll is at most 5 for this screen; a longer empty page
  // would need more.
  for (int i = 0; i < 5; ++i) (void)handlePluginListKey(s.m, K("down"));
  EXPECT_EQ(s.m.plugins->scroll, pluginMaxScroll(s.m)) << "down only scrolls, up to the limit";
  (void)handlePluginListKey(s.m, K("up"));
  // The lower bound of 0 covers a page that fits the screen, where the limit itself is 0 and up
  // has nowhere to go.
  EXPECT_EQ(s.m.plugins->scroll, std::max(pluginMaxScroll(s.m) - 1, 0));

  // c on an entry without stored data does nothing either.
  s.addPlugin("p", "", "reply({})");
  s.m.overlay = Overlay::kPlugins;
  EXPECT_FALSE(handlePluginListKey(s.m, K("c")));
  EXPECT_EQ(s.m.overlay, Overlay::kPlugins);

  // The returned command is only checked for presence and never run, which is why the catalog is
  // still loading afterwards.
  EXPECT_TRUE(handlePluginListKey(s.m, K("b"))) << "the catalog still opens and fetches";
  EXPECT_EQ(s.m.overlay, Overlay::kCatalog);
  EXPECT_EQ(s.m.catalog->origin, Overlay::kPlugins);
  EXPECT_TRUE(s.m.catalog->loading);
}

TEST(PluginList, EscReturnsWhereTheListWasOpenedFrom) {
  PluginScreen s;
  s.m.overlay = Overlay::kPlugins;
  s.m.plugins->listOrigin = Overlay::kSettings;
  // The annotations view uses this same scroll field, so the list has to reset it on leaving or
  // the next view could open part of the way down.
  s.m.plugins->scroll = 2;
  EXPECT_FALSE(handlePluginListKey(s.m, K("esc")));
  EXPECT_EQ(s.m.overlay, Overlay::kSettings);
  EXPECT_EQ(s.m.plugins->scroll, 0);
}

TEST(AnnotationsView, KeysClearOnePluginOrAllOfTheMessage) {
  PluginScreen s;
  s.addPlugin("p", "", "reply({})");
  const int64_t id = s.messages[0].ID;
  // The view takes its message from this field; the keys below act on that message and not on a
  // selection in the mail list.
  s.m.plugins->annotationsFor = id;
  s.m.overlay = Overlay::kAnnotations;
  for (const char* key : {"c", "C"}) {
    EXPECT_FALSE(handleAnnotationsKey(s.m, K(key))) << key;
    EXPECT_EQ(s.m.overlay, Overlay::kAnnotations) << key << ": nothing cached, nothing to clear";
  }
  (void)handleAnnotationsKey(s.m, K("e"));
  EXPECT_EQ(s.m.overlay, Overlay::kClassification) << "the classification editor opens without annotations too";

  Store(s, "p", id, {Ann("p", id, "category", "news")});
  // A second plugin on the message gives the view two groups, p at index 0 and q at index 1.
  // annCursor counts groups, not lines.
  Store(s, "q", id, {Ann("q", id, "urgency", "high")});
  s.m.overlay = Overlay::kAnnotations;
  s.m.plugins->scroll = 1;
  (void)handleAnnotationsKey(s.m, K("up"));
  EXPECT_EQ(s.m.plugins->scroll, 1) << "up on the first group leaves the scroll alone";
  (void)handleAnnotationsKey(s.m, K("down"));
  EXPECT_EQ(s.m.plugins->annCursor, 1);
  (void)handleAnnotationsKey(s.m, K("c"));
  ASSERT_TRUE(s.m.plugins->confirm);
  EXPECT_EQ(s.m.plugins->confirm->kind, confirmClearPluginOnMessage);
  // c acts on the group under the cursor, which down has just moved from p to q.
  EXPECT_EQ(s.m.plugins->confirm->pluginID, "q");
  EXPECT_EQ(s.m.plugins->confirm->messageID, id);
  EXPECT_EQ(s.m.plugins->confirmOrigin, Overlay::kAnnotations);

  // Enter confirms in the same way as y does elsewhere in these tests.
  s.drain(handlePluginConfirm(s.m, K("enter")));
  EXPECT_EQ(s.m.overlay, Overlay::kAnnotations);
  EXPECT_EQ(s.m.statusMsg, "cleared q annotations from this message");
  EXPECT_EQ(annotationGroups(s.m), (std::vector<std::string>{"p"}));
  EXPECT_EQ(s.m.plugins->annCursor, 0) << "clamped to the one group left";

  (void)handleAnnotationsKey(s.m, K("C"));
  // C takes the whole message whatever group the cursor is on, so its action has a kind of its
  // own.
  EXPECT_EQ(s.m.plugins->confirm->kind, confirmClearMessage);
  EXPECT_NE(Plain(renderPluginConfirm(s.m)).find("Clear all plugin annotations from this message?"), std::string::npos);
  s.drain(handlePluginConfirm(s.m, K("y")));
  EXPECT_FALSE(s.m.plugins->annotations.contains(id)) << "the reader shows no annotations for it";
  EXPECT_TRUE(s.store->ListPluginAnnotations(id)->empty());
  EXPECT_EQ(s.m.statusMsg, "cleared all plugin annotations from this message");

  (void)handleAnnotationsKey(s.m, K("esc"));
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
}

TEST(CleanupResults, FailuresLeaveCacheAndCountsAlone) {
  PluginScreen s(2);
  const int64_t a = s.messages[0].ID, b = s.messages[1].ID;
  // The cache and the counts agree at the start: p has one row on each of two messages, q has one
  // row on the first.
  s.m.plugins->annotations = {{a, {Ann("p", a, "k", "v"), Ann("q", a, "k", "v")}}, {b, {Ann("p", b, "k", "v")}}};
  s.m.plugins->counts = {{"p", 2}, {"q", 1}};

  (void)s.m.Update(PluginAnnotationCountsMsg{{}, Error("database is locked")});
  EXPECT_EQ(s.m.statusMsg, "could not load plugin annotation counts: database is locked");
  EXPECT_TRUE(s.m.statusErr);
  // A failed load carries an empty map, which must not replace the counts already known.
  EXPECT_EQ(s.m.plugins->counts.size(), 2u);

  // The message carries the action it answers, because Update needs the plugin's ID and label to
  // patch the cache and word the status. With an error set, the action must not be applied.
  PluginAnnotationsClearedMsg failed;
  failed.Action.kind = confirmClearPlugin;
  failed.Action.pluginID = "p";
  failed.Err = Error("no database");
  (void)s.m.Update(failed);
  EXPECT_EQ(s.m.statusMsg, "clearing annotations failed: no database");
  EXPECT_EQ(s.m.plugins->annotations.size(), 2u);

  // A deletion whose re-count failed still patches the cache.
  PluginAnnotationsClearedMsg done;
  done.Action.kind = confirmClearPlugin;
  done.Action.pluginID = "p";
  done.Action.label = "Test p";
  (void)s.m.Update(done);
  EXPECT_EQ(s.m.statusMsg, "cleared all stored annotations from Test p");
  EXPECT_FALSE(s.m.statusErr);
  // Message b held rows of p only, so its entry disappears completely, while message a keeps its
  // row of q.
  EXPECT_EQ(s.m.plugins->annotations, (std::map<int64_t, std::vector<db::PluginAnnotation>>{{a, {Ann("q", a, "k", "v")}}}));
  // Update does not work the counts out from the patched cache: without a new count p stays at 2
  // although its rows are gone.
  EXPECT_EQ(s.m.plugins->counts, (std::map<std::string, int64_t>{{"p", 2}, {"q", 1}}));
}

TEST(Confirmation, DismissingARunOverManyMessagesDropsThePickedMessages) {
  PluginScreen s;
  // Only the number of picked messages matters here, so twelve blank entries are enough.
  s.m.plugins->pickerMetas.resize(12);
  s.m.plugins->pickerScope = {"12 messages in INBOX", true};
  PluginConfirmAction a;
  a.kind = confirmBulkRun;
  a.pluginID = "p";
  a.label = "Test p";
  a.count = 12;
  // The confirmation is placed in the model by hand, which skips the picker. confirmOrigin keeps
  // its default, so dismissing closes the overlay altogether.
  s.m.plugins->confirm = a;
  s.m.overlay = Overlay::kPluginConfirm;
  const std::string dialog = Plain(renderPluginConfirm(s.m));
  EXPECT_NE(dialog.find("run plugin?"), std::string::npos);
  EXPECT_NE(dialog.find("Run Test p on 12 messages?"), std::string::npos) << dialog;
  EXPECT_FALSE(handlePluginConfirm(s.m, K("x"))) << "other keys change nothing";
  EXPECT_TRUE(s.m.plugins->confirm);
  EXPECT_FALSE(handlePluginConfirm(s.m, K("n")));
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  // The picked messages and their scope belong to the run that was asked about; left behind, they
  // would still be there after the run was refused.
  EXPECT_TRUE(s.m.plugins->pickerMetas.empty());
  EXPECT_TRUE(s.m.plugins->pickerScope.label.empty());
  EXPECT_FALSE(s.m.plugins->running.size()) << "nothing runs";
}

TEST(AnnotationNote, OneLinePerOutcome) {
  plugin::MessageMetadataResult r;
  struct Case {
    plugin::AnnotationOutcome outcome;
    size_t returned;
    const char* err;
    const char* note;
  } cases[] = {
      {plugin::AnnotationsIgnored, 2, nullptr, "annotations: 2 ignored; this plugin lacks the annotations permission"},
      {plugin::AnnotationsIgnored, 0, nullptr, ""},
      {plugin::AnnotationsStored, 0, nullptr,
       "annotations: none returned; this plugin's previous annotations were cleared"},
      {plugin::AnnotationsStored, 3, nullptr, "annotations: 3 stored"},
      {plugin::AnnotationsRejected, 1, "annotation 1: bad key\n\"X\"",
       "annotations rejected, nothing changed: annotation 1: bad key \"X\""},
      {plugin::AnnotationsNotSaved, 1, "replace plugin annotations: disk full",
       "annotations not saved, nothing changed: replace plugin annotations: disk full"},
  };
  // One result is reused for every case, so each round sets all three fields. Storing zero
  // annotations still gives a note because the old ones were cleared, while ignoring zero gives
  // none, and a newline in the error becomes a blank to keep the note on one line.
  for (const auto& c : cases) {
    r.Outcome = c.outcome;
    r.Annotations.assign(c.returned, plugin::Annotation{"k", "v", std::nullopt});
    r.AnnotationErr = c.err ? std::optional<Error>(Error(c.err)) : std::nullopt;
    EXPECT_EQ(annotationNote(r), c.note);
  }
}

// The lines of the view, without styles.
std::vector<std::string> ViewLines(const Model& m, int width, std::vector<int>* starts = nullptr) {
  const auto chrome = newManagerChrome(width, m.styles.PlainUI, m.styles.Theme);
  auto [lines, st] = annotationLines(m, width, chrome);
  // The starts are the line indexes at which the plugin groups begin; callers use them to find a
  // group's heading and the rows after it.
  if (starts) *starts = st;
  for (auto& l : lines) l = Plain(l);
  return lines;
}

TEST(AnnotationsView, EmptyMessageIsOneLine) {
  PluginScreen s;
  s.m.plugins->annotationsFor = s.messages[2].ID;
  // The vector starts with a value in it, so finding it empty afterwards proves that the view
  // returned no starts, not that the vector was left untouched.
  std::vector<int> starts = {7};
  EXPECT_EQ(ViewLines(s.m, 60, &starts), (std::vector<std::string>{"no annotations"}));
  EXPECT_TRUE(starts.empty());
}

TEST(AnnotationsView, GroupsByPluginWithKeyColumnConfidenceAndEffectiveClassification) {
  PluginScreen s;
  s.addPlugin("mine", "", "reply({})");
  const int64_t id = s.messages[2].ID;
  s.m.plugins->annotationsFor = id;
  const std::string longKey(30, 'k');
  // The three rows cover a low confidence, a full one and none at all, spread over a removed and
  // an installed plugin.
  s.m.plugins->annotations[id] = {Ann("gone", id, "category", "news", 0.05), Ann("mine", id, longKey, "yes", 1.0),
                                 Ann("mine", id, "urgency", "low")};
  s.m.plugins->overrides[id]["urgency"] = db::ClassificationOverride{id, "urgency", "high", {}};
  std::vector<int> starts;
  const auto lines = ViewLines(s.m, 60, &starts);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NE(lines[static_cast<size_t>(starts[0])].find("gone (not installed)"), std::string::npos);
  EXPECT_NE(lines[static_cast<size_t>(starts[1])].find("Test mine  (mine)"), std::string::npos);
  // The line right after a group's heading is its first annotation.
  const std::string& first = lines[static_cast<size_t>(starts[0]) + 1];
  EXPECT_NE(first.find("  category  "), std::string::npos) << first;
  EXPECT_EQ(first.substr(first.size() - 6), "    5%") << "two blanks, then 5% right-aligned in three places";
  const std::string& cut = lines[static_cast<size_t>(starts[1]) + 1];
  // The key of 30 letters is cut to 23 and an ellipsis, 24 places in all, so the value column
  // stays aligned.
  EXPECT_NE(cut.find(std::string(23, 'k') + "…  yes"), std::string::npos) << cut;
  EXPECT_EQ(cut.substr(cut.size() - 4), "100%");
  auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
  // Only the end of the line is compared, so whatever a row shows in front of the text does not
  // matter; has() above wants the whole line.
  auto hasRow = [&](const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(text); });
  };
  EXPECT_TRUE(has("User overrides"));
  EXPECT_TRUE(hasRow("  urgency  high  [user]"));
  EXPECT_FALSE(hasRow("category  news  [user]")) << "only the keys with an override";
  EXPECT_TRUE(has("Effective"));
  // Keys are padded to the longest one in the section, needs_reply with 11 letters, plus two
  // blanks. So urgency is followed by six blanks and category by five, and the values line up at
  // place 13.
  EXPECT_TRUE(hasRow("  urgency      high")) << "the user's word wins over the plugin's low";
  EXPECT_TRUE(hasRow("  category     news"));
  // No plugin and no override sets this key, yet the section still shows it with its default.
  EXPECT_TRUE(hasRow("  needs_reply  false"));
}

}  // namespace
}  // namespace lp::ui::test
