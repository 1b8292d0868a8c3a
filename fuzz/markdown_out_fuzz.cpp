// The Markdown body of outgoing mail turned into its HTML part: any text
// gives HTML or nothing, never a crash, and the HTML is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "check.h"
#include "smtp/outgoing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(lp::ValidUTF8(lp::smtp::MarkdownToHTML(text)));
  (void)lp::smtp::SignatureHTML(text);
  return 0;
}
