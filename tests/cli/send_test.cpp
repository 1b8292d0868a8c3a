// send and draft create run as the built program over a private
// configuration and store: what is refused (and before what), what a
// scripted send creates, the 16 MiB body limit, templates, and the
// confinement of the files an agent run may read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "base/fs.h"
#include "cli_support.h"
#include "support/status.h"
#include "db/drafts.h"
#include "db/outbox.h"

namespace lp::clitest {
namespace {

using nlohmann::json;

// GoogleTest builds a new fixture for each test, so each one has its own Home, configuration and
// store. What one run of the program leaves in the store can be read back by the next run in the
// same test, but not by another test.
class Send : public ::testing::Test {
 protected:
  // One account, Work, and a delay of 30 seconds that the queue test measures against. No agent
  // permission is granted here, which the permission_denied cases rely on. The account's name, not
  // the name in its From address, is also what {my_name} becomes in the template test.
  void SetUp() override {
    h_.WriteConfig("[display]\nsend_delay_seconds = 30\n\n" +
                   AccountToml(AccountID('a'), "Work", "alice@example.test", "Alice <alice@example.test>"));
  }
  // Input defaults to an empty string, not to an absent value, so a test that gives no body option
  // still has a defined, empty stdin. Tests of a piped body pass their own text as the third
  // argument.
  Exit Run(std::vector<std::string> args, std::vector<std::string> env = {},
           std::optional<std::string> in = std::string()) {
    return h_.Larkpost(args, std::move(env), std::move(in));
  }
  // A file in the test's home, outside every protected folder.
  std::string HomeFile(const std::string& name, const std::string& content) {
    std::string p = h_.home() + "/" + name;
    test::WriteTextFile(p, content, 0600);
    return p;
  }
  // Opens the store for this one read and closes it before returning, so no handle of the test's
  // stays open during the next run. A failed read is reported and gives an empty list, so callers
  // assert the size before indexing. Opening creates the store file, so a test that expects no
  // store must not call this first.
  std::vector<db::Draft> Drafts() {
    auto s = h_.Store();
    auto d = s->ListDrafts(AccountID('a'), "Work", "alice@example.test");
    EXPECT_OK(s->Close());
    EXPECT_OK(d);
    return d.value_or(std::vector<db::Draft>{});
  }

