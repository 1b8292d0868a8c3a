// Holding a plugin process to what it was granted, with the kernel's own
// means: Landlock for the file system (its own directory, a private
// temporary directory and the system's read-only paths), for TCP and for
// abstract unix sockets and signals; a seccomp filter over socket(); and an
// empty capability set, so that nothing it does afterwards (setns, mount,
// a set-user-id program) gives any of it back.
//
// What to allow is worked out in the parent (ConfinePolicy); the Landlock
// rule set and the seccomp program are made there too (Prepare), so that
// the forked child only applies them with a few system calls (the Apply*
// functions are async-signal-safe).
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "plugin/manifest.h"

namespace lp::plugin::internal {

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

// Whether this build can filter socket() on this architecture.
bool SocketFilterSupported();

// One path a plugin may use, and how.
struct PathRule {
  enum Access { Read, ReadExec, ReadWrite, Device };
  std::string Path;
  Access Mode = Read;
};

struct ConfineSpec {
  std::vector<PathRule> Paths;  // Landlock's file rules (every other path is refused)
  bool NoTCP = false;           // no TCP bind or connect
  bool ScopeAbstract = false;   // no abstract unix socket made outside the plugin
  bool ScopeSignals = true;     // no signal to a process outside the plugin
  bool FilterSockets = false;   // socket() refused but for these families
  std::vector<int> AllowFamilies;
};

// The directories no plugin may see: the home, LarkPost's configuration,
// data, state and cache directories, the keychain's and the session's
// runtime directory.
std::vector<std::string> ProtectedDirs();

// The GnuPG home a PGP plugin reads ($GNUPGHOME, else ~/.gnupg).
std::string GnuPGHome();

// What a plugin with these permissions may reach: its directory (read and
// run only: its program and its manifest are not its to change), its data
// folder and its private temporary directory.
ConfineSpec ConfinePolicy(const Permissions& granted, const std::string& plugin_dir, const std::string& data_dir,
                          const std::string& tmp_dir);

// The rule set and the filter of one process, ready for the child.
struct Prepared {
  int Ruleset = -1;  // Landlock rule set, -1 when Landlock is not applied
  std::vector<sock_filter> Filter;
  sock_fprog Program{};  // points into Filter; empty when no filter
  Prepared() = default;
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared();
};

// Builds what the child applies. Landlock's parts are cut to what the
// kernel's ABI offers; a kernel without Landlock leaves Ruleset at -1.
Status Prepare(const ConfineSpec& spec, Prepared& out);

// In the child, async-signal-safe. Each gives true when applied.
bool DropCapabilities();  // bounding, ambient, effective, permitted and inheritable sets emptied
bool ApplyLandlock(const Prepared& p);
bool ApplySocketFilter(const Prepared& p);

}  // namespace lp::plugin::internal
