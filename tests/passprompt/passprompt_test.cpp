/*
 * Checks the password prompt that runs an external dialog program. find picks a dialog from PATH
 * when there is a local display, and Ask runs it and turns its output and exit status into an
 * answer or an error. Session sets up the environment, and its stubs stand in for zenity and
 * kdialog and record their arguments.
 */
#include "passprompt/passprompt.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "support/status.h"
#include "support/testsupport.h"

using lp::test::FailsWith;

namespace lp::passprompt {
namespace {

using namespace std::chrono_literals;

// A desktop session with the given dialog stubs on an otherwise empty PATH.
struct Session {
  // Declared first because PATH is set from it. PATH holds nothing else, so dialogs installed on
  // the machine are not found.
  test::TempDir bin;
  test::ScopedEnv path{"PATH", bin.path()};
  test::ScopedEnv display{"DISPLAY", ":9"};
  test::ScopedEnv wayland{"WAYLAND_DISPLAY", std::nullopt};
  // The SSH variables are removed so that the tests also pass when run from a remote shell.
  test::ScopedEnv ssh1{"SSH_CONNECTION", std::nullopt};
  test::ScopedEnv ssh2{"SSH_TTY", std::nullopt};
  test::ScopedEnv ssh3{"SSH_CLIENT", std::nullopt};

  // A stub that records its arguments one per line, then runs `body`.
  void Stub(const std::string& name, const std::string& body) {
    // The arguments are written before the body runs, so they are there even when the body fails.
    test::WriteTextFile(bin.Join(name),
                        "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " + bin.Join(name + ".args") + "\n" + body + "\n",
                        0755);
  }
  std::string Args(const std::string& name) { return ReadFile(bin.Join(name + ".args")).value_or(""); }
};

TEST(PassPrompt, FindNeedsLocalDisplayAndADialog) {
  Session s;
  EXPECT_FALSE(find());  // nothing installed
  s.Stub("kdialog", "exit 0");
  ASSERT_TRUE(find());
  EXPECT_EQ(find()->Name, "kdialog");
  // With both installed, zenity is preferred.
  s.Stub("zenity", "exit 0");
  EXPECT_EQ(find()->Name, "zenity");
  {
    test::ScopedEnv ssh("SSH_TTY", "/dev/pts/3");
    EXPECT_FALSE(find());
  }
  {
    // A blank DISPLAY counts as no display, and Wayland alone is enough.
    test::ScopedEnv d("DISPLAY", " ");
    EXPECT_FALSE(find());
    test::ScopedEnv w("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_TRUE(find());
  }
  // One SSH variable is enough to refuse, although a display and both dialogs are present.
  test::ScopedEnv ssh("SSH_CLIENT", "10.0.0.1 5000 22");
  auto over_ssh = Ask("LarkPost", "x");
  ASSERT_THAT(over_ssh, FailsWith(kNoDialog));
  EXPECT_EQ(over_ssh.error().text(), "no graphical password dialog available");
}

TEST(PassPrompt, AskArgumentFormsAndAnswer) {
  Session s;
  // The line ending, CR included, is stripped from the answer.
  s.Stub("zenity", "printf 'hunter2\\r\\n'");
  auto pw = Ask("LarkPost", "Password for bob@example.org");
  ASSERT_OK(pw);
  EXPECT_EQ(*pw, "hunter2");
  // For zenity the prompt is folded into the title, while kdialog takes the two separately.
  EXPECT_EQ(s.Args("zenity"), "--password\n--title=LarkPost: Password for bob@example.org\n");

  ::unlink(s.bin.Join("zenity").c_str());
  s.Stub("kdialog", "echo 'pa ss'");
  pw = Ask("LarkPost", "Account password");
  ASSERT_OK(pw);
  EXPECT_EQ(*pw, "pa ss");
  EXPECT_EQ(s.Args("kdialog"), "--title\nLarkPost\n--password\nAccount password\n");
}

TEST(PassPrompt, AskFailures) {
  Session s;
  struct Case {
    std::string body, error;
    std::chrono::milliseconds timeout;
  };
  // Dialogs that end on their own get a generous limit, so a slow or loaded
  // machine never turns their answer into a time-out.
  const std::vector<Case> cases = {
      {"exit 1", "password entry canceled", 30s},
      {"echo; exit 0", "password entry canceled", 30s},
      {"exit 0", "password entry canceled", 30s},
      {"exit 5", "zenity: could not show the password dialog", 30s},
      {"kill -9 $$", "zenity: could not show the password dialog", 30s},
      {"exec /bin/sleep 30", "zenity: password dialog timed out", 300ms},
  };
  for (const auto& c : cases) {
    s.Stub("zenity", c.body);
    Options opts;
    opts.Timeout = c.timeout;
    auto r = Ask("LarkPost", "x", opts);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().text(), c.error) << c.body;
  }
  s.Stub("zenity", "exit 1");
  // Callers can match kCanceled itself, not just its text.
  EXPECT_THAT(Ask("LarkPost", "x"), FailsWith(kCanceled));
}

TEST(PassPrompt, WipeZeroes) {
  std::string secret = "hunter2";
  wipe(secret);
  // The length stays 7: the bytes are overwritten, not removed.
  EXPECT_EQ(secret, std::string(7, '\0'));
}

}  // namespace
}  // namespace lp::passprompt
