// The wire format: response parsing, quoting, mailbox names, number sets.
#include <gtest/gtest.h>

#include "imap/fetch_data.h"
#include "imap/protocol.h"
#include "imap/wire.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::imap {
namespace {

TEST(Wire, StatusResponsesKeepCodeArgumentsAndText) {
  // An untagged response has an empty tag. nargs counts top-level arguments: the PERMANENTFLAGS
  // list in parentheses is 1, while COPYUID with its validity and two UID sets is 3.
  struct Case {
    std::string in, tag, status, code, text;
    size_t nargs;
  } cases[] = {
      {"* OK [UIDVALIDITY 1700000000] UIDs valid\r\n", "", "OK", "UIDVALIDITY", "UIDs valid", 1},
      {"A7 NO [TRYCREATE] Mailbox doesn't exist: Foo\r\n", "A7", "NO", "TRYCREATE", "Mailbox doesn't exist: Foo", 0},
      {"* OK [PERMANENTFLAGS (\\Answered \\Seen \\*)] Flags permitted.\r\n", "", "OK", "PERMANENTFLAGS",
       "Flags permitted.", 1},
      {"A3 OK [APPENDUID 38505 3955] APPEND completed\r\n", "A3", "OK", "APPENDUID", "APPEND completed", 2},
      {"A4 OK [COPYUID 38505 304,319:320 3956:3958] Done\r\n", "A4", "OK", "COPYUID", "Done", 3},
      {"a1 bad Unknown command \"x\" [weird\r\n", "a1", "BAD", "", "Unknown command \"x\" [weird", 0},
      {"* BYE Shutting down\r\n", "", "BYE", "", "Shutting down", 0},
      {"A1 OK [READ-WRITE] Select completed.\r\n", "A1", "OK", "READ-WRITE", "Select completed.", 0},
      // A code argument we cannot read keeps the code and the text.
      {"A2 NO [X-ODD \"unterminated] text here\r\n", "A2", "NO", "X-ODD", "text here", 0},
  };
  for (const auto& c : cases) {
    auto r = ParseResponse(c.in);
    ASSERT_OK(r) << c.in;
    EXPECT_EQ(r->Tag, c.tag) << c.in;
    // The status is compared in upper case, so "bad" on the wire must come back as "BAD".
    EXPECT_EQ(r->Status, c.status) << c.in;
    // A bracket opens a code only right after the status. In the "a1 bad" case "[weird" comes
    // later, so it stays in the text and the code is empty.
    EXPECT_EQ(r->Code, c.code) << c.in;
    EXPECT_EQ(r->Text, c.text) << c.in;
    EXPECT_EQ(r->CodeArgs.size(), c.nargs) << c.in;
  }
  auto pf = ParseResponse("* OK [PERMANENTFLAGS (\\Seen \\*)] x\r\n");
  ASSERT_TRUE(pf->CodeArgs[0].IsList());
  EXPECT_EQ(pf->CodeArgs[0].List[1].Text, "\\*");
}

TEST(Wire, DataResponses) {
  auto list = ParseResponse("* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n");
  ASSERT_OK(list);
  EXPECT_EQ(list->DataName(), "LIST");
  // Data[0] is the response name itself, so for LIST the attributes are at 1, the delimiter at 2
  // and the mailbox at 3.
  EXPECT_EQ(list->Data[1].List.size(), 2u);
  EXPECT_EQ(list->Data[2].Text, "/");
  auto nil = ParseResponse("* LIST (\\Noselect) NIL \"&AOk-t&AOk-\"\r\n");
  ASSERT_OK(nil);
  // An unquoted NIL is a value of its own, not the text "NIL"; here it says the mailbox has no
  // hierarchy delimiter.
  EXPECT_TRUE(nil->Data[2].IsNil());
  // Parsing leaves the name in its wire form; decoding is a separate step for the caller.
  EXPECT_EQ(DecodeMailboxName(nil->Data[3].Text), "été");

  auto exists = ParseResponse("* 23 EXISTS\r\n");
  EXPECT_EQ(exists->NumberedName(), "EXISTS");
  // In these responses the number comes before the name, so both have their own accessors instead
  // of DataName.
  EXPECT_EQ(*exists->NumberedValue(), 23u);
  auto search = ParseResponse("* SEARCH 2 84 882\r\n");
  // The name plus three numbers.
  EXPECT_EQ(search->Data.size(), 4u);
  auto empty_search = ParseResponse("* SEARCH\r\n");
  ASSERT_OK(empty_search);
  EXPECT_EQ(empty_search->DataName(), "SEARCH");
  auto status = ParseResponse("* STATUS \"My Box\" (UNSEEN 3 MESSAGES 9)\r\n");
  EXPECT_EQ(status->Data[1].Text, "My Box");
  // Names and values lie flat in the list: two pairs make four items.
  EXPECT_EQ(status->Data[2].List.size(), 4u);
  auto cont = ParseResponse("+ idling\r\n");
  EXPECT_EQ(cont->Kind, ResponseKind::kContinuation);
  EXPECT_EQ(cont->Text, "idling");
  auto quoted = ParseResponse("* LIST () \"/\" \"a \\\"b\\\" \\\\c\"\r\n");
  EXPECT_EQ(quoted->Data[3].Text, "a \"b\" \\c");
}

TEST(Wire, FetchWithLiteralsEnvelopeAndSections) {
  // The body holds line breaks, parentheses and quotes, so only the byte count in {n} can tell
  // where it ends.
  std::string body = "Subject: hi\r\n\r\nbody with ) and ( and \"quotes\"\r\n";
  std::string in = "* 12 FETCH (UID 5 FLAGS (\\Seen $label1) INTERNALDATE \" 2-Dec-2026 10:00:00 +0100\" "
                   "RFC822.SIZE 44 ENVELOPE (\"Mon, 14 Dec 2026 10:00:00 +0000\" \"=?utf-8?q?Caf=C3=A9?=\" "
                   "((\"Ann\" NIL \"ann\" \"example.test\")) NIL NIL ((NIL NIL \"bob\" \"example.test\")(\"Grp\" NIL "
                   "\"team\" NIL)(NIL NIL NIL NIL)) NIL NIL \"<p@x>\" \"<id@x>\") BODY[] {" +
                   std::to_string(body.size()) + "}\r\n" + body + " BODY[HEADER] {13}\r\nSubject: hi\r\n)\r\n";
  auto r = ParseResponse(in);
  ASSERT_OK(r);
  auto f = ParseFetch(*r);
  ASSERT_OK(f);
  // Two layers: the outer result reports malformed data, the inner optional is empty when the
  // response is no FETCH.
  ASSERT_TRUE(f->has_value());
  const FetchedMessage& m = **f;
  EXPECT_EQ(m.SeqNum, 12u);
  EXPECT_EQ(m.UID, 5u);
  EXPECT_EQ(m.Flags, (std::vector<std::string>{"\\Seen", "$label1"}));
  // 10:00 at +0100 is 09:00 UTC. The day is padded with a space in the input and must still be
  // read.
  EXPECT_EQ(*m.InternalDate, 1796202000);
  EXPECT_EQ(*m.Size, 44u);
  ASSERT_TRUE(m.Envelope);
  EXPECT_EQ(m.Envelope->From[0].Name, "Ann");
  ASSERT_EQ(m.Envelope->To.size(), 2u);  // the group's end marker is dropped
  // The group's opening entry has a mailbox but no host, and it is kept beside bob.
  EXPECT_EQ(m.Envelope->To[1].Mailbox, "team");
  EXPECT_EQ(m.Envelope->MessageID, "<id@x>");
  ASSERT_EQ(m.Sections.size(), 2u);
  // BODY[] gives an empty section name; sections keep their order on the wire.
  EXPECT_EQ(m.Sections[0].first, "");
  EXPECT_EQ(m.Sections[0].second, body);
  EXPECT_EQ(m.Sections[1].first, "HEADER");

  // The <0> origin after the brackets must not keep the literal from being read.
  auto partial = ParseResponse("* 1 FETCH (UID 9 BODY[]<0> {3}\r\nabc)\r\n");
  ASSERT_OK(partial);
  auto pf = ParseFetch(*partial);
  EXPECT_EQ((*pf)->Sections[0].second, "abc");
  auto not_fetch = ParseFetch(*ParseResponse("* 3 EXPUNGE\r\n"));
  ASSERT_OK(not_fetch);
  EXPECT_FALSE(not_fetch->has_value());
}

TEST(Wire, MalformedInputFailsCleanly) {
  // Among these are a literal that announces 99 bytes but has fewer, and 200 open parentheses,
  // which test deep nesting.
  for (std::string in : std::vector<std::string>{"", "A1\r\n", "* (\r\n", "* 1 FETCH (UID 1 BODY[] {99}\r\nshort)\r\n",
                         "* LIST (\\X \"unterminated\r\n", "* 1 FETCH (BODY[HEADER 1)\r\n",
                         "A1 BADTAGGED data\r\n", "* {abc}\r\n", std::string(200, '(') + "\r\n"}) {
    auto r = ParseResponse(in);
    if (r) {
      // Parsed as something: FETCH reading must still not crash.
      (void)ParseFetch(*r);
      continue;
    }
    EXPECT_THAT(r, FailsWith(kMalformed)) << in;
  }
  // The line itself parses; the error comes from ParseFetch, which finds no value after UID.
  auto bad = ParseFetch(*ParseResponse("* 1 FETCH (UID)\r\n"));
  EXPECT_FALSE(bad);
  // Too large for a 32-bit UID, whose maximum is 4294967295.
  auto bad_uid = ParseFetch(*ParseResponse("* 1 FETCH (UID 99999999999)\r\n"));
  EXPECT_FALSE(bad_uid);
}

// A plain "&" is written "&-", and base64 runs use "," in place of "/". A character above U+FFFF
// goes as a surrogate pair: U+1F600 is D83D DE00, encoded as 2D3eAA.
TEST(Wire, MailboxNamesInModifiedUTF7) {
  struct Case {
    const char* utf8;
    const char* wire;
  } cases[] = {
      {"INBOX", "INBOX"},
      {"Café & Co", "Caf&AOk- &- Co"},
      {"日本語", "&ZeVnLIqe-"},
      {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {"emoji 😀", "emoji &2D3eAA-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeMailboxName(c.utf8), c.wire) << c.utf8;
    EXPECT_EQ(DecodeMailboxName(c.wire), c.utf8) << c.wire;
  }
  // Not modified UTF-7: kept as the server sent it.
  for (const char* raw : {"Bad&ZZZ", "open&", "Grüße", "&2D3-"}) EXPECT_EQ(DecodeMailboxName(raw), raw);
}

TEST(Wire, NumberSetsQuotingAndDates) {
  // Sorted and without the repeated 3 this is 1,2,3,7,9,10; neighbours then join into ranges.
  EXPECT_EQ(FormatNumSet({7, 1, 2, 3, 9, 10, 3}), "1:3,7,9:10");
  EXPECT_EQ(FormatNumSet({}), "");
  EXPECT_EQ(*ParseNumSet("304,319:320"), (std::vector<uint32_t>{304, 319, 320}));
  // "*" stands for the highest number in the mailbox, so it cannot be expanded to a list here.
  EXPECT_FALSE(ParseNumSet("1:*"));
  EXPECT_TRUE(IsAtomText("INBOX"));
  // Sent bare, each of these would be read as something else, such as a nil, a wildcard or the
  // start of a list, or as nothing.
  for (const char* s : {"", "a b", "NIL", "x*", "(y", "q\"", "\\Seen"}) EXPECT_FALSE(IsAtomText(s)) << s;
  EXPECT_EQ(Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_FALSE(IsQuotable("line\r\nbreak"));
  EXPECT_FALSE(IsQuotable("naïve"));
  // The second argument is the zone offset in minutes: 60 gives +0100 and moves 09:00 UTC to
  // 10:00.
  EXPECT_EQ(FormatInternalDate(1796202000, 60), "02-Dec-2026 10:00:00 +0100");
  EXPECT_EQ(*ParseInternalDate("02-Dec-2026 10:00:00 +0100"), 1796202000);
  EXPECT_FALSE(ParseInternalDate("yesterday"));
}

// String picks the simplest form that can carry the value: an atom for "user", quotes for a space
// or quote mark, a literal for a line break.
TEST(Wire, CommandsChooseAtomQuotedOrLiteral) {
  Command c("LOGIN");
  c.String("user").String("pa ss\"w").String("line\nbreak");
  // A literal closes its piece, so what follows it starts a second one.
  ASSERT_EQ(c.pieces().size(), 2u);
  EXPECT_EQ(c.pieces()[0].Text, "LOGIN user \"pa ss\\\"w\" ");
  EXPECT_EQ(c.pieces()[0].Literal, "line\nbreak");
  // Describe puts the byte count in place of the literal: "line", the break and "break" make 10.
  EXPECT_EQ(c.Describe(), "LOGIN user \"pa ss\\\"w\" {10}");
  Command m("SELECT");
  // INBOX is case-insensitive in IMAP, and the command writes it in upper case.
  m.Mailbox("inbox");
  EXPECT_EQ(m.pieces()[0].Text, "SELECT INBOX");
  Command u("SELECT");
  u.Mailbox("Café");
  EXPECT_EQ(u.pieces()[0].Text, "SELECT Caf&AOk-");
}

}  // namespace
}  // namespace lp::imap
