/*
 * Checks how a raw message is recognised as PGP-protected, peeled layer by layer and summed up in
 * one verdict line. Find picks out one of three forms, Decode hands what was found to a DecodeFunc
 * and goes on with the answer, and Describe turns the outcome and the sender into a text and a
 * tone. The decode tests run on FakePlugin, which records requests and plays back queued verdicts,
 * except for the last, which goes through a plugin process. The message builders nest, so a test
 * gets several layers by wrapping one message in another.
 */
#include "pgpmail/pgpmail.h"

#include <gtest/gtest.h>

#include <deque>

#include "base/base64.h"
#include "base/fs.h"
#include "fake_pgp.h"
#include "support/status.h"

namespace lp::pgpmail {
namespace {

using test::Armour;
using test::EncryptedMessage;

// Undoes Armour: takes what lies between the first empty line and the line break before END, where
// + 2 steps over the two newlines. A block without these marks, or with bad base64, gives an empty
// string.
std::string Unarmour(std::string_view block) {
  size_t b = block.find("\n\n"), e = block.find("\n-----END");
  if (b == std::string_view::npos || e == std::string_view::npos) return "";
  return Base64Decode(block.substr(b + 2, e - b - 2)).value_or("");
}

// A whole entity with a header field of its own, so it can stand inside an encrypted or a signed
// layer. The body text expected from it is "meet at noon", without the final newline.
const std::string kPlainBody = "Content-Type: text/plain; charset=utf-8\n\nmeet at noon\n";

// Each signed message has a boundary of its own, so that they nest.
std::string SignedMessage(std::string_view entity, std::string_view sig, bool closed = true) {
  // The counter runs on from test to test, so a boundary's number depends on what ran before and
  // no expectation may name it.
  static int n = 0;
  const std::string b = "sig" + std::to_string(++n);
  // The newline written after the entity belongs to the delimiter and is not part of what is
  // signed. The signature goes in as base64 and has to come out of Find decoded.
  std::string m = "Content-Type: multipart/signed; micalg=pgp-sha256;\n"
                  " protocol=\"application/pgp-signature\"; boundary=\"" + b + "\"\n\n"
                  "--" + b + "\n" + std::string(entity) + "\n--" + b + "\nContent-Type: application/pgp-signature\n"
                  "Content-Transfer-Encoding: base64\n\n" + Base64Encode(sig) + "\n";
  // Without the closing line the signature part stays open and is dropped when the body is split,
  // so Find sees one part where it needs two.
  return closed ? m + "--" + b + "--\n" : m;
}

// Under base64 the armour can't be seen in the raw text, so it is found only if the body is
// decoded first. That form also has no Content-Type and must still be taken as plain text.
std::string InlineMessage(std::string_view body, bool base64 = false) {
  if (base64) return "Subject: x\nContent-Transfer-Encoding: base64\n\n" + Base64Encode(body) + "\n";
  return "Subject: x\nContent-Type: text/plain\n\n" + std::string(body);
}

// Ends without a newline, so that it equals the block that Find cuts out, byte for byte.
const std::string kClearSigned = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nsigned words\n"
                                 "-----BEGIN PGP SIGNATURE-----\n\niQEz\n-----END PGP SIGNATURE-----";

// The near misses matter as much as the hits: an extra part, another protocol, a missing closing
// delimiter or armour inside multipart/mixed must each give nothing rather than a guess.
TEST(PGPMailFind, TheThreeFormsAndWhatIsNotFound) {
  struct Case {
    const char* name;
    std::string raw;
    std::optional<Kind> want;
  } cases[] = {
      {"encrypted, protocol in upper case", EncryptedMessage(kPlainBody, "APPLICATION/PGP-ENCRYPTED"), KindMIMEEncrypted},
      {"encrypted with three parts", EncryptedMessage(kPlainBody, "application/pgp-encrypted", true), std::nullopt},
      {"encrypted with another protocol", EncryptedMessage(kPlainBody, "application/pkcs7-mime"), std::nullopt},
      {"signed", SignedMessage(kPlainBody, "sig"), KindMIMESigned},
      {"signed without closing delimiter", SignedMessage(kPlainBody, "sig", false), std::nullopt},
      {"inline armour", InlineMessage("hi\n" + Armour("x") + "bye\n"), KindInline},
      {"inline armour under base64", InlineMessage("hi\n" + Armour("x"), true), KindInline},
      {"clear-signed inline", InlineMessage(kClearSigned), KindInline},
      {"armour inside multipart/mixed",
       "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\n" + Armour("x") + "--m--\n",
       std::nullopt},
      {"no armour", InlineMessage("-----BEGIN PGP MESSAGE----- but no end"), std::nullopt},
      {"no header at all", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = Find(c.raw);
    // Reduces the result to an optional Kind, so that "not found" and a wrong form fail in the
    // same comparison.
    EXPECT_EQ(p ? std::optional<Kind>(p->Kind) : std::nullopt, c.want) << c.name;
  }
}

TEST(PGPMailFind, PartsAreHandedOnExactly) {
  auto enc = Find(EncryptedMessage(kPlainBody));
  ASSERT_TRUE(enc);
  // Armour ends in a newline and the next delimiter follows at once, so that last newline belongs
  // to the delimiter and is taken off here.
  EXPECT_EQ(enc->Ciphertext, Armour(kPlainBody).substr(0, Armour(kPlainBody).size() - 1));

  // The signed entity is the first part from its first header line up to,
  // not including, the line break before the next delimiter, made CRLF.
  const std::string entity = "Content-Type: text/plain\n\nline one\r\nline two  \n";
  // The entity's own final newline stays and only the one added by SignedMessage goes. The \x01
  // shows that the signature is handed on as raw bytes.
  auto sig = Find(SignedMessage(entity, "SIG\x01"));
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->Entity, "Content-Type: text/plain\r\n\r\nline one\r\nline two  \r\n");
  EXPECT_EQ(sig->Signature, "SIG\x01");

  auto inl = Find(InlineMessage("before\n" + kClearSigned + "\nafter"));
  ASSERT_TRUE(inl);
  // The text before and after the block is left out.
  EXPECT_EQ(inl->Ciphertext, kClearSigned);
  EXPECT_TRUE(inl->ClearSigned());
  auto armoured = Find(InlineMessage(Armour("x")));
  ASSERT_TRUE(armoured);
  EXPECT_FALSE(armoured->ClearSigned());
}

// A decode function that decrypts the stand-in armour and answers the
// queued verdicts in order ("none" when the queue is empty).
struct FakePlugin {
  std::deque<std::string> verdicts;
  // Filled before the failure check, so a call that fails is counted too.
  std::vector<plugin::DecodeRequest> calls;
  // While set, each call returns this error and uses up no verdict.
  std::optional<Error> fail;

