/*
 * Runs other programs, either to completion with captured output (RunCommand) or left running for
 * the caller (Start). Both find the executable, fork, and let ExecChild set up the child and exec
 * it. A close-on-exec status pipe tells the parent how that went: it closes silently on success
 * and carries an errno on failure. RunCommand then moves data through the pipes in one poll loop,
 * and kills the child's whole process group when the context ends.
 */
#include "base/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/sigpipe.h"
#include "base/xdg.h"

extern char** environ;

namespace lp {

namespace {
bool IsExecutable(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

struct Pipe {
  int r = -1, w = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0];
    w = fds[1];
    return true;
  }
  void close_all() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
    r = w = -1;
  }
};

// The errno of a failed step that the child wrote to the status pipe; 0
// when the exec succeeded (the pipe closed on exec). Closes the pipe.
int ExecErrno(Pipe& status) {
  // The parent's own write end must go first, or the read below would never see the end of the
  // pipe.
  if (status.w >= 0) ::close(status.w), status.w = -1;
  int failed[2] = {0, 0};
  ssize_t n;
  do n = ::read(status.r, failed, sizeof failed);
  while (n < 0 && errno == EINTR);
  status.close_all();
  // The child sends two ints, the failed step and its errno; only the errno is used.
  return n == sizeof failed ? failed[1] : 0;
}

std::vector<std::string> BuildEnv(const RunOptions& opts) {
  std::vector<std::string> env;
  if (!opts.ReplaceEnv) {
    for (char** e = environ; e && *e; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      std::string name = entry.substr(0, eq);
      bool overridden = false;
      for (const auto& o : opts.Env) {
        // The "=" is part of the comparison, so an override of PATHEXT doesn't remove PATH.
        // Entries that are overridden are left out here and come in from opts.Env at the end.
        if (o.compare(0, name.size() + 1, name + "=") == 0) overridden = true;
      }
      if (!overridden) env.push_back(std::move(entry));
    }
  }
  env.insert(env.end(), opts.Env.begin(), opts.Env.end());
  return env;
}

// Pointers to the strings, null-terminated, for execve.
std::vector<char*> CStrings(const std::vector<std::string>& v) {
  // The pointers borrow from v, which must stay alive and unchanged until the exec.
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& a : v) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

// Ignored signals and the signal mask survive an exec, so without this the new program would
// inherit them. SIGKILL and SIGSTOP can't be changed and are skipped.
void ResetAllSignals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs in the child between fork and exec, and never returns. Either branch below makes the child
// the leader of its own process group, which is what lets RunCommand kill it together with its
// descendants in that group.
[[noreturn]] void ExecChild(const ChildSetup& c) {
  if (c.NewSession) ::setsid();
  else ::setpgid(0, 0);
  if (c.ResetAllSignals) {
    ResetAllSignals();
  } else {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
  }
  if (c.Confine) c.Confine(c.ConfineArg);
  int devnull = -1;
  if (c.Stdin < 0 || c.Stdout < 0 || (c.Stderr < 0 && !c.KeepStderr)) devnull = ::open("/dev/null", O_RDWR);
  // The copy made by dup2 lacks close-on-exec, so the standard streams survive the exec while the
  // pipe ends they came from close. A stream without a descriptor gets /dev/null.
  auto put = [devnull](int fd, int target) {
    if (fd >= 0) ::dup2(fd, target);
    else if (devnull >= 0) ::dup2(devnull, target);
  };
  put(c.Stdin, 0);
  put(c.Stdout, 1);
  if (!c.KeepStderr) put(c.Stderr, 2);
  // The descriptors are marked, not closed, because StatusW must still work if the exec fails. The
  // loop stands in where the system call is refused.
  if (c.CloseOthers && ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 65536; ++fd) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // Must follow the marking above, which would otherwise set the flag on this descriptor again.
  if (c.Keep >= 3) (void)::fcntl(c.Keep, F_SETFD, 0);
  // Names the step under way, so that whichever one fails, its number goes out with errno.
  int failed[2] = {kChildStepChdir, 0};
  if (!c.Dir || c.Dir->empty() || ::chdir(c.Dir->c_str()) == 0) {
    failed[0] = kChildStepExec;
    ::execve(c.Exe, c.Argv, c.Envp);
  }
  failed[1] = errno;
  (void)!::write(c.StatusW, failed, sizeof failed);
  ::_exit(127);
}

Result<std::string> LookPath(const std::string& name) {
  if (name.empty()) return Fail(Error(kExecNotFound, "exec: no command"));
  // A name with a slash is taken as a path and is not searched for in PATH.
  if (name.find('/') != std::string::npos) {
    if (IsExecutable(name)) return name;
    return Fail(Error(kExecNotFound, "exec: " + name + ": " + kExecNotFound.Text));
  }
  const char* env_path = std::getenv("PATH");
  std::string p(env_path ? std::string_view(env_path) : std::string_view("/usr/local/bin:/usr/bin:/bin"));
  size_t start = 0;
  // The "<=" lets a trailing empty entry count. For "/a:" the first round ends at 2 and the second
  // starts at 3, the size, which gives an empty entry and so the current directory.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string_view dir = std::string_view(p).substr(start, end - start);
    std::string cand = JoinPath(dir.empty() ? std::string_view(".") : dir, name);
    if (IsExecutable(cand)) return cand;
    start = end + 1;
  }
  return Fail(Error(kExecNotFound, "exec: \"" + name + "\": " + kExecNotFound.Text));
}

