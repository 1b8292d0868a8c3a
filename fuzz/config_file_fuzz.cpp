// A whole config.toml through the load the program starts with (fix-ups,
// the account-id migration with its backup and save, without a keychain):
// a file that does not load is left as it was; one that loads gives the
// same record when loaded again, and again after a save.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/fs.h"
#include "check.h"
#include "config/config.h"

namespace {

std::string home;  // removed at exit
std::string dir;   // the configuration folder

void Clear() {
  for (const char* name : {"config.toml", "config.toml.pre-account-ids.bak"}) {
    ::unlink(lp::JoinPath(dir, name).c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/larkpost-fuzz-config-XXXXXX";
  FUZZ_CHECK(::mkdtemp(tmpl));
  home = tmpl;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  });
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  ::setenv("LARKPOST_DISABLE_KEYRING", "1", 1);
  for (const char* v : {"LARKPOST_GOOGLE_CLIENT_ID", "LARKPOST_GOOGLE_CLIENT_SECRET", "LARKPOST_MS_CLIENT_ID"}) {
    ::unsetenv(v);
  }
  dir = lp::JoinPath(home, "larkpost");
  FUZZ_CHECK(lp::EnsureDir(dir, 0700));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  Clear();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string path = lp::JoinPath(dir, "config.toml");
  FUZZ_CHECK(lp::WriteFileAtomic(path, text, 0600));
  lp::config::Config first;
  if (!lp::config::Load(first, {.Secrets = false})) {
    auto kept = lp::ReadFile(path);
    FUZZ_CHECK(kept && *kept == text);
    (void)lp::config::TakePendingWarnings();
    return 0;
  }
  const std::string encoded = lp::config::EncodeTOML(first);
  lp::config::Config second;
  FUZZ_CHECK(lp::config::Load(second, {.Secrets = false}));
  FUZZ_CHECK(lp::config::EncodeTOML(second) == encoded);
  FUZZ_CHECK(lp::config::Save(second));
  lp::config::Config third;
  FUZZ_CHECK(lp::config::Load(third, {.Secrets = false}));
  FUZZ_CHECK(lp::config::EncodeTOML(third) == encoded);
  (void)lp::config::TakePendingWarnings();
  return 0;
}
