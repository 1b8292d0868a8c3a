// Small text helpers of the client's drawing code: cutting, padding and
// fitting styled text to cells, and making outside text safe to draw.
#pragma once

#include <string>
#include <string_view>

namespace lp::ui {

// The text cut to width cells (escape sequences kept), ending in "…" when
// cut and width is above 1; "" for a width below 1.
std::string truncate(std::string_view s, int width);

// Blanks after the text up to width cells; "" for a width below 1, the
// text unchanged when it is already as wide or wider.
std::string padRight(std::string_view s, int width);
// Blanks in front of the text up to width cells; unchanged when it is
// already as wide or wider.
std::string padLeft(std::string_view s, int width);

// Exactly height lines of exactly width cells: lines beyond height are
// dropped, each line is cut to width (escapes kept), closed with ESC[m and
// padded with blanks on bg; missing lines are blanks on bg. "" when width
// or height is below 1.
std::string clampView(std::string_view block, int width, int height, std::string_view bg);
// What clampView makes of lines that already have exactly its width and
// number: each styled line not closed yet closed with ESC[m.
std::string closeStyledLines(std::string_view block);

// Text from outside the program (mail headers, a provider's error, log
// rows) made safe to draw: invalid UTF-8 becomes U+FFFD and every C0
// control, DEL and C1 control is dropped, except line feeds and tabs,
// which become blanks unless keepLines is set (then line feeds stay).
std::string outsideText(std::string_view s, bool keepLines = false);

}  // namespace lp::ui
