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
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeHeaderText(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace lp::mime
