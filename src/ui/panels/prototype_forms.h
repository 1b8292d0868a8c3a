// The form preview (`larkpost --prototype-forms`): three static mock
// screens, settings, account and compose, drawn with the panels' palette
// and rows, switched with 1, 2 and 3; q, esc or ctrl+c ends it.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "tui/runtime/msg.h"
#include "ui/panels/manager_chrome.h"
#include "ui/theme/styles.h"

namespace lp::ui {

// Holds the whole state of the preview; the drawing methods are const and work only from it and
// their arguments. Create it with newPrototypeFormsModel, since a default one has no theme built
// from the configuration.
struct PrototypeFormsModel {
  // The size used until the first WindowSizeMsg replaces it; 96 by 28 gives a page of 92 by 26.
  int width = 96;
  int height = 28;
  int screen = 0;  // 0 settings, 1 account, 2 compose
  // View and prototypeInputRow both build their palette from these, so they must be set before the
  // first draw.
  Styles styles;

  tui::Cmd Init() const { return {}; }
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  // Called by View after its size check, with a palette for the current width.
  std::string render(const ManagerChrome& chrome) const;
  // In this and the following declarations width and height are the space handed to that part, not
  // the window size held in the members of the same name.
  std::string prototypeTopBar(int width, const ManagerChrome& chrome) const;
  std::string renderPrototypeSettings(int width, int height, const ManagerChrome& chrome) const;
  std::string renderPrototypeAccount(int width, int height, const ManagerChrome& chrome) const;
  std::string renderPrototypeCompose(int width, int height, const ManagerChrome& chrome) const;
  std::string prototypeAccountCard(int width, const std::string& name, const std::string& email,
                                   const std::string& imap, const std::string& smtp, const std::string& detail,
                                   const ManagerChrome& chrome) const;
  // Draws a heading and then the labels; selected is a zero-based index into them.
  std::string prototypeSidebar(int width, int height, const std::vector<std::string>& labels, int selected,
                               const ManagerChrome& chrome) const;
  std::string prototypeSectionTitle(int width, const std::string& title, const std::string& subtitle,
                                    const ManagerChrome& chrome) const;
  std::string prototypeInputRow(int width, const std::string& label, const std::string& value,
                                const ManagerChrome& chrome) const;
  // focused changes only the background; the tick depends on value.
  std::string prototypeToggleRow(int width, const std::string& label, const std::string& value, bool focused,
                                 const ManagerChrome& chrome) const;
  std::string prototypeSliderRow(int width, const std::string& label, const std::string& value,
                                 const ManagerChrome& chrome) const;
  std::string prototypeStatusRow(int width, const std::string& label, const std::string& detail,
                                 const ManagerChrome& chrome) const;
  std::string prototypeButtonRail(int width, const std::vector<std::string>& labels, const ManagerChrome& chrome) const;
};

// The preview on the configured theme (with its display overrides).
PrototypeFormsModel newPrototypeFormsModel(const config::Config& cfg);

}  // namespace lp::ui
