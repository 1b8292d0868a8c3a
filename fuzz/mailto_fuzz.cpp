// mailto: links from received mail, as the reader opens them into a new
// message: whatever the link holds, no field but the body carries a line
// break or another control character, the body's line ends are line feeds,
// and every address field that is set reads as a list of mail addresses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "mime/address.h"
#include "ui/reader/mailto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string link(reinterpret_cast<const char*>(data), size);
  for (const std::string& l : {link, "mailto:" + link}) {
    auto f = lp::ui::parseComposeMailto(l);
    if (!f) {
      FUZZ_CHECK(!f.error().text().empty());
      continue;
    }
    for (const std::string* one : {&f->to, &f->cc, &f->bcc, &f->subject})
      FUZZ_CHECK(lp::ui::safeMailtoText(*one, false));
    FUZZ_CHECK(lp::ui::safeMailtoText(f->body, true));
    FUZZ_CHECK(f->body.find('\r') == std::string::npos);
    for (const std::string* field : {&f->to, &f->cc, &f->bcc}) {
      if (field->empty()) continue;
      auto list = lp::mime::ParseAddressList(*field);
      FUZZ_CHECK(list && !list->empty());
      for (const auto& a : *list) FUZZ_CHECK(a.Addr.find('@') != std::string::npos);
    }
  }
  return 0;
}
