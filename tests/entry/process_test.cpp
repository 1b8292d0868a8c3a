// The larkpost executable run as a child process: dispatch, version,
// start-up failures with their messages and exit statuses, and that bad
// input never costs the user's configuration.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/context.h"
#include "base/fs.h"
#include "base/process.h"
#include "support/status.h"
#include "support/testsupport.h"
#include "../plugin/plugin_fixture.h"
#include "update/update.h"

namespace lp {
namespace {

using test::TempDir;
using test::WriteTextFile;

// The status starts at -1, which no process can exit with, so a run that could not be started
// fails every status check made on it.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// googletest builds a new fixture for each test, so each one starts with an empty home, while the
// runs inside one test share it and see what earlier runs left. The home must stay declared before
// the two folders, because members are initialised in declaration order and both paths are built
// from it.
class Binary : public ::testing::Test {
 protected:
  TempDir home;
  std::string config_home = home.Join("config");
  std::string data_home = home.Join("data");
  // A test that needs a tool to be absent points this at an empty folder before it calls Run.
  std::string path_env = "/usr/bin:/bin";
  // Tests append to this list, clear it or replace it before a run. One that replaces it has to
  // repeat the keyring entry, or the child would turn to the system keychain.
  std::vector<std::string> extra_env{"LARKPOST_DISABLE_KEYRING=1"};

  std::string ConfigDir() const { return config_home + "/larkpost"; }
  std::string ConfigFile() const { return ConfigDir() + "/config.toml"; }
  std::string MailDB() const { return data_home + "/larkpost/mail.db"; }

