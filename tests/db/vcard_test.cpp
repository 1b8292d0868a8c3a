/*
 * Drives the vCard reader and writer through in-memory streams: text goes through VCardReader into
 * cards, and WriteVCard turns cards back into text. The first tests pin how folding, escapes,
 * character sets and broken cards are read, the next ones how a card is ordered, escaped and
 * folded when written. The round-trip tests join the two halves: what was read is written, read
 * again and compared field by field, so a change to one half has to be matched in the other. The
 * last test feeds the reader random bytes and looks for a good card behind them.
 */
#include "db/vcard.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "support/status.h"

namespace lp::db {
namespace {

// Calls Next until it returns nothing, then takes the problems. They are fetched after the loop
// because some show up only at the end of the stream, such as the missing END of a card that is
// cut off.
std::vector<VCard> ReadAll(const std::string& text, std::vector<std::string>* problems = nullptr) {
  std::istringstream in(text);
  VCardReader r(in);
  std::vector<VCard> cards;
  while (auto c = r.Next()) cards.push_back(std::move(*c));
  if (problems) *problems = r.Problems();
  return cards;
}

// The fold after "FN:Jane" drops the line break and one space; the second space belongs to the
// value, which gives "Jane Doe". PREF=1 makes the later EMAIL win over the first. N is split from
// Raw, not Value, because only Raw still tells the escaped semicolon in "Q.\;R" from the
// separators; the empty fifth component is kept.
TEST(VCardReader, UnfoldsEscapesAndPicksPreferred) {
  std::string text =
      "BEGIN:VCARD\r\n"
      "VERSION:4.0\r\n"
      "FN:Jane\r\n"
      "  Doe\r\n"
      "NOTE:line one\\nline two\\, with comma\\; and semi\\\\\r\n"
      "item1.EMAIL;TYPE=work:jane@work.example\r\n"
      "EMAIL;PREF=1:jane@home.example\r\n"
      "TEL;TYPE=voice,cell:+1 555\r\n"
      "N:Doe;Jane;Q.\\;R;Dr.;\r\n"
      "END:VCARD\r\n";
  auto cards = ReadAll(text);
  ASSERT_EQ(cards.size(), 1u);
  const VCard& c = cards[0];
  EXPECT_EQ(c.PreferredValue("FN"), "Jane Doe");
  EXPECT_EQ(c.PreferredValue("NOTE"), "line one\nline two, with comma; and semi\\");
  EXPECT_EQ(c.PreferredValue("EMAIL"), "jane@home.example");
  ASSERT_EQ(c.Fields.at("EMAIL").size(), 2u);
  EXPECT_EQ(c.Fields.at("EMAIL")[0].Group, "item1");
  EXPECT_EQ(c.Fields.at("TEL")[0].Params.at("TYPE"), (std::vector<std::string>{"voice", "cell"}));
  EXPECT_EQ(SplitStructured(c.Fields.at("N")[0].Raw),
            (std::vector<std::string>{"Doe", "Jane", "Q.;R", "Dr.", ""}));
}

// The two cards mix a byte order mark, LF and bare CR line ends. In N the "=" at the line's end is
// a soft break, so "J" and "=C3=B6rg" join before decoding and give "Jörg". PREF stands there
// without a name, in the 2.1 style, and still makes 123 the preferred number. The byte E9 becomes
// "é" by its declared character set, DF becomes "ß" with none declared.
TEST(VCardReader, OldVersionsAndOddEncodings) {
  std::string text =
      "\xEF\xBB\xBF"
      "BEGIN:VCARD\n"
      "VERSION:2.1\n"
      "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=\n"
      "=C3=B6rg\n"
      "TEL;HOME;PREF:123\n"
      "TEL;WORK:456\n"
      "NOTE;CHARSET=ISO-8859-1:caf\xE9\n"
      "TITLE:Stra\xDF" "e\n"  // undeclared Latin-1
      "EMAIL;INTERNET:m@x.example\n"
      "END:VCARD\n"
      "BEGIN:VCARD\rVERSION:3.0\rFN;ENCODING=b:SsO2cmc=\rEND:VCARD\r";
  auto cards = ReadAll(text);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(SplitStructured(cards[0].Fields.at("N")[0].Raw), (std::vector<std::string>{"Müller", "Jörg"}));
  EXPECT_EQ(cards[0].PreferredValue("TEL"), "123");
  EXPECT_EQ(cards[0].PreferredValue("NOTE"), "café");
  EXPECT_EQ(cards[0].PreferredValue("TITLE"), "Straße");
  EXPECT_EQ(cards[1].PreferredValue("FN"), "Jörg");
}

TEST(VCardReader, GarbageIsReportedAndSkipped) {
  std::string text =
      "random junk\n"
      "more junk\n"
      "BEGIN:VCARD\n"
      "FN:One\n"
      "this line has no colon\n"
      "EMAIL:one@x.example\n"
      "BEGIN:VCARD\n"  // the first card never ended
      "FN:Two\n"
      "EMAIL:two@x.example\n"
      "END:VCARD\n"
      "\x01\x02 binary\n"
      "BEGIN:VCARD\n"
      "FN:Three\n";  // cut off
  std::vector<std::string> problems;
  auto cards = ReadAll(text, &problems);
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].PreferredValue("EMAIL"), "one@x.example");
  EXPECT_EQ(cards[1].PreferredValue("FN"), "Two");
  EXPECT_EQ(cards[2].PreferredValue("FN"), "Three");
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "line 1: text outside a card",
                          "line 5: property without a value",
                          "card at line 3: missing END:VCARD",
                          "line 11: text outside a card",
                          "card at line 12: missing END:VCARD",
                      }));
}

