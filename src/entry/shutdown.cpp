// The way out: the "Safely Quitting..." indicator, the client's shutdown
// steps, the panic guard and the restart into a freshly installed executable.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "base/fs.h"
#include "config/keychain.h"
#include "entry/entry.h"

namespace lp::entry {

namespace {

constexpr std::string_view kQuitting = "Safely Quitting...";
// A sweep of 23 frames takes 23 x 85 ms, just under two seconds.
constexpr auto kFrameInterval = std::chrono::milliseconds(85);

// A write may take only part of the text, so the loop drops what was written and goes on with the
// rest. A call interrupted by a signal is tried again.
void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // failures to print are ignored
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Atomic because the terminate handler can run on any thread while StartClient sets or clears the
// pointer. It does not own the configuration.
std::atomic<const config::Config*> panic_config{nullptr};

std::string RedactForPanic(std::string_view text, const config::Config* cfg) {
  if (!cfg) cfg = panic_config.load();
  // Registered secrets (tokens, plugin secrets) are redacted even before a
  // configuration is loaded.
  return cfg ? config::RedactSecrets(text, *cfg) : config::RedactSecrets(text, config::Config{});
}

// Rethrowing is the way to reach the type behind an exception_ptr. There may be no exception at
// all, for example when a thread object is destroyed while still joinable.
std::string CurrentExceptionText() {
  std::exception_ptr ep = std::current_exception();
  if (!ep) return "terminate called without an active exception";
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// A terminate handler must not return. _exit leaves without destructors or stdio flushing, which
// could wait on locks held by other threads; for the same reason the line goes out by a plain
// write.
[[noreturn]] void OnTerminate() {
  std::string line = "panic: " + RedactForPanic(CurrentExceptionText(), nullptr) + "\n";
  WriteAll(2, line);
  ::_exit(1);
}

}  // namespace

// A highlight moves over the 18 letters, fading from g = 4 at position p to 0 four letters away.
// At frame 0 the first letter gets 240;253;253 and the fifth the base 100;185;205. At p = 21 and
// 22 no letter is lit, a short pause before the next sweep. The leading codes return to the line's
// start and erase it, so each frame replaces the last.
std::string renderShutdownFrame(int frame) {
  std::string out = "\r\x1b[2K";
  int p = frame % 23;
  for (int i = 0; i < static_cast<int>(kQuitting.size()); i++) {
    int g = std::max(0, 4 - std::abs(i - p));
    out += fmt::format("\x1b[38;2;{};{};{}m{}", 100 + 35 * g, 185 + 17 * g, 205 + 12 * g, kQuitting[i]);
  }
  out += "\x1b[0m";
  return out;
}

// A descriptor passed in stays the caller's and is not closed. A negative one selects the
// controlling terminal, which works even with standard output redirected, and standard output is
// the fallback.
ShutdownIndicator::ShutdownIndicator(int fd) {
  if (fd >= 0) {
    fd_ = fd;
  } else {
    fd_ = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0) close_fd_ = true;
    else fd_ = STDOUT_FILENO;
  }
  // Started last, because Loop reads fd_ and close_fd_ straight away.
  worker_ = std::thread([this] { Loop(); });
}

ShutdownIndicator::~ShutdownIndicator() { Stop(); }

void ShutdownIndicator::Loop() {
  int frame = 0;
  WriteAll(fd_, renderShutdownFrame(frame++));
  auto next = std::chrono::steady_clock::now() + kFrameInterval;
  std::unique_lock lock(mu_);
  // The lock is released while a frame is written, so Stop need not wait for the terminal to set
  // its flag. The predicate is tested before each wait, so a stop during a write is noticed.
  // Deadlines advance by a fixed step, which keeps write time from adding up.
  while (!cv_.wait_until(lock, next, [this] { return stop_; })) {
    lock.unlock();
    WriteAll(fd_, renderShutdownFrame(frame++));
    next += kFrameInterval;
    lock.lock();
  }
  lock.unlock();
  // The closing line ends in a newline, so later messages start on a line of their own.
  WriteAll(fd_, fmt::format("\r\x1b[2K{}\x1b[0m\n", kQuitting));
  if (close_fd_) ::close(fd_);
}

// An error report, the exit step and the destructor may each call this; the first call does the
// work. Setting the flag under the mutex prevents a lost wake-up, and after the join no further
// frame can be written.
void ShutdownIndicator::Stop() {
  std::call_once(once_, [this] {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
  });
}

std::unique_ptr<ShutdownIndicator> startShutdownIndicator() { return std::make_unique<ShutdownIndicator>(); }

// Each flush is tried even if the one before failed. Failures are only reported: the status stays
// 0 and a restart still goes ahead.
RunResult shutdownClient(ClientShutdown& model, const config::Config& cfg, std::FILE* err,
                         std::unique_ptr<ShutdownIndicator>& indicator,
                         const std::function<std::unique_ptr<ShutdownIndicator>()>& start_indicator) {
  model.ReleaseTerminalImages();
  std::string restart = model.RestartExecPath();
  // A restart shows no indicator, even with work pending, though that work is still flushed below.
  if (restart.empty() &&
      (model.QuitActivated() || model.HasPendingDestructiveActions() || model.HasPendingSends())) {
    indicator = start_indicator();
  }
  auto report = [&](const char* what, const Error& e) {
    // The animation must end first, or its next frame would erase the message. It is not started
    // again for the remaining steps.
    if (indicator) indicator->Stop();
    std::fprintf(err, "%s %s\n", what, config::RedactSecrets(e.text(), cfg).c_str());
    std::fflush(err);
  };
  if (auto st = model.FlushComposeDraft(); !st) report("compose draft save failed:", st.error());
  if (auto st = model.FlushPendingDestructiveActions(); !st) report("pending message action failed:", st.error());
  if (auto st = model.FlushPendingSends(); !st) report("pending send failed:", st.error());
  return {0, restart};
}

// Catches only what is thrown on the calling thread; an exception that escapes another thread
// reaches OnTerminate. Cancel runs before anything is printed, and its own exception is reported
// without hiding the first.
int guardPanics(const std::function<int()>& fn, const config::Config* cfg, std::FILE* err,
                const std::function<void()>& cancel) {
  std::string text;
  try {
    return fn();
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "unknown exception";
  }
  std::string cancelText;
  if (cancel) {
    try {
      cancel();
    } catch (const std::exception& e) {
      cancelText = e.what();
    } catch (...) {
      cancelText = "unknown exception";
    }
  }
  std::fprintf(err, "panic: %s\n", RedactForPanic(text, cfg).c_str());
  if (!cancelText.empty()) {
    std::fprintf(err, "panic while cancelling: %s\n", RedactForPanic(cancelText, cfg).c_str());
  }
  std::fflush(err);
  return 1;
}

void installPanicHandler() { std::set_terminate(OnTerminate); }

void setPanicConfig(const config::Config* cfg) { panic_config.store(cfg); }

int execRestart(const std::string& path, const std::vector<std::string>& args, std::FILE* err) {
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings, so words must be complete first: growing the vector could
  // move them.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(path.c_str(), argv.data());
  // Reached only when exec failed, since success replaces the process.
  std::fprintf(err, "restart failed: %s\n", SysError("exec", path, errno).text().c_str());
  std::fflush(err);
  return 1;
}

}  // namespace lp::entry
