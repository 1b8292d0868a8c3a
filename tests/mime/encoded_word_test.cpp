#include "mime/encoded_word.h"

#include <gtest/gtest.h>

namespace lp::mime {
namespace {

TEST(DecodeHeaderText, DecodesKnownWordsAndKeepsTheRestAsWritten) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"=?utf-8?q?Caf=C3=A9?= ok", "Café ok"},
      {"=?utf-8?b?SsO2cmc=?= =?utf-8?b?IE0=?=", "Jörg M"},  // white space between words dropped
      {"=?iso-8859-15?q?=A4uro?=", "€uro"},
      {"=?ISO-8859-1?Q?J=F6rg?= Doe", "Jörg Doe"},
      {"plain =?x-unknown-set?q?abc?= text", "plain =?x-unknown-set?q?abc?= text"},
      {"=?utf-8?b?!!!?= =?utf-8?q?ok?=", "=?utf-8?b?!!!?= ok"},
      {"=?utf-8?z?abc?=", "=?utf-8?z?abc?="},
      {"no words here", "no words here"},
      // A character split over two words comes out whole.
      {"=?utf-8?q?Ren=C3?= =?utf-8?q?=A9e?=", "Renée"},
      {"=?utf-8?b?4oI=?=\r\n =?UTF-8?b?rA==?= 5", "€ 5"},
      {"=?utf-8?q?=C3?= =?iso-8859-1?q?=E9?=", "\uFFFDé"},  // other charsets are not joined
      // Raw 8-bit text that is no UTF-8 is read as Windows-1252.
      {"Jos\xe9 Ni\xf1o =?utf-8?q?=C3=A9?=", "José Niño é"},
      {"\x93quoted\x94 \xe2\x82\xac", "“quoted” €"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeHeaderText(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace lp::mime
