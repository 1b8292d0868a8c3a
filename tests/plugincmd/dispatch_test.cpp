/*
 * Runs plugin subcommands in-process through RunPlugin and compares exit status, stdout and stderr
 * with the expected text, from the top-level dispatcher down to validate and scaffold. The
 * Validate cases write plugin folders into a temporary directory and pass absolute paths, while
 * the Scaffold cases first change into theirs, because scaffold creates its target relative to the
 * working directory. In the cases here, status 0 means success or requested help, 1 means the work
 * itself failed, and 2 means the command line was wrong. Option parsing and the text helpers are
 * also called directly.
 */
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "plugin/manifest.h"
#include "plugin/plugin_fixture.h"
#include "plugincmd/cmd_support.h"
#include "plugincmd/internal.h"
#include "plugincmd/scaffold.h"
#include "support/status.h"

namespace lp::plugincmd {
namespace {

using test::RunPlugin;

// Expected on stdout with status 0 when asked for or when no command is given, and again on stderr
// after the message about an unknown command.
const std::string kOverview =
    "Usage: larkpost plugin <command> [options]\n\nCommands:\n"
    "  validate   Validate a LarkPost plugin manifest\n"
    "  test       Test a LarkPost plugin protocol\n"
    "  scaffold   Create a starter LarkPost plugin\n\n"
    "Run 'larkpost plugin <command> --help' for command examples.\n";

const std::string kValidateHelp =
    "Usage: larkpost plugin validate [--json] <plugin-dir|plugin.toml>\n"
    "Validate a plugin manifest, executable, permissions, events, capabilities, and settings.\n\n"
    "Examples:\n  larkpost plugin validate ./my-plugin\n"
    "  larkpost plugin validate --json ./my-plugin/plugin.toml\n";

// Follows an "error: " line when an option is wrong or the path is missing after a flag. A bare
// `validate` prints the longer kValidateHelp on stderr instead.
const std::string kValidateUsage = "usage: larkpost plugin validate [--json] <plugin-dir|plugin.toml>\n";

const std::string kScaffoldHelp =
    "Usage: larkpost plugin scaffold [--id ID] [--name NAME] <name>\n"
    "Create a standalone Go starter plugin without overwriting existing files.\n\n"
    "Example: larkpost plugin scaffold invoice-tagger\n";

// Parsing stops at the first positional argument, so in `validate dir --json` the flag counts as a
// second path and the command is refused. Help is the exception: `--help` is honoured even after a
// path. The single-dash `-help` is not a help option and is reported as an unknown flag.
TEST(PluginCommand, DispatchesAndPrintsTheOverview) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{}, 0, kOverview, ""},
      {{"--help"}, 0, kOverview, ""},
      {{"-h"}, 0, kOverview, ""},
      {{"frob"}, 2, "", "unknown plugin command \"frob\"\n\n" + kOverview},
      {{"validate", "x", "--help"}, 0, kValidateHelp, ""},
      {{"validate", "-h", "one", "two"}, 0, kValidateHelp, ""},
      {{"validate", "-help"}, 2, "", "error: flag provided but not defined: -help\n" + kValidateUsage},
      {{"validate"}, 2, "", kValidateHelp},
      {{"validate", "--json"}, 2, "", "error: exactly one plugin path is required\n" + kValidateUsage},
      {{"validate", "dir", "--json"}, 2, "", "error: exactly one plugin path is required\n" + kValidateUsage},
      {{"validate", "--json=maybe", "dir"},
       2,
       "",
       "error: invalid boolean value \"maybe\" for -json: parse error\n" + kValidateUsage},
      {{"scaffold", "a", "b"}, 2, "", kScaffoldHelp},
      {{"scaffold"}, 2, "", kScaffoldHelp},
      {{"scaffold", "--id"}, 2, "",
       "error: flag needs an argument: -id\nusage: larkpost plugin scaffold [--id ID] [--name NAME] <name>\n"},
      {{"scaffold", "Bad"}, 2, "",
       "plugin id \"Bad\" must be 1-64 characters of a-z, 0-9, '-' or '_', starting with a letter or digit\n"},
  };
  for (const auto& c : cases) {
    auto r = RunPlugin(c.args);
    // The label has at most two arguments. An empty list needs its own text, because c.args[0]
    // would read past its end.
    std::string what = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.Status, c.status) << what;
    EXPECT_EQ(r.Out, c.out) << what;
    EXPECT_EQ(r.Err, c.err) << what;
  }
}

