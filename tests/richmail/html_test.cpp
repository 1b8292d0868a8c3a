// The HTML layer: selectors, serialisation, clean-up and table decisions.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "richmail/dom.h"
#include "richmail/html_helpers.h"
#include "richmail/normalize.h"
#include "richmail/selector.h"
#include "richmail/tables.h"
#include "richmail/text.h"
#include "richmail/text_scan.h"
#include "tui/style/text.h"
#include "theme_fixture.h"
#include "support/status.h"

namespace lp::richmail {
namespace {

// Parses the HTML and hands the tree over by move. Nodes found by a selector point into that tree,
// so a test has to keep the Document in a local for as long as it uses them.
Document parse(std::string_view html) {
  auto d = ParseHTML(html);
  EXPECT_OK(d);
  return std::move(*d);
}

TEST(Selector, MatchesTheSubsetMailCleanUpUses) {
  Document d = parse(
      "<div id=a class='x y'><p data-k='v1 v2' title=hello>t</p><span>s</span></div>"
      "<table><tr><td class=signature-box>c</td></tr></table>");
  // The parser adds html, head, body and tbody, which is why * finds 10 elements: those four plus
  // div, p, span, table, tr and td. *= looks for a substring, so "1 v" matches across the space in
  // "v1 v2", while ~= wants a whole word.
  struct Case {
    const char* sel;
    size_t count;
  } cases[] = {
      {"p", 1},           {"div p", 1},         {"div > p", 1},       {"body > p", 0},
      {"#a", 1},          {".y", 1},            {".x.y", 1},          {"[title]", 1},
      {"[title=hello]", 1}, {"[title=\"nope\"]", 0}, {"[data-k*=\"1 v\"]", 1}, {"[data-k~=v2]", 1},
      {"p,span", 2},      {"[class*=\"signature\"],[id*=\"signature\"]", 1}, {"td", 1}, {"*", 10},
  };
  for (const auto& c : cases) {
    auto sel = Selector::Compile(c.sel);
    ASSERT_TRUE(sel) << c.sel;
    EXPECT_EQ(sel->SelectAll(*d.Root).size(), c.count) << c.sel;
  }
  // A malformed selector fails to compile rather than matching nothing, so a typing mistake in a
  // rule can be noticed.
  for (const char* bad : {"", "[", "a >", "p[title=", ",p", "p!"}) EXPECT_FALSE(Selector::Compile(bad)) << bad;
}

TEST(Dom, SerialisesEscapedAndBoundsNesting) {
  Document d = parse("<p a='1 \"q\"'>x &lt; y &amp; z<br></p><script>if (a<b) {}</script>");
  // Text and attribute values are escaped again on output, but a script's content is written as it
  // stands: HTML decodes no entities there, so escaping a<b would change the script. The br gets
  // no end tag.
  EXPECT_EQ(InnerHTML(*d.body()), "<p a=\"1 &quot;q&quot;\">x &lt; y &amp; z<br></p><script>if (a<b) {}</script>");
  std::string deep;
  // A thousand nested divs go far beyond the depth limit. The tree must stay shallow enough for
  // recursive walks, yet the text inside the innermost div must survive.
  for (int i = 0; i < 1000; ++i) deep += "<div>";
  deep += "end";
  Document dd = parse(deep);
  int depth = 0;
  // Follows the last child down from the body, which is the deepest path here because each div
  // holds the next one.
  for (const Node* n = dd.body(); n && !n->Children.empty(); n = n->Children.back().get()) ++depth;
  EXPECT_LE(depth, kMaxDepth + 2);
  EXPECT_NE(TextContent(*dd.Root).find("end"), std::string::npos);
}

TEST(Normalize, RemovesWhatMailHidesOrUsesForLayoutOnly) {
  // One row: a piece of HTML, the text that must be gone after normalising and the text that must
  // stay. A font size of 0 hides an element's own text, but a descendant that sets a real size
  // shows again, while inherit keeps it hidden. Images go when both sides are 1, whether given as
  // attributes or in the style.
  struct Case {
    const char* html;
    const char* gone;   // text that must disappear
    const char* kept;   // text that must stay ("" for none)
  } cases[] = {
      {"<div style='display:none'>pre</div><p>body</p>", "pre", "body"},
      {"<div style='opacity: 0 !important'>pre</div><p>body</p>", "pre", "body"},
      {"<div style='mso-hide:all'>pre</div><p>body</p>", "pre", "body"},
      {"<div hidden>pre</div><p>body</p>", "pre", "body"},
      {"<div aria-hidden=' TRUE '>pre</div><p aria-hidden=false>body</p>", "pre", "body"},
      {"<div style='font-size:0'>pre<span style='font-size:12px'>kept</span></div>", "pre", "kept"},
      {"<div style='FONT-SIZE: 0px'><p style='font-size:inherit'><b>pre</b></p><p hidden>x</p></div><p>body</p>", "pre",
       "body"},
      {"<img src=x width=1 height=1 alt=pix><p>body</p>", "pix", "body"},
      {"<img src=x style='width:1px;height:1px' alt=pix><p>body</p>", "pix", "body"},
      {"<script>evil()</script><style>p{}</style><p>body</p>", "evil", "body"},
  };
  for (const auto& c : cases) {
    std::string out = normalizeHTMLForRendering(c.html);
    EXPECT_EQ(out.find(c.gone), std::string::npos) << c.html << " -> " << out;
    if (*c.kept) {
      EXPECT_NE(out.find(c.kept), std::string::npos) << c.html << " -> " << out;
    }
  }
  // An image with only a width of 1 stays; a td of height 1 with text stays.
  EXPECT_NE(normalizeHTMLForRendering("<img src=x width=1 alt=keep>").find("keep"), std::string::npos);
  // Both cells have a height of 1, but the first holds nothing except a non-breaking space and is
  // emptied as a spacer; the second has text, so its height does not matter.
  std::string spacer = normalizeHTMLForRendering(
      "<table><tr><td height=1>&nbsp;</td><td height=1>text</td></tr></table>");
  EXPECT_NE(spacer.find("text"), std::string::npos);
  EXPECT_EQ(spacer.find("&nbsp;"), std::string::npos);
}

TEST(Normalize, QuotesAndMarkersFromTheMessage) {
  EXPECT_NE(normalizeHTMLForRendering("<div class=gmail_quote>old</div>").find("<blockquote"), std::string::npos);
  // Inside an existing blockquote the gmail_quote div is not turned into another one, which would
  // count the same quote as two levels.
  EXPECT_EQ(normalizeHTMLForRendering("<blockquote><div class=gmail_quote>old</div></blockquote>")
                .find("<blockquote class"),
            std::string::npos);
  // A message cannot fake the renderer's own markers.
  std::string faked = normalizeHTMLForRendering("<p>a\xee\x80\x82 b \xee\x80\x80I0\xee\x80\x81 \xf4\x8e\xbb\xae</p>");
  // The special characters are removed one by one and the ordinary text around them stays, so I0
  // is left as two plain characters and no longer reads as a marker.
  EXPECT_EQ(faked, "<p>a b I0 </p>");
}

TEST(Tables, ReceiptsAreDataAndGridsFitTheWidth) {
  Document d = parse(
      "<table id=r><tr><td>Coffee</td><td>$3.50</td></tr><tr><td>Bagel</td><td>2,25 €</td></tr></table>"
      "<table id=h><tr><td>Item</td><td>Price</td></tr><tr><td>Tea</td><td>4</td></tr></table>"
      "<table id=span><tr><td rowspan=2>a</td><td>1</td></tr><tr><td>b</td><td>2</td></tr></table>"
      "<table id=img><tr><td><img src=x alt=pic></td><td>1</td></tr><tr><td>b</td><td>2</td></tr></table>");
  // Looks a table up by id; at(0) throws when the id is absent, so a mistake in the HTML above
  // fails the test at once.
  auto byId = [&](const char* id) {
    return Selector::MustCompile(std::string("#") + id).SelectAll(*d.Root).at(0);
  };
  // Prices alone make a receipt, and a decimal comma with the currency behind it counts as a
  // price. In the next table the amount is a bare 4 under a Price heading. A rowspan or an image
  // in a cell rules a table out.
  EXPECT_TRUE(isReceiptTable(*byId("r")));
  EXPECT_TRUE(isReceiptTable(*byId("h")));
  EXPECT_FALSE(isRenderedDataTable(*byId("span")));
  EXPECT_FALSE(isReceiptTable(*byId("img")));

  auto rows = emailTableRows(*byId("h"));
  ASSERT_TRUE(emailTableHasHeader(*byId("h"), rows));
  // The columns are 4 and 5 cells wide, from "Item" and "Price". Amounts are aligned right, so the
  // 4 ends under the e of Price, and the rule has one extra dash on each side of the plus for the
  // spaces around the bar.
  EXPECT_EQ(renderTextTable(rows.Rows, 30, true),
            (std::vector<std::string>{"Item | Price", "-----+------", "Tea  |     4"}));

  // Cells of 40 and 30 do not fit in 50. The separator takes 3, and the remaining 47 are shared as
  // 24 and 23, so the first bar is found at offset 24.
  std::vector<std::vector<std::string>> wide = {{std::string(40, 'a'), std::string(30, 'b')}};
  auto lines = renderTextTable(wide, 50, false);
  EXPECT_EQ(lines.at(0).find(" | "), 24u);  // columns of 24 and 23
  EXPECT_EQ(renderTextTable({{"name", "value"}, {"x", "y"}}, 26, false).size(), 2u);
  // Five columns are too few for a grid, so the cells are stacked, and "alpha beta" wraps after
  // its first word.
  auto stacked = renderTextTable({{"alpha beta", "one"}, {"gamma", "two"}}, 5, false);
  EXPECT_EQ(stacked.at(0), "alpha");
  // The first cell serves as the label, and an empty cell is skipped rather than leaving a gap
  // between label and value.
  auto three = renderStackedTable({{"a", "", "c"}}, 40, false);
  EXPECT_EQ(three, std::vector<std::string>{"a: c"});
}

TEST(Tables, NewsletterItemsBecomeGroups) {
  // Each case: the HTML, and the ids of the elements marked as groups.
  const std::string heading = "<h2>Title</h2>", link = "<a href='https://e.com/x'>Read</a>";
  const std::string prose = "<p>four words of prose</p>", picture = "<img src=p.png alt=Photo width=300 height=200>";
  // The marked cells pair a heading or a real picture with something to read or follow: a link, a
  // button or a few words of prose. A heading alone marks nothing. A button counts even when an
  // image is all it holds.
  struct GroupCase {
    std::string html, marked;
  } cases[] = {
      {"<table><tr><td id=a>" + heading + link + "</td></tr></table>", "a"},
      {"<table><tr><td id=a>" + heading + "</td></tr></table>", ""},
      {"<table><tr><td id=a>" + heading + prose + "</td></tr></table>", "a"},
      {"<table><tr><td id=a>" + picture + link + "</td></tr></table>", "a"},
      // An icon is no picture; an empty link is no link.
      {"<table><tr><td id=a><img src=i.png width=20 height=20>" + link + "</td></tr></table>", ""},
      {"<table><tr><td id=a>" + heading + "<a href='https://e.com'> </a></td></tr></table>", ""},
      {"<table><tr><td id=a>" + heading + "<span role=button><img src=b.png></span></td></tr></table>", "a"},
      // Not in layout: data tables, quotes, signatures, cells holding a data table.
      {"<table><tr><th>h</th></tr><tr><td id=a>" + heading + link + "</td></tr></table>", ""},
      {"<blockquote><table><tr><td id=a>" + heading + link + "</td></tr></table></blockquote>", ""},
      {"<div class=email-signature><table><tr><td id=a>" + heading + link + "</td></tr></table></div>", ""},
      {"<table><tr><td id=a>" + heading + link + "<table><tr><th>x</th></tr></table></td></tr></table>", ""},
      // A marked cell with content beside it gives its mark to its row; two marked cells stay.
      {"<table><tr id=r><td id=a>" + heading + link + "</td><td>side text</td></tr></table>", "r"},
      {"<table><tr id=r><td id=a>" + heading + link + "</td><td id=b>" + heading + prose + "</td></tr></table>", "a b"},
  };
  for (const auto& c : cases) {
    Document d = parse(c.html);
    markNewsletterGroups(*d.Root);
    std::string got;
    // Collects the ids of the marked elements as the walk meets them, joined by spaces, so two
    // groups compare as "a b" and a mark moved to the row shows as "r".
    ForEachElement(*d.Root, [&](const Node& n) {
      if (!n.hasAttr("data-larkpost-group")) return;
      if (!got.empty()) got += ' ';
      got += n.attrOr("id");
    });
    EXPECT_EQ(got, c.marked) << c.html;
  }
}

TEST(Tables, GroupSentinelsBecomeRulesBetweenContent) {
  const std::string s(kGroupSentinelText);
  // The rule fills the width of 10 after the sentinel's own indent: 2 spaces and 8 dashes here, 3
  // spaces and 7 dashes in the third case below.
  const std::string rule = "  --------";
  // Text without a sentinel comes back untouched, including its trailing space and line feed.
  // Otherwise sentinels at either end vanish along with the blank lines around them, and two in a
  // row give one rule. A message of nothing but sentinels becomes empty.
  struct GroupCase {
    std::string in, want;
  } cases[] = {
      {"no sentinel \n", "no sentinel \n"},
      {s + "\n \nfirst\n\n  " + s + "\n\nsecond  \n" + s + "\n \u00a0", "first\n\n" + rule + "\n\nsecond"},
      {"\x1b[1m" + s + "\x1b[0m\none" + s + "\n   " + s + "\n\x1b[1mtwo\x1b[0m", "one\n\n   -------\n\n\x1b[1mtwo\x1b[0m"},
      {"  \n " + s + " \n\n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expandGroupSeparators(c.in, 10, true, testTheme()), c.want) << c.in;
    // The line-by-line form must join up to the same text as the string form. The returned lines
    // may refer to text kept in owned, so it has to outlive the loop; a deque does not move its
    // elements when it grows at the end.
    std::deque<std::string> owned;
    std::string joined;
    bool first = true;
    for (auto l : groupSeparatedLines(c.in, 10, true, testTheme(), owned)) appendLine(joined, l, first);
    EXPECT_EQ(joined, c.want) << c.in;
  }
}

TEST(Tables, ColspanLimits) {
  struct Case {
    const char* span;
    bool ok;
    size_t cells;
  } cases[] = {{"3", true, 3}, {" 1 ", true, 1}, {"0", false, 0}, {"33", false, 0}, {"x", false, 0}};
  // An accepted colspan widens the row to that many cells, so 3 gives three. Surrounding spaces
  // are ignored. Zero, 33 or a word makes the whole table unusable as rows, and the cells are then
  // not looked at.
  for (const auto& c : cases) {
    Document d = parse(std::string("<table><tr><td colspan='") + c.span + "'>a</td></tr></table>");
    auto t = Selector::MustCompile("table").SelectAll(*d.Root).at(0);
    auto rows = emailTableRows(*t);
    EXPECT_EQ(rows.OK, c.ok) << c.span;
    if (c.ok) {
      EXPECT_EQ(rows.Rows.at(0).size(), c.cells) << c.span;
    }
  }
}

TEST(Text, InvisiblesSpacingAndWrapping) {
  // The literals are split because a hex escape takes in as many hex digits as follow: without the
  // break, the c after \xad would become part of the escape.
  EXPECT_EQ(stripEmailInvisibles("a\r\nb\xc2\xad" "c\xe2\x80\x8b" "d\te"), "a\nbcd\te");
  // A joiner inside an emoji sequence stays (the family is one picture);
  // one between letters or at an end goes.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
  EXPECT_EQ(stripEmailInvisibles("x " + family + " y"), "x " + family + " y");
  EXPECT_EQ(tui::Width(stripEmailInvisibles(family)), 2);
  EXPECT_EQ(stripEmailInvisibles("\U0001F3F3\uFE0F\u200D\U0001F308"), "\U0001F3F3\uFE0F\u200D\U0001F308");
  EXPECT_EQ(stripEmailInvisibles("a\u200Db \U0001F468\u200D \u200D\U0001F469"), "ab \U0001F468 \U0001F469");
  // The long word is broken into 10, 10 and 5, and " yy" still fits behind the last piece because
  // 5 + 1 + 2 = 8.
  EXPECT_EQ(wrapWords(std::string(25, 'x') + " yy", 10), "xxxxxxxxxx\nxxxxxxxxxx\nxxxxx yy");
  // A full stop ends a sentence when white space follows, so the one in 3.5 does not split the
  // text.
  EXPECT_EQ(splitSentences("One. Two 3.5 three! Four"), (std::vector<std::string>{"One.", "Two 3.5 three!", "Four"}));
  // A list item needs digits, a full stop and a space; "12.item" and "12) item" are ordinary text.
  EXPECT_TRUE(splitNumberedListItem("12. item").OK);
  EXPECT_FALSE(splitNumberedListItem("12.item").OK);
  EXPECT_FALSE(splitNumberedListItem("12) item").OK);
}

// Each fast scan is held to the result of a simple helper that works on a copy. The inputs include
// empty text, needles cut off at the end, broken UTF-8 and unfinished escape sequences, where
// reading past the end would be the likely mistake.
TEST(Text, InPlaceScansAgreeWithTheCopyingHelpers) {
  for (std::string_view hay : {"", "<IMG src=x>", "a<Im", "<iMg", "x<i<img", "REDDIT", "no"})
    for (std::string_view needle : {"<img", "reddit", "i"})
      EXPECT_EQ(containsFoldASCII(hay, needle), ToLowerASCII(hay).find(needle) != std::string::npos) << hay << needle;
  for (std::string_view s : {"", " \u00a0x\u3000 ", "\t\n", "a b", "\xff ", " \xe2\x80"})
    EXPECT_EQ(TrimSpaceView(s), TrimSpace(s)) << s;
  // One buffer serves all the strings, so anything left from an earlier call would show up in a
  // later result. Each result is compared before the next call may overwrite it.
  std::string buf;
  for (std::string_view s : {"plain", "\x1b[1mbold\x1b[0m", "\x1b]8;;https://e\x1b\\link\x1b]8;;\x1b\\", "cut\x1b[3", "\x1b"})
    EXPECT_EQ(stripEscapesInto(s, buf), tui::Strip(s)) << s;
  // The searches start from a letter in either case or from the needle's
  // first other character, wherever it sits.
  for (std::string_view hay : {"MSO-HIDE:all", "xmso-hid", "a mso-hidE", "-hide", "<INPUT", "<inpu", "ReDdIt.com"})
    for (std::string_view needle : {"mso-hide", "<input", "reddit", "-"})
      EXPECT_EQ(containsFoldASCII(hay, needle), ToLowerASCII(hay).find(needle) != std::string::npos) << hay << needle;
}

TEST(Text, SizeBoundsAndUnchangedWraps) {
  // No line is wider than its bound, whatever it holds.
  for (std::string_view s : {"", "abc", "\t", "a\tb", "日本語", "e\u0301", "🇩🇪", "#\uFE0F", "\xff\xfe", "\u2500\u2500",
                             "\x1b[1mx\x1b[0m", "a\x1b]8;;https://e\x1b\\b", "x\x1b[", "\r\n", "\x01\x7f"})
    EXPECT_GE(cellBound(s), static_cast<size_t>(tui::Width(s))) << s;
  // wrapKeeps promises that Wrap would return the text unchanged. True must be exact, while false
  // may be cautious: "café" would fit in 20 columns and is still refused. The first text is 16
  // cells wide at a width of 16, so an exact fit is kept, and escape sequences take no width.
  struct WrapCase {
    std::string_view text;
    int width;
    bool keeps;
  } cases[] = {
      {"fits on one line", 16, true},
      {"  lead and trail  ", 18, true},
      {"\x1b[1;37mbold\x1b[0m \x1b]8;;https://e.com\x1b\\link\x1b]8;;\x1b\\", 9, true},
      {"", 5, true},
      {"one too long", 11, false},
      {"two\nlines", 20, false},
      {"tab\there", 20, false},
      {"caf\u00e9", 20, false},
      {"broken \x1b[1", 20, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrapKeeps(c.text, c.width), c.keeps) << c.text;
    if (c.keeps) {
      EXPECT_EQ(tui::Wrap(c.text, c.width), c.text) << c.text;
    }
  }
}

TEST(Html, StyleValuesAndLengths) {
  // The quick lookup on the raw attribute must agree with the full parse into a map. The list
  // covers repeated properties, mixed case, !important, stray semicolons, a missing name and a
  // missing value.
  const char* styles[] = {"", "display:none", "Display : NONE !important; color:red", "opacity:0;opacity:1",
                          "visibility:hidden", "visibility: collapse", "mso-hide:ALL", "opacity: 0.0",
                          "font-size:0; FONT-SIZE: 12px", ":x; ;display", "line-height:1px;;"};
  for (const char* st : styles) {
    auto map = parseInlineStyle(st);
    for (const char* name : {"display", "opacity", "font-size", "line-height", "color"}) {
      auto v = inlineStyleValue(st, name);
      auto it = map.find(name);
      EXPECT_EQ(v.has_value(), it != map.end()) << st << " " << name;
      // The check above does not stop the test when it fails, so both sides are tested before they
      // are dereferenced.
      if (v && it != map.end()) {
        EXPECT_EQ(*v, it->second) << st << " " << name;
      }
    }
    EXPECT_EQ(hiddenByStyleAttr(st), hiddenByInlineStyle(map)) << st;
  }
  // The number is returned and the unit dropped, so 50% gives 50 and 2vmax gives 2. The unit must
  // be a known one and follow directly. A decimal point needs digits on both sides, and signs and
  // exponents are refused.
  struct LengthCase {
    std::string_view text;
    std::optional<double> want;
  } lengths[] = {
      {"12", 12},      {" 1.5PX ", 1.5},   {"0em", 0},         {"50%", 50},          {"2vmax", 2},
      {"1.", {}},      {".5", {}},         {"12 px", {}},      {"px", {}},           {"1e3", {}},
      {"-1", {}},      {"1.5.2", {}},      {"3furlongs", {}},  {"", {}},
  };
  for (const auto& c : lengths) EXPECT_EQ(cssDimension(c.text), c.want) << c.text;
  // Four hundred nines exceed the largest double, about 1.8e308. The result must still be a very
  // large number, neither a failure nor a small value.
  auto huge = cssDimension(std::string(400, '9'));
  ASSERT_TRUE(huge.has_value());
  EXPECT_GT(*huge, 1e300);
}

}  // namespace
}  // namespace lp::richmail
