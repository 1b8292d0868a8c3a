// Text helpers shared by the plain-text formatter, the HTML renderer and the
// table code: invisible characters, white space, word wrapping.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace lp::richmail {

// Private-use characters the renderer gives meaning to: the image marker
// brackets, the group sentinel and the terminal image placeholder.
inline constexpr char32_t kImageMarkOpen = 0xE000;
inline constexpr char32_t kImageMarkClose = 0xE001;
inline constexpr char32_t kGroupSentinel = 0xE002;
inline constexpr char32_t kImagePlaceholder = 0x10EEEE;
inline constexpr std::string_view kGroupSentinelText = "\xee\x80\x82";

// Drops C0 controls but tab and line feed, DEL, C1 controls, soft hyphen, and the
// zero-width and direction marks mail carries; invalid UTF-8 becomes U+FFFD.
std::string stripEmailInvisibles(std::string_view s);
// Removes the renderer's own private-use characters, so text from a message
// can never fake image markers, group sentinels or image placeholders.
std::string stripRendererMarkers(std::string_view s);
// Invisibles removed, trimmed, every run of white space one blank.
std::string normalizeInlineSpacing(std::string_view s);
// Cell width of plain text.
int cellWidth(std::string_view s);
std::vector<std::string> splitLongWord(std::string_view word, int width);
// Word wrap at width cells; lines joined with "\n".
std::string wrapWords(std::string_view text, int width);
// Hard wrap of one plain line at width cells, spaces kept.
std::vector<std::string> hardWrapLine(std::string_view line, int width);
std::vector<std::string> splitSentences(std::string_view text);
struct NumberedItem {
  std::string Number, Text;
  bool OK = false;
};
NumberedItem splitNumberedListItem(std::string_view line);
std::vector<std::string> splitLinesOwned(std::string_view s);
std::string joinLines(const std::vector<std::string>& lines, std::string_view sep = "\n");
bool isBlank(std::string_view s);

}  // namespace lp::richmail