// FN is added before EMAIL but written after it, and the 3.0 given for VERSION gives way to 4.0 in
// first place. NOTE has to fold: 5 octets of name and colon, 60 of "a", 2 of "é" and 30 of "b"
// make 97 before the escaped line break.
TEST(VCardWriter, OrderFoldingAndEscaping) {
  VCard card;
  card.Add("FN", "Ann, the \"Boss\"; etc\\");
  card.Add("EMAIL", "ann@x.example");
  card.Add("NOTE", std::string(60, 'a') + "é" + std::string(30, 'b') + "\nnext");
  card.Add("VERSION", "3.0");
  std::ostringstream out;
  ASSERT_OK(WriteVCard(out, card));
  std::string s = out.str();
  std::string expectedStart =
      "BEGIN:VCARD\r\nVERSION:4.0\r\nEMAIL:ann@x.example\r\nFN:Ann\\, the \"Boss\"\\; etc\\\\\r\nNOTE:";
  ASSERT_TRUE(s.starts_with(expectedStart)) << s;
  EXPECT_TRUE(s.ends_with("END:VCARD\r\n"));
  // Every physical line ends in CRLF and holds at most 75 octets.
  size_t pos = 0;
  // Walks the output one physical line at a time. The length leaves out the CRLF itself, and a
  // bare LF inside a line would mean that the line break in NOTE was not escaped.
  while (pos < s.size()) {
    size_t end = s.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - pos, 75u);
    EXPECT_EQ(s.substr(pos, end - pos).find('\n'), std::string::npos);
    pos = end + 2;
  }
  // Reading it back gives the same values.
  std::istringstream in(s);
  VCardReader r(in);
  auto back = r.Next();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->PreferredValue("FN"), card.PreferredValue("FN"));
  EXPECT_EQ(back->Fields.at("NOTE")[0].Value, card.Fields.at("NOTE")[0].Value);
  EXPECT_EQ(back->PreferredValue("VERSION"), "4.0");
  EXPECT_TRUE(r.Problems().empty());
}

// The name, colon and 69 letters fill 74 octets, and the three octets of the first euro sign would
// be 75 to 77. The fold therefore comes one octet early, and the whole sign moves to the next
// line.
TEST(VCardWriter, FoldNeverSplitsUTF8) {
  std::string line = "NOTE:" + std::string(69, 'x') + "€€€";  // the euro sign straddles octet 75
  std::string folded = FoldVCardLine(line);
  EXPECT_EQ(folded, "NOTE:" + std::string(69, 'x') + "\r\n €€€\r\n");
}


