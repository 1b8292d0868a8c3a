// config.toml on disk: load over the defaults, fix-ups and migrations, the
// atomic save with secrets moved to the keychain, and permission warnings.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/fs.h"
#include "config/config.h"
#include "config/fake_keyring.h"
#include "config/keychain.h"
#include "support/status.h"

namespace lp::config {
namespace {

using test::FakeKeyring;
using test::ScopedEnv;
using test::TempDir;
using test::WriteTextFile;

// Gives each test its own home and config folder, with the keychain switched off. home must stay
// the first member, since the variables below are built from its path. A FakeKeyring made inside a
// test unsets the switch for its own lifetime, and the keychain is off again after it.
class ConfigFile : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.path()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", home.Join("xdg")};
  ScopedEnv off{"LARKPOST_DISABLE_KEYRING", "1"};
  // Client ids set in the environment of whoever runs the tests must not leak into the loaded
  // accounts.
  ScopedEnv g{"LARKPOST_GOOGLE_CLIENT_ID", std::nullopt};
  ScopedEnv gs{"LARKPOST_GOOGLE_CLIENT_SECRET", std::nullopt};
  ScopedEnv ms{"LARKPOST_MS_CLIENT_ID", std::nullopt};

  std::string Dir() const { return home.Join("xdg/larkpost"); }
  std::string Path() const { return Dir() + "/config.toml"; }
  void Write(const std::string& text, int mode = 0600) { WriteTextFile(Path(), text, mode); }
  std::string Read() const {
    auto r = ReadFile(Path());
    return r ? *r : std::string();
  }
  // Notes a failed load without ending the test, because a function that returns a value cannot
  // use ASSERT.
  Config MustLoad() {
    Config c;
    auto st = Load(c);
    EXPECT_OK(st);
    return c;
  }
  // Sorted, as readdir promises no order. Hidden names are included, so leftover temporary files
  // show up; a missing folder gives an empty list.
  std::vector<std::string> DirEntries() const {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(Dir().c_str())) {
      while (auto* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
      }
      ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Returns the permission bits with the setuid, setgid and sticky bits, or -1 when the path
  // cannot be read. It follows links, so for a linked config file it reports the mode of the
  // target.
  static int Mode(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }
};

TEST_F(ConfigFile, PathsFollowXDGConfigHome) {
  EXPECT_EQ(*configPath(), Path());
  EXPECT_EQ(*LogPath(), Dir() + "/fetch.log");
  EXPECT_EQ(*PluginDir(), Dir() + "/plugins");
  EXPECT_EQ(*TemplatesDir(), Dir() + "/templates");
  // An empty variable counts as not set, so the path falls back to .config under HOME.
  ScopedEnv empty("XDG_CONFIG_HOME", "");
  EXPECT_EQ(*configPath(), home.Join(".config/larkpost/config.toml"));
  EXPECT_FALSE(FileExists(Dir())) << "path look-ups create nothing";
}

TEST_F(ConfigFile, MissingFileGivesDefaultsAndCreatesNothing) {
  Config c = MustLoad();
  EXPECT_EQ(c, DefaultConfig());
  EXPECT_FALSE(FileExists(Dir()));
}

TEST_F(ConfigFile, ClampsAndNormalisation) {
  struct Case {
    // Attempts are held between 1 and 10, so -3 gives 1 and 25 gives 10. Hours of zero or less
    // turn into the default of 24.
    int attempts, want_attempts, hours, want_hours;
  } cases[] = {{-3, 1, -1, 24}, {0, 1, 0, 24}, {25, 10, 5, 5}, {7, 7, 1, 1}};
  for (const auto& c : cases) {
    Write(fmt::format("[display]\nsend_max_attempts = {}\ndensity = \"  Comfortable \"\npane_corners = \"ROUND\"\n"
                      "[updates]\ncheck_interval_hours = {}\n",
                      c.attempts, c.hours));
    Config cfg = MustLoad();
    EXPECT_EQ(cfg.Display.SendMaxAttempts, c.want_attempts);
    EXPECT_EQ(cfg.Updates.CheckIntervalHours, c.want_hours);
    EXPECT_EQ(cfg.Display.Density, "comfortable");
    EXPECT_EQ(cfg.Display.PaneCorners, "round");
    EXPECT_TRUE(cfg.Display.Icons) << "absent keys keep their defaults";
  }
}

TEST_F(ConfigFile, BrokenFilesAreReportedAndLeftUntouched) {
  // want is a part of the message, not the whole of it. The port cases show that a written 0 is
  // refused, although an account that names no port loads without complaint.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"theme = \"unterminated\n", "toml: line 1"},
      {"[display]\nicons = \"yes\"\n", "toml: line 2 (last key \"display.icons\"): incompatible types"},
      {"[[account]]\nid = \"a\"\nimap_port = \"993\"\n", "(last key \"account.imap_port\")"},
      {"display = 3\n", "(last key \"display\")"},
      {"account = { id = \"x\" }\n", "(last key \"account\")"},
      {"agent_permissions = [1]\n", "(last key \"agent_permissions\")"},
      {"[[account]]\nid = \"a\"\nname = \"Work\"\nimap_port = -5\n",
       "account \"Work\": imap_port = -5 is not a port number (1-65535)"},
      {"[[account]]\nid = \"a\"\nsmtp_port = 65536\n", "account \"a\": smtp_port = 65536 is not a port number"},
      {"[[account]]\nid = \"a\"\nsmtp_port = 0\n", "account \"a\": smtp_port = 0 is not a port number"},
      {"[[account]]\nid = \"a\"\nname = \"W\"\nimap_port = 0\n", "account \"W\": imap_port = 0 is not a port number"},
  };
  for (const auto& c : cases) {
    // Mode 0640 would give a rewrite away, because a save leaves the file at 0600.
    Write(c.text, 0640);
    Config cfg;
    // A value that is neither in the file nor a default, to prove that a failed load resets the
    // whole record and keeps nothing the caller had in it.
    cfg.Theme = "junk";
    auto st = Load(cfg);
    ASSERT_FALSE(st) << c.text;
    EXPECT_NE(st.error().text().find(c.want), std::string::npos) << st.error().text();
    EXPECT_EQ(cfg, DefaultConfig()) << "defaults on a failed load";
    EXPECT_EQ(Read(), c.text) << "the user's file is never rewritten after a failed load";
    EXPECT_EQ(Mode(Path()), 0640);
    EXPECT_EQ(DirEntries(), std::vector<std::string>{"config.toml"});
  }
}

TEST_F(ConfigFile, UnreadablePathsAreErrors) {
  ASSERT_OK(EnsureDir(Path()));  // config.toml is a directory
  Config cfg;
  auto st = Load(cfg);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("config.toml"), std::string::npos) << st.error().text();

