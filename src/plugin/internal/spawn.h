// Starting one plugin process: fork, hold it to what the kernel lets us
// enforce, exec with no arguments, collect its capped output, kill its
// process group at the deadline, on cancel, and when the run ends.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "plugin/protocol.h"

namespace lp::plugin::internal {

struct SpawnSpec {
  std::string Exe;
  std::string Dir;
  std::vector<std::string> Env;  // the whole environment
  std::string StdinData;        // then end of input
  bool IsolateNetwork = false;  // run in a network namespace of its own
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
