/*
 * Lets the user choose the background and foreground of each tag colour key, one row per entry of
 * tagColorKeys. Opening the editor puts the cursor on the first row; the key handler then moves
 * it, hands the selected key to the colour picker overlay, or clears both of its colours. The
 * cursor in the shared triage state is an index into tagColorKeys, so the key handler and the
 * renderer must use the same order. Rendering resolves each key again from the config and theme,
 * so a changed colour shows on the next draw.
 */
#include "ui/triage/tag_colors.h"

#include <algorithm>

#include "base/ignore.h"
#include "ui/model/model.h"
#include "ui/panels/manager_chrome.h"
#include "ui/panels/overlays.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/theme/color_picker.h"
#include "ui/triage/tags.h"
#include "ui/triage/triage_state.h"

namespace lp::ui {

namespace {

// An unrecognised style is labelled Pills because chipFor also draws any style it does not know as
// pills.
std::string styleLabel(const std::string& style) {
  if (style == "compact") return "Compact";
  if (style == "plain") return "Plain";
  if (style == "glyph-pills") return "Glyph Pills (Round)";
  if (style == "tag-icons") return "Tag icons";
  return "Pills";
}

// Clamps on each read, so the result is a valid index into tagColorKeys whatever the stored cursor
// holds.
int selectedRow(const Model& m) {
  return std::clamp(m.triage->tagColors.cursor, 0, static_cast<int>(tagColorKeys().size()) - 1);
}

// Starts the picker from the resolved colour, not the configured one, so a key without a setting
// of its own opens on the colour its chip shows now.
void openPicker(Model& m, const std::string& field) {
  const std::string& key = tagColorKeys()[static_cast<size_t>(selectedRow(m))];
  const TagColor c = resolveTagColor(key, m.cfg.Display.TagColors, m.styles.Theme);
  auto [r, g, b, ok] = parseHexRGB(field == "fg" ? c.fg : c.bg);
  (void)ok;  // an unreadable colour starts the picker at black
  m.ColorPicker = newColorPicker(Overlay::kTagColors, key, field, r, g, b);
  m.overlay = Overlay::kColorPicker;
}

// The sample chip of a row: a level-0 pill whatever the configured style.
TagChip sampleChip(const Model& m, const std::string& key) {
  const bool icons = m.cfg.Display.Icons && !m.styles.PlainUI;
  TagChip c;
  if (key == "reply") {
    c = chipFor(tagReply, "", "", "pills", 0, icons);
  } else if (key == "urgent") {
    c = chipFor(tagUrgent, "", "", "pills", 0, icons);
  } else if (key == "important") {
    c = chipFor(tagImportant, "", "", "pills", 0, icons);
  } else if (key == "category") {
    // "other" is not a known category, so chipFor gives this chip the plain "category" colour key,
    // the one this row edits.
    c = chipFor(tagCategory, "other", "", "pills", 0, icons);
  } else {
    c = chipFor(tagCategory, key.substr(std::string("category.").size()), "", "pills", 0, icons);
  }
  c.ends = config::NormalizeTagEnds(m.cfg.Display.TagEnds);
  return c;
}

}  // namespace

// Four fixed keys, then one per known category in that list's order. A category added to
// knownCategories gets a row here without further changes.
const std::vector<std::string>& tagColorKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k = {"reply", "urgent", "important", "category"};
    for (const auto& name : knownCategories()) k.push_back("category." + name);
    return k;
  }();
  return keys;
}

// The last return expects a "category." key and cuts off its nine-character prefix:
// "category.github" gives "Category: github". A shorter unknown key would make substr throw.
std::string tagColorLabel(const std::string& key) {
  if (key == "reply") return "Needs reply";
  if (key == "urgent") return "Urgency";
  if (key == "important") return "Importance";
  if (key == "category") return "Category default";
  return "Category: " + key.substr(std::string("category.").size());
}

void openTagColors(Model& m) {
  m.triage->tagColors.cursor = 0;
  m.triage->tagColors.origin = Overlay::kSettings;
  m.overlay = Overlay::kTagColors;
}

