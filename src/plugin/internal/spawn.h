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
  std::string exe;
  std::string dir;
  std::vector<std::string> env;  // the whole environment
  std::string stdin_data;        // then end of input
  bool isolate_network = false;  // run in a network namespace of its own
  size_t max_out = kMaxStdout;
  size_t max_err = kMaxStderr;
  // How long the run may go on after the process exited (or was killed)
  // for its output streams to close.
  std::chrono::milliseconds grace{1000};
};

struct SpawnResult {
  CappedBuffer out, err;
  bool context_ended = false;  // ctx ended while the process ran (it was killed)
  bool grace_expired = false;  // the streams (or the process) outlived the grace
  int exit_code = -1;          // -1 when ended by a signal
  int signal = 0;
  bool no_new_privs = false;   // applied in the child
  bool net_isolated = false;   // the child runs in its own network namespace
  int net_errno = 0;           // why isolation failed, when it was asked for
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