  TempDir other;
  // With a plain file where a folder should be, opening config.toml fails for another reason than
  // a missing file. Only a missing file may pass as "use the defaults".
  WriteTextFile(other.Join("xdg"), "a file, not a folder");
  ScopedEnv xdg2("XDG_CONFIG_HOME", other.Join("xdg"));
  ASSERT_FALSE(Load(cfg));
  EXPECT_FALSE(SecurityWarnings()) << "an unreadable status is an error, not silence";
  EXPECT_FALSE(Save(cfg));
}

TEST_F(ConfigFile, AccountIDMigrationWithBackup) {
  // One account for each case: a blank id, a good one, a duplicate of it, and one that only needs
  // trimming.
  const std::string old_text =
      "default_account = \"b\"\n"
      "[[account]]\nid = \"  \"\nname = \"one\"\n"
      "[[account]]\nid = \"a\"\nname = \"two\"\n"
      "[[account]]\nid = \"a\"\nname = \"three\"\n"
      "[[account]]\nid = \" b \"\nname = \"four\"\n";
  // Loose on purpose, so that the mode check further down can tell that the rewrite tightened it.
  Write(old_text, 0644);
  Config c = MustLoad();
  ASSERT_EQ(c.Accounts.size(), 4u);
  // Two spaces trim to nothing, so the account gets a new id of 32 characters. Of the two accounts
  // called "a" the first keeps the id and the later one gets a new one.
  EXPECT_EQ(c.Accounts[0].ID.size(), 32u);
  EXPECT_EQ(c.Accounts[1].ID, "a");
  EXPECT_EQ(c.Accounts[2].ID.size(), 32u);
  EXPECT_NE(c.Accounts[0].ID, c.Accounts[2].ID);
  EXPECT_EQ(c.Accounts[3].ID, "b");
  EXPECT_EQ(c.DefaultAccountID, "b") << "trimmed ids still match the default";

  auto backup = ReadFile(Dir() + "/config.toml.pre-account-ids.bak");
  ASSERT_OK(backup);
  EXPECT_EQ(*backup, old_text);
  EXPECT_EQ(Mode(Dir() + "/config.toml.pre-account-ids.bak"), 0600);
  EXPECT_EQ(Mode(Path()), 0600) << "the rewrite tightens a loose file";
  EXPECT_EQ(Mode(Dir()), 0700);

  std::string rewritten = Read();
  EXPECT_NE(rewritten, old_text);
  Config again = MustLoad();
  // New ids have to be written back at once; otherwise each load would make up others and lose the
  // link to the secrets stored under them.
  EXPECT_EQ(again.Accounts[0].ID, c.Accounts[0].ID);
  EXPECT_EQ(Read(), rewritten) << "a second load changes nothing";

  // A later migration keeps the first backup.
  Write(rewritten + "\n[[account]]\nname = \"five\"\n");
  // The account without an id sets off a migration again, but the backup must still hold the text
  // from before the first one.
  Config third = MustLoad();
  EXPECT_EQ(third.Accounts.size(), 5u);
  EXPECT_EQ(*ReadFile(Dir() + "/config.toml.pre-account-ids.bak"), old_text);
  EXPECT_EQ(DirEntries(), (std::vector<std::string>{"config.toml", "config.toml.pre-account-ids.bak"}));
}

