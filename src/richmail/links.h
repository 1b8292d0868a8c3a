// Links of a message: which targets count, in which order, cleaned of
// tracking redirects, with a human label each.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lp::richmail {

struct LinkList {
  std::vector<std::string> Links;
  std::map<std::string, std::string> Labels;
  void add(const std::string& target, const std::string& label = "");

 private:
  std::unordered_set<std::string> seen_;  // the targets in links
};

struct Node;

// The links of an HTML body gathered while the body is rendered, so it is
// parsed and normalised once: hand over the tree as parsed, then the same
// tree once normalised. Only mail with hidden fallback links is parsed a
// second time (their visibility is judged on the tree as written).
class HtmlLinkCollector {
 public:
  // html as received, clean with the renderer's markers removed (clean must
  // outlive the collector).
  HtmlLinkCollector(std::string_view html, std::string_view clean, std::string_view base = "");
  void parsed(Node& root);
  void normalized(Node& root, Node* body);
  LinkList finish();

 private:
  LinkList out_;
  std::string_view clean_;
  bool hasImg_;
  std::set<std::string> pixel_;  // targets only tracking pixels link to
  // cleanAnchorDestination of each href met: both trees hold the same links.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> destinations_;
  const std::string& destination(const Node& a);
};

bool hasControlChars(std::string_view s);
std::string cleanDetectedURL(std::string_view raw);
std::string cleanAnchorDestination(std::string_view href);
// Target of a redirector's url/u/target/redirect/redirect_url parameter.
bool unwrapGenericRedirectURL(std::string_view url, std::string& target);
std::vector<std::string> extractActionableLinks(std::string_view text, std::string_view base = "");
LinkList extractHTMLLinks(std::string_view html, std::string_view base = "");
std::string cleanLinkLabel(std::string_view text);
// Lower-case host without port and leading "www.", or "".
std::string linkHost(std::string_view target);
bool linkLabelMismatch(std::string_view label, std::string_view target);
// Percent escapes decoded ("+" a blank when query is set); false on a bad escape.
bool unescapeURL(std::string_view s, bool query, std::string& out);

}  // namespace lp::richmail