  // The function holds a pointer to this object, so the fake must outlive it and stay in place.
  // Verdicts and calls carry on over several Decode runs that share one fake.
  DecodeFunc fn() {
    return [this](const plugin::DecodeRequest& r) -> Result<plugin::DecodeResult> {
      calls.push_back(r);
      if (fail) return Fail(*fail);
      plugin::DecodeResult res;
      res.Signature.Status = "none";
      if (!verdicts.empty()) {
        // A queued verdict carries a signer and a fingerprint while the default "none" has
        // neither, so a test can tell which of the two it got.
        res.Signature = {verdicts.front(), "Ann", "ABCD"};
        verdicts.pop_front();
      }
      // A clear-signed block holds no base64 message to unpack, so the answer is the fixed text of
      // kClearSigned. A verify request gets a verdict and no data.
      if (r.Kind == "decrypt") res.Data = r.Data.starts_with("-----BEGIN PGP SIGNED") ? "signed words\n" : Unarmour(r.Data);
      return res;
    };
  }
};

TEST(PGPMailDecode, EncryptedThenSignedTakesTwoCalls) {
  FakePlugin fake;
  fake.verdicts = {"none", "good"};
  // The decrypt call returns the signed message, whose first part then goes into the verify call.
  // Its "good" replaces the "none" that came with the decryption.
  auto v = Decode(EncryptedMessage(SignedMessage(kPlainBody, "sig")), 42, fake.fn());
  ASSERT_OK(v);
  ASSERT_EQ(fake.calls.size(), 2u);
  EXPECT_EQ(fake.calls[0].Kind, "decrypt");
  EXPECT_EQ(fake.calls[0].ID, 42);
  EXPECT_EQ(fake.calls[1].Kind, "verify");
  EXPECT_EQ(fake.calls[1].Signature, "sig");
  EXPECT_TRUE(v->Encrypted);
  EXPECT_EQ(v->Signature, (plugin::Signature{"good", "Ann", "ABCD"}));
  EXPECT_EQ(v->Message.BodyText, "meet at noon");
  // The outer header has the subject "s", but the view is built from the inner message, which has
  // none.
  EXPECT_TRUE(v->Message.Subject.empty());
}

// A "good" must not cover up a worse verdict, whichever layer it comes from, while "none" gives
// way to the other layer's verdict.
TEST(PGPMailDecode, VerdictMerge) {
  struct Case {
    std::string outer, inner, want;
  } cases[] = {
      {"good", "bad", "bad"},         {"unknown_key", "good", "unknown_key"}, {"none", "expired", "expired"},
      {"bad", "good", "bad"},         {"none", "none", "none"},
  };
  for (const auto& c : cases) {
    FakePlugin fake;
    fake.verdicts = {c.outer, c.inner};
    // Layers are peeled from the outside in, so the first queued verdict goes to the signature
    // "out" and the second to "in".
    auto v = Decode(SignedMessage(SignedMessage(kPlainBody, "in"), "out"), 1, fake.fn());
    ASSERT_OK(v);
    EXPECT_EQ(v->Signature.Status, c.want) << c.outer << " then " << c.inner;
    EXPECT_FALSE(v->Encrypted);
  }
}

// The verdict line, and the signer held against the sender: a good
// signature from a key that is not the sender's is a warning.
TEST(PGPMailVerdict, TheSignerIsComparedWithTheSender) {
  struct Case {
    // The fingerprint is shown in place of the signer when the plugin names none.
    std::string status, signer, fingerprint, from;
    bool encrypted;
    Verdict want;
  };
  // A good signature keeps the normal tone only if the signer's addresses cover each sender in
  // From, compared without regard to letter case; with an empty From there is nothing to compare
  // and no warning. Bad and expired signatures raise an alert, and an unknown key does not.
  const Case cases[] = {
      {"good", "Mallory <mallory@evil.example>", "", "Bank CEO <ceo@bank.example>", false,
       {"PGP: good signature from Mallory <mallory@evil.example>, but the key is not the sender's (ceo@bank.example)",
        Tone::Warning}},
      {"good", "Ann <ANN@Example.org>", "", "Ann <ann@example.org>", true,
       {"PGP: decrypted · good signature from Ann <ANN@Example.org>", Tone::Normal}},
      // Any user id of the key; a name with a comma in the From field.
      {"good", "Ann (work) <ann@work.example>, Ann <ann@example.org>", "", "\"Smith, Ann\" <ann@example.org>", false,
       {"PGP: good signature from Ann (work) <ann@work.example>, Ann <ann@example.org>", Tone::Normal}},
      {"good", "Ann <ann@example.org>", "", "Smith, Ann <ann@example.org>", false,
       {"PGP: good signature from Ann <ann@example.org>", Tone::Normal}},
      {"good", "ann@example.org", "", "ann@example.org", false, {"PGP: good signature from ann@example.org", Tone::Normal}},
      // A second sender the key does not name.
      {"good", "Ann <ann@example.org>", "", "ann@example.org, ceo@bank.example", false,
       {"PGP: good signature from Ann <ann@example.org>, but the key is not the sender's (ann@example.org, "
        "ceo@bank.example)",
        Tone::Warning}},
      // Only a fingerprint: nothing ties the key to the sender.
      {"good", "", "0123ABCD", "ann@example.org", false,
       {"PGP: good signature from 0123ABCD, but the key is not the sender's (ann@example.org)", Tone::Warning}},
      {"good", "Ann <ann@example.org>", "", "", false, {"PGP: good signature from Ann <ann@example.org>", Tone::Normal}},
      {"bad", "Ann <ann@example.org>", "", "ann@example.org", false,
       {"PGP: BAD SIGNATURE: the message may have been altered", Tone::Alert}},
      {"expired", "", "", "ann@example.org", false, {"PGP: signature from an expired key", Tone::Alert}},
      {"unknown_key", "", "0123ABCD", "ann@example.org", false,
       {"PGP: signed with a key you don't have (0123ABCD)", Tone::Normal}},
      {"none", "", "", "ann@example.org", true, {"PGP: decrypted · not signed", Tone::Normal}},
  };
  for (const auto& c : cases) {
    View v;
    v.Encrypted = c.encrypted;
    v.Signature = {c.status, c.signer, c.fingerprint};
    EXPECT_EQ(Describe(v, c.from), c.want) << c.status << " " << c.signer << " / " << c.from;
  }
  // An empty From matches no signer, yet Describe gives no warning for it, so Describe has to
  // treat that case apart from a mismatch.
  EXPECT_FALSE(SignerMatchesFrom("Ann <ann@example.org>", ""));
  // Addresses are compared whole: this one merely begins with the sender's.
  EXPECT_FALSE(SignerMatchesFrom("Ann <ann@example.org.evil>", "ann@example.org"));
  EXPECT_TRUE(SignerMatchesFrom("<Ann@Example.ORG>", "ann@example.org"));
}

TEST(PGPMailDecode, InlineBlocks) {
  FakePlugin fake;
  fake.verdicts = {"good"};
  auto v = Decode(InlineMessage("hello\n" + kClearSigned), 3, fake.fn());
  ASSERT_OK(v);
  ASSERT_EQ(fake.calls.size(), 1u);
  // A clear-signed block goes out as a decrypt request with the whole block as data, because the
  // readable text has to come back from the plugin. It still doesn't count as encrypted.
  EXPECT_EQ(fake.calls[0].Kind, "decrypt");
  EXPECT_EQ(fake.calls[0].Data, kClearSigned);
  EXPECT_FALSE(v->Encrypted);
  EXPECT_EQ(v->Signature.Status, "good");
  EXPECT_EQ(v->Message.BodyText, "signed words");

  // Decrypted inline text is taken as plain text: no further layer is looked for.
  FakePlugin second;
  // The decrypted text contains armour again, which has to stay in the text as it is. The two
  // bytes of the accented letter must also come through, though no charset is named.
  auto e = Decode(InlineMessage(Armour("caf\xC3\xA9 " + Armour("inner")), true), 3, second.fn());
  ASSERT_OK(e);
  EXPECT_EQ(second.calls.size(), 1u);
  EXPECT_TRUE(e->Encrypted);
  EXPECT_TRUE(e->Message.BodyText.starts_with("caf\xC3\xA9 -----BEGIN PGP MESSAGE-----")) << e->Message.BodyText;
}

TEST(PGPMailDecode, LayerLimitAndErrors) {
  // Three layers are the limit: three signatures pass, and the same message inside an encryption
  // makes four and fails.
  std::string three = SignedMessage(SignedMessage(SignedMessage(kPlainBody, "1"), "2"), "3");
  FakePlugin ok;
  EXPECT_OK(Decode(three, 1, ok.fn()));
  EXPECT_EQ(ok.calls.size(), 3u);

  FakePlugin deep;
  auto v = Decode(EncryptedMessage(three), 1, deep.fn());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "message is protected more than 3 layers deep");
  // The limit is checked before the call, so the fourth layer never reaches the plugin.
  EXPECT_EQ(deep.calls.size(), 3u);

