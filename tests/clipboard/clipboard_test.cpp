/*
 * Checks copying and reading through the real clipboard programs and through the OSC 52 escape
 * sequence that stands in for them when copying. Each test points PATH at a temporary directory
 * holding just the tools it wants found, and sets or unsets the display variables to decide
 * whether those can work. A private X server carries the round trips, and a captured writer shows
 * whether the escape sequence was sent.
 */
#include "clipboard/clipboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/process.h"
#include "support/status.h"
#include "support/testsupport.h"

namespace lp::clipboard {
namespace {

// A private X server for the clipboard programs; it picks a free display
// itself (-displayfd), so parallel tests never share one.
class Xvfb {
 public:
  // On failure the constructor just returns with display_ empty, which the test takes as a reason
  // to skip.
  Xvfb() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0), ::dup2(devnull, 1), ::dup2(devnull, 2);
      // The server inherits the pipe's write end across exec and writes its display number there,
      // followed by a newline.
      std::string fd = std::to_string(fds[1]);
      ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
              "320x240x24", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string num;
    // Reads the number byte by byte, waiting up to 15 seconds for each. The parent has closed its
    // own write end, so a server that dies early shows up as end of file instead of a wait for the
    // timeout.
    for (;;) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 15000) <= 0) break;
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      num += c;
    }
    ::close(fds[0]);
    if (!num.empty()) display_ = ":" + num;
  }
  ~Xvfb() {
    // pid_ is -1 when nothing was started, and kill(-1) would signal every process the user may
    // signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

void Link(const test::TempDir& bin, const std::string& name) {
  ASSERT_EQ(::symlink(("/usr/bin/" + name).c_str(), bin.Join(name).c_str()), 0);
}

// The writer holds a pointer to this object, so the object must outlive it.
struct Captured {
  std::string bytes;
  Writer writer() {
    return [this](std::string_view b) -> Status {
      bytes += b;
      return Ok();
    };
  }
};

TEST(Clipboard, FallsBackToOsc52WithoutTools) {
  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.path());
  Captured out;
  ASSERT_OK(CopyTo("hello", out.writer()));
  // "aGVsbG8=" is the Base64 form of "hello".
  EXPECT_EQ(out.bytes, "\x1b]52;c;aGVsbG8=\x07");

  auto failed = CopyTo("x", [](std::string_view) -> Status { return Fail("broken pipe"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "no clipboard tool found and OSC 52 fallback failed: broken pipe");

  auto r = Read();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no clipboard tool found (wl-paste/xclip/xsel/pbpaste)");
  EXPECT_EQ(OSC52(""), "\x1b]52;c;\x07");
  EXPECT_EQ(OSC52("ab"), "\x1b]52;c;YWI=\x07");
}

TEST(Clipboard, RealToolsUnderXvfb) {
  Xvfb x;
  if (x.display().empty()) GTEST_SKIP() << "Xvfb not available";
  test::ScopedEnv display("DISPLAY", x.display());
  test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);

  {  // xclip copies and pastes; the text comes back byte for byte.
    test::TempDir bin;
    Link(bin, "xclip");
    test::ScopedEnv path("PATH", bin.path());
    Captured out;
    const std::string text = "héllo\nworld\n";
    ASSERT_OK(CopyTo(text, out.writer()));
    // Nothing written means the tool took the text and the escape sequence was not needed.
    EXPECT_EQ(out.bytes, "");
    auto r = Read();
    ASSERT_OK(r);
    EXPECT_EQ(*r, text);
  }
  {  // A failing xclip moves both directions on to xsel.
    test::TempDir bin;
    // Found first but always failing, so both copy and read have to go on to the next tool.
    test::WriteTextFile(bin.Join("xclip"), "#!/bin/sh\nexit 1\n", 0755);
    Link(bin, "xsel");
    test::ScopedEnv path("PATH", bin.path());
    Captured out;
    ASSERT_OK(CopyTo("via xsel", out.writer()));
    EXPECT_EQ(out.bytes, "");
    auto r = Read();
    ASSERT_OK(r);
    EXPECT_EQ(*r, "via xsel");
  }
}

TEST(Clipboard, ToolWithoutDisplayFallsBack) {
  test::TempDir bin;
  Link(bin, "xclip");
  test::ScopedEnv path("PATH", bin.path());
  // xclip is found but has no display to connect to. Copying then falls back to the escape
  // sequence, while reading has no such way out and fails.
  test::ScopedEnv display("DISPLAY", std::nullopt);
  test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  Captured out;
  ASSERT_OK(CopyTo("t", out.writer()));
  EXPECT_EQ(out.bytes, "\x1b]52;c;dA==\x07");
  EXPECT_FALSE(Read());
}

}  // namespace
}  // namespace lp::clipboard
