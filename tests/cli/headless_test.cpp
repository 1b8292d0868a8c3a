// The headless command line as a whole process: dispatch, help, usage
// errors, capabilities and the skill, manual page and templates words.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/fs.h"
#include "cli_support.h"
#include "mailapp/agent.h"
#include "support/status.h"

namespace lp::clitest {
namespace {

using nlohmann::json;

const std::string kHelpFirstLine = "LarkPost — terminal email\n";

// Each spelling of help exits with 0 and leaves standard error empty. The last entry shows that
// words after help, even an unknown option, are not judged.
TEST(HeadlessDispatch, HelpWordsPrintTheHelp) {
  Home h;
  // Only the first entry names its type; the bare braces after it give the compiler nothing to
  // deduce from.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"help"}, {"-h"}, {"--help"}, {"help", "send", "--bogus"}}) {
    Exit r = h.Larkpost(args);
    EXPECT_EQ(r.Code, 0) << args[0];
    EXPECT_TRUE(r.Out.starts_with(kHelpFirstLine)) << r.Out;
    EXPECT_NE(r.Out.find("Exit codes: 0 success, 1 operation failed, 2 invalid usage, 3 "
                         "permission denied.\n"),
              std::string::npos);
    EXPECT_EQ(r.Out.find('\x1b'), std::string::npos) << "colour on a pipe";
    EXPECT_EQ(r.Err, "");
  }
}

// A bare draft asks for its usage and succeeds, while an unknown word after it prints the same
// text on standard output but exits with 2. An outbox with nothing in it is a success in both
// output modes.
TEST(HeadlessDispatch, DraftAndOutboxWithoutTerminal) {
  Home h;
  Exit usage = h.Larkpost({"draft"});
  EXPECT_EQ(usage.Code, 0);
  EXPECT_EQ(usage.Out, "Usage: larkpost draft create [send options] [--body-file PATH]\n");
  Exit list = h.Larkpost({"draft", "list"});
  EXPECT_EQ(list.Code, 2);
  EXPECT_EQ(list.Out, usage.Out);

  Exit outbox = h.Larkpost({"outbox"});
  EXPECT_EQ(outbox.Code, 0) << outbox.Err;
  EXPECT_EQ(outbox.Out, "No results.\n");
  Exit outbox_json = h.Larkpost({"outbox", "--json"});
  json env = Envelope(outbox_json);
  EXPECT_EQ(env["data"]["items"], json::array());
  EXPECT_EQ(env["data"]["total"], 0);
  // With nothing further to page to, the field is present and null rather than left out or 0.
  EXPECT_TRUE(env["data"]["next_offset"].is_null());
}

// Home::Larkpost starts the program in a session without a controlling terminal, so every route to
// the menus must be refused here. The refusal is plain text on standard error, or an envelope on
// standard output when --json is given, and never both.
TEST(HeadlessDispatch, InteractiveRouteWithoutATerminal) {
  Home h;
  const std::string noTty = "interactive commands require a terminal; use flags or --no-interactive";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // plain text on standard error
  } cases[] = {
      {{"cli"}, 2, "error: " + noTty + "\n"},
      {{"messages", "--interactive"}, 2, "error: " + noTty + "\n"},
      {{"draft", "--interactive"}, 2, "error: " + noTty + "\n"},
      // The terminal is needed before the words are judged.
      {{"cli", "accounts"}, 2, "error: " + noTty + "\n"},
      {{"templates", "--interactive"}, 2, "error: " + noTty + "\n"},
  };
  for (const auto& c : cases) {
    Exit r = h.Larkpost(c.args);
    EXPECT_EQ(r.Code, c.code) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.Err, c.err);
    EXPECT_EQ(r.Out, "");
  }
  // The stray word after cli does not change the answer: the missing terminal is reported before
  // the words are looked at, in JSON mode too.
  for (std::vector<std::string> args : {std::vector<std::string>{"outbox", "--interactive", "--json"},
                                        {"cli", "--json", "x"},
                                        {"templates", "--interactive", "--json"}}) {
    Exit asJSON = h.Larkpost(args);
    EXPECT_EQ(asJSON.Code, 2) << args[0];
    json env = Envelope(asJSON);
    EXPECT_EQ(env["error"]["code"], "tty_required") << args[0];
    EXPECT_EQ(env["error"]["message"], noTty) << args[0];
    EXPECT_EQ(asJSON.Err, "") << args[0];
  }
  // Contradicting options are found before the terminal is asked for; otherwise this would answer
  // with the terminal message.
  Exit conflict = h.Larkpost({"outbox", "--interactive", "--no-interactive", "--json"});
  EXPECT_EQ(conflict.Code, 2);
  EXPECT_EQ(Envelope(conflict)["error"]["message"], "interactive options conflict");
  // Help needs no terminal, even for a command that is otherwise interactive only.
  Exit menu_help = h.Larkpost({"cli", "--help"});
  EXPECT_EQ(menu_help.Code, 0);
  EXPECT_EQ(menu_help.Out,
            "Usage: larkpost cli\n"
            "Open the interactive command menu. Plain larkpost opens the inbox.\n"
            "Other mail commands accept --interactive and --no-interactive.\n"
            "Settings > CLI sets: quit after send, skip review, default signature (interactive use only).\n");
  Exit outbox_help = h.Larkpost({"outbox", "--interactive", "--help"});
  EXPECT_EQ(outbox_help.Code, 0);
  EXPECT_TRUE(outbox_help.Out.starts_with("Usage: larkpost outbox list")) << outbox_help.Out;
  // With --no-interactive a command behaves as it does without a terminal: accounts prints its
  // empty list and draft its usage.
  Exit plain = h.Larkpost({"accounts", "--no-interactive"});
  EXPECT_EQ(plain.Code, 0) << plain.Err;
  EXPECT_EQ(plain.Out, "No results.\n");
  Exit draft = h.Larkpost({"draft", "--no-interactive"});
  EXPECT_EQ(draft.Code, 0) << draft.Err;
  EXPECT_TRUE(draft.Out.starts_with("Usage: larkpost draft create")) << draft.Out;
}

