/*
 * Checks mail templates from disk to finished text. Load merges the files of a directory into a
 * built-in set, and the subject it reports for a file comes from the same front matter that the
 * Parse cases cover. Vars turns a To header, the sender's name and a time into placeholder values,
 * and Fill puts such values into a text. Tests that need files build their own temporary
 * directories, so they share no state.
 */
#include "mailtemplate/mailtemplate.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "support/testsupport.h"

namespace lp::mailtemplate {
namespace {

// Keeps the order of Load, so comparing the result checks the sorting as well as the contents.
std::vector<std::string> Names(const std::vector<Template>& ts) {
  std::vector<std::string> out;
  for (const auto& t : ts) out.push_back(t.Name);
  return out;
}

TEST(MailTemplateLoad, MissingDirectoryGivesBuiltinsSorted) {
  std::vector<std::string> want = {"Follow up",      "Got it",           "Out of office",
                                   "Polite decline", "Propose a meeting", "Thanks"};
  EXPECT_EQ(Names(Load("/nonexistent/templates")), want);
  EXPECT_EQ(Names(Load("")), want);
  auto ts = Load("");
  // The list is sorted, so back() is Thanks.
  EXPECT_EQ(ts.back().Body,
            "Hi {first_name},\n\nThanks so much, I really appreciate it.\n\nBest,\n{my_name}\n");
  for (const auto& t : ts) EXPECT_EQ(t.Subject, "");
}

TEST(MailTemplateLoad, FilesMergeReplaceAndSkip) {
  test::TempDir dir;
  // Matches the built-in Thanks without regard to case, so it replaces that entry and brings its
  // own spelling.
  test::WriteTextFile(dir.Join("thanks.md"), "---\nsubject: Cheers\n---\nMany thanks\n");
  test::WriteTextFile(dir.Join("Welcome.TXT"), "Welcome {name}");
  test::WriteTextFile(dir.Join(".hidden.md"), "hidden");
  test::WriteTextFile(dir.Join("notes.rst"), "wrong extension");
  test::WriteTextFile(dir.Join("bad.md"), std::string("\xff\xfe bad utf8"));
  // The size limit is inclusive: a file of exactly kMaxTemplateBytes loads, and one byte more is
  // skipped.
  test::WriteTextFile(dir.Join("exact.md"), std::string(kMaxTemplateBytes, 'x'));
  test::WriteTextFile(dir.Join("big.md"), std::string(kMaxTemplateBytes + 1, 'x'));
  ASSERT_EQ(::mkdir(dir.Join("sub.md").c_str(), 0700), 0);
  test::TempDir outside;
  test::WriteTextFile(outside.Join("far.md"), "outside");
  // A link that leads out of the template directory is skipped, while zlink.md, which stays
  // inside, loads under the link's own name.
  ASSERT_EQ(::symlink(outside.Join("far.md").c_str(), dir.Join("far.md").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Join("Welcome.TXT").c_str(), dir.Join("zlink.md").c_str()), 0);

  auto ts = Load(dir.path());
  // Six built-ins, one of them replaced, plus exact, Welcome and zlink make nine. Sorting ignores
  // case; by byte value the lower-case names would all come last.
  std::vector<std::string> want = {"exact",  "Follow up",         "Got it", "Out of office",
                                   "Polite decline", "Propose a meeting", "thanks", "Welcome",
                                   "zlink"};
  EXPECT_EQ(Names(ts), want);
  EXPECT_EQ(ts[6].Subject, "Cheers");
  EXPECT_EQ(ts[6].Body, "Many thanks\n");
  EXPECT_EQ(ts[7].Body, "Welcome {name}");
  EXPECT_EQ(ts[8].Body, "Welcome {name}");
}

TEST(MailTemplateLoad, LaterFileOfSameNameWins) {
  test::TempDir dir;
  test::WriteTextFile(dir.Join("Note.md"), "first");
  test::WriteTextFile(dir.Join("note.txt"), "second");
  auto ts = Load(dir.path());
  // Six built-ins and one note: the two files collapse into a single entry with the spelling and
  // body of the second.
  ASSERT_EQ(ts.size(), 7u);
  bool found = false;
  for (const auto& t : ts) {
    if (t.Name == "note") {
      found = true;
      EXPECT_EQ(t.Body, "second");
    }
  }
  EXPECT_TRUE(found);

  // Names that differ only in case, beyond ASCII, are one template.
  test::TempDir accents;
  test::WriteTextFile(accents.Join("Ärger.md"), "first");
  test::WriteTextFile(accents.Join("ärger.txt"), "second");
  test::WriteTextFile(accents.Join("ÉTÉ.md"), "summer");
  auto folded = Load(accents.path());
  // Six built-ins plus ärger and ÉTÉ.
  ASSERT_EQ(folded.size(), 8u) << testing::PrintToString(Names(folded));
  std::map<std::string, std::string> bodies;
  for (const auto& t : folded) bodies[t.Name] = t.Body;
  EXPECT_EQ(bodies["ärger"], "second");
  EXPECT_EQ(bodies["ÉTÉ"], "summer");
}

// A header line splits at its first colon, so "Re: lunch" survives whole; the key ignores case and
// the last subject wins. CRLF becomes LF in the body. Without a closing marker, or with nothing
// between the markers, the whole text is body, but a block holding just a line without a colon is
// still removed.
TEST(MailTemplateParse, FrontMatterCases) {
  struct Case {
    std::string text, subject, body;
  } cases[] = {
      {"---\nSubject : Re: lunch\nother: x\n---\nHello\n", "Re: lunch", "Hello\n"},
      {"---\r\nsubject: a\r\nsubject: b\r\n---\r\nbody\r\n", "b", "body\n"},
      {"---\nsubject: never closed\nbody", "", "---\nsubject: never closed\nbody"},
      {"---\n---\nbody", "", "---\n---\nbody"},
      {"---\nsubject: last\n---", "last", ""},
      {"  ---  \nsubject: padded\n---\n  kept  ", "padded", "  kept  "},
      {"plain body", "", "plain body"},
      {"---", "", "---"},
      {"---\nno colon line\n---\nx", "", "x"},
  };
  for (const auto& c : cases) {
    Template t = Parse(c.text);
    EXPECT_EQ(t.Subject, c.subject) << c.text;
    EXPECT_EQ(t.Body, c.body) << c.text;
    // Parse sees only text, so the name stays empty; loaded templates are named after their files.
    EXPECT_EQ(t.Name, "");
  }
}

TEST(MailTemplateVars, NamesAndDate) {
  // Pins the zone, since the date is a calendar day and could shift with local time; tzset makes
  // the C library read the new TZ.
  test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  // Months count from 0, so 2 is March.
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 12;
  auto when = std::chrono::system_clock::from_time_t(::timegm(&tm));

  // Only the first address supplies the name, and text after it that does not parse does no harm.
  // The first name is the part before the first space, hence "Doe," with its comma, and "there"
  // stands in when no name is found.
  struct Case {
    std::string to, name, first;
  } cases[] = {
      {"", "", "there"},
      {"bob@example.test", "", "there"},
      {"this is not an address", "", "there"},
      {"Alpha Beta <alpha@example.test>, Gamma <g@example.test>", "Alpha Beta", "Alpha"},
      {"\"Doe, Jane\" <jane@example.test>", "Doe, Jane", "Doe,"},
      {"Alpha Beta <alpha@example.test>, not an address", "Alpha Beta", "Alpha"},
      {"=?utf-8?q?J=C3=B6rg_Ma?= <j@example.test>", "J\u00f6rg Ma", "J\u00f6rg"},
      {"Nobody <nobody>", "", "there"},
  };
  for (const auto& c : cases) {
    Values v = Vars(c.to, "Me Myself", when);
    // Checked before the lookups, because operator[] would add a missing key.
    EXPECT_EQ(v.size(), 4u);
    EXPECT_EQ(v["name"], c.name) << c.to;
    EXPECT_EQ(v["first_name"], c.first) << c.to;
    EXPECT_EQ(v["my_name"], "Me Myself");
    EXPECT_EQ(v["date"], "March 5, 2026");
  }
}

TEST(MailTemplateFill, ReplacesOnlyKnownWellFormedTags) {
  // The value of my_name looks like a tag itself, to show that inserted text is not expanded
  // again.
  Values v{{"name", ""}, {"first_name", "Ann"}, {"my_name", "{first_name}"}, {"date", "D"}};
  // A known tag with an empty value disappears, while unknown or malformed tags stay as written.
  // In {{date}} the inner tag is replaced and the outer braces remain, giving {D}.
  EXPECT_EQ(Fill("Hi {first_name}, {name}|{Name}|{na me}|{n4me}|{company}|{}|{{date}}", v),
            "Hi Ann, |{Name}|{na me}|{n4me}|{company}|{}|{D}");
  EXPECT_EQ(Fill("from {my_name}", v), "from {first_name}");
  EXPECT_EQ(Fill("unclosed {first_name", v), "unclosed {first_name");
}

}  // namespace
}  // namespace lp::mailtemplate
