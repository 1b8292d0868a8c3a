// Moving over the reader's line model: the focus line, find in the shown
// message, the line selection and the selection of one LINKS entry, and
// their drawing over the visible part of the pane. The key and mouse entry
// points are declared with the other feature calls (ui/input/feature_calls.h).
#pragma once

#include <string>
#include <string_view>

#include "db/types.h"

namespace lp::ui {

struct Model;

// The LINKS entry whose row is this content line, -1 for none (also when two
// entries share the row).
int contentLinkAtLine(const Model& m, int line);
bool contentLineSelected(const Model& m, int line);
void scrollToContentMatch(Model& m, int index);
// Refreshes the link list for the item about to be shown.
void syncContentLinks(Model& m, const db::Message& msg);
// The focus line, matches, selected lines and the selected LINKS row drawn
// over the visible text (w x h).
std::string renderContentFocusLine(const Model& m, std::string_view visible, int w, int h, bool paneFocused);

}  // namespace lp::ui