tui::Cmd handleTagColorsKey(Model& m, const tui::KeyMsg& k) {
  auto& e = m.triage->tagColors;
  const int last = static_cast<int>(tagColorKeys().size()) - 1;
  const std::string text = k.String();
  // The configured bindings are tested before the fixed letters, so a binding that uses b, f or r
  // takes that letter away from its action here.
  if (keyMatches(k, m.keys.Cancel) || keyMatches(k, m.keys.Back)) {
    m.overlay = e.origin;
  } else if (keyMatches(k, m.keys.Up)) {
    e.cursor = std::max(e.cursor - 1, 0);
  } else if (keyMatches(k, m.keys.Down)) {
    e.cursor = std::min(e.cursor + 1, last);
  } else if (text == "b" || text == "f") {
    openPicker(m, text == "b" ? "bg" : "fg");
  } else if (keyMatches(k, m.keys.Confirm)) {
    openPicker(m, "bg");
  } else if (text == "r") {
    const std::string& key = tagColorKeys()[static_cast<size_t>(selectedRow(m))];
    // Foreground and background are two separate saves, so one can fail while the other takes
    // effect.
    LP_IGNORE(setTagColor(m, key, "fg", ""), "a failed save has already shown its error in the status bar");
    LP_IGNORE(setTagColor(m, key, "bg", ""), "a failed save has already shown its error in the status bar");
  }
  return {};
}

std::string renderTagColors(const Model& m) {
  const int W = std::clamp(m.width - 4, 1, 72);
  const int inner = std::max(W - 4, 1);
  const ManagerChrome chrome = newManagerChrome(W, m.styles.PlainUI, m.styles.Theme);
  const tui::Style base = tui::Style().Background(chrome.baseBg);
  const tui::Style label = base.Foreground(chrome.text);
  const tui::Style muted = base.Foreground(chrome.muted);
  const std::string style = effectiveTagStyle(m);
  std::vector<std::string> lines;
  lines.push_back(muted.Render(
      truncate("Plugins supply meaning; these colors are yours. Unset colors follow the theme.", inner)));
  lines.push_back(muted.Render(truncate("Tag style: " + styleLabel(style) + " (change under Appearance)", inner)));
  lines.push_back(base.Render(""));
  const auto& keys = tagColorKeys();
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    const TagColor c = tagColorFor(m, key);
    const TagChip chip = sampleChip(m, key);
    bool custom = false;
    // A stored entry counts as custom only if at least one half is a readable hex colour, the same
    // test by which resolveTagColor accepts or skips a user colour.
    if (auto it = m.cfg.Display.TagColors.find(key); it != m.cfg.Display.TagColors.end())
      custom = config::NormalizeTagHex(it->second.Bg).has_value() || config::NormalizeTagHex(it->second.Fg).has_value();
    std::string line = label.Render(padRight(truncate(tagColorLabel(key), 22), 22)) + base.Render(" ") +
                       renderChips(m, {chip}, base) + base.Render(" ");
    // Label, gap, chip and gap. At W 72 inner is 68; a padded REPLY chip without icons is 7 wide,
    // so used is 31 and the detail gets 68 - 31 - 2 = 35 columns, enough for its 30 characters
    // with "custom".
    const int used = 22 + 1 + chipsWidth({chip}) + 1;
    const std::string detail = "bg " + c.bg + "  fg " + c.fg + "  " + (custom ? "custom" : "theme");
    line += muted.Render(truncate(detail, std::max(inner - used - 2, 1)));
    lines.push_back(softRail(static_cast<int>(i) == selectedRow(m), chrome.baseBg, chrome) + line);
  }
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  const std::string top = base.Padding(1, 2).Width(W).Render(text);
  const std::string hints = renderSoftHints(
      W, {"↑↓", "choose", "b", "background", "f", "foreground", "r", "reset", "esc", "back"}, chrome);
  const std::string block = top + "\n" + hints;
  // The height is the block's own line count, one more than its newlines, so it follows the number
  // of rows.
  const int h = 1 + static_cast<int>(std::count(block.begin(), block.end(), '\n'));
  return renderSoftPanelBox(clampView(block, W, h, chrome.baseBg), W, "larkpost", "tag colors", chrome);
}

}  // namespace lp::ui
