// Child processes: argv only (never a shell), their own process group,
// a deadline after which the whole group is killed, captured output.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace lp {

struct RunOptions {
  std::optional<std::string> StdinData;  // nothing: stdin is /dev/null
  // Extra or replaced environment entries ("NAME=value"); with
  // replace_env the child gets only these.
  std::vector<std::string> Env;
  bool ReplaceEnv = false;
  std::string Dir;                         // working directory; empty: ours
  size_t MaxOutput = 64 << 20;            // per stream; the rest is discarded
  bool InheritStderr = false;             // pass stderr through instead of capturing
};

struct RunResult {
  int ExitCode = -1;       // -1 when killed by a signal
  int Signal = 0;           // the signal that ended it, if any
  std::string Out;
  std::string Err;
  bool ok() const { return ExitCode == 0; }
};

inline const ErrorKind kExecNotFound{"executable file not found in $PATH"};

// The path of a command found on $PATH (or the name itself when it holds a
// slash and is executable); kExecNotFound when there is none.
Result<std::string> LookPath(const std::string& name);
// A search-path look-up as packages take it in their options (LookPath by
// default; tests give a fake).
using LookPathFunc = std::function<Result<std::string>(const std::string& name)>;

// Runs argv[0] with its arguments. A non-zero exit is not an error: look at
// RunResult::exit_code. Errors: the program could not be started, or the
// context ended first (the group was killed; the error wraps the context's).
Result<RunResult> RunCommand(const Context& ctx, const std::vector<std::string>& argv,
                             const RunOptions& opts = {});

// A program started with Start; Wait() gives its outcome.
struct StartOptions {
  // Standard input; nothing: /dev/null. It is fed from an anonymous file,
  // never a pipe, so a helper the program leaves behind (xclip serving the
  // selection) cannot hold on to anything of ours.
  std::optional<std::string> StdinData;
  bool NewSession = false;  // setsid: away from our terminal and its signals
};

struct Child {
  int Pid = -1;
  std::string Name;  // the program's base name, for messages
  // Waits for the program itself (not for helpers it left running): a
  // non-zero exit status is "<name>: exit status N", a signal
  // "<name>: signal: N". Call once; any thread.
  Status Wait() const;
};

// Starts argv[0] (looked up on $PATH) in its own process group with its
// output going to /dev/null, without waiting for it.
Result<Child> Start(const std::vector<std::string>& argv, const StartOptions& opts = {});

// What a forked child sets up before it runs its program (ExecChild), in
// this order: its group or session, its signals, Confine, its three
// streams, its other descriptors, its working directory.
struct ChildSetup {
  const char* Exe = nullptr;
  char* const* Argv = nullptr;
  char* const* Envp = nullptr;
  int Stdin = -1, Stdout = -1, Stderr = -1;  // -1: /dev/null
  bool KeepStderr = false;                   // the parent's standard error
  bool NewSession = false;                   // else a process group of its own
  bool ResetAllSignals = false;              // every handler to its default; else SIGPIPE's alone
  bool CloseOthers = false;                  // no descriptor of ours but the three streams reaches the program
  int Keep = -1;                             // with CloseOthers, a descriptor (3 or above) it inherits too
  const std::string* Dir = nullptr;          // working directory, when set
  // Holds the child further (async-signal-safe calls only), given ConfineArg.
  void (*Confine)(const void* arg) = nullptr;
  const void* ConfineArg = nullptr;
  // Receives, when a step fails, the step and errno as two ints (kChildStep*).
  int StatusW = -1;
};
inline constexpr int kChildStepChdir = 1;
inline constexpr int kChildStepExec = 2;

// Runs in a forked (or vforked) child: only async-signal-safe calls. Never
// returns: the program runs, or the child exits 127 after the report.
[[noreturn]] void ExecChild(const ChildSetup& c);
// Every signal's handler to its default, and none blocked (async-signal-safe).
void ResetAllSignals();

}  // namespace lp
