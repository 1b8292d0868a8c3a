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
// folder and its private temporary directory. A PGP plugin reads GnuPG's
// home; it may write it only when it gets no root of its own (where a copy
// stands in for the home), since gpg cannot work without writing there.
ConfineSpec ConfinePolicy(const Permissions& granted, const std::string& plugin_dir, const std::string& data_dir,
                          const std::string& tmp_dir, bool own_root = false);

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

// A root of the plugin's own, for a plugin that may reach unix sockets:
// a mount namespace whose root is an empty tmpfs holding only the paths the
// plugin may use, bound in at their own paths, so that no socket of the
// session (the bus, the keychain, the display, ...) is there to reach but
// those bound in on purpose. Made in the parent, applied in the child.
struct RootOp {
  enum Kind { Mkdir, Touch, Symlink, Bind, Tmpfs };
  Kind Op = Mkdir;
  std::string Target;  // under the mount point
  std::string Source;  // Bind: the path bound in; Symlink: the link's text
  unsigned Mode = 0755;
};
struct RootPlan {
  std::string Mountpoint;  // an empty directory that becomes the root
  std::vector<RootOp> Ops;
};
// Each (source, target) binds source at target inside the root; sources
// that do not exist are left out, directories on the way are made with the
// host's modes.
RootPlan MakeRootPlan(const std::string& mountpoint, const std::vector<std::pair<std::string, std::string>>& binds);
// In the child, before capabilities are dropped (it needs CAP_SYS_ADMIN in
// its user namespace). Async-signal-safe; true when the plugin's root is
// in place.
bool ApplyRootPlan(const RootPlan& plan);

// Builds what the child applies. Landlock's parts are cut to what the
// kernel's ABI offers; a kernel without Landlock leaves Ruleset at -1.
Status Prepare(const ConfineSpec& spec, Prepared& out);

// In the child, async-signal-safe. Each gives true when applied.
bool DropCapabilities();  // bounding, ambient, effective, permitted and inheritable sets emptied
bool ApplyLandlock(const Prepared& p);
bool ApplySocketFilter(const Prepared& p);

}  // namespace lp::plugin::internal
