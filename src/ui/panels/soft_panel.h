// The soft panel every overlay is framed in, and the rows that fill it:
// the selection rail, label-and-value rows, toggles, pickers, dropdowns,
// group titles and the key-hint footer. Every cell is painted on the
// palette's base background; plain UI swaps every glyph for an ASCII twin.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/panels/manager_chrome.h"

namespace lp::ui {

// The two-cell rail at the left of a row: "▌ " (or "> ") when selected.
std::string softRail(bool selected, std::string_view bg, const ManagerChrome& chrome);
// The framed panel, width + 2 cells wide: "╭─ prefix · title ───╮" over
// the body inside a border on the other three sides.
std::string renderSoftPanelBox(std::string_view body, int width, std::string_view prefix, std::string_view title,
                               const ManagerChrome& chrome);
// Rail, label column, value: width cells.
std::string renderSoftRow(std::string_view label, bool selected, std::string_view value, int width, int labelWidth,
                          const ManagerChrome& chrome);
// The value of an on/off row.
std::string renderSoftToggle(bool on, bool focused, const ManagerChrome& chrome);
// The value of a choose-one row: the value, then "‹›" one cell from the edge.
std::string renderSoftPicker(int width, std::string_view value, bool focused, const ManagerChrome& chrome);
// The value of a dropdown row: the value, then "▾" (open: "▴") in the last cell.
std::string renderSoftDropdown(int width, std::string_view value, bool focused, bool open,
                               const ManagerChrome& chrome);
std::string renderSoftGroupTitle(std::string_view title, int width, const ManagerChrome& chrome);
// The key-hint footer; pairs alternate key and label (a trailing key is
// ignored), both shown in lower case.
std::string renderSoftHints(int width, const std::vector<std::string>& pairs, const ManagerChrome& chrome);

}  // namespace lp::ui
