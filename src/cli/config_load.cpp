// The configuration as every headless command loads it.
#include <fmt/format.h>

#include "cli/internal.h"
#include "cli/output.h"
#include "config/keychain.h"

namespace lp::cli {

Result<config::Config> loadCommandConfig(std::FILE* err, std::string_view failure) {
  config::Config cfg;
  // Commands read secrets only when they connect (LoadSecrets).
  if (auto st = config::Load(cfg, {.Secrets = false}); !st) {
    auto path = config::configPath();
    std::string detail = fmt::format("{}: {}", path ? *path : std::string("config.toml"),
                                     config::RedactSecrets(st.error().text(), cfg));
    return Fail(failure.ends_with('.') ? fmt::format("{} {}", failure, detail)
                                       : fmt::format("{}: {}", failure, detail));
  }
  // The warnings the client prints at its start, on standard error whatever
  // the output mode.
  if (auto warnings = config::SecurityWarnings(); !warnings) {
    WriteAll(err, "warning: could not check config permissions: " +
                      safeTerminal(config::RedactSecrets(warnings.error().text(), cfg)) + "\n");
  } else {
    for (const auto& w : *warnings) WriteAll(err, "warning: " + safeTerminal(config::RedactSecrets(w, cfg)) + "\n");
  }
  return cfg;
}

}  // namespace lp::cli
