// Starting one plugin process: fork a helper that stays the subreaper of
// everything the plugin starts, fork bwrap from it to make the plugin's
// world and exec the plugin in it with no arguments, collect its capped
// output, and end the whole process tree (bwrap's PID namespace with it)
// at the deadline, on cancel, and when the run ends.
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
  std::string Exe;  // the program, as a path inside its world
  // The world it runs in (confine.h); its environment is the world's.
  WorldSpec World;
  std::string StdinData;  // then end of input
  // What the whole run may use (unset: no bound). Memory and processes are
  // counted over every process of the plugin together, by the helper and,
  // where the kernel keeps count (RLIMIT_DATA, RLIMIT_NPROC), per process.
  // Memory counts the private /tmp at its full size.
  std::optional<Limits> Bounds;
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
  bool TreeContained = false;  // the helper is the subreaper of the plugin's processes
  // bwrap could not make the world (the plugin did not start); its words.
  std::string WorldFailure;
  // The plugin's program could not be started in its world: "fork/exec
  // <program>: <cause>".
  std::string ExecFailure;
  // The limit the plugin went over, when the helper ended it for that.
  enum class Over { None,
                    Memory,
                    Processes } LimitHit = Over::None;
};

// Starts the program in its world and waits for the run to end (see
// SpawnSpec). A world this machine cannot make (see ProbeSandbox) is an
// error before anything starts, and so is a failure to start (fork, exec).
// Everything else is described by the result.
Result<SpawnResult> Spawn(const Context& ctx, const SpawnSpec& spec);

// ProbeSandbox, with Landlock's scope tried only when `scope` (its fields
// are unset otherwise, until something asks).
SandboxSupport ProbeWorld(bool scope);

// Where bwrap is looked for (tests point it at a missing file to stand for
// a machine without it); empty: the installed one. Forgets the probe.
void SetBwrapForTesting(const std::string& path);
// Forgets the probe's outcome so that the next ProbeSandbox tests again.
void ResetSandboxProbeForTesting();

}  // namespace lp::plugin::internal
