// The world a plugin process runs in, made by bubblewrap (bwrap): its own
// user, mount, PID, IPC, UTS and cgroup namespaces (and network namespace
// unless it has `network`), no capability, no controlling terminal, a root
// file system of read-only binds of what a program needs to run (/usr, the
// libraries, a few files of /etc, its own folder) with its data folder
// and a private size-bounded /tmp the only writable places, a new /proc
// and a /dev of null, zero, full, random and urandom. A seccomp filter
// built here lists the system calls a plugin may make (everything else
// fails with EPERM) and bwrap applies it right before the plugin's exec.
// A network plugin that may make unix sockets (a PGP plugin) is kept off
// the abstract sockets of the host's network namespace by Landlock's
// scope, applied before bwrap runs.
//
// Everything is worked out in the parent; the forked child only applies
// the Landlock domain (an async-signal-safe system call) and execs bwrap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace lp::plugin::internal {

// One extra path of a plugin's world: Source (on the host) at Target
// (inside), read only unless Writable.
struct WorldBind {
  std::string Source;
  std::string Target;
  bool Writable = false;
};

struct WorldSpec {
  bool Network = false;          // stays in the host's network namespace
  bool UnixSockets = true;       // socket(AF_UNIX, ...) allowed (socketpair always is)
  bool ScopeAbstract = false;    // must be kept off abstract sockets made outside its world
  std::string PluginDir;         // bound read only (empty: none)
  std::string DataDir;           // bound writable (empty: none)
  std::vector<WorldBind> Binds;  // after the plugin's own folders
  std::vector<std::string> Env;  // the whole environment inside ("NAME=value")
  int64_t TmpBytes = 64 << 20;   // size of the private /tmp
  std::string Workdir;           // inside; "/" when empty
};

// The GnuPG home a PGP plugin's world is made from ($GNUPGHOME, else
// ~/.gnupg).
std::string GnuPGHome();

// The host path with symbolic links resolved when it exists, else cleaned.
std::string Canonical(const std::string& path);

// bwrap's arguments (without argv[0]) for running `exe` (a path inside the
// world) in the world, the seccomp program read from descriptor seccomp_fd.
std::vector<std::string> WorldArgs(const WorldSpec& w, int seccomp_fd, const std::string& exe);

// The seccomp program (raw BPF for this architecture, as bwrap's --seccomp
// reads it) of a plugin in this kind of world; made once per kind.
Result<std::string> SeccompProgram(bool network, bool unix_sockets);

// The Landlock ABI of the running kernel (0 when it has none, with the
// errno of the probe), asked once per process.
struct LandlockInfo {
  int ABI = 0;
  int Errno = 0;
};
LandlockInfo ProbeLandlock();
// Makes the probe answer as a kernel without Landlock (tests), or asks the
// kernel again.
void SetLandlockForTesting(bool available);
inline constexpr int kLandlockScopeABI = 6;  // abstract unix socket and signal scopes

// A Landlock rule set that handles no file or network access and scopes
// abstract unix sockets and signals to the domain (ABI 6 and later); -1
// with errno set when the kernel has none.
int ScopeRuleset();
// In the child, async-signal-safe: no_new_privs, then the domain.
bool ApplyRuleset(int ruleset);

}  // namespace lp::plugin::internal
