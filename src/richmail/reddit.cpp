/*
 * Recognises and shortens Reddit links, and rebuilds a digest mail as a list of text cards. Both
 * functions that take HTML strip the renderer markers, parse the page and walk its a[href]
 * anchors; each address goes through cleanDetectedURL, and redditPostOf decides whether it names a
 * post. The digest gathers the anchors that share a post key into one RedditDigestPost, tells the
 * fields apart by markers in the link, and hands the posts that have a title to
 * renderRedditDigestPosts. The link helpers share splitURL, whose result points into the string it
 * was given.
 */
#include "richmail/reddit.h"

#include <map>
#include <set>

#include "base/strings.h"
#include "larkkit/color.h"
#include "richmail/dom.h"
#include "richmail/links.h"
#include "richmail/markdown_render.h"
#include "richmail/selector.h"
#include "richmail/text.h"
#include "richmail/text_scan.h"
#include "tui/style/style.h"
#include "tui/style/text.h"

namespace lp::richmail {

namespace {

constexpr std::string_view kClickHost = "click.redditmail.com";
constexpr std::string_view kStaticHost = "www.redditstatic.com";
constexpr std::string_view kWebHost = "reddit.com";

// An absolute http(s) URL taken apart; ok false for anything else.
struct UrlParts {
  bool OK = false;
  std::string Host;  // lower case, no port, no user
  // Views into the string passed to splitURL, so they hold only while that string lives. Path
  // keeps its leading slash; Query and Fragment come without their "?" and "#".
  std::string_view Path, Query, Fragment;
};

UrlParts splitURL(std::string_view url) {
  UrlParts u;
  size_t colon = url.find("://");
  if (colon == std::string_view::npos) return u;
  std::string scheme = ToLowerASCII(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return u;
  std::string_view rest = url.substr(colon + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  // The last "@" ends the user part, which may hold further "@" signs; taking the first would
  // yield a wrong host.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  // A "]" means an IPv6 literal, whose colons do not introduce a port, so such an authority is
  // left whole.
  if (size_t p = authority.rfind(':'); p != std::string_view::npos && authority.find(']') == std::string_view::npos)
    authority = authority.substr(0, p);
  if (authority.empty()) return u;
  u.Host = ToLowerASCII(authority);
  // The fragment goes first because a "?" after the "#" belongs to the fragment and must not start
  // a query.
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.Fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    u.Query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  u.Path = rest;
  u.OK = true;
  return u;
}

// Compares whole names, so other subdomains are not treated as web links. The host must already be
// in lower case, as splitURL leaves it.
bool isWebHost(std::string_view host) {
  return host == kWebHost || host == "www.reddit.com" || host == "old.reddit.com";
}

// Outer slashes are trimmed but empty segments inside stay: "/r//x/" gives "r", "", "x". Callers
// rely on the positions.
std::vector<std::string_view> pathSegments(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string_view> out;
  // Without this return the loop would report one empty segment for an empty path.
  if (path.empty()) return out;
  size_t i = 0;
  while (true) {
    size_t j = path.find('/', i);
    out.push_back(path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

// Tests the shape only: five or more digits or lower-case letters, so "abc12" passes while "abc1"
// and "Abc12" do not.
bool commentID(std::string_view s) {
  if (s.size() < 5) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

// Ignores case because it runs before splitURL lowers the host; otherwise a host in capitals would
// be passed over.
bool containsReddit(std::string_view html) { return containsFoldASCII(html, "reddit"); }

}  // namespace

std::string cleanRedditPostPath(std::string_view path) {
  auto seg = pathSegments(path);
  // Needs the slug as well: "/r/pics/comments/abc12/" has four segments and gives "", after which
  // cleanRedditURL keeps the path as it was.
  if (seg.size() < 5 || seg[0] != "r" || seg[2] != "comments") return "";
  std::string out;
  for (size_t i = 0; i < 5; ++i) out += "/" + std::string(seg[i]);
  // A sixth segment stays only when it looks like a comment id, so
  // "/r/pics/comments/abc12/cat/def34/" survives whole and other endings are cut off.
  if (seg.size() >= 6 && commentID(seg[5])) out += "/" + std::string(seg[5]);
  return out + "/";
}

// Each of the service's hosts holds "reddit": an address without it (most
// links of other mail) needs no taking apart.
std::string cleanRedditURL(std::string_view url) {
  if (!containsReddit(url)) return std::string(url);
  UrlParts u = splitURL(url);
  if (!u.OK || !isWebHost(u.Host)) return std::string(url);
  // The empty string tells the caller to drop the link, unlike the unchanged URL returned above
  // for addresses that are not the service's.
  if (u.Path.starts_with("/mail/notification_off/") || u.Path.starts_with("/mail/unsubscribe/")) return "";
  std::string path(u.Path);
  if (std::string post = cleanRedditPostPath(u.Path); !post.empty()) path = post;
  return "https://www." + std::string(kWebHost) + path;
}

bool unwrapRedditClickURL(std::string_view url, std::string& target) {
  if (!containsReddit(url)) return false;
  UrlParts u = splitURL(url);
  if (!u.OK || u.Host != kClickHost) return false;
  std::string_view path = u.Path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  if (!EqualFoldASCII(path.substr(0, slash), "CL0")) return false;
  std::string_view second = path.substr(slash + 1);
  // The target is a single segment because its own slashes are escaped; whatever follows the next
  // slash is ignored.
  second = second.substr(0, second.find('/'));
  std::string inner;
  if (!unescapeURL(second, false, inner) || inner.empty()) return false;
  // Only a web address counts as the click's target.
  inner = TrimSpace(inner);
  // A target that is no web address still returns true, with "", so the caller can tell a dropped
  // target from a URL that was no click link. On the false returns target is left untouched.
  target = splitURL(inner).OK ? cleanRedditURL(inner) : "";
  return true;
}

bool isRedditTrackingURL(std::string_view url) {
  if (!containsReddit(url)) return false;
  UrlParts u = splitURL(url);
  return u.OK && (u.Host == kClickHost || u.Host == kStaticHost);
}

RedditPostIdentity redditPostOf(std::string_view link) {
  RedditPostIdentity id;
  UrlParts u = splitURL(link);
  if (!u.OK || (u.Host != kWebHost && u.Host != "www.reddit.com")) return id;
  auto seg = pathSegments(u.Path);
  if (seg.size() < 4 || seg[0] != "r" || seg[2] != "comments") return id;
  // Slug and comment id stay out of the key, so "/r/pics/comments/abc12/cat/" and the same path
  // with "def34/" added both give "pics/abc12" and land on one card.
  id.Key = std::string(seg[1]) + "/" + std::string(seg[3]);
  id.Subreddit = "r/" + std::string(seg[1]);
  id.OK = true;
  return id;
}

// Entities are undone before the markers are stripped, so a marker spelled as an entity goes too.
std::string redditLinkText(const Node& anchor) {
  return normalizeInlineSpacing(stripRendererMarkers(UnescapeEntities(TextContent(anchor))));
}

// Both endings are nine characters long, hence the 9 below. Trimming after each cut exposes the
// next one: "Text Read MoreRead more" becomes "Text Read More", then "Text".
std::string cleanRedditExcerpt(std::string_view text) {
  // Digests repeat the link ("Read MoreRead more"): both go.
  std::string t = TrimSpace(text);
  while (t.ends_with("Read More") || t.ends_with("Read more")) t = TrimSpace(std::string_view(t).substr(0, t.size() - 9));
  return normalizeInlineSpacing(t);
}

std::string renderRedditDigestPosts(const std::vector<RedditDigestPost>& posts, int width, bool plain,
                                    const larkkit::Theme& theme) {
  using larkkit::Flavor;
  const tui::Color bg(theme.Bg);
  const tui::Style muted =
      tui::Style().Background(bg).Foreground(tui::Color(larkkit::readableText(theme.Dimmed, theme.Bg, 3)));
  const tui::Style title = tui::Style()
                               .Background(bg)
                               .Foreground(tui::Color(larkkit::AccentReadableOn(theme.BorderFocus, theme.Bg,
                                                                                          4.5, Flavor::kApp)))
                               .Bold(true);
  const tui::Style body = tui::Style().Background(bg);
  const tui::Style link = tui::Style().Background(bg).Foreground(theme.LinkColor()).Underline(true);
  // Keeps the wrap width at eight columns or more, even when the caller passes zero or a negative
  // number.
  const int w = std::max(width, 8);
  auto hyperlink = [&](const std::string& text, const std::string& url) {
    // The URL is written raw into a terminal escape sequence, so one that safeOSC8URI rejects
    // leaves just the text.
    if (plain || !safeOSC8URI(url)) return text;
    return "\x1b]8;;" + url + "\x1b\\" + text + std::string(tui::kHyperlinkEnd);
  };
  auto block = [&](std::string_view text, const tui::Style& st, const std::string& url = "") {
    std::vector<std::string> lines;
    // Wrapping comes before styling so that escape sequences are not counted as width. Each line
    // then gets its own style and link, and neither runs across a line break.
    for (auto& l : splitLinesOwned(wrapWords(text, w))) {
      std::string drawn = plain ? l : st.Render(l);
      lines.push_back(url.empty() ? drawn : hyperlink(drawn, url));
    }
    return joinLines(lines);
  };
  std::vector<std::string> cards;
  for (const auto& p : posts) {
    std::vector<std::string> lines;
    std::vector<std::string> head{p.Subreddit};
    if (!p.Author.empty()) head.push_back(p.Author);
    if (!p.Age.empty()) head.push_back(p.Age);
    lines.push_back(block(Join(head, " - "), muted));
    lines.push_back(block(p.Title, title, p.Link));
    if (!p.Excerpt.empty()) lines.push_back(block(p.Excerpt, body));
    std::vector<std::string> stats;
    if (!p.Upvotes.empty()) stats.push_back(p.Upvotes);
    if (!p.Comments.empty()) stats.push_back(p.Comments);
    if (!stats.empty()) lines.push_back(block(Join(stats, " - "), muted));
    if (!p.Link.empty()) lines.push_back(hyperlink(plain ? "[Read post]" : link.Render("[Read post]"), p.Link));
    cards.push_back(joinLines(lines));
  }
  return joinLines(cards, "\n\n");
}

bool renderRedditDigestHTML(std::string_view html, int width, bool plain, const larkkit::Theme& theme,
                            std::string& out) {
  if (!containsReddit(html)) return false;
  std::string clean = stripRendererMarkers(html);
  auto doc = ParseHTML(clean);
  if (!doc) return false;
  static const Selector anchors = Selector::MustCompile("a[href]");
  std::map<std::string, RedditDigestPost> posts;
  // The map sorts by key; this list keeps the order in which posts first appear in the mail.
  std::vector<std::string> order;
  for (Node* a : anchors.SelectAll(*doc->Root)) {
    const std::string raw = TrimSpace(a->attrOr("href"));
    const std::string cleaned = cleanDetectedURL(raw);
    RedditPostIdentity id = redditPostOf(cleaned);
    if (!id.OK) continue;
    // A digest links one post from several anchors (title, author, votes). The first creates the
    // entry and later ones add to it.
    auto [it, added] = posts.try_emplace(id.Key);
    RedditDigestPost& p = it->second;
    if (added) {
      p.Key = id.Key;
      p.Link = cleaned;
      p.Subreddit = id.Subreddit;
      order.push_back(id.Key);
    } else {
      if (p.Link.empty()) p.Link = cleaned;
      if (p.Subreddit.empty()) p.Subreddit = id.Subreddit;
    }
    const std::string text = redditLinkText(*a);
    // The markers may sit escaped inside a click-tracking link.
    std::string unescaped;
    if (!unescapeURL(raw, false, unescaped)) unescaped.clear();
    // A wrapped link may hold "utm_content%3Dpost_title", which matches only in the unescaped
    // copy, while a direct link matches in the raw one. Searching the joined text covers both.
    const std::string kind = ToLowerASCII(raw + " " + unescaped + " " + cleaned);
    auto has = [&](std::string_view marker) { return kind.find(marker) != std::string::npos; };
    if (has("utm_content=post_subreddit")) {
      // Text without "r/", such as that of an icon link, must not replace the name already taken
      // from the path.
      if (text.starts_with("r/")) p.Subreddit = text;
    } else if (has("utm_content=post_author")) {
      p.Author = text;
    } else if (has("utm_content=post_timestamp")) {
      p.Age = text;
    } else if (has("utm_content=post_title")) {
      p.Title = text;
    } else if (has("utm_content=post_body")) {
      p.Excerpt = cleanRedditExcerpt(text);
    } else if (has("utm_content=post_karma")) {
      p.Upvotes = text;
    } else if (has("utm_content=post_comments")) {
      p.Comments = text;
    }
  }
  std::vector<RedditDigestPost> kept;
  for (const auto& key : order) {
    const auto& p = posts[key];
    // A post whose anchors gave no title is dropped. If none is left the function returns false
    // and out is untouched, so ordinary mail that merely links to posts is not shown as a digest.
    if (!p.Title.empty() && !p.Subreddit.empty()) kept.push_back(p);
  }
  if (kept.empty()) return false;
  out = renderRedditDigestPosts(kept, width, plain, theme);
  return true;
}

std::vector<std::string> extractRedditPostLinks(std::string_view html) {
  std::vector<std::string> out;
  if (!containsReddit(html)) return out;
  auto doc = ParseHTML(stripRendererMarkers(html));
  if (!doc) return out;
  static const Selector anchors = Selector::MustCompile("a[href]");
  std::set<std::string> seen;
  for (Node* a : anchors.SelectAll(*doc->Root)) {
    std::string link = cleanDetectedURL(TrimSpace(a->attrOr("href")));
    // Duplicates are judged by the whole cleaned link and not by the post key, so a post and one
    // of its comments both stay. The insert comes last so that only accepted links enter the set.
    if (link.empty() || !redditPostOf(link).OK || !seen.insert(link).second) continue;
    out.push_back(std::move(link));
  }
  return out;
}

}  // namespace lp::richmail