  FakePlugin none;
  v = Decode(InlineMessage("nothing here"), 1, none.fn());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "this message has no PGP-protected part");
  EXPECT_TRUE(none.calls.empty());
  // An encrypted message with a stray third part is refused just like one with no protection,
  // again without a call.
  v = Decode(EncryptedMessage(kPlainBody, "application/pgp-encrypted", true), 1, none.fn());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "this message has no PGP-protected part");

  FakePlugin failing;
  // The plugin's error must reach the caller word for word, with nothing put in front.
  failing.fail = Error("plugin \"gpg\": no_secret_key: no secret key");
  v = Decode(EncryptedMessage(kPlainBody), 1, failing.fn());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "plugin \"gpg\": no_secret_key: no secret key");
}

TEST(PGPMailDecode, AttachmentsInsideTheProtectedMessage) {
  // Three parts, of which only the two marked as attachments may be listed. The first is in base64
  // and the second is not, so both ways of storing content are covered.
  std::string inner = "Content-Type: multipart/mixed; boundary=x\n\n--x\nContent-Type: text/plain\n\nsee files\n"
                      "--x\nContent-Type: application/pdf; name=a.pdf\nContent-Disposition: attachment; filename=a.pdf\n"
                      "Content-Transfer-Encoding: base64\n\nJVBERg==\n"
                      "--x\nContent-Type: image/png\nContent-Disposition: attachment; filename=b.png\n\npng\n--x--\n";
  FakePlugin fake;
  auto v = Decode(EncryptedMessage(inner), 9, fake.fn());
  ASSERT_OK(v);
  EXPECT_EQ(v->Message.BodyText, "see files");
  EXPECT_TRUE(v->Message.HasAttachment);
  ASSERT_EQ(v->Message.AttachmentData.size(), 2u);
  EXPECT_EQ(v->Message.AttachmentData[0].Filename, "a.pdf");
  EXPECT_EQ(v->Message.AttachmentData[0].Data, "%PDF");
  EXPECT_EQ(v->Message.AttachmentData[1].Filename, "b.png");
}