Result<RunResult> RunCommand(const Context& ctx, const std::vector<std::string>& argv,
                             const RunOptions& opts) {
  if (argv.empty()) return Fail("exec: no command");
  LP_ASSIGN(std::string exe, LookPath(argv[0]));
  if (auto e = ctx.Err()) return Fail(*e);

  Pipe in, out, err, status;
  if (!out.open() || !err.open() || !status.open() || (opts.StdinData && !in.open())) {
    int e = errno;
    in.close_all(), out.close_all(), err.close_all(), status.close_all();
    return Fail(SysError("pipe", "", e));
  }
  // Built before the fork: in a child of a threaded process, allocating could block on a lock that
  // another thread held at that moment.
  std::vector<std::string> env = BuildEnv(opts);
  std::vector<char*> cargv = CStrings(argv), cenv = CStrings(env);

  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    in.close_all(), out.close_all(), err.close_all(), status.close_all();
    return Fail(SysError("fork", "", e));
  }
  if (pid == 0) {
    ExecChild({.Exe = exe.c_str(),
               .Argv = cargv.data(),
               .Envp = cenv.data(),
               .Stdin = opts.StdinData ? in.r : -1,
               .Stdout = out.w,
               .Stderr = err.w,
               .KeepStderr = opts.InheritStderr,
               .Dir = &opts.Dir,
               .StatusW = status.w});
  }
  ::setpgid(pid, pid);  // also from the parent, so the kill below never misses
  ::close(out.w), out.w = -1;
  ::close(err.w), err.w = -1;
  ::close(status.w), status.w = -1;
  // With the parent's copies of the child's ends closed, out.r and err.r reach their end once the
  // writers are gone, and writing to a child that stopped reading fails instead of filling the
  // pipe.
  if (in.r >= 0) ::close(in.r), in.r = -1;

  // Blocks until the child has either started the program or reported a failure.
  int exec_errno = ExecErrno(status);
  if (exec_errno != 0) {
    ::waitpid(pid, nullptr, 0);
    in.close_all(), out.close_all(), err.close_all();
    return Fail(SysError("exec", argv[0], exec_errno));
  }

  // A pipe that wakes the poll when the context is cancelled.
  Pipe wake;
  wake.open();
  auto token = ctx.OnCancel([w = wake.w] {
    char c = 1;
    (void)!::write(w, &c, 1);
  });

  RunResult res;
  std::string_view to_write = opts.StdinData ? std::string_view(*opts.StdinData) : std::string_view();
  size_t written = 0;
  // With empty input the pipe closes at once, so the child reads an end of file.
  if (in.w >= 0 && to_write.empty()) ::close(in.w), in.w = -1;
  // A blocking write could deadlock: this process stuck on a full input pipe, the child stuck on
  // output nobody drains.
  if (in.w >= 0) ::fcntl(in.w, F_SETFL, O_NONBLOCK);
  bool killed = false;
  while (out.r >= 0 || err.r >= 0) {
    struct pollfd fds[4];
    int n = 0;
    int iout = -1, ierr = -1, iin = -1;
    if (out.r >= 0) iout = n, fds[n++] = {out.r, POLLIN, 0};
    if (err.r >= 0) ierr = n, fds[n++] = {err.r, POLLIN, 0};
    if (in.w >= 0) iin = n, fds[n++] = {in.w, POLLOUT, 0};
    if (wake.r >= 0) fds[n++] = {wake.r, POLLIN, 0};
    int timeout = -1;
    if (auto rem = ctx.Remaining()) {
      // The cast rounds down, so 1 is added: 2.7 ms left polls for 3, not for 2 and then 0.
      timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(*rem).count()) + 1;
    }
    int r = ::poll(fds, n, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (ctx.Done()) {
      ::kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    if (r <= 0) continue;
    char buf[65536];
    // One read per round. A hang-up also leads to a read, because data may still be in the pipe;
    // the end is closed only when read returns 0 or fails.
    auto drain = [&](int idx, Pipe& p, std::string& dst) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t k = ::read(p.r, buf, sizeof buf);
      if (k < 0 && errno == EINTR) return;
      if (k <= 0) {
        ::close(p.r), p.r = -1;
        return;
      }
      // Output beyond the limit is read and dropped, so the child doesn't block on a full pipe.
      // With MaxOutput 10, 8 bytes held and 5 read, 2 are kept.
      size_t room = dst.size() < opts.MaxOutput ? opts.MaxOutput - dst.size() : 0;
      dst.append(buf, std::min(room, static_cast<size_t>(k)));
    };
    drain(iout, out, res.Out);
    drain(ierr, err, res.Err);
    if (iin >= 0 && (fds[iin].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // A program that exits without reading all its input must not
      // take this process with it.
      NoSigPipe quiet;
      ssize_t k = ::write(in.w, to_write.data() + written, to_write.size() - written);
      if (k > 0) written += static_cast<size_t>(k);
      // A child that closed its input is no error: the rest counts as written, and the pipe is
      // closed below.
      if (k < 0 && errno != EAGAIN && errno != EINTR) written = to_write.size();
      if (written >= to_write.size()) ::close(in.w), in.w = -1;
    }
  }
  in.close_all(), out.close_all(), err.close_all();
  // A program can close its output and go on running: the deadline and a
  // cancellation still end it.
  int wstatus = 0;
  bool reaped = false;
  // Checks without blocking, with pauses of 1, 2, 4 and so on up to 50 ms, so a quick exit is
  // noticed soon and a long run costs little. The wake pipe cuts a pause short on cancellation.
  for (int nap = 1; !killed;) {
    pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) {
      reaped = w == pid;
      break;
    }
    if (ctx.Done()) {
      ::kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    int timeout = nap;
    if (auto rem = ctx.Remaining()) {
      timeout = std::min(timeout, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(*rem).count()) + 1);
    }
    struct pollfd p = {wake.r, POLLIN, 0};
    ::poll(&p, wake.r >= 0 ? 1 : 0, timeout);
    nap = std::min(nap * 2, 50);
  }
  // The callback holds a bare descriptor number, so it goes before the pipe closes; otherwise a
  // late cancel could write to whatever reused that number.
  ctx.RemoveOnCancel(token);
  wake.close_all();
  // Collects a killed child, so that it doesn't stay behind as a zombie.
  while (!reaped && ::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // Grandchildren that kept the pipes open are gone with the group.
  if (killed) {
    auto e = ctx.Err().value_or(Error(kCanceled));
    return Fail(Error("run " + argv[0] + ": " + e.text(), e));
  }
  if (WIFEXITED(wstatus)) {
    res.ExitCode = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    res.Signal = WTERMSIG(wstatus);
  }
  return res;
}

