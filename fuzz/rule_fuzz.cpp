// Rule JSON, as a stored rule row or an AI reply holds it: reading refuses
// or accepts without crashing; an accepted rule encodes to JSON that reads
// back as the same rule and still validates, and matching it against a
// message made of the rest of the input never fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "filter/filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.size() > 64 * 1024) return 0;
  // The rule, then the message's From, To, CC, Subject and body, each after
  // a 0x1f byte.
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t cut = in.find('\x1f', start);
    parts.push_back(in.substr(start, cut == std::string_view::npos ? cut : cut - start));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  parts.resize(6);
  lp::db::Message m;
  m.From = parts[1];
  m.To = parts[2];
  m.CC = parts[3];
  m.Subject = parts[4];
  m.BodyText = parts[5];
  m.HasAttachment = !parts[5].empty() && parts[5][0] == 'a';

  const std::vector<std::string> folders = {"Archive", "Reading"};
  if (auto r = lp::filter::Parse(parts[0], folders)) {
    FUZZ_CHECK(lp::filter::Validate(*r, folders));
    auto back = lp::filter::Decode(lp::filter::Encode(*r));
    FUZZ_CHECK(back && *back == *r);
    FUZZ_CHECK(lp::filter::Parse(lp::filter::Encode(*r), folders));
    (void)r->Matches(m);
    (void)r->Summary();
  }
  if (auto d = lp::filter::Decode(parts[0])) {
    auto back = lp::filter::Decode(lp::filter::Encode(*d));
    FUZZ_CHECK(back && *back == *d);
    for (const auto& c : d->Conditions) (void)lp::filter::Matches(c, m);
  }
  return 0;
}
