/*
 * Pins the string handling that PGP mail decoding is built on: cutting a multipart body at its
 * delimiter lines, splitting an entity, reading a media type, undoing transfer encodings, making
 * line ends CRLF and locating an armour block. The tests compare exact strings, because a
 * signature covers exact bytes and one line break too many would spoil it. They share no state and
 * can run in any order.
 */
#include "pgpmail/internal/mime_parts.h"

#include <gtest/gtest.h>

namespace lp::pgpmail {
namespace {

using Parts = std::vector<std::string>;

Parts Split(std::string_view body, std::string_view boundary) {
  Parts out;
  for (auto p : splitMultipart(body, boundary)) out.emplace_back(p);
  return out;
}

// The line break before a delimiter belongs to the delimiter: "x\r\n\r\n--b" yields "x\r\n", one
// break kept and one dropped. A part counts only once a later delimiter ends it.
TEST(PGPMailParts, SplitMultipartDelimiterLines) {
  struct Case {
    const char* name;
    std::string body;
    Parts want;
  } cases[] = {
      {"preamble and epilogue are ignored", "pre\n--b\none\n--b\ntwo\n--b--\nepilogue\n--b\nthree\n", {"one", "two"}},
      {"CRLF breaks belong to the delimiter", "--b\r\nA: 1\r\n\r\nx\r\n\r\n--b\r\ny\r\n--b--\r\n", {"A: 1\r\n\r\nx\r\n", "y"}},
      {"trailing spaces and tabs after a delimiter", "--b  \t\none\n--b \r\ntwo\n--b-- \n", {"one", "two"}},
      {"a line that only begins with the delimiter is content", "--b\n--bx\n--b-x\n--b\ntwo\n--b--", {"--bx\n--b-x", "two"}},
      {"no closing delimiter drops the open part", "--b\none\n--b\ntwo\n", {"one"}},
      {"no delimiter at all", "just text\n", {}},
      {"an empty part", "--b\n--b\ntwo\n--b--\n", {"", "two"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.body, "b"), c.want) << c.name;
  // With an empty boundary "--" and "----" would look like an opening and a closing delimiter, yet
  // no part may come out.
  EXPECT_TRUE(Split("--\none\n----\n", "").empty());
}

TEST(PGPMailParts, SplitEntityFieldsAndBody) {
  // The folded line is joined with one space in place of the break and the tab, and X-Two and
  // x-two collect under one name in their order.
  auto e = splitEntity("content-TYPE: multipart/signed;\r\n\tprotocol=\"x\"\r\nX-Two: a\r\nx-two: b\r\n\r\nbody\r\n");
  EXPECT_EQ(fieldValue(e.Fields, "Content-Type"), "multipart/signed; protocol=\"x\"");
  EXPECT_EQ(e.Fields["X-Two"], (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(e.Body, "body\r\n");

  // A line that is no field ends the fields; the body still starts after the empty line.
  auto bad = splitEntity("Content-Type: text/plain\nnot a header\nContent-Transfer-Encoding: base64\n\nabc");
  EXPECT_EQ(fieldValue(bad.Fields, "Content-Type"), "text/plain");
  EXPECT_FALSE(bad.Fields.contains("Content-Transfer-Encoding"));
  EXPECT_EQ(bad.Body, "abc");

  auto none = splitEntity("\nonly body");
  EXPECT_TRUE(none.Fields.empty());
  EXPECT_EQ(none.Body, "only body");
  // A continuation with no field before it has nothing to extend.
  EXPECT_TRUE(splitEntity(" leading continuation\n\nx").Fields.empty());
  EXPECT_EQ(splitEntity("A: 1\r").Body, "");
}

TEST(PGPMailParts, ParseMediaTypeParametersAndFallback) {
  auto mt = parseMediaType("Multipart/Encrypted; PROTOCOL=\"application/pgp-encrypted\"; boundary=abc;");
  EXPECT_EQ(mt.Type, "multipart/encrypted");
  EXPECT_EQ(mt.Params["protocol"], "application/pgp-encrypted");
  EXPECT_EQ(mt.Params["boundary"], "abc");
  EXPECT_EQ(parseMediaType("text/plain; name=\"a \\\"q\\\" b\"").Params["name"], "a \"q\" b");
  // One bad parameter voids the whole value: the type falls back to text/plain and no parameter
  // survives, not even a well-formed one such as the first a=1.
  for (const char* bad : {"", "multipart/signed; boundary", "multipart/signed; boundary=\"open",
                          "multipart/signed; =x", "multipart/signed; a=1; a=2", "multipart/", "a/b/c"}) {
    auto got = parseMediaType(bad);
    EXPECT_EQ(got.Type, "text/plain") << bad;
    EXPECT_TRUE(got.Params.empty()) << bad;
  }
}

TEST(PGPMailParts, DecodeTransferEncodingsAndFailures) {
  auto fields = [](std::string cte) { return Fields{{"Content-Transfer-Encoding", {cte}}}; };
  // White space inside base64 is skipped, so "aGVs" and "bG8=" join before decoding.
  EXPECT_EQ(decodeTransfer(fields(" Base64 "), "aGVs\r\n bG8=\t\n"), "hello");
  EXPECT_EQ(decodeTransfer(fields("base64"), "aGVsbG8"), "aGVsbG8");  // unpadded: left as it is
  EXPECT_EQ(decodeTransfer(fields("base64"), "!!!!"), "!!!!");
  EXPECT_EQ(decodeTransfer(fields("quoted-printable"), "caf=C3=A9 soft=\r\nbreak"), "caf\xC3\xA9 softbreak");
  EXPECT_EQ(decodeTransfer(fields("8bit"), "=C3"), "=C3");
  EXPECT_EQ(decodeTransfer({}, "aGVsbG8="), "aGVsbG8=");
}

TEST(PGPMailParts, CanonicalCRLFEveryLineEnding) {
  // Only a bare LF gains a CR. The lone CR in "c\rd" stays, and "\r\r\n" is unchanged because its
  // LF already follows a CR.
  EXPECT_EQ(canonicalCRLF("a\nb\r\nc\rd\r\r\n"), "a\r\nb\r\nc\rd\r\r\n");
  EXPECT_EQ(canonicalCRLF(""), "");
}

TEST(PGPMailParts, FindArmourShortestBlockFromTheFirstBegin) {
  auto block = [](std::string_view s) {
    // The offsets are begin and exclusive end; npos as begin means no block.
    auto [b, e] = findArmour(s);
    return b == std::string_view::npos ? std::string("none") : std::string(s.substr(b, e - b));
  };
  EXPECT_EQ(block("x -----BEGIN PGP MESSAGE-----\nA\n-----END PGP MESSAGE----- y -----END PGP MESSAGE-----"),
            "-----BEGIN PGP MESSAGE-----\nA\n-----END PGP MESSAGE-----");
  EXPECT_EQ(block("-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nhi\n-----BEGIN PGP SIGNATURE-----\nS\n"
                  "-----END PGP SIGNATURE-----\n"),
            "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nhi\n-----BEGIN PGP SIGNATURE-----\nS\n"
            "-----END PGP SIGNATURE-----");
  // A key block is passed over, and BEGIN and END may touch: the ten dashes are five of each line.
  EXPECT_EQ(block("-----BEGIN PGP PUBLIC KEY BLOCK-----\n-----BEGIN PGP MESSAGE----------END PGP MESSAGE-----"),
            "-----BEGIN PGP MESSAGE----------END PGP MESSAGE-----");
  EXPECT_EQ(block("-----BEGIN PGP MESSAGE-----\nno end"), "none");
  EXPECT_EQ(block("-----END PGP MESSAGE----- -----BEGIN PGP MESSAGE-----"), "none");
}

}  // namespace
}  // namespace lp::pgpmail