// The backup is for recovering the old file, not a second home for secrets:
// every secret the live file gave up to the keychain is blanked in it, the
// rest of it stays byte for byte; a secret the live file still holds stays.
TEST_F(ConfigFile, MigrationBackupNeverKeepsSecretsTheLiveFileGaveUp) {
  // The secrets use three ways to write a TOML string: basic, literal and multi-line. The account
  // has no id, which is what causes the migration and its backup.
  const std::string old_text =
      "# mine\n[ai]\nopenai_key = \"sk-openai-12345678\"  # the key\n"
      "[[account]]\nname = \"work\"\nprovider = \"Gmail\"\nauth_method = \"oauth2\"\n"
      "password = 'pw-12345678'\nrefresh_token = \"\"\"\n1//refresh-12345678\"\"\"\n";
  // Each value becomes an empty basic string whatever its form was, and the multi-line one shrinks
  // to a single line. The comment behind the key stays.
  const std::string scrubbed =
      "# mine\n[ai]\nopenai_key = \"\"  # the key\n"
      "[[account]]\nname = \"work\"\nprovider = \"Gmail\"\nauth_method = \"oauth2\"\n"
      "password = \"\"\nrefresh_token = \"\"\n";
  const std::string backup = Dir() + "/config.toml.pre-account-ids.bak";
  {
    FakeKeyring fake;
    Write(old_text);
    Config c = MustLoad();
    EXPECT_EQ(c.Accounts[0].RefreshToken, "1//refresh-12345678");
    EXPECT_EQ(fake.Item("oauth2_refresh:" + c.Accounts[0].ID), "1//refresh-12345678\n");
    EXPECT_EQ(*ReadFile(backup), scrubbed);
    // All three secrets end in the same digits, so one search covers them.
    EXPECT_EQ(Read().find("12345678"), std::string::npos);
  }
  // A backup an earlier version wrote with the secrets in it is cleaned at
  // the next load.
  WriteTextFile(backup, old_text, 0600);
  // The fake keychain is gone by now. The backup is still cleaned, since the live file already has
  // these values blank.
  MustLoad();
  EXPECT_EQ(*ReadFile(backup), scrubbed);
  EXPECT_EQ(Mode(backup), 0600);

  // Without a keychain the live file keeps the secrets, and so may the backup.
  ::unlink(backup.c_str());
  // The old text has no ids, so the migration runs again, and with the former backup deleted it
  // writes a new one.
  Write(old_text);
  MustLoad();
  EXPECT_NE(Read().find("pw-12345678"), std::string::npos);
  EXPECT_EQ(*ReadFile(backup), old_text);
  EXPECT_EQ(TakePendingWarnings().size(), 1u) << "the secrets kept in the file are reported";
}

