// The report language as a report plugin writes it: one query, a view, a
// page cursor or a fixture file. Each reader refuses or accepts without
// crashing; an accepted query gives a window at any time (no overflow at
// the clock's ends), a view its JSON, which reads back as the same view.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "check.h"
#include "pluginquery/executor.h"
#include "pluginquery/fixture.h"
#include "pluginquery/query.h"
#include "pluginquery/view.h"

namespace pq = lp::pluginquery;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto q = pq::ParseQuery("q", raw);
      if (!q) break;
      for (int64_t now : {int64_t{0}, int64_t{1767225600}, std::numeric_limits<int64_t>::max() / 1000000000,
                          std::numeric_limits<int64_t>::min() / 1000000000}) {
        auto w = q->Window(pq::Instant{now, 0});
        if (w.Start && w.End) (void)(*w.Start < *w.End);
      }
      break;
    }
    case 1: {
      auto v = pq::ParseView(raw);
      if (!v) break;
      auto back = pq::ParseView(v->ToJSON());
      FUZZ_CHECK(back && *back == *v);
      break;
    }
    case 2: {
      const std::string hash = "0123456789abcdef";
      if (auto c = pq::detail::DecodeCursor(raw, hash)) {
        auto again = pq::detail::DecodeCursor(pq::EncodeCursor(c->first, c->second, hash), hash);
        FUZZ_CHECK(again && *again == *c);
      }
      (void)pq::CleanText(raw);
      break;
    }
    default:
      (void)pq::ParseFixture(raw);
      break;
  }
  return 0;
}