  Home h_;
};

// Recipient, subject and body: enough for a message to go through without prompting. It already
// holds a body source, so cases that use --file, --markdown, --template or stdin spell out their
// own arguments; adding one of those here would end in body_conflict.
const std::vector<std::string> kComplete = {"--to", "bob@example.test", "--subject", "Hello", "--body", "Hi Bob"};

// Takes the first list by value and appends to that copy, so kComplete stays unchanged and the
// command name in the first list stays in front.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every case runs against the same Home, and none may leave a store behind. The exit status
// follows the kind of refusal: 3 for a missing permission, 1 for an attachment that cannot be
// read, 2 for the rest.
TEST_F(Send, RefusalsCarryTheirCodeAndStatus) {
  std::string body = HomeFile("body.txt", "text");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string code;
    int status;
  };
  // The last address cases probe lengths: 65 letters before the @ is one more than the 64 that
  // SMTP allows, and "bob@" with 240 letters and the 13 of ".example.test" makes 257 characters,
  // with a single label far beyond the 63 that DNS allows. The header cases put the line break
  // into the subject, To and Cc in turn, once as a lone \r at the very end.
  const std::vector<Case> cases = {
      {{"send", "--json", "--body", "x", "--file", body}, {}, "body_conflict", 2},
      {{"send", "--json", "--file", body, "--body-file", body}, {}, "body_conflict", 2},
      {{"send", "--json", "--body", "x", "--template", "thanks"}, {}, "body_conflict", 2},
      {{"send", "--json", "--to", "bob@example.test", "stray"}, {}, "invalid_arguments", 2},
      {{"send", "--json", "--interactive", "--no-interactive"}, {}, "invalid_arguments", 2},
      {{"send", "--json", "--preview", "--dry-run"}, {}, "invalid_arguments", 2},
      {{"send", "--json", "--bogus"}, {}, "invalid_arguments", 2},
      {{"draft", "create", "--json", "--send-now"}, {}, "invalid_arguments", 2},
      // Header values that would add headers of their own.
      {With({"send", "--json", "--dry-run", "--body", "x", "--to", "bob@example.test"}, {"--subject", "a\r\nBcc: x@evil.test"}),
       {}, "invalid_message", 2},
      {{"send", "--json", "--dry-run", "--body", "x", "--subject", "s", "--to", "bob@example.test\nBcc: x@evil.test"},
       {}, "invalid_message", 2},
      {{"send", "--json", "--dry-run", "--body", "x", "--subject", "s", "--to", "bob@example.test", "--cc", "c@example.test\r"},
       {}, "invalid_message", 2},
      // A complete message must have a subject once sending is authorized.
      {{"send", "--json", "--dry-run", "--yes", "--to", "bob@example.test", "--body", "x"}, {}, "incomplete_message", 2},
      {{"send", "--json", "--dry-run", "--subject", "s", "--body", "x"}, {}, "invalid_message", 2},
      // Addresses longer than any server takes.
      {{"send", "--json", "--dry-run", "--subject", "s", "--body", "x", "--to",
        std::string(100 * 1024, 'a') + "@example.test"},
       {}, "invalid_message", 2},
      {{"send", "--json", "--dry-run", "--subject", "s", "--body", "x", "--to", std::string(65, 'a') + "@example.test"},
       {}, "invalid_message", 2},
      {{"send", "--json", "--dry-run", "--subject", "s", "--body", "x", "--to",
        "bob@" + std::string(240, 'd') + ".example.test"},
       {}, "invalid_message", 2},
      {With({"send", "--json", "--account", "nobody"}, kComplete), {}, "account_error", 2},
      {{"send", "--json", "--template", "no such one", "--to", "bob@example.test"}, {}, "template_not_found", 2},
      {With({"send", "--json", "--attach", "/nonexistent/file"}, kComplete), {}, "attachment_error", 1},
      // Without agent_permissions an agent may draft but not send.
      {With({"send", "--json", "--agent", "--yes"}, kComplete), {}, "permission_denied", 3},
      {With({"send", "--json", "--yes"}, kComplete), {"LARKPOST_AGENT=1"}, "permission_denied", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Exit r = Run(c.args, c.env);
    // EXPECT instead of ASSERT lets the remaining cases run after one fails; the trace above names
    // the arguments of the one that did.
    EXPECT_EQ(r.Code, c.status) << r.Out << r.Err;
    json env = Envelope(r);
    EXPECT_EQ(env["error"].value("code", ""), c.code) << r.Out;
  }
  // Checked once after the loop: a single case that opened the store would leave the file and fail
  // here.
  EXPECT_FALSE(FileExists(h_.storePath())) << "no refusal opens the store";
}

TEST_F(Send, DraftCreateRefusesDeliveryBeforeReadingTheConfiguration) {
  // Replaces the configuration from SetUp with text that does not parse. The first run must still
  // complain about --yes, which shows that this check comes before the configuration is read. The
  // second run is the control: the same file does stop a command that gets as far as reading it.
  h_.WriteConfig("this is = not [ toml");
  Exit r = Run({"draft", "create", "--yes"});
  EXPECT_EQ(r.Code, 2);
  EXPECT_EQ(r.Err, "error: draft create cannot authorize delivery\n");
  Exit broken = Run(With({"send", "--json"}, kComplete));
  EXPECT_EQ(Envelope(broken)["error"]["code"], "config_error");
}

// The two runs share one store. Without --yes the complete message becomes a draft; with it the
// message goes to the outbox, and the draft count stays at the one from the first run.
TEST_F(Send, ScriptedSendWithoutYesSavesADraftAndWithYesQueues) {
  Exit d = Run(With({"send", "--json"}, kComplete));
  ASSERT_EQ(d.Code, 0) << d.Out << d.Err;
  json data = Envelope(d)["data"];
  EXPECT_EQ(data["state"], "drafted");
  EXPECT_EQ(data["account_id"], AccountID('a'));
  auto drafts = Drafts();
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].ID, data["id"].get<int64_t>());
  EXPECT_EQ(drafts[0].To, "bob@example.test");
  EXPECT_EQ(drafts[0].Subject, "Hello");
  EXPECT_EQ(drafts[0].BodyText, "Hi Bob");

