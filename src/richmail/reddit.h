// Mail of the social-news service Reddit: its click-tracking and asset
// links, the canonical post address, and the digest view that rebuilds a
// digest or notification mail from its post links into a clean list of
// cards (community, author, age; title; excerpt; votes and comments).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "larkkit/theme.h"

namespace lp::richmail {

struct Node;

// The service's notification mail domain (tested in From).
inline constexpr std::string_view kRedditMailDomain = "redditmail.com";

// A click-tracking link ("/CL0/<escaped target>/...") unwrapped to its
// cleaned target; found even when the target is then dropped ("").
bool unwrapRedditClickURL(std::string_view url, std::string& target);
// Links to the click-tracking or static-asset hosts.
bool isRedditTrackingURL(std::string_view url);
// Web links of the service: unsubscribe links dropped (""), post paths made
// canonical, https and the "www." host, no query or fragment. Other URLs
// come back unchanged.
std::string cleanRedditURL(std::string_view url);
// "/r/<sub>/comments/<id>/<slug>/" (+ a comment id), or "".
std::string cleanRedditPostPath(std::string_view path);

struct RedditPostIdentity {
  std::string Key;        // community + "/" + post id
  std::string Subreddit;  // "r/" + community
  bool OK = false;
};
RedditPostIdentity redditPostOf(std::string_view link);

struct RedditDigestPost {
  std::string Key, Link, Subreddit, Author, Age, Title, Excerpt, Upvotes, Comments;
};

std::string redditLinkText(const Node& anchor);
std::string cleanRedditExcerpt(std::string_view text);
std::string renderRedditDigestPosts(const std::vector<RedditDigestPost>& posts, int width, bool plain,
                                    const larkkit::Theme& theme);
// The digest of the mail's HTML; false when it is not one.
bool renderRedditDigestHTML(std::string_view html, int width, bool plain, const larkkit::Theme& theme,
                            std::string& out);
// The cleaned post links of the HTML, in order, each once.
std::vector<std::string> extractRedditPostLinks(std::string_view html);

}  // namespace lp::richmail
