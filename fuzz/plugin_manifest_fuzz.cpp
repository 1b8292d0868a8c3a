// plugin.toml as a plugin directory holds it: the manifest reader refuses
// or accepts without crashing, and what it accepts is a valid manifest
// (its id valid, every setting resolvable).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "plugin/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.size() > 64 * 1024) return 0;
  auto m = lp::plugin::ParseManifest(text);
  if (!m) return 0;
  FUZZ_CHECK(lp::plugin::ValidateID(m->ID));
  FUZZ_CHECK(m->Validate());
  (void)m->Permissions.Names();
  (void)lp::plugin::ResolveSettings(m->Settings, nullptr);
  for (const auto& s : m->Settings) {
    FUZZ_CHECK(m->Setting(s.Key));
    (void)s.DefaultValue();
  }
  return 0;
}
