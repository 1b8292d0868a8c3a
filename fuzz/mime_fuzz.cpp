// A raw message from any sender through the MIME reading the store uses:
// the whole conversion to a store record (headers, dates, authentication
// results, the body tree with text, HTML and attachments), the body decoder
// and the HTML finder. Reading never fails, so the only faults are crashes,
// undefined behaviour and leaks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "imap/message_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  lp::imap::FetchedMessage fm;
  fm.UID = 1;
  fm.Sections.emplace_back("", std::string(raw));
  (void)lp::imap::parseIMAPMessage(fm);
  (void)lp::imap::DecodeBody(raw);
  (void)lp::imap::ExtractHTML(raw);
  return 0;
}
