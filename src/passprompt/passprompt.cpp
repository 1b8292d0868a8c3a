/*
 * Asks for a password by running a desktop dialog program and reading what it prints. Ask has find
 * choose a program, dialogArgs build its arguments, and then turns the exit code and output into a
 * password or an error.
 */
#include "passprompt/passprompt.h"

#include <openssl/crypto.h>

#include "base/process.h"
#include "base/xdg.h"

namespace lp::passprompt {

void wipe(std::span<char> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

std::optional<Dialog> find(const Options& opts) {
  for (const char* v : {"SSH_CONNECTION", "SSH_TTY", "SSH_CLIENT"}) {
    if (EnvNonEmpty(v)) return std::nullopt;
  }
  if (!EnvNonEmpty("WAYLAND_DISPLAY") && !EnvNonEmpty("DISPLAY")) return std::nullopt;
  for (const char* name : {"zenity", "kdialog"}) {
    if (auto p = opts.LookPath(name)) return Dialog{name, *p};
  }
  return std::nullopt;
}

std::vector<std::string> dialogArgs(const std::string& name, const std::string& title, const std::string& prompt) {
  // zenity gets the prompt inside its window title: "Unlock" and "Passphrase" give
  // "--title=Unlock: Passphrase".
  if (name == "zenity") return {"--password", "--title=" + title + ": " + prompt};
  return {"--title", title, "--password", prompt};
}

Result<std::string> Ask(const std::string& title, const std::string& prompt, const Options& opts) {
  auto dialog = find(opts);
  if (!dialog) return Fail(kNoDialog);
  std::vector<std::string> argv{dialog->Path};
  for (auto& a : dialogArgs(dialog->Name, title, prompt)) argv.push_back(std::move(a));
  auto ctx = Context::Background().WithTimeout(opts.Timeout);
  RunOptions run_opts;
  run_opts.MaxOutput = 64 << 10;
  auto run = RunCommand(ctx, argv, run_opts);
  if (!run) {
    if (run.error().Is(kDeadlineExceeded)) return Fail(Error(dialog->Name + ": password dialog timed out", run.error()));
    return Fail(Error(dialog->Name + ": could not show the password dialog", run.error()));
  }
  // Wipes the captured output on every return below, cancel and failure included. The destructors
  // run after the returned string is built, so answer may still view run->Out.
  struct Wipe {
    std::string& S;
    ~Wipe() { wipe(S); }
  } wipe_out{run->Out}, wipe_err{run->Err};
  // Must come before the ok() check, which would report a cancel as a failure.
  if (run->ExitCode == 1) return Fail(kCanceled);
  if (!run->ok()) return Fail(dialog->Name + ": could not show the password dialog");
  // Only line ends are removed; blanks may belong to the password.
  std::string_view answer = run->Out;
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.remove_suffix(1);
  if (answer.empty()) return Fail(kCanceled);
  return std::string(answer);
}

}  // namespace lp::passprompt
