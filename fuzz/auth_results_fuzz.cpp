// Authentication results from the header section of a fetched message to
// what a plugin is told: the store's summary is made of whole "name\nvalue\n"
// pairs without control characters, and reading it back (for the
// receiving server's authserv-id, taken from the first line) never fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "imap/internal/message_parse.h"
#include "plugin/annotations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string_view host = in.substr(0, nl == std::string_view::npos ? 0 : nl);
  std::string_view header = nl == std::string_view::npos ? in : in.substr(nl + 1);
  // As the store keeps it.
  std::string summary = lp::imap::sanitizeControl(lp::imap::parseAuthHeaders(header));
  size_t lines = 0;
  for (unsigned char c : summary) {
    lines += c == '\n';
    FUZZ_CHECK(c >= 0x20 || c == '\n' || c == '\t');
  }
  FUZZ_CHECK(lines % 2 == 0 && (summary.empty() || summary.back() == '\n'));
  std::string id = lp::plugin::ReceivingAuthServID(host);
  (void)lp::plugin::AuthFromHeaders(summary, id);
  (void)lp::plugin::AuthFromHeaders(header, id);
  return 0;
}
