/*
 * Checks Base64 encoding and decoding against tables of fixed cases. Encoding varies alphabet,
 * padding and line length; decoding runs each text through both the lenient and the strict decoder
 * and compares the two outcomes.
 */
#include <gtest/gtest.h>

#include "base/base64.h"

namespace lp {
namespace {

TEST(Base64, EncodeVariants) {
  struct Case {
    std::string data;
    Base64Options opts;
    std::string want;
  };
  // The bits regroup as 62, 63, 60, 1, so the first two characters are exactly those that differ
  // between the alphabets: "+/8B" against "-_8B".
  const std::string bin("\xfb\xff\x01", 3);
  std::string zzz76;  // 57 bytes of "z" fill one 76-character line
  // Three "z" encode to "enp6", and 19 groups of 4 make 76 characters. A 58th "z" therefore spills
  // onto a second line as "eg==".
  for (int i = 0; i < 19; ++i) zzz76 += "enp6";
  const Case cases[] = {
      {"", {}, ""},
      {"f", {}, "Zg=="},
      {"fo", {}, "Zm8="},
      {"foo", {}, "Zm9v"},
      {"foobar", {}, "Zm9vYmFy"},
      {bin, {}, "+/8B"},
      {bin, {.URL = true}, "-_8B"},
      {"fo", {.URL = true, .Pad = false}, "Zm8"},
      {"f", {.URL = true, .Pad = false}, "Zg"},
      {std::string(58, 'z'), {.LineLength = 76}, zzz76 + "\r\neg==\r\n"},
      {"foobar", {.LineLength = 4}, "Zm9v\r\nYmFy\r\n"},
      {"fooba", {.LineLength = 4}, "Zm9v\r\nYmE=\r\n"},
      {"", {.LineLength = 76}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.data, c.opts), c.want) << c.data;
}

TEST(Base64, LenientAndStrictDecoding) {
  struct Case {
    std::string text;
    // No value means the decoder must refuse the text.
    std::optional<std::string> lenient, strict;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Zm9vYmFy", "foobar", "foobar"},
      {"Zm8=", "fo", "fo"},
      {"Zg==", "f", "f"},
      {"Zm8", "fo", std::nullopt},
      {"Zm9v\r\nYmFy", "foobar", std::nullopt},
      {" Zg = = ", "f", std::nullopt},
      {"Zg===", std::nullopt, std::nullopt},
      {"Z===", std::nullopt, std::nullopt},
      {"Z", std::nullopt, std::nullopt},
      {"Zg==Zg==", std::nullopt, std::nullopt},
      {"Zm=8", std::nullopt, std::nullopt},
      {"-_8B", std::nullopt, std::nullopt},
      {"====", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Decode(c.text), c.lenient) << c.text;
    auto s = Base64DecodeStrict(c.text);
    EXPECT_EQ(s ? std::optional<std::string>(*s) : std::nullopt, c.strict) << c.text;
    if (!s) {
      EXPECT_NE(s.error().text().find("illegal base64 data"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace lp
