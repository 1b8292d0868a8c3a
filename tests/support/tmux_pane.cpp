/*
 * Runs a program inside a tmux server of its own and drives it through the tmux command line.
 * Sending keys, reading the screen and shutting down share one function that adds the socket name
 * and a time limit. The waits poll captures of the screen until one matches. A separate function
 * builds the shell command for running the client in such a pane.
 */
#include "support/tmux_pane.h"

#include "base/fs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/context.h"
#include "base/process.h"

namespace lp::test {

using namespace std::chrono_literals;

TmuxPane::TmuxPane(const std::string& command, int width, int height) {
  static std::atomic<int> counter{0};
  // The process id and the counter keep servers apart between test processes and within one.
  socket_ = "lp-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  // The empty configuration keeps the user's tmux.conf out. Success means that tmux made the
  // session, not that the command in it works.
  ok_ = Tmux({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height),
              command});
}

TmuxPane::~TmuxPane() { Tmux({"kill-server"}); }

bool TmuxPane::Tmux(std::vector<std::string> args, std::string* out) {
  args.insert(args.begin(), {"tmux", "-L", socket_});
  auto r = RunCommand(Context::Background().WithTimeout(10s), args);
  if (!r || !r->ok()) return false;
  if (out) *out = r->Out;
  return true;
}

std::string TmuxPane::Capture() {
  std::string out;
  Tmux({"capture-pane", "-p"}, &out);
  return out;
}

void TmuxPane::Keys(std::vector<std::string> keys) {
  keys.insert(keys.begin(), {"send-keys", "-t", "0"});
  Tmux(keys);
}

// With -l the word Enter is typed as five letters instead of pressing the key.
void TmuxPane::Literal(const std::string& bytes) { Tmux({"send-keys", "-t", "0", "-l", bytes}); }

bool TmuxPane::WaitFor(const std::function<bool(const std::string&)>& pred) {
  auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    // A failed capture reads as an empty screen, so pred should not accept one.
    if (pred(Capture())) return true;
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "screen never matched:\n" << Capture();
  return false;
}

bool TmuxPane::WaitForText(const std::string& text) {
  return WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; });
}

std::string ClientCommand(const std::string& dir, const std::string& binary, const std::string& configToml,
                          const ClientOptions& opts) {
  if (!lp::EnsureDir(dir + "/cfg/larkpost", 0700)) return "";
  std::string toml = configToml;
  // The table goes in front, so a configuration without its own must open with a table header;
  // bare keys at its top would fall into [updates].
  if (toml.find("[updates]") == std::string::npos) toml = "[updates]\ncheck_on_startup = false\n\n" + toml;
  if (!lp::WriteFileAtomic(dir + "/cfg/larkpost/config.toml", toml, 0600)) return "";
  // All of it sits inside single quotes, so none of the inserted strings may contain one.
  return "sh -c 'XDG_CONFIG_HOME=" + dir + "/cfg XDG_DATA_HOME=" + dir + "/data XDG_STATE_HOME=" + dir +
         "/state LARKPOST_DISABLE_KEYRING=1 " + (opts.ExtraEnv.empty() ? "" : opts.ExtraEnv + " ") + binary +
         (opts.StderrToFile ? " 2>" + dir + "/stderr" : "") + "; echo exit=$?; sleep 30'";
}

}  // namespace lp::test