// Every mistake in the words ends with exit code 2 and the code invalid_arguments; only the
// message tells the kinds apart.
TEST(HeadlessOptions, BadOptionsAndNumbers) {
  Home h;
  // Numbers can fail at two stages. Text that is no number, or one too large to hold such as
  // 99999999999999999999, is an option error, while 0, 1001 and -1 are read correctly and then
  // fail the range check with its own message. A long option with a single dash is refused like an
  // unknown one.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {{"messages", "list", "--bogus", "--json"}, 2, "Invalid command options; use --help."},
      {{"messages", "--limit", "abc", "--json"}, 2, "Invalid command options; use --help."},
      {{"messages", "-limit", "5", "--json"}, 2, "Invalid command options; use --help."},
      {{"messages", "--limit=0", "--json"}, 2, "--limit must be 1–1000 and --offset must be nonnegative."},
      {{"messages", "--limit", "1001", "--json"}, 2, "--limit must be 1–1000 and --offset must be nonnegative."},
      {{"messages", "--offset=-1", "--json"}, 2, "--limit must be 1–1000 and --offset must be nonnegative."},
      {{"messages", "--limit", "99999999999999999999", "--json"}, 2, "Invalid command options; use --help."},
      {{"messages", "fetch", "--json"}, 2,
       "Unknown subcommand \"fetch\"; messages supports list, search, or read. Search with: "
       "larkpost messages search \"query\"."},
      {{"accounts", "show", "--json"}, 2, "Unknown subcommand \"show\"; accounts supports list."},
      {{"outbox", "peek", "--json"}, 2, "Unknown subcommand \"peek\"; outbox supports list or status."},
      {{"messages", "search", "two", "words", "--json"}, 2,
       "Provide exactly one ID or quoted search query for read, status, or search; lists take no "
       "positional arguments."},
      {{"messages", "list", "extra", "--json"}, 2,
       "Provide exactly one ID or quoted search query for read, status, or search; lists take no "
       "positional arguments."},
      {{"messages", "read", "--json"}, 2,
       "Provide exactly one ID or quoted search query for read, status, or search; lists take no "
       "positional arguments."},
  };
  for (const auto& c : cases) {
    Exit r = h.Larkpost(c.args);
    EXPECT_EQ(r.Code, c.code) << c.args[1];
    json env = Envelope(r);
    EXPECT_EQ(env["error"]["code"], "invalid_arguments") << c.args[1];
    EXPECT_EQ(env["error"]["message"], c.message) << c.args[1];
  }
  // In JSON mode the envelope keeps its general message, and the detail, which names the option
  // and shows the usage, goes to standard error where it cannot disturb the JSON.
  Exit complaint = h.Larkpost({"messages", "--bogus", "--json"});
  EXPECT_NE(complaint.Err.find("bogus"), std::string::npos);
  EXPECT_NE(complaint.Err.find("Usage: larkpost messages list"), std::string::npos);

  // Without --json the same range message goes to standard error behind the program's name, and
  // standard output stays empty.
  Exit plain = h.Larkpost({"messages", "--limit=0"});
  EXPECT_EQ(plain.Code, 2);
  EXPECT_EQ(plain.Out, "");
  EXPECT_EQ(plain.Err, "larkpost: --limit must be 1–1000 and --offset must be nonnegative.\n");
  // Home creates the data directory but not the database, so a file here would mean that one of
  // the runs above had opened the store.
  EXPECT_FALSE(FileExists(h.storePath())) << "options are checked before the store is opened";
}

