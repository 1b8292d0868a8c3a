/*
 * Opens a target by starting an external program, without staying until that program ends. Open
 * and OpenLocalFile both go through Launch, where Command chooses the program and arguments and
 * the Launcher finds its path and starts it. They differ afterwards: Open ignores how the process
 * ends, while OpenLocalFile listens briefly for an early failure.
 */
#include "browser/browser.h"

#include <chrono>
#include <future>
#include <thread>

#include "base/ignore.h"
#include "base/process.h"
#include "base/utf8.h"

namespace lp::browser {

Result<Started> StartDetached(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  StartOptions opts;
  opts.NewSession = true;  // away from our terminal and its signals
  LP_ASSIGN(Child child, Start(argv, opts));
  return Started{[child] { return child.Wait(); }};
}

namespace {

Result<Started> Launch(const std::string& configured, const std::string& target, const Launcher& launcher) {
  LP_ASSIGN(Invocation inv, Command(RuntimeOS(), configured, target));
  LP_ASSIGN(std::string path, launcher.LookPath(inv.Program));
  return launcher.Start(path, inv.Args);
}

}  // namespace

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
  // A leading '-' could be read as an option by the program. The test follows the trim, so " -x"
  // is caught too.
  if (t.front() == '-') return Fail("refusing to open browser target that starts with \"-\"");
  std::string program = TrimSpace(configured);
  // The configured text is one program name, not split at spaces, and it also serves systems that
  // have no default below.
  if (!program.empty()) return Invocation{program, {t}};
  if (system == "linux") return Invocation{"xdg-open", {t}};
  if (system == "darwin") return Invocation{"open", {t}};
  if (system == "windows") return Invocation{"rundll32", {"url.dll,FileProtocolHandler", t}};
  return Fail("opening a browser is unsupported on " + system);
}

Status Open(const std::string& configured, const std::string& target, const Launcher& launcher) {
  LP_ASSIGN(Started s, Launch(configured, target, launcher));
  if (s.wait) {
    // Waiting on a detached thread collects the child's exit without holding the caller.
    std::thread([w = std::move(s.wait)] { LP_IGNORE(w(), "the browser is on its own once started"); }).detach();
  }
  return Ok();
}

Status OpenLocalFile(const std::string& configured, const std::string& path, const Launcher& launcher) {
  LP_ASSIGN(Started s, Launch(configured, path, launcher));
  if (!s.wait) return Ok();
  // One background wait per call; the promise is its one-slot result, so the
  // waiter never blocks once we have stopped listening.
  auto done = std::make_shared<std::promise<Status>>();
  auto result = done->get_future();
  std::thread([w = std::move(s.wait), done] { done->set_value(w()); }).detach();
  // A result within 2 s is returned, failure included. A program still running then counts as
  // opened, and its later result goes unread.
  if (result.wait_for(std::chrono::seconds(2)) == std::future_status::ready) return result.get();
  return Ok();
}

}  // namespace lp::browser
