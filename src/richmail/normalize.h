// Clean-up of mail HTML before it is converted: hidden elements, tracking
// pixels, spacers, zero-size text, quoted replies, newsletter groups and
// layout tables.
#pragma once

#include <string>
#include <string_view>

#include "richmail/dom.h"

namespace lp::richmail {

// Cleans a parsed document in place (every step but the serialisation).
void normalizeDocument(Document& doc);
// Parses, cleans and returns the body's inner HTML (the input without the
// renderer's private-use characters when it cannot be parsed).
std::string normalizeHTMLForRendering(std::string_view html);

void removeZeroFontText(Node& root);
bool isEmailSpacerElement(const Node& n);
void removeEmailSpacerElements(Node& root);
void normalizeEmailQuotes(Node& root);

}  // namespace lp::richmail
