// From the arguments to the exit status: dispatch between the plugin
// commands, the headless command line and the full-screen client, and the
// client's start-up in its fixed order.
#include "entry/entry.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <array>
#include <cstdlib>
#include <fmt/format.h>

#include "base/utf8.h"
#include "base/xdg.h"
#include "config/keychain.h"
#include "entry/handover.h"
#include "mailapp/agent.h"
#include "plugin/gnupg_gate.h"

namespace lp::entry {

namespace {

constexpr std::array<std::string_view, 13> kHeadlessWords = {
    "-h", "--help", "help", "cli", "man", "send", "draft", "skill", "outbox", "accounts", "messages", "templates",
    "install-skill"};
constexpr std::array<std::string_view, 4> kStartupFlags = {"--preview-manual-update", "--preview-update-progress",
                                                           "--prototype-forms", "--disable-google-oauth"};

// Compares whole words with no trimming, so "--help " with a trailing space does not match. N is
// deduced, which lets tables of different lengths share it.
template <size_t N>
bool OneOf(std::string_view s, const std::array<std::string_view, N>& words) {
  for (auto w : words) {
    if (s == w) return true;
  }
  return false;
}

// The length is passed on because a string_view need not end in a null byte. The flush puts the
// line out before whatever is drawn or started next.
void PrintLine(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

// Steps arranged for the way out, run in reverse order of arrangement.
class ExitSteps {
 public:
  // The steps run on every return from StartClient and while an exception unwinds it. A step must
  // not throw: a destructor is noexcept by default, so that would end the process.
  ~ExitSteps() {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
  }
  void Add(std::function<void()> step) { steps_.push_back(std::move(step)); }

 private:
  std::vector<std::function<void()>> steps_;
};

// Each exit step is added as soon as its resource exists, so an early return undoes just what was
// set up. After a full client run the order is: close the sessions, close the store, stop the
// indicator, reset the colours, clear the panic configuration.
RunResult StartClient(const StartupFlags& flags, std::FILE* out, std::FILE* err) {
  config::Config cfg;
  if (auto st = config::Load(cfg); !st) {
    auto path = config::configPath();
    PrintLine(err, formatConfigLoadError(path ? *path : "config.toml", st.error(), cfg));
    return {1, ""};
  }
  // The panic handler keeps this bare pointer, so cfg has to outlive it. The step that clears it
  // is added first and therefore runs last, while cfg still exists.
  setPanicConfig(&cfg);
  // Declared before the exit steps, which use them on the way out.
  std::unique_ptr<ShutdownIndicator> indicator;
  std::unique_ptr<ClientProgram> program;
  std::shared_ptr<db::DB> store;
  ExitSteps exit_steps;
  exit_steps.Add([] { setPanicConfig(nullptr); });
  auto redact = [&](std::string_view text) { return config::RedactSecrets(text, cfg); };

  applyStartupOverrides(cfg, flags);
  // The screen owns the terminal: GnuPG's passphrase prompt comes from the desktop.
  plugin::KeepPromptsOffTheTerminal();

  // Neither a failed check nor a warning stops the start. They are printed here because the
  // program later switches to the alternate screen.
  if (auto warnings = config::SecurityWarnings(); !warnings) {
    PrintLine(err, "warning: could not check config permissions: " + redact(warnings.error().text()));
  } else {
    for (const auto& w : *warnings) PrintLine(err, "warning: " + redact(w));
  }

  if (cfg.Display.Images != "off") handOverImageProbe();

  // Both strings are empty without a terminal, and then nothing is written or reset. The reset
  // step is added before the indicator's, so the indicator has written its last line when the
  // colours go back.
  auto [set_colors, reset_colors] = handOverTerminalColors(cfg.Theme, cfg.Display.Transparent);
  if (!set_colors.empty()) {
    std::fputs(set_colors.c_str(), out);
    std::fflush(out);
    exit_steps.Add([out, reset = reset_colors] {
      std::fputs(reset.c_str(), out);
      std::fflush(out);
    });
  }

  // The indicator is still null here and is captured by reference, because shutdownClient fills it
  // in later. Added before the store and session steps, this one runs after them, so the animation
  // goes on while both close.
  exit_steps.Add([&indicator] {
    if (indicator) indicator->Stop();
  });

  if (flags.PrototypeForms) {
    auto p = handOverPrototypeForms(cfg);
    if (!p) {
      PrintLine(err, "error: " + redact(p.error().text()));
      return {1, ""};
    }
    program = std::move(*p);
  } else {
    auto s = handOverOpenStore();
    // The warnings are taken before the result is tested, so they are shown even when opening
    // failed.
    for (const auto& w : handOverStoreWarnings()) PrintLine(err, "warning: " + w);
    if (!s) {
      PrintLine(err, "error opening database: " + redact(handOverStoreError(s.error())));
      return {1, ""};
    }
    store = std::move(*s);
    exit_steps.Add([&store] { handOverCloseStore(store); });

    handOverChangelog(Changelog());
    handOverPruneEmailExports();

    auto p = handOverClient(store, resolvedVersion(), flags, cfg);
    if (!p) {
      PrintLine(err, "error: " + redact(p.error().text()));
      return {1, ""};
    }
    program = std::move(*p);
    // Added after the store's step so that it runs before it: the model's sessions end while the
    // database is still open.
    exit_steps.Add([&program] { program->CloseSessions(); });
  }

  RunResult result;
  // An exception from the program or its shutdown becomes status 1, after Cancel has asked the
  // program to quit. A Run that returns an error skips shutdownClient, but the exit steps still
  // follow.
  result.Status = guardPanics(
      [&] {
        if (auto st = program->Run(); !st) {
          PrintLine(err, "error: " + redact(st.error().text()));
          return 1;
        }
        if (!program->IsClientModel()) return 0;
        result = shutdownClient(*program, cfg, err, indicator, startShutdownIndicator);
        return result.Status;
      },
      &cfg, err, [&] { program->Cancel(); });
  if (result.Status != 0) result.RestartPath.clear();
  return result;
}

}  // namespace

// Words it does not know are passed over here; run refuses them afterwards. Repeating a flag
// changes nothing.
StartupFlags parseStartupOptions(const std::vector<std::string>& args) {
  StartupFlags f;
  for (const auto& a : args) {
    std::string t = TrimSpace(a);
    if (t == "--preview-manual-update") f.PreviewManualUpdate = true;
    else if (t == "--preview-update-progress") f.PreviewUpdateProgress = true;
    else if (t == "--prototype-forms") f.PrototypeForms = true;
    else if (t == "--disable-google-oauth") f.DisableGoogleOAuth = true;
  }
  return f;
}

std::string formatConfigLoadError(std::string_view path, const Error& err, const config::Config& cfg) {
  return fmt::format(
      "error: could not load or migrate config {}: {}\nFix the file or permissions shown above, then restart "
      "LarkPost; it will start once the config parses and any required migration can be saved.",
      path, config::RedactSecrets(err.text(), cfg));
}

bool googleClientFromEnv() {
  return EnvNonEmpty("LARKPOST_GOOGLE_CLIENT_ID").has_value() &&
         EnvNonEmpty("LARKPOST_GOOGLE_CLIENT_SECRET").has_value();
}

// The environment decides GoogleDisabled, whatever value the configuration loaded. With both
// variables set it becomes false; with the flag as well it ends up true, and the id and secret are
// emptied.
void applyStartupOverrides(config::Config& cfg, const StartupFlags& flags) {
  cfg.OAuth.GoogleDisabled = !googleClientFromEnv();
  if (flags.DisableGoogleOAuth) {
    cfg.OAuth.GoogleDisabled = true;
    cfg.OAuth.GoogleClientID.clear();
    cfg.OAuth.GoogleClientSecret.clear();
  }
}

// The first argument picks the route. "plugin" is taken before all else, a headless word gets the
// full argument list, and anything else must be a version word or start-up flags.
RunResult run(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err) {
  if (!args.empty() && args[0] == "plugin") {
    return {handOverPluginCommands(std::vector<std::string>(args.begin() + 1, args.end()), out, err), ""};
  }
  handOverManualPage(ManualPage());

  std::vector<std::string> client_args = args;
  if (!args.empty() && OneOf(args[0], kHeadlessWords)) {
    int status = handOverHeadless(args, in, out, err);
    // Any status but -1 ends the run. After -1 the words must be dropped, or the flag check below
    // would refuse one such as "cli".
    if (status != -1) return {status, ""};
    client_args.clear();  // the command menu chose the inbox
  }

  StartupFlags flags = parseStartupOptions(client_args);
  // This scan comes before the check for unknown words and the agent check, so "larkpost --version
  // foo" prints the version and returns 0.
  for (const auto& a : client_args) {
    std::string t = TrimSpace(a);
    if (t == "-v" || t == "-version" || t == "--version") {
      std::fprintf(out, "larkpost %s\n", resolvedVersion().c_str());
      std::fflush(out);
      return {0, ""};
    }
  }
  // One unknown word refuses the whole line. All the words are handed on, since the handler
  // searches them for a request for JSON.
  for (const auto& a : client_args) {
    if (!OneOf(a, kStartupFlags)) return {handOverUnknownCommand(client_args, out, err), ""};
  }
  // The client reads and sends any mail without asking for the capabilities
  // an agent was granted: an agent gets the headless commands only.
  if (mailapp::AgentMode(false)) {
    PrintLine(err,
              "error: permission_denied: the full-screen client does not run in agent mode (LARKPOST_AGENT=1): "
              "it would read and send mail without the capabilities in agent_permissions; use the headless "
              "commands instead (larkpost skill describes them)");
    return {3, ""};
  }
  return StartClient(flags, out, err);
}

namespace {

// A hard limit of zero cannot be raised again by an unprivileged process, and it survives a
// restart through exec. The dumpable flag does not, so the new executable has to set it again.
// Failures of either call are ignored.
void NoCoreDumps() {
  // The process holds account passwords and tokens in memory: no core file
  // of it is written, and no other process of the user may trace it or
  // read its memory.
  struct rlimit none {0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace

int Main(int argc, char** argv) {
  NoCoreDumps();
  installPanicHandler();
  std::vector<std::string> args(argv + 1, argv + argc);
  RunResult result;
  int status = guardPanics(
      [&] {
        result = run(args, stdin, stdout, stderr);
        return result.Status;
      },
      nullptr, stderr);
  std::fflush(stdout);
  // By now run has returned and its exit steps are done. That matters because a successful exec
  // runs no destructors. The new executable gets the same arguments as this one.
  if (status == 0 && !result.RestartPath.empty()) return execRestart(result.RestartPath, args, stderr);
  return status;
}

}  // namespace lp::entry
