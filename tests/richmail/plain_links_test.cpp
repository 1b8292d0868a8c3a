// The plain-text formatter and the link list.
#include <gtest/gtest.h>

#include "richmail/links.h"
#include "richmail/plain_format.h"
#include "tests/richmail/theme_fixture.h"
#include "tui/style/text.h"

namespace lp::richmail {
namespace {

// Covers block structure: lists, quotes, signatures, headings and aligned columns each keep their
// shape, while ordinary wrapped text is joined. The third argument asks for output without escape
// sequences, so results compare as plain text.
TEST(PlainFormat, Structure) {
  auto th = testTheme();
  struct Case {
    const char* text;
    // Counts every column, prefixes included. At 10, "9. one two" fits exactly and "three" is
    // indented by 3 to sit under the item's text. At 12, four quote bars take 8 columns and leave
    // 4, so "quoted" splits into "quot" and "ed"; at 6, one bar leaves the same 4.
    int width;
    const char* want;
  } cases[] = {
      {"two\r\nwords", 80, "two words"},
      {"a\n\n\n\nb", 80, "a\n\nb"},
      {"1. first\n2. second", 80, "1. first\n2. second"},  // numbers are kept
      {"9. one two three\n10. four", 10, "9. one two\n   three\n10. four"},
      {"- a\n1. b", 80, "* a\n1. b"},
      {"- item\n  continued", 80, "* item continued"},
      {">>>>>>> deep", 80, "| | | | | deep"},
      {"> > > > quoted words here", 6, "| quot\n| ed\n| word\n| s\n| here"},  // fewer bars in a narrow pane
      {"> > > > quoted words here", 12, "| | | | quot\n| | | | ed\n| | | | word\n| | | | s\n| | | | here"},
      {"name  value\nother  thing", 80, "name  value\nother  thing"},
      {"Thanks\n-- \nDana", 80, "Thanks\n--\nDana"},
      {"# Title #\nbody", 80, "Title\nbody"},
      {"one\ntwo\nthree", 80, "one\ntwo\nthree"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatArticleBody(c.text, c.width, true, th), c.want) << c.text;
  // Two long lines of equal length look like a hard wrap, so all three lines join: 39 + 1 + 39 + 1
  // + 9 = 89 columns, well inside the width of 200.
  std::string prose = "This line of ordinary prose is forty ch\nThis line of ordinary prose is forty ch\nshort end";
  EXPECT_EQ(formatArticleBody(prose, 200, true, th),
            "This line of ordinary prose is forty ch This line of ordinary prose is forty ch short end");
}

// Short lines that the writer broke on purpose keep their breaks inside a
// reflowed paragraph; a hard wrap still joins.
TEST(PlainFormat, ReflowKeepsTheWritersShortLines) {
  auto th = testTheme();
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"I looked at the numbers you sent over and they all add up nicely now.\nBest,\nBroken",
       "I looked at the numbers you sent over and they all add up nicely now.\nBest,\nBroken"},
      {"Viele Grüße und danke für die Nachricht, wir sprechen morgen darüber\nHi Alice,\n"
       "the report is attached as promised, tell me if you need more from me",
       "Viele Grüße und danke für die Nachricht, wir sprechen morgen darüber\nHi Alice,\n"
       "the report is attached as promised, tell me if you need more from me"},
      {"Team sync about the launch plan for the next release of the product\nWhen: Wednesday\n"
       "Join: https://meet.example.com/abc-defg",
       "Team sync about the launch plan for the next release of the product\nWhen: Wednesday\n"
       "Join: https://meet.example.com/abc-defg"},
      {"We will meet at noon in the large room on the second floor, as usual.\nThat is all.\n"
       "Next week we meet again in the same room at the same time as before.",
       "We will meet at noon in the large room on the second floor, as usual. That is all.\n"
       "Next week we meet again in the same room at the same time as before."},
      {"The meeting notes are attached; I have sent them to everyone who\nasked for them and thanks\n"
       "again to all of you who wrote in with their corrections.",
       "The meeting notes are attached; I have sent them to everyone who asked for them and thanks again to\n"
       "all of you who wrote in with their corrections."},
      // A sign-off keeps its line break in any script: by the words, or by
      // its shape (a short line ending with a comma, then only a name).
      {"Спасибо за быстрый ответ, я посмотрю документы завтра утром.\nС уважением,\nИван",
       "Спасибо за быстрый ответ, я посмотрю документы завтра утром.\nС уважением,\nИван"},
      {"Ευχαριστώ πολύ για την απάντηση, θα τα πούμε αύριο το πρωί.\nΜε εκτίμηση,\nΓιώργος",
       "Ευχαριστώ πολύ για την απάντηση, θα τα πούμε αύριο το πρωί.\nΜε εκτίμηση,\nΓιώργος"},
      {"С уважением,\nИван", "С уважением,\nИван"},
      // A comma at the end of a hard-wrapped line is no sign-off.
      {"We looked at the plan, and we think it works well for the team,\nso we go ahead with it now.",
       "We looked at the plan, and we think it works well for the team, so we go ahead with it now."},
  };
  // At width 100 the "That is all." line ends at column 82, where "Next" would still fit, so the
  // break after it is the writer's and not a wrap. In the meeting notes case the joined text
  // breaks after 99 columns because "all" would not fit.
  for (const auto& c : cases) EXPECT_EQ(formatArticleBody(c.text, 100, true, th), c.want) << c.text;
}

TEST(PlainFormat, LinksAreStyledAndHyperlinkedWithoutTheirPunctuation) {
  auto th = testTheme();
  std::string out = formatArticleBody("see https://e.com/a, or mail bob@e.com", 80, false, th);
  // The target ends before the comma, although the comma stays in the visible text checked below.
  EXPECT_NE(out.find("\x1b]8;;https://e.com/a\x1b\\"), std::string::npos);
  EXPECT_EQ(tui::Strip(out), "see https://e.com/a, or mail bob@e.com");
  // The mail address is shown, but it must not be used bare as a hyperlink target.
  EXPECT_EQ(out.find("8;;bob"), std::string::npos);
  // With the plain flag set, the same kind of link comes out with no escape sequence at all.
  EXPECT_EQ(formatArticleBody("see https://e.com/a", 80, true, th), "see https://e.com/a");
}

TEST(Links, CleaningAndOrder) {
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"https://e.com/x).", "https://e.com/x"},
      {"https://r.e.com/c?u=1&url=https%3A%2F%2Fdest.com%2Fp", "https://dest.com/p"},
      {"https://e.com/a\xe2\x80\xa8" "b", ""},
      {"javascript:alert(1)", ""},
      {"ftp://e.com", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanDetectedURL(c.raw), c.want) << c.raw;
  EXPECT_EQ(cleanAnchorDestination(" mailto:a@b.c "), "mailto:a@b.c");
  EXPECT_EQ(extractActionableLinks("a https://x.com/1 b https://x.com/1. c https://y.com"),
            (std::vector<std::string>{"https://x.com/1", "https://y.com"}));
}