// Help takes precedence over --json: the answer is plain text on standard output with exit code 0,
// not an envelope.
TEST(HeadlessOptions, HelpGoesToStandardOutput) {
  Home h;
  Exit r = h.Larkpost({"outbox", "status", "--help", "--json"});
  EXPECT_EQ(r.Code, 0);
  EXPECT_TRUE(r.Out.starts_with("Usage: larkpost outbox status [ID or query] [--json] [--agent] "
                                "[--limit N] [--offset N]\nCached reads do not synchronize with "
                                "the server.\n"))
      << r.Out;
  EXPECT_NE(r.Out.find("Use outbox process to deliver queued messages while the TUI is closed."),
            std::string::npos);
  EXPECT_NE(r.Out.find("Maximum results (1–1000)"), std::string::npos);
  // The text is compared whole, unlike the prefix check for status above, because nothing may
  // follow it.
  Exit action = h.Larkpost({"outbox", "retry", "--help"});
  EXPECT_EQ(action.Code, 0);
  EXPECT_EQ(action.Out,
            "Usage: larkpost outbox retry [ID] [--yes] [--json] [--agent]\n"
            "process sends due queue entries and exits; run periodically.\n"
            "retry requires --yes; inspect Sent before retrying uncertain delivery.\n")
      << "no option list follows the usage";
  Exit wrong = h.Larkpost({"outbox", "process", "--bogus"});
  EXPECT_EQ(wrong.Code, 2);
  EXPECT_EQ(wrong.Err.find("versioned JSON"), std::string::npos) << wrong.Err;
}

// As the client does, a failure names the file and where in it the reader
// stopped.
TEST(HeadlessConfig, ConfigThatDoesNotParse) {
  Home h;
  h.WriteConfig("theme = \"ok\"\ntheme = [unclosed\n");
  // The prefix stops before the column number, so the tests pin the file and the line but not the
  // exact column.
  const std::string where = h.configDir() + "/config.toml: toml: line 2, column ";
  // Reading commands, outbox actions and send each put their own sentence before the position. All
  // three are checked, since each wording has to carry the same detail.
  Exit read = h.Larkpost({"accounts", "list", "--json"});
  EXPECT_EQ(read.Code, 1);
  json env = Envelope(read);
  EXPECT_EQ(env["error"]["code"], "config_error");
  std::string message = env["error"]["message"];
  EXPECT_TRUE(message.starts_with("Cannot load configuration; check config.toml. " + where)) << message;
  Exit action = h.Larkpost({"outbox", "process", "--json"});
  EXPECT_EQ(action.Code, 1);
  message = Envelope(action)["error"]["message"];
  EXPECT_TRUE(message.starts_with("cannot load configuration: " + where)) << message;
  Exit send = h.Larkpost({"send", "--to", "a@x.example", "--subject", "s", "--body", "b", "--json"});
  message = Envelope(send)["error"]["message"];
  EXPECT_TRUE(message.starts_with("cannot load config; check larkpost configuration: " + where)) << message;
  Exit plain = h.Larkpost({"messages"});
  EXPECT_EQ(plain.Code, 1);
  EXPECT_TRUE(plain.Err.starts_with("larkpost: Cannot load configuration; check config.toml. " + where)) << plain.Err;
}

