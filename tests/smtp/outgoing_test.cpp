#include "smtp/outgoing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/utf8.h"
#include "config/config.h"
#include "support/status.h"

namespace lp::smtp {
namespace {

OutgoingMessage fixed() {
  OutgoingMessage m;
  m.From = "Alice <alice@example.test>";
  m.To = {"bob@example.test"};
  m.Subject = "Hello";
  m.Body = "line one\nline two";
  m.Date = MessageDate::FromUnix(1700000000, 3600);
  m.MessageID = "<abc@example.test>";
  return m;
}

std::string headerSection(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 2); }

TEST(BuildRaw, PlainMessageLayout) {
  std::string raw = BuildRaw("Alice <alice@example.test>", fixed());
  EXPECT_EQ(raw,
            "From: Alice <alice@example.test>\r\n"
            "To: bob@example.test\r\n"
            "Subject: Hello\r\n"
            "Date: Tue, 14 Nov 2023 23:13:20 +0100\r\n"
            "Message-ID: <abc@example.test>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "\r\n"
            "line one\r\nline two\r\n");
  EXPECT_EQ(raw, BuildRaw("Alice <alice@example.test>", fixed()));
}

TEST(BuildRaw, OnlyBccGivesEmptyToAndNoBcc) {
  auto m = fixed();
  m.To.clear();
  m.BCC = {"hidden@example.test"};
  std::string raw = BuildRaw("alice@example.test", m);
  EXPECT_NE(raw.find("\r\nTo: \r\n"), std::string::npos);
  EXPECT_EQ(raw.find("Cc:"), std::string::npos);
  EXPECT_EQ(raw.find("hidden"), std::string::npos);
}

TEST(BuildRaw, SubjectEncoding) {
  struct Case {
    std::string subject, want;
  } cases[] = {
      {"Plain\tascii", "Subject: Plain\tascii\r\n"},
      {"Café", "Subject: =?utf-8?q?Caf=C3=A9?=\r\n"},
      {"a\nBcc: evil@x", "Subject: =?utf-8?q?a=0ABcc:_evil@x?=\r\n"},
  };
  for (const auto& c : cases) {
    auto m = fixed();
    m.Subject = c.subject;
    std::string h = headerSection(BuildRaw("alice@example.test", m));
    EXPECT_NE(h.find(c.want), std::string::npos) << h;
  }
}

TEST(BuildRaw, HeaderInjectionIsImpossible) {
  auto m = fixed();
  m.To = {"bob@example.test\r\nBcc: evil@x"};
  m.CC = {"c@x\nX-Evil: 1"};
  m.InReplyTo = "<a@b>\r\nX-Evil: 2";
  m.References = "<r@b>\nX-Evil: 3";
  m.Subject = std::string(200, 'x') + "\r\nX-Evil: 4";
  std::string h = headerSection(BuildRaw("Alice\r\nX-Evil: 5 <alice@example.test>", m));
  size_t pos = 0;
  while ((pos = h.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    if (pos >= h.size()) break;
    EXPECT_TRUE(h[pos] == ' ' || h.compare(pos, 6, "X-Evil") != 0) << h;
  }
  EXPECT_EQ(h.find("\nX-Evil"), std::string::npos) << h;
  EXPECT_EQ(h.find("\nBcc"), std::string::npos) << h;
}

TEST(BuildRaw, LongListsAndReferencesAreFolded) {
  auto m = fixed();
  for (int i = 0; i < 200; ++i) m.To.push_back("recipient" + std::to_string(i) + "@example.test");
  std::string refs;
  for (int i = 0; i < 100; ++i) refs += "<ref" + std::to_string(i) + "-0123456789@example.test> ";
  m.References = refs;
  m.Subject = std::string(2000, 'y');
  std::string h = headerSection(BuildRaw("alice@example.test", m));
  size_t start = 0;
  while (start < h.size()) {
    size_t nl = h.find("\r\n", start);
    EXPECT_LE(nl - start, 998u);
    if (h[start] != 'S') {
      EXPECT_LE(nl - start, 78u) << h.substr(start, nl - start);
    }
    start = nl + 2;
  }
  // Unfolding restores the lists.
  std::string unfolded;
  for (size_t i = 0; i < h.size(); ++i) {
    if (h.compare(i, 3, "\r\n ") == 0) {
      i += 1;
      continue;
    }
    unfolded += h[i];
  }
  EXPECT_NE(unfolded.find("recipient0@example.test, recipient1@example.test,"), std::string::npos);
  EXPECT_NE(unfolded.find("<ref0-0123456789@example.test> <ref1-0123456789@example.test>"), std::string::npos);
}

TEST(BuildRaw, SenderEncoding) {
  EXPECT_EQ(encodeAddressHeader("Alice <alice@example.test>"), "Alice <alice@example.test>");
  EXPECT_EQ(encodeAddressHeader("José Díaz <jose@example.test>"),
            "=?utf-8?q?Jos=C3=A9_D=C3=ADaz?= <jose@example.test>");
  EXPECT_EQ(encodeAddressHeader("not an address é"), "not an address é");
}

// What the recipient's To and Cc show: the names as typed, quoted or
// encoded as the header needs; the envelope is Send's business.
TEST(BuildRaw, RecipientsKeepTheirNames) {
  auto m = fixed();
  m.To = {"Nancy Brown <nbrown@mail.example>", "\"Smith, John\" <john@x.example>", "plain@x.example"};
  m.CC = {"Jürgen Groß <j@x.example>"};
  std::string h = headerSection(BuildRaw("alice@example.test", m));
  EXPECT_NE(h.find("\r\nTo: Nancy Brown <nbrown@mail.example>, \"Smith, John\" <john@x.example>,\r\n "
                   "plain@x.example\r\n"),
            std::string::npos)
      << h;
  EXPECT_NE(h.find("\r\nCc: =?utf-8?q?J=C3=BCrgen_Gro=C3=9F?= <j@x.example>\r\n"), std::string::npos) << h;
}

// Every text part says how it travels: 7-bit text as it is, UTF-8 as 8bit,
// text a server would not take as it is (a NUL, a line over 998 octets) as
// quoted-printable.
TEST(BuildEntity, TransferEncodingDeclaresWhatIsSent) {
  struct Case {
    std::string body, encoding, content;
  } cases[] = {
      {"plain ascii\n", "", "plain ascii\r\n"},
      {"Grüße\n", "8bit", "Grüße\r\n"},
      {std::string("a\0b\n", 4), "quoted-printable", "a=00b\r\n"},
      {std::string(1200, 'x') + "\n", "quoted-printable", std::string(75, 'x') + "=\r\n"},
      // Bytes that are not UTF-8 under charset=utf-8 are sent as U+FFFD.
      {"caf\xe9 ok\n", "8bit", "caf\uFFFD ok\r\n"},
  };
  for (const auto& c : cases) {
    auto m = fixed();
    m.Body = c.body;
    std::string e = BuildEntity(m, false);
    std::string head = e.substr(0, e.find("\r\n\r\n") + 2);
    if (c.encoding.empty()) {
      EXPECT_EQ(head.find("Content-Transfer-Encoding"), std::string::npos) << head;
    } else {
      EXPECT_NE(head.find("Content-Transfer-Encoding: " + c.encoding + "\r\n"), std::string::npos) << head;
    }
    EXPECT_NE(e.find("\r\n\r\n" + c.content), std::string::npos) << e.substr(0, 200);
    // The parts of an alternative say it too.
    m.HTMLBody = "<p>" + c.body + "</p>";
    std::string alt = BuildEntity(m, false);
    size_t parts = 0;
    for (size_t p = alt.find("Content-Transfer-Encoding: " + c.encoding + "\r\nContent-Type: text/");
         !c.encoding.empty() && p != std::string::npos;
         p = alt.find("Content-Transfer-Encoding: " + c.encoding + "\r\nContent-Type: text/", p + 1)) {
      ++parts;
    }
    EXPECT_EQ(parts, c.encoding.empty() ? 0u : 2u) << alt;
  }
}

// A lone CR (an old Mac line end) is a line end like the others: the
// submitted message holds no bare CR.
TEST(BuildRaw, LoneCarriageReturnsBecomeLineEnds) {
  auto m = fixed();
  m.Body = "one\rtwo\r\nthree\r";
  m.HTMLBody = "<p>one\rtwo</p>";
  std::string raw = BuildRaw("alice@example.test", m);
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      ASSERT_TRUE(i + 1 < raw.size() && raw[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  EXPECT_NE(raw.find("\r\n\r\none\r\ntwo\r\nthree\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("<p>one\r\ntwo</p>"), std::string::npos) << raw;
}

// A forwarded attachment keeps the type it was stored with, when that is a
// well-formed media type; anything else goes out as octet-stream.
TEST(BuildEntity, AttachmentTypes) {
  struct Case {
    std::string stored, want;
  } cases[] = {
      {"application/pdf", "application/pdf"},
      {"image/PNG", "image/png"},
      {"text/plain; charset=iso-8859-1", "text/plain"},
      {"", "application/octet-stream"},
      {"text/html\r\nBcc: evil@x.example", "application/octet-stream"},
      {"no-slash", "application/octet-stream"},
      {"a/b/c", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    auto m = fixed();
    m.Attachments = {{"f.bin", "data", c.stored}};
    std::string e = BuildEntity(m, false);
    EXPECT_NE(e.find("Content-Transfer-Encoding: base64\r\nContent-Type: " + c.want + "\r\n\r\n"),
              std::string::npos)
        << c.stored << "\n" << e;
    EXPECT_EQ(e.find("evil"), std::string::npos);
  }
}

TEST(BuildEntity, AlternativeAndMixed) {
  auto m = fixed();
  m.HTMLBody = "<p>hi</p>";
  m.Attachments = {{"a.txt", "A"}, {"b c.bin", std::string(57, 'z')}};
  std::string e = BuildEntity(m, false);
  std::string O = outerBoundary(m.MessageID), I = innerBoundary(m.MessageID);
  ASSERT_EQ(O.size(), 67u);
  EXPECT_TRUE(O.starts_with("zq-"));
  EXPECT_NE(O, I);
  EXPECT_TRUE(e.starts_with("Content-Type: multipart/mixed; boundary=\"" + O + "\"\r\n\r\n--" + O + "\r\n" +
                            "Content-Type: multipart/alternative; boundary=\"" + I + "\"\r\n\r\n--" + I + "\r\n" +
                            "Content-Type: text/plain; charset=utf-8\r\n\r\nline one\r\nline two\r\n--" + I +
                            "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>hi</p>\r\n--" + I + "--\r\n"))
      << e;
  EXPECT_NE(e.find("\r\n--" + O +
                   "\r\nContent-Disposition: attachment; filename=\"b c.bin\"\r\n"
                   "Content-Transfer-Encoding: base64\r\nContent-Type: application/octet-stream\r\n\r\n" +
                   Base64Encode(std::string(57, 'z')) + "\r\n\r\n--" + O + "--\r\n"),
            std::string::npos)
      << e;
  EXPECT_EQ(Base64Encode(std::string(57, 'z')).size(), 76u);
  EXPECT_NE(e.find("filename=a.txt\r\n"), std::string::npos);
}

// A large attachment is encoded a slice at a time, for the built message
// and for the transfer alike: the same bytes as encoding it whole, handed
// over in pieces of at most one slice's lines.
TEST(BuildRaw, AttachmentsAreEncodedInSlicesWithTheSameBytes) {
  auto m = fixed();
  m.HTMLBody = "<p>see attached</p>";
  std::string big(57 * 1024 * 2 + 100, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  m.Attachments = {{"big.bin", big}, {"empty.txt", ""}, {"small.txt", "abc"}};
  const std::string raw = BuildRaw(m.From, m);
  const std::string whole = Base64Encode(big, {.LineLength = 76});
  EXPECT_NE(raw.find("\r\n\r\n" + whole + "\r\n--"), std::string::npos);
  EXPECT_NE(raw.find("filename=empty.txt\r\nContent-Transfer-Encoding: base64\r\nContent-Type: "
                     "application/octet-stream\r\n\r\n\r\n--"),
            std::string::npos)
      << raw.substr(0, 2000);
  EXPECT_NE(raw.find("\r\n\r\n" + Base64Encode("abc", {.LineLength = 76}) + "\r\n--"), std::string::npos);
  EXPECT_EQ(raw.capacity(), raw.size()) << "built in one allocation of its size";

  std::string joined;
  size_t largest = 0, calls = 0;
  ASSERT_OK(WriteRaw(m.From, m, [&](std::string_view piece) -> Status {
    joined += piece;
    largest = std::max(largest, piece.size());
    ++calls;
    return Ok();
  }));
  EXPECT_EQ(joined, raw);
  EXPECT_GE(calls, 4u);
  EXPECT_LE(largest, 1024u * 78);

  // A failing write stops the transfer there.
  size_t after = 0;
  Status failed = WriteRaw(m.From, m, [&](std::string_view) -> Status {
    ++after;
    return Fail("connection reset");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(after, 1u);
}

TEST(BuildEntity, AttachmentNames) {
  auto m = fixed();
  m.Attachments = {{"résumé.pdf", ""}, {"evil\r\nX: y", "q"}};
  std::string e = BuildEntity(m, false);
  EXPECT_NE(e.find("filename*=utf-8''r%C3%A9sum%C3%A9.pdf\r\n"), std::string::npos) << e;
  EXPECT_NE(e.find("filename*=utf-8''evil%0D%0AX%3A%20y\r\n"), std::string::npos) << e;
}

TEST(Protection, SignedAndEncryptedLayouts) {
  Protection p;
  p.Entity = "Content-Type: text/plain\r\n\r\nhi";
  p.Signature = "-----BEGIN PGP SIGNATURE-----\nX\n-----END PGP SIGNATURE-----\n\n";
  std::string b = p.boundary();
  EXPECT_EQ(b.size(), 9u + 16u);
  std::string s = p.assemble();
  EXPECT_TRUE(s.starts_with("Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; micalg=; boundary=\"" +
                            b + "\"\r\n\r\n--" + b + "\r\n" + p.Entity + "\r\n--" + b + "\r\n"))
      << s;
  EXPECT_TRUE(s.ends_with("\r\n\r\n-----BEGIN PGP SIGNATURE-----\r\nX\r\n-----END PGP SIGNATURE-----\r\n--" + b +
                          "--\r\n"));
  p.Encrypted = "-----BEGIN PGP MESSAGE-----\nQ\n-----END PGP MESSAGE-----\n";
  std::string e = p.assemble();
  EXPECT_TRUE(e.starts_with("Content-Type: multipart/encrypted;"));
  EXPECT_EQ(e.find("pgp-signature"), std::string::npos);
}

TEST(Identity, MessageIDAndEnsure) {
  for (const char* s : {"nobody", "bob@", ""}) EXPECT_TRUE(newMessageID(s).ends_with("@localhost>")) << s;
  std::string id = newMessageID("Bob <bob@Example.test>");
  EXPECT_EQ(id.size(), 1 + 32 + 1 + 12 + 1);
  EXPECT_TRUE(id.ends_with("@Example.test>"));
  OutgoingMessage m;
  m.EnsureIdentity("a@b.c");
  EXPECT_FALSE(m.Date.IsZero());
  auto before = m;
  m.EnsureIdentity("x@y.z");
  EXPECT_EQ(m, before);
}

TEST(Json, RoundTripAndCaseInsensitiveKeys) {
  auto m = fixed();
  m.CC = {"c@x.y"};
  m.Attachments = {{"f", std::string("\0\1\2", 3)}, {"report.pdf", "%PDF", "application/pdf"}};
  m.Date = MessageDate::FromUnix(1700000000, -5 * 3600, 120000000);
  m.Protected = Protection{"", "entity", "sig", "pgp-sha256"};
  std::string j = MarshalOutgoing(m);
  EXPECT_NE(j.find("\"Date\":\"2023-11-14T17:13:20.12-05:00\""), std::string::npos) << j;
  EXPECT_NE(j.find("{\"Data\":\"AAEC\",\"Name\":\"f\"}"), std::string::npos) << "no type key without a type: " << j;
  auto back = UnmarshalOutgoing(j);
  ASSERT_OK(back);
  EXPECT_EQ(*back, m);
  // The text is the one a dump of the whole object gives (as stored rows
  // hold it), also for attachments of many encoding slices, names that need
  // escaping and invalid UTF-8.
  for (auto atts : {std::vector<Attachment>{},
                    std::vector<Attachment>{{"big \"q\"\n\xff", std::string(300001, '\xa5'), "x/\"y\""},
                                            {"", "", ""},
                                            {"\xc3\xa9t\xc3\xa9", std::string(49152, 'z')}}}) {
    auto n = m;
    n.Attachments = atts;
    // Long texts that look like Base64, or nearly, are texts still.
    n.Body = std::string(5000, 'Q');
    n.HTMLBody = std::string(3000, 'A') + "\"" + std::string(3000, 'B');
    std::string text = MarshalOutgoing(n);
    auto tree = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(tree.is_discarded()) << text.substr(0, 200);
    EXPECT_EQ(text, tree.dump()) << text.substr(0, 200);
    auto read = UnmarshalOutgoing(text);
    ASSERT_OK(read);
    ASSERT_EQ(read->Attachments.size(), atts.size());
    for (size_t i = 0; i < atts.size(); ++i) EXPECT_EQ(read->Attachments[i].Data, atts[i].Data);
    EXPECT_EQ(read->Body, n.Body);
    EXPECT_EQ(read->HTMLBody, n.HTMLBody);
  }
  auto lower = UnmarshalOutgoing(R"({"subject":"s","to":null,"date":"0001-01-01T00:00:00Z","extra":1})");
  ASSERT_OK(lower);
  EXPECT_EQ(lower->Subject, "s");
  EXPECT_TRUE(lower->Date.IsZero());
  auto lowerBytes = UnmarshalOutgoing(R"({"attachments":[{"name":"f","data":"AAEC"}],"protected":{"ENTITY":"eA=="}})");
  ASSERT_OK(lowerBytes);
  ASSERT_EQ(lowerBytes->Attachments.size(), 1u);
  EXPECT_EQ(lowerBytes->Attachments[0].Data, std::string("\0\1\2", 3));
  EXPECT_EQ(lowerBytes->Protected->Entity, "x");
  EXPECT_FALSE(UnmarshalOutgoing(R"({"Attachments":[{"Name":"f","Data":"not base64"}]})"));
  EXPECT_FALSE(UnmarshalOutgoing(R"({"Attachments":[{"Name":"f","Data":5}]})"));
  EXPECT_FALSE(UnmarshalOutgoing("{\"To\": 5}"));
  EXPECT_FALSE(UnmarshalOutgoing("not json"));
}

TEST(Html, SignatureAndMarkdown) {
  EXPECT_EQ(SignatureHTML("  \n "), "");
  EXPECT_EQ(SignatureHTML(" Bob <b>\r\n\"B\" & co' \n"), "<div>-- <br>\nBob &lt;b&gt;<br>\n&#34;B&#34; &amp; co&#39;</div>\n");
  EXPECT_EQ(MarkdownToHTML("*hi*"), "<p><em>hi</em></p>\n");
  // The HTML part says what the text says: each line break is a break.
  EXPECT_EQ(MarkdownToHTML("Thanks,\nAlice"), "<p>Thanks,<br />\nAlice</p>\n");
  EXPECT_EQ(MarkdownToHTML("one\rtwo"), "<p>one<br />\ntwo</p>\n");
  EXPECT_EQ(MarkdownToHTML("<script>x</script>").find("<script>"), std::string::npos);
  // Invalid UTF-8 (a fuzz find) is replaced, never copied into the HTML.
  const std::string broken("\0line\xff\xff\xff\xffld -ac\rline\0\0", 22);
  const std::string html = MarkdownToHTML(broken);
  EXPECT_TRUE(ValidUTF8(html)) << html;
  EXPECT_NE(html.find("line\uFFFD"), std::string::npos) << html;
}

}  // namespace
}  // namespace lp::smtp