TEST_F(ConfigFile, TemporariesOfAKilledSaveAreRemovedAtTheNextLoad) {
  Write("theme = \"mine\"\n");
  // A process that is gone: what it left is removed at once, however young.
  pid_t gone = ::fork();
  // _exit leaves the child without running the test program's exit handlers.
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  // The child has been waited for, so its process id no longer belongs to a running process or a
  // zombie.
  const std::string me = std::to_string(::getpid()), dead = std::to_string(gone);
  // Which files go depends on owner and age. Those carrying the dead process id go although they
  // are new, and the two with other numbers go because they are an hour old. The one with this
  // process's id stays, as does the new one whose name gives no process id. ".other" is old but
  // does not belong to config.toml.
  const std::string stale = Dir() + "/.config.toml.123456.tmp";
  const std::string stale_backup = Dir() + "/.config.toml.pre-account-ids.bak.77.tmp";
  const std::string killed = Dir() + "/.config.toml." + dead + "-a1b2c3.tmp";
  const std::string killed_backup = Dir() + "/.config.toml.pre-account-ids.bak." + dead + ".tmp";
  const std::string running = Dir() + "/.config.toml." + me + "-d4e5f6.tmp";
  const std::string unknown = Dir() + "/.config.toml.x9.tmp";
  const std::string other = Dir() + "/.other.123.tmp";
  for (const auto* p : {&stale, &stale_backup, &killed, &killed_backup, &running, &unknown, &other})
    WriteTextFile(*p, "password = \"pw\"\n", 0600);
  // Sets access and modification time one hour back.
  struct timespec old_times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  for (const auto* p : {&stale, &stale_backup, &other}) ASSERT_EQ(::utimensat(AT_FDCWD, p->c_str(), old_times, 0), 0);
  MustLoad();
  EXPECT_EQ(DirEntries(), (std::vector<std::string>{".config.toml." + me + "-d4e5f6.tmp", ".config.toml.x9.tmp",
                                                    ".other.123.tmp", "config.toml"}))
      << "a temporary of a save that may still run is left to it";

  // The next save clears what a save killed since left behind, and leaves
  // no temporary of its own.
  Config cfg;
  ASSERT_OK(Load(cfg));
  // Put back after the load, so that only the save can have removed it.
  WriteTextFile(killed, "password = \"pw\"\n", 0600);
  // A save of an unchanged record writes nothing, so the theme is changed to get a real one.
  cfg.Theme = "other";
  ASSERT_OK(Save(cfg));
  EXPECT_FALSE(FileExists(killed));
  EXPECT_EQ(Mode(Dir()), 0700);
  EXPECT_EQ(Mode(Path()), 0600);
}

