// The plugin catalog's JSON as the catalog browser reads it: any document
// is a catalog or an error, and every entry kept passes the entry checks
// (trusted asset hosts only).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "plugincatalog/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  lp::plugincatalog::Client client;
  client.URL = "https://example.test/acme/larkpost-plugins/releases/latest/download/catalog.json";
  client.Domains = {"example.test", "usercontent.test"};
  auto c = lp::plugincatalog::parse(std::string_view(reinterpret_cast<const char*>(data), size), client);
  if (!c) return 0;
  for (const auto& e : c->Plugins) {
    FUZZ_CHECK(lp::plugincatalog::validate(e, client));
    (void)e.Available();
  }
  return 0;
}
