// The running version: fixed at build time, else the project's release
// version with the commit it was built from as build metadata
// ("0.1.0+2d85617"), else `git describe` in the current folder, else "dev".
#include "base/context.h"
#include "base/process.h"
#include "base/utf8.h"
#include "larkpost_build_info.h"
#include "entry/entry.h"

namespace lp::entry {

BuildInfo EmbeddedBuildInfo() {
  return BuildInfo{LARKPOST_BUILD_VERSION, "", LARKPOST_BUILD_RELEASE, LARKPOST_BUILD_REVISION,
                   LARKPOST_BUILD_MODIFIED != 0};
}

std::string resolveVersion(const BuildInfo& info, const std::function<std::optional<std::string>()>& git_describe) {
  if (!info.Version.empty() && info.Version != "dev") return info.Version;
  std::string module = TrimSpace(info.ModuleVersion);
  if (!module.empty() && module != "(devel)") return module;
  std::string commit;
  if (!info.Revision.empty()) {
    commit = info.Revision.substr(0, 7);
    if (info.Modified) commit += "-dirty";
  }
  // A release version compares with the release feed's tags; the commit
  // rides along as build metadata, which comparisons ignore.
  std::string release = TrimSpace(info.Release);
  if (!release.empty()) return commit.empty() ? release : release + "+" + commit;
  if (!commit.empty()) return commit;
  if (git_describe) {
    if (auto v = git_describe()) {
      std::string t = TrimSpace(*v);
      if (!t.empty()) return t;
    }
  }
  return "dev";
}

std::string resolvedVersion() {
  static const std::string version = resolveVersion(EmbeddedBuildInfo(), []() -> std::optional<std::string> {
    auto r = RunCommand(Context::Background(), {"git", "describe", "--tags", "--long", "--dirty", "--always"});
    if (!r || !r->ok()) return std::nullopt;
    return r->Out;
  });
  return version;
}

}  // namespace lp::entry
