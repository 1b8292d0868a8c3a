#include "browser/browser.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "base/utf8.h"

namespace lp::browser {

namespace {

Result<Started> StartDefault(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return Fail(SysError("pipe", "", errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(status_pipe[0]), ::close(status_pipe[1]);
    return Fail(SysError("fork", "", e));
  }
  if (pid == 0) {
    ::setsid();  // away from our terminal and its signals
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) ::dup2(devnull, 0), ::dup2(devnull, 1), ::dup2(devnull, 2);
    ::execv(path.c_str(), cargv.data());
    int e = errno;
    (void)!::write(status_pipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(status_pipe[1]);
  int exec_errno = 0;
  ssize_t n;
  do n = ::read(status_pipe[0], &exec_errno, sizeof exec_errno);
  while (n < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  if (n == sizeof exec_errno && exec_errno != 0) {
    ::waitpid(pid, nullptr, 0);
    return Fail(SysError("exec", path, exec_errno));
  }
  std::string name = BaseName(path);
  Started s;
  s.wait = [pid, name]() -> Status {
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0) {
      if (errno != EINTR) return Fail(SysError("wait", name, errno));
    }
    if (WIFEXITED(ws) && WEXITSTATUS(ws) == 0) return Ok();
    if (WIFEXITED(ws)) return Fail(name + ": exit status " + std::to_string(WEXITSTATUS(ws)));
    return Fail(name + ": signal: " + std::to_string(WTERMSIG(ws)));
  };
  return s;
}

Result<Started> Launch(const std::string& configured, const std::string& target) {
  LP_ASSIGN(Invocation inv, Command(RuntimeOS(), configured, target));
  LP_ASSIGN(std::string path, lookPath(inv.program));
  return startProcess(path, inv.args);
}

}  // namespace

std::function<Result<std::string>(const std::string& name)> lookPath = [](const std::string& name) {
  return LookPath(name);
};
std::function<Result<Started>(const std::string&, const std::vector<std::string>&)> startProcess = StartDefault;

std::string RuntimeOS() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__FreeBSD__)
  return "freebsd";
#elif defined(__OpenBSD__)
  return "openbsd";
#elif defined(__NetBSD__)
  return "netbsd";
#elif defined(_WIN32)
  return "windows";
#else
  return "unknown";
#endif
}

Result<Invocation> Command(const std::string& system, const std::string& configured, const std::string& target) {
  std::string t = TrimSpace(target);
  if (t.empty()) return Fail(kEmptyTarget);
  if (t.front() == '-') return Fail("refusing to open browser target that starts with \"-\"");
  std::string program = TrimSpace(configured);
  if (!program.empty()) return Invocation{program, {t}};
  if (system == "linux") return Invocation{"xdg-open", {t}};
  if (system == "darwin") return Invocation{"open", {t}};
  if (system == "windows") return Invocation{"rundll32", {"url.dll,FileProtocolHandler", t}};
  return Fail("opening a browser is unsupported on " + system);
}

Status Open(const std::string& configured, const std::string& target) {
  LP_ASSIGN(Started s, Launch(configured, target));
  if (s.wait) std::thread([w = std::move(s.wait)] { (void)w(); }).detach();
  return Ok();
}

Status OpenLocalFile(const std::string& configured, const std::string& path) {
  LP_ASSIGN(Started s, Launch(configured, path));
  if (!s.wait) return Ok();
  // One background wait per call; the promise is its one-slot result, so the
  // waiter never blocks once we have stopped listening.
  auto done = std::make_shared<std::promise<Status>>();
  auto result = done->get_future();
  std::thread([w = std::move(s.wait), done] { done->set_value(w()); }).detach();
  if (result.wait_for(std::chrono::seconds(2)) == std::future_status::ready) return result.get();
  return Ok();
}

}  // namespace lp::browser