  // Runs the program once and waits for it. The prefix is a wrapper command put in front:
  // {"setsid", "-w"} with the argument "help" becomes setsid -w, the binary, help. The environment
  // is written out in full, so the configuration, the store and temporary files land under the
  // test's own home.
  Outcome Run(const std::vector<std::string>& args, std::vector<std::string> prefix = {}) {
    std::vector<std::string> argv = std::move(prefix);
    argv.push_back(LARKPOST_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions opts;
    opts.ReplaceEnv = true;
    opts.Env = {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + config_home, "XDG_DATA_HOME=" + data_home,
                "PATH=" + path_env, "TMPDIR=" + home.path()};
    opts.Env.insert(opts.Env.end(), extra_env.begin(), extra_env.end());
    opts.Dir = home.path();  // not a git work tree
    auto r = RunCommand(Context::Background().WithTimeout(std::chrono::seconds(60)), argv, opts);
    // A run that fails to start is reported here without ending the test; the caller then gets the
    // default Outcome with status -1 and empty output.
    EXPECT_OK(r);
    if (!r) return {};
    return {r->ExitCode, r->Out, r->Err};
  }
  // Any read failure yields a marker text, so a comparison with the expected contents fails and
  // shows why, instead of needing a check of its own.
  std::string Read(const std::string& p) {
    auto r = ReadFile(p);
    return r ? *r : "<missing>";
  }
};

TEST_F(Binary, VersionOptionsWinAnywhere) {
  // This text cannot be parsed, and an ordinary start would stop on it with status 1. Status 0 and
  // an empty error stream below therefore show that the version is answered without loading the
  // configuration.
  WriteTextFile(ConfigFile(), "not toml at all [", 0600);
  // The option counts after an unknown word, after another option and with spaces around it.
  for (auto args : std::vector<std::vector<std::string>>{
           {"--version"}, {"-v"}, {"-version"}, {"bogus", "--version"}, {" --version "}, {"--prototype-forms", "-v"}}) {
    Outcome o = Run(args);
    EXPECT_EQ(o.status, 0) << args[0];
    EXPECT_TRUE(o.out.starts_with("larkpost ")) << o.out;
    EXPECT_TRUE(o.out.ends_with("\n"));
    // Something must stand between the prefix and the newline. The cut below drops the 9
    // characters of the prefix and the final newline: "larkpost 0.1.0+2d85617\n" has 23
    // characters, so 23 - 10 = 13 are kept from position 9.
    EXPECT_GT(o.out.size(), std::string("larkpost \n").size());
    // A release version ("0.1.0+2d85617"), so that newer releases rank above it.
    std::string version = o.out.substr(9, o.out.size() - 10);
    EXPECT_TRUE(update::IsStableVersion(version)) << o.out;
    EXPECT_EQ(o.err, "");
  }
}

TEST_F(Binary, UnknownArgumentsExitTwo) {
  // Spaces around a word are forgiven for the version option but not for the form preview, and
  // options are case-sensitive, so "--Version" is unknown.
  for (auto args : std::vector<std::vector<std::string>>{
           {"bogus"}, {" --prototype-forms"}, {"--prototype-forms", "extra"}, {"-x"}, {"--Version"}}) {
    Outcome o = Run(args);
    EXPECT_EQ(o.status, 2) << args[0];
    EXPECT_EQ(o.err, "unknown command or option; run larkpost --help\n");
    EXPECT_EQ(o.out, "");
  }
  // All the runs above share one home, so a single look after the loop covers every case.
  EXPECT_FALSE(FileExists(ConfigDir())) << "nothing is created";
  EXPECT_FALSE(FileExists(MailDB()));
}

// Asked for JSON, a script gets the error envelope whatever the words.
TEST_F(Binary, UnknownArgumentsWithJSONGetTheErrorEnvelope) {
  const std::string envelope =
      "{\"error\":{\"code\":\"invalid_arguments\",\"message\":\"unknown command or option; run larkpost "
      "--help\"},\"ok\":false,\"schema_version\":1}\n";
  // The words include an empty one, bytes that are not UTF-8, and the JSON option with no command
  // at all. The message never echoes the argument, so one fixed envelope fits them all and stays
  // valid JSON.
  for (auto args : std::vector<std::vector<std::string>>{
           {"bogus", "--json"}, {"", "--json"}, {"--json"}, {"\xff\xfe", "--json=true"}, {"--json", ""}}) {
    Outcome o = Run(args);
    EXPECT_EQ(o.status, 2) << args[0];
    EXPECT_EQ(o.out, envelope);
    // The plain line still goes to standard error, so a script reads standard output alone for the
    // envelope.
    EXPECT_EQ(o.err, "unknown command or option; run larkpost --help\n");
  }
  EXPECT_FALSE(FileExists(MailDB()));
}

// An agent gets the headless commands only: the client would read and
// send mail past the capabilities it was granted.
TEST_F(Binary, AgentModeRefusesTheFullScreenClient) {
  extra_env.push_back("LARKPOST_AGENT=1");
  for (auto args : std::vector<std::vector<std::string>>{{}, {"--prototype-forms"}}) {
    // setsid takes away the controlling terminal, so the client could not reach one even if it got
    // past the refusal. With -w it waits for the program and passes on its exit status, which the
    // next check needs.
    Outcome o = Run(args, {"setsid", "-w"});
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_TRUE(o.err.starts_with("error: permission_denied: the full-screen client does not run in agent mode"))
        << o.err;
    EXPECT_EQ(o.out, "");
  }
  // This has to come before the headless run below, so that a store made by that command is not
  // blamed on the refused client.
  EXPECT_FALSE(FileExists(MailDB())) << "the store was opened";
  // The headless commands still answer.
  Outcome list = Run({"accounts", "list", "--json"});
  EXPECT_EQ(list.status, 0) << list.err;
}

// Nor does an agent get the plugin developer command that runs a plugin:
// the plugin it points at may be one it wrote. The commands that only read
// a manifest or write a starter plugin still answer.
TEST_F(Binary, AgentModeRefusesThePluginCommandThatRunsAPlugin) {
  const std::string plugin = test::WritePlugin(home.Join("work"), "probe",
                                               test::ManifestText("probe", "[permissions]\nmessage_metadata = true"),
                                               test::PyScript("reply({'message': 'pong'})"));
  const std::string refusal =
      "larkpost plugin test runs the plugin's own program, which agent mode (LARKPOST_AGENT=1) does not allow; "
      "ask the user to run it";
  // The table covers both sides of the rule: in agent mode only the form that would start the
  // plugin is refused, while its help and the validate command answer. The values "0" and "" leave
  // agent mode off, and the same plugin then runs and answers its ping.
  struct Case {
    std::string agent;
    std::vector<std::string> args;
    int status;
    std::string out, err;  // what the output starts with
  } cases[] = {
      {"1", {"plugin", "test", plugin}, 3, "", "error: permission_denied: " + refusal + "\n"},
      {"1", {"plugin", "test", "--timeout", "8s", plugin}, 3, "", "error: permission_denied: " + refusal + "\n"},
      {"1", {"plugin", "test", "--json", plugin}, 3,
       "{\"error\":{\"code\":\"permission_denied\",\"message\":\"" + refusal + "\"},\"ok\":false,\"schema_version\":1}\n",
       ""},
      {"1", {"plugin", "test", "-json=true", plugin}, 3, "{\"error\":{\"code\":\"permission_denied\"", ""},
      {"1", {"plugin", "test", "--help"}, 0, "Usage: larkpost plugin test", ""},
      {"1", {"plugin", "validate", plugin}, 0, "✓ manifest", ""},
      {"0", {"plugin", "test", plugin}, 0, "✓ manifest\n✓ ping", ""},
      {"", {"plugin", "test", "--json", plugin}, 0, "{\"valid\":true,\"checks\":[{\"name\":\"manifest\"", ""},
  };
  for (const auto& c : cases) {
    // The list is replaced rather than extended, so the agent setting of one case does not linger
    // into the next.
    extra_env = {"LARKPOST_DISABLE_KEYRING=1", "LARKPOST_AGENT=" + c.agent};
    Outcome o = Run(c.args);
    // Every case needs at least three arguments, because the label reads the third without a
    // check.
    const std::string what = c.agent + " " + c.args[1] + " " + c.args[2];
    EXPECT_EQ(o.status, c.status) << what << "\n" << o.out << o.err;
    // Standard output is compared only at its start, and every text starts with an empty one, so
    // an empty expectation needs the separate check below to demand silence. Standard error, when
    // expected, must match in full.
    EXPECT_TRUE(o.out.starts_with(c.out)) << what << "\n" << o.out;
    if (c.out.empty()) EXPECT_EQ(o.out, "") << what;
    if (c.err.empty()) EXPECT_EQ(o.err, "") << what << "\n" << o.err;
    else EXPECT_EQ(o.err, c.err) << what;
  }
}

// What a plugin echoes of a secret it was given is masked in every form
// the echo may take: upper case, hex, Base64 at each byte offset of a
// longer run (a SASL PLAIN answer among them).
TEST_F(Binary, PluginTestMasksEveryFormOfAnEchoedSecret) {
  // The script writes the secret in eight-odd shapes on one line between "echo" and "end", then
  // exits with 2. The "~~~" after the secret makes its Base64 run on into bytes that are not
  // secret, and the one or two letters in front shift it to the other two byte offsets.
  const std::string plugin = test::WritePlugin(
      home.Join("work"), "probe",
      test::ManifestText("probe", "[permissions]\nmessage_metadata = true\n\n"
                                  "[[settings]]\nkey = \"token\"\nlabel = \"Token\"\ntype = \"secret\""),
      test::PyScript(R"(
import base64
s = os.environ["LARKPOST_SECRET_TOKEN"].encode()
e = lambda b: base64.b64encode(b).decode()
sys.stderr.write(" ".join(["echo", s.decode(), s.decode().upper(), e(s + b"~~~"), e(b"x" + s + b"~~~"),
                           e(b"ab" + s + b"~~~"), s.hex().upper(), e(b"\0me\0" + s), "end"]))
sys.exit(2)
)"));
  extra_env.push_back("PROBE_TOKEN=zebra!");
  Outcome o = Run({"plugin", "test", "--secret-env", "token=PROBE_TOKEN", plugin});
  // This is larkpost's own status for a failed check, not the plugin's exit status of 2.
  EXPECT_EQ(o.status, 1) << o.err;
  // The mask is eight asterisks whatever the length it covers. At offset 0 the 6 bytes of "zebra!"
  // fill exactly 8 Base64 digits, and "fn5+" is the tail "~~~". Behind one letter they fill 7
  // whole digits, so "eH" and "X5+fg==" remain: the digits at the edges also carry bits of the
  // neighbouring bytes.
  EXPECT_NE(o.out.find("stderr: echo ******** ******** ********fn5+ eH********X5+fg== YWJ********F+fn4= ******** "
                       "AG1lAH********Q== end"),
            std::string::npos)
      << o.out;
}

// A store others could read is made private, and both faces say so.
TEST_F(Binary, LooseStoreModeIsRepairedWithAWarning) {
  ASSERT_EQ(Run({}).status, 1);  // makes the store
  const std::string warning = "warning: mail cache file " + MailDB() +
                              " could be read by other users (mode 644); its mode is now 600\n";
  struct Face {
    std::vector<std::string> args;
  } faces[] = {{{}}, {{"messages", "list", "--json"}}};
  for (const auto& face : faces) {
    // The mode is loosened again for each face, since the round before has repaired it. Each round
    // then checks the file itself as well as the message.
    ASSERT_EQ(::chmod(MailDB().c_str(), 0644), 0);
    Outcome o = Run(face.args);
    EXPECT_NE(o.err.find(warning), std::string::npos) << o.err;
    struct stat st;
    ASSERT_EQ(::stat(MailDB().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Said once: the next run has nothing to repair.
    EXPECT_EQ(Run(face.args).err.find("could be read by other users"), std::string::npos);
  }
}

TEST_F(Binary, PluginWordDoesNotReadTheConfiguration) {
  WriteTextFile(ConfigFile(), "broken = [", 0600);
  // The dot is the test's home, which holds no plugin, so the command may well fail. What counts
  // is that it neither mentions the broken configuration nor ends with the status 2 of an unknown
  // command.
  Outcome o = Run({"plugin", "validate", "."});
  EXPECT_EQ(o.err.find("config"), std::string::npos) << o.err;
  EXPECT_NE(o.status, 2);
  EXPECT_FALSE(FileExists(MailDB()));
}

TEST_F(Binary, CommandWordsGoToTheCommandLine) {
  for (const char* word : {"-h", "--help", "help", "cli", "man", "send", "draft", "skill", "outbox", "accounts",
                           "messages", "templates", "install-skill"}) {
    // In a session of its own: no controlling terminal for a wizard or menu to wait on.
    Outcome o = Run({word, "--no-such-option-for-the-entry"}, {"setsid", "-w"});
    // The made-up option keeps the commands from doing real work. Their status is left open; it
    // matters only that the refusal does not come from the entry's own dispatch.
    EXPECT_EQ(o.err.find("unknown command or option; run larkpost --help"), std::string::npos) << word << o.err;
  }
}

TEST_F(Binary, NoArgumentsOpensTheStore) {
  Outcome o = Run({});
  // The store is opened before the terminal is looked for. Other tests rely on this order: they
  // run the program without arguments to make a store and expect status 1.
  EXPECT_TRUE(FileExists(MailDB())) << o.err;
  struct stat st;
  ASSERT_EQ(::stat(MailDB().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Without a terminal (a pipe here) the client says so plainly.
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "error: the full-screen client needs a terminal on standard input and output; run larkpost --help for "
            "the command line\n");
  EXPECT_FALSE(FileExists(ConfigFile())) << "a load never creates the file";
}

TEST_F(Binary, FormPreviewSkipsTheStore) {
  // Repeating the option is accepted, although any other extra word after it is refused as
  // unknown.
  Outcome o = Run({"--prototype-forms", "--prototype-forms"});
  EXPECT_FALSE(FileExists(MailDB()));
  EXPECT_EQ(o.err.find("error opening database"), std::string::npos) << o.err;
}

TEST_F(Binary, BrokenConfigurationIsReportedAndKept) {
  // The bad value stands on the second line, which is the line the message has to name together
  // with its key. The password is there to show that nothing the user wrote is lost.
  const std::string text = "[display]\nicons = \"perhaps\"\n[[account]]\npassword = \"kept-password-1\"\n";
  WriteTextFile(ConfigFile(), text, 0600);
  Outcome o = Run({});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("error: could not load or migrate config " + ConfigFile() +
                                ": toml: line 2 (last key \"display.icons\")"))
      << o.err;
  EXPECT_TRUE(o.err.ends_with("\nFix the file or permissions shown above, then restart LarkPost; it will start "
                              "once the config parses and any required migration can be saved.\n"))
      << o.err;
  EXPECT_EQ(Read(ConfigFile()), text);
  EXPECT_FALSE(FileExists(MailDB())) << "fails before the store is opened";
  // The backup belongs to the account migration, which a file that does not parse must never
  // reach.
  EXPECT_FALSE(FileExists(ConfigDir() + "/config.toml.pre-account-ids.bak"));
}

TEST_F(Binary, ConfigFolderThatIsAFile) {
  WriteTextFile(config_home + "/larkpost", "i am a file", 0600);
  Outcome o = Run({});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("error: could not load or migrate config " + ConfigFile() + ": ")) << o.err;
  EXPECT_NE(o.err.find("not a directory"), std::string::npos) << o.err;
  // The file in the way is the user's, so it must be neither replaced by a folder nor emptied.
  EXPECT_EQ(Read(config_home + "/larkpost"), "i am a file");
}

TEST_F(Binary, DataFolderThatIsAFile) {
  WriteTextFile(data_home + "/larkpost", "not a folder", 0600);
  Outcome o = Run({});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("error opening database: ")) << o.err;
  // The first newline must also be the last character. On empty output both sides would be the
  // same huge number, so the prefix check above is what rules that out.
  EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line";
}

// A damaged store is refused before the client writes a byte to it.
TEST_F(Binary, DamagedStoreIsRefusedUntouched) {
  ASSERT_EQ(Run({}).status, 1);  // makes the store (no terminal for the client)
  std::string bytes = Read(MailDB());
  // The loop below overwrites bytes 32768 to 33167, so the store must be larger than that; the
  // required 49152 leaves the damage well inside the file.
  ASSERT_GT(bytes.size(), 3u * 16384);
  for (size_t i = 2 * 16384; i < 2 * 16384 + 400; ++i) bytes[i] = static_cast<char>(0xA5);
  WriteTextFile(MailDB(), bytes, 0600);
  Outcome o = Run({});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("error opening database: the mail cache " + MailDB() + " is damaged")) << o.err;
  EXPECT_NE(o.err.find("Drafts and the outbox"), std::string::npos) << o.err;
  // The whole file is compared, so even a repair or a changed header would show.
  EXPECT_EQ(Read(MailDB()), bytes) << "the client wrote to the damaged store";
}

TEST_F(Binary, LoosePermissionsWarnAndStartUpGoesOn) {
  // Mode 0640 lets the group read the file. Unlike the store, whose mode is put right, the
  // configuration only earns a warning with the command to run.
  WriteTextFile(ConfigFile(), "theme = \"vt100\"\n", 0640);
  Outcome o = Run({});
  EXPECT_NE(o.err.find("warning: config file " + ConfigFile() +
                       " may contain passwords/API keys and is readable by other users; run: chmod 600 " +
                       ConfigFile() + "\n"),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(FileExists(MailDB())) << "start-up continues";
}

TEST_F(Binary, MissingKeychainKeepsTheSecretInTheFileAndSaysSo) {
  extra_env.clear();  // keychain on, but no secret-tool to be found
  TempDir bin;
  // With an empty folder as the whole search path the program cannot find secret-tool. The folder
  // lives until the end of the test, so it is still there during the run.
  path_env = bin.path();
  const std::string text = "[[account]]\nname = \"Home\"\npassword = \"file-password-1\"\n";
  WriteTextFile(ConfigFile(), text, 0600);
  Outcome o = Run({});
  EXPECT_NE(o.err.find("warning: the password of account \"Home\" is kept in " + ConfigFile() +
                       " (readable only by you) because the system keychain is unavailable (secret-tool is not "
                       "installed)\n"),
            std::string::npos)
      << o.err;
  // The warning names the account and the file but must not print the password itself.
  EXPECT_EQ(o.err.find("file-password-1"), std::string::npos);
  // The migration may rewrite this file, so it is searched for the password, while the backup must
  // equal the old text byte for byte.
  EXPECT_NE(Read(ConfigFile()).find("password = \"file-password-1\""), std::string::npos);
  EXPECT_EQ(Read(ConfigDir() + "/config.toml.pre-account-ids.bak"), text);
}

// Read-only and full disks, in a private mount namespace (needs root; skipped otherwise).
class Disk : public Binary {
 protected:
  // Tries a real mount rather than asking for the user id, since a container may refuse mounts
  // even to root. The trial mount disappears with its namespace.
  bool CanMount() {
    auto r = RunCommand(Context::Background().WithTimeout(std::chrono::seconds(10)),
                        {"unshare", "-m", "sh", "-c", "mount -t tmpfs none /mnt"});
    return r && r->ok();
  }
  // With sh -c the first word after the script becomes $0 and the rest $@, so the binary that Run
  // appends is what gets executed. The exec hands its exit status straight back, and a failed
  // setup stops before the program starts.
  std::vector<std::string> InNamespace(const std::string& setup) {
    return {"unshare", "-m", "sh", "-c", setup + " && exec \"$0\" \"$@\""};
  }
};

TEST_F(Disk, ReadOnlyConfigFolderLosesNothing) {
  if (!CanMount()) GTEST_SKIP() << "no private mount namespace here";
  const std::string text = "[[account]]\nname = \"A\"\npassword = \"ro-password-1\"\n";
  WriteTextFile(ConfigFile(), text, 0600);
  // Root ignores permission bits, so the folder is bound onto itself and that mount made
  // read-only. The data folder stays writable, so a missing store means that start-up stopped at
  // the configuration.
  Outcome o = Run({}, InNamespace("mount --bind " + ConfigDir() + " " + ConfigDir() + " && mount -o remount,bind,ro " +
                                  ConfigDir()));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("back up config before account-ID migration: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("read-only file system"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("ro-password-1"), std::string::npos) << "redacted";
  EXPECT_EQ(Read(ConfigFile()), text);
  EXPECT_FALSE(FileExists(MailDB()));
}

TEST_F(Disk, FullConfigFolderLosesNothing) {
  if (!CanMount()) GTEST_SKIP() << "no private mount namespace here";
  // The long signature keeps the file under 4 KiB but close to it, so with 4 KiB pages the file,
  // its backup and the filler take one page each of the 12 KiB mount.
  const std::string text = "[[account]]\nname = \"A\"\nsignature = \"" + std::string(3000, 'x') + "\"\n";
  // This copy lies outside the mount and serves the script as the reference to compare with.
  WriteTextFile(home.Join("copy"), text, 0600);
  WriteTextFile(ConfigFile(), text, 0600);
  // A small tmpfs over the folder with the file and an earlier backup, filled
  // up so that the migration's rewrite cannot be written.
  const std::string dir = ConfigDir(), copy = home.Join("copy");
  // The mount vanishes with the namespace, so the checks must run inside the script, which reports
  // through words on standard error. For the same reason the program is not started with exec, and
  // its status is kept in rc. The backup is already in place, so the failure falls on the rewrite
  // instead of on the backup step.
  const std::string script =
      "mount -t tmpfs -o size=12k none " + dir + " || exit 99; cp " + copy + " " + dir + "/config.toml; cp " +
      copy + " " + dir + "/config.toml.pre-account-ids.bak; chmod 600 " + dir + "/config.toml; head -c 1048576 " +
      "/dev/zero > " + dir + "/filler 2>/dev/null; \"$0\" \"$@\"; rc=$?; cmp -s " + copy + " " + dir +
      "/config.toml || echo CHANGED >&2; ls -a " + dir + " | grep -q tmp && echo LEFTOVER >&2; exit $rc";
  Outcome o = Run({}, {"unshare", "-m", "sh", "-c", script});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find("persist account-ID migration: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("no space left on device"), std::string::npos) << o.err;
  // The old file must survive the failed rewrite, and no temporary file may stay beside it.
  EXPECT_EQ(o.err.find("CHANGED"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("LEFTOVER"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace lp