TEST(PluginCommand, SharedHelpers) {
  // Runs of whitespace, including line breaks and U+2028, shrink to one space and the ends are
  // trimmed, which keeps an error on one line.
  EXPECT_EQ(sanitizeError("  a\n\tb  \r\n c\u2028d "), "a b c d");
  EXPECT_EQ(titleWords("invoice-tagger"), "Invoice Tagger");
  // Two separators in a row make a single word break, not an empty word.
  EXPECT_EQ(titleWords("my_cool--tool"), "My Cool Tool");
  EXPECT_EQ(countNoun(1, "round", "rounds"), "1 round");
  EXPECT_EQ(countNoun(0, "query", "queries"), "0 queries");
  EXPECT_EQ(countNoun(3, "query", "queries"), "3 queries");

  Options o;
  bool* b = o.Bool("json", "");
  auto* list = o.List("set", "");
  auto* d = o.Duration("timeout", "", std::chrono::seconds(5));
  // A value may be the next argument or follow the first '=', so `-set=b=2` yields "b=2". 1m30s is
  // 60 + 30 = 90 seconds. `path` ends the options, which leaves the last `--json` among the
  // positionals; *b is true because of the earlier `-json`.
  ASSERT_TRUE(o.Parse({"--set", "a=1", "-set=b=2", "-json", "--timeout=1m30s", "path", "--json"}));
  EXPECT_TRUE(*b);
  EXPECT_EQ(*list, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(*d, std::chrono::seconds(90));
  EXPECT_EQ(o.Positional(), (std::vector<std::string>{"path", "--json"}));
  // Parsing again with the same object replaces the earlier positionals. The "--" itself is
  // dropped, and what follows it is taken literally even with a leading dash.
  ASSERT_TRUE(o.Parse({"--", "-json"}));
  EXPECT_EQ(o.Positional(), (std::vector<std::string>{"-json"}));
  // Messages name a flag with one dash, however many were typed.
  EXPECT_EQ(o.Parse({"--timeout", "soon"}).error().text(), "invalid value \"soon\" for flag -timeout: parse error");
  EXPECT_EQ(o.Parse({"---x"}).error().text(), "bad flag syntax: ---x");
}

class Validate : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(Validate, PlainPluginPrintsTheTicksOnly) {
  auto p = test::WritePlugin(dir.path(), "plain", test::ManifestText("plain"), "#!/bin/sh\n");
  auto r = RunPlugin({"validate", p});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out,
            "✓ manifest\n✓ Plugin API v1\n✓ executable\n✓ permissions\n✓ events\n✓ capabilities\n✓ settings\n"
            "\nPlugin is valid.\n");
  EXPECT_EQ(r.Err, "");
}

