/*
 * Checks the path from a draft and an account to an outgoing message: choosing the account,
 * parsing recipients, vetting headers, rendering the Markdown body with its signature, and signing
 * or encrypting the result. Account and DraftTo build fresh values on each call, so a test can
 * spoil one field without touching another test. Failures are compared by their exact text, so
 * rewording an error message fails here.
 */
#include "mailapp/prepare.h"
#include "support/status.h"

#include <gtest/gtest.h>

namespace lp::mailapp {
namespace {

config::AccountConfig Account() {
  config::AccountConfig a;
  a.ID = "0123456789abcdef0123456789abcdef";
  a.Name = "Work";
  a.User = "alice@example.test";
  a.From = "Alice Example <alice@example.test>";
  // The padding matters: AppendsSignature and UsesMarker expect it trimmed, with the inner line
  // break kept.
  a.Signature = "  Alice\nExample Corp  \n";
  return a;
}

db::Draft DraftTo(std::string to) {
  db::Draft d;
  d.To = std::move(to);
  d.Subject = "Subject";
  // The asterisks show whether Markdown is rendered; the extra newlines show whether the text part
  // is left as typed or trimmed before a signature.
  d.BodyText = "Hello *there*\n\n\n";
  return d;
}

TEST(ResolveAccount, ByDefaultIdAndName) {
  config::Config cfg;
  EXPECT_EQ(ResolveAccount(cfg, "").error().text(), "no configured account; add an account in LarkPost");
  auto work = Account();
  auto other = Account();
  other.ID = "ffffffffffffffffffffffffffffffff";
  other.Name = work.ID;  // a name that equals another account's id
  // The account whose name equals work's ID comes first, so a lookup that took the first match on
  // either field would return the wrong one. An empty key picks the first account.
  cfg.Accounts = {other, work};
  EXPECT_EQ(ResolveAccount(cfg, "")->ID, other.ID);
  EXPECT_EQ(ResolveAccount(cfg, work.ID)->ID, work.ID);
  EXPECT_EQ(ResolveAccount(cfg, "WORK")->ID, work.ID);
  // Names match without regard to case, but surrounding space is not trimmed.
  EXPECT_EQ(ResolveAccount(cfg, " Work").error().text(), "account not found; run larkpost accounts list");
  auto twin = work;
  twin.ID = "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";
  cfg.Accounts.push_back(twin);
  EXPECT_EQ(ResolveAccount(cfg, "work").error().text(), "account name is ambiguous; use its stable ID");
}

TEST(Recipients, ParsingAndErrors) {
  // The names stay, written so that the header reads them back as typed.
  auto a = addresses("Bob Jones <bob@example.test>, carol@example.test, \"Smith, John\" <john@example.test>, "
                     "=?utf-8?q?J=C3=BCrgen?= <j@example.test>");
  ASSERT_OK(a);
  // The quotes round "Smith, John" have to survive, or its comma would split the entry in two when
  // read back. The encoded word comes out as plain UTF-8.
  EXPECT_EQ(*a, (std::vector<std::string>{"Bob Jones <bob@example.test>", "carol@example.test",
                                          "\"Smith, John\" <john@example.test>", "Jürgen <j@example.test>"}));
  EXPECT_TRUE(addresses("   ")->empty());
  EXPECT_EQ(addresses("bob").error().text(), "invalid recipient address");
  EXPECT_EQ(addresses("bob@example.test,\nBcc: x@y.z").error().text(), "recipient headers cannot contain newlines");
  // The longest local part and address servers take pass; one more octet does not.
  const std::string local64(64, 'l');
  EXPECT_OK(addresses(local64 + "@example.test"));
  // 4 for "bob@", 246 for the filler and 4 for ".com" make 254. The failing case below has 247
  // filler characters, so 255; its display name and angle brackets do not count.
  EXPECT_OK(addresses("bob@" + std::string(250 - 4, 'd') + ".com"));
  EXPECT_EQ(addresses(local64 + "l@example.test").error().text(),
            "recipient address is too long: at most 64 characters before the @");
  EXPECT_EQ(addresses("Bob <bob@" + std::string(250 - 3, 'd') + ".com>").error().text(),
            "recipient address is too long: at most 254 characters");
  EXPECT_EQ(ValidateRecipients("", true).error().text(), "at least one recipient is required");
  EXPECT_OK(ValidateRecipients("", false));
}

TEST(Prepare, FillsMessageAndChecksHeaders) {
  auto m = Prepare(Account(), DraftTo("Bob <bob@example.test>"), false);
  ASSERT_OK(m);
  EXPECT_EQ(m->From, "Alice Example <alice@example.test>");
  EXPECT_EQ(m->To, std::vector<std::string>{"Bob <bob@example.test>"});
  EXPECT_EQ(m->Body, "Hello *there*\n\n\n");
  EXPECT_EQ(m->HTMLBody, "<p>Hello <em>there</em></p>\n");
  EXPECT_TRUE(m->Date.IsZero());
  EXPECT_TRUE(m->MessageID.empty());

  // A hidden recipient alone satisfies the recipient check; only a draft with no recipient in any
  // field is refused.
  auto d = DraftTo("");
  d.BCC = "hidden@example.test";
  EXPECT_OK(Prepare(Account(), d, false));
  EXPECT_EQ(Prepare(Account(), DraftTo(""), false).error().text(), "at least one recipient is required");

  struct Case {
    std::string field;
    std::string want;
  } cases[] = {{"subject", "message headers cannot contain newlines"},
               {"refs", "message headers cannot contain newlines"},
               {"from", "message headers cannot contain newlines"},
               {"badfrom", "configure a valid sender address for this account"},
               {"attachment", "attachment filename cannot contain newlines"}};
  // Account and draft are rebuilt for each case, so one bad value cannot cause the next case's
  // error. The field string is only a key for the conditions below.
  for (const auto& c : cases) {
    auto acct = Account();
    auto dr = DraftTo("bob@example.test");
    if (c.field == "subject") dr.Subject = "Hi\r\nBcc: evil@x.y";
    if (c.field == "refs") dr.References = "<a@b>\n<c@d>";
    if (c.field == "from") acct.From = "a@b.c\nX: y";
    // Both are spoiled, since a usable address in User might stand in for the empty From.
    if (c.field == "badfrom") acct.From.clear(), acct.User = "alice";
    if (c.field == "attachment") dr.Attachments.push_back({0, 0, "a\nb.txt", "", "", "x", 1, 0});
    auto r = Prepare(acct, dr, false);
    ASSERT_FALSE(r) << c.field;
    EXPECT_EQ(r.error().text(), c.want) << c.field;
  }
}

// A forwarded attachment keeps the type it was stored with; a line break
// in a body is a break in the HTML part.
TEST(Prepare, KeepsAttachmentTypesAndLineBreaks) {
  auto d = DraftTo("bob@example.test");
  d.BodyText = "Thanks,\nAlice";
  d.Attachments.push_back({0, 0, "report.pdf", "", "application/pdf", "%PDF", 4, 0});
  d.Attachments.push_back({0, 0, "notes.txt", "/tmp/notes.txt", "", "n", 1, 1});
  auto m = Prepare(Account(), d, false);
  ASSERT_OK(m);
  ASSERT_EQ(m->Attachments.size(), 2u);
  EXPECT_EQ(m->Attachments[0], (smtp::Attachment{"report.pdf", "%PDF", "application/pdf"}));
  // No type was stored, and none is guessed from the .txt name.
  EXPECT_EQ(m->Attachments[1].ContentType, "");
  EXPECT_EQ(m->HTMLBody, "<p>Thanks,<br />\nAlice</p>\n");
}

TEST(Prepare, AppendsSignature) {
  auto m = Prepare(Account(), DraftTo("bob@example.test"), true);
  ASSERT_TRUE(m);
  // The body's three trailing newlines shrink to one blank line before the "-- " separator, whose
  // trailing space is part of the convention mail readers look for.
  EXPECT_EQ(m->Body, "Hello *there*\n\n-- \nAlice\nExample Corp\n");
  EXPECT_TRUE(m->HTMLBody.ends_with("<div>-- <br>\nAlice<br>\nExample Corp</div>\n")) << m->HTMLBody;
}

TEST(ComposeBody, MarkerPlacesSignature) {
  auto r = composeBody("First line\n\n\u2042\n\nLast line", " Sig ");
  ASSERT_OK(r);
  EXPECT_EQ(r->Text, "First line\n\n-- \nSig\n\nLast line");
  EXPECT_EQ(r->HTML, "<p>First line</p>\n<div>-- <br>\nSig</div>\n<p>Last line</p>\n");
  auto empty = composeBody("First line\r\n\r\n  \u2042 \r\n\r\nLast line", "  ");
  ASSERT_OK(empty);
  // With a blank signature the marker's line goes together with its line end, while the blank
  // lines on both sides stay: two newlines before it and one after make three. CRLF has become LF.
  EXPECT_EQ(empty->Text, "First line\n\n\nLast line");
  EXPECT_EQ(empty->HTML, "<p>First line</p>\n<p>Last line</p>\n");
  // Without a marker the signature is left out, even though one is configured.
  auto none = composeBody("plain", "Sig");
  EXPECT_EQ(none->Text, "plain");
}

// Lone CRs are line ends, in the marker's line and the HTML; the fuzzer's
// input (a NUL, CRLF and a lone CR) renders and builds without a bare CR.
TEST(ComposeBody, LoneCarriageReturnsAreLineEnds) {
  auto r = composeBody("First line\r\r\u2042\r\rLast line", "Sig");
  ASSERT_OK(r);
  EXPECT_EQ(r->Text, "First line\n\n-- \nSig\n\nLast line");
  EXPECT_EQ(r->HTML, "<p>First line</p>\n<div>-- <br>\nSig</div>\n<p>Last line</p>\n");
  const char input[] = "\0line1\r\nold mac\rline\0\0";
  // The explicit length keeps the leading NUL and the two trailing ones; building from the pointer
  // alone would stop at the first byte. The 1 taken off is the literal's own terminator.
  const std::string fuzzed(input, sizeof input - 1);
  for (const std::string& body : {fuzzed, fuzzed + "\n\n\u2042\n"}) {
    auto c = composeBody(body, "S");
    ASSERT_OK(c);
    EXPECT_EQ(c->HTML.find('\r'), std::string::npos) << c->HTML;
    EXPECT_NE(c->HTML.find("old mac<br />\nline"), std::string::npos) << c->HTML;
    smtp::OutgoingMessage m;
    m.To = {"bob@example.test"};
    m.Body = c->Text;
    m.HTMLBody = c->HTML;
    const std::string raw = smtp::BuildRaw("alice@example.test", m);
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\r') {
        // Reading one past the last character is defined for std::string and gives NUL, so a CR at
        // the very end fails the check too.
        ASSERT_EQ(raw[i + 1], '\n') << "bare CR at " << i;
      }
    }
  }
}