TEST(Links, FromHTML) {
  auto l = extractHTMLLinks(
      "<a href='https://e.com/1'>First</a><a href='https://e.com/1'>Again</a>"
      "<a href='https://t.com/p'><img src=x width=1 height=1></a>"
      "<a href='https://e.com/img'><img src=y alt='A cat'></a>"
      "<div style='mso-hide:all'><a href='https://e.com/outlook'>Open</a></div>"
      "<p>text https://e.com/bare</p>");
  // The link around a 1x1 image is left out, and the repeated address appears once. The link
  // hidden with mso-hide comes last, even though the bare address follows it in the document.
  EXPECT_EQ(l.Links, (std::vector<std::string>{"https://e.com/1", "https://e.com/img", "https://e.com/bare",
                                               "https://e.com/outlook"}));
  // The first anchor for an address supplies its label; "Again" does not replace it.
  EXPECT_EQ(l.Labels["https://e.com/1"], "First");
  // A link that holds only an image is labelled from the alt text.
  EXPECT_EQ(l.Labels["https://e.com/img"], "[image: A cat]");
  EXPECT_EQ(l.Labels["https://e.com/outlook"], "Open");
}

TEST(Links, LabelsNamingAnotherSite) {
  // A mismatch needs a host name in the label. A subdomain of the named site is accepted, and a
  // label such as "Read more" names no site, so there is nothing to contradict.
  EXPECT_TRUE(linkLabelMismatch("Log in at mybank.com", "https://evil.example/login"));
  EXPECT_FALSE(linkLabelMismatch("Visit example.com", "https://mail.example.com/x"));
  EXPECT_FALSE(linkLabelMismatch("Read more", "https://e.com"));
  EXPECT_EQ(linkHost("https://WWW.Example.com:8080/x"), "example.com");
  // The escape byte and the direction override U+202E are removed, which leaves "[31m" behind as
  // ordinary text.
  EXPECT_EQ(cleanLinkLabel("a\x1b[31m b\xe2\x80\xae"), "a[31m b");
}

}  // namespace
}  // namespace lp::richmail
