// The pieces result cards are drawn and filled from: the label–value
// block builder a card renderer makes once per card, and the readable
// forms of a run's annotations and data.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin/annotations.h"
#include "plugin/presentation.h"
#include "tui/style/style.h"
#include "ui/panels/manager_chrome.h"

namespace lp::ui {

// Draws a card's lines at the card width (at least 20) in the panel look;
// cardFacts appends to `lines`.
struct CardLineBuilder {
  int width = 20;
  ManagerChrome chrome;
  std::vector<std::string>& lines;

  // The panel background and the foreground; no colour in plain mode.
  tui::Style cardStyle(std::string_view fg) const;
  // The text wrapped to the card width less the prefix (at least one
  // cell); each line is prefix + line in the style. "" gives the prefix alone.
  std::vector<std::string> cardWrap(std::string_view text, std::string_view prefix, const tui::Style& style) const;
  // Labels (one safe line each, cut to the label column) in the muted
  // style, values wrapped beside them in the text style.
  void cardFacts(const std::vector<plugin::Fact>& facts) const;
};

// The card rows of a run's annotations, known keys first in the card's
// order, then the others by key; and the highest confidence (0 for none).
std::pair<std::vector<plugin::Fact>, double> annotationFacts(const std::vector<plugin::Annotation>& anns);
// The display form of one annotation value ("Web link", "Yes", "High", …).
std::string friendlyValue(std::string_view key, std::string_view value);
// "needs_attention" → "Needs attention"; text that is not all lower case
// is returned unchanged.
std::string titleWord(std::string_view s);
// The readable form of the data's members other than annotations and
// presentation; "" when there are none or the data is not an object.
std::string displayOnlyData(std::string_view data);

}  // namespace lp::ui