TEST(ComposeBody, MarkerErrors) {
  // Two kinds of misplacement: this text is for a marker alone on its line but inside a paragraph,
  // list item or indented code block, the next for a line that holds anything else, a quote sign
  // included.
  const std::string own = "put ⁂ in its own paragraph outside quotes, lists, and code blocks (add blank lines), or delete it";
  const std::string alone = "place ⁂ alone on a line, or delete it to omit the signature";
  struct Case {
    std::string body, signature, want;
  } cases[] = {
      {"text\n\u2042\n", "S", own},
      {"> \u2042\n", "S", alone},
      {"see \u2042 here", "S", alone},
      {"a\n\n    \u2042\n", "S", own},
      {"- item\n\n  \u2042\n", "S", own},
      {"\u2042\n\n\u2042", "S", "keep only one ⁂ signature marker, or delete all markers to send unsigned"},
      {"a\n\n\u2042\n", "my \u2042 sig", "remove the reserved ⁂ symbol from message text or the configured signature"},
  };
  for (const auto& c : cases) {
    auto r = composeBody(c.body, c.signature);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().text(), c.want) << c.body;
  }
}

TEST(PrepareCompose, UsesMarker) {
  auto d = DraftTo("bob@example.test");
  d.BodyText = "Hi\n\n\u2042\n";
  auto m = PrepareCompose(Account(), d);
  ASSERT_OK(m);
  EXPECT_EQ(m->Body, "Hi\n\n-- \nAlice\nExample Corp\n");
}

