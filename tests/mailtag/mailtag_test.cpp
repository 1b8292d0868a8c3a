// Tag rules: keywords, names, defaults and colours.
#include <gtest/gtest.h>

#include "mailtag/mailtag.h"
#include "support/status.h"

namespace lp::mailtag {
namespace {

// '[' passes while ']' fails because IMAP bars ']' from atoms. The accented, DEL and backslash
// cases all get the same atom message, and status keywords are well-formed atoms that get a
// message of their own.
TEST(MailTag, ValidateKeyword) {
  struct Case {
    std::string keyword;
    std::string error;  // "" for valid
  };
  const std::string atom = "keyword must be an ASCII IMAP atom without spaces or special characters";
  std::vector<Case> cases = {
      {"", "enter an IMAP keyword"},
      {"two words", atom},
      {"\\Seen", atom},
      {"a]b", atom},
      {"caf\xc3\xa9", atom},
      {"x\x7f", atom},
      {"$Label1", ""},
      {"a[b", ""},
      {"$Seen", "$Seen is a mail status keyword, not a tag"},
      {"Junk", "Junk is a mail status keyword, not a tag"},
      {"$NotJunk", "$NotJunk is a mail status keyword, not a tag"},
  };
  for (const auto& c : cases) {
    auto st = ValidateKeyword(c.keyword);
    if (c.error.empty()) {
      EXPECT_OK(st) << c.keyword << ": ";
    } else {
      // ASSERT, not EXPECT, because error() is read on the next line and needs a failed result.
      ASSERT_FALSE(st) << c.keyword;
      EXPECT_EQ(st.error().text(), c.error);
    }
  }
  EXPECT_TRUE(IsStatus("$HASATTACHMENT"));
  EXPECT_FALSE(IsStatus("$label1"));
}

TEST(MailTag, KeywordsKeepFirstSpellingInOrder) {
  // System flags and status keywords drop out, and $LABEL1 counts as a repeat of $label1, so two
  // of the five remain.
  std::vector<std::string> flags = {"\\Seen", "$label1", "$LABEL1", "Work", "$Junk"};
  EXPECT_EQ(Keywords(flags), (std::vector<std::string>{"$label1", "Work"}));
  EXPECT_TRUE(Keywords(std::vector<std::string>{"\\Seen", "\\Flagged"}).empty());
}

TEST(MailTag, Defaults) {
  // The lookup ignores case, yet the keyword comes back spelled as given.
  auto d = Default(4, "$LABEL3");
  EXPECT_EQ(d.AccountID, 4);
  EXPECT_EQ(d.Keyword, "$LABEL3");
  EXPECT_EQ(d.Name, "Personal");
  EXPECT_EQ(d.Color, "#009900");
  // An unknown keyword serves as its own name and gets no colour.
  auto p = Default(0, "Project");
  EXPECT_EQ(p.Name, "Project");
  EXPECT_EQ(p.Color, "");
}

TEST(MailTag, ValidateName) {
  std::string eighty;
  // Eighty two-byte characters make 160 bytes, so passing shows that the limit counts characters.
  for (int i = 0; i < 80; ++i) eighty += "\xc3\xa9";  // é
  EXPECT_OK(ValidateName(eighty));
  EXPECT_EQ(ValidateName(eighty + "x").error().text(), "tag name must contain 1 to 80 characters");
  EXPECT_EQ(ValidateName("  ").error().text(), "tag name must contain 1 to 80 characters");
  EXPECT_EQ(ValidateName("bad \xff").error().text(), "tag name must contain 1 to 80 characters");
  EXPECT_EQ(ValidateName("two\twords").error().text(), "tag name cannot contain control characters");
  // Invisible U+200B and the C1 control U+0085 are refused just like a tab.
  EXPECT_EQ(ValidateName("zero\xe2\x80\x8bwidth").error().text(), "tag name cannot contain control characters");
  EXPECT_EQ(ValidateName("c1\xc2\x85").error().text(), "tag name cannot contain control characters");
}

TEST(MailTag, NormalizeHexColor) {
  std::string out;
  EXPECT_TRUE(NormalizeHexColor(" #AbC ", out));
  EXPECT_EQ(out, "#aabbcc");
  EXPECT_TRUE(NormalizeHexColor("#FF9900", out));
  EXPECT_EQ(out, "#ff9900");
  // A failed call empties out; before the first of these it still holds #ff9900.
  for (const char* bad : {"#abcd", "abc", "#ggg", "red", ""}) {
    EXPECT_FALSE(NormalizeHexColor(bad, out)) << bad;
    EXPECT_EQ(out, "");
  }
}

}  // namespace
}  // namespace lp::mailtag