  // Taken before the run and cut to whole seconds, so it can't be later than the moment of
  // queuing. If it is 1000, the row must be due between 1030 and 1032: the configured 30 seconds
  // plus up to two for starting the program and rounding.
  int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  Exit q = Run(With({"send", "--yes"}, kComplete));
  ASSERT_EQ(q.Code, 0) << q.Err;
  ASSERT_TRUE(q.Out.starts_with("queued ")) << q.Out;
  // "queued " is seven characters long, so the number starts at index 7; stoll stops at the first
  // character that is not a digit, so a line end after it does no harm.
  int64_t id = std::stoll(q.Out.substr(7));
  auto s = h_.Store();
  auto row = s->GetOutbox(id);
  EXPECT_OK(s->Close());
  ASSERT_OK(row);
  EXPECT_EQ(row->State, "queued");
  EXPECT_GE(row->NextAttempt, before + 30) << "due after send_delay_seconds";
  EXPECT_LE(row->NextAttempt, before + 32);
  EXPECT_EQ(Drafts().size(), 1u) << "a queued message has no draft row of its own";
}

// The same file is attached twice and counts as two, so the command line does not merge duplicates
// as the wizard does. The null id and the absent store file show that nothing was saved.
TEST_F(Send, DryRunBuildsTheMessageAndWritesNothing) {
  std::string att = HomeFile("notes.txt", "attached bytes");
  Exit r = Run(With({"send", "--json", "--dry-run", "--attach", att, "--attach", att}, kComplete));
  ASSERT_EQ(r.Code, 0) << r.Err;
  json data = Envelope(r)["data"];
  EXPECT_TRUE(data["id"].is_null());
  EXPECT_EQ(data["state"], "validated");
  EXPECT_EQ(data["attachments"], 2);
  EXPECT_GT(data["mime_bytes"].get<int64_t>(), 0);
  EXPECT_FALSE(FileExists(h_.storePath()));
}

TEST_F(Send, PipedBodyIsLimitedTo16MiB) {
  // 16,777,216 bytes. The limit is inclusive: a body of exactly this size passes and one byte more
  // is refused. The accepted message must come out larger than the body alone, because headers are
  // added to it.
  const size_t limit = 16u * 1024 * 1024;
  std::vector<std::string> args = {"send", "--json", "--dry-run", "--to", "bob@example.test", "--subject", "big"};
  Exit at = Run(args, {}, std::string(limit, 'a'));
  ASSERT_EQ(at.Code, 0) << at.Out.substr(0, 300) << at.Err;
  EXPECT_GT(Envelope(at)["data"]["mime_bytes"].get<int64_t>(), static_cast<int64_t>(limit));
  Exit over = Run(args, {}, std::string(limit + 1, 'a'));
  EXPECT_EQ(over.Code, 2);
  EXPECT_EQ(Envelope(over)["error"]["code"], "body_too_large");
}