// A config.toml that is a link into the user's own folder stays a link: a
// save writes the file it leads to, and only when the record changed.
TEST_F(ConfigFile, SaveWritesThroughALinkAndOnlyWhenSomethingChanged) {
  const std::string real = home.Join("dotfiles/lark.toml");
  ASSERT_OK(EnsureDir(home.Join("dotfiles")));
  ASSERT_OK(EnsureDir(Dir()));
  WriteTextFile(real, "# my own layout\ntheme = \"mine\"\n", 0600);
  // The target is relative to the folder of the link: two levels up from xdg/larkpost is home.
  ASSERT_EQ(::symlink("../../dotfiles/lark.toml", Path().c_str()), 0);
  // lstat looks at the link itself, where stat would follow it and never report one.
  auto linked = [&] {
    struct stat st;
    return ::lstat(Path().c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  };

  Config c = MustLoad();
  ASSERT_EQ(c.Theme, "mine");
  ASSERT_OK(Save(c));  // as the client does at start: writes the resolved defaults once
  ASSERT_TRUE(linked());
  std::string first = *ReadFile(real);
  EXPECT_NE(first.find("theme = \"mine\""), std::string::npos);

  struct stat before;
  ASSERT_EQ(::stat(real.c_str(), &before), 0);
  Config again = MustLoad();
  ASSERT_OK(Save(again));
  struct stat after;
  ASSERT_EQ(::stat(real.c_str(), &after), 0);
  // A save puts a new file in place by renaming, which would bring another inode number.
  EXPECT_EQ(after.st_ino, before.st_ino) << "nothing changed: nothing written";
  EXPECT_TRUE(linked());

  // The same record in the user's own layout is not rewritten either.
  WriteTextFile(real, "# kept\n" + first, 0600);
  // The text differs from what a save would write, but the record it decodes to is the same, and
  // the record is what counts.
  ASSERT_OK(Save(again));
  EXPECT_EQ(*ReadFile(real), "# kept\n" + first);

  again.Theme = "nord";
  ASSERT_OK(Save(again));
  EXPECT_TRUE(linked());
  EXPECT_NE(ReadFile(real)->find("theme = \"nord\""), std::string::npos);
  EXPECT_EQ(Mode(real), 0600);
  // No temporary file may remain beside the link either.
  EXPECT_EQ(DirEntries(), std::vector<std::string>{"config.toml"});
}

TEST_F(ConfigFile, DefaultAccountNamingARemovedAccountIsCleared) {
  Write("default_account = \"gone\"\n[[account]]\nid = \"here\"\n");
  EXPECT_EQ(MustLoad().DefaultAccountID, "");
}

TEST_F(ConfigFile, AuthMethodMigrationAndOAuthFill) {
  FakeKeyring fake;
  // Stored before the load, because this token is what shows that g1 signs in with OAuth although
  // its file says "password".
  fake.Put("oauth2_refresh:g1", "refresh-from-keychain");
  Write("[oauth]\ngoogle_client_id = \"gid\"\ngoogle_client_secret = \"gsecret\"\nms_client_id = \"msid\"\n"
        "[[account]]\nid = \"g1\"\nprovider = \"Gmail\"\nauth_method = \"password\"\n"
        "[[account]]\nid = \"c1\"\nprovider = \"Custom\"\n"
        "[[account]]\nid = \"o1\"\nprovider = \"Outlook\"\nrefresh_token = \"file-refresh\"\n"
        "[[account]]\nid = \"g2\"\nprovider = \"Gmail\"\npassword = \"app-password\"\nrefresh_token = \"r\"\n");
  Config c = MustLoad();
  // g1 has no password and its token is in the keychain, so it changes to oauth2. c1 is a custom
  // provider and gets password sign-in. o1 names no method but has a token in the file, so it
  // becomes oauth2.
  EXPECT_EQ(c.Accounts[0].AuthMethod, "oauth2");
  EXPECT_EQ(c.Accounts[0].RefreshToken, "refresh-from-keychain");
  EXPECT_EQ(c.Accounts[0].ClientID, "gid");
  EXPECT_EQ(c.Accounts[0].ClientSecret, "gsecret");
  EXPECT_EQ(c.Accounts[1].AuthMethod, "password");
  EXPECT_EQ(c.Accounts[1].ClientID, "");
  EXPECT_EQ(c.Accounts[2].AuthMethod, "oauth2");
  // An Outlook account is given only a client id; the client secret is filled in for Gmail alone.
  EXPECT_EQ(c.Accounts[2].ClientID, "msid");
  EXPECT_EQ(c.Accounts[2].ClientSecret, "");
  EXPECT_EQ(c.Accounts[3].AuthMethod, "password") << "a password keeps password sign-in";
}

TEST_F(ConfigFile, LoadWithoutSecretsLeavesTheKeychainForLater) {
  FakeKeyring fake;
  fake.Put("oauth2_refresh:g1", "refresh-from-keychain");
  fake.Put("account:c1", "pw-from-keychain");
  Write("[[account]]\nid = \"g1\"\nprovider = \"Gmail\"\nauth_method = \"password\"\n"
        "[[account]]\nid = \"c1\"\nprovider = \"Custom\"\nauth_method = \"password\"\n");
  Config c;
  ASSERT_OK(Load(c, {.Secrets = false}));
  // An empty log means secret-tool was not run at all, not even for a self-test.
  EXPECT_EQ(fake.ArgvLog(), "");
  EXPECT_EQ(c.Accounts[1].Password, "");
  // Completes the same record later. The sign-in method of g1 can change only now, since it
  // depends on a token that the first step did not look up.
  LoadSecrets(c);
  EXPECT_EQ(c.Accounts[0].AuthMethod, "oauth2");
  EXPECT_EQ(c.Accounts[0].RefreshToken, "refresh-from-keychain");
  EXPECT_EQ(c.Accounts[1].Password, "pw-from-keychain");
}

TEST_F(ConfigFile, SaveWithoutKeychainKeepsSecretsInThePrivateFileAndWarns) {
  Config c = DefaultConfig();
  AccountConfig a;
  a.ID = "acc";
  a.Name = "Work";
  a.AuthMethod = "oauth2";
  a.Password = "pw-12345678";
  a.RefreshToken = "refresh-12345678";
  c.Accounts.push_back(a);
  c.AI.OpenAIKey = "sk-openai-123";
  std::vector<std::string> warnings;
  // With a list given, the warning goes to the caller and is not queued for the start-up report.
  ASSERT_OK(Save(c, &warnings));
  std::string file = Read();
  EXPECT_NE(file.find("password = \"pw-12345678\""), std::string::npos);
  EXPECT_NE(file.find("refresh_token = \"refresh-12345678\""), std::string::npos);
  EXPECT_NE(file.find("openai_key = \"sk-openai-123\""), std::string::npos);
  EXPECT_EQ(Mode(Path()), 0600);
  EXPECT_EQ(Mode(Dir()), 0700);
  // All secrets that stay in the file share one warning, which names them but must not show their
  // values.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "the password of account \"Work\", the refresh token of account \"Work\" and ai.openai_key are kept in " +
                Path() +
                " (readable only by you) because the system keychain is unavailable (credential storage disabled "
                "by LARKPOST_DISABLE_KEYRING)");
  EXPECT_EQ(warnings[0].find("pw-12345678"), std::string::npos);

  // Without a list the warning waits for the start-up report.
  ASSERT_OK(Save(c));
  // Returns the queued warning along with the permission checks and empties the queue, so nothing
  // is left for TakePendingWarnings().
  auto sw = SecurityWarnings();
  ASSERT_OK(sw);
  ASSERT_EQ(sw->size(), 1u);
  EXPECT_EQ(TakePendingWarnings().size(), 0u);
}

