// The plugin settings screen: rows, keys, result messages and drawing.
#include "ui/plugins/plugin_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "plugin/events.h"
#include "tui/style/text.h"
#include "ui/model/model.h"
#include "ui/model/plugin_msgs.h"
#include "ui/panels/form_render.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/plugins/plugin_events.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugin_settings_source.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"
#include "ui/plugins/sanitize.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"

namespace lp::ui {

namespace {

constexpr int kSecretInputLimit = 512;
// Twelve asterisks whatever was stored, so the row shows that a value exists without hinting at
// its length.
constexpr const char* kSecretMask = "************";

// Leaves secret entry and empties the field, so the typed secret does not stay in the model's
// state. A caller that wants the value must read it first.
void closeSecretInput(PluginSettingsState& st) {
  st.editing = false;
  st.input.SetValue("");
  st.input.SetCursor(0);
  st.input.Blur();
}

// Starts from a new TextInput, so nothing from an earlier entry carries over. The password echo
// shows asterisks in place of the characters typed.
void openSecretInput(PluginSettingsState& st) {
  tui::TextInput in;
  in.prompt = "";
  in.echoMode = tui::EchoMode::kPassword;
  in.echoCharacter = U'*';
  in.placeholder = "paste value, enter to save";
  in.charLimit = kSecretInputLimit;
  (void)in.cursor.SetMode(tui::CursorMode::kStatic);
  (void)in.Focus();
  st.input = std::move(in);
  st.editing = true;
}

// True only for a held bool that is true; a missing value or one of another type reads as off.
bool isBool(const std::optional<plugin::SettingValue>& v) {
  return v && std::holds_alternative<bool>(*v) && std::get<bool>(*v);
}

// A missing value, or one that is not a string, reads as empty text.
std::string textOf(const std::optional<plugin::SettingValue>& v) {
  return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : std::string();
}

// Also false while presence has not been loaded, so a secret can be cleared only once it is known
// to exist.
bool secretIsSet(const PluginSettingsState& st, const std::string& key) {
  if (!st.secretSet) return false;
  auto it = st.secretSet->find(key);
  return it != st.secretSet->end() && it->second;
}

// Applies a key to the row under the cursor. handlePluginSettingsKey calls it only outside secret
// entry and with a cursor already clamped to the rows; a key that means nothing to the row returns
// an empty command.
tui::Cmd actOnRow(Model& m, const SettingsRow& row, const tui::KeyMsg& k) {
  auto& st = m.plugins->settings;
  const std::string& id = st.pluginID;
  const bool activate = keyMatches(k, m.keys.Confirm) || keyMatches(k, m.keys.Space);
  const bool left = keyMatches(k, m.keys.Left);
  const bool right = keyMatches(k, m.keys.Right);
  switch (row.kind) {
    case settingsRowAuto: {
      if (!activate && !left && !right) return {};
      // Switching off takes effect at once, while switching on only opens the confirmation overlay
      // and changes no setting here.
      if (m.cfg.PluginAutoEvents(id)) {
        setAutoEvents(m, id, false);
        return m.clearStatusCmd();
      }
      PluginConfirmAction enable;
      enable.kind = 4;
      enable.pluginID = id;
      enable.label = pluginDisplayName(m, id);
      m.plugins->confirm = std::move(enable);
      // The current overlay must be recorded before the next line replaces it, or the confirmation
      // would have nowhere to return to.
      m.plugins->confirmOrigin = m.overlay;
      m.overlay = Overlay::kPluginConfirm;
      return {};
    }
    case settingsRowSetting: {
      const plugin::SettingSpec& spec = row.spec;
      if (spec.Type == "bool") {
        if (!activate && !left && !right) return {};
        // Negates the effective value rather than the stored one, so the first toggle of a setting
        // never saved flips what the row shows.
        savePluginSetting(m, id, spec.Key, !isBool(pluginSettingValue(m, id, spec)));
        return {};
      }
      if (spec.Type == "select") {
        // Right, Enter and Space step forward and left steps back; any other key gives 0 and saves
        // nothing.
        const int step = right || activate ? 1 : left ? -1 : 0;
        const int n = static_cast<int>(spec.Options.size());
        if (step == 0 || n == 0) return {};
        const std::string current = textOf(pluginSettingValue(m, id, spec));
        // A current value that matches no option counts as the first one, so stepping right from
        // it saves the second option.
        int index = 0;
        for (int i = 0; i < n; ++i) {
          if (spec.Options[i] == current) index = i;
        }
        // Adding n keeps the dividend from going negative, so the choice wraps both ways: with 3
        // options, left from index 0 gives (0 - 1 + 3) % 3 = 2, and right from 2 gives (2 + 1 + 3)
        // % 3 = 0.
        savePluginSetting(m, id, spec.Key, spec.Options[(index + step + n) % n]);
        return {};
      }
      if (spec.Type == "secret") {
        if (activate) {
          openSecretInput(st);
          return {};
        }
        if (k.String() == "x" && secretIsSet(st, spec.Key)) return saveSecretCmd(true, id, spec.Key, "");
      }
      return {};
    }
    case settingsRowTest:
      // The flag allows one test at a time from this screen; the PluginTestResultMsg for the same
      // plugin clears it.
      if (!activate || st.testing) return {};
      st.testing = true;
      m.setStatus("testing plugin " + id + "…", false);
      return testPluginCmd(m.plugins->manager, m.plugins->ctx, id);
  }
  return {};
}

}  // namespace

std::string pluginTestSummary(const plugin::Response& reply) {
  // With exceptions turned off, malformed JSON comes back as a discarded value instead of
  // throwing, and ends in the fallback text like a reply without a usable message.
  const auto j = nlohmann::json::parse(reply.Data, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "test completed";
  auto it = j.find("message");
  if (it == j.end() || !it->is_string()) return "test completed";
  const std::string line = sanitizePluginLine(it->get<std::string>());
  if (line.empty()) return "test completed";
  return truncate(line, 160);
}

// Rebuilt from the manifest for each key and each drawing. The order matters: the settings cursor
// is an index into this list, so drawing and key handling must both get their rows here.
std::vector<SettingsRow> pluginSettingsRows(const Model& m, const std::string& pluginID) {
  if (!m.plugins->manager) return {};
  auto p = m.plugins->manager->PluginByID(pluginID);
  if (!p) return {};
  std::vector<SettingsRow> rows;
  // Needs the event manager as well as the capability, so without one the cursor's first row is a
  // setting or the test.
  if (plugin::EventCapable(p->Manifest) && m.plugins->events) rows.push_back({settingsRowAuto, {}});
  for (const auto& s : p->Manifest.Settings) rows.push_back({settingsRowSetting, s});
  if (p->Manifest.HasCapability(plugin::kCapPluginTest)) rows.push_back({settingsRowTest, {}});
  return rows;
}

bool hasPluginSettingsPage(const Model& m, const std::string& pluginID) {
  return !pluginSettingsRows(m, pluginID).empty();
}

tui::Cmd openPluginSettings(Model& m, const std::string& pluginID) {
  if (!hasPluginSettingsPage(m, pluginID)) return {};
  // A fresh state drops the previous plugin's cursor, presence flags and any open secret entry.
  // The origin is taken from the overlay before the code below may change it.
  m.plugins->settings = PluginSettingsState{};
  m.plugins->settings.pluginID = pluginID;
  m.plugins->settings.origin = m.overlay;
  // Inside the Settings pane the overlay stays kSettings and only the pane's editing flag is
  // raised; from elsewhere the screen becomes an overlay of its own.
  if (m.overlay == Overlay::kSettings && m.settings->activeSection == SettingsSection::kPlugins) {
    m.settings->pluginEditing = true;
  } else {
    m.overlay = Overlay::kPluginSettings;
  }
  return loadSecretPresenceCmd(m.plugins->manager, pluginID);
}

tui::Cmd handlePluginSettingsKey(Model& m, const tui::KeyMsg& k) {
  auto& st = m.plugins->settings;
  // Secret entry comes first, so every key except Cancel and Confirm goes to the field; otherwise
  // typing an x or a navigation key would act on the rows.
  if (st.editing) {
    if (keyMatches(k, m.keys.Cancel)) {
      closeSecretInput(st);
      return {};
    }
    if (keyMatches(k, m.keys.Confirm)) {
      // The value must be taken before closeSecretInput empties the field.
      std::string value = TrimSpace(st.input.Value());
      closeSecretInput(st);
      const auto rows = pluginSettingsRows(m, st.pluginID);
      // Enter on a blank field saves nothing and leaves a stored secret as it was. The cursor is
      // checked again because the rows have just been rebuilt and could be fewer than when entry
      // began.
      if (value.empty() || st.cursor < 0 || st.cursor >= static_cast<int>(rows.size())) return {};
      const SettingsRow& row = rows[st.cursor];
      if (row.kind != settingsRowSetting || row.spec.Type != "secret") return {};
      return saveSecretCmd(false, st.pluginID, row.spec.Key, std::move(value));
    }
    return st.input.Update(k);
  }
  const auto rows = pluginSettingsRows(m, st.pluginID);
  const int n = static_cast<int>(rows.size());
  if (keyMatches(k, m.keys.Cancel) || keyMatches(k, m.keys.Back)) {
    // An origin of kPluginSettings would lead straight back to this screen, so the plugin list
    // takes its place.
    m.overlay = st.origin == Overlay::kPluginSettings ? Overlay::kPlugins : st.origin;
    return {};
  }
  if (keyMatches(k, m.keys.Up)) {
    st.cursor = std::max(st.cursor - 1, 0);
    return {};
  }
  if (keyMatches(k, m.keys.Down)) {
    // With no rows n - 1 is -1, and the outer max brings the cursor back to 0.
    st.cursor = std::max(std::min(st.cursor + 1, n - 1), 0);
    return {};
  }
  if (n == 0) return {};
  // The clamp needs at least one row, hence the return above; it also pulls in a cursor left past
  // the end when the rows have become fewer.
  st.cursor = std::clamp(st.cursor, 0, n - 1);
  return actOnRow(m, rows[st.cursor], k);
}

tui::Cmd handlePluginSettingsMsg(Model& m, const tui::Msg& msg) {
  auto& st = m.plugins->settings;
  if (const auto* p = msg.as<PluginSecretPresenceMsg>()) {
    // The answer arrives later, when another plugin's settings may be open, so flags for a
    // different plugin are dropped.
    if (p->PluginID == st.pluginID) st.secretSet = p->Set;
    return {};
  }
  if (const auto* s = msg.as<PluginSecretSavedMsg>()) {
    // A failed save or clear leaves the presence flags alone, so the row keeps showing the earlier
    // state.
    if (s->Err) return m.statusAndClear("plugin secret not saved: " + sanitizePluginLine(s->Err->text()), true);
    if (s->PluginID == st.pluginID) {
      // If presence has not loaded yet, this starts an empty map holding just this key; the
      // plugin's other secrets still show as loading because their keys are missing.
      if (!st.secretSet) st.secretSet.emplace();
      (*st.secretSet)[s->Key] = !s->Cleared;
    }
    return m.statusAndClear(fmt::format("{} for plugin {} {}", sanitizePluginLine(s->Key), s->PluginID,
                                        s->Cleared ? "cleared" : "saved"),
                            false);
  }
  if (const auto* t = msg.as<PluginTestResultMsg>()) {
    // Decides whether the answer may touch this screen. A result for another plugin is still
    // stored and reported in the status line, but it neither clears the testing flag nor changes
    // the overlay.
    const bool mine = t->PluginID == st.pluginID;
    if (mine) st.testing = false;
    if (t->Err) return m.statusAndClear("plugin test failed: " + sanitizePluginLine(t->Err->text()), true);
    const std::string summary = pluginTestSummary(t->Response);
    PluginResult r;
    r.pluginID = t->PluginID;
    r.pluginName = pluginDisplayName(m, t->PluginID);
    r.subject = "configuration test";
    r.body = formatPluginData(t->Response.Data);
    m.plugins->result = std::move(r);
    m.setStatus("plugin " + t->PluginID + ": " + summary, false);
    // Only the settings overlay gives way to the result. In the Settings pane the overlay is
    // kSettings, so the user stays there and sees the status line.
    if (m.overlay == Overlay::kPluginSettings && mine) {
      m.plugins->scroll = 0;
      // Closing the result goes back to the Settings screen when the
      // settings page came from there, else to the main screen.
      m.plugins->resultOrigin = st.origin == Overlay::kSettings ? Overlay::kSettings : Overlay::kNone;
      m.overlay = Overlay::kPluginResult;
    }
    return m.clearStatusCmd();
  }
  return {};
}

std::optional<plugin::SettingValue> pluginSettingValue(const Model& m, const std::string& pluginID,
                                                       const plugin::SettingSpec& spec) {
  const auto stored = m.cfg.PluginStoredSettings(pluginID);
  std::optional<plugin::SettingValue> v;
  // A setting never saved is passed on as no value, and Resolve settles what the plugin's
  // declaration makes of it.
  if (auto it = stored.find(spec.Key); it != stored.end()) v = it->second;
  return spec.Resolve(v);
}

void savePluginSetting(Model& m, const std::string& pluginID, const std::string& key, plugin::SettingValue value) {
  // The whole configuration is copied first so that a failed save can be undone in memory as well.
  const config::Config saved = m.cfg;
  m.cfg.SetPluginSetting(pluginID, key, std::move(value));
  if (!m.saveConfig()) {
    m.cfg = saved;
    return;
  }
  // Runs only after a successful save, so plugin calls do not read a value that was rolled back.
  if (m.plugins->settingsSrc) m.plugins->settingsSrc->update(m.cfg);
}

std::pair<std::string, std::string> settingsRowText(const Model& m, const std::string& pluginID,
                                                    const SettingsRow& row) {
  switch (row.kind) {
    case settingsRowAuto: {
      std::string v = m.cfg.PluginAutoEvents(pluginID) ? "[on]" : "[off]";
      if (auto it = m.plugins->eventStatus.find(pluginID); it != m.plugins->eventStatus.end() && it->second.Paused)
        v += " paused";
      return {"Auto-process new mail", v};
    }
    case settingsRowTest:
      return {"Test plugin configuration", m.plugins->settings.testing ? "testing…" : "enter to run"};
    case settingsRowSetting: break;
  }
  const plugin::SettingSpec& spec = row.spec;
  std::string label = sanitizePluginLine(spec.Label);
  if (spec.Type == "bool") return {label, isBool(pluginSettingValue(m, pluginID, spec)) ? "[on]" : "[off]"};
  if (spec.Type == "select") return {label, "‹ " + sanitizePluginLine(textOf(pluginSettingValue(m, pluginID, spec))) + " ›"};
  if (spec.Type == "secret") {
    const auto& set = m.plugins->settings.secretSet;
    // Unloaded flags and a key missing from them both show as loading, so "not set" appears only
    // when the store has answered.
    if (!set) return {label, "…"};
    auto it = set->find(spec.Key);
    if (it == set->end()) return {label, "…"};
    return {label, it->second ? kSecretMask : "not set"};
  }
  return {label, ""};
}

PluginSettingsBody pluginSettingsContent(const Model& m, const ManagerChrome& ch, int width) {
  const auto& st = m.plugins->settings;
  const tui::Style title = tui::Style().Foreground(ch.accent).Background(ch.baseBg).Bold(true);
  const tui::Style text = tui::Style().Foreground(ch.text).Background(ch.baseBg);
  const tui::Style muted = tui::Style().Foreground(ch.muted).Background(ch.baseBg);
  // A width of at least 1 keeps the wrapping and column sums below valid on a tiny terminal.
  const int W = std::max(width, 1);
  PluginSettingsBody out;
  out.lines.push_back(title.Render(truncate(pluginDisplayName(m, st.pluginID) + "  (" + st.pluginID + ")", W)));
  // What the kernel cannot hold this plugin to, in the warning colour.
  if (const auto p = m.plugins->manager ? m.plugins->manager->PluginByID(st.pluginID) : std::nullopt) {
    const tui::Style warn = tui::Style().Foreground(m.styles.Theme.WarningColor().String()).Background(ch.baseBg);
    for (const auto& n : plugin::PluginEnforcement(p->Manifest.Permissions).Notes()) {
      const std::string wrapped = tui::Wrap(n, W);
      for (std::string_view line : tui::SplitLines(wrapped)) out.lines.push_back(warn.Render(line));
    }
  }
  out.lines.emplace_back();
  // The label column takes half the width, between 10 and 28 cells, and the value gets the rest.
  // At width 72 that is 28 for the label and 72 - 28 - 4 = 40 for the value; with the two-space
  // gap the text fills 70 cells, leaving two for the rail.
  const int L = std::clamp(W / 2, 10, 28);
  const int V = std::max(W - L - 4, 1);
  const auto rows = pluginSettingsRows(m, st.pluginID);
  // Taken after the title and the warnings, whose number of lines varies with the plugin and the
  // width; it turns the cursor's row into a line number below.
  const int firstRow = static_cast<int>(out.lines.size());
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    auto [label, value] = settingsRowText(m, st.pluginID, rows[i]);
    out.lines.push_back(softRail(i == st.cursor, ch.baseBg, ch) +
                        text.Render(padRight(truncate(label, L), L) + "  " + truncate(value, V)));
  }
  out.lines.emplace_back();
  // Null when there are no rows or the cursor is outside them, so the help text and hints below
  // must check it.
  const SettingsRow* selected =
      st.cursor >= 0 && st.cursor < static_cast<int>(rows.size()) ? &rows[st.cursor] : nullptr;
  if (st.editing) {
    static constexpr std::string_view kLabel = "new value: ";
    // Works on a copy because the model is const here; width and colours belong to this drawing
    // and do not enter the stored input.
    tui::TextInput in = st.input;
    in.width = std::max(W - 4, 1);
    in.promptStyle = tui::Style().Foreground(ch.accent).Background(ch.baseBg);
    in.textStyle = text;
    in.placeholderStyle = muted;
    // During entry the line to keep in view is the input field, not the selected row above it.
    out.cursorLine = static_cast<int>(out.lines.size());
    out.lines.push_back(text.Render(kLabel) + in.View());
  } else {
    out.cursorLine = st.cursor + firstRow;
    if (selected && selected->kind == settingsRowSetting && !selected->spec.Help.empty()) {
      const std::string wrapped = tui::Wrap(sanitizePluginLine(selected->spec.Help), W);
      for (std::string_view line : tui::SplitLines(wrapped)) out.lines.push_back(muted.Render(line));
    }
  }
  if (st.editing) {
    out.hints = {"enter", "save", "esc", "cancel"};
  } else if (selected && selected->kind == settingsRowSetting && selected->spec.Type == "secret" &&
             secretIsSet(st, selected->spec.Key)) {
    out.hints = {"↑↓", "select", "enter", "replace", "x", "clear", "esc", "back"};
  } else {
    out.hints = {"↑↓", "select", "enter", "change", "esc", "back"};
  }
  return out;
}

std::string renderPluginSettings(const Model& m) {
  // An 80 by 24 terminal gives a panel of 76 by 20 and a content width of 72; the lower bounds
  // keep both sizes positive on very small terminals.
  const int P = std::clamp(m.width - 4, 1, 76);
  const int H = std::clamp(m.height - 4, 1, 30);
  const ManagerChrome ch = newManagerChrome(P, m.styles.PlainUI, m.styles.Theme);
  PluginSettingsBody body = pluginSettingsContent(m, ch, std::max(P - 4, 1));
  // The renderer shows from its own scroll offset; handing it only the
  // lines from the first one to show keeps the cursor line in view.
  const int visible = std::max(H - 3, 1);
  const int n = static_cast<int>(body.lines.size());
  const int first = std::clamp(body.cursorLine - visible + 1, 0, std::max(n - visible, 0));
  std::vector<std::string> shown(body.lines.begin() + first,
                                 body.lines.begin() + std::min(n, first + visible));
  const std::string scrolled = renderPluginScroll(m, shown, P, H, body.hints);
  const std::string fitted = clampView(scrolled, P, tui::Height(scrolled), ch.baseBg);
  return renderSoftPanelBox(fitted, P, "larkpost", "plugin settings", ch);
}

}  // namespace lp::ui
