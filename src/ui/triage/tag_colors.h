// The tag colour editor (overlay 30): every colour key of the tag chips as
// a sample pill with its resolved colours; b and f pick a background or
// foreground in the colour picker, r lets the key follow the theme again.
#pragma once

#include <string>
#include <vector>

#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;

// The fifteen colour keys in row order.
const std::vector<std::string>& tagColorKeys();
std::string tagColorLabel(const std::string& key);
// Opens the editor from the settings screen.
void openTagColors(Model& m);
tui::Cmd handleTagColorsKey(Model& m, const tui::KeyMsg& k);
std::string renderTagColors(const Model& m);

}  // namespace lp::ui