// Inputs that once lost a property or swallowed END when written and read
// back: quoted-printable values ending in "=", quoted-printable named in a
// parameter or property name, quotes in a parameter name, stray END lines,
// fuzzed mixtures.
TEST(VCardRoundTrip, WrittenCardsReadBackTheSame) {
  // Strings with NUL bytes are built with an explicit length or from pieces, since a plain literal
  // would end at the first NUL. When editing such a literal, change its length too. Some literals
  // are split after a hex escape because a following letter such as C or D would be read as part
  // of it.
  const std::string inputs[] = {
      "BEGIN:VCARD\r\nN;ENCODING=QUOTED-PRINTABLE:a=3D\r\nNOTE:x\r\nEND:VCARD\r\n",
      "BEGIN:VCARD\r\nTEL;X\"=a\"b:+1 555\r\nEND:VCARD\r\n",
      // An END line that is not END:VCARD is no property of the card.
      "BEGIN:VCARD\r\nTEL;X\"=a\"b:+1 555\r\nEND:VCARDA\r\n",
      std::string("BEGIN:VCARD\r\nTEL;X\"=a\"b:+1 555\r\nEND:\0+ARD\r\n", 43),
      std::string("BEGIN:VCARD\r\nVERSION:2.1\r\nN;\xe8" "CHAjane@example.com\r\nTEL;TYPE=\"BEGIN:VCARD\r\n"
                  "VERSI\x11" "N:2.1\r\nN;CHARSET=ISO-8859-1;ENCODIq") +
          std::string(38, '\0') + "home,Tow\x02" + std::string(58, 'k') + "G" + std::string(21, 'k') +
          std::string(2, '\0') + "NG=QUOTED-PRINTABLE:M=FCllkkkkkker;J=\r",
      "BEGIN:VCARD\r\nNET\xd2" "D\r\x84" ".de\r\nPHOTOCENCODINQUOTED-PRINTABLE:M=FCller;J==\x02\r;PR\xa2" "F\xc6\x95\xbf\x84"
      ".de\r\nPHO\x14" "OCENCODINQUOTED-PRINTABLE:M=FCller;J==\n\rFCrgen\r\nINTL:a end\r\n",
      "BEGIN:VCARD\r\nVERSION:2BEGIN:VCARD\r\nVE.1\x1d\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=\r"
      "\x0f=FCrgen\r\nEMAIL;INTERNET;PREF:j@x.de\r\nPHOTO;ENARD\r\nV\xff\xff\xff" "CON:2BEGIN:VCARD\r\nVE.1\r\n"
      "N;CHARSET=ISO=8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=\x0f\r=FCrgen\r\xff\nEMAIL;INTERNET;P\xb4\xba("
      "\xc5\x95\xbf\x87\xd1" "de\r\nPHOTO;ENCODCODINGRSION=BASE6:",
      // NUL bytes inside a structured value, then a Base64 photo.
      std::string("BEGIN:VCARD\r\nVERSTYPE=cell:+1 555 010\xb0\r\nADR;TYPEPHOTO:;;1 Main St\\, Apt 2;Town;;123.") +
          std::string(3, '\0') + "45;\r\nNOTE:line one\\nline two\r\nPHOTO;ENCODING=b;TYPE=PNG:iVBOR1wKGgo=\r\n"
          "END:VCARD\r\n",
      // A parameter whose white space at the end was hidden by NULs, a quoted
      // one with white space at its ends, and a card nested in another.
      std::string("BEGIN:VCARD\r\rBEGIN:VCARD\r\nADR;TYP\t\0\0;1 M\0:+1 5015\r\nTEL;TYPE=\" cell \":+1 555\r\n",
                  77) +
          "END:VCARD\r\n",
  };
  auto write = [](const std::vector<VCard>& cards) {
    std::ostringstream out;
    for (const auto& c : cards) EXPECT_OK(WriteVCard(out, c));
    return out.str();
  };
  // The problems of the first reading are not looked at, as the inputs are malformed on purpose.
  // What the writer made of them has to read back without a single problem.
  for (size_t i = 0; i < std::size(inputs); ++i) {
    SCOPED_TRACE(i);
    auto first = ReadAll(inputs[i]);
    std::string written = write(first);
    std::vector<std::string> problems;
    auto second = ReadAll(written, &problems);
    EXPECT_TRUE(problems.empty()) << written;
    ASSERT_EQ(second.size(), first.size()) << written;
    for (size_t c = 0; c < first.size(); ++c) {
      for (const auto& [name, fields] : first[c].Fields) {
        // The writer puts its own VERSION in place of the card's, so the two need not agree.
        if (name == "VERSION") continue;
        ASSERT_TRUE(second[c].Fields.contains(name)) << name << "\n" << written;
        const auto& again = second[c].Fields.at(name);
        ASSERT_EQ(again.size(), fields.size()) << name << "\n" << written;
        for (size_t f = 0; f < fields.size(); ++f) {
          EXPECT_EQ(again[f].Group, fields[f].Group);
          EXPECT_EQ(again[f].Value, fields[f].Value) << name;
          EXPECT_EQ(again[f].Raw, fields[f].Raw) << name;
          auto params = fields[f].Params;  // the value is written decoded, as UTF-8
          params.erase("ENCODING");
          params.erase("CHARSET");
          EXPECT_EQ(again[f].Params, params) << name;
        }
      }
      // The loop above finds only lost fields; this count finds added ones. A card read without
      // VERSION gains exactly one, from the writer.
      EXPECT_EQ(second[c].Fields.size(), first[c].Fields.size() + (first[c].Fields.contains("VERSION") ? 0 : 1));
    }
    // Writing the cards read back gives the same bytes, so one pass settles the form and later
    // passes change nothing.
    EXPECT_EQ(write(second), written);
  }
}

