// The entry's pieces in-process: start-up options, overrides, the load
// error text, the version, the shutdown indicator and steps, the panic
// guard, the restart and the built-in texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "config/keychain.h"
#include "entry/entry.h"
#include "support/testsupport.h"
#include "ui/settings/settings_view.h"
#include "update/update.h"

namespace lp::entry {
namespace {

using test::ScopedEnv;

// Options are matched after white space around them is trimmed, an unknown word such as "x" is
// passed over, and a repeated option does no harm. An empty list leaves the flag unset.
TEST(Entry, ParseStartupOptions) {
  auto f = parseStartupOptions({" --prototype-forms\t", "--disable-google-oauth", "x", "--prototype-forms"});
  EXPECT_TRUE(f.PrototypeForms);
  EXPECT_TRUE(f.DisableGoogleOAuth);
  EXPECT_FALSE(f.PreviewManualUpdate);
  EXPECT_FALSE(f.PreviewUpdateProgress);
  f = parseStartupOptions({"--preview-update-progress", "--preview-manual-update"});
  EXPECT_TRUE(f.PreviewManualUpdate && f.PreviewUpdateProgress);
  EXPECT_FALSE(parseStartupOptions({}).PrototypeForms);
}

// Google sign-in stays enabled only if both environment variables hold more than white space and
// the flag is not given: an id with a secret of two spaces counts as disabled. The flag goes
// further and also clears the client id and secret held in the config, which a missing variable
// leaves in place.
TEST(Entry, ApplyStartupOverrides) {
  struct Case {
    std::optional<std::string> id, secret;
    bool disable_flag, want_disabled;
  } cases[] = {
      {"id", "secret", false, false},
      {"id", std::nullopt, false, true},
      {std::nullopt, "secret", false, true},
      {"id", "  ", false, true},
      {"id", "secret", true, true},
  };
  for (const auto& c : cases) {
    ScopedEnv id("LARKPOST_GOOGLE_CLIENT_ID", c.id);
    ScopedEnv secret("LARKPOST_GOOGLE_CLIENT_SECRET", c.secret);
    config::Config cfg;
    cfg.OAuth.GoogleClientID = "gid";
    cfg.OAuth.GoogleClientSecret = "gsecret";
    StartupFlags flags;
    flags.DisableGoogleOAuth = c.disable_flag;
    applyStartupOverrides(cfg, flags);
    EXPECT_EQ(cfg.OAuth.GoogleDisabled, c.want_disabled);
    EXPECT_EQ(cfg.OAuth.GoogleClientID.empty(), c.disable_flag);
    EXPECT_EQ(cfg.OAuth.GoogleClientSecret.empty(), c.disable_flag);
  }
}

// The config is passed along for its secrets: the account's password is looked up in the error
// text and replaced, while the path and the cause stay readable.
TEST(Entry, ConfigLoadErrorIsRedacted) {
  config::Config cfg;
  config::AccountConfig a;
  a.Password = "p4ssw0rd-long";
  cfg.Accounts.push_back(a);
  std::string text = formatConfigLoadError("/home/u/.config/larkpost/config.toml",
                                           Error("persist account-ID migration: p4ssw0rd-long"), cfg);
  EXPECT_EQ(text,
            "error: could not load or migrate config /home/u/.config/larkpost/config.toml: persist account-ID "
            "migration: [redacted]\nFix the file or permissions shown above, then restart LarkPost; it will start "
            "once the config parses and any required migration can be saved.");
}

// Each row takes away the source that won before it, which shows the order: the first field unless
// empty or "dev", the second unless empty or "(devel)", the release number with the commit, the
// commit alone, git's description, and at last "dev". The "v9" in the early rows must not appear,
// as git ranks behind them all. Commits are cut to seven characters, shorter ones kept whole, and
// "-dirty" is added only where a commit is used.
TEST(Entry, ResolveVersion) {
  auto git = [](std::optional<std::string> v) { return [v] { return v; }; };
  struct Case {
    BuildInfo info;
    std::optional<std::string> describe;
    const char* want;
  } cases[] = {
      {{"v1.2.3", "", "0.1.0", "0123456789abcdef", true}, "v9", "v1.2.3"},
      {{"dev", " v2.0.0 ", "0.1.0", "0123456789", false}, "v9", "v2.0.0"},
      // A source build: the release version with the commit as build metadata.
      {{"dev", "", "0.1.0", "2d85617abcdef", false}, "v9", "0.1.0+2d85617"},
      {{"", "(devel)", "0.1.0", "2d85617abcdef", true}, "v9", "0.1.0+2d85617-dirty"},
      {{"dev", "", "0.1.0", "", false}, "v9", "0.1.0"},
      {{"", "(devel)", "", "0123456789", false}, "v9", "0123456"},
      {{"dev", "", "", "abc", true}, "v9", "abc-dirty"},
      {{"dev", "", "", "", false}, "  v0.3.0-4-gabcdef1-dirty\n", "v0.3.0-4-gabcdef1-dirty"},
      {{"dev", "", "", "", false}, "   ", "dev"},
      {{"dev", "", "", "", false}, std::nullopt, "dev"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveVersion(c.info, git(c.describe)), c.want);
  // The built program's own version is a release version that a newer
  // release outranks.
  const std::string built = resolvedVersion();
  // The update check compares this string with the releases, so it has to parse as a stable
  // version even with a commit attached.
  EXPECT_TRUE(update::IsStableVersion(built)) << built;
  auto v = update::parseVersion(built);
  ASSERT_TRUE(v.has_value()) << built;
  EXPECT_TRUE(update::IsNewerVersion(fmt::format("v{}.{}.{}", v->Major, v->Minor, v->Patch + 1), built)) << built;
  // A release with the same three numbers is not newer: a build marked 0.1.0+2d85617 is not
  // offered v0.1.0.
  EXPECT_FALSE(update::IsNewerVersion(fmt::format("v{}.{}.{}", v->Major, v->Minor, v->Patch), built)) << built;
}

// Each frame returns to the start of the line, clears it and draws the whole text with a colour
// for each letter. The brightest colour sits on the letter whose index is the frame number: 0
// lights the S, 7 the Q. The text has 18 characters, so by frame 22 the light is past its end, and
// 23 starts over.
TEST(Entry, ShutdownFrames) {
  std::string f0 = renderShutdownFrame(0);
  EXPECT_EQ(f0.rfind("\r\x1b[2K\x1b[38;2;240;253;253mS\x1b[38;2;205;236;241ma", 0), 0u) << f0;
  EXPECT_TRUE(f0.ends_with("\x1b[38;2;100;185;205m.\x1b[0m"));
  // Off the end of the text: no glow anywhere.
  std::string quiet = renderShutdownFrame(22);
  EXPECT_EQ(quiet.find("240;"), std::string::npos);
  EXPECT_EQ(renderShutdownFrame(23), f0) << "the sweep repeats every 23 frames";
  EXPECT_NE(renderShutdownFrame(7).find("\x1b[38;2;240;253;253mQ"), std::string::npos) << "p=7 lights the Q";
}

// Reads until the end of the pipe, which comes only when every write end is closed. A caller that
// still holds one open would wait here forever.
std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(Entry, ShutdownIndicatorAnimatesUntilStopped) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  {
    // The pause has to be long enough for at least the second frame to be drawn. Nobody reads the
    // pipe meanwhile, so a much longer one could fill it and block the writer.
    ShutdownIndicator ind(p[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ind.Stop();
    // A second Stop is allowed, and the destructor runs after it as well; the output still has to
    // end with the plain closing line.
    ind.Stop();
  }
  ::close(p[1]);
  std::string out = Drain(p[0]);
  ::close(p[0]);
  EXPECT_EQ(out.rfind(renderShutdownFrame(0), 0), 0u);
  EXPECT_NE(out.find(renderShutdownFrame(1)), std::string::npos);
  EXPECT_TRUE(out.ends_with("\r\x1b[2KSafely Quitting...\x1b[0m\n"));
}

// Stands in for the running client and notes the order of the calls that do work; the plain
// questions leave no trace in calls. A flush is noted before it fails, so a failed attempt is
// listed too.
struct FakeModel : ClientShutdown {
  std::string restart;
  bool quit = false, pending_actions = false, pending_sends = false;
  std::optional<Error> action_error, send_error;
  std::vector<std::string> calls;
  void ReleaseTerminalImages() override { calls.push_back("images"); }
  std::string RestartExecPath() override { return restart; }
  bool QuitActivated() override { return quit; }
  bool HasPendingDestructiveActions() override { return pending_actions; }
  bool HasPendingSends() override { return pending_sends; }
  Status FlushPendingDestructiveActions() override {
    calls.push_back("actions");
    if (action_error) return Fail(*action_error);
    return Ok();
  }
  Status FlushPendingSends() override {
    calls.push_back("sends");
    if (send_error) return Fail(*send_error);
    return Ok();
  }
};

// Quitting or pending work of either kind brings up the indicator, but a restart path suppresses
// it even when all three are set. Both flushes are called in every case, also with nothing
// pending, and the terminal images are released first.
TEST(Entry, ShutdownStepsAndTheIndicator) {
  struct Case {
    bool quit, actions, sends;
    std::string restart;
    bool want_indicator;
  } cases[] = {
      {false, false, false, "", false}, {true, false, false, "", true},  {false, true, false, "", true},
      {false, false, true, "", true},   {true, true, true, "/new/larkpost", false},
  };
  for (const auto& c : cases) {
    FakeModel m;
    m.quit = c.quit;
    m.pending_actions = c.actions;
    m.pending_sends = c.sends;
    m.restart = c.restart;
    std::unique_ptr<ShutdownIndicator> ind;
    int null_fd = ::open("/dev/null", O_WRONLY);
    bool started = false;
    // The indicator is made through a callback, so the test sees whether one was asked for. It is
    // handed back through ind, which the caller owns afterwards.
    auto r = shutdownClient(m, config::Config{}, stderr, ind, [&] {
      started = true;
      return std::make_unique<ShutdownIndicator>(null_fd);
    });
    // It must stop before the descriptor is closed, since ind is destroyed only at the end of the
    // loop body. In the cases without an indicator ind stays null.
    if (ind) ind->Stop();
    ::close(null_fd);
    EXPECT_EQ(started, c.want_indicator);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.RestartPath, c.restart);
    EXPECT_EQ(m.calls, (std::vector<std::string>{"images", "actions", "sends"}));
  }
}

TEST(Entry, FlushFailureStopsTheIndicatorBeforeTheMessage) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // The stream gets its own duplicate of the write end, so that fclose does not close the one the
  // indicator writes to. Both have to be closed before Drain.
  std::FILE* err = ::fdopen(::dup(p[1]), "w");
  // Without a buffer each message enters the pipe when it is printed. A buffered one would arrive
  // at fclose, and the order checked below would prove nothing.
  std::setvbuf(err, nullptr, _IONBF, 0);
  FakeModel m;
  m.pending_sends = true;
  m.send_error = Error("smtp: auth failed for hunter2-long-secret");
  m.action_error = Error("imap: move failed");
  config::Config cfg;
  config::AccountConfig a;
  a.Password = "hunter2-long-secret";
  cfg.Accounts.push_back(a);
  std::unique_ptr<ShutdownIndicator> ind;
  auto r = shutdownClient(m, cfg, err, ind, [&] { return std::make_unique<ShutdownIndicator>(p[1]); });
  ASSERT_TRUE(ind);
  ind->Stop();
  std::fclose(err);
  ::close(p[1]);
  std::string out = Drain(p[0]);
  ::close(p[0]);
  EXPECT_EQ(r.Status, 0) << "a flush failure is only reported";
  size_t last_line = out.find("Safely Quitting...\x1b[0m\n");
  size_t action = out.find("pending message action failed: imap: move failed\n");
  size_t send = out.find("pending send failed: smtp: auth failed for [redacted]\n");
  ASSERT_NE(last_line, std::string::npos) << out;
  ASSERT_NE(action, std::string::npos) << out;
  ASSERT_NE(send, std::string::npos) << out;
  // The indicator's last line must be out before the first message, because a further frame would
  // clear the line the message stands on. The failed action does not keep the sends from being
  // tried, and their error follows it.
  EXPECT_LT(last_line, action);
  EXPECT_LT(action, send);
}

// An exception from the body becomes status 1 and one line on the given stream, with the config's
// key blanked out, and the cancel callback runs. A body that returns normally passes its own
// status through, here 7.
TEST(Entry, PanicGuardRecoversRedactsAndCancels) {
  config::Config cfg;
  cfg.AI.OpenAIKey = "sk-live-abcdef";
  std::FILE* err = std::tmpfile();
  bool cancelled = false;
  int status = guardPanics([]() -> int { throw std::runtime_error("bad state near sk-live-abcdef"); }, &cfg, err,
                           [&] { cancelled = true; });
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(cancelled);
  // The same stream was just written to, so it has to be rewound before it is read.
  std::rewind(err);
  char buf[256] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, err), nullptr);
  std::fclose(err);
  EXPECT_STREQ(buf, "panic: bad state near [redacted]\n");
  EXPECT_EQ(guardPanics([] { return 7; }, &cfg, stderr), 7);
}

