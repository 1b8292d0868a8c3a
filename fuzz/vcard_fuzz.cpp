// vCard round trip: whatever cards the reader takes from the input are
// written and read again. The second reading must give the same cards
// (every property, group and value; the version aside) with no problem
// reported, and writing it again must give the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "db/vcard.h"

namespace {

std::vector<lp::db::VCard> ReadAll(const std::string& text, bool* problems) {
  std::istringstream in(text);
  lp::db::VCardReader r(in);
  std::vector<lp::db::VCard> cards;
  while (auto c = r.Next()) cards.push_back(std::move(*c));
  *problems = !r.Problems().empty();
  return cards;
}

std::string WriteAll(const std::vector<lp::db::VCard>& cards, bool* ok) {
  std::ostringstream out;
  *ok = true;
  for (const auto& c : cards) {
    if (!lp::db::WriteVCard(out, c)) *ok = false;
  }
  return out.str();
}

bool SameFields(const lp::db::VCard& a, const lp::db::VCard& b) {
  auto without_version = [](const lp::db::VCard& c) {
    auto f = c.Fields;
    f.erase("VERSION");
    return f;
  };
  auto fa = without_version(a), fb = without_version(b);
  if (fa.size() != fb.size()) return false;
  for (auto ia = fa.begin(), ib = fb.begin(); ia != fa.end(); ++ia, ++ib) {
    if (ia->first != ib->first || ia->second.size() != ib->second.size()) return false;
    for (size_t i = 0; i < ia->second.size(); ++i) {
      const auto& x = ia->second[i];
      const auto& y = ib->second[i];
      if (x.Group != y.Group || x.Value != y.Value) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  bool problems = false, ok = false;
  auto first = ReadAll(text, &problems);
  std::string written = WriteAll(first, &ok);
  if (!ok) return 0;  // a card the writer refuses is reported, not written
  auto second = ReadAll(written, &problems);
  if (problems || second.size() != first.size()) std::abort();
  for (size_t i = 0; i < first.size(); ++i) {
    if (!SameFields(first[i], second[i])) std::abort();
  }
  if (WriteAll(second, &ok) != written || !ok) std::abort();
  return 0;
}