// The warnings the client prints at its start, on standard error in either
// output mode.
TEST(HeadlessConfig, LooseModesAreWarnedAbout) {
  Home h;
  // WriteConfig creates the file with mode 0600, so both modes have to be loosened by hand: 0644
  // lets others read the file and 0777 lets them write to the folder.
  h.WriteConfig("theme = \"nord\"\n");
  const std::string file = h.configDir() + "/config.toml";
  ::chmod(file.c_str(), 0644);
  ::chmod(h.configDir().c_str(), 0777);
  for (bool as_json : {true, false}) {
    std::vector<std::string> args = {"accounts", "list"};
    if (as_json) args.push_back("--json");
    Exit r = h.Larkpost(args);
    EXPECT_EQ(r.Code, 0) << r.Err;
    // Called only for its checks: the warnings must not end up in standard output, which has to
    // stay a single JSON line.
    if (as_json) Envelope(r);
    EXPECT_NE(r.Err.find("warning: config file " + file + " may contain passwords/API keys and is readable by "
                         "other users; run: chmod 600 " + file + "\n"),
              std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("warning: config folder " + h.configDir() + " can be written by other users"),
              std::string::npos)
        << r.Err;
  }
  ::chmod(file.c_str(), 0600);
  ::chmod(h.configDir().c_str(), 0700);
  // With the modes tight again the same command prints nothing there, which ties the warnings to
  // the modes and not to the configuration's content.
  EXPECT_EQ(h.Larkpost({"accounts", "list", "--json"}).Err, "");
}

// Without the agent_permissions key an agent may list messages and accounts but not read a message
// or send; an empty list takes even those two away. Names must match exactly, so "Messages.Read"
// grants nothing. Holding mail.send is not enough without --yes. The last case leaves out --agent:
// the empty list does not bind it, and it gets as far as looking for the message.
TEST(HeadlessCapabilities, GrantsAndDenials) {
  struct Case {
    std::string permissions;  // "" for no agent_permissions key
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {"", {"messages", "read", "cache:1", "--agent", "--json"}, 3,
       "Agent capability messages.read is not enabled in agent_permissions."},
      {"", {"messages", "list", "--agent", "--json"}, 0, ""},
      {"", {"accounts", "list", "--agent", "--json"}, 0, ""},
      {"", {"outbox", "process", "--agent", "--yes", "--json"}, 3,
       "agent capability denied: mail.send"},
      {"agent_permissions = []\n", {"messages", "list", "--agent", "--json"}, 3,
       "Agent capability messages.metadata is not enabled in agent_permissions."},
      {"agent_permissions = []\n", {"messages", "search", "x", "--agent", "--json"}, 3,
       "Agent capability messages.search is not enabled in agent_permissions."},
      {"agent_permissions = []\n", {"accounts", "--agent", "--json"}, 3,
       "Agent capability accounts.read is not enabled in agent_permissions."},
      {"agent_permissions = []\n", {"outbox", "status", "1", "--agent", "--json"}, 3,
       "Agent capability outbox.read is not enabled in agent_permissions."},
      {"agent_permissions = []\n", {"outbox", "retry", "1", "--agent", "--yes", "--json"}, 3,
       "agent capability denied: mail.send"},
      {"agent_permissions = [\"Messages.Read\", \"messages.metadata\"]\n",
       {"messages", "read", "1", "--agent", "--json"}, 3,
       "Agent capability messages.read is not enabled in agent_permissions."},
      {"agent_permissions = [\"messages.metadata\"]\n", {"messages", "list", "--agent", "--json"},
       0, ""},
      {"agent_permissions = [\"mail.send\"]\n", {"outbox", "process", "--agent", "--json"}, 3,
       "explicit --yes authorization is required"},
      {"agent_permissions = []\n", {"messages", "read", "1", "--json"}, 1,
       "Cached message not found."},
  };
  // Each case gets a fresh home, so a store created by an allowed command cannot spoil the check
  // that a denied one creates none.
  for (const auto& c : cases) {
    Home h;
    h.WriteConfig(c.permissions);
    Exit r = h.Larkpost(c.args);
    EXPECT_EQ(r.Code, c.code) << c.permissions << c.args[0] << " " << c.args[1] << r.Err;
    json env = Envelope(r);
    if (c.code == 3) {
      // Exit code 3 covers two refusals, a missing capability and a missing --yes, so either code
      // is accepted here; the message compared below tells which one it was.
      EXPECT_TRUE(env["error"]["code"] == "permission_denied" ||
                  env["error"]["code"] == "approval_required");
      EXPECT_FALSE(FileExists(h.storePath())) << "a denied command must not open the store";
    }
    if (c.code != 0) {
      EXPECT_EQ(env["error"]["message"], c.message);
    }
  }
}

