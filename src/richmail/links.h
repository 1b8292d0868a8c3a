// Links of a message: which targets count, in which order, cleaned of
// tracking redirects, with a human label each.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lp::richmail {

struct linkList {
  std::vector<std::string> links;
  std::map<std::string, std::string> labels;
  void add(const std::string& target, const std::string& label = "");
};

bool hasControlChars(std::string_view s);
std::string cleanDetectedURL(std::string_view raw);
std::string cleanAnchorDestination(std::string_view href);
// Target of a redirector's url/u/target/redirect/redirect_url parameter.
bool unwrapGenericRedirectURL(std::string_view url, std::string& target);
std::vector<std::string> extractActionableLinks(std::string_view text, std::string_view base = "");
linkList extractHTMLLinks(std::string_view html, std::string_view base = "");
std::string cleanLinkLabel(std::string_view text);
// Lower-case host without port and leading "www.", or "".
std::string linkHost(std::string_view target);
bool linkLabelMismatch(std::string_view label, std::string_view target);
// Percent escapes decoded ("+" a blank when query is set); false on a bad escape.
bool unescapeURL(std::string_view s, bool query, std::string& out);

}  // namespace lp::richmail