TEST_F(ConfigFile, SaveMovesSecretsToTheKeychain) {
  FakeKeyring fake;
  Config c = DefaultConfig();
  AccountConfig a;
  a.Name = "Work";
  a.AuthMethod = "oauth2";
  a.Password = "pw-12345678";
  a.RefreshToken = "refresh-12345678";
  c.Accounts.push_back(a);
  c.AI.GeminiKey = "gemini-key-1";
  std::vector<std::string> warnings;
  ASSERT_OK(Save(c, &warnings));
  EXPECT_TRUE(warnings.empty());
  // The id has to exist before the secrets are stored, because it is part of their key in the
  // keychain.
  ASSERT_EQ(c.Accounts[0].ID.size(), 32u) << "the assigned id reaches the caller";
  EXPECT_EQ(c.Accounts[0].Password, "pw-12345678") << "the caller keeps its secrets";
  std::string file = Read();
  EXPECT_NE(file.find("password = \"\""), std::string::npos);
  EXPECT_NE(file.find("refresh_token = \"\""), std::string::npos);
  EXPECT_NE(file.find("gemini_key = \"\""), std::string::npos);
  EXPECT_EQ(fake.Item("account:" + c.Accounts[0].ID), "pw-12345678\n");
  EXPECT_EQ(fake.Item("oauth2_refresh:" + c.Accounts[0].ID), "refresh-12345678\n");
  EXPECT_EQ(fake.Item("ai:gemini"), "gemini-key-1\n");

  // The file holds only blanks for these three, so the values can come from nowhere but the
  // keychain.
  Config back = MustLoad();
  EXPECT_EQ(back.Accounts[0].Password, "pw-12345678");
  EXPECT_EQ(back.Accounts[0].RefreshToken, "refresh-12345678");
  EXPECT_EQ(back.AI.GeminiKey, "gemini-key-1");

  // A keychain that refuses a store keeps the secret in the file and says so.
  fake.SetMode("refuse");
  // In "refuse" mode the self-test still succeeds. The keychain therefore looks usable and only
  // the store of a real secret fails, which leads to a different warning than a keychain that is
  // switched off.
  back.AI.ClaudeKey = "claude-key-1";
  warnings.clear();
  ASSERT_OK(Save(back, &warnings));
  EXPECT_NE(Read().find("claude_key = \"claude-key-1\""), std::string::npos);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("because the system keychain refused to store it"), std::string::npos) << warnings[0];
}

