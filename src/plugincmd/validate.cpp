// plugin validate [--json] <plugin-dir|plugin.toml>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "plugin/manager.h"
#include "plugincmd/internal.h"
#include "plugincmd/json.h"

namespace lp::plugincmd {

namespace {

// Loads one plugin through LoadPlugin and reports the outcome as text or JSON. The verdict is
// entirely that of LoadPlugin: runValidate checks the arguments, then either hands the result to
// validationReport or prints it itself.
constexpr std::string_view kValidateUsage = "larkpost plugin validate [--json] <plugin-dir|plugin.toml>";

void printValidateHelp(std::FILE* f) {
  Print(f,
        "Usage: larkpost plugin validate [--json] <plugin-dir|plugin.toml>\n"
        "Validate a plugin manifest, executable, permissions, events, capabilities, and settings.\n"
        "\n"
        "Examples:\n"
        "  larkpost plugin validate ./my-plugin\n"
        "  larkpost plugin validate --json ./my-plugin/plugin.toml\n");
}

// Takes the result whether it succeeded or not. After a failure id and name are "" and api is 0,
// while permissions and capabilities are left out, as they also are when empty.
std::string validationReport(const Result<plugin::Plugin>& loaded) {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  const plugin::Manifest* m = loaded ? &loaded->Manifest : nullptr;
  p["id"] = m ? m->ID : "";
  p["name"] = m ? m->Name : "";
  p["api"] = m ? m->API : 0;
  if (m) {
    if (auto names = m->Permissions.Names(); !names.empty()) p["permissions"] = names;
    if (!m->Capabilities.empty()) p["capabilities"] = m->Capabilities;
  }
  nlohmann::ordered_json r = nlohmann::ordered_json::object();
  r["valid"] = loaded.has_value();
  r["plugin"] = std::move(p);
  // Null on success, otherwise an array holding the single load error.
  r["errors"] = loaded ? nlohmann::ordered_json(nullptr)
                       : nlohmann::ordered_json::array({sanitizeError(loaded.error().text())});
  r["warnings"] = nullptr;
  return DumpJSON(r);
}

}  // namespace

int runValidate(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (WantsHelp(args)) {
    printValidateHelp(out);
    return 0;
  }
  Options opts;
  bool* json = opts.Bool("json", "print machine-readable JSON");
  if (auto st = opts.Parse(args); !st) return usageError(err, st.error(), kValidateUsage);
  const auto& paths = opts.Positional();
  // Without a path, a person gets the full help; with --json the call falls through to the short
  // usage error below.
  if (paths.empty() && !*json) {
    printValidateHelp(err);
    return 2;
  }
  if (paths.size() != 1) return usageError(err, "exactly one plugin path is required", kValidateUsage);

  auto loaded = plugin::LoadPlugin(paths[0]);
  // In JSON mode a failed load is also reported on out, not on err.
  if (*json) return writeJSONResult(out, validationReport(loaded), !loaded);
  if (!loaded) {
    Print(err, fmt::format("✗ {}\n", sanitizeError(loaded.error().text())));
    return 1;
  }
  // Fixed text, reached only once the load has succeeded; the lines are not tested one by one.
  std::string text =
      "✓ manifest\n✓ Plugin API v1\n✓ executable\n✓ permissions\n✓ events\n✓ capabilities\n✓ settings\n";
  const auto& m = loaded->Manifest;
  if (auto names = m.Permissions.Names(); !names.empty()) text += fmt::format("\npermissions: {}\n", Join(names, ", "));
  if (!m.Capabilities.empty()) text += fmt::format("capabilities: {}\n", Join(m.Capabilities, ", "));
  text += "\nPlugin is valid.\n";
  Print(out, text);
  return 0;
}

}  // namespace lp::plugincmd
