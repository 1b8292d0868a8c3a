// The palette's plugin entries, the plugin overlays' sizes and scroll
// bounds, and what the list, picker and result overlays draw.
#include <gtest/gtest.h>

#include <algorithm>

#include "model_support.h"
#include "plugin_screen.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"
#include "ui/sidebar/sidebar_state.h"

namespace lp::ui::test {
namespace {

// Metadata access lets the plugin run on messages; the annotations permission lets it store tags.
constexpr const char* kTagger = "[permissions]\nmessage_metadata = true\nannotations = true";

std::vector<std::string> ids(const std::vector<CommandItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Returns a pointer into the given vector, or null when the id is absent. Callers that pass a
// temporary list may use the result only within the same expression, as the list is gone after it.
const CommandItem* item(const std::vector<CommandItem>& items, const std::string& id) {
  for (const auto& i : items) {
    if (i.id == id) return &i;
  }
  return nullptr;
}

// Styling is removed so searches see plain text, and each line ends in a newline so a match can't
// run from one line into the next.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += Plain(l) + "\n";
  return out;
}

TEST(PluginPalette, WithoutPluginsOnlyTheClassificationEntriesShow) {
  PluginScreen s;
  s.reload();
  auto got = ids(pluginCommandItems(s.m, true));
  for (const char* id : {"plugins", "plugin-run", "plugin-run-last", "plugin-reclassify-view", "plugin-cancel"}) {
    EXPECT_FALSE(has(got, id)) << id;
  }
  EXPECT_TRUE(has(got, "classification-correct"));
  EXPECT_FALSE(has(got, "plugin-annotations"));
  // Stored annotations are enough to bring up their entry, even with no plugin installed, because
  // old tags can outlive the plugin that wrote them.
  s.m.plugins->annotations[s.messages[0].ID] = {db::PluginAnnotation{"x", s.messages[0].ID, "k", "v", std::nullopt, {}}};
  EXPECT_TRUE(has(ids(pluginCommandItems(s.m, true)), "plugin-annotations"));
  // The run key is not a plugin command then.
  s.key("p");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
}

TEST(PluginPalette, AFailedPluginDirectoryShowsTheEntriesAndTheRunExplainsWhyNothingRuns) {
  PluginScreen s;
  // The manifest is rejected for its id, leaving a directory with an error and no usable plugin.
  lp::test::WriteTextFile(s.pluginsDir + "/broken/plugin.toml", "id = \"Bad Id\"\n");
  s.reload();
  auto items = pluginCommandItems(s.m, true);
  EXPECT_TRUE(item(items, "plugins"));
  ASSERT_TRUE(item(items, "plugin-run"));
  EXPECT_EQ(item(items, "plugin-run")->label, "Run plugin on current message…");
  // The returned command is ignored; the explanation is set in the status by the call itself.
  executePluginCommand(s.m, "plugin-run");
  EXPECT_EQ(s.m.statusMsg, "no plugins have permission to read message metadata");
}

TEST(PluginPalette, EntriesFollowTheLastPluginTheViewAndTheBulkRun) {
  PluginScreen s;
  s.addPlugin("tagger", kTagger, "reply({})");
  auto items = pluginCommandItems(s.m, true);
  EXPECT_FALSE(item(items, "plugin-run-last"));
  ASSERT_TRUE(item(items, "plugin-reclassify-view"));
  // Position 0 means the label starts with this text; the name of the view follows it. The 3 is
  // the number of messages in the fixture's folder.
  EXPECT_EQ(item(items, "plugin-reclassify-view")->label.find("Run plugin on all 3 messages in "), 0u)
      << item(items, "plugin-reclassify-view")->label;

  // Set by hand, so the entry can be checked without running a plugin first.
  s.m.plugins->last = "tagger";
  items = pluginCommandItems(s.m, true);
  ASSERT_TRUE(item(items, "plugin-run-last"));
  EXPECT_EQ(item(items, "plugin-run-last")->label, "Run Test tagger again on current message…");
  // Without a target and no open message the run entries are disabled.
  items = pluginCommandItems(s.m, false);
  EXPECT_FALSE(item(items, "plugin-run")->enabled);
  EXPECT_FALSE(item(items, "plugin-run-last")->enabled);

  // A reload forgets the last plugin; the command then does nothing.
  s.reload();
  EXPECT_FALSE(item(pluginCommandItems(s.m, true), "plugin-run-last"));
  EXPECT_FALSE(executePluginCommand(s.m, "plugin-run-last"));
  EXPECT_EQ(s.m.overlay, Overlay::kNone);

  // A stand-alone run record, with no plugin behind it, supplies the counts in the cancel entry's
  // label. The model shares the same object, so later changes through this pointer reach it.
  auto bulk = std::make_shared<PluginBulkRun>();
  bulk->done = 2;
  bulk->total = 5;
  s.m.plugins->bulk = bulk;
  ASSERT_TRUE(item(pluginCommandItems(s.m, true), "plugin-cancel"));
  EXPECT_EQ(item(pluginCommandItems(s.m, true), "plugin-cancel")->label, "Cancel plugin run (2 / 5)");
  // The entry goes as soon as cancelling is requested, even though the run is still attached to
  // the model, so it can't be cancelled twice.
  bulk->cancelled = true;
  EXPECT_FALSE(item(pluginCommandItems(s.m, true), "plugin-cancel"));
}

TEST(PluginPalette, TheOutboxRowHasNoViewTargets) {
  PluginScreen s;
  s.addPlugin("tagger", kTagger, "reply({})");
  EXPECT_EQ(viewTargets(s.m).size(), 3u);
  SidebarRow outbox;
  outbox.kind = SidebarRowKind::kOutbox;
  s.m.sidebar->sidebarRows.push_back(outbox);
  // Selects the row just appended, which is the last one.
  s.m.sidebar->sidebarCursor = static_cast<int>(s.m.sidebar->sidebarRows.size()) - 1;
  // The message list still holds the folder's three messages; the selected sidebar row alone
  // decides that there are no targets.
  EXPECT_TRUE(viewTargets(s.m).empty());
  EXPECT_FALSE(item(pluginCommandItems(s.m, true), "plugin-reclassify-view"));
}

TEST(PluginOverlays, SizesFollowTheOverlayAndTheScreen) {
  struct Case {
    int w, h;
    Overlay overlay;
    bool viewResult;
    int wantW, wantH;
  };
  // Width and height are the screen's less 4, up to a limit for each overlay: 60x20 gives 56x16,
  // while 200x60 is capped at 64x20 for the picker. A result with a view gets 110 columns and the
  // full 60 - 4 = 56 lines. A 3x2 screen would go negative and is held at 1x1.
  const Case cases[] = {
      {60, 20, Overlay::kRunPlugin, false, 56, 16},     {60, 20, Overlay::kPlugins, false, 56, 16},
      {40, 30, Overlay::kRunPlugin, false, 36, 20},     {200, 60, Overlay::kRunPlugin, false, 64, 20},
      {200, 60, Overlay::kPluginResult, false, 84, 32}, {200, 60, Overlay::kPluginResult, true, 110, 56},
      {200, 60, Overlay::kAnnotations, false, 80, 28},  {200, 60, Overlay::kPluginConfirm, false, 74, 32},
      {3, 2, Overlay::kPlugins, false, 1, 1},
  };
  PluginScreen s(0);
  for (const auto& c : cases) {
    s.m.width = c.w;
    s.m.height = c.h;
    s.m.overlay = c.overlay;
    // Cleared for each case, so a view from an earlier row can't widen a later one.
    s.m.plugins->result.reset();
    if (c.viewResult) {
      s.m.plugins->result = PluginResult{};
      // An empty view is enough: its presence, not its content, selects the larger size.
      s.m.plugins->result->view = std::make_shared<pluginquery::View>();
    }
    auto [w, h] = pluginOverlaySize(s.m);
    EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h << " overlay " << c.overlay;
    EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h << " overlay " << c.overlay;
  }
}

TEST(PluginOverlays, AnEmptyListShowsOneLineAndTheBrowseHint) {
  PluginScreen s(0);
  s.reload();
  auto [lines, firsts] = pluginListLines(s.m, 70);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(Plain(lines[0]).find("no plugins installed. Press b to browse the available ones."), std::string::npos)
      << Plain(lines[0]);
  EXPECT_TRUE(firsts.empty());
  EXPECT_EQ(pluginListHintPairs(s.m), (std::vector<std::string>{"↑↓", "select", "b", "browse available"}));

  // The panel keeps its footer at the bottom: blank lines fill the body.
  s.m.overlay = Overlay::kPlugins;
  std::string panel = Plain(renderPluginOverlay(s.m));
  // Counted out, that is 1 + (h - 3) + 1 + 2 = h + 1 lines, with the frame taking two. The 1 added
  // to the newline count is for the last line, which has no newline after it.
  auto [w, h] = pluginOverlaySize(s.m);
  // A blank line, the visible lines (h - 3), the footer, and the frame.
  EXPECT_EQ(std::count(panel.begin(), panel.end(), '\n') + 1, h + 1) << panel;
  EXPECT_NE(panel.find("plugins"), std::string::npos);
  EXPECT_NE(panel.find("esc close"), std::string::npos) << panel;
  EXPECT_EQ(pluginMaxScroll(s.m), 0);
  // With nothing to scroll, a step down has to leave the offset at 0 and not move the single line
  // out of view.
  s.key("j");
  EXPECT_EQ(s.m.plugins->scroll, 0);
}

TEST(PluginOverlays, TheListShowsPluginsPermissionsErrorsAndCountsInThePlainLook) {
  PluginScreen s(0);
  s.addPlugin("tagger", "description = \"Tags invoices\"\nversion = \"1.2\"\n[permissions]\nmessage_metadata = true\n"
                        "analytics_read = true",
              "reply({})");
  lp::test::WriteTextFile(s.pluginsDir + "/broken/plugin.toml", "id = \"Bad Id\"\n");
  s.reload();
  // The plain look replaces symbols with words and ASCII marks, which are what the searches below
  // look for.
  s.m.styles.PlainUI = true;
  std::string text = joined(pluginListLines(s.m, 70).first);
  EXPECT_NE(text.find("OK Test tagger"), std::string::npos) << text;
  EXPECT_NE(text.find("Tags invoices"), std::string::npos) << text;
  EXPECT_NE(text.find("Version 1.2"), std::string::npos) << text;
  EXPECT_NE(text.find("+ Message details (sender, subject, date)"), std::string::npos) << text;
  // Permissions are not treated alike: saving tags is listed with a minus when it isn't asked for,
  // while reading conversations is left out altogether.
  EXPECT_NE(text.find("- Save tags"), std::string::npos) << text;
  EXPECT_NE(text.find("+ Read statistics"), std::string::npos) << text;
  EXPECT_EQ(text.find("Read conversations"), std::string::npos) << text;
  EXPECT_NE(text.find("ERR broken"), std::string::npos) << text;
  EXPECT_EQ(text.find("Stored tags"), std::string::npos) << text;  // counts not loaded yet

  // "gone" has stored tags but no installed plugin, which is what puts it in the section for
  // removed plugins.
  s.m.plugins->counts = {{"tagger", 2}, {"gone", 5}};
  // Until this flag is set the list shows no counts at all, so a count that hasn't arrived isn't
  // mistaken for zero.
  s.m.plugins->countsLoaded = true;
  text = joined(pluginListLines(s.m, 70).first);
  EXPECT_NE(text.find("Stored tags  2"), std::string::npos) << text;
  EXPECT_NE(text.find("Stored data from removed plugins"), std::string::npos) << text;
  EXPECT_NE(text.find("... gone"), std::string::npos) << text;
  EXPECT_NE(text.find("Stored tags  5"), std::string::npos) << text;

  // The removed plugin's entry offers clearing, not a report or settings.
  s.m.plugins->listCursor = 1;
  auto hints = pluginListHintPairs(s.m);
  EXPECT_TRUE(has(hints, "clear stored"));
  EXPECT_FALSE(has(hints, "run report"));
  EXPECT_FALSE(has(hints, "settings"));
}

TEST(PluginOverlays, APickerInFortyColumnsCutsItsNamesAndKeepsTheCursorRowInView) {
  PluginScreen s(1, 40, 14);
  // Eight plugins are written first and discovered with one reload. No grants are recorded; asking
  // for message metadata alone, they are still offered by the picker.
  for (const char* id : {"aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh"}) {
    lp::test::WritePlugin(s.pluginsDir, id,
                          lp::test::ManifestText(id, "description = \"a rather long description of what it does\"\n"
                                                     "[permissions]\nmessage_metadata = true"),
                          lp::test::PyScript("reply({})"));
  }
  s.reload();
  s.drain(executePluginCommand(s.m, "plugin-run"));
  ASSERT_EQ(s.m.overlay, Overlay::kRunPlugin);
  auto [w, h] = pluginOverlaySize(s.m);
  ASSERT_EQ(w, 36);
  ASSERT_EQ(h, 10);
  // Seven steps from the first plugin reach the eighth, hh. With five rows in view, dd to hh
  // remain and aa is scrolled off.
  for (int i = 0; i < 7; ++i) s.key("down");
  std::string body = Plain(renderPluginPicker(s.m, w, h));
  EXPECT_NE(body.find("Run plugin on message: subject 1"), std::string::npos) << body;
  EXPECT_NE(body.find("Test hh"), std::string::npos) << body;  // the cursor row is shown
  EXPECT_EQ(body.find("Test aa"), std::string::npos) << body;  // 5 rows: the first ones scrolled away
  EXPECT_NE(body.find("enter run"), std::string::npos) << body;
  // The body has to fill its height exactly, or the frame drawn around it would change size while
  // scrolling.
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n') + 1, h) << body;
}

TEST(PluginOverlays, DetailsToggleWithDAndScrollStaysInBounds) {
  PluginScreen s(0);
  PluginResult r;
  r.pluginID = "tagger";
  r.pluginName = "Tagger";
  r.card = ResultCard{};
  r.card->title = "Tagger looked at it";
  // Sixty lines are more than the panel can hold, so the details view has something to scroll.
  for (int i = 0; i < 60; ++i) r.details.push_back("detail line " + std::to_string(i));
  s.m.plugins->result = r;
  s.m.overlay = Overlay::kPluginResult;
  std::string panel = Plain(renderPluginOverlay(s.m));
  EXPECT_NE(panel.find("Tagger looked at it"), std::string::npos) << panel;
  EXPECT_NE(panel.find("d details"), std::string::npos) << panel;
  EXPECT_EQ(panel.find("c copy"), std::string::npos) << panel;  // a card is not exported

  s.key("d");
  EXPECT_TRUE(s.m.plugins->result->showDetails);
  panel = Plain(renderPluginOverlay(s.m));
  EXPECT_NE(panel.find("detail line 0"), std::string::npos) << panel;
  EXPECT_NE(panel.find("d summary"), std::string::npos) << panel;
  int max = pluginMaxScroll(s.m);
  EXPECT_GT(max, 0);
  // Far more steps than there are lines, so the offset has to stop at the limit worked out above
  // instead of growing unseen.
  for (int i = 0; i < 100; ++i) s.key("down");
  EXPECT_EQ(s.m.plugins->scroll, max);
  s.key("d");
  // Switching views resets the offset; one kept from the long details could lie beyond the end of
  // the short summary.
  EXPECT_EQ(s.m.plugins->scroll, 0);
  s.key("enter");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
}


// However many keys the list offers, its footer ends with how to close it.
TEST(PluginOverlays, TheListFooterKeepsClose) {
  PluginScreen s(1, 60, 20);
  s.addPlugin("tagger", "capabilities = [\"report.run\"]\n[permissions]\nmessage_metadata = true", "reply({})");
  // The report capability, a last result and stored tags each add a key to the footer, making it
  // too long for a panel 56 columns wide.
  s.m.plugins->result = PluginResult{};
  s.m.plugins->counts["tagger"] = 3;
  s.m.overlay = Overlay::kPlugins;
  std::string panel = Plain(renderPluginOverlay(s.m));
  std::vector<std::string> rows;
  // Splits the panel into lines. When no newline is left, nl becomes the panel's size, so the last
  // piece is kept and the next start lies past the end, which stops the loop.
  for (size_t at = 0, nl; at < panel.size(); at = nl + 1) {
    nl = panel.find('\n', at);
    if (nl == std::string::npos) nl = panel.size();
    rows.push_back(panel.substr(at, nl - at));
  }
  // Guards the index of the second line from the end.
  ASSERT_GE(rows.size(), 2u);
  const std::string footer = rows[rows.size() - 2];  // above the frame's bottom
  EXPECT_NE(footer.find("↑↓ select"), std::string::npos) << panel;
  EXPECT_NE(footer.find("esc close"), std::string::npos) << panel;
}


// A long error line under "Error:" in the details wraps under itself.
TEST(PluginOverlays, AWrappedErrorLineStaysIndented) {
  PluginScreen s(0);
  PluginResult r;
  r.pluginID = "rep";
  r.pluginName = "Rep";
  // The message is longer than the 40 columns used below and contains a run of 30 characters
  // without a break, so it has to wrap; its two leading spaces are the indent to keep.
  r.details = {"Error:", "  " + std::string("plugin \"rep\" failed: exit status 1: stderr: ") + std::string(30, 'x') +
                             " the rest of a long message that wraps"};
  r.showDetails = true;
  s.m.plugins->result = r;
  s.m.overlay = Overlay::kPluginResult;
  auto lines = pluginResultLines(s.m, 40);
  // The heading plus at least two more lines proves that the message did wrap; without that the
  // indent check would pass on a single unwrapped line.
  ASSERT_GE(lines.size(), 3u);
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(Plain(lines[i]).starts_with("  ")) << i << Plain(lines[i]);
}

}  // namespace
}  // namespace lp::ui::test