// A cancel that throws as well is reported after the panic, not dropped.
TEST(Entry, PanicGuardReportsACancelThatThrows) {
  // The second exception must not escape the guard or hide the first: both lines appear in the
  // order they happened, the later one redacted as well, and the status is still 1.
  config::Config cfg;
  cfg.AI.OpenAIKey = "sk-live-abcdef";
  std::FILE* err = std::tmpfile();
  int status = guardPanics([]() -> int { throw std::runtime_error("first"); }, &cfg, err,
                           [] { throw std::runtime_error("cancel failed near sk-live-abcdef"); });
  EXPECT_EQ(status, 1);
  std::rewind(err);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, err) != nullptr) out += buf;
  std::fclose(err);
  EXPECT_EQ(out, "panic: first\npanic while cancelling: cancel failed near [redacted]\n");
}

TEST(EntryDeathTest, TerminateBecomesAPanic) {
  // This style runs the test binary again for the child instead of continuing from a bare fork,
  // which matters for a body that starts threads. The handler is installed in the child only.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        installPanicHandler();
        config::RegisterSecret("token-in-a-thread-123");
        std::thread([] { throw std::runtime_error("worker failed with token-in-a-thread-123"); }).join();
      },
      ::testing::ExitedWithCode(1), "panic: worker failed with \\[redacted\\]");
}

