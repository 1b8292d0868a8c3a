/*
 * Reads the environment anew on each call and keeps no state. The XDG homes go through FromEnvOr,
 * which falls back to a path under HomeDir, and the program's own directories are built on those.
 */
#include "base/xdg.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/utf8.h"

namespace lp {

std::optional<std::string> EnvNonEmpty(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string t = TrimSpace(v);
  if (t.empty()) return std::nullopt;
  return t;
}

std::string HomeDir() {
  if (auto h = EnvNonEmpty("HOME")) return *h;
  // The entry lives in storage that a later getpwuid call may overwrite, so the path is returned
  // as a copy. "/" remains when there is no entry.
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

namespace {
std::string FromEnvOr(const char* var, std::string_view fallback_under_home) {
  if (auto v = EnvNonEmpty(var)) {
    if (!v->empty() && (*v)[0] == '/') return *v;  // relative values are ignored, as XDG asks
  }
  return JoinPath(HomeDir(), fallback_under_home);
}
}  // namespace

std::string ConfigHome() { return FromEnvOr("XDG_CONFIG_HOME", ".config"); }
std::string DataHome() { return FromEnvOr("XDG_DATA_HOME", ".local/share"); }
std::string StateHome() { return FromEnvOr("XDG_STATE_HOME", ".local/state"); }
std::string CacheHome() { return FromEnvOr("XDG_CACHE_HOME", ".cache"); }
std::string TempDir() {
  if (auto v = EnvNonEmpty("TMPDIR")) return *v;
  return "/tmp";
}
std::string AppConfigDir() { return JoinPath(ConfigHome(), "larkpost"); }
std::string AppDataDir() { return JoinPath(DataHome(), "larkpost"); }

}  // namespace lp
