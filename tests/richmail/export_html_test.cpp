/*
 * Checks how HTML mail is cleaned before it is exported. One test sends a single message with
 * scripts, frames, media, styles and images through sanitizeEmailHTML twice, with remote images
 * refused and then allowed, and compares the resulting HTML and the Blocked count. The other gives
 * stripRemoteAttrs one element with one attribute at a time, which pins down the rule for each
 * attribute. Removal and counting are separate results: an attribute can go without adding to the
 * count.
 */
#include "richmail/export_html.h"

#include <gtest/gtest.h>
#include "support/status.h"

namespace lp::richmail {
namespace {

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

TEST(RichmailExportHTML, RemovesActiveContentAndCountsBlockedImages) {
  const std::string html =
      "<html><head><title>T</title><meta http-equiv=' Refresh ' content='0;url=https://x.test/'>"
      "<meta http-equiv='content-type' content='text/html'><link rel=stylesheet href='https://x.test/a.css'>"
      "<base href='https://x.test/'><style>@import url(https://x.test/b.css); p{background:url( 'https://x.test/bg.png' )}"
      " q{background:url()} b{background:url(data:image/png;base64,AAAA)}</style></head>"
      "<body onload='go()'><script>alert(1)</script><iframe src='https://x.test/'></iframe>"
      "<object data='x'></object><embed src='x'><video src='https://x.test/v.mp4'><source src='y'></video>"
      "<audio src='z'></audio><a href='https://example.com/' onclick='x()'>link</a>"
      "<img src='https://img.example.com/1.png' alt=one><img src='http://img.example.com/2.png' srcset='https://img.example.com/2x.png 2x'>"
      "<img src='cid:logo@x'><img src='https://10.0.0.1/private.png'>"
      "<img src='cid:a' longdesc='https://img.example.com/desc'>"
      "<table><tr><td background='https://img.example.com/bg.png' style='background-image:url(https://img.example.com/c.png)'>"
      "cell</td></tr></table></body></html>";

  auto local = sanitizeEmailHTML(html, false);
  ASSERT_OK(local);
  const std::string& l = local->HTML;
  // The count goes up once per image, not per attribute: the second image loses both src and
  // srcset but adds 1. Remote URLs in styles and the cell's background are removed without being
  // counted.
  EXPECT_EQ(local->Blocked, 4);  // two remote images, the private one, the longdesc one
  for (std::string_view gone : {"<script", "alert", "<iframe", "<object", "<embed", "<video", "<source", "<audio",
                                "<link", "<base", "Refresh", "onload", "onclick", "@import", "x.test/bg.png",
                                "img.example.com", "longdesc"})
    EXPECT_FALSE(has(l, gone)) << gone;
  // The policy has to come first in the head, because a policy given in a meta tag does not govern
  // content that precedes it.
  EXPECT_TRUE(has(l, "<head><meta http-equiv=\"Content-Security-Policy\" content=\"" +
                         std::string(kExportPolicyLocal) + "\">"));
  EXPECT_TRUE(has(l, "http-equiv=\"content-type\""));
  EXPECT_TRUE(has(l, "href=\"https://example.com/\""));
  EXPECT_TRUE(has(l, "src=\"cid:logo@x\""));
  // An empty url() becomes none with remote images allowed as well, while a data: URL is kept
  // because it loads nothing from the network.
  EXPECT_TRUE(has(l, "q{background:none}"));
  EXPECT_TRUE(has(l, "url(data:image/png;base64,AAAA)"));
  EXPECT_TRUE(has(l, "background-image:none"));

  auto remote = sanitizeEmailHTML(html, true);
  ASSERT_OK(remote);
  const std::string& r = remote->HTML;
  // Public images stay; the private address is still refused, the longdesc
  // is still dropped, and imports stay out.
  EXPECT_EQ(remote->Blocked, 2);
  EXPECT_TRUE(has(r, "src=\"https://img.example.com/1.png\""));
  EXPECT_TRUE(has(r, "srcset=\"https://img.example.com/2x.png 2x\""));
  EXPECT_TRUE(has(r, "background=\"https://img.example.com/bg.png\""));
  EXPECT_TRUE(has(r, "url(https://img.example.com/c.png)"));
  EXPECT_TRUE(has(r, "url( 'https://x.test/bg.png' )"));
  EXPECT_FALSE(has(r, "10.0.0.1"));
  EXPECT_FALSE(has(r, "@import"));
  EXPECT_TRUE(has(r, "q{background:none}"));
  EXPECT_TRUE(has(r, std::string(kExportPolicyRemote)));
}

TEST(RichmailExportHTML, AttributeRules) {
  struct Case {
    std::string tag, attr, value;
    bool allow;
    bool kept;
    int blocked;
  };
  // Attribute values are judged after trimming and without regard to case, so " DATA:" passes as a
  // data URL. One private address in a srcset drops the whole attribute, including its public
  // candidate. A poster, or a src on a div, goes even when remote images are allowed, and adds
  // nothing to the count.
  const Case cases[] = {
      {"img", "src", "https://img.example.com/a.png", false, false, 1},
      {"img", "src", "https://img.example.com/a.png", true, true, 0},
      {"img", "src", " DATA:image/png;base64,AA", false, true, 0},
      {"img", "src", "", false, true, 0},
      {"input", "src", "https://img.example.com/a.png", true, true, 0},
      {"video", "poster", "https://img.example.com/a.png", true, false, 0},
      {"div", "src", "https://img.example.com/a.png", true, false, 0},
      {"source", "srcset", "https://img.example.com/a.png", true, false, 0},
      {"img", "srcset", "https://img.example.com/a.png 1x, https://192.168.1.1/b.png 2x", true, false, 1},
      {"img", "ping", "https://t.example.com/", true, false, 1},
      {"td", "background", "https://img.example.com/a.png", false, false, 0},
      {"img", "onerror", "x()", true, false, 0},
      {"a", "href", "https://example.com/", false, true, 0},
  };
  for (const auto& c : cases) {
    auto el = NewElement(c.tag);
    // The attribute is added directly, without parsing, so the value reaches the rule exactly as
    // the table spells it.
    el->Attrs.emplace_back(c.attr, c.value);
    EXPECT_EQ(stripRemoteAttrs(*el, c.allow), c.blocked) << c.tag << " " << c.attr << " " << c.allow;
    EXPECT_EQ(el->hasAttr(c.attr), c.kept) << c.tag << " " << c.attr << " " << c.allow;
  }
}

}  // namespace
}  // namespace lp::richmail