// An agent harness sets LARKPOST_AGENT=1 once; a command line that leaves
// --agent out is bound all the same. Only the exact value 1 turns it on.
TEST(HeadlessCapabilities, AgentEnvironmentBindsCommandsWithoutTheFlag) {
  // Exit code 3 shows that the agent rules apply. With "0" the read gets past them and ends with 1
  // because the cache is empty, and with an empty value the outbox run succeeds with nothing to
  // send.
  struct Case {
    std::string value;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"1", {"messages", "read", "cache:1", "--json"}, 3},
      {"1", {"outbox", "process", "--yes", "--json"}, 3},
      {"1", {"outbox", "cancel", "1", "--json"}, 3},
      {"0", {"messages", "read", "cache:1", "--json"}, 1},
      {"", {"outbox", "process", "--yes", "--json"}, 0},
  };
  for (const auto& c : cases) {
    Home h;
    // An empty configuration leaves the default permissions in place, so the outcome depends on
    // the variable alone.
    h.WriteConfig("");
    Exit r = h.Larkpost(c.args, {"LARKPOST_AGENT=" + c.value});
    EXPECT_EQ(r.Code, c.code) << c.value << " " << c.args[0] << " " << c.args[1] << r.Out;
  }
}

// Every search example of the guidance finds the message it describes.
TEST(HeadlessSkill, SearchExamplesFindWhatTheyPromise) {
  // The guidance is text that agents copy from, so its examples are taken out of the printed skill
  // and run as real searches against a prepared store.
  Home h;
  h.WriteConfig(AccountToml(AccountID('a'), "Work", "bob@example.test", ""));
  {
    auto store = h.Store();
    ASSERT_TRUE(store);
    auto inbox = AddFolder(*store, AccountID('a'), "Work", "INBOX");
    // Built by hand because AddMessage fixes the sender and sets no flags, and the examples may
    // search by either.
    db::Message m;
    m.MailboxID = inbox.MailboxID;
    m.UID = 1;
    m.Subject = "Invoice for March";
    m.From = "Alice Example <alice@example.test>";
    m.BodyText = "Please find the invoice attached.";
    m.Flags = {"$label2"};  // the keyword of the Work tag
    ASSERT_OK(store->UpsertMessage(m));
    // A decoy: an example that matched too broadly would find this message as well and fail the
    // count of one.
    AddMessage(*store, inbox.MailboxID, 2, "Lunch", false, 1767225600, "nothing to pay");
    // The store is closed before larkpost runs, so the program opens it with the messages already
    // written.
    ASSERT_OK(store->Close());
  }
  std::string skill = h.Larkpost({"skill"}).Out;
  const std::string lead = "`larkpost messages search \"";
  int examples = 0;
  // Each hit is an example command up to its opening quote, and the query is what stands before
  // the next quote: after the lead, a b" yields a b. The search then goes on one character past
  // the last hit, so every example is reached.
  for (size_t at = skill.find(lead); at != std::string::npos; at = skill.find(lead, at + 1)) {
    size_t start = at + lead.size();
    std::string query = skill.substr(start, skill.find('"', start) - start);
    ++examples;
    json env = Envelope(h.Larkpost({"messages", "search", query, "--json"}));
    // Stops the test on a wrong count, because the next line indexes the first item.
    ASSERT_EQ(env["data"]["items"].size(), 1u) << query;
    EXPECT_EQ(env["data"]["items"][0]["subject"], "Invoice for March") << query;
  }
  // If the guidance changed the way it writes its examples, the loop would run zero times and pass
  // without checking anything; this catches that.
  EXPECT_GT(examples, 0);
}