// "--body=" names a source even though its text is empty, so the draft's body is "" and not the
// piped text. The second command names no source and gets the same input; there only the number of
// drafts is checked.
TEST_F(Send, AnEmptyBodyOptionIsABodySourceAndStdinStaysUnread) {
  Exit r = Run({"send", "--to", "bob@example.test", "--subject", "s", "--body="}, {}, "from stdin");
  ASSERT_EQ(r.Code, 0) << r.Err;
  auto drafts = Drafts();
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].BodyText, "");

  Exit piped = Run({"draft", "create", "--to", "bob@example.test", "--subject", "p"}, {}, "from stdin");
  ASSERT_EQ(piped.Code, 0) << piped.Err;
  EXPECT_EQ(Drafts().size(), 2u);
}

TEST_F(Send, TemplateFillsBodyAndSubjectUnlessOneIsGiven) {
  test::WriteTextFile(h_.configDir() + "/templates/greet.md",
                      "---\nsubject: For {first_name}\n---\nHello {first_name}, from {my_name}. {unknown}\n", 0600);
  // The name is matched without its outer spaces and without regard to case, so " GREET " finds
  // greet.md. {first_name} is taken from the recipient's display name, "Bob Smith" giving "Bob",
  // and a placeholder that is not known stays in the text as written.
  Exit r = Run({"draft", "create", "--json", "--to", "Bob Smith <bob@example.test>", "--template", " GREET "});
  ASSERT_EQ(r.Code, 0) << r.Out << r.Err;
  Exit given = Run({"draft", "create", "--to", "bob@example.test", "--subject", "Mine", "--template", "greet"});
  ASSERT_EQ(given.Code, 0) << given.Err;
  auto drafts = Drafts();
  ASSERT_EQ(drafts.size(), 2u);
  // Keyed by subject, so the test does not depend on the order in which drafts are listed. The
  // ASSERT on contains comes before the lookup because operator[] would insert an empty body for a
  // missing subject.
  std::map<std::string, std::string> bodyBySubject;
  for (const auto& d : drafts) bodyBySubject[d.Subject] = d.BodyText;
  ASSERT_TRUE(bodyBySubject.contains("For Bob")) << drafts[0].Subject << " / " << drafts[1].Subject;
  EXPECT_EQ(bodyBySubject["For Bob"], "Hello Bob, from Work. {unknown}\n");
  EXPECT_TRUE(bodyBySubject.contains("Mine"));

  // Any letter's case, not only ASCII's.
  test::WriteTextFile(h_.configDir() + "/templates/Ärger über Straße.md", "---\nsubject: Sorry\n---\nSorry.\n", 0600);
  // Folding maps one letter to one letter. "STRASSE" has seven letters against the six of "Straße"
  // and can't match, while the capital ẞ in the next run folds to ß and does.
  Exit folded = Run({"draft", "create", "--json", "--to", "bob@example.test", "--template", "ÄRGER ÜBER STRASSE"});
  EXPECT_EQ(folded.Code, 2) << "ß is one letter; SS is two";
  folded = Run({"draft", "create", "--json", "--to", "bob@example.test", "--template", "ärger ÜBER straẞe"});
  ASSERT_EQ(folded.Code, 0) << folded.Out << folded.Err;
  auto all = Drafts();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& d) { return d.Subject == "Sorry"; }));
}

