// The hand-over of send and draft create to the compose wizard.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/internal.h"
#include "cli/output.h"

namespace lp::cli {

using nlohmann::json;

bool terminalIO(std::FILE* in, std::FILE* out) {
  if (in == nullptr || out == nullptr) return false;
  int a = ::fileno(in), b = ::fileno(out);
  return a >= 0 && b >= 0 && ::isatty(a) == 1 && ::isatty(b) == 1;
}

int composeInteractive(const ComposeHandOver&, std::FILE* out, bool asJSON, std::FILE* err) {
  return mailResult(out, err, asJSON, json(), kExitFailed, "unavailable",
                    "the compose wizard is not available yet in this build; give every field and --no-interactive");
}

}  // namespace lp::cli
