/*
 * Checks reading and writing of mail addresses. ParseAddress takes one mailbox and
 * ParseAddressList a whole header value, while BareAddress and SplitAddressList also cope with
 * text the parser refuses. FormatAddress, DisplayAddress and HeaderAddress go the other way, and
 * the first two are fed back into ParseAddress to show that name and address survive the round
 * trip. A last test throws random syntax at the parser.
 */
#include "mime/address.h"
#include "support/status.h"

#include <gtest/gtest.h>

#include <random>

namespace lp::mime {
namespace {

// The name may come from a phrase, a quoted string or a trailing comment, and encoded words are
// decoded, with the space between two neighbours dropped. The address keeps its letter case but
// loses a final dot after the domain.
TEST(ParseAddress, AcceptsMailboxForms) {
  struct Case {
    const char* in;
    const char* name;
    const char* addr;
  } cases[] = {
      {"a@b.example", "", "a@b.example"},
      {"  Jane Doe <Jane@B.example> ", "Jane Doe", "Jane@B.example"},
      {"\"Doe, Jane\" <j@b.example>", "Doe, Jane", "j@b.example"},
      {"<j@b.example>", "", "j@b.example"},
      {"j@b.example (Jane)", "Jane", "j@b.example"},
      {"=?UTF-8?Q?J=C3=B6rg?= <j@b.example>", "Jörg", "j@b.example"},
      {"=?utf-8?B?SsO2cmc=?= =?utf-8?B?IE0=?= <j@b.example>", "Jörg M", "j@b.example"},
      {"\"quoted local\"@b.example", "", "\"quoted local\"@b.example"},
      {"user@[127.0.0.1]", "", "user@[127.0.0.1]"},
      {"Dr. J. Doe <j@b.example>", "Dr. J. Doe", "j@b.example"},
      {"Ann <ann@EXAMPLE.ORG.>", "Ann", "ann@EXAMPLE.ORG"},
  };
  for (const auto& c : cases) {
    auto a = ParseAddress(c.in);
    ASSERT_OK(a) << c.in << ": ";
    EXPECT_EQ(a->Name, c.name) << c.in;
    EXPECT_EQ(a->Addr, c.addr) << c.in;
  }
}

TEST(ParseAddress, RejectsMalformed) {
  // One mailbox is required, so a second one fails, as does an unquoted comma in a name. Empty
  // parts between dots are refused on both sides of the @.
  for (const char* in : {"", "   ", "no at sign", "Jane <j@b.example", "a@b.example, c@d.example",
                         "Doe, Jane <j@b.example>", "a..b@c.example", "@b.example", "a@", "<>",
                         "Jane j@b.example", "a@b..example", "a@.b.example", "a@."}) {
    EXPECT_FALSE(ParseAddress(in)) << in;
  }
}

TEST(ParseAddressList, ListsAndGroups) {
  // The empty entry between the two commas is skipped, and the group is flattened: its members
  // join the list and the name Team is dropped, which leaves four.
  auto l = ParseAddressList("A <a@x.example>, b@x.example,, Team: c@x.example, D <d@x.example>;");
  ASSERT_OK(l);
  ASSERT_EQ(l->size(), 4u);
  EXPECT_EQ((*l)[0].Name, "A");
  EXPECT_EQ((*l)[1].Addr, "b@x.example");
  EXPECT_EQ((*l)[2].Addr, "c@x.example");
  EXPECT_EQ((*l)[3].Name, "D");
  // The comma splits off "Doe", which is no address, and one bad entry fails the whole list.
  EXPECT_FALSE(ParseAddressList("Doe, John <j@x.example>"));
  // Empty input is an error, not an empty list.
  EXPECT_FALSE(ParseAddressList(""));
}

// Where parsing fails, the text itself is still returned if it looks like an address: something on
// both sides of an @ and no spaces. Otherwise the result is empty.
TEST(BareAddress, ParsedOrBareShape) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  Bob <Bob@x.example> ", "Bob@x.example"},
      {"a..b@x.example", "a..b@x.example"},  // refused by the parser, bare in shape
      {"odd@@x", "odd@@x"},
      {"has space@x", ""},
      {"bob@", ""},
      {"nobody", ""},
      {"Doe, Jane <j@x.example>", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BareAddress(c.in), c.want) << c.in;
}

// Pieces are trimmed but not validated. Commas inside quotes, comments or angle brackets do not
// split, a trailing comma adds no empty piece, and an unclosed quote swallows the rest of the
// text.
TEST(SplitAddressList, SplitsOnlyBetweenAddresses) {
  struct Case {
    const char* in;
    std::vector<std::string> want;
  } cases[] = {
      {"a@x, b@x ,", {"a@x", "b@x"}},
      {"\"Doe, Jane\" <j@x>, b@x", {"\"Doe, Jane\" <j@x>", "b@x"}},
      {"b@x (Smith, Bob), <odd,@x>", {"b@x (Smith, Bob)", "<odd,@x>"}},
      {"Doe, Jane <j@x>", {"Doe", "Jane <j@x>"}},  // an unquoted comma separates
      {"\"unclosed, a@x", {"\"unclosed, a@x"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitAddressList(c.in), c.want) << c.in;
}

TEST(FormatAddress, QuotesOrEncodesTheName) {
  // The brackets stay even without a name, unlike in DisplayAddress.
  EXPECT_EQ(FormatAddress({"", "a@x.example"}), "<a@x.example>");
  EXPECT_EQ(FormatAddress({"Doe, \"J\"", "a@x.example"}), "\"Doe, \\\"J\\\"\" <a@x.example>");
  EXPECT_EQ(FormatAddress({"José", "a@x.example"}), "=?utf-8?q?Jos=C3=A9?= <a@x.example>");
  // Here the name needs base64 words, while José alone uses the Q form.
  EXPECT_EQ(FormatAddress({"Díaz, José", "a@x.example"}), "=?utf-8?b?RMOtYXosIEpvc8Op?= <a@x.example>");
  // What is written reads back as the same address.
  for (const Address& a : {Address{"Doe, \"J\"", "a@x.example"}, Address{"Díaz, José", "b@x.example"}}) {
    auto back = ParseAddress(FormatAddress(a));
    ASSERT_OK(back);
    EXPECT_EQ(*back, a);
  }
}

// What a recipient sees in To and Cc: the name kept, quoted where the
// header needs it, and read back as the same address.
TEST(DisplayAddress, KeepsTheNameAndReadsBack) {
  // Accented letters stay readable, and quotes appear where the plain name would not read back
  // unchanged: "=?utf-8?q?x?=" would be decoded to x, and a double space is not kept outside
  // quotes.
  struct Case {
    Address in;
    std::string want;
  } cases[] = {
      {{"", "a@x.example"}, "a@x.example"},
      {{"Nancy Brown", "nbrown@mail.example"}, "Nancy Brown <nbrown@mail.example>"},
      {{"Smith, John", "john@x.example"}, "\"Smith, John\" <john@x.example>"},
      {{"J. Doe", "j@x.example"}, "J. Doe <j@x.example>"},
      {{".hidden", "h@x.example"}, "\".hidden\" <h@x.example>"},
      {{"a@b", "c@x.example"}, "\"a@b\" <c@x.example>"},
      {{"Jürgen Groß", "j@x.example"}, "Jürgen Groß <j@x.example>"},
      {{"Müller, \"Hans\"", "h@x.example"}, "\"Müller, \\\"Hans\\\"\" <h@x.example>"},
      {{"=?utf-8?q?x?=", "q@x.example"}, "\"=?utf-8?q?x?=\" <q@x.example>"},
      {{"two  spaces", "s@x.example"}, "\"two  spaces\" <s@x.example>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayAddress(c.in), c.want);
    auto back = ParseAddress(DisplayAddress(c.in));
    ASSERT_OK(back) << c.want;
    EXPECT_EQ(*back, c.in);
  }
  // A list of them splits where it should.
  auto list = ParseAddressList(DisplayAddress({"Smith, John", "john@x.example"}) + ", " +
                               DisplayAddress({"Nancy Brown", "n@x.example"}));
  ASSERT_OK(list);
  // The quoted comma in "Smith, John" must not split the entry.
  EXPECT_EQ(list->size(), 2u);
}

TEST(HeaderAddress, EncodesOnlyWhatIsNotASCII) {
  EXPECT_EQ(HeaderAddress("\"Smith, John\" <john@x.example>"), "\"Smith, John\" <john@x.example>");
  EXPECT_EQ(HeaderAddress("Jürgen Groß <j@x.example>"), "=?utf-8?q?J=C3=BCrgen_Gro=C3=9F?= <j@x.example>");
  // Text that does not parse comes back untouched, even when it is not ASCII.
  EXPECT_EQ(HeaderAddress("not an address é"), "not an address é");
}

}  // namespace
}  // namespace lp::mime

namespace lp::mime {
namespace {

TEST(ParseAddressList, RandomInputNeverCrashes) {
  // The fixed seed makes every run use the same inputs, so a failure can be repeated.
  std::mt19937 rng(11);
  // Mostly syntax characters, so short random strings reach nested and unclosed constructs; \xff
  // is never valid in UTF-8.
  const char* pieces[] = {"<", ">", "@", ",", ";", ":", "\"", "\\", "(", ")", "[", "]", ".", " ", "a", "=?utf-8?q?", "?=", "\xff"};
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    int n = int(rng() % 30);
    for (int i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
    auto l = ParseAddressList(s);
    // A refusal is fine here; just the successful parses have something to check.
    if (l) {
      for (const auto& a : *l) EXPECT_NE(a.Addr.find('@'), std::string::npos) << s;
    }
    (void)ParseAddress(s);
  }
}

}  // namespace
}  // namespace lp::mime
