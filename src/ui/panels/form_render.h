// The small controls forms inside overlays are built from: a focus marker
// row, an inset control, the one-line text input, wrapped hint lines, an
// inline status line and badges, and the helpers that keep styled text at
// an exact width on a background. All are pure: content, a width in cells
// and the overlay palette in, styled text out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/style/style.h"
#include "tui/widgets/textinput.h"
#include "ui/panels/manager_chrome.h"

namespace lp::ui {

// The text cut to width cells (escapes kept, no ellipsis) and drawn again
// on bg; unchanged when it fits.
std::string truncateStyled(std::string_view text, int width, std::string_view bg);
// truncateStyled, then blanks on bg up to exactly width cells.
std::string padStyled(std::string_view text, int width, std::string_view bg);
// The line at exactly width cells with style's background running through
// every reset inside it.
std::string fillLineBg(std::string_view line, int width, const tui::Style& style);

// Marker " >" when focused (two blanks otherwise), then the content.
std::string renderFormControlRow(std::string_view content, int width, bool focused, const ManagerChrome& chrome);
// The control in the middle of width cells, up to maxInset blanks each side.
std::string renderInsetControl(std::string_view control, int width, int maxInset, const ManagerChrome& chrome);
// The input's view with this program's cursor: steady while focused (a
// cursor block in front of an empty value's placeholder), hidden otherwise.
std::string inputViewWithCursor(bool focused, tui::TextInput input);
// The input as a field of width cells, on fieldBg when focused and
// surfaceBg otherwise; masked shows echo characters.
std::string renderTextInput(int width, bool focused, bool masked, tui::TextInput input, const ManagerChrome& chrome);
// The hint word-wrapped under a field, led by "  · " (or "  " in plain UI).
std::vector<std::string> renderFormHintLines(std::string_view hint, int width, const ManagerChrome& chrome);
// As renderFormHintLines, led by the marker in markerColour instead.
std::vector<std::string> renderFormHintLinesColored(std::string_view hint, int width, std::string_view marker,
                                                    std::string_view markerColour, const ManagerChrome& chrome);
// A one-line muted message, or blanks.
std::string renderFormInlineStatus(std::string_view message, int width, const ManagerChrome& chrome);
// An upper-case button, at least 7 cells.
std::string renderFormBadge(std::string_view label, bool selected, const ManagerChrome& chrome);
std::string renderFormBadgeStyled(std::string_view label, int width, std::string_view fill, std::string_view fg,
                                  bool bold);

}  // namespace lp::ui
