// Conversion rules and the terminal rendering of HTML bodies.
#include <gtest/gtest.h>

#include "richmail/dom.h"
#include "richmail/html_render.h"
#include "richmail/markdown_convert.h"
#include "richmail/markdown_render.h"
#include "richmail/plain_format.h"
#include "tests/richmail/theme_fixture.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "support/status.h"

namespace lp::richmail {
namespace {

std::string md(std::string_view html, int width = 80) {
  auto d = ParseHTML(html);
  EXPECT_OK(d);
  return convertToMarkdown(*d->body(), {width, nullptr});
}

TEST(Convert, MailRules) {
  struct Case {
    const char* html;
    const char* want;
  } cases[] = {
      {"<span style='font-weight:700;font-style:italic'>x</span>", "**_x_**"},
      {"<span style='font-weight: bold'>x</span>", "x"},
      {"<span style='font-weight:800'>x</span>", "**x**"},
      {"<a href='https://e.com' class=btn>Buy now</a>", "[Buy now]"},
      {"go <a href='https://e.com/very/long'>here</a> now", "go here now"},
      {"<a>plain</a>", "plain"},
      {"<a href='https://e.com'><img src=x alt='Spring sale'></a>", "[image: Spring sale]"},
      {"<img src=x alt=logo>", ""},
      {"<pre>a ``` b</pre>", "````\na ``` b\n````"},
      {"<h2>Title</h2><p>para</p>", "## Title\n\npara"},
      {"<ul><li>one</li><li>two</li></ul>", "- one\n- two"},
      {"<p>1 * 2 _x_</p>", "1 \\* 2 \\_x\\_"},
  };
  for (const auto& c : cases) EXPECT_EQ(md(c.html), c.want) << c.html;
}

TEST(Convert, DataTablesAreFencedGrids) {
  std::string out = md("<table><caption>Order</caption><tr><th>Item</th><th>Price</th></tr>"
                       "<tr><td>Tea ```` pot</td><td>4</td></tr></table>");
  EXPECT_EQ(out.substr(0, 11), "**Order**\n\n");
  EXPECT_NE(out.find("`````\nItem"), std::string::npos) << out;
}

TEST(Render, PlainAndThemedMarkdown) {
  auto th = testTheme();
  EXPECT_EQ(renderMarkdown("# Head\n\n*a* **b** `c`\n\n---", 40, true, th), "# Head\n\n*a* **b** `c`\n\n--------");
  std::string themed = renderMarkdown("# Head\n\n```\nif x return \"s\"\n```", 40, false, th);
  EXPECT_EQ(tui::Strip(themed), "Head\n\nif x return \"s\"");
  // A code block is one colour, keywords and strings alike: the text colour
  // on the background, in one run.
  const MarkdownStyle st = larkpostMarkdownStyle(th);
  EXPECT_TRUE(themed.ends_with(
      tui::Style().Foreground(tui::Color(st.Fg)).Background(tui::Color(st.Bg)).Render("if x return \"s\"")))
      << themed;
  // Task items show their boxes.
  const std::string tasks = "- [x] done\n- [ ] open\n- plain";
  EXPECT_EQ(renderMarkdown(tasks, 40, true, th), "[x] done\n[ ] open\n* plain");
  EXPECT_EQ(tui::Strip(renderMarkdown(tasks, 40, false, th)), "[x] done\n[ ] open\n• plain");
  EXPECT_EQ(renderMarkdown("   \n", 40, false, th), "");
  std::string link = renderMarkdown("[x](https://e.com) [y](javascript:alert(1))", 40, false, th);
  EXPECT_NE(link.find("\x1b]8;;https://e.com\x1b\\"), std::string::npos);
  EXPECT_EQ(link.find("javascript"), std::string::npos);
}

// However narrow the pane, no line of a rendered body is wider than it:
// wide glyphs, headings, quotes, lists and tables included.
TEST(Render, EveryLineFitsAtTheNarrowestWidths) {
  auto th = testTheme();
  const std::string html =
      "<h2>多言語のお知らせ</h2><p>本日のメンテナンスは午前二時から</p><blockquote>引用 文</blockquote>"
      "<ul><li>項目一</li></ul><table><tr><th>品目</th><th>価格</th></tr><tr><td>茶</td><td>4</td></tr></table>"
      "<pre>コード 行</pre><p>Mixed: 東京 and Zürich — all</p>";
  // A plain-text body of the same.
  const std::string text =
      "多言語 ## 見出し\n\n# 多言語のお知らせ\n\n> > 引用 文\n\n- 項目一\n\n    コード 行\n\n| 品目 | 価格 |\n|---|---|\n"
      "| 茶 | 4 |\n\nMixed: 東京 and Zürich — all\n";
  for (int width = 1; width <= 4; width++) {
    for (bool plain : {false, true}) {
      auto res = renderHTMLBody(html, width, plain, false, th);
      for (auto line : tui::SplitLines(res.Text)) EXPECT_LE(tui::Width(line), width) << width << ": " << line;
      const std::string article = formatArticleBody(text, width, plain, th);
      for (auto line : tui::SplitLines(article)) EXPECT_LE(tui::Width(line), width) << width << ": " << line;
    }
  }
}

TEST(Render, FallsBackWhenNothingUsefulRemains) {
  auto th = testTheme();
  for (const char* html : {"<a href='https://x'>View in browser</a>", "<img src=x alt=logo> <a href=y>open</a>",
                           "<p style='display:none'>hidden</p>", ""})
    EXPECT_EQ(renderHTMLBody(html, 80, true, false, th).Text, "") << html;
  EXPECT_NE(renderHTMLBody("<p>logo open sesame</p>", 80, true, false, th).Text, "");
  EXPECT_TRUE(hasMeaningfulRenderedHTML("[open] word"));
  EXPECT_FALSE(hasMeaningfulRenderedHTML("[View this email in your browser]"));
  // Long texts: the answer must not depend on where the first lines end.
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string noise = repeat("\x1b[1mopen\x1b[0m view - icon\n", 400);
  struct LongCase {
    std::string text;
    bool meaningful;
  } cases[] = {
      {noise, false},
      {noise + "word", true},
      {repeat("\n", 5000) + "Unsubscribe", false},
      {repeat("[ ]\n", 2000) + "[unsubscribe]", false},
      {repeat("a real line of words\n", 400), true},
      {repeat("logo\n", 1000) + "tracking•pixel\nlogo" + repeat(" ", 5000) + "news", true},
  };
  for (const auto& c : cases) EXPECT_EQ(hasMeaningfulRenderedHTML(c.text), c.meaningful) << c.text.substr(c.text.size() - 40);
}

TEST(Render, ImageLabelsAreStyledAndTheLineColourComesBack) {
  auto th = testTheme();
  std::string line = "\x1b[31mred [image: cat] more";
  std::string out = styleImagePlaceholders(line, false, th);
  size_t after = out.find("]") + 1;
  EXPECT_NE(out.find("\x1b[31m", out.find("cat")), std::string::npos);
  EXPECT_GT(after, 0u);
  EXPECT_EQ(styleImagePlaceholders(line, true, th), line);
}

TEST(Render, LinksAreFilteredFromMarkdownOnRequest) {
  EXPECT_EQ(filterLinksFromMarkdown("see [docs](https://e.com/d) or https://e.com/x."), "see docs or ");
}

TEST(Render, StyleJSONNamesEveryElement) {
  std::string js = larkpostDarkStyle(testTheme());
  for (const char* k : {"\"document\"", "\"block_quote\"", "\"h6\"", "\"code_block\"", "\"image_text\""})
    EXPECT_NE(js.find(k), std::string::npos) << k;
  EXPECT_EQ(js.back(), '\n');
}

}  // namespace
}  // namespace lp::richmail
