// Turning fetched messages into store records.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "imap/fetch_data.h"
#include "imap/internal/message_parse.h"
#include "imap/message_parse.h"
#include "imap/wire.h"

namespace lp::imap {
namespace {

// Feeds hand-written MIME text, fixture files and FETCH data to the message parser and compares
// the bodies, attachments and record fields that come out. The parser is entered at three depths:
// parseBody gives text, HTML and attachments, DecodeBody puts the same into a db::Message, and
// parseIMAPMessage adds envelope, flags, dates and headers. The wire date test takes the longest
// path, from a raw response line through ParseResponse and ParseFetch to the record. The tests
// share no state. Multipart inputs come from this helper, whose parts bring their own headers and
// blank line and must not contain the boundary.
std::string Mime(const std::string& boundary, const std::vector<std::string>& parts,
                 const std::string& subtype = "mixed") {
  std::string out = "From: a@example.test\r\nSubject: t\r\nMIME-Version: 1.0\r\nContent-Type: multipart/" + subtype +
                    "; boundary=\"" + boundary + "\"\r\n\r\npreamble\r\n";
  for (const auto& p : parts) out += "--" + boundary + "\r\n" + p + "\r\n";
  return out + "--" + boundary + "--\r\n";
}

TEST(MessageParse, BodyChoiceFromTheMimeTree) {
  // Plain first: plain text trimmed, HTML kept as is.
  auto alt = Mime("b1", {"Content-Type: text/plain; charset=utf-8\r\n\r\n  plain body  \r\n",
                         "Content-Type: text/html; charset=utf-8\r\n\r\n<p>html body</p>"}, "alternative");
  ParsedBody b = parseBody(alt);
  EXPECT_EQ(b.Text, "plain body");
  EXPECT_EQ(b.HTML, "<p>html body</p>");
  EXPECT_TRUE(b.Attachments.empty());

  // HTML first and meaningful: its stripped text wins, the later plain
  // version and a second HTML version are dropped.
  auto html_first = Mime("b2", {"Content-Type: text/html\r\n\r\n<div>Hello <b>there</b></div><p>Second</p>",
                                "Content-Type: text/plain\r\n\r\nignored plain",
                                "Content-Type: text/html\r\n\r\n<p>second html</p>"}, "alternative");
  b = parseBody(html_first);
  // The end of a block element becomes a line break, while an inline tag such as <b> goes without
  // leaving a space.
  EXPECT_EQ(b.Text, "Hello there\nSecond");
  EXPECT_EQ(b.HTML, "<div>Hello <b>there</b></div><p>Second</p>");
  EXPECT_TRUE(b.Attachments.empty());

  // Only boilerplate HTML: no text body.
  b = parseBody("Content-Type: text/html\r\n\r\n<a href=x>View in Browser</a>");
  // A link label alone does not count as text, yet the HTML is kept so that the message can still
  // be shown.
  EXPECT_EQ(b.Text, "");
  EXPECT_EQ(b.HTML, "<a href=x>View in Browser</a>");

  // A header block whose first line is no field: the whole input is the text.
  std::string broken = "Subject ohne Doppelpunkt\r\nFrom: x\r\n\r\nbody\r\n";
  b = parseBody(broken);
  // Only the outer white space is trimmed; the CRLFs inside stay, as parseBody does not turn them
  // into LF.
  EXPECT_EQ(b.Text, "Subject ohne Doppelpunkt\r\nFrom: x\r\n\r\nbody");
}

// Reads a file byte for byte; binary mode keeps its CRLFs on every platform. A missing file is
// recorded as a failure and gives an empty string, because ASSERT_TRUE cannot be used in a
// function that returns a value.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(IMAP_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The two attachment fields that the table compares. The defaulted equality lets whole vectors be
// compared, so the number and order of attachments count too.
struct Listed {
  std::string Filename, ContentType;
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> ListedOf(const ParsedBody& b) {
  std::vector<Listed> out;
  for (const auto& a : b.Attachments) out.push_back({a.Filename, a.ContentType});
  return out;
}

// Every part a reader would show is in the text (and, when the message has
// HTML, in the HTML too), in order; every part it does not show is listed.
TEST(MessageParse, NoPartIsLost) {
  const std::string plain = "Content-Type: text/plain\r\n\r\n";
  const std::string footer = "Content-Type: text/plain\r\nContent-Disposition: inline\r\n\r\n-- \r\nlist footer";
  // One message and what must come of it. The strings are fragments to be searched for, not whole
  // bodies, while the attachment list must match exactly.
  struct Case {
    const char* name;
    std::string raw;
    std::vector<std::string> inText;  // in this order
    std::vector<std::string> inHTML;  // in this order; empty: no HTML body
    std::vector<Listed> listed;
    // Fragments that may appear nowhere in the text. The initializer lets rows leave the field
    // out.
    std::vector<std::string> notInText = {};
  };
  // Sent below as a part labelled text/plain. The label alone must not bring it into the text, so
  // the row forbids the decoded signature GIF89a there and wants the part listed.
  const std::string gif = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
  // Parts of a mixed message add up, while those of an alternative are versions of one body. Once
  // a message has HTML, its plain pieces must be in the HTML too, or a reader showing only HTML
  // would miss them. They are escaped on the way: "one", "two", a blank line and "three <b>"
  // become <p>one<br>two</p><p>three &lt;b&gt;</p>. A forwarded message is both shown and listed,
  // under a file name made from its subject: "Re: plans / dates" gives "Re plans dates.eml".
  const Case cases[] = {
      {"a footer as a second inline part", Mime("f1", {plain + "Main body.", footer}),
       {"Main body.", "list footer"}, {}, {}},
      {"paragraphs of a plain piece are paragraphs of the HTML",
       Mime("f9", {"Content-Type: text/html\r\n\r\n<p>Main.</p>", plain + "one\r\ntwo\r\n\r\nthree <b>"}),
       {"Main.", "one\r\ntwo\r\n\r\nthree <b>"}, {"<p>Main.</p>", "<div><p>one<br>two</p><p>three &lt;b&gt;</p></div>"},
       {}},
      {"a footer after an alternative",
       Mime("f2", {"Content-Type: multipart/alternative; boundary=\"in\"\r\n\r\n--in\r\n" + plain +
                       "Main body.\r\n--in\r\nContent-Type: text/html\r\n\r\n<p>Main <b>body</b>.</p>\r\n--in--",
                   footer}),
       {"Main body.", "list footer"}, {"<p>Main <b>body</b>.</p>", "list footer"}, {}},
      {"two different parts of a mixed message", Mime("f3", {plain + "First.", "Content-Type: text/html\r\n\r\n<p>Second.</p>"}),
       {"First.", "Second."}, {"First.", "<p>Second.</p>"}, {}},
      {"the same text as plain and HTML parts is shown once",
       Mime("f4", {plain + "Same words.", "Content-Type: text/html\r\n\r\n<p>Same <i>words</i>.</p>"}),
       {"Same words."}, {"<p>Same <i>words</i>.</p>"}, {}},
      {"a second HTML part", Mime("f5", {"Content-Type: text/html\r\n\r\n<p>One.</p>", "Content-Type: text/html\r\n\r\n<p>Two.</p>"}),
       {"One.", "Two."}, {"<p>One.</p>", "<p>Two.</p>"}, {}},
      {"a forwarded message without a name",
       Mime("f6", {plain + "See below.", "Content-Type: message/rfc822\r\n\r\nFrom: Ann <ann@example.test>\r\n"
                                         "Subject: Re: plans / dates\r\n\r\nThe inner text."}),
       {"See below.", "From: Ann <ann@example.test>", "Subject: Re: plans / dates", "The inner text."}, {},
       {{"Re plans dates.eml", "message/rfc822"}}},
      {"a GIF labelled as a text file",
       Mime("f7", {plain + "Body.", "Content-Type: text/plain; name=\"x.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + gif}),
       {"Body."}, {}, {{"x.txt", "text/plain"}}, {"GIF89a"}},
      {"a text file sent inline is shown and listed",
       Mime("f8", {plain + "See the patch.", "Content-Type: text/x-diff; name=\"fix.patch\"\r\n\r\n+new line",
                   "Content-Type: text/plain; name=\"log.txt\"\r\nContent-Disposition: inline\r\n\r\nlog line"}),
       {"See the patch.", "log line"}, {}, {{"fix.patch", "text/x-diff"}, {"log.txt", "text/plain"}}},
      {"a header block without the blank line before the body",
       "From: a@example.test\r\nSubject: s\r\nContent-Type: text/plain\r\nHello there, no blank line.\r\nSecond line.",
       {"Hello there, no blank line.", "Second line."}, {}, {}, {"Subject"}},
      // The inputs of real mail.
      {"mime-list-footer-second-inline-part.eml", Fixture("mime-list-footer-second-inline-part.eml"),
       {"Main body line. zebrafinch", "dev mailing list -- footerword", "dev-leave@lists.example.org"}, {}, {}},
      {"mime-list-footer-after-alternative.eml", Fixture("mime-list-footer-after-alternative.eml"),
       {"Main body line. zebrafinch", "footerword2"}, {"<p>Main body line. zebrafinch</p>", "footerword2"}, {}},
      {"mime-digest-topics-posts-footer.eml", Fixture("mime-digest-topics-posts-footer.eml"),
       {"Today's Topics: 1. First post", "Subject: First post", "Text of the first post.", "digestfooterword"}, {},
       {{"First post.eml", "message/rfc822"}}},
      {"mime-text-part-two-dispositions.eml", Fixture("mime-text-part-two-dispositions.eml"), {"Body text."}, {},
       {{"notes.txt", "text/plain"}}},
      {"mime-inline-files-inside-related.eml", Fixture("mime-inline-files-inside-related.eml"), {"Plain version."},
       {"<p>HTML version.</p>"}, {{"attach.txt", "text/plain"}, {"attach2.txt", "text/plain"}}},
      {"mime-header-block-starts-with-blank.eml", Fixture("mime-header-block-starts-with-blank.eml"),
       {"A text section"}, {"<p>An HTML section</p>"}, {}, {"Content-Type", "--x1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedBody b = parseBody(c.raw);
    // Each search starts where the last hit ended, so the fragments must come in order and cannot
    // overlap. A miss leaves the position alone, and the remaining fragments are still checked.
    size_t at = 0;
    for (const auto& want : c.inText) {
      size_t found = b.Text.find(want, at);
      EXPECT_NE(found, std::string::npos) << "text lacks (in order) " << want << " in:\n" << b.Text;
      if (found != std::string::npos) at = found + want.size();
    }
    for (const auto& no : c.notInText) EXPECT_EQ(b.Text.find(no), std::string::npos) << no << " in:\n" << b.Text;
    // The HTML is a separate string, so its search starts from the beginning again.
    at = 0;
    for (const auto& want : c.inHTML) {
      size_t found = b.HTML.find(want, at);
      EXPECT_NE(found, std::string::npos) << "HTML lacks (in order) " << want << " in:\n" << b.HTML;
      if (found != std::string::npos) at = found + want.size();
    }
    // With no fragments the loop above checks nothing, so the absence of an HTML body needs its
    // own check.
    if (c.inHTML.empty()) EXPECT_EQ(b.HTML, "");
    EXPECT_EQ(ListedOf(b), c.listed);
  }
}

// A message of very many parts is read as far as the part limit goes, and
// says how many parts it leaves out.
TEST(MessageParse, PartsBeyondTheLimitAreNamed) {
  std::vector<std::string> parts;
  // Numbered from 0 to 1499, so the text shows exactly where reading stopped.
  for (int i = 0; i < 1500; ++i) parts.push_back("Content-Type: text/plain\r\n\r\npart " + std::to_string(i));
  ParsedBody b = parseBody(Mime("many", parts));
  EXPECT_NE(b.Text.find("part 0\n\npart 1\n\n"), std::string::npos);
  // The first 1000 parts, 0 to 999, are shown, and the note counts the rest: 1500 - 1000 = 500.
  EXPECT_NE(b.Text.find("part 999\n\n[500 more parts of this message are not shown"), std::string::npos)
      << b.Text.substr(b.Text.size() - 200);
  // The first part beyond the limit must leave no trace of its text.
  EXPECT_EQ(b.Text.find("part 1000"), std::string::npos);
}

TEST(MessageParse, AttachmentsAndTheirNames) {
  auto msg = Mime("b3", {
      "Content-Type: text/plain\r\n\r\nbody",
      "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"notes.txt\"\r\n\r\nnote text",
      "Content-Type: image/png\r\nContent-ID: <img1@x>, <img2@x>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0K",
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC",
      "Content-Type: image/jpeg\r\nContent-Disposition: inline\r\nContent-Location: <\"pic.jpg\">\r\n\r\nJPEG",
      "Content-Type: application/pdf; name*=utf-8''r%C3%A9sum%C3%A9.pdf\r\n\r\n%PDF",
  });
  ParsedBody b = parseBody(msg);
  EXPECT_EQ(b.Text, "body");
  // Six parts went in and the first became the body, so attachment 0 is the second part.
  ASSERT_EQ(b.Attachments.size(), 5u);
  EXPECT_EQ(b.Attachments[0].Filename, "notes.txt");
  EXPECT_EQ(b.Attachments[0].Disposition, "attachment");
  EXPECT_FALSE(b.Attachments[0].Inline);
  EXPECT_EQ(b.Attachments[0].Data, "note text");
  // Without a name of its own, a part is called "attachment" with an ending that follows its type:
  // .png here, .bin for application/octet-stream and .jpeg for image/jpeg.
  EXPECT_EQ(b.Attachments[1].Filename, "attachment.png");
  // Two IDs were sent; the first one counts, without its angle brackets.
  EXPECT_EQ(b.Attachments[1].ContentID, "img1@x");
  // The part has no Content-Disposition, but it does have a Content-ID, the handle by which HTML
  // refers to an embedded image.
  EXPECT_TRUE(b.Attachments[1].Inline);
  EXPECT_EQ(b.Attachments[1].Data, "\x89PNG\r\n");
  EXPECT_EQ(b.Attachments[2].Filename, "attachment.bin");
  // The length is given because the data starts with a NUL byte, at which a plain literal would
  // end.
  EXPECT_EQ(b.Attachments[2].Data, std::string("\x00\x01\x02", 3));
  EXPECT_EQ(b.Attachments[3].Filename, "attachment.jpeg");
  // Both the angle brackets and the quotes inside them are removed.
  EXPECT_EQ(b.Attachments[3].ContentLocation, "pic.jpg");
  EXPECT_TRUE(b.Attachments[3].Inline);
  // The name comes from the Content-Type, as this part has no disposition. The form name*=utf-8''
  // carries its charset and percent-escaped bytes: %C3%A9 is é.
  EXPECT_EQ(b.Attachments[4].Filename, "résumé.pdf");

  db::Message m = DecodeBody(msg);
  EXPECT_TRUE(m.HasAttachment);
  ASSERT_EQ(m.AttachmentData.size(), 5u);
  // The size is that of the decoded data, 6 bytes, not of the 8 base64 characters that were sent.
  EXPECT_EQ(m.AttachmentData[1].Size, 6);
}

TEST(MessageParse, CharsetsAreConvertedAndUnknownOnesKept) {
  db::Message m = DecodeBody(
      "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nGr=FC=DFe");
  // Two steps in this order: quoted-printable turns =FC=DF into two bytes, then the charset turns
  // these into ü and ß.
  EXPECT_EQ(m.BodyText, "Grüße");
  m = DecodeBody("Content-Type: text/plain; charset=x-unknown-set\r\n\r\nplain ascii");
  // An unknown charset is no reason to drop the body.
  EXPECT_EQ(m.BodyText, "plain ascii");
  // Said to be UTF-8 but written in Windows-1252: the bytes that are no
  // UTF-8 are read as that, the rest as UTF-8.
  m = DecodeBody("Content-Type: text/plain; charset=utf-8\r\n\r\nGr\xfc\xdf" "e aus M\xfc" "nchen \xe2\x82\xac \x80\x1b[31m red");
  // Both euro signs are right: one was sent as the UTF-8 sequence E2 82 AC, the other as the
  // single byte 80 of Windows-1252. The escape character is removed, but the "[31m" after it is
  // ordinary text and stays. The input literal is split after \xdf because a hex escape would
  // otherwise swallow the following "e".
  EXPECT_EQ(m.BodyText, "Grüße aus München € €[31m red");
  m = DecodeBody("Content-Type: text/plain\r\n\r\n\x93" "caf\xe9\x94");
  // No charset is declared here, and the same fallback applies: 93 and 94 are the curly quotes of
  // Windows-1252 and E9 is é.
  EXPECT_EQ(m.BodyText, "“café”");
}

TEST(MessageParse, MultipartWhoseBoundaryNeverOccursKeepsItsBodyAsText) {
  db::Message m = DecodeBody(
      "Content-Type: multipart/alternative; boundary=\"never-here\"\r\n\r\n"
      "Hello, the boundary was lost.\r\n--other\r\n");
  // The record has LF where the message had CRLF, unlike the text that parseBody returns. The
  // foreign "--other" line is plain text, as it does not match the declared boundary.
  EXPECT_EQ(m.BodyText, "Hello, the boundary was lost.\n--other");
  EXPECT_TRUE(m.BodyHTML.empty());
  EXPECT_FALSE(m.HasAttachment);
}

TEST(MessageParse, EnvelopeWordsThatDoNotDecodeStayAsWritten) {
  FetchedMessage fm;
  RawEnvelope env;
  // The first word names an unknown charset, the second holds invalid base64. Both stay, together
  // with the space between them, which would vanish between two words that decode.
  env.Subject = "=?x-unknown-set?q?caf=E9?= =?utf-8?b?%%%?=";
  env.From = {{"=?x-unknown-set?q?Ann?=", "ann", "example.test"}};
  fm.Envelope = env;
  db::Message m = parseIMAPMessage(fm);
  EXPECT_EQ(m.Subject, "=?x-unknown-set?q?caf=E9?= =?utf-8?b?%%%?=");
  // Quoted, so that nothing reads the words once more.
  EXPECT_EQ(m.From, "\"=?x-unknown-set?q?Ann?=\" <ann@example.test>");
}

// Names as the sender wrote them: a name with specials stays one quoted
// name, controls inside encoded words go but their text stays, 8-bit
// header bytes that are no UTF-8 are read as Windows-1252.
TEST(MessageParse, EnvelopeNamesReadBackAsOneAddress) {
  // A row holds the name, mailbox and host of an ENVELOPE address, and the From text wanted for
  // it. In the Renée row the two bytes of é, C3 and A9, are spread over two encoded words.
  // Converting each word alone would spoil the letter, so their bytes have to be joined before the
  // charset is applied.
  struct Case {
    EnvelopeAddress from;
    const char* want;
  } cases[] = {
      {{"Doe, Jane", "jane", "example.test"}, "\"Doe, Jane\" <jane@example.test>"},
      {{"Ann <boss@example.test>", "ann", "example.test"}, "\"Ann <boss@example.test>\" <ann@example.test>"},
      {{"=?utf-8?q?Evil=1B=07?=", "evil", "example.test"}, "Evil <evil@example.test>"},
      {{"", "=?utf-8?q?Evil=1B?=", "MISSING_DOMAIN"}, "Evil"},
      {{"Jos\xe9 Ni\xf1o", "jose", "example.test"}, "José Niño <jose@example.test>"},
      {{"=?utf-8?q?Ren=C3?= =?utf-8?q?=A9e?=", "r", "example.test"}, "Renée <r@example.test>"},
      // No domain in the header: the header's text, not the server's stand-ins.
      {{"", "foo", "MISSING_DOMAIN"}, "foo"},
      {{"", "foo", "unspecified-domain"}, "foo"},
      {{"Foo Bar", "foo", ".MISSING-HOST-NAME."}, "Foo Bar <foo>"},
      {{"Mail Delivery System", "MISSING_MAILBOX", "MISSING_DOMAIN"}, "Mail Delivery System"},
      {{"", "MISSING_MAILBOX", "MISSING_DOMAIN"}, ""},
  };
  for (const auto& c : cases) {
    FetchedMessage fm;
    RawEnvelope env;
    env.From = {c.from};
    // The same in each row: raw Windows-1252 bytes outside any encoded word. 93 and 94 must come
    // out as curly quotes, FC and DF as ü and ß.
    env.Subject = "Gr\xfc\xdf" "e \x93" "aus\x94 M\xfc" "nchen";
    fm.Envelope = env;
    db::Message m = parseIMAPMessage(fm);
    EXPECT_EQ(m.From, c.want) << c.from.Name;
    EXPECT_EQ(m.Subject, "Grüße “aus” München");
  }
}

TEST(MessageParse, FetchResponseToRecord) {
  FetchedMessage fm;
  fm.UID = 42;
  // Flags are matched with their letter case, so only \Flagged has an effect below, but all three
  // are kept in the record.
  fm.Flags = {"\\seen", "\\Flagged", "$label2"};
  RawEnvelope env;
  env.Date = "not a date";
  // Escape, delete and CR are to be dropped, while the tab stays; with the space before them this
  // leaves "Café", a space, a tab and "ok".
  env.Subject = "=?utf-8?q?Caf=C3=A9?= \x1b\x7f\r\tok";
  env.From = {{"Smith, Ann", "ann", "example.test"}};
  // The second recipient has an empty host, and its address keeps the bare "@" at the end.
  env.To = {{"", "bob", "example.test"}, {"", "undisclosed-recipients", ""}};
  env.InReplyTo = "<a@x> <b@x>";
  env.MessageID = "<id@example.test>";
  fm.Envelope = env;
  fm.InternalDate = 1796202000;
  std::string header =
      "Received: from top\r\nReceived: from below\r\nDKIM-Signature: v=1; a=rsa; d=example.test; s=sel\r\n"
      "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\nList-Unsubscribe: <mailto:u@x>\r\n"
      "References: <r1@x>\r\n   <r2@x>\r\n\r\n";
  // The section with the empty name is the whole message and gives the body. HEADER is the header
  // block alone.
  fm.Sections = {{"", header + "plain text\r\n"}, {"HEADER", header}};
  db::Message m = parseIMAPMessage(fm);
  EXPECT_EQ(m.UID, 42u);
  EXPECT_FALSE(m.Read);  // "\seen" in another letter case
  EXPECT_TRUE(m.Starred);
  EXPECT_EQ(m.Flags.size(), 3u);
  EXPECT_EQ(m.Subject, "Café \tok");
  EXPECT_EQ(m.From, "\"Smith, Ann\" <ann@example.test>");
  EXPECT_EQ(m.To, "bob@example.test, undisclosed-recipients@");
  // The angle brackets go and the IDs are separated by one space. References below keeps its
  // brackets and only has its folded line joined.
  EXPECT_EQ(m.InReplyTo, "a@x b@x");
  EXPECT_EQ(m.MessageID, "id@example.test");
  EXPECT_EQ(db::UnixSeconds(m.Date), 1796202000);  // envelope date unreadable: internal date
  EXPECT_EQ(m.References, "<r1@x> <r2@x>");
  EXPECT_EQ(m.BodyText, "plain text");
  // The summary alternates a line with the field's name and a line with its value. Its order is
  // its own: List-Unsubscribe comes before List-Unsubscribe-Post although the message has them the
  // other way round. Of the two Received fields only the topmost is taken, and the signature is
  // cut down to its domain. The last pair records that the date is the arrival date.
  EXPECT_EQ(m.Headers,
            "DKIM-Signature\npresent (d=example.test)\nReceived\nfrom top\nList-Unsubscribe\n<mailto:u@x>\n"
            "List-Unsubscribe-Post\nList-Unsubscribe=One-Click\nDate (arrival)\nyes\n");
  // Reads the marker back from the summary, so its wording there and this function must change
  // together.
  EXPECT_TRUE(DateIsArrival(m.Headers));
  EXPECT_EQ(m.RawHeaders.find('\r'), std::string::npos);

  // A malformed header line: no summary, no references, raw headers kept.
  fm.Sections = {{"HEADER", "Good: yes\r\nbroken line\r\nReferences: <x@y>\r\n\r\n"}};
  m = parseIMAPMessage(fm);
  // One line without a colon spoils the block for the summary and for References, though the
  // References line itself is well formed. The arrival marker does not depend on the block: the
  // envelope date is still unreadable.
  EXPECT_EQ(m.Headers, "Date (arrival)\nyes\n");
  EXPECT_EQ(m.References, "");
  EXPECT_NE(m.RawHeaders, "");
}

// Authentication results keep where they stood: the receiving server's
// (above the first Received field it added, below its LMTP hand-overs) apart
// from those further down, which a sender may have written.
TEST(MessageParse, AuthenticationResultsKeepTheirPlace) {
  // The name under which the summary files results from the receiving server's own stretch of the
  // header. Results from further down keep the plain field name.
  const std::string delivered(db::kDeliveredAuthResults);
  struct Case {
    std::string header, want;
  };
  // A hand-over stamp: it does not end the receiving server's stretch, so the search for results
  // goes on below it.
  const std::string lmtp = "Received: from [127.0.0.1] by vm with LMTP id x (envelope-from <a@x>) for <b>; now\r\n";
  // A real hop, which does end the stretch. In the second row the results between the two stamps
  // are therefore the server's, and those below this one the sender's.
  const std::string mx = "Received: from c (c [192.0.2.1]) by mx with ESMTPSA id y; now\r\n";
  // The first row has only a hand-over stamp. With no real hop below, nothing marks the results as
  // the server's, and they keep the plain name.
  const Case cases[] = {
      // A sender's field under the only Received field.
      {lmtp + "Authentication-Results: localhost; dkim=pass\r\n",
       "Authentication-Results\nlocalhost; dkim=pass\nReceived\nfrom [127.0.0.1] by vm with LMTP id x (envelope-from "
       "<a@x>) for <b>; now\n"},
      // The MTA's results between the mailbox store's stamp and its own.
      {lmtp + "Authentication-Results: mail.example.test; dmarc=fail\r\n" + mx +
           "Authentication-Results: localhost; dmarc=pass\r\n",
       delivered + "\nmail.example.test; dmarc=fail\nAuthentication-Results\nlocalhost; dmarc=pass\nReceived\nfrom "
                   "[127.0.0.1] by vm with LMTP id x (envelope-from <a@x>) for <b>; now\n"},
      // Above the topmost Received field; a second hop below it is the sender's side.
      {"Authentication-Results: mx.example.net; spf=pass\r\nReceived-SPF: pass\r\n" + mx +
           "Received-SPF: fail\r\nReceived: from x (comment with LMTP) by y with esmtp; now\r\n"
           "Authentication-Results: mx.example.net; spf=fail\r\n",
       delivered + "\nmx.example.net; spf=pass\nAuthentication-Results\nmx.example.net; spf=fail\nReceived-SPF\npass\n"
                   "Received\nfrom c (c [192.0.2.1]) by mx with ESMTPSA id y; now\n"},
      // No Received field: nothing was delivered, nothing is the server's.
      {"Authentication-Results: mx.example.net; spf=pass\r\nReceived-SPF: pass\r\n",
       "Authentication-Results\nmx.example.net; spf=pass\n"},
      // "LMTP" in a comment or the date is no hand-over.
      {"Received: from a (with LMTP) by b; with LMTP\r\nAuthentication-Results: x; dkim=pass\r\n" + mx,
       "Authentication-Results\nx; dkim=pass\nReceived\nfrom a (with LMTP) by b; with LMTP\n"},
  };
  for (const auto& c : cases) {
    FetchedMessage fm;
    // The blank line ends the header block. Neither an envelope nor an internal date is set, which
    // is why the wanted summaries have no arrival marker.
    fm.Sections = {{"HEADER", c.header + "\r\n"}};
    EXPECT_EQ(parseIMAPMessage(fm).Headers, c.want) << c.header;
  }
}

// Dates a server or any sender can put in a FETCH response: far past and far
// future dates, absurd years and zones, texts that are no mail date. Each
// gives a date or none, never an overflow.
TEST(MessageParse, DatesFromTheWire) {
  // The end shared by the ENVELOPE rows: it closes the date string, fills the other nine of the
  // ten envelope items with NIL and closes both lists.
  const std::string envelope = "\" NIL NIL NIL NIL NIL NIL NIL NIL NIL))\r\n";
  // One raw response and the date wanted from it. With an offset the time is local: 13:23:55 +0530
  // is 07:53:55 UTC, and 5 * 3600 + 30 * 60 = 19800. West of Greenwich the offset is negative, so
  // -0330 gives -12600. 946684740 is one minute before the year 2000, the arrival date of the rows
  // whose envelope date is refused.
  struct Case {
    std::string response;
    int64_t date;  // Unix seconds, 0 for unset
    int32_t offset = 0;  // the zone kept with it
  } cases[] = {
      {"* 1 FETCH (UID 1 ENVELOPE (\"1 Jan 2300 00:00:00 +0000" + envelope, 10413792000},
      {"* 1 FETCH (UID 1 ENVELOPE (\"Tue, 15 Dec 2026 13:23:55 +0530" + envelope, 1797321235, 19800},
      {"* 1 FETCH (UID 1 ENVELOPE (\"Tue, 15 Dec 2026 04:23:55 -0330" + envelope, 1797321235, -12600},
      {"* 1 FETCH (UID 1 ENVELOPE (\"Fri, 1 Jan 9999 00:00:00 +0000 (UTC)" + envelope, 253370764800},
      {"* 1 FETCH (UID 1 INTERNALDATE \" 1-Jan-1600 00:00:00 +0000\")\r\n", 0},
      {"* 1 FETCH (UID 1 INTERNALDATE \"01-Jan--2147483648 00:00:00 +0000\")\r\n", 0},
      {"* 1 FETCH (UID 1 INTERNALDATE \"01-Jan-2000 00:00:00 +999999999\")\r\n", 0},
      {"* 1 FETCH (UID 1 INTERNALDATE \"01-Jan-99999999999 00:00:00 +0000\")\r\n", 0},
      {"* 1 FETCH (UID 1 INTERNALDATE \"01-Jan-9999 00:00:00 +0000\")\r\n", 253370764800},
      // Not in the mail date format: the arrival date stands.
      {"* 1 FETCH (UID 1 INTERNALDATE \"31-Dec-1999 23:59:00 +0000\" ENVELOPE (\"2025-03-05 00:37" + envelope,
       946684740},
      {"* 1 FETCH (UID 1 INTERNALDATE \"31-Dec-1999 23:59:00 +0000\" ENVELOPE (\"Sun, 2 Jan 20651:4 00:05" + envelope,
       946684740},
      // A date before 1970 is no date either: the arrival date stands.
      {"* 1 FETCH (UID 1 INTERNALDATE \"31-Dec-1999 23:59:00 +0000\" ENVELOPE (\"1 Jan 1600 00:00:00 +0000" +
           envelope,
       946684740},
      // The fuzzer's original input: dates in 1003 and 20651.
      {"* 1 FETCH (UID 7 FLAGS (\\Srfc2.s28ized) INTERNALDATE \" 2-Jan-1003 15:04:05 -0700\" RFC822.SIZE 120 "
       "ENVELOPE (\"Mon, 2 Jan 20651:4 00:05 -0700\" \"=?utf-8?q?Hi_there?=\" ((\"Al\" NIL \"al\" \"ex.com\")) "
       "NIL NIL ((\"Bo\" \xffIL \"bo\"e\"o. rxg\")(NIL NIL \"grp\" NIL)(NIL NIL NIL NIL)) NIL NIL \"<a@b>\"`"
       "\"<id@x>\") BODY[HEADER] {41}\r\nSubject: x\r\nDKIM-Signat :uerd=ex.com;\r\n\r\n BODY[] {33}\r\n"
       "ContenINTERNALDext/plaiA\x91\"\x01\x10Q" + std::string(2, '\0') + "\r\n)\r\n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response);
    auto r = ParseResponse(c.response);
    if (!r) {
      // A response that cannot be read at all also counts as having no date. A row that wants one
      // fails here instead of being skipped.
      EXPECT_EQ(c.date, 0);
      continue;
    }
    auto fm = ParseFetch(*r);
    // The outer check is for a failed parse, the inner one for a response that yields no FETCH
    // data.
    if (!fm || !*fm) {
      EXPECT_EQ(c.date, 0);
      continue;
    }
    db::Message m = parseIMAPMessage(**fm);
    EXPECT_EQ(db::UnixSeconds(m.Date), c.date);
    EXPECT_EQ(m.DateOffset, c.offset);
  }
}

TEST(MessageParse, MailDatesAndOtherTexts) {
  // One text and its date in Unix seconds, or none when it is not in the mail format. Most of the
  // valid rows name the same moment in different zones: 02:53:55 EST and 13:38:55 +0545 are both
  // 07:53:55 UTC. The row without seconds counts them as 0 and so lies 55 seconds earlier, at
  // 1797321180.
  struct Case {
    const char* text;
    std::optional<int64_t> secs;
    int32_t offset = 0;  // seconds east of UTC
  } cases[] = {
      {"Tue, 15 Dec 2026 07:53:55 +0000 (UTC)", 1797321235},
      {"15 Dec 2026 08:53:55 +0100", 1797321235, 3600},
      {"Tue,15 dec 2026 02:53 -0500", 1797321180, -18000},
      {"Tue, 15 Dec 2026 13:23:55 +0530", 1797321235, 19800},
      {"Tue, 15 Dec 2026 13:38:55 +0545", 1797321235, 20700},
      {"Tue, 15 Dec 2026 07:53:55 -0000", 1797321235},
      {"Tue, 15 Dec 2026 02:53:55 EST", 1797321235, -18000},
      {"Tue, 15 Dec 2026 07:53:55 GMT", 1797321235},
      {"2025-03-05 00:37", std::nullopt},
      {"2025-03-05T00:37:00Z", std::nullopt},
      {"Tue Dec 15 07:53:55 2026", std::nullopt},
      {"15 Dec", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The plain and the zoned function must agree on which texts are dates and on the moment.
    EXPECT_EQ(ParseMessageDate(c.text), c.secs);
    auto zoned = ParseZonedMessageDate(c.text);
    // Has to stop the test on a mismatch, because the wanted seconds are dereferenced below as
    // soon as the parser returned a date.
    ASSERT_EQ(zoned.has_value(), c.secs.has_value());
    if (zoned) {
      EXPECT_EQ(std::pair(zoned->Unix, zoned->Offset), std::pair(*c.secs, c.offset));
    }
  }
}

TEST(MessageParse, SmallHelpers) {
  EXPECT_EQ(normalizeCID(" <a@b> "), "a@b");
  EXPECT_EQ(normalizeCID("<a@b>, <c@d>"), "a@b");
  EXPECT_EQ(normalizeCID(""), "");
  // Only the type is returned: lower-cased, trimmed and without its parameters.
  EXPECT_EQ(contentDisposition(" Attachment; filename=x"), "attachment");
  EXPECT_EQ(normalizeContentLocation(" <\"http://x/y\"> "), "http://x/y");
  // Style and script go with their contents, while <br> and the end of the heading become line
  // breaks. Entities are left as written, so &amp; is still escaped in the result.
  EXPECT_EQ(stripHTML("<style>p{}</style><h1>T</h1>a &amp; b<br>c<script>x()</script>"), "T\na &amp; b\nc");
  // Bracketed image labels, separators and stock link words do not make a text, alone or together.
  EXPECT_FALSE(meaningfulBodyText("  [logo] | view  "));
  EXPECT_FALSE(meaningfulBodyText("Unsubscribe"));
  EXPECT_TRUE(meaningfulBodyText("Your order shipped"));
  // CRLF becomes LF and the control byte 01 goes, but the tab stays. So does C2 85, a control
  // character written as two bytes in UTF-8.
  EXPECT_EQ(sanitizeControl("a\r\nb\x01\tc\xc2\x85"), "a\nb\tc\xc2\x85");
  // The field name is matched without regard to letter case, and a folded value is joined with a
  // single space.
  EXPECT_EQ(parseHeaderValue("X-A: 1\r\nSubject:  a\r\n  b\r\n", "subject"), "a b");
}

}  // namespace
}  // namespace lp::imap
