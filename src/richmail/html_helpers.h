// Small tests on mail HTML elements: inline styles, CSS lengths, tracking
// pixels, image labels.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "richmail/dom.h"

namespace lp::richmail {

using InlineStyle = std::map<std::string, std::string>;

// Declarations of a style attribute: names and values lower-cased and
// trimmed, a trailing "!important" removed; a later declaration wins.
InlineStyle parseInlineStyle(std::string_view style);
// One value of a style attribute as parseInlineStyle gives it, without the
// map: the last declaration of lowerName (a lower-case name), or nullopt.
std::optional<std::string> inlineStyleValue(std::string_view style, std::string_view lowerName);
// A CSS length ("12", "1.5px", "0em", "50%"); the unit is ignored.
std::optional<double> cssDimension(std::string_view v);
bool hiddenByInlineStyle(const InlineStyle& st);
// hiddenByInlineStyle(parseInlineStyle(style)), reading the attribute once.
bool hiddenByStyleAttr(std::string_view style);
// Width or height from the inline style when it parses, else the attribute.
std::optional<double> elementDimension(const Node& n, std::string_view name);
bool isTrackingImage(const Node& img);
bool isDecorativeImageLabel(std::string_view label);
// The first non-blank of the given attributes, white space collapsed.
std::string attrFirst(const Node& n, std::initializer_list<std::string_view> names);
// alt, title, aria-label.
std::string imageLabel(const Node& img);
// The nearest table of n (itself included), or nullptr.
Node* nearestTable(Node* n);
const Node* nearestTable(const Node* n);
bool hasAncestor(const Node& n, std::string_view tag);

}  // namespace lp::richmail
