/*
 * Checks quoted-printable encoding: escapes, blanks at line ends, CRLF and soft breaks.
 */
#include "mime/codec.h"

#include <gtest/gtest.h>

namespace lp::mime {
namespace {

TEST(QuotedPrintable, EncodeRules) {
  EXPECT_EQ(QuotedPrintableEncode("a=b \nc\t\n"), "a=3Db=20\r\nc=09\r\n");
  EXPECT_EQ(QuotedPrintableEncode("é"), "=C3=A9");
  std::string long_line(100, 'a');
  std::string q = QuotedPrintableEncode(long_line);
  // 75 characters plus the "=" fill the 76-column limit.
  EXPECT_EQ(q, std::string(75, 'a') + "=\r\n" + std::string(25, 'a'));
}

}  // namespace
}  // namespace lp::mime
