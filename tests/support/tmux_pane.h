// A program running in a pane of a private tmux server: keys go in with
// send-keys, the screen comes out with capture-pane.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lp::test {

class TmuxPane {
 public:
  // Starts `command` in a new session of its own tmux server.
  explicit TmuxPane(const std::string& command, int width = 80, int height = 24);
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  bool ok() const { return ok_; }
  // Runs a tmux command against this server; its output into *out.
  bool Tmux(std::vector<std::string> args, std::string* out = nullptr);
  std::string Capture();
  void Keys(std::vector<std::string> keys);
  void Literal(const std::string& bytes);
  // Waits until the screen satisfies pred (or 10 s pass; then the test fails).
  bool WaitFor(const std::function<bool(const std::string&)>& pred);
  bool WaitForText(const std::string& text);

 private:
  std::string socket_;
  bool ok_ = false;
};

// Writes `configToml` as dir/cfg/larkpost/config.toml and returns the shell
// command that runs `binary` with no arguments over that configuration and
// throw-away data and state folders, the keychain off, then prints
// "exit=N" (the pane stays open 30 s to show it). Without an [updates]
// table of its own the configuration gets one that turns the start-up release
// check off, so no test asks the network. Empty when the file could not be
// written. `ExtraEnv` ("NAME=value ...") is set for the program too, and with
// `StderrToFile` its standard error goes to dir/stderr.
struct ClientOptions {
  std::string ExtraEnv;
  bool StderrToFile = false;
};
std::string ClientCommand(const std::string& dir, const std::string& binary, const std::string& configToml,
                          const ClientOptions& opts = {});

}  // namespace lp::test
