// The autoconfig XML reader on any document: it parses or refuses, within
// its depth and size bounds, and never crashes. What it returns is walked
// the way the autoconfig reading walks it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "autodiscover/xml_reader.h"

namespace {

size_t Walk(const lp::autodiscover::XmlElement& e) {
  size_t n = e.Text.size() + e.Attrs.size();
  for (const auto& c : e.Children) n += Walk(c);
  if (e.Last("incomingServer")) ++n;
  n += e.All("outgoingServer").size();
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto root = lp::autodiscover::ParseXml(std::string_view(reinterpret_cast<const char*>(data), size));
  if (root) (void)Walk(*root);
  return 0;
}