TEST(Protect, SignAndEncrypt) {
  auto m = *Prepare(Account(), DraftTo("Bob <bob@example.test>"), false);
  m.CC = {"carol@example.test"};
  m.BCC = {"dave@example.test"};
  // Each call overwrites this record, so checks on it must come before the next Protect that
  // reaches the callback.
  PrepareRequest seen;
  PGPCall call = [&](const Context&, const PrepareRequest& r) -> Result<PrepareResult> {
    seen = r;
    if (r.Encrypt) return PrepareResult{"", "", "-----BEGIN PGP MESSAGE-----\nx\n-----END PGP MESSAGE-----\n"};
    return PrepareResult{"-----BEGIN PGP SIGNATURE-----\ns\n-----END PGP SIGNATURE-----\n", "pgp-sha256", ""};
  };
  auto signed_ = Protect(Context::Background(), call, true, false, m);
  ASSERT_FALSE(signed_.Err);
  EXPECT_EQ(seen.From, "alice@example.test");
  EXPECT_TRUE(seen.Recipients.empty());
  // In a multipart message the line break before a boundary belongs to the boundary, so the signed
  // bytes must end without it.
  EXPECT_FALSE(seen.Entity.ends_with("\r\n"));
  EXPECT_NE(seen.Entity.find("quoted-printable"), std::string::npos);
  ASSERT_TRUE(signed_.Message.Protected);
  // The message keeps the very bytes that were signed; building them anew could break the
  // signature.
  EXPECT_EQ(signed_.Message.Protected->Entity, seen.Entity);
  EXPECT_TRUE(signed_.Message.Body.empty());

  auto enc = Protect(Context::Background(), call, true, true, m);
  ASSERT_FALSE(enc.Err);
  // Encryption gets bare addresses from To, CC and BCC, in that order, as hidden recipients must
  // be able to decrypt too.
  EXPECT_EQ(seen.Recipients, (std::vector<std::string>{"bob@example.test", "carol@example.test", "dave@example.test"}));
  EXPECT_TRUE(enc.Message.Protected->Entity.empty());
  EXPECT_FALSE(enc.Message.Protected->Encrypted.empty());
  // Signed inside the encryption: the message says so, for taking it back.
  EXPECT_TRUE(enc.Message.Protected->Signed);
  EXPECT_FALSE(Protect(Context::Background(), call, false, true, m).Message.Protected->Signed);

  auto again = Protect(Context::Background(), call, true, false, signed_.Message);
  ASSERT_TRUE(again.Err);
  EXPECT_EQ(again.Err->text(), "message is already protected");
  // With neither signing nor encryption asked for, the message comes back unchanged.
  EXPECT_EQ(Protect(Context::Background(), call, false, false, m).Message, m);
}

}  // namespace
}  // namespace lp::mailapp