TEST_F(Validate, ListsPermissionsAndCapabilities) {
  // In TOML a key after a table header belongs to that table, so capabilities has to stand before
  // [permissions].
  auto p = test::WritePlugin(dir.path(), "rich",
                             test::ManifestText("rich", "capabilities = [\"report.run\", \"plugin.test\"]\n"
                                                        "[permissions]\nmessage_metadata = true\nmessage_raw = true\n"
                                                        "analytics_read = true\n"),
                             "#!/bin/sh\n");
  auto r = RunPlugin({"validate", p + "/plugin.toml"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_NE(r.Out.find("✓ settings\n\npermissions: metadata, raw message, analytics\n"
                       "capabilities: report.run, plugin.test\n\nPlugin is valid.\n"),
            std::string::npos)
      << r.Out;

  r = RunPlugin({"validate", "--json", p});
  EXPECT_EQ(r.Status, 0);
  // Lists without entries are printed as null, and permissions appear under their display names,
  // not their manifest keys.
  EXPECT_EQ(r.Out,
            R"({"valid":true,"plugin":{"id":"rich","name":"Test rich","api":1,)"
            R"("permissions":["metadata","raw message","analytics"],"capabilities":["report.run","plugin.test"]},)"
            R"("errors":null,"warnings":null})"
            "\n");
  EXPECT_EQ(r.Err, "");
}

TEST_F(Validate, BrokenPluginFails) {
  // The command names a file that is not created here, so the manifest can be read but the plugin
  // cannot be valid.
  test::WriteTextFile(dir.Join("broken/plugin.toml"), "id = \"broken\"\nname = \"<b>\"\napi = 1\ncommand = \"missing\"\n");
  auto r = RunPlugin({"validate", dir.Join("broken")});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  ASSERT_TRUE(r.Err.starts_with("✗ ")) << r.Err;
  EXPECT_NE(r.Err.find("missing"), std::string::npos) << r.Err;
  // The first newline must also be the last byte, which proves there is exactly one line.
  EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << "one line: " << r.Err;

  // A manifest's own text is printed clean too.
  test::WriteTextFile(dir.Join("hostile/plugin.toml"),
                      "id = \"h\"\nname = \"H\"\napi = 1\ncommand = \"run\"\n\"\\u001b]0;t\\u0007\\u202e\" = 1\n");
  auto h = RunPlugin({"validate", dir.Join("hostile")});
  ASSERT_TRUE(h.Err.starts_with("✗ manifest has unknown keys: ")) << h.Err;
  // The manifest spells these characters as TOML escapes, so they become real ESC, BEL and U+202E
  // once the key is decoded. The search is for those decoded bytes.
  for (std::string_view raw : {"\x1b", "\a", "\u202e"}) EXPECT_EQ(h.Err.find(raw), std::string::npos) << h.Err;

  r = RunPlugin({"validate", "--json", dir.Join("broken")});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "");
  // With --json a failure goes to stdout, and the plugin's id and name stay blank although the
  // manifest sets both.
  ASSERT_TRUE(r.Out.starts_with(R"({"valid":false,"plugin":{"id":"","name":"","api":0},"errors":[")")) << r.Out;
  EXPECT_TRUE(r.Out.ends_with("\"],\"warnings\":null}\n")) << r.Out;
}

TEST_F(Validate, ClosedOutputFailsTheJSONResult) {
  auto p = test::WritePlugin(dir.path(), "plain", test::ManifestText("plain"), "#!/bin/sh\n");
  // Writes to /dev/full fail with "no space left". A short result can sit in the stdio buffer
  // until it is flushed, so status 1 depends on the failure being noticed before Run returns.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(plugincmd::Run({"validate", "--json", p}, full, err), 1);
  std::fclose(full);
  // ReadBack closes err, so it must not be closed again here.
  EXPECT_EQ(test::ReadBack(err), "");
}

class Scaffold : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Must be declared after dir, whose path it needs. Destruction runs in reverse, so the old
  // working directory is restored before dir goes away.
  test::ScopedCwd cwd{dir.path()};
};

TEST_F(Scaffold, WritesTheStarterFiles) {
  auto r = RunPlugin({"scaffold", "invoice-tagger"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "Created plugin \"Invoice Tagger\" in invoice-tagger\n"
            "Next: cd invoice-tagger && go build -buildvcs=false -o invoice-tagger . && larkpost plugin validate . && "
            "larkpost plugin test .\n");
  // An unreadable file reads as "?", which fails the comparisons below.
  auto read = [&](const std::string& name) { return ReadFile(dir.Join("invoice-tagger/" + name)).value_or("?"); };
  EXPECT_EQ(read("plugin.toml"),
            "id = \"invoice-tagger\"\nname = \"Invoice Tagger\"\nversion = \"0.1.0\"\napi = 1\n"
            "command = \"./invoice-tagger\"\n\n[permissions]\nmessage_metadata = true\nmessage_body = false\n"
            "network = false\nannotations = true\n");
  EXPECT_EQ(read("go.mod"), "module example.com/invoice-tagger\n\ngo 1.26.1\n");
  EXPECT_EQ(read(".gitignore"), "/invoice-tagger\n");
  // Changing the length of the starter source means changing this number too.
  EXPECT_EQ(read("main.go").size(), 1066u);
  // Index 1 relies on main.go staying second in the list from StarterFiles.
  EXPECT_EQ(read("main.go"), StarterFiles("other", "Other")[1].Content) << "the same for every id";
  std::string readme = read("README.md");
  EXPECT_TRUE(readme.starts_with("# Invoice Tagger\n")) << readme;
  for (const char* line : {"    go build -buildvcs=false -o invoice-tagger .\n", "    larkpost plugin validate .\n",
                           "    larkpost plugin test .\n", "XDG_CONFIG_HOME", "~/.config/larkpost/plugins/invoice-tagger"}) {
    EXPECT_NE(readme.find(line), std::string::npos) << line;
  }
  struct stat st;
  ASSERT_EQ(::stat(dir.Join("invoice-tagger").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat(dir.Join("invoice-tagger/main.go").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A second run stops before touching anything.
  r = RunPlugin({"scaffold", "invoice-tagger"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "error: target \"invoice-tagger\" already exists\n");
}

// --id takes precedence over the positional name and is enough without one; the display name is
// derived from the id unless --name is given. The quoted case checks that quotes and a backslash
// survive being written as TOML and loaded again. The cases share one directory, so their ids must
// differ, or scaffold would stop at an existing target.
TEST_F(Scaffold, IdAndNameOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string dir, name;
  } cases[] = {
      {{"scaffold", "--id", "tagger"}, "tagger", "Tagger"},
      {{"scaffold", "--id", "a-b", "other"}, "a-b", "A B"},
      {{"scaffold", "my_cool--tool"}, "my_cool--tool", "My Cool Tool"},
      {{"scaffold", "--name", "Say \"hi\" \\ now", "quoted"}, "quoted", "Say \"hi\" \\ now"},
  };
  for (const auto& c : cases) {
    auto r = RunPlugin(c.args);
    ASSERT_EQ(r.Status, 0) << c.dir << r.Err;
    EXPECT_FALSE(FileExists(dir.Join("other")));
    auto m = plugin::LoadManifest(dir.Join(c.dir + "/plugin.toml"));
    ASSERT_OK(m) << c.dir << ": ";
    EXPECT_EQ(m->ID, c.dir);
    EXPECT_EQ(m->Name, c.name);
    EXPECT_EQ(m->Command, "./" + c.dir);
  }
}

TEST_F(Scaffold, AnyExistingTargetStopsIt) {
  // The link's target does not exist, so a check that follows links would find nothing. The link
  // itself must count as an existing target.
  ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
  auto r = RunPlugin({"scaffold", "dangling"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "error: target \"dangling\" already exists\n");
}

}  // namespace
}  // namespace lp::plugincmd
