/*
 * Checks RFC 3339 formatting and parsing against each other and against fixed instants. The first
 * test sends each case both ways, so seconds, nanoseconds and offset must all survive, and the
 * second feeds the parser looser spellings and malformed text.
 */
#include <gtest/gtest.h>

#include "base/timefmt.h"
#include "support/status.h"

namespace lp {
namespace {

TEST(TimeFmt, FormatAndParseRoundTrip) {
  struct Case {
    std::int64_t secs, nanos;
    int offset;
    std::string text;
  };
  // Seconds count in UTC and the offset only moves the printed clock: 1700000000 is 22:13:20Z,
  // shown as 17:13:20 at -05:00. Trailing zeros of the fraction are dropped, so 120000000 prints
  // as .12.
  const Case cases[] = {
      {1700000000, 120000000, -5 * 3600, "2023-11-14T17:13:20.12-05:00"},
      {1704161045, 500000000, 3600, "2024-01-02T03:04:05.5+01:00"},
      {1704161045, 0, 0, "2024-01-02T02:04:05Z"},
      {1704161045, 1, 5 * 3600 + 30 * 60, "2024-01-02T07:34:05.000000001+05:30"},
      {951782400, 0, 0, "2000-02-29T00:00:00Z"},
      {kZeroTimeUnixSeconds, 0, 0, "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRFC3339(c.secs, c.nanos, c.offset), c.text);
    auto back = ParseRFC3339(c.text);
    ASSERT_OK(back) << c.text << ": ";
    EXPECT_EQ(*back, (RFC3339Time{c.secs, c.nanos, c.offset})) << c.text;
  }
}

TEST(TimeFmt, ParseAcceptsVariantsAndRejectsMalformed) {
  // A failed parse becomes -1, which differs from the expected instants.
  auto at = [](std::string_view s) {
    auto t = ParseRFC3339(s);
    return t ? t->UnixSeconds : -1;
  };
  EXPECT_EQ(at("2024-01-02t02:04:05z"), 1704161045);
  EXPECT_EQ(at("2024-01-02 02:04:05Z"), 1704161045);
  auto longFrac = ParseRFC3339("2024-01-02T02:04:05.1234567891234Z");
  ASSERT_OK(longFrac);
  // Thirteen fraction digits are accepted, but only nanoseconds are kept.
  EXPECT_EQ(longFrac->Nanos, 123456789);
  for (std::string_view bad : {"", "yesterday", "2024-01-02", "2024-01-02T02:04:05", "2024-13-02T02:04:05Z",
                               "2024-01-02T24:04:05Z", "2024-01-02T02:04:05.Z", "2024-01-02T02:04:05+0100",
                               "2024-01-02T02:04:05+01", "2024-01-02T02:04:05Zjunk", "2024-01-02X02:04:05Z"}) {
    auto t = ParseRFC3339(bad);
    EXPECT_FALSE(t) << bad;
    if (!t) {
      EXPECT_NE(t.error().text().find("not RFC 3339"), std::string::npos) << t.error().text();
    }
  }
}

}  // namespace
}  // namespace lp
