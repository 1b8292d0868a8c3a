// Self-update end to end: the built larkpost learns of a newer release from
// a release feed served on loopback, downloads and verifies it, installs it
// over itself and restarts into it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "base/context.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/utf8.h"
#include "entry/entry.h"
#include "support/status.h"
#include "support/testsupport.h"
#include "update/update.h"
#include "update/update_support.h"

namespace lp::entry {
namespace {

// Runs `path args...` as the restart does (exec in place of the process),
// in a child; its exit status and what it printed.
std::pair<int, std::string> RestartInto(const std::string& path, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    execRestart(path, args, stderr);
    std::_Exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(SelfUpdate, TheBuiltProgramUpdatesToANewerReleaseAndRestartsIntoIt) {
  test::TempDir home;
  // The site (with its test certificate authority) comes first: the private
  // TMPDIR after it shows only what the update leaves behind.
  update::test::ReleaseSite site;
  update::test::PrivateTmp tmp;
  // The running program: a copy of the built larkpost in a folder the user
  // can write, so that it is updated in place.
  ASSERT_OK(EnsureDir(home.Join("bin"), 0755));
  const std::string exe = home.Join("bin/larkpost");
  std::filesystem::copy_file(LARKPOST_BINARY, exe);
  ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);

  auto ran = RunCommand(Context::Background().WithTimeout(std::chrono::seconds(30)), {exe, "--version"});
  ASSERT_OK(ran);
  ASSERT_TRUE(ran->Out.starts_with("larkpost ")) << ran->Out;
  const std::string built = TrimSpace(ran->Out.substr(9));
  auto v = update::parseVersion(built);
  ASSERT_TRUE(v.has_value()) << "not a release version: " << built;

  update::Updater u = site.MakeUpdater();

  // The built release itself is not offered.
  const std::string same = fmt::format("v{}.{}.{}", v->Major, v->Minor, v->Patch);
  site.Publish(same, "#!/bin/sh\nexit 9\n");
  auto none = u.Check(built);
  ASSERT_OK(none);
  EXPECT_FALSE(none->Available) << same << " against " << built;

  const std::string newer = fmt::format("v{}.{}.{}", v->Major, v->Minor, v->Patch + 1);
  site.Publish(newer, "#!/bin/sh\necho \"larkpost " + newer + " restarted: $*\"\n");
  auto check = u.Check(built);
  ASSERT_OK(check);
  ASSERT_TRUE(check->Available) << newer << " against " << built;
  EXPECT_EQ(check->CurrentVersion, built);
  EXPECT_EQ(check->Latest.Version, newer);

  auto asset = u.Download(check->Latest);
  ASSERT_OK(asset);
  bool verified = false;
  for (const auto& r : site.requests()) verified |= r.Path == "/dl/" + newer + "/SHA256SUMS";
  EXPECT_TRUE(verified) << "the archive was checked against the release's checksums";

  auto [installed, err] = u.Install(*asset, exe);
  ASSERT_FALSE(err) << err->text();
  EXPECT_EQ(installed.Version, newer);
  EXPECT_EQ(installed.ExecutablePath, exe);
  ASSERT_TRUE(installed.Restartable);
  EXPECT_FALSE(installed.RequiresManual);
  EXPECT_TRUE(tmp.Entries().empty()) << "the download's folder is gone";
  EXPECT_FALSE(FileExists(exe + ".bak"));
  EXPECT_FALSE(FileExists(exe + ".new"));

  // The restart replaces the process with the installed program, with the
  // arguments the old one had.
  auto [status, out] = RestartInto(installed.ExecutablePath, {"--prototype-forms"});
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "larkpost " + newer + " restarted: --prototype-forms\n");
}

}  // namespace
}  // namespace lp::entry