namespace {
// An unnamed file holding data, positioned at its start.
Result<int> AnonymousFile(std::string_view data) {
  int fd = -1;
#ifdef MFD_CLOEXEC
  fd = ::memfd_create("lark-stdin", MFD_CLOEXEC);
#endif
  if (fd < 0) {
    // The fallback file loses its name at once and disappears with its last descriptor.
    std::string tmpl = JoinPath(TempDir(), "lark-stdin-XXXXXX");
    fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return Fail(SysError("create", tmpl, errno));
    ::unlink(tmpl.c_str());
  }
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return Fail(SysError("write", "stdin", e));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}
}  // namespace

// Returns as soon as the program has started, with no context or time limit on it. The child gets
// this process's environment, and the caller reaps it through Child::Wait.
Result<Child> Start(const std::vector<std::string>& argv, const StartOptions& opts) {
  if (argv.empty()) return Fail("exec: no command");
  LP_ASSIGN(std::string exe, LookPath(argv[0]));
  int in = -1;
  if (opts.StdinData) {
    LP_ASSIGN(in, AnonymousFile(*opts.StdinData));
  }
  std::vector<char*> cargv = CStrings(argv);
  Pipe status;
  if (!status.open()) {
    int e = errno;
    if (in >= 0) ::close(in);
    return Fail(SysError("pipe", "", e));
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    if (in >= 0) ::close(in);
    status.close_all();
    return Fail(SysError("fork", "", e));
  }
  if (pid == 0) {
    ExecChild({.Exe = exe.c_str(),
               .Argv = cargv.data(),
               .Envp = environ,
               .Stdin = in,
               .NewSession = opts.NewSession,
               .StatusW = status.w});
  }
  if (in >= 0) ::close(in);
  if (int exec_errno = ExecErrno(status); exec_errno != 0) {
    ::waitpid(pid, nullptr, 0);
    return Fail(SysError("exec", argv[0], exec_errno));
  }
  return Child{pid, BaseName(exe)};
}

// Succeeds only on exit status 0; otherwise the error reads like "name: exit status 3" or "name:
// signal: 9". Call it once, as the wait reaps the process and its pid is then free for reuse.
Status Child::Wait() const {
  int ws = 0;
  while (::waitpid(Pid, &ws, 0) < 0) {
    if (errno != EINTR) return Fail(SysError("wait", Name, errno));
  }
  if (WIFEXITED(ws) && WEXITSTATUS(ws) == 0) return Ok();
  if (WIFEXITED(ws)) return Fail(Name + ": exit status " + std::to_string(WEXITSTATUS(ws)));
  return Fail(Name + ": signal: " + std::to_string(WTERMSIG(ws)));
}

}  // namespace lp