TEST(HeadlessSkill, SkillPrintsTheGuidanceAndTakesNoArguments) {
  Home h;
  Exit skill = h.Larkpost({"skill"});
  EXPECT_EQ(skill.Code, 0);
  EXPECT_TRUE(skill.Out.starts_with("---\nname: larkpost\n"));
  Exit help = h.Larkpost({"skill", "--help"});
  EXPECT_EQ(help.Code, 0);
  EXPECT_TRUE(help.Out.starts_with("Usage: larkpost skill\n\n"));
  // An extra word is an error even next to --help, so the arguments are counted before help is
  // given.
  Exit extra = h.Larkpost({"skill", "--help", "x"});
  EXPECT_EQ(extra.Code, 2);
  EXPECT_EQ(extra.Err, "skill takes no arguments; use larkpost skill --help\n");
}

// Called bare, the command explains itself and exits with 0. A word too many is refused with exit
// code 2 and, unlike most mistakes tested here, without a message on either stream.
TEST(HeadlessSkill, InstallSkillUsageAndWrongArguments) {
  Home h;
  Exit usage = h.Larkpost({"install-skill"});
  EXPECT_EQ(usage.Code, 0);
  EXPECT_TRUE(usage.Out.starts_with(
      "Usage: larkpost install-skill <codex|claude|pi|hermes> [--dry-run] [--force]\n"));
  Exit leftover = h.Larkpost({"install-skill", "codex", "extra"});
  EXPECT_EQ(leftover.Code, 2);
  EXPECT_EQ(leftover.Out + leftover.Err, "");
  // Agent names are matched with their case, so Codex is not codex.
  Exit capital = h.Larkpost({"install-skill", "Codex"});
  EXPECT_EQ(capital.Code, 2);
}

// A dry run names the full path it would write and exits with 0, but leaves the home directory as
// it was.
TEST(HeadlessSkill, InstallDryRunWritesNothing) {
  Home h;
  Exit dry = h.Larkpost({"install-skill", "pi", "--dry-run"});
  EXPECT_EQ(dry.Code, 0);
  EXPECT_EQ(dry.Out, "Would write " + h.home() + "/.agents/skills/larkpost/SKILL.md\n");
  EXPECT_FALSE(FileExists(h.home() + "/.agents"));
}

// Follows one file through its life: installed, edited by the user, protected from a second
// install, and replaced once --force is given.
TEST(HeadlessSkill, InstallWritesTheSkillAndReplacesAnEditedOneOnlyWithForce) {
  Home h;
  // What skill prints is the reference, so the installed file must equal it byte for byte.
  std::string skill = h.Larkpost({"skill"}).Out;
  std::string claude = h.home() + "/.claude/skills/larkpost/SKILL.md";
  Exit first = h.Larkpost({"install-skill", "claude"});
  EXPECT_EQ(first.Code, 0) << first.Err;
  EXPECT_EQ(first.Out, "Installed " + claude + "\nRestart or reload your agent to discover the skill.\n");
  EXPECT_EQ(ReadFile(claude).value_or(""), skill);
  ASSERT_OK(WriteFileAtomic(claude, "user edits"));
  // The refusal exits with 1, a failed operation, and not 2, because the command line itself is
  // correct.
  Exit second = h.Larkpost({"install-skill", "claude"});
  EXPECT_EQ(second.Code, 1);
  EXPECT_EQ(second.Err,
            "LarkPost skill already exists; review it and use --force to authorize replacement\n");
  // The edits must survive the refusal; a check of the exit code alone would miss a file that was
  // overwritten first.
  EXPECT_EQ(ReadFile(claude).value_or(""), "user edits");
  Exit forced = h.Larkpost({"install-skill", "claude", "--force"});
  EXPECT_EQ(forced.Code, 0);
  EXPECT_EQ(ReadFile(claude).value_or(""), skill);
}

