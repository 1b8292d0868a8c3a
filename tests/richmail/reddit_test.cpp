// The social-news digest: its link rules and the cards rebuilt from a
// digest mail's post links.
#include <gtest/gtest.h>

#include "richmail/links.h"
#include "richmail/reddit.h"
#include "tests/richmail/theme_fixture.h"
#include "tui/style/text.h"

namespace lp::richmail {
namespace {

TEST(RedditLinks, TrackingIsUnwrappedAndPostsMadeCanonical) {
  struct Case {
    const char* raw;
    const char* want;
  };
  const Case cases[] = {
      {"https://click.redditmail.com/CL0/https:%2F%2Fwww.reddit.com%2Fr%2Fcpp%2Fcomments%2Fabc123%2Ftips%2F%3Futm_source%3Demail/1/x",
       "https://www.reddit.com/r/cpp/comments/abc123/tips/"},
      {"https://old.reddit.com/r/cpp/comments/abc123/tips/def456/?context=3#c", "https://www.reddit.com/r/cpp/comments/abc123/tips/def456/"},
      {"http://reddit.com/r/cpp/comments/abc123/tips/ab/", "https://www.reddit.com/r/cpp/comments/abc123/tips/"},
      {"https://www.reddit.com/mail/unsubscribe/xyz", ""},
      {"https://click.redditmail.com/CL0/https:%2F%2Fwww.reddit.com%2Fmail%2Fnotification_off%2Fx/1/y", ""},
      {"https://www.redditstatic.com/logo.png", ""},
      {"https://click.redditmail.com/CL0/javascript:alert(1)/1/x", ""},
      {"https://example.com/r/cpp/comments/abc123/tips/?utm=1", "https://example.com/r/cpp/comments/abc123/tips/?utm=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanDetectedURL(c.raw), c.want) << c.raw;
  // The key joins community and post ID, leaving out the slug.
  EXPECT_EQ(redditPostOf("https://www.reddit.com/r/cpp/comments/abc123/tips/").Key, "cpp/abc123");
  EXPECT_FALSE(redditPostOf("https://www.reddit.com/r/cpp/").OK);
}

TEST(RedditLinks, ExcerptsLoseTheirReadMoreTails) {
  EXPECT_EQ(cleanRedditExcerpt("  Some text  Read more"), "Some text");
  // Tails are removed repeatedly, since two can run together; at the start of a sentence the same
  // words stay.
  EXPECT_EQ(cleanRedditExcerpt("Some text Read MoreRead more"), "Some text");
  EXPECT_EQ(cleanRedditExcerpt("Read more about it"), "Read more about it");
}

// Only the utm_content value tells the anchors of one post apart. The text is inserted unescaped,
// so callers can pass entities such as &amp;.
std::string anchor(const std::string& sub, const std::string& id, const std::string& kind, const std::string& text) {
  return "<a href=\"https://www.reddit.com/r/" + sub + "/comments/" + id + "/slug/?utm_content=" + kind + "\">" + text +
         "</a>";
}

TEST(RedditDigest, PostsAreCardsAndTitlelessMailIsNotADigest) {
  std::string html = "<html><body>" + anchor("cpp", "a1", "post_title", "Title &amp; more") +
                     anchor("cpp", "a1", "post_comments", "3 comments") +
                     anchor("cpp", "a1", "post_subreddit", "cpp-community") +
                     anchor("rust", "b2", "post_karma", "9 upvotes") + "</body></html>";
  std::string out;
  ASSERT_TRUE(renderRedditDigestHTML(html, 5, true, testTheme(), out));
  // The requested width of 5 is not a hard limit: "comments" takes 8 columns, yet "3 comments" at
  // 10 still breaks. The rust post has no title anchor and gets no card, though its link is listed
  // below.
  EXPECT_EQ(out, "r/cpp\nTitle &\nmore\n3\ncomments\n[Read post]");
  EXPECT_EQ(extractRedditPostLinks(html), (std::vector<std::string>{"https://www.reddit.com/r/cpp/comments/a1/slug/",
                                                                   "https://www.reddit.com/r/rust/comments/b2/slug/"}));
  std::string themed;
  ASSERT_TRUE(renderRedditDigestHTML(html, 60, false, testTheme(), themed));
  EXPECT_NE(themed.find("\x1b]8;;https://www.reddit.com/r/cpp/comments/a1/slug/\x1b\\"), std::string::npos);
  EXPECT_EQ(tui::Strip(themed), "r/cpp\nTitle & more\n3 comments\n[Read post]");

  // Comment counts alone do not make a card, so rendering reports false.
  std::string untitled = "<html><body>" + anchor("cpp", "a1", "post_comments", "3 comments") + "</body></html>";
  EXPECT_FALSE(renderRedditDigestHTML(untitled, 60, true, testTheme(), out));
  EXPECT_FALSE(renderRedditDigestHTML("<p>no links here</p>", 60, true, testTheme(), out));
}

}  // namespace
}  // namespace lp::richmail
