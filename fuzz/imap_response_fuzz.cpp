// One IMAP server response, as the protocol engine hands it over (literals
// inline), through the wire parser, the FETCH reader and the conversion to
// a store record; also the dates and mailbox names the response may carry
// (a date written back must read as the same time).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "imap/fetch_data.h"
#include "imap/message_parse.h"
#include "imap/wire.h"

namespace {

void Values(const std::vector<lp::imap::Value>& values) {
  for (const auto& v : values) {
    if (v.IsList()) {
      Values(v.List);
      continue;
    }
    const std::string& s = v.Str();
    (void)v.Number();
    if (auto t = lp::imap::ParseInternalDate(s)) {
      auto again = lp::imap::ParseInternalDate(lp::imap::FormatInternalDate(*t, 0));
      if (again != t) std::abort();
    }
    (void)lp::imap::DecodeMailboxName(s);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view buf(reinterpret_cast<const char*>(data), size);
  auto r = lp::imap::ParseResponse(buf);
  if (!r) return 0;
  Values(r->Data);
  Values(r->CodeArgs);
  auto fetched = lp::imap::ParseFetch(*r);
  if (fetched && *fetched) {
    lp::db::Message m = lp::imap::parseIMAPMessage(**fetched);
    (void)m;
  }
  return 0;
}
