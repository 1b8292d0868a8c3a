// Drawing the accounts pane from its rows: headers, sections, folder
// trees with unread badges, the triage rows, and the pieces other panes
// and rows reuse (the row layout, the selected-row and badge styles, the
// pane-header label).
#pragma once

#include <string>

#include "db/types.h"
#include "tui/style/style.h"
#include "ui/model/records.h"
#include "ui/sidebar/sidebar_state.h"

namespace lp::ui {

struct Model;

// prefix, the label cut and padded to what the badge leaves, one blank and
// the badge, all padded to width.
std::string renderFeedRow(const std::string& prefix, const std::string& label, const std::string& badge, int width);
// The pane title with its icon when icons are on.
std::string headerLabel(const Model& m, const std::string& title);
// prefix + label, and the hint flush right when at least two cells are
// left for it.
std::string renderPaneHeaderRow(const std::string& prefix, const std::string& label, const std::string& hint,
                                int width);

tui::Style sidebarSelectedStyle(const Model& m, const std::string& color);
tui::Style sidebarSelectedBadgeStyle(const Model& m, const std::string& color);
tui::Style accountBadgeStyle(const Model& m, int64_t accountID, bool selected);

// A folder's unread count less what pending actions hold, plus, on a
// collapsed row, that of every folder below it.
int64_t folderUnreadCount(const Model& m, const db::Mailbox& mb, bool collapsed);

std::string renderSidebarMailboxRow(const Model& m, const db::Mailbox& mb, const SidebarRow& row, bool selected,
                                    int width);

}  // namespace lp::ui
