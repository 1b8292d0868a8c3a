// The layout of an AI summary for the screen.
#pragma once

#include <string>
#include <string_view>

namespace lp::ui {

// The summary laid out for width cells: invisible e-mail characters and
// controls dropped, CRLF made LF, blank-line paragraphs (one paragraph of
// more than two sentences is cut into pairs of sentences), "- " and "* "
// lines as bullets "• " ("* " in plain UI) and numbered items with hanging
// indents, the rest word-wrapped; paragraphs joined by blank lines. An
// empty text gives "".
std::string formatSummaryBody(std::string_view text, int width, bool plainUI);

}  // namespace lp::ui