TEST_F(ConfigFile, RoundTripKeepsEveryValue) {
  // The values are picked to strain the writer: quotes inside strings, negative numbers, and
  // control characters in the signature.
  Config c = DefaultConfig();
  c.AgentPermissions = std::vector<std::string>{"accounts.read", "mail.send"};
  c.Theme = "vt100";
  c.Display.Icons = false;
  c.Display.ReadingWidth = -5;
  c.Display.Browser = "firefox --new-tab \"%s\"";
  c.Display.VT100 = {"#000000", "#33ff33", "#aaffaa"};
  // Names with a space or a dot must be quoted as keys. Unquoted, "a.b" would be read as a table b
  // inside a.
  c.Display.TagColors["needs reply"] = {"#ffffff", ""};
  c.Display.TagColors["a.b"] = {"", "#123456"};
  c.Updates.LastCheckedUnix = 1700000000;
  c.Updates.DismissedVersion = "v1.2.3";
  c.AI.Provider = "ollama";
  c.Feed.MaxBodyMiB = 3;
  AccountConfig a;
  a.ID = "0123456789abcdef0123456789abcdef";
  a.Name = "Work \"main\"";
  a.Provider = "Custom";
  a.AuthMethod = "password";
  a.IMAPHost = "imap.example.org";
  a.IMAPPort = 993;
  a.IMAPTLS = true;
  a.SMTPPort = 465;
  a.User = "me@example.org";
  a.SyncMinutes = -1;
  a.Signature = "-- \nMe\tmyself\r\n\x01 and I \xff";
  a.AuthServID = "mx.example.org";
  c.Accounts.push_back(a);
  c.DefaultAccountID = a.ID;
  c.SetPluginAutoEvents("org.example.pgp", true);
  c.SetPluginSetting("org.example.pgp", "mode", std::string("sign"));
  c.SetPluginSetting("org.example.pgp", "armor", false);
  c.SetPluginAutoEvents("plain", false);

  ASSERT_OK(Save(c));
  Config back = MustLoad();
  Config want = c;
  // The byte 0xff is not valid UTF-8 and TOML allows no other encoding, so it comes back as the
  // replacement character. This is the only field expected to differ.
  want.Accounts[0].Signature = "-- \nMe\tmyself\r\n\x01 and I \xef\xbf\xbd";  // invalid UTF-8 repaired
  EXPECT_EQ(back, want) << Read();
  EXPECT_NE(Read().find("\n  icons = false\n"), std::string::npos) << "nested keys are indented";
  EXPECT_NE(Read().find("\n  [display.vt52]\n    bg = \"\"\n"), std::string::npos) << Read();
  EXPECT_NE(Read().find("\n  authserv_id = \"mx.example.org\"\n"), std::string::npos) << Read();

  std::vector<std::string> undecoded;
  Config tmp;
  // Reading the saved text back must leave no key over, which shows that the writer and the reader
  // use the same names.
  ASSERT_OK(DecodeTOML(Read(), tmp, &undecoded));
  EXPECT_TRUE(undecoded.empty()) << undecoded.front();
}

TEST_F(ConfigFile, AgentPermissionsAbsentOrEmptySurviveASave) {
  Write("theme = \"x\"\n");
  Config c = MustLoad();
  // A missing list and an empty one are different states, and a save must not turn either into the
  // other.
  EXPECT_FALSE(c.AgentPermissions);
  ASSERT_OK(Save(c));
  EXPECT_EQ(Read().find("agent_permissions"), std::string::npos);
  Write("agent_permissions = []\n");
  c = MustLoad();
  ASSERT_TRUE(c.AgentPermissions);
  EXPECT_TRUE(c.AgentPermissions->empty());
  ASSERT_OK(Save(c));
  EXPECT_TRUE(MustLoad().AgentPermissions.has_value());
}

TEST_F(ConfigFile, PluginsTableIsReadLeniently) {
  Write("[plugins.one]\nauto_events = \"yes\"\n[plugins.one.settings]\nlevel = 3\nname = \"x\"\nloud = true\n"
        "when = 1979-05-27\n[plugins.two]\nauto_events = true\nsettings = 5\n");
  Config c = MustLoad();
  // A wrong type below [plugins] is skipped instead of failing the load. Settings hold only
  // strings and booleans, so the number and the date are dropped and two of four remain. "yes" is
  // a string, so auto_events stays false.
  ASSERT_EQ(c.Plugins.size(), 2u);
  EXPECT_FALSE(c.Plugins["one"].AutoEvents);
  auto s = c.PluginStoredSettings("one");
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(std::get<std::string>(s["name"]), "x");
  EXPECT_TRUE(std::get<bool>(s["loud"]));
  EXPECT_TRUE(c.Plugins["two"].AutoEvents);
  EXPECT_FALSE(c.Plugins["two"].Settings);

  Write("plugins = 5\n");
  // Even plugins itself with a wrong type gives an empty table, whereas "display = 3" fails the
  // load.
  EXPECT_TRUE(MustLoad().Plugins.empty());
}