// The whole road through a plugin process: a script plugin that undoes the
// stand-in armour and checks signatures by their text.
TEST(PGPMailDecode, ThroughAPluginProcess) {
  lp::test::TempDir root;
  lp::test::WritePlugin(root.path(), "fakepgp",
                    lp::test::ManifestText("fakepgp", "[permissions]\nmessage_raw = true"),
                    test::FakePGPPlugin());
  auto [m, st] = plugin::Discover(root.path());
  ASSERT_OK(st);
  ASSERT_EQ(m->Plugins().size(), 1u);
  // Refers to the manager, which therefore has to live as long as this function is used.
  DecodeFunc viaPlugin = [&](const plugin::DecodeRequest& r) {
    return plugin::Decode(*m, Context::Background(), "fakepgp", r);
  };
  const std::string entity = "Content-Type: text/plain\n\nsigned and sealed\n";
  auto v = Decode(EncryptedMessage(SignedMessage(entity, "sig")), 5, viaPlugin);
  ASSERT_OK(v);
  EXPECT_TRUE(v->Encrypted);
  // The script sends no fingerprint, so that member stays empty.
  EXPECT_EQ(v->Signature, (plugin::Signature{"good", "Ann <ann@example.org>", ""}));
  EXPECT_EQ(v->Message.BodyText, "signed and sealed");
  // The script saved the bytes it was asked to verify: each LF has become CRLF and the entity's
  // own last line break is still there. Read this before the next Decode, whose verify call writes
  // the same file.
  EXPECT_EQ(*ReadFile(lp::test::DataDirOf(root.path(), "fakepgp") + "/verified.bin"), "Content-Type: text/plain\r\n\r\nsigned and sealed\r\n");

  // A signature that fails to verify is a result and not an error: Decode succeeds and the status
  // carries the news.
  v = Decode(SignedMessage(entity, "forged"), 5, viaPlugin);
  ASSERT_OK(v);
  EXPECT_EQ(v->Signature.Status, "bad");
}

}  // namespace
}  // namespace lp::pgpmail
