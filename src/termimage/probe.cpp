// The start-up probe: one graphics query and a device-attributes request,
// answered within 200 ms and 4096 bytes or not at all.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "base/strings.h"
#include "termimage/termimage.h"

namespace lp::termimage {

namespace {

std::atomic<bool> gProbedKitty{false};

// Waits until fd is readable or the time is up (whole milliseconds, never
// negative); a signal does not end the wait early.
bool readReady(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p.revents & POLLIN);
  }
}

}  // namespace

std::string_view probeQuery() {
  static constexpr std::string_view q = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[c";
  return q;
}

ProbeReply parseProbeReply(std::string_view bytes) {
  ProbeReply r;
  if (size_t at = bytes.find("\x1b_Gi=31"); at != std::string_view::npos)
    r.Kitty = bytes.find(";OK", at) != std::string_view::npos;
  if (size_t at = bytes.find("\x1b[?"); at != std::string_view::npos)
    r.Complete = bytes.find('c', at + 3) != std::string_view::npos;
  return r;
}

bool probeEligible(const EnvLookup& env) {
  if (!TrimASCII(env("LARKPOST_IMAGE_PROTOCOL")).empty()) return false;
  if (DetectProtocol(env) != Protocol::None) return false;
  const std::string term = ToLowerASCII(env("TERM"));
  const std::string program = ToLowerASCII(env("TERM_PROGRAM"));
  if (term.empty() || term == "dumb" || term == "foot" || term.starts_with("foot-")) return false;
  // A multiplexer does not answer the graphics query; tmux puts the
  // unanswered APC into the pane's title. Only its outer terminal could
  // answer, and the query would have to be wrapped for it: not worth a probe.
  if (!env("TMUX").empty() || !env("STY").empty() || term.starts_with("screen") || term.starts_with("tmux"))
    return false;
  if (program == "foot" || program == "wezterm" || term.find("wezterm") != std::string::npos) return false;
  return env("WEZTERM_PANE").empty() && env("WEZTERM_EXECUTABLE").empty();
}

bool probeTerminal(int in, int out, int timeoutMs) {
  termios saved{};
  if (tcgetattr(in, &saved) != 0) return false;
  termios raw = saved;
  cfmakeraw(&raw);
  if (tcsetattr(in, TCSANOW, &raw) != 0) return false;
  struct restore {
    int fd;
    termios mode;
    ~restore() { tcsetattr(fd, TCSANOW, &mode); }
  } guard{in, saved};

  const std::string_view q = probeQuery();
  if (write(out, q.data(), q.size()) != static_cast<ssize_t>(q.size())) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string got;
  while (got.size() < 4096) {
    if (!readReady(in, deadline)) return false;
    char buf[256];
    ssize_t n = read(in, buf, sizeof buf);
    if (n <= 0) return parseProbeReply(got).Kitty;
    got.append(buf, static_cast<size_t>(n));
    ProbeReply r = parseProbeReply(got);
    if (r.Complete) return r.Kitty;
  }
  return false;
}

void Probe() {
  if (!probeEligible(ProcessEnv())) return;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
  if (probeTerminal(STDIN_FILENO, STDOUT_FILENO)) gProbedKitty.store(true);
}

bool probedKitty() { return gProbedKitty.load(); }

}  // namespace lp::termimage
