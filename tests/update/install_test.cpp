/*
 * Tests how a downloaded executable replaces the running one, using real files in temporary
 * directories and fakes for the host operations. Install first tries the executable's own
 * directory. If that is read-only, a package that owns the file leads to a manual command;
 * otherwise the new file goes to ~/.local/bin, or a manual sudo command is given when that cannot
 * be written either. A test sets exe, read_only, commands and outputs before it calls
 * Fake().Install. The owner of a path is cached between calls, so tests that change the answer
 * must reset that cache.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "base/fs.h"
#include "base/process.h"
#include "support/status.h"
#include "update/update.h"
#include "update_support.h"

namespace lp::update {
namespace {

using test::ReleaseSite;

// Fakes for the host operations.
class InstallTest : public ::testing::Test {
 protected:
  // The fakes capture this and read the fields when called, so a test can set exe, commands or
  // read_only after SetUp.
  void SetUp() override {
    resetOwnershipCache();
    sys.LookPath = [this](const std::string& name) -> Result<std::string> {
      if (commands.count(name)) return "/usr/bin/" + name;
      return Fail(kExecNotFound);
    };
    // Joins the arguments with single spaces into a key such as "pacman -Qmq larkpost-bin" and
    // looks it up in outputs. The key is recorded first, so ran also lists commands that fail. A
    // command without an entry fails like a program that exits with 1.
    sys.RunCommand = [this](const std::vector<std::string>& argv) -> Result<std::string> {
      std::string key;
      for (const auto& a : argv) key += (key.empty() ? "" : " ") + a;
      ran.push_back(key);
      if (auto it = outputs.find(key); it != outputs.end()) return it->second;
      return Fail("exit status 1");
    };
    // Refuses by name instead of by file mode, because root can write to a directory whatever its
    // mode. Other directories get the real check.
    sys.DirWritable = [this](const std::string& dir) -> Status {
      if (read_only.count(dir)) return Fail("open " + dir + ": permission denied");
      return ensureDirWritable(dir);
    };
    sys.UserHomeDir = [this] { return home.path(); };
    sys.ExecutablePath = [this]() -> Result<std::string> { return exe; };
  }
  // Keeps cached owners from reaching tests that run later in this process.
  void TearDown() override { resetOwnershipCache(); }

  // An updater that installs through the fakes.
  Updater Fake() const {
    Updater u = New();
    // Takes sys as it is now, so replace a fake first and call Fake() afterwards.
    u.Host = sys;
    return u;
  }

  // A downloaded asset as Download leaves it: a private directory with the
  // archive and the new executable.
  DownloadedAsset Asset(const std::string& content = "#!/bin/sh\necho new\n") {
    // The counter gives each asset its own directory, so a case never sees files that an earlier
    // one left or kept.
    std::string dir = downloads.Join("lark-update-" + std::to_string(++n_));
    ::mkdir(dir.c_str(), 0700);
    DownloadedAsset a;
    a.Release.Version = "v2.0.0";
    a.TempDir = dir;
    a.ArchivePath = dir + "/larkpost-linux-x86_64.tar.gz";
    a.BinaryPath = dir + "/larkpost-linux-x86_64";
    lp::test::WriteTextFile(a.ArchivePath, "archive");
    lp::test::WriteTextFile(a.BinaryPath, content, 0755);
    return a;
  }
  // An installed old executable named larkpost in a directory of its own.
  std::string OldExe(const std::string& sub) {
    std::string dir = root.Join(sub);
    std::filesystem::create_directories(dir);
    std::string path = dir + "/larkpost";
    lp::test::WriteTextFile(path, "#!/bin/sh\necho old\n", 0755);
    return path;
  }

  // Parents of the old executables, the home directory given to the updater, and the parent of the
  // downloaded assets.
  lp::test::TempDir root, home, downloads;
  // Names that LookPath finds; a package manager not listed here counts as not installed.
  std::set<std::string> commands;
  // Full command line to its output, with the arguments joined by single spaces.
  std::map<std::string, std::string> outputs;
  std::set<std::string> read_only;
  // Each command line asked for, in order; empty proves that no package manager was queried.
  std::vector<std::string> ran;
  std::string exe;
  System sys;
  int n_ = 0;
};

// A writable directory settles the matter before ownership is looked at: pacman is set up to claim
// the file, yet it must not be asked.
TEST_F(InstallTest, WritableDirectoryIsUpdatedInPlaceEvenWhenAPackageClaimsIt) {
  exe = OldExe("opt");
  // Leftovers of an interrupted install. The staged copy and the backup use these same names, so
  // old files there must neither stop the install nor survive it.
  lp::test::WriteTextFile(exe + ".new", "stale");
  lp::test::WriteTextFile(exe + ".bak", "stale");
  commands = {"pacman"};
  outputs["pacman -Qoq " + exe] = "larkpost\n";
  auto asset = Asset();
  auto [res, err] = Fake().Install(asset, exe);
  ASSERT_FALSE(err) << err->text();
  EXPECT_TRUE(res.Restartable);
  EXPECT_FALSE(res.RequiresManual);
  EXPECT_EQ(res.Version, "v2.0.0");
  EXPECT_EQ(res.ExecutablePath, exe);
  EXPECT_EQ(ReadFile(exe).value(), "#!/bin/sh\necho new\n");
  struct stat st;
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(FileExists(exe + ".new"));
  EXPECT_FALSE(FileExists(exe + ".bak"));
  EXPECT_FALSE(FileExists(asset.TempDir));
  EXPECT_TRUE(ran.empty());  // no package manager asked
}

TEST_F(InstallTest, PackageOwnedExecutableGetsTheManagersCommand) {
  struct Case {
    std::set<std::string> commands;
    std::map<std::string, std::string> outputs;  // "%s" stands for the path
    std::string want;
  };
  // pacman -Qm lists packages that no repository holds. For these the command uses a helper, paru
  // or yay if present, and otherwise builds with makepkg; with no -Qmq answer the package counts
  // as a repository one and gets "pacman -Syu". Output that names no package, such as "error: no
  // package owns it" or "no colon here", makes the search go on to the next manager.
  const std::vector<Case> cases = {
      {{"pacman", "paru"}, {{"pacman -Qoq %s", "larkpost-bin\n"}, {"pacman -Qmq larkpost-bin", "larkpost-bin\n"}},
       "paru -S larkpost-bin"},
      {{"pacman", "yay", "trizen"}, {{"pacman -Qoq %s", "larkpost-bin"}, {"pacman -Qmq larkpost-bin", "larkpost-bin"}},
       "yay -S larkpost-bin"},
      {{"pacman"}, {{"pacman -Qoq %s", "larkpost-bin"}, {"pacman -Qmq larkpost-bin", "larkpost-bin"}},
       "git clone https://aur.archlinux.org/larkpost-bin.git && cd larkpost-bin && makepkg -si"},
      {{"pacman"}, {{"pacman -Qoq %s", "larkpost"}}, "sudo pacman -Syu larkpost"},
      {{"pacman", "dpkg-query"}, {{"pacman -Qoq %s", "error: no package owns it"}, {"dpkg-query -S %s", "larkpost: %s\n"}},
       "sudo apt update && sudo apt install --only-upgrade larkpost"},
      {{"dpkg-query"}, {{"dpkg-query -S %s", "larkpost, larkpost-extra: %s"}},
       "sudo apt update && sudo apt install --only-upgrade larkpost, larkpost-extra"},
      {{"rpm", "dpkg-query"}, {{"dpkg-query -S %s", "no colon here"}, {"rpm -qf --queryformat %{NAME} %s", "larkpost"}},
       "sudo dnf upgrade larkpost"},
  };
  exe = OldExe("usr/bin");
  // Without this the file would simply be replaced in place and no manager asked.
  read_only = {DirName(exe)};
  auto subst = [&](std::string s) {
    // Searches from the start after each replacement, so it ends only because exe itself holds no
    // "%s". The "%{NAME}" of the rpm query is left alone.
    for (size_t p; (p = s.find("%s")) != std::string::npos;) s.replace(p, 2, exe);
    return s;
  };
  for (const auto& c : cases) {
    // All cases use the same path, so without the reset they would get the first case's owner.
    resetOwnershipCache();
    commands = c.commands;
    outputs.clear();
    for (const auto& [k, v] : c.outputs) outputs[subst(k)] = subst(v);
    auto asset = Asset();
    auto [res, err] = Fake().Install(asset, exe);
    ASSERT_FALSE(err) << err->text();
    EXPECT_TRUE(res.RequiresManual);
    EXPECT_FALSE(res.Restartable);
    EXPECT_EQ(res.ManualCommand, c.want);
    EXPECT_TRUE(FileExists(asset.BinaryPath));  // kept for the manual step
    EXPECT_EQ(ReadFile(exe).value(), "#!/bin/sh\necho old\n");
  }
  // The outcome is cached per path: asking again runs no query.
  ran.clear();
  EXPECT_TRUE(OwningPackageInstall(sys));
  // The owner left in the cache by the table's last case.
  EXPECT_EQ(OwningPackageInstall(sys)->Manager, "rpm");
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(ManualUpdateCommand(sys), "sudo dnf upgrade larkpost");
  // The home directory is writable here, so the answer is false because a package owns the file.
  // That is a plain answer and carries no error.
  auto [writable, werr] = InstallDestinationWritable(sys);
  EXPECT_FALSE(writable);
  EXPECT_FALSE(werr);
}

// dpkg's owner is the trimmed text before the colon, and a list such as "a, b" stays whole. For
// pacman the first line that is not blank counts, and for both pacman and rpm a sentence instead
// of a single name means no owner.
TEST_F(InstallTest, OwnerOutputParsing) {
  EXPECT_EQ(parseDpkgOwner("larkpost: /usr/bin/larkpost\nother: x"), "larkpost");
  EXPECT_EQ(parseDpkgOwner("  a, b : /usr/bin/x"), "a, b");
  EXPECT_EQ(parseDpkgOwner("no colon"), std::nullopt);
  EXPECT_EQ(parsePacmanOwner("\n larkpost \nsecond"), "larkpost");
  EXPECT_EQ(parsePacmanOwner("/usr/bin/larkpost is owned by larkpost"), std::nullopt);
  EXPECT_EQ(parseRPMOwner("file /x is not owned by any package"), std::nullopt);
  EXPECT_EQ(parseRPMOwner("larkpost"), "larkpost");
}

// No package manager is listed in commands, so the file has no owner and the install moves to
// ~/.local/bin. The old file stays, and it is reported when a shell would still find it first.
TEST_F(InstallTest, ReadOnlyUnownedInstallsIntoUserBinAndReportsShadowing) {
  exe = OldExe("system/bin");
  read_only = {DirName(exe)};
  std::string user_bin = home.Join(".local/bin");
  struct Case {
    std::string path;
    bool shadowed;
  };
  // The old executable shadows the new one only if its directory comes earlier in PATH and the
  // user's directory is there too. In the third case ~/.local/bin is not in PATH at all, and
  // nothing is reported.
  const std::vector<Case> cases = {
      {DirName(exe) + ":" + user_bin, true},
      {user_bin + ":" + DirName(exe), false},
      {DirName(exe) + ":/usr/bin", false},
  };
  bool first = true;
  for (const auto& c : cases) {
    lp::test::ScopedEnv path("PATH", c.path);
    auto asset = Asset();
    auto [res, err] = Fake().Install(asset, exe);
    ASSERT_FALSE(err) << err->text();
    EXPECT_TRUE(res.Restartable);
    EXPECT_EQ(res.ExecutablePath, user_bin + "/larkpost");
    EXPECT_EQ(ReadFile(user_bin + "/larkpost").value(), "#!/bin/sh\necho new\n");
    EXPECT_EQ(ReadFile(exe).value(), "#!/bin/sh\necho old\n");
    // From the second case on, the install replaces the copy made by the one before, so a backup
    // could be left here.
    EXPECT_FALSE(FileExists(user_bin + "/larkpost.bak"));
    EXPECT_FALSE(FileExists(asset.TempDir));
    if (first) {  // the directory was created for the first install
      struct stat st;
      ASSERT_EQ(::stat(user_bin.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0755u);
      first = false;
    }
    if (c.shadowed) {
      EXPECT_EQ(res.ShadowedPath, exe);
      EXPECT_EQ(res.ShadowedCommand, "sudo rm -f '" + exe + "'");
    } else {
      EXPECT_EQ(res.ShadowedPath, "") << c.path;
      EXPECT_EQ(res.ShadowedCommand, "");
    }
  }
}

TEST_F(InstallTest, NoUsableDestinationGivesQuotedManualCommand) {
  // A directory name with a quote, double quotes, spaces and a command substitution, all of which
  // a shell would act on if the path were not quoted.
  exe = OldExe("it's a \"dir\" $(id)");
  // ~/.local/bin is created below so that it exists and is itself refused; a missing one would be
  // judged by whether it can be made.
  read_only = {DirName(exe), home.Join(".local/bin")};
  ::mkdir(home.Join(".local").c_str(), 0755);
  ::mkdir(home.Join(".local/bin").c_str(), 0755);
  auto asset = Asset();
  auto [res, err] = Fake().Install(asset, exe);
  ASSERT_FALSE(err) << err->text();
  EXPECT_TRUE(res.RequiresManual);
  EXPECT_EQ(res.ManualCommand, "sudo install -m 0755 " + ShellQuote(asset.BinaryPath) + " " + ShellQuote(exe));
  EXPECT_TRUE(FileExists(asset.BinaryPath));
  // A POSIX shell reads the quoted path back unchanged.
  auto ctx = Context::Background().WithTimeout(std::chrono::seconds(10));
  // printf '%s' adds no newline, so the output can be compared with the path exactly.
  auto echoed = RunCommand(ctx, {"/bin/sh", "-c", "printf '%s' " + ShellQuote(exe)});
  ASSERT_OK(echoed);
  EXPECT_EQ(echoed->Out, exe);
  // A single quote cannot stand inside single quotes: the string is closed after "it", an escaped
  // quote follows, and a new string opens for "s".
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");

  // An empty home directory counts as no destination too.
  sys.UserHomeDir = [] { return std::string("  "); };
  // With ~/.local/bin writable again, only the blank home can rule it out.
  read_only.erase(home.Join(".local/bin"));
  auto [res2, err2] = Fake().Install(Asset(), exe);
  EXPECT_FALSE(err2);
  EXPECT_TRUE(res2.RequiresManual);
}

TEST_F(InstallTest, FailedRenamesKeepTheOldExecutable) {
  exe = OldExe("app");
  // Fails only the move of the staged ".new" file. The backup and the move back from ".bak" still
  // work, so the test sees the old executable restored.
  sys.RenameFile = [](const std::string& from, const std::string& to) -> Status {
    if (from.ends_with(".new")) return Fail("rename " + from + " " + to + ": input/output error");
    return ::rename(from.c_str(), to.c_str()) == 0 ? Ok() : Status(Fail("rename failed"));
  };
  auto asset = Asset();
  auto [res, err] = Fake().Install(asset, exe);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text().rfind("replace executable: rename ", 0), 0u) << err->text();
  EXPECT_FALSE(res.Restartable);
  EXPECT_EQ(ReadFile(exe).value(), "#!/bin/sh\necho old\n");
  EXPECT_FALSE(FileExists(exe + ".bak"));
  // A failed install removes the download, unlike a manual outcome, which keeps it for the user's
  // command.
  EXPECT_FALSE(FileExists(asset.TempDir));

  // Now the very first rename fails, the one that makes the backup, so the old executable has not
  // moved yet.
  sys.RenameFile = [](const std::string&, const std::string&) -> Status { return Fail("busy"); };
  auto [res2, err2] = Fake().Install(Asset(), exe);
  ASSERT_TRUE(err2);
  EXPECT_EQ(err2->text(), "backup current executable: busy");
  EXPECT_EQ(ReadFile(exe).value(), "#!/bin/sh\necho old\n");

  auto [r3, e3] = Fake().Install(DownloadedAsset{}, exe);
  EXPECT_EQ(e3->text(), "downloaded update has no binary path");
  auto [r4, e4] = Fake().Install(Asset(), " ");
  EXPECT_EQ(e4->text(), "current executable path is empty");
  // An asset whose file has vanished. Renames work again below, so the copy to ".new" is the only
  // step that can fail, and it comes before the old executable is touched.
  auto bad = Asset();
  ::unlink(bad.BinaryPath.c_str());
  sys.RenameFile = [](const std::string& f, const std::string& t) -> Status {
    return ::rename(f.c_str(), t.c_str()) == 0 ? Ok() : Status(Fail("rename failed"));
  };
  auto [r5, e5] = Fake().Install(bad, exe);
  ASSERT_TRUE(e5);
  EXPECT_EQ(e5->text().rfind("stage update binary: ", 0), 0u);
  EXPECT_FALSE(FileExists(exe + ".new"));
  EXPECT_EQ(ReadFile(exe).value(), "#!/bin/sh\necho old\n");
}

TEST_F(InstallTest, DestinationWritableAndManualCommand) {
  exe = OldExe("ro");
  // With ~/.local/bin missing, the answer depends on whether the home directory lets it be made.
  read_only = {DirName(exe), home.path()};
  auto [none, none_err] = InstallDestinationWritable(sys);
  EXPECT_FALSE(none);  // ~/.local/bin is missing and the home is not writable
  EXPECT_FALSE(none_err);
  read_only = {DirName(exe)};
  // Drops what the first query cached for this path, so that the next one starts afresh.
  resetOwnershipCache();
  EXPECT_EQ(InstallDestinationWritable(sys).first, true);  // ~/.local/bin can be made
  // With no owning package, the advice falls back to the install script.
  EXPECT_EQ(ManualUpdateCommand(sys), "curl -fsSL https://raw.githubusercontent.com/larkpost/larkpost/main/install.sh | sh");
  EXPECT_FALSE(OwningPackageInstall(sys));
  // Not knowing the executable's path is an error, whereas the read-only case above was a false
  // without one.
  sys.ExecutablePath = []() -> Result<std::string> { return Fail("readlink: no such file"); };
  auto [ok, err] = InstallDestinationWritable(sys);
  EXPECT_FALSE(ok);
  ASSERT_TRUE(err);
}

TEST_F(InstallTest, RealDpkgQueryNamesTheOwner) {
  if (!LookPath("dpkg-query") || !FileExists("/usr/bin/xclip")) GTEST_SKIP() << "not a Debian system";
  sys.LookPath = LookPath;
  // The real query, with more time than the 2 s of the client: a loaded
  // test machine can be slow to read the package database.
  sys.RunCommand = [](const std::vector<std::string>& argv) -> Result<std::string> {
    LP_ASSIGN(RunResult r, RunCommand(Context::Background().WithTimeout(std::chrono::seconds(30)), argv));
    // Turns a nonzero exit into an error, as the fake does, since dpkg-query exits that way for a
    // path no package owns.
    if (!r.ok()) return Fail("exit status " + std::to_string(r.ExitCode));
    return r.Out;
  };
  read_only = {"/usr/bin"};  // as for a user who cannot write there
  auto owner = owningPackage("/usr/bin/xclip", sys);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->Manager, "dpkg");
  EXPECT_EQ(owner->Package, "xclip");
  EXPECT_EQ(owner->UpdateCommand(sys), "sudo apt update && sudo apt install --only-upgrade xclip");
  EXPECT_FALSE(owningPackage(root.Join("not-installed/larkpost"), sys));
}

// Check, download, verify, install and restart: the restart runs the newly
// installed program, which proves it is the new one.
TEST_F(InstallTest, FullUpdateCycle) {
  ReleaseSite site;
  test::PrivateTmp tmp;
  exe = OldExe("cycle");
  sys.DirWritable = ensureDirWritable;
  // The script prints its version and its arguments, so one line of output proves both which
  // program ran and what it was given.
  site.Publish("v2.0.0", "#!/bin/sh\necho \"larkpost v2.0.0 ran: $*\"\n");
  auto u = site.MakeUpdater();
  // Feed and downloads come from the site, while paths and file operations come from the fixture.
  u.Host = sys;
  auto check = u.Check("v1.0.0");
  ASSERT_OK(check);
  ASSERT_TRUE(check->Available);
  auto asset = u.Download(check->Latest);
  ASSERT_OK(asset);
  auto [res, err] = u.Install(*asset, exe);
  ASSERT_FALSE(err) << err->text();
  ASSERT_TRUE(res.Restartable);
  EXPECT_TRUE(tmp.Entries().empty());  // the download's directory is gone

  auto ctx = Context::Background().WithTimeout(std::chrono::seconds(10));
  auto ran_new = RunCommand(ctx, {res.ExecutablePath, "--restarted"});
  ASSERT_OK(ran_new);
  EXPECT_EQ(ran_new->ExitCode, 0);
  EXPECT_EQ(ran_new->Out, "larkpost v2.0.0 ran: --restarted\n");
}

}  // namespace
}  // namespace lp::update
