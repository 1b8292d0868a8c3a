/*
 * Exercises the base helpers: error chains, path cleaning, quoting and durations, UTF-8 repair and
 * case folding, contexts, file writes and child processes. Most tests compare results with fixed
 * tables or with what the file system and a real shell report. Timing checks use bounds far from
 * both the expected and the failing duration, so a slow machine does not upset them. Some tests
 * change process-wide state such as the umask, the file size limit or a signal handler, and so
 * must not run beside others in the same process.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/gotext.h"
#include "base/process.h"
#include "base/utf8.h"
#include "support/status.h"
#include "support/testsupport.h"

using lp::test::FailsWith;

using namespace std::chrono_literals;

// POSIX leaves this declaration to the program; it is passed to ExecChild as the child's
// environment.
extern char** environ;

namespace lp {
namespace {

// Serves as an error kind and, through its address, as a key for context values.
const ErrorKind kTestKind{"test: sentinel"};

TEST(Error, WrapKeepsTextAndKindThroughTheChain) {
  Error inner(kTestKind);
  Error outer = Error::Wrap("open db", Error::Wrap("read", inner));
  EXPECT_EQ(outer.text(), "open db: read: test: sentinel");
  EXPECT_TRUE(outer.Is(kTestKind));
  EXPECT_FALSE(outer.Is(kCanceled));
  struct Detail { int n; };
  Error withDetail("partial");
  withDetail.WithDetail(Detail{7});
  Error wrapped = Error::Wrap("move", withDetail);
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(wrapped.As<Detail>(), nullptr);
  EXPECT_EQ(wrapped.As<Detail>()->n, 7);
}

// Works on the text alone, so none of these paths need exist. In "a/../../b" the first ".."
// cancels "a" and the second has nothing left to cancel, so it stays; at the root a surplus ".."
// is dropped.
TEST(Fs, CleanPathResolvesDotsLexically) {
  struct {
    const char *in, *want;
  } cases[] = {
      {"", "."},           {"a/./b", "a/b"},       {"a//b/", "a/b"},     {"a/../../b", "../b"},
      {"/../a", "/a"},     {"/a/b/../../..", "/"}, {"./", "."},          {"../../x/..", "../.."},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(GoText, QuoteAndDurations) {
  struct { std::string in, want; } quotes[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\n", "\"tab\\tnl\\n\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xC2\xA0", "\"\\u00a0\""},
  };
  for (auto& q : quotes) EXPECT_EQ(Quote(q.in), q.want) << q.in;

  // Hours are the largest unit, so 72 hours do not become days, and a zero seconds part is kept,
  // as in "1m0s". Below one second the unit shrinks to ms or ns.
  struct { std::chrono::nanoseconds d; std::string want; } durs[] = {
      {0s, "0s"}, {60s, "1m0s"}, {1500ms, "1.5s"}, {250ms, "250ms"}, {3661s, "1h1m1s"},
      {-2s, "-2s"}, {std::chrono::nanoseconds(12), "12ns"}, {1200us, "1.2ms"},
      {std::chrono::hours(72) + 3min + 500ms, "72h3m0.5s"},
  };
  for (auto& d : durs) {
    EXPECT_EQ(FormatDuration(d.d), d.want);
    // Each text is parsed back and must give the same duration, which ties FormatDuration and
    // ParseDuration together.
    std::chrono::nanoseconds back;
    ASSERT_TRUE(ParseDuration(d.want, back)) << d.want;
    EXPECT_EQ(back, d.d) << d.want;
  }
  std::chrono::nanoseconds junk;
  EXPECT_FALSE(ParseDuration("5 minutes", junk));
  EXPECT_FALSE(ParseDuration("", junk));
}

TEST(UTF8, RepairAndSanitise) {
  EXPECT_TRUE(ValidUTF8("h\xC3\xA9llo"));
  EXPECT_FALSE(ValidUTF8("\xC3"));
  EXPECT_FALSE(ValidUTF8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(ValidUTF8("\xC0\xAF"));      // overlong
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xFF escape.
  EXPECT_EQ(ToValidUTF8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // The length of 13 is given because the text holds a NUL. NUL, CR and ESC are dropped, tab and
  // LF stay, and the invalid byte becomes U+FFFD; the harmless rest of the escape sequence, "[0m",
  // remains as text.
  EXPECT_EQ(SanitizeText(std::string("a\0b\tc\r\nd\x1b[0m\xFF", 13)), "ab\tc\nd[0m\xEF\xBF\xBD");
  // Byte 3 falls inside the second two-byte letter, so the cut moves back to 2 bytes rather than
  // leave half a letter.
  EXPECT_EQ(TruncateBytes("\xC3\xA9\xC3\xA9", 3), "\xC3\xA9");
  EXPECT_EQ(TrimSpace("\xC2\xA0 x y\t\n"), "x y");
  EXPECT_EQ(RuneCount("\xE2\x82\xAC" "a"), 2u);
}

TEST(UTF8, CaseFoldingCoversAllOfUnicode) {
  struct Case {
    const char *a, *b;
    bool equal;
  } cases[] = {
      {"Thanks", "THANKS", true},
      {"Ärger", "ÄRGER", true},
      {"Çok Teşekkürler", "çok teşekkürler", true},
      {"Благодарю", "БЛАГОДАРЮ", true},
      {"ΟΔΟΣ", "οδος", true},
      {"οδοσ", "οδος", true},                   // the two small sigmas
      {"\xE2\x84\xAA" "elvin", "kelvin", true},  // the Kelvin sign
      {"ſtraße", "STRAẞE", true},
      {"Straße", "Strasse", false},              // simple folding: one letter for one
      {"İstanbul", "istanbul", false},           // a Turkic fold only
      {"ı", "I", false},
      {"Got it", "Got  it", false},
      {"a\xFF", "A\xFF", true},                  // invalid bytes compare as they are
      {"a\xFF", "a\xFE", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
  EXPECT_EQ(FoldCase("ÄRGER Straße"), "ärger straße");
  EXPECT_EQ(FoldCase("MiXeD"), "mixed");
}

TEST(Context, CancelPropagatesAndDeadlinesExpire) {
  auto [parent, cancel] = Context::Background().WithTimeout(1h).WithCancel();
  // The cancel has to pass through a timeout and a value layer to reach the grandchild, and the
  // value has to be visible one level further down.
  auto child = parent.WithTimeout(1h).WithValue(&kTestKind, 42);
  auto [grandchild, cancel2] = child.WithCancel();
  int fired = 0;
  grandchild.OnCancel([&] { fired++; });
  EXPECT_FALSE(grandchild.Done());
  ASSERT_NE(grandchild.Value(&kTestKind), nullptr);
  EXPECT_EQ(std::any_cast<int>(*grandchild.Value(&kTestKind)), 42);
  cancel();
  EXPECT_TRUE(grandchild.Done());
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(grandchild.Err()->Is(kCanceled));
  // Cancelling a context that has already ended must not run its callbacks a second time.
  cancel2();
  EXPECT_EQ(fired, 1);

  auto short_ctx = Context::Background().WithTimeout(20ms);
  // SleepFor returns true when the context ends the sleep early, here after 20 ms instead of 10 s.
  EXPECT_TRUE(short_ctx.SleepFor(10s));
  EXPECT_TRUE(short_ctx.Err()->Is(kDeadlineExceeded));

  // A cancel wakes a sleeper at once.
  auto [sleeper, wake] = Context::Background().WithCancel();
  std::thread t([w = wake] {
    std::this_thread::sleep_for(20ms);
    w();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleeper.SleepFor(30s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  t.join();
}

// A waker that writes to a pipe its owner closes after unregistering it:
// the owner must not get past RemoveOnCancel while a cancel on another
// thread is still inside the waker.
TEST(Context, RemovingACallbackWaitsUntilItHasRun) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::atomic<bool> entered{false}, release{false}, finished{false};
  // The callback holds itself open until released, so the test decides how long the cancel stays
  // inside it.
  auto token = ctx.OnCancel([&] {
    entered = true;
    while (!release) std::this_thread::sleep_for(1ms);
    finished = true;
  });
  std::thread canceller([c = cancel] { c(); });
  while (!entered) std::this_thread::sleep_for(1ms);
  std::atomic<bool> finished_when_removed{false};
  std::thread owner([&, c = ctx] {
    c.RemoveOnCancel(token);
    // Read straight after RemoveOnCancel returns: had it not waited for the callback, this would
    // still be false.
    finished_when_removed = finished.load();
  });
  // Gives the owner time to get into RemoveOnCancel while the callback is still held.
  std::this_thread::sleep_for(20ms);
  release = true;
  owner.join();
  canceller.join();
  EXPECT_TRUE(finished_when_removed);

  // A callback may unregister itself, and removing one that never ran
  // keeps it from running.
  auto [ctx2, cancel2] = Context::Background().WithCancel();
  std::uint64_t self = 0;
  int ran = 0;
  // The token is only known once OnCancel returns, so the callback takes it by reference; nothing
  // cancels ctx2 before it is assigned. Waiting for its own end here would deadlock, so removal
  // from inside the callback must return at once.
  self = ctx2.OnCancel([&, c = ctx2] {
    ++ran;
    c.RemoveOnCancel(self);
  });
  // Adds 100 so that a wrong run shows in the total as 101 rather than 1.
  auto never = ctx2.OnCancel([&] { ran += 100; });
  ctx2.RemoveOnCancel(never);
  cancel2();
  EXPECT_EQ(ran, 1);
}

TEST(Fs, AtomicWriteReplacesWholeFileWithPrivateMode) {
  test::TempDir dir;
  std::string sub = dir.Join("a/b");
  ASSERT_OK(EnsureDir(sub, 0700));
  struct stat st;
  ASSERT_EQ(::stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string file = sub + "/config.toml";
  ASSERT_OK(WriteFileAtomic(file, "one"));
  ASSERT_OK(WriteFileAtomic(file, "two"));
  EXPECT_EQ(ReadFile(file).value(), "two");
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing left behind but the file itself.
  int entries = 0;
  // A temporary file left over from either write would raise the count above 1.
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(sub)) entries++;
  EXPECT_EQ(entries, 1);
  // A missing directory fails and creates nothing.
  auto bad = WriteFileAtomic(dir.Join("missing/x"), "data");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(FileExists(dir.Join("missing")));
  EXPECT_THAT(ReadFile(dir.Join("nope")), FailsWith(kNotExist));
  // A file where a directory should be.
  test::WriteTextFile(dir.Join("plain"), "x");
  EXPECT_FALSE(EnsureDir(dir.Join("plain/sub")));
}

TEST(Fs, ExclusiveWriteNeverReplacesAndNeverLeavesHalfAFile) {
  test::TempDir dir;
  const std::string file = dir.Join("report.txt");
  ::umask(077);
  // Under the umask of 077 a plain create would turn 0640 into 0600.
  ASSERT_OK(WriteFileExclusive(file, "whole text\n", 0640));
  EXPECT_EQ(ReadFile(file).value(), "whole text\n");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "exactly the mode asked for, whatever the umask";
  ::umask(022);

  // An existing file, or a link in its place, is left as it is.
  auto again = WriteFileExclusive(file, "other");
  EXPECT_THAT(again, FailsWith(kExist));
  EXPECT_EQ(again.error().text(), "create " + file + ": file exists");
  EXPECT_EQ(ReadFile(file).value(), "whole text\n");
  const std::string target = dir.Join("target"), link = dir.Join("link.txt");
  // The link dangles on purpose: a create that followed it would succeed and make the target
  // appear.
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_THAT(WriteFileExclusive(link, "through the link"), FailsWith(kExist));
  EXPECT_FALSE(FileExists(target));
  EXPECT_FALSE(WriteFileExclusive(dir.Join("missing/x.txt"), "x"));

  // A write that stops halfway takes the file away again.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going past the file size limit raises SIGXFSZ, which kills the process by default. Ignored, it
  // lets the write fail with an error instead.
  auto prev = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, so the process may raise it again afterwards.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto cut = WriteFileExclusive(dir.Join("cut.txt"), "more than four bytes");
  ::setrlimit(RLIMIT_FSIZE, &old);
  // Limit and handler are put back before any assertion, since a failing ASSERT leaves the test
  // and later tests would inherit them.
  std::signal(SIGXFSZ, prev);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().text().starts_with("write " + dir.Join("cut.txt") + ": ")) << cut.error().text();
  EXPECT_FALSE(FileExists(dir.Join("cut.txt")));
}

TEST(Process, RunsArgvWithoutShellAndKillsOnDeadline) {
  auto ctx = Context::Background().WithTimeout(10s);
  RunOptions opts;
  opts.StdinData = "hello";
  // A non-zero exit is still a successful run; the status is in ExitCode, and an error means that
  // the program could not be run or was stopped.
  auto r = RunCommand(ctx, {"sh", "-c", "cat; echo err >&2; exit 3"}, opts);
  ASSERT_OK(r);
  EXPECT_EQ(r->Out, "hello");
  EXPECT_EQ(r->Err, "err\n");
  EXPECT_EQ(r->ExitCode, 3);

  // Arguments are never interpreted by a shell.
  auto echo = RunCommand(ctx, {"echo", "$(id)", "; rm -rf /"});
  ASSERT_OK(echo);
  EXPECT_EQ(echo->Out, "$(id) ; rm -rf /\n");

  auto missing = RunCommand(ctx, {"no-such-program-larkpost"});
  ASSERT_THAT(missing, FailsWith(kExecNotFound));

  // The whole group dies at the deadline, grandchildren included, also
  // when the program closed its output first.
  for (const char* script : {"sleep 30 & sleep 30", "exec >&- 2>&-; sleep 30"}) {
    auto start = std::chrono::steady_clock::now();
    auto slow = RunCommand(Context::Background().WithTimeout(200ms), {"sh", "-c", script});
    ASSERT_FALSE(slow) << script;
    EXPECT_THAT(slow, FailsWith(kDeadlineExceeded)) << script;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << script;
  }

  // A program that exits without reading its input is an exit status,
  // not a SIGPIPE that kills the caller.
  RunOptions big;
  // 4 MiB is far more than a pipe normally buffers, so the caller is still writing when the shell
  // exits.
  big.StdinData = std::string(4 << 20, 'x');
  auto early = RunCommand(ctx, {"sh", "-c", "exit 4"}, big);
  ASSERT_OK(early);
  EXPECT_EQ(early->ExitCode, 4);

  RunOptions env;
  env.Env = {"LARKPOST_TEST_VAR=set"};
  auto e = RunCommand(ctx, {"sh", "-c", "printf %s \"$LARKPOST_TEST_VAR\""}, env);
  ASSERT_OK(e);
  EXPECT_EQ(e->Out, "set");
}

TEST(Process, StartFeedsStdinAndWaitsForTheProgramOnly) {
  test::TempDir dir;
  std::string out = dir.Join("got");
  StartOptions opts;
  opts.StdinData = "clip text";
  // The program leaves a helper behind that keeps stdin and stdout open,
  // as xclip does; Wait still returns when the program itself ends.
  auto start = std::chrono::steady_clock::now();
  // The shell exits as soon as the copy is done, while its background sleep keeps the inherited
  // streams for 30 s.
  auto c = Start({"sh", "-c", "cat > " + out + "; sleep 30 & exit 0"}, opts);
  ASSERT_OK(c);
  EXPECT_TRUE(c->Wait());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(ReadFile(out).value(), "clip text");

  auto bad = Start({"sh", "-c", "exit 3"});
  ASSERT_TRUE(bad);
  // Start itself succeeds here, as the program did launch; its exit status only appears in Wait. A
  // program that cannot be found is reported by Start.
  EXPECT_EQ(bad->Wait().error().text(), "sh: exit status 3");
  EXPECT_THAT(Start({"no-such-program-larkpost"}), FailsWith(kExecNotFound));

  // Signals blocked in the calling thread are not blocked in the program.
  sigset_t usr1, saved;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  // A signal mask is inherited through fork and exec. If Start did not reset it, the shell's
  // SIGUSR1 would stay pending and the shell would exit with 0 instead of dying from the signal.
  pthread_sigmask(SIG_BLOCK, &usr1, &saved);
  auto sig = Start({"sh", "-c", "kill -USR1 $$; exit 0"});
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->Wait().error().text(), "sh: signal: " + std::to_string(SIGUSR1));
}

// What a spawner's child does before its program runs: its confinement
// first, then its streams, no other descriptor of ours, its directory; a
// step that fails is reported with its errno.
TEST(Process, ExecChildSetsUpTheChildAndReportsTheStepThatFailed) {
  test::TempDir dir;
  struct Run {
    std::string out;
    // The step that failed and its errno, as ExecChild writes them to the status pipe; both stay 0
    // on success.
    int failed[2] = {0, 0};
  };
  // Takes the setup by value, so each run gets its own pipes and the caller's copy is unchanged.
  auto run = [](ChildSetup c) {
    int out[2], status[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // Close-on-exec makes success visible: a successful exec closes the child's write end, and the
    // parent reads an end of file with no record.
    EXPECT_EQ(::pipe2(status, O_CLOEXEC), 0);
    c.Stdout = out[1];
    c.StatusW = status[1];
    pid_t pid = ::fork();
    if (pid == 0) ExecChild(c);
    ::close(out[1]);
    ::close(status[1]);
    Run r;
    char buf[4096];
    // The loop ends only when no write end is left open, which is why the parent has closed its
    // own copies first.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
    // Exactly one of the two must happen: a complete failure record with no output, or output with
    // no record.
    EXPECT_EQ(::read(status[0], r.failed, sizeof r.failed) == sizeof r.failed, r.out.empty());
    ::close(out[0]);
    ::close(status[0]);
    ::waitpid(pid, nullptr, 0);
    return r;
  };
  // dup clears the close-on-exec flag, so this descriptor reaches the program unless ExecChild
  // closes it.
  const int leak = ::dup(2);  // no close-on-exec
  ASSERT_GT(leak, 2);
  const std::string script = "echo $(ls /proc/self/fd); pwd";
  std::vector<std::string> args = {"/bin/sh", "-c", script};
  std::vector<char*> argv;
  // These pointers lead into args, which must stay unchanged for as long as argv is used.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string wd = dir.path();
  ChildSetup c{.Exe = "/bin/sh", .Argv = argv.data(), .Envp = environ, .Dir = &wd};
  Run open = run(c);
  // The spaces around both sides keep descriptor 4, say, from matching inside 14.
  EXPECT_NE((" " + open.out).find(" " + std::to_string(leak) + " "), std::string::npos) << open.out;

  int confined[2];
  ASSERT_EQ(::pipe2(confined, O_CLOEXEC), 0);
  c.CloseOthers = true;
  // The write end of this pipe is among the descriptors that CloseOthers shuts, so "held" can only
  // arrive if the confinement step runs before the closing.
  c.Confine = [](const void* fd) { (void)!::write(*static_cast<const int*>(fd), "held", 4); };
  c.ConfineArg = &confined[1];
  Run closed = run(c);
  ::close(confined[1]);
  char held[8] = {};
  EXPECT_EQ(::read(confined[0], held, sizeof held), 4);
  ::close(confined[0]);
  EXPECT_EQ(std::string(held), "held");
  EXPECT_EQ(closed.out, "0 1 2 3\n" + wd + "\n");  // 3: the listing's own
  ::close(leak);

  const std::string gone = dir.Join("gone");
  c.Dir = &gone;
  Run noDir = run(c);
  EXPECT_EQ(std::pair(noDir.failed[0], noDir.failed[1]), std::pair(kChildStepChdir, ENOENT));
  c.Dir = &wd;
  // The directory is valid again, so the child gets past that step and fails at exec.
  c.Exe = "/no/such/program";
  Run noExe = run(c);
  EXPECT_EQ(std::pair(noExe.failed[0], noExe.failed[1]), std::pair(kChildStepExec, ENOENT));
}

}  // namespace
}  // namespace lp
