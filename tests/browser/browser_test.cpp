/*
 * Checks how a browser is chosen and started for a target. Command is tested as a pure table of
 * system, configured program and target; Open and OpenLocalFile are then run with small shell
 * scripts placed on a private PATH, and finally with a Launcher whose lookup and start are
 * replaced by functions, so no real browser is needed.
 */
#include "browser/browser.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "support/status.h"
#include "support/testsupport.h"

using lp::test::FailsWith;

namespace lp::browser {
namespace {

using namespace std::chrono_literals;

TEST(Browser, CommandTable) {
  struct Case {
    std::string system, configured, target;
    std::string program;
    std::vector<std::string> args;
    std::string error;
  };
  // A configured program wins over the system's default and is one program name even with a space
  // in it. The target is trimmed and judged first: a blank one on freebsd is reported as empty,
  // not as unsupported, and " -P x" is refused for its dash although a space precedes it.
  const std::vector<Case> cases = {
      {"linux", "", " https://a.example/x ", "xdg-open", {"https://a.example/x"}, ""},
      {"darwin", "", "file:///tmp/m.html", "open", {"file:///tmp/m.html"}, ""},
      {"windows", "", "https://a", "rundll32", {"url.dll,FileProtocolHandler", "https://a"}, ""},
      {"freebsd", "  firefox  ", "https://a", "firefox", {"https://a"}, ""},
      {"linux", "my browser", "https://a", "my browser", {"https://a"}, ""},
      {"freebsd", "", "https://a", "", {}, "opening a browser is unsupported on freebsd"},
      {"freebsd", "", "  ", "", {}, "browser target is empty"},
      {"linux", "firefox", "", "", {}, "browser target is empty"},
      {"linux", "", "--new-window=evil", "", {}, "refusing to open browser target that starts with \"-\""},
      {"linux", "firefox", " -P x", "", {}, "refusing to open browser target that starts with \"-\""},
  };
  for (const auto& c : cases) {
    auto r = Command(c.system, c.configured, c.target);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.target;
      EXPECT_EQ(r.error().text(), c.error);
      continue;
    }
    ASSERT_OK(r);
    EXPECT_EQ(r->Program, c.program);
    EXPECT_EQ(r->Args, c.args);
  }
  EXPECT_THAT(Command("linux", "", ""), FailsWith(kEmptyTarget));
}

// Waits until a file exists (a detached opener writes it).
std::string WaitForFile(const std::string& path) {
  // 200 tries of 25 ms give the opener about five seconds; the final newline marks the text as
  // complete.
  for (int i = 0; i < 200; ++i) {
    if (auto s = ReadFile(path); s && !s->empty() && s->back() == '\n') return *s;
    std::this_thread::sleep_for(25ms);
  }
  return "";
}

TEST(Browser, OpenStartsOpenerWithTargetAsOneArgument) {
  test::TempDir dir;
  std::string log = dir.Join("args");
  // Prints each argument on a line of its own, so a split target would show.
  test::WriteTextFile(dir.Join("xdg-open"),
                      "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > " + log + ".tmp\n"
                      "echo >> " + log + ".tmp\n/bin/mv " + log + ".tmp " + log + "\n", 0755);
  // PATH holds only the temporary directory, so the lookup finds the fake xdg-open, and the script
  // has to name /bin/mv in full.
  test::ScopedEnv path("PATH", dir.path());
  // The spaces, $(id) and semicolon would be split or expanded if a shell ever saw the target.
  const std::string target = "https://a.example/?q=1&r=$(id) x;y";
  ASSERT_OK(Open("", target));
  EXPECT_EQ(WaitForFile(log), "[" + target + "]\n");

  auto missing = Open("no-such-browser-here", "https://a");
  ASSERT_THAT(missing, FailsWith(kExecNotFound));
}

// An opener that fails early is an error, while one still running after the grace period counts as
// started. The slow script sleeps 4 seconds, longer than the 2 seconds checked below.
TEST(Browser, OpenLocalFileReportsEarlyExitOnly) {
  test::TempDir dir;
  test::WriteTextFile(dir.Join("ok"), "#!/bin/sh\nexit 0\n", 0755);
  test::WriteTextFile(dir.Join("bad"), "#!/bin/sh\nexit 3\n", 0755);
  test::WriteTextFile(dir.Join("slow"), "#!/bin/sh\nexec /bin/sleep 4\n", 0755);
  test::ScopedEnv path("PATH", dir.path());
  EXPECT_OK(OpenLocalFile("ok", "/tmp/message.html"));
  auto bad = OpenLocalFile("bad", "/tmp/message.html");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "bad: exit status 3");
  auto start = std::chrono::steady_clock::now();
  EXPECT_OK(OpenLocalFile("slow", "/tmp/message.html"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);  // waited out the grace period
}

TEST(Browser, LauncherReplacesLookupAndStart) {
  std::vector<std::string> got;
  Launcher fake;
  fake.LookPath = [](const std::string& name) -> Result<std::string> { return "/opt/bin/" + name; };
  fake.Start = [&](const std::string& p, const std::vector<std::string>& args) -> Result<Started> {
    got = {p};
    got.insert(got.end(), args.begin(), args.end());
    // The returned function reports a failed exit. Open still succeeds with it below, while
    // OpenLocalFile passes the failure on.
    return Started{[] { return Status(Fail("exit status 1")); }};
  };
  EXPECT_OK(Open("", "https://x", fake));
  EXPECT_EQ(got, (std::vector<std::string>{"/opt/bin/xdg-open", "https://x"}));
  EXPECT_FALSE(OpenLocalFile("viewer", "/tmp/f.html", fake));
  EXPECT_EQ(got, (std::vector<std::string>{"/opt/bin/viewer", "/tmp/f.html"}));
}

}  // namespace
}  // namespace lp::browser