// A structured value keeps its components when written and read again, and
// a quoted-printable value is written as plain text.
TEST(VCardRoundTrip, StructuredAndEncodedValues) {
  // The byte FC is "ü" in the declared ISO-8859-1. Written as UTF-8 text, N no longer needs its
  // CHARSET and ENCODING parameters, so both are gone. In ORG the comma stays escaped and the
  // semicolon stays bare; escaping it would merge the two components into one.
  auto first = ReadAll(
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=FCrgen\r\n"
      "ORG:Acme\\, Inc.;Sales\r\nEND:VCARD\r\n");
  ASSERT_EQ(first.size(), 1u);
  std::ostringstream out;
  ASSERT_OK(WriteVCard(out, first[0]));
  EXPECT_EQ(out.str(), "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Müller;Jürgen\r\nORG:Acme\\, Inc.;Sales\r\nEND:VCARD\r\n");
}
}  // namespace
}  // namespace lp::db

namespace lp::db {
namespace {

// Random bytes and mangled cards never crash the reader and never make it
// lose the well-formed card that follows them.
TEST(VCardReader, SurvivesRandomInput) {
  // The fixed seed gives the same inputs on every run, so the round number in a failure is enough
  // to find its input again.
  std::mt19937 rng(7);
  const std::string good = "BEGIN:VCARD\r\nFN:Good\r\nEMAIL:good@x.example\r\nEND:VCARD\r\n";
  const char* pieces[] = {"BEGIN:VCARD", "END:VCARD", ":", ";", "=", "\"", "\\", "\r\n", "\n", " ", "\t",
                          "ENCODING=QUOTED-PRINTABLE", "CHARSET=latin1", "=C3", "=\r\n", "\xff", "\xc3", "a.b."};
  for (int round = 0; round < 500; ++round) {
    std::string junk;
    int n = int(rng() % 40);
    for (int i = 0; i < n; ++i) {
      // About a third of the steps add one random byte, the others a piece of vCard syntax, so
      // that many inputs get past the search for BEGIN and into the parsing of properties.
      if (rng() % 3 == 0) {
        junk += char(rng() % 256);
      } else {
        junk += pieces[rng() % std::size(pieces)];
      }
    }
    // The line break ends the last junk line, and the END can close a card that the junk left
    // open, before the good card begins.
    std::istringstream in(junk + "\r\nEND:VCARD\r\n" + good);
    VCardReader r(in);
    bool found = false;
    // The junk may form cards of its own, so the test reads to the end and looks for the good
    // address instead of counting cards.
    while (auto c = r.Next())
      if (c->PreferredValue("EMAIL") == "good@x.example") found = true;
    EXPECT_TRUE(found) << round;
  }
}

}  // namespace
}  // namespace lp::db
