// The Settings screen's PLUGINS pane: routing, moving, scrolling, drawing.
#include "ui/plugins/settings_plugin_pane.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "tui/style/text.h"
#include "ui/input/feature_calls.h"
#include "ui/model/keymap.h"
#include "ui/model/model.h"
#include "ui/model/services.h"
#include "ui/model/wiring.h"
#include "ui/panels/form_render.h"
#include "ui/panels/overlays.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugin_settings.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/settings/settings_view.h"

namespace lp::ui {

namespace {

// Counts line breaks, which is one less than the rows of a joined block; the height sums below
// allow for that.
int breaks(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// The Settings overlay's panel for the screen: (width, height).
std::pair<int, int> settingsPanelSize(const Model& m) {
  // Leaves four cells free in each direction up to a limit of 96 by 36: a 60 by 20 screen gives 56
  // by 16, a 120 by 50 screen gives 96 by 36.
  return {std::max(std::min(m.width - 4, 96), 1), std::max(std::min(m.height - 4, 36), 1)};
}

// Keeps the last page full: 30 lines in a body of 10 allow a first line from 0 to 20. Content
// shorter than the body always starts at 0.
int firstShownLine(int scroll, int lines, int body) { return std::clamp(scroll, 0, std::max(lines - body, 0)); }

}  // namespace

tui::Cmd prepareSettingsPlugins(Model& m) {
  auto& s = *m.settings;
  if (m.overlay != Overlay::kSettings || s.activeSection != SettingsSection::kPlugins || s.pluginDataLoaded) return {};
  // Set before the counts are loaded, so a further call while they are on their way does not start
  // a second load.
  s.pluginDataLoaded = true;
  m.plugins->listCursor = 0;
  m.plugins->scroll = 0;
  m.services->refreshPluginEventStatus(m);
  return m.services->loadPluginAnnotationCountsCmd(m);
}

tui::Cmd handleSettingsPluginPane(Model& m, const tui::Msg& msg) {
  auto& s = *m.settings;
  auto& st = m.plugins->settings;
  // Both flags are needed: pluginEditing says a plugin's settings replace the list, st.editing
  // that an input is open in them.
  const bool typing = s.pluginEditing && st.editing;
  const auto* k = msg.as<tui::KeyMsg>();
  if (!k) return typing ? st.input.Update(msg) : updateSettings(m, msg);
  // An open input gets its keys ahead of the tests below; otherwise tab or a back key would leave
  // the pane in the middle of typing.
  if (typing) return handlePluginSettingsKey(m, *k);
  if (k->String() == "ctrl+s") return updateSettings(m, msg);
  if (k->Type == tui::KeyType::kTab || k->Type == tui::KeyType::kShiftTab) {
    setFocusedPane(s, 0);
    return {};
  }
  const bool back = keyMatches(*k, m.keys.Cancel) || keyMatches(*k, m.keys.Back);
  if (s.pluginEditing) {
    // Back steps out one level at a time, first from a plugin's settings to the list, then from
    // the list to pane 0. Left leaves the pane only from the list; in a plugin's settings it goes
    // to their own key handler.
    if (!back) return handlePluginSettingsKey(m, *k);
    s.pluginEditing = false;
    m.plugins->scroll = 0;
    // With pluginEditing already off, this measures the list and scrolls from the top just far
    // enough to show the selected entry again.
    revealSettingsPluginCursor(m);
    return {};
  }
  if (back || keyMatches(*k, m.keys.Left)) {
    setFocusedPane(s, 0);
    return {};
  }
  const bool up = keyMatches(*k, m.keys.Up), down = keyMatches(*k, m.keys.Down);
  if (!up && !down) return handlePluginListKey(m, *k);
  const int step = up ? -1 : 1;
  const int n = static_cast<int>(pluginListEntries(m).size());
  const int before = m.plugins->listCursor;
  // An empty list gives the range 0 to 0; without the inner max the upper bound would be -1, which
  // std::clamp does not allow.
  m.plugins->listCursor = std::clamp(before + step, 0, std::max(n - 1, 0));
  if (m.plugins->listCursor != before) {
    revealSettingsPluginCursor(m);
    return {};
  }
  // At either end the body scrolls instead, so the lines past the last
  // entry can be read.
  auto [w, h] = settingsPluginPaneSize(m);
  const ManagerChrome ch = newManagerChrome(settingsPanelSize(m).first, m.styles.PlainUI, m.styles.Theme);
  // Content and body height come from the same functions the drawing uses, so the scroll limit
  // matches what is on the screen.
  const SettingsPluginPaneContent c = settingsPluginContent(m, ch, w);
  const int body = settingsPluginBodyHeight(w, h, c.hints, ch);
  m.plugins->scroll = firstShownLine(m.plugins->scroll + step, static_cast<int>(c.lines.size()), body);
  return {};
}

std::pair<int, int> settingsPluginPaneSize(const Model& m) {
  auto [pw, ph] = settingsPanelSize(m);
  const ManagerChrome ch = newManagerChrome(pw, m.styles.PlainUI, m.styles.Theme);
  const int width = std::max(settingsSplitWidths(pw).second, 18);
  // Takes off the rows of the screen's own hints and one more: a panel 36 high with hints on two
  // rows, one break, leaves 33.
  const int height = std::max(ph - breaks(viewHints(m.settings, pw, ch)) - 2, 1);
  return {width, height};
}

SettingsPluginPaneContent settingsPluginContent(const Model& m, const ManagerChrome& chrome, int width) {
  SettingsPluginPaneContent out;
  if (m.settings->pluginEditing) {
    PluginSettingsBody b = pluginSettingsContent(m, chrome, width);
    out.lines = std::move(b.lines);
    out.hints = std::move(b.hints);
    out.cursorLine = b.cursorLine;
    return out;
  }
  auto [lines, firsts] = pluginListLines(m, width);
  out.lines = std::move(lines);
  // Added after the list was built, so the notice counts as a body line like any other while
  // firsts stays empty and cursorLine stays 0.
  if (out.lines.empty()) out.lines.push_back("No plugins installed.");
  const int cur = m.plugins->listCursor;
  // firsts maps an entry to the line it starts on, as an entry may take several lines. A cursor
  // outside the list leaves cursorLine at 0.
  if (cur >= 0 && cur < static_cast<int>(firsts.size())) out.cursorLine = firsts[cur];
  out.hints = pluginListHintPairs(m);
  out.hints.insert(out.hints.end(), {"esc", "sections"});
  return out;
}

// The 3 stands for the two header rows and the hint row that breaks does not count. A height of 33
// with hints on two rows gives 33 - 1 - 3 = 29, and 2 + 29 + 2 fills the pane again.
int settingsPluginBodyHeight(int width, int height, const std::vector<std::string>& hints,
                             const ManagerChrome& chrome) {
  return std::max(height - breaks(renderSettingsPluginHints(width, hints, chrome)) - 3, 1);
}

void revealSettingsPluginCursor(Model& m) {
  auto [w, h] = settingsPluginPaneSize(m);
  const ManagerChrome ch = newManagerChrome(settingsPanelSize(m).first, m.styles.PlainUI, m.styles.Theme);
  const SettingsPluginPaneContent c = settingsPluginContent(m, ch, w);
  const int body = settingsPluginBodyHeight(w, h, c.hints, ch);
  int& scroll = m.plugins->scroll;
  scroll = firstShownLine(scroll, static_cast<int>(c.lines.size()), body);
  if (c.cursorLine < scroll) scroll = c.cursorLine;
  else if (c.cursorLine >= scroll + body) scroll = c.cursorLine - body + 1;
}

std::string renderSettingsPluginHints(int width, const std::vector<std::string>& hints, const ManagerChrome& chrome) {
  std::vector<std::vector<std::string>> rows;
  std::vector<int> rowWidths;
  int rowWidth = 2;
  // Steps through whole pairs, so a last key without a label is left out.
  for (size_t i = 0; i + 1 < hints.size(); i += 2) {
    const int w = tui::Width(ToLowerUnicode(hints[i]) + " " + ToLowerUnicode(hints[i + 1]));
    const bool empty = rows.empty() || rows.back().empty();
    // A row starts at 2 cells and each further pair costs 3 more. At width 30, pairs of 10 cells
    // bring it to 12, then 25, and the third would make 38 and opens a new row. A pair too wide
    // for any row still gets one and is wrapped when drawn.
    if (!empty && rowWidth + 3 + w > width) {
      rowWidths.push_back(rowWidth);
      rows.emplace_back();
      rowWidth = 2;
    }
    if (rows.empty()) rows.emplace_back();
    rowWidth += rows.back().empty() ? w : 3 + w;
    rows.back().push_back(hints[i]);
    rows.back().push_back(hints[i + 1]);
  }
  // The last row is not closed inside the loop; its width is added here so that rowWidths has one
  // entry for each row.
  if (!rows.empty()) rowWidths.push_back(rowWidth);
  std::vector<std::string> lines;
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::string drawn = tui::Wrap(renderSoftHints(rowWidths[r], rows[r], chrome), std::max(width, 1));
    for (std::string_view line : tui::SplitLines(drawn)) lines.push_back(padStyled(line, width, chrome.baseBg));
  }
  return Join(lines, "\n");
}

std::string renderSettingsPluginPane(const Model& m, const ManagerChrome& chrome, int width, int height) {
  const SettingsPluginPaneContent c = settingsPluginContent(m, chrome, width);
  const int body = settingsPluginBodyHeight(width, height, c.hints, chrome);
  const int n = static_cast<int>(c.lines.size());
  // While a plugin's settings show, the selected row (or the input) stays
  // on the last body line when the content is longer than the body.
  const int first = m.settings->pluginEditing ? firstShownLine(c.cursorLine - body + 1, n, body)
                                              : firstShownLine(m.plugins->scroll, n, body);
  const tui::Style title = tui::Style().Foreground(chrome.accent).Background(chrome.baseBg).Bold(true);
  const std::string header =
      padStyled(softRail(m.settings->focusedPane == 1, chrome.baseBg, chrome) + title.Render("Plugins"), width,
                chrome.baseBg) +
      "\n" + padStyled("", width, chrome.baseBg);
  // first is already limited to the content, and the min keeps the end inside it when fewer than
  // body lines remain.
  std::vector<std::string> shown(c.lines.begin() + first, c.lines.begin() + std::min(n, first + body));
  const std::string lines = clampView(Join(shown, "\n"), width, body, chrome.baseBg);
  const std::string hints = renderSettingsPluginHints(width, c.hints, chrome);
  return clampView(header + "\n" + lines + "\n" + hints, width, height, chrome.baseBg);
}

void addSettingsPluginPane(ClientWiring& wiring) {
  // The wiring passes the chrome last while the renderer takes it second, so the arguments are
  // reordered. The lambda captures nothing and can outlive this call.
  wiring.bodies.settingsPluginPane = [](const Model& m, int w, int h, const ManagerChrome& chrome) {
    return renderSettingsPluginPane(m, chrome, w, h);
  };
}

}  // namespace lp::ui
