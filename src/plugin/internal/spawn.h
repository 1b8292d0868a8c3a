// Starting one plugin process: fork a helper that stays the subreaper of
// everything the plugin starts, fork the plugin from it, hold the plugin to
// what the kernel lets us enforce, exec with no arguments, collect its
// capped output, and end the whole process tree (sessions and process
// groups it made included) at the deadline, on cancel, and when the run
// ends.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "plugin/internal/confine.h"
#include "plugin/protocol.h"

namespace lp::plugin::internal {

struct SpawnSpec {
  std::string Exe;
  std::string Dir;
  std::vector<std::string> Env;  // the whole environment
  std::string StdinData;        // then end of input
  bool IsolateNetwork = false;  // run in a network namespace of its own
  // File system, socket and signal confinement (capabilities are dropped in
  // any case).
  std::optional<ConfineSpec> Confine;
  // What the whole run may use (unset: no bound). Memory and processes are
  // counted over every process of the plugin together, by the helper and,
  // where the kernel keeps count (RLIMIT_DATA, RLIMIT_NPROC), per process.
  std::optional<Limits> Bounds;
  // A root of its own (see RootPlan); only with IsolateNetwork, whose
  // namespaces give the right to make it.
  std::optional<RootPlan> Root;
  size_t MaxOut = kMaxStdout;
  size_t MaxErr = kMaxStderr;
  // How long the run may go on after the process exited (or was killed)
  // for its output streams to close.
  std::chrono::milliseconds Grace{1000};
};

struct SpawnResult {
  CappedBuffer Out, Err;
  bool ContextEnded = false;  // ctx ended while the process ran (it was killed)
  bool GraceExpired = false;  // the streams (or the process) outlived the grace
  int ExitCode = -1;          // -1 when ended by a signal
  int Signal = 0;
  bool NoNewPrivs = false;   // applied in the child
  bool NetIsolated = false;   // the child runs in its own network namespace
  int NetErrno = 0;           // why isolation failed, when it was asked for
  bool CapsDropped = false;   // the child holds no capability
  bool Landlocked = false;    // Landlock's rules were applied
  bool SocketsFiltered = false;  // socket() is filtered
  bool OwnRoot = false;          // the plugin runs in a root of its own
  bool TreeContained = false;    // the helper is the subreaper of the plugin's processes
  // The limit the plugin went over, when the helper ended it for that.
  enum class Over { None, Memory, Processes } LimitHit = Over::None;
};

// Starts the program and waits for the run to end (see SpawnSpec). A
// failure to start (fork, exec, working directory) is an error; everything
// else is described by the result.
Result<SpawnResult> Spawn(const Context& ctx, const SpawnSpec& spec);

// How network isolation is attempted: Auto tries a network namespace
// directly, then inside a user namespace of our own (unprivileged users);
// the other modes force one path, for tests.
enum class NetnsMode { Auto, UserNamespaceOnly, Unavailable };
void SetNetnsModeForTesting(NetnsMode m);
// Forgets the probe's outcome so that the next ProbeSandbox tests again.
void ResetSandboxProbeForTesting();

}  // namespace lp::plugin::internal
