#include "base/process_identity.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#if defined(__FreeBSD__) || defined(__APPLE__)
#include <sys/proc.h>
#include <sys/sysctl.h>
#include <sys/user.h>
#endif

namespace lp {

namespace {

struct ProcState {
  std::string Start;  // the start time as the system counts it; '' unknown
  bool Zombie = false;
};

// What the system says of a process: nullopt when it has no such process,
// a state with an empty start when it cannot say.
std::optional<ProcState> readProcState(int pid) {
#if defined(__linux__)
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  if (!in) return ::kill(pid, 0) == 0 || errno == EPERM ? std::optional<ProcState>(ProcState{}) : std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string stat = buf.str();
  // "pid (comm) state ppid ...": the name may hold anything, so the fields
  // are counted after its last ")". The start time is field 22.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return ProcState{};
  std::istringstream fields(stat.substr(close + 1));
  std::vector<std::string> f;
  for (std::string w; fields >> w;) f.push_back(w);
  ProcState s;
  if (!f.empty()) s.Zombie = f[0] == "Z" || f[0] == "X";
  if (f.size() > 19) s.Start = f[19];
  return s;
#elif defined(__FreeBSD__)
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
  struct kinfo_proc kp {};
  size_t len = sizeof kp;
  if (::sysctl(mib, 4, &kp, &len, nullptr, 0) != 0) {
    return errno == ESRCH ? std::nullopt : std::optional<ProcState>(ProcState{});
  }
  if (len == 0) return std::nullopt;
  ProcState s;
  s.Zombie = kp.ki_stat == SZOMB;
  s.Start = fmt::format("{}.{:06d}", static_cast<long long>(kp.ki_start.tv_sec), static_cast<long>(kp.ki_start.tv_usec));
  return s;
#elif defined(__APPLE__)
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
  struct kinfo_proc kp {};
  size_t len = sizeof kp;
  if (::sysctl(mib, 4, &kp, &len, nullptr, 0) != 0) return ProcState{};
  if (len == 0) return std::nullopt;
  ProcState s;
  s.Zombie = kp.kp_proc.p_stat == SZOMB;
  s.Start = fmt::format("{}.{:06d}", static_cast<long long>(kp.kp_proc.p_starttime.tv_sec),
                        static_cast<long>(kp.kp_proc.p_starttime.tv_usec));
  return s;
#else
  if (::kill(pid, 0) == 0 || errno == EPERM) return ProcState{};
  return std::nullopt;
#endif
}

std::string hostName() {
  char buf[256] = {};  // host names are at most 255 bytes
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
  std::string h(buf);
  for (char& c : h) {
    if (c == ' ') c = '_';
  }
  return h;
}

}  // namespace

std::string ProcessIdentityOf(int pid) {
  auto s = readProcState(pid);
  if (!s || s->Zombie) return "";
  return fmt::format("{} {} {}", hostName(), pid, s->Start.empty() ? "0" : s->Start);
}

std::string ProcessIdentity() {
  // Worked out again in a forked child, which has a pid of its own.
  static std::mutex mu;  // guards pid and self
  static int pid = 0;
  static std::string self;
  std::lock_guard lock(mu);
  const int now = static_cast<int>(::getpid());
  if (now != pid || self.empty()) {
    self = ProcessIdentityOf(now);
    pid = now;
  }
  return self;
}

bool ProcessGone(std::string_view identity) {
  std::istringstream in{std::string(identity)};
  std::string host, start;
  long long pid = 0;
  if (!(in >> host >> pid >> start) || pid <= 0 || pid > INT_MAX) return false;
  if (host != hostName()) return false;
  if (identity == ProcessIdentity()) return false;
  auto s = readProcState(static_cast<int>(pid));
  if (!s || s->Zombie) return true;
  // A pid taken again by a later process; an unknown start proves nothing.
  return start != "0" && !s->Start.empty() && s->Start != start;
}

}  // namespace lp