// Reaches each protected file in several ways: by its own path, through a symbolic link, and
// through hard links in the home folder. It also covers a file over the size limit and one that is
// not regular. Each refusal is compared by code and exact message.
TEST_F(Send, AgentRunsReadNoFileOfLarkPostOrTheKeychainAndNothingHuge) {
  std::string secret = h_.configDir() + "/config.toml";
  std::string link = h_.home() + "/innocent.txt";
  ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
  std::string keyring = h_.home() + "/../data/keyrings/login.keyring";
  test::WriteTextFile(keyring, "keyring", 0600);
  std::string huge = h_.home() + "/huge.bin";
  {
    // ftruncate sets the length to one byte over 16 MiB without writing any data, so the size
    // limit is tested cheaply.
    std::FILE* f = std::fopen(huge.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(::ftruncate(::fileno(f), 16 * 1024 * 1024 + 1), 0);
    std::fclose(f);
  }
  std::string fifo = h_.home() + "/pipe";
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the program,
  // and the test with it, instead of giving the expected error.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The same files under names of their own: only their identity tells.
  ASSERT_TRUE(h_.Store()->Close());
  // A hard link has no target to resolve, so its path shows nothing of the protected folder.
  // link() needs an existing source, which is why the store is opened and closed just above.
  std::string hardConfig = h_.home() + "/notes.txt", hardStore = h_.home() + "/data.bin",
              hardKeyring = h_.home() + "/k.txt";
  ASSERT_EQ(::link(secret.c_str(), hardConfig.c_str()), 0);
  ASSERT_EQ(::link(h_.storePath().c_str(), hardStore.c_str()), 0);
  ASSERT_EQ(::link(keyring.c_str(), hardKeyring.c_str()), 0);

  // GnuPG's home set elsewhere: its private keys, by name and by identity.
  std::string gnupg = h_.home() + "/../elsewhere/gnupg";
  std::string privateKey = gnupg + "/private-keys-v1.d/0123456789ABCDEF0123456789ABCDEF01234567.key";
  test::WriteTextFile(privateKey, "(private-key)", 0600);
  std::string hardKey = h_.home() + "/key.txt";
  ASSERT_EQ(::link(privateKey.c_str(), hardKey.c_str()), 0);

  struct Case {
    std::vector<std::string> args;
    std::string code, message;
  };
  // --file puts "cannot read body file: " in front of the shared refusal, and an oversized body
  // file has a code of its own, body_too_large, where an oversized attachment keeps
  // attachment_error.
  const std::vector<Case> cases = {
      {{"--attach", privateKey}, "attachment_error", "files in LarkPost's configuration, data or keychain folders cannot be used"},
      {{"--attach", hardKey}, "attachment_error", "files in LarkPost's configuration, data or keychain folders cannot be used"},
      {{"--attach", secret}, "attachment_error", "files in LarkPost's configuration, data or keychain folders cannot be used"},
      {{"--attach", link}, "attachment_error", "files in LarkPost's configuration, data or keychain folders cannot be used"},
      {{"--attach", keyring}, "attachment_error", "files in LarkPost's configuration, data or keychain folders cannot be used"},
      {{"--attach", hardConfig}, "attachment_error", "files in LarkPost's configuration, data or keychain folders cannot be used"},
      {{"--attach", hardStore}, "attachment_error", "files in LarkPost's configuration, data or keychain folders cannot be used"},
      {{"--attach", hardKeyring}, "attachment_error", "files in LarkPost's configuration, data or keychain folders cannot be used"},
      {{"--file", hardConfig}, "body_read_error",
       "cannot read body file: files in LarkPost's configuration, data or keychain folders cannot be used"},
      {{"--attach", huge}, "attachment_error", "attachment exceeds 16 MiB"},
      {{"--attach", fifo}, "attachment_error", "choose a readable regular file"},
      {{"--file", link}, "body_read_error",
       "cannot read body file: files in LarkPost's configuration, data or keychain folders cannot be used"},
      {{"--markdown", huge}, "body_too_large", "body file exceeds 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // No --body is given, or the --file and --markdown cases would stop at body_conflict before
    // their file is looked at. GNUPGHOME is set for each run because it is what tells the program
    // where the key folder lies.
    Exit r = Run(With({"draft", "create", "--json", "--agent", "--to", "bob@example.test", "--subject", "s"}, c.args),
                 {"GNUPGHOME=" + gnupg});
    json env = Envelope(r);
    EXPECT_EQ(env["error"].value("code", ""), c.code) << r.Out;
    EXPECT_EQ(env["error"].value("message", ""), c.message);
  }
  // A person's own command may attach what it likes.
  Exit own = Run({"draft", "create", "--json", "--to", "bob@example.test", "--subject", "s", "--attach", link});
  EXPECT_EQ(own.Code, 0) << own.Out;
}

}  // namespace
}  // namespace lp::clitest
