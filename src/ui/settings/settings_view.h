// Drawing the settings screen: a blank header line, the section list and
// the active section's body side by side, and one line of key hints. The
// form sections are built row by row with SettingsFormBuilder; CHANGELOG,
// SUPPORT and ABOUT are pages with their own renderers.
//
// The drawing writes three layout facts back into the record it draws
// (detailHeight, changelogPage and the clamped changelogScroll), which the
// key handler reads, so it is handed the record the model keeps.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/style/style.h"
#include "ui/model/records.h"
#include "ui/panels/manager_chrome.h"
#include "ui/settings/settings_state.h"

namespace lp::ui {

using SettingsDetail = std::function<std::string(int w, int h)>;

// (section list width, body width) for a panel width.
std::pair<int, int> settingsSplitWidths(int width);
std::string View(Settings& s, int width, int height, const ManagerChrome& chrome);
std::string viewWithDetail(Settings& s, int width, int height, const SettingsDetail& detail,
                           const ManagerChrome& chrome);
std::string viewHints(const Settings& s, int width, const ManagerChrome& chrome);
std::string titleCaseSectionLabel(std::string_view label);
int settingsScrollOffset(int count, int height, std::optional<int> anchor);

// A section's body: its lines (an entry may span several terminal lines)
// and, for each focusable row drawn, the index of its first line.
struct SettingsBody {
  std::vector<std::string> lines;
  std::map<SettingsField, int> anchors;
};
SettingsBody viewSectionBody(const Settings& s, int width, const ManagerChrome& chrome);

// The hint under a row, empty for rows without one.
std::string_view fieldHint(SettingsField field);
// The label column of form rows.
int formLabelWidth(int width);
// The UPDATES section's status line.
std::string statusLabel(const SettingsUpdateSnapshot& u);

class SettingsFormBuilder {
 public:
  SettingsFormBuilder(const Settings& s, int width, const ManagerChrome& chrome);

  void addLine(std::string_view text);
  void addBlank();
  void markAnchor(SettingsField field) { body_.anchors[field] = static_cast<int>(body_.lines.size()); }
  void addHint(std::string_view text);
  void addHintMarked(std::string_view text, std::string_view mark, std::string_view markColour);
  void addBackLink();
  void addGroup(std::string_view title);
  void addControl(std::string_view label, SettingsField field, std::string_view control);
  void addToggle(std::string_view label, bool on, SettingsField field);
  void addInput(std::string_view label, SettingsField field, const tui::TextInput& input);
  void addBareInput(SettingsField field, const tui::TextInput& input);
  void addValue(std::string_view label, std::string_view value);
  void addAction(std::string_view label, std::string_view detail, SettingsField field);
  void addThemeSelector();
  void addSelector(std::string_view label, SettingsField field, std::string_view value);
  void addTagStyleSelector();
  void addImagesRow();
  void addAITestConnection();

  // The SUPPORT page's plain form (support_page.cpp): every row of it, and
  // the lines after which the frame may add padding; one centred paragraph.
  std::vector<int> addSupportSection();
  void addSupportCentered(std::string_view text, std::string_view colour, bool bold);

  bool focused(SettingsField field) const { return s_.focusedField == field; }
  int width() const { return width_; }
  int lineCount() const { return static_cast<int>(body_.lines.size()); }
  const SettingsBody& body() const { return body_; }
  void setAnchor(SettingsField field, int line) { body_.anchors[field] = line; }
  // What addBlank appends.
  std::string blankLine() const { return lineStyle_.Render(""); }
  int contentWidth() const { return contentWidth_; }
  int labelWidth() const { return labelWidth_; }
  SettingsBody take() { return std::move(body_); }

 private:
  const Settings& s_;
  int width_, contentWidth_, labelWidth_;
  const ManagerChrome& chrome_;
  tui::Style lineStyle_;
  SettingsBody body_;
};

// The built-in release notes the CHANGELOG section shows (set at start).
void setChangelogMarkdown(std::string text);
enum ChangelogKind : int { changelogVersion = 0, changelogSection = 1, changelogBullet = 2 };
struct ChangelogBlock {
  int kind = changelogVersion;
  std::string text;
};
std::vector<ChangelogBlock> parseChangelog(std::string_view markdown);
std::string cleanChangelogInline(std::string_view text);
std::vector<std::string> renderChangelogSection(const Settings& s, int width, const ManagerChrome& chrome);

}  // namespace lp::ui