// The shell exits with 7 only if it received both the arguments and the variable set just before;
// 3 would mean that execRestart came back. The arguments leave out the program name, so "-c" has
// to arrive as the first one after it.
TEST(EntryDeathTest, RestartReplacesTheProcessKeepingArgsAndEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("LP_RESTART_PROBE", "kept", 1);
        execRestart("/bin/sh", {"-c", "test \"$LP_RESTART_PROBE\" = kept && exit 7"}, stderr);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(7), "");
}

// A successful exec does not return, so a return value exists only for a failure. The message
// names the path and gives the system's reason in lower case.
TEST(Entry, RestartFailureIsReported) {
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(execRestart("/nonexistent/larkpost", {"--x"}, err), 1);
  std::rewind(err);
  char buf[256] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, err), nullptr);
  std::fclose(err);
  EXPECT_STREQ(buf, "restart failed: exec /nonexistent/larkpost: no such file or directory\n");
}

TEST(Entry, ManualPageAndChangelog) {
  std::string_view man = ManualPage();
  EXPECT_EQ(man.rfind(".TH LARKPOST 1 ", 0), 0u);
  EXPECT_NE(man.find("larkpost \\- keyboard-first terminal email client"), std::string_view::npos);
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "SEND OPTIONS", "TEMPLATES", "PGP",
                              "EXIT STATUS", "FILES", "ENVIRONMENT", "EXAMPLES", "SEE ALSO", "BUGS"}) {
    // The line break after the heading makes the match cover the whole name, so a longer heading
    // that merely begins with it does not count.
    EXPECT_NE(man.find(std::string(".SH ") + section + "\n"), std::string_view::npos) << section;
  }
  for (const char* word : {"send", "draft create", "messages list", "messages search", "messages read",
                           "accounts list", "outbox list", "outbox status", "outbox process", "outbox retry",
                           "outbox cancel", "templates list", "skill", "install-skill", "plugin validate", "cli",
                           "man"}) {
    EXPECT_NE(man.find(std::string(".B ") + word), std::string_view::npos) << word;
  }
  std::string_view log = Changelog();
  EXPECT_NE(log.find("\n## "), std::string_view::npos);
  EXPECT_NE(log.find("\n### Added\n"), std::string_view::npos);
  // In the form the CHANGELOG section reads: a version first, then its
  // sections and bullets.
  const auto blocks = ui::parseChangelog(log);
  // This has to stop the test when it fails, since the next lines index the first three blocks.
  ASSERT_GT(blocks.size(), 20u);
  EXPECT_EQ(blocks[0].kind, ui::changelogVersion);
  EXPECT_EQ(blocks[1].kind, ui::changelogSection);
  EXPECT_EQ(blocks[2].kind, ui::changelogBullet);
}

// The process holds passwords: whatever it does, it writes no core file
// and may not be traced by other processes of the user.
TEST(ProcessEntry, TurnsOffCoreDumpsOfItself) {
  // Main changes limits of the whole process, and a lowered hard limit cannot be raised again
  // without privilege, so it runs in a child and the test program keeps its own.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // Main takes pointers to writable characters, which string literals are not, hence the arrays.
    char name[] = "larkpost", version[] = "--version";
    char* argv[] = {name, version, nullptr};
    // The version option makes Main return soon, and the checks below it rely on that return. They
    // look at the state it leaves behind, not at its result.
    lp::entry::Main(2, argv);
    struct rlimit core {};
    ::getrlimit(RLIMIT_CORE, &core);
    ::_exit(::prctl(PR_GET_DUMPABLE) == 0 && core.rlim_cur == 0 && core.rlim_max == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The child reports by its exit code: 0 only if it is not dumpable and both the soft and the
  // hard core limit are 0. A child killed by a signal has no such code and fails here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the process may still dump core";
}

}  // namespace
}  // namespace lp::entry
