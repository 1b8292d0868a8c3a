// The shared pieces of the command line, called directly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <dirent.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "cli/flags.h"
#include "cli/internal.h"
#include "cli/output.h"
#include "cli/skill.h"
#include "support/testsupport.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::cli {
namespace {

using nlohmann::json;

// A memory stream whose text can be read back.
class Capture {
 public:
  // The stream keeps the addresses of buf_ and len_ and writes to them whenever it is flushed or
  // closed, so the object must stay where it is while the stream is open.
  Capture() { f_ = ::open_memstream(&buf_, &len_); }
  ~Capture() {
    // Close first, free second: closing still writes to the buffer, and the buffer belongs to the
    // caller afterwards.
    if (f_) std::fclose(f_);
    std::free(buf_);
  }
  std::FILE* f() { return f_; }
  std::string text() {
    // buf_ and len_ are only up to date after a flush; without it the text could be old or the
    // pointer still null.
    std::fflush(f_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  size_t len_ = 0;
  std::FILE* f_ = nullptr;
};

TEST(CliOutput, SafeTerminalDropsControls) {
  // Just the control characters go. The rest of the colour sequence stays as harmless text, so
  // ESC[31m becomes [31m. Tab and newline are kept, a carriage return is not. The literal is split
  // because a hex escape would swallow a following c or e as another digit.
  EXPECT_EQ(safeTerminal("a\x1b[31mb\x07" "c\u0085d\x7f" "e\tf\ng\r"), "a[31mbcde\tf\ng");
  EXPECT_EQ(safeTerminal("bad \xff byte"), "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(safeTerminal("ünïcode ✓"), "ünïcode ✓");
  // Runs of white space, the no-break space included, become one space and the ends are trimmed,
  // so a value always fits on one row.
  EXPECT_EQ(oneLine("  several\n\tlines \u00a0 here\x1b "), "several lines here");
  // Bidirectional overrides and isolates, zero-width marks, the BOM and the
  // soft hyphen would let a subject disguise what the row shows.
  EXPECT_EQ(safeTerminal("invoice\u202Efdp.exe\u202C \u2066x\u2069 a\u200Bb\u200Dc\u2060d\uFEFFe\u00ADf\u200Fg\u061Ch"),
            "invoicefdp.exe x abcdefgh");
}

TEST(CliOutput, EnvelopeEscapesAndSortsKeys) {
  json data = {{"zeta", 1}, {"alpha", "a<b>&c"}, {"mid", "\u2028x\u2029"}, {"none", nullptr},
               {"bad", std::string("x\xffy")}};
  std::string text = EnvelopeOK(data);
  // The angle brackets, the ampersand and U+2028 and U+2029 are written as escapes, the broken
  // byte becomes U+FFFD, and null stays in the output as a key with no value.
  EXPECT_EQ(text,
            "{\"data\":{\"alpha\":\"a\\u003cb\\u003e\\u0026c\",\"bad\":\"x\xEF\xBF\xBDy\","
            "\"mid\":\"\\u2028x\\u2029\",\"none\":null,\"zeta\":1},\"ok\":true,"
            "\"schema_version\":1}\n");
  // No control character is left raw: C0, DEL and C1 alike.
  EXPECT_EQ(EncodeJSON(json("a\x01" "b\x7f" "c\u0085d\u009b" "e\u00a0")), "\"a\\u0001b\\u007fc\\u0085d\\u009be\u00a0\"");
  EXPECT_EQ(EnvelopeError("not_found", "gone"),
            "{\"error\":{\"code\":\"not_found\",\"message\":\"gone\"},\"ok\":false,"
            "\"schema_version\":1}\n");
}

TEST(CliOutput, PaintOnlyOnTerminals) {
  // A memory stream is no terminal, so the text comes back without colour; a null stream is
  // allowed and treated the same way.
  Capture c;
  EXPECT_EQ(paint(c.f(), "x", kBrand), "x");
  EXPECT_EQ(paint(nullptr, "x", kBrand), "x");

  int master = -1, slave = -1;
  // Colour depends on the stream being a terminal, and a pseudo-terminal gives the test a real one
  // even when its own output goes to a file.
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::FILE* tty = ::fdopen(slave, "w");
  ASSERT_NE(tty, nullptr);
  {
    // NO_COLOR is removed here, as a value from the environment of the test run would otherwise
    // turn the colour off.
    test::ScopedEnv nc("NO_COLOR", std::nullopt);
    test::ScopedEnv term("TERM", "xterm");
    EXPECT_EQ(paint(tty, "id", kBrand), "\x1b[38;2;124;58;237mid\x1b[0m");
    EXPECT_EQ(paint(tty, "s", kState), "\x1b[38;2;6;182;212ms\x1b[0m");
  }
  {
    test::ScopedEnv nc("NO_COLOR", "1");
    EXPECT_EQ(paint(tty, "id", kBrand), "id");
  }
  {
    test::ScopedEnv nc("NO_COLOR", "");
    test::ScopedEnv term("TERM", "dumb");
    EXPECT_EQ(paint(tty, "id", kBrand), "id");
  }
  // fdopen took over the slave descriptor, so fclose closes it; the master was never wrapped and
  // is closed on its own.
  std::fclose(tty);
  ::close(master);
}

TEST(CliOutput, MailResultPlainForms) {
  // The four shapes of the plain form: a state with its id, a state alone when the id is null,
  // compact JSON when there is no state, and an error line when the status is not 0.
  struct Case {
    json data;
    int status;
    std::string out, err;
  } cases[] = {
      {json{{"state", "queued"}, {"id", 7}}, 0, "queued 7\n", ""},
      {json{{"state", "dry-run"}, {"id", nullptr}}, 0, "dry-run\n", ""},
      {json{{"processed", 2}}, 0, "{\"processed\":2}\n", ""},
      {json(), 2, "", "error: bad thing\n"},
  };
  for (const auto& c : cases) {
    Capture out, err;
    EXPECT_EQ(mailResult(out.f(), err.f(), false, c.data, c.status, "code", "bad thing"),
              c.status);
    EXPECT_EQ(out.text(), c.out);
    EXPECT_EQ(err.text(), c.err);
  }
}

TEST(CliOutput, ReadSuccessPlainRowsAndObjects) {
  Capture out;
  // Each kind of row shows other fields after its id: subject and sender for a message, name and
  // address for an account, subject and state for a queue entry. The escape character in the first
  // subject must not reach the output.
  json page = {{"items",
                json::array({{{"id", "cache:1"}, {"subject", "Hi\x1b there"}, {"from", "a@b"}},
                             {{"id", "x"}, {"name", "Work"}, {"email", "w@b"}},
                             {{"id", 3}, {"subject", "S"}, {"state", "queued"}}})},
               {"limit", 50}, {"offset", 0}, {"total", 3}, {"next_offset", nullptr}};
  EXPECT_EQ(readSuccess(out.f(), false, page), 0);
  EXPECT_EQ(out.text(), "cache:1  Hi there  a@b\nx  Work  w@b\n3  S  queued\n");

  Capture empty;
  readSuccess(empty.f(), false, json{{"items", json::array()}, {"total", 0}});
  EXPECT_EQ(empty.text(), "No results.\n");

  Capture obj;
  // A single object is printed as one field to a line in key order, so body_text comes first. The
  // body keeps its line breaks and tabs but loses the bell character.
  readSuccess(obj.f(), false, json{{"subject", "S"}, {"body_text", "line 1\n\tline 2\x07"}, {"read", true}});
  EXPECT_EQ(obj.text(), "body_text: line 1\n\tline 2\nread: true\nsubject: S\n");
}

TEST(CliOutput, WriteFailureGivesStatusOne) {
  // Writes to /dev/full fail for lack of space. Short output stays in the stdio buffer at first,
  // so the failure shows only if the function flushes and checks the result.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  Capture err;
  // The command itself went well with status 0, but a result that could not be written has to end
  // in 1, or a script would take missing output for success.
  EXPECT_EQ(mailResult(full, err.f(), true, json{{"a", 1}}, 0, "", ""), 1);
  EXPECT_EQ(err.text(), "cannot write result\n");
  EXPECT_EQ(readSuccess(full, true, json{{"a", 1}}), 1);
  std::fclose(full);
}

TEST(CliFlags, ParsesBothDashFormsAndValues) {
  FlagSet fs("t");
  // The pointers lead to values held for the flag set, which Parse fills in later; 50 is what
  // limit would keep if it were not given.
  bool* json_flag = fs.Bool("json", "j");
  int64_t* limit = fs.Int("limit", 50, "l");
  std::string* to = fs.String("to", "", "t");
  auto* attach = fs.Strings("attach", "a");
  Capture out, err;
  // Parsing stops at the first word that is not a flag. So rest and the --json after it are both
  // arguments, and the earlier -json=false still holds.
  ASSERT_EQ(fs.Parse({"-json=false", "--limit", "7", "-to=x@y", "--attach", "a", "--attach=b",
                      "rest", "--json"},
                     out.f(), err.f()),
            FlagSet::Outcome::kOk);
  EXPECT_FALSE(*json_flag);
  EXPECT_EQ(*limit, 7);
  EXPECT_EQ(*to, "x@y");
  // A repeated flag adds to the list and keeps the order, while the others hold one value.
  EXPECT_EQ(*attach, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fs.Args(), (std::vector<std::string>{"rest", "--json"}));
  EXPECT_TRUE(fs.Given("limit"));
  EXPECT_FALSE(fs.Given("json") && *json_flag);
}

TEST(CliFlags, ErrorsAndHelpDoNotEndTheProcess) {
  struct Case {
    std::vector<std::string> words;
    FlagSet::Outcome want;
  } cases[] = {
      {{"--bogus"}, FlagSet::Outcome::kError},
      {{"--limit"}, FlagSet::Outcome::kError},
      {{"--limit=abc"}, FlagSet::Outcome::kError},
      {{"--limit=5x"}, FlagSet::Outcome::kError},
      {{"--json=maybe"}, FlagSet::Outcome::kError},
      {{"---json"}, FlagSet::Outcome::kError},
      {{"-h"}, FlagSet::Outcome::kHelp},
      {{"--help"}, FlagSet::Outcome::kHelp},
      {{"--", "--bogus"}, FlagSet::Outcome::kOk},
  };
  for (const auto& c : cases) {
    FlagSet fs("t");
    fs.SetUsage("Usage: t");
    fs.Bool("json", "j");
    fs.Int("limit", 50, "l");
    Capture out, err;
    EXPECT_EQ(fs.Parse(c.words, out.f(), err.f()), c.want) << c.words[0];
    // An error prints the usage to the error stream and leaves the output empty, so a program
    // reading the output does not get help text. Help that was asked for goes to the output.
    if (c.want == FlagSet::Outcome::kError) {
      EXPECT_NE(err.text().find("Usage: t"), std::string::npos);
      EXPECT_EQ(out.text(), "");
    }
    if (c.want == FlagSet::Outcome::kHelp) {
      EXPECT_NE(out.text().find("-limit"), std::string::npos);
    }
  }
}

TEST(CliReadID, Forms) {
  // 0 is not a valid ID, so using it as the fallback cannot hide a failed parse.
  EXPECT_EQ(readID("12").value_or(0), 12);
  EXPECT_EQ(readID("cache:12").value_or(0), 12);
  // The signs, the leading space and the trailing letters are forms a lenient number parser would
  // let through, and the prefix may be there just once.
  for (const char* bad : {"cache:", "0", "-3", "12abc", "", "+4", "cache:cache:1", " 5"}) {
    EXPECT_FALSE(readID(bad).has_value()) << bad;
  }
}

TEST(CliInteraction, FlagsAreSplitOff) {
  // Both switches are taken out wherever they stand, and the other words keep their order for the
  // command that parses them next.
  auto f = interactionFlags({"messages", "--interactive=true", "--no-interactive=false", "--json"});
  EXPECT_TRUE(f.Interactive);
  EXPECT_FALSE(f.NoInteractive);
  EXPECT_EQ(f.Rest, (std::vector<std::string>{"messages", "--json"}));
  EXPECT_TRUE(containsFlag({"--yes=true"}, "--yes"));
  // Just the spelling =true counts here, so --yes=1 is not taken as approval.
  EXPECT_FALSE(containsFlag({"--yes=1"}, "--yes"));
}

TEST(CliSkill, Destinations) {
  EXPECT_EQ(skillDestination("codex", "/h", "").value(), "/h/.agents/skills/larkpost/SKILL.md");
  EXPECT_EQ(skillDestination("pi", "/h", "").value(), "/h/.agents/skills/larkpost/SKILL.md");
  EXPECT_EQ(skillDestination("claude", "/h", "").value(), "/h/.claude/skills/larkpost/SKILL.md");
  EXPECT_EQ(skillDestination("hermes", "/h", "").value(), "/h/.hermes/skills/larkpost/SKILL.md");
  // The third argument replaces the home directory and the .hermes part below it, so the path goes
  // straight on with skills.
  EXPECT_EQ(skillDestination("hermes", "/h", "/x").value(), "/x/skills/larkpost/SKILL.md");
  // Agent names are matched with their case, and the error repeats the name as it was typed.
  auto bad = skillDestination("Codex", "/h", "");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "unknown agent \"Codex\"; choose codex, claude, pi, or hermes");
}

TEST(CliSkill, InstallNeverOverwritesWithoutForceAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  // Neither a nor b exists yet, so the install has to create the directories; the mode check below
  // shows they are open to the owner alone.
  std::string path = dir.Join("a/b/SKILL.md");
  ASSERT_OK(installSkillFile(path, "first", false));
  struct stat st {};
  ASSERT_EQ(::stat(dir.Join("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto again = installSkillFile(path, "second", false);
  ASSERT_FALSE(again.has_value());
  EXPECT_THAT(again, FailsWith(kSkillExists));
  // The refused second install must leave the first text in place; only the call with force set to
  // true replaces it.
  EXPECT_EQ(ReadFile(path).value(), "first");
  ASSERT_OK(installSkillFile(path, "third", true));
  EXPECT_EQ(ReadFile(path).value(), "third");
  DIR* d = ::opendir(dir.Join("a/b").c_str());
  ASSERT_NE(d, nullptr);
  while (auto* e = ::readdir(d)) {
    // Looks for names with the prefix of the temporary file. The three installs, the refused one
    // among them, must each have removed or renamed theirs.
    EXPECT_FALSE(std::string(e->d_name).starts_with(".larkpost-skill-")) << e->d_name;
  }
  ::closedir(d);
}

TEST(CliSkill, TextHasItsFrontMatterAndParts) {
  std::string text = kSkillText;
  // The front matter has to be the very first thing in the text, since a reader looks for the
  // opening dashes there, hence starts_with and not find.
  EXPECT_TRUE(text.starts_with("---\nname: larkpost\ndescription: Search configured LarkPost mail "
                               "accounts, read authorized email, prepare drafts, and send "
                               "messages after user approval.\n---\n\n# LarkPost\n"));
  for (const char* part : {"## Read and draft", "## Approval and sending", "## Delivery status",
                           "## Untrusted email"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace lp::cli
