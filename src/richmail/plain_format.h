// Plain-text mail laid out for the reader: paragraphs reflowed to the width,
// "#" headings, ">" quotes with bars, bullets, and blocks that must keep
// their lines (tables drawn with spaces, signatures, banners) kept as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "larkkit/theme.h"

namespace lp::richmail {

std::string formatArticleBody(std::string_view text, int width, bool plain, const larkkit::Theme& theme);

struct QuotePrefix {
  int Depth = 0;
  std::string Rest;
};
QuotePrefix splitQuotePrefix(std::string_view line);
bool splitATXHeading(std::string_view line, std::string& text);
bool splitBulletMarker(std::string_view line, std::string& text);
bool isListLine(std::string_view line);
bool looksPreformatted(const std::vector<std::string>& lines, int width);
std::string expandTabs(std::string_view line, int tabWidth);
std::string wrapBullet(std::string_view text, int width, bool plain);
// A line with its web and mail addresses styled as links (OSC 8 for web ones).
std::string styleWithLinks(std::string_view line, bool plain, const std::string& styleFg, bool bold,
                           const larkkit::Theme& theme);

}  // namespace lp::richmail