TEST(HeadlessSkill, HermesInstallGoesUnderHermesHomeOrTheHomeDirectory) {
  Home h;
  std::string hermes_home = h.home() + "/hermes-here";
  // The variable names the base directory itself, so skills is placed directly below it with no
  // .hermes in between.
  Exit hermes = h.Larkpost({"install-skill", "hermes"}, {"HERMES_HOME=" + hermes_home});
  EXPECT_EQ(hermes.Code, 0);
  EXPECT_TRUE(FileExists(hermes_home + "/skills/larkpost/SKILL.md"));
  // An empty variable counts as unset and falls back to .hermes in the home directory, instead of
  // giving a path that starts at the root.
  Exit hermes_empty = h.Larkpost({"install-skill", "hermes"}, {"HERMES_HOME="});
  EXPECT_EQ(hermes_empty.Code, 0);
  EXPECT_TRUE(FileExists(h.home() + "/.hermes/skills/larkpost/SKILL.md"));
}

TEST(HeadlessMan, ManualPageAndItsHelp) {
  Home h;
  Exit help = h.Larkpost({"man", "--help"});
  EXPECT_EQ(help.Code, 0);
  EXPECT_EQ(help.Out,
            "Usage: larkpost man\nPrint the manual page (roff). View it with: larkpost man | man "
            "-l -\n");
  // The extra word is ignored, where skill would refuse it. The page may be left out of a build,
  // so both outcomes are accepted, each with its own exit code and text.
  Exit man = h.Larkpost({"man", "ignored"});
  if (man.Code == 0) {
    EXPECT_NE(man.Out.find(".TH LARKPOST 1"), std::string::npos);
    // Every name agent_permissions can grant is listed.
    for (std::string_view cap : {mailapp::kCapAccountsRead, mailapp::kCapMessagesMetadata, mailapp::kCapMessagesSearch,
                                 mailapp::kCapMessagesRead, mailapp::kCapDraftsCreate, mailapp::kCapMailSend,
                                 mailapp::kCapOutboxRead}) {
      // The newline belongs to the search, so a longer name that only begins with this one does
      // not count.
      EXPECT_NE(man.Out.find(".B " + std::string(cap) + "\n"), std::string::npos) << cap;
    }
  } else {
    EXPECT_EQ(man.Code, 1);
    EXPECT_EQ(man.Err, "error: this build has no manual page\n");
  }
}

TEST(HeadlessTemplates, ListPlainAndJson) {
  Home h;
  // The file's name without its ending becomes the template's name, and the subject comes from the
  // block between the dashes.
  test::WriteTextFile(h.configDir() + "/templates/thanks.md", "---\nsubject: Cheers\n---\nThanks!\n");
  Exit plain = h.Larkpost({"templates", "list"});
  EXPECT_EQ(plain.Code, 0);
  // Five templates come from the program itself, as this home holds only one. A subject follows
  // its name after a tab; a template without one prints the name alone.
  EXPECT_EQ(plain.Out,
            "Follow up\nGot it\nOut of office\nPolite decline\nPropose a meeting\nthanks\tCheers\n");
  Exit j = h.Larkpost({"templates", "list", "--json"});
  json env = Envelope(j);
  ASSERT_EQ(env["data"]["templates"].size(), 6u);
  EXPECT_EQ(env["data"]["templates"][5], (json{{"name", "thanks"}, {"subject", "Cheers"}}));
  // In JSON the subject is always there, as an empty string where the plain list leaves it out.
  EXPECT_EQ(env["data"]["templates"][0], (json{{"name", "Follow up"}, {"subject", ""}}));

  // The templates command does not take --agent, so it is a usage error here and not a question of
  // permissions.
  Exit agent = h.Larkpost({"templates", "list", "--agent"});
  EXPECT_EQ(agent.Code, 2);
  EXPECT_TRUE(agent.Err.starts_with("Usage: larkpost templates list [--json]\n"));
  Exit agentJSON = h.Larkpost({"templates", "list", "--agent", "--json"});  // the envelope, usage on stderr
  EXPECT_EQ(agentJSON.Code, 2);
  EXPECT_EQ(Envelope(agentJSON)["error"]["code"], "invalid_arguments");
  EXPECT_TRUE(agentJSON.Err.starts_with("Usage: larkpost templates list [--json]\n"));
  // Without a subcommand the usage is a normal answer on standard output with exit code 0; the
  // same text after a mistake goes to standard error.
  Exit bare = h.Larkpost({"templates"});
  EXPECT_EQ(bare.Code, 0);
  EXPECT_TRUE(bare.Out.starts_with("Usage: larkpost templates list [--json]\n"));
}

}  // namespace
}  // namespace lp::clitest