TEST_F(ConfigFile, UndecodedKeysAreListed) {
  Config c;
  std::vector<std::string> undecoded;
  ASSERT_OK(DecodeTOML("colour = 1\n[display]\nicons = true\nfancy = 2\n[extra]\nk = 1\n[[account]]\nid = \"a\"\n"
                         "nick = \"n\"\n[plugins.p]\nwhatever = 1\n",
                         c, &undecoded));
  std::sort(undecoded.begin(), undecoded.end());
  // An unknown table is listed itself and again with each key in it. Keys of an account carry no
  // index, and unknown keys under [plugins] are not reported.
  EXPECT_EQ(undecoded, (std::vector<std::string>{"account.nick", "colour", "display.fancy", "extra", "extra.k"}));
  // Unknown keys are ignored by a load and lost on the next save.
  Write("colour = 1\ntheme = \"t\"\n");
  Config loaded = MustLoad();
  EXPECT_EQ(loaded.Theme, "t");
  ASSERT_OK(Save(loaded));
  EXPECT_EQ(Read().find("colour"), std::string::npos);
}

TEST_F(ConfigFile, SecurityWarningsForLooseModes) {
  auto none = SecurityWarnings();
  ASSERT_OK(none);
  EXPECT_TRUE(none->empty()) << "missing file";
  // Read access for the group alone is enough to cause the warning.
  Write("", 0640);
  auto w = SecurityWarnings();
  ASSERT_OK(w);
  ASSERT_EQ(w->size(), 1u);
  EXPECT_EQ((*w)[0], "config file " + Path() +
                         " may contain passwords/API keys and is readable by other users; run: chmod 600 " + Path());
  ::chmod(Path().c_str(), 0600);
  EXPECT_TRUE(SecurityWarnings()->empty());
  // A folder others may write lets them replace the file.
  ::chmod(Dir().c_str(), 0777);
  // The result is taken while the folder is open to others but checked after the mode is back, so
  // a failing check cannot leave the folder that way.
  auto folder = SecurityWarnings();
  ::chmod(Dir().c_str(), 0700);
  ASSERT_OK(folder);
  EXPECT_EQ(*folder, std::vector<std::string>{"config folder " + Dir() +
                                              " can be written by other users, who could replace config.toml; "
                                              "run: chmod 700 " + Dir()});
}

TEST_F(ConfigFile, FailedSaveLeavesTheOldFileAndNoTemporary) {
  Write("theme = \"mine\"\n");
  // Make the rename fail: a directory stands where the file is renamed to.
  ::unlink(Path().c_str());
  // Makes config.toml a folder with something in it. A file cannot be renamed over a folder, so
  // the save fails at its last step, when its temporary file already exists.
  ASSERT_OK(EnsureDir(Path() + "/keep"));
  Config c = DefaultConfig();
  auto st = Save(c);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("config.toml"), std::string::npos) << st.error().text();
  EXPECT_TRUE(IsDir(Path() + "/keep"));
  EXPECT_EQ(DirEntries(), std::vector<std::string>{"config.toml"}) << "no temporary file left behind";
}

TEST_F(ConfigFile, SaveIsPrivateWhateverTheUmask) {
  // With a umask of 0 nothing is masked from the modes asked for, so the private modes have to
  // come from the save itself. The umask belongs to the whole process and must be put back for the
  // tests that follow.
  mode_t old = ::umask(0);
  ASSERT_OK(EnsureDir(Dir(), 0777));
  ::chmod(Dir().c_str(), 0777);
  Config c = DefaultConfig();
  // Kept in a variable and checked only after the umask is back, since a failing ASSERT leaves the
  // test at once.
  auto st = Save(c);
  ::umask(old);
  ASSERT_OK(st);
  // The folder existed with mode 0777, so a save also has to tighten a folder it did not create.
  EXPECT_EQ(Mode(Dir()), 0700);
  EXPECT_EQ(Mode(Path()), 0600);
}

}  // namespace
}  // namespace lp::config
