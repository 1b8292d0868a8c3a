/*
 * Checks how Decode and Prepare talk to a plugin: the request they send, the answers they accept
 * and the error text with which they refuse the rest. The plugin is a script that stores the
 * request it gets and replays an answer written beforehand, so no cryptography is done and any
 * malformed answer can be staged. Answer() therefore comes before a call that is meant to reach
 * the plugin, and Seen() after it. Larger tests walk a table of answers and expected errors;
 * further down, real packets are cut, joined and relabelled to probe what Prepare lets out.
 */
#include "plugin/pgp.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/fs.h"
#include "plugin_fixture.h"
#include "support/status.h"

namespace lp::plugin {
namespace {

using namespace std::chrono_literals;
using test::FailsWith;
using test::ManifestText;
using test::PyScript;
using test::TempDir;

// Keeps the request in request.json, then answers with answer.json: a JSON
// object {"data": ...} or {"error": {...}}, optionally after "sleep" seconds.
const std::string kCrypto = PyScript(R"(
open(DATA + "/request.json", "w").write(json.dumps(req))
a = json.loads(open("answer.json").read())
time.sleep(a.get("sleep", 0))
if "error" in a:
    reply(ok=False, error=a["error"])
else:
    reply(a.get("data"))
)");

// Gives a complete JSON string, quotes included. Base64 has no character that JSON must escape, so
// the result can be pasted straight into an answer.
std::string B64(std::string_view s) { return "\"" + Base64Encode(s) + "\""; }

// Made by gpg: a message to one cv25519 key, and a detached ed25519 signature.
const std::string kArmouredMessage =
    "-----BEGIN PGP MESSAGE-----\n\n"
    "hF4DbWVbhkfe320SAQdA3UaHfQFzp2lV4+NHoWzTVOZeppK/OiGfKt9nw/xyiA0w\n"
    "buU5JaKeGguZag5462KXx5UA3Ec8SbtM7RFa9Vzm13pfiLVAHqbOjBqNk0FDk0g9\n"
    "0j0BTUtUkkBoZAjxMxRkbpCPf4aQCwVlap94ZDtnvN73pKiTQt0GjmSu32R6PlbB\n"
    "5gpP66LcEzbyeqvIAhN1\n"
    "=1WtO\n"
    "-----END PGP MESSAGE-----\n";
// No test checks this signature against a key. It serves as a well-formed block whose armour and
// packets Prepare has to accept.
const std::string kArmouredSignature =
    "-----BEGIN PGP SIGNATURE-----\n\n"
    "iIYEABYIAC4WIQS1qNGk9BAhAutuxx3Rr6FkrGncNQUCayZRJRAcYW5uQGV4YW1w\n"
    "bGUub3JnAAoJENGvoWSsadw1ZR4A/0Ekia5sxpdbvPf+Hwt4+siAhmt7fy3s6D/G\n"
    "TANKrXtyAQDFUObzYkSwbw3Gg7TRqpHtnY/yQUDFejQTbfT1ePgeBQ==\n"
    "=z3yQ\n"
    "-----END PGP SIGNATURE-----\n";

// The packets of an armoured block (no checksum line).
std::string Armour(const std::string& label, const std::string& packets) {
  // The label and the packets are chosen separately, so a test can put a key or readable data
  // under a signature header. With no checksum line, the accepted cases built this way also show
  // that the checksum is optional.
  return "-----BEGIN " + label + "-----\n\n" + Base64Encode(packets) + "\n-----END " + label + "-----\n";
}
// Undoes the armour so that tests can cut and recombine the raw packets. Each line must end in a
// newline, since an unfinished last line is not read, and the body must be valid base64 because
// the decoded result is used without a check.
std::string Packets(const std::string& armoured) {
  std::string body;
  bool in = false;
  for (size_t pos = 0, nl; (nl = armoured.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    std::string l = armoured.substr(pos, nl - pos);
    // The blank line after the header starts the body. Testing for an empty line first also keeps
    // l[0] valid below, where '=' marks the checksum line and '-' the END line, neither of which
    // belongs to the data.
    if (l.empty()) in = true;
    else if (in && l[0] != '=' && l[0] != '-') body += l;
  }
  return *Base64DecodeStrict(body);
}

// Sets up three plugins that run the same script and differ in their manifests, so a difference in
// outcome between them comes from permissions or time limits. Each test gets its own tree, which
// is why a leftover request.json can only come from that same test.
class PGPCalls : public ::testing::Test {
 protected:
  // Declared before the manager, so it is destroyed after this fixture's reference to the manager
  // is gone.
  TempDir root;
  std::shared_ptr<Manager> m;

  void SetUp() override {
    // The one plugin here that may both read and compose messages. Its limit of 60 seconds keeps a
    // slow test machine from turning an expected answer into a timeout.
    test::WritePlugin(root.path(), "gpg",
                      ManifestText("gpg", "timeout = 60\n[permissions]\nmessage_raw = true\nmessage_compose = true"),
                      kCrypto);
    test::WritePlugin(root.path(), "slow", ManifestText("slow", "timeout = 1\n[permissions]\nmessage_raw = true"),
                      kCrypto);
    test::WritePlugin(root.path(), "meta", ManifestText("meta", "[permissions]\nmessage_metadata = true"), kCrypto);
    auto [mgr, st] = Discover(root.path());
    ASSERT_OK(st);
    // Discover can succeed as a whole and still record errors for single plugins, so both are
    // checked. Otherwise a mistake in a manifest would show up later as an unknown plugin.
    ASSERT_TRUE(mgr->Errors().empty()) << mgr->Errors()[0].Text();
    m = mgr;
  }
  // The script opens answer.json by its bare name, so this relies on the plugin running in its own
  // folder. The id doubles as the folder name, which holds for the three plugins made in SetUp.
  void Answer(const std::string& id, const std::string& json) {
    test::WriteTextFile(root.Join(id + "/answer.json"), json);
  }
  // The script writes request.json before it looks at its answer, so the file shows that a plugin
  // ran even if its answer was then refused. It stays for the rest of the test and says nothing
  // about which call made it.
  bool Started(const std::string& id) { return FileExists(test::DataDirOf(root.path(), id) + "/request.json"); }
  // Holds the last request, as each run overwrites the file. The text was written again by
  // Python's json.dumps, hence the space after each colon and comma in the strings that tests
  // search for.
  std::string Seen(const std::string& id) { return *ReadFile(test::DataDirOf(root.path(), id) + "/request.json"); }
  Result<DecodeResult> Dec(const DecodeRequest& r, const std::string& id = "gpg") {
    return Decode(*m, Context::Background(), id, r);
  }
  Result<PrepareResult> Prep(const PrepareRequest& r, const std::string& id = "gpg") {
    return Prepare(*m, Context::Background(), id, r);
  }
};

TEST_F(PGPCalls, DecodeSendsBase64BytesAndReturnsTheVerdict) {
  // "Signer" is capitalised and "extra" is no known field: the test expects the first to be
  // matched regardless of case and the second to be ignored. The missing fingerprint must come out
  // as an empty string.
  Answer("gpg", R"({"data": {"data": )" + B64("Content-Type: text/plain\r\n\r\nhello") +
                    R"(, "signature": {"status": "good", "Signer": "Ann <ann@example.org>", "extra": 1}}})");
  auto r = Dec({7, "decrypt", "\x01\x02 binary", ""});
  ASSERT_OK(r);
  EXPECT_EQ(r->Data, "Content-Type: text/plain\r\n\r\nhello");
  EXPECT_EQ(r->Signature, (Signature{"good", "Ann <ann@example.org>", ""}));
  std::string req = Seen("gpg");
  EXPECT_NE(req.find("\"method\": \"message.decode\""), std::string::npos) << req;
  // The closing brace directly after the data matters: it proves that an empty signature is left
  // out of the request and not sent as an empty string.
  EXPECT_NE(req.find("\"data\": {\"id\": 7, \"kind\": \"decrypt\", \"data\": \"" + Base64Encode("\x01\x02 binary") + "\"}"),
            std::string::npos)
      << req;

  // A bad signature is a verdict and not a failure of the call, so the result must still be a
  // success. A verify answer also needs no data.
  Answer("gpg", R"({"data": {"signature": {"status": "bad"}}})");
  ASSERT_OK(Dec({7, "verify", "entity\r\n", "sig"}));
  EXPECT_NE(Seen("gpg").find("\"signature\": \"" + Base64Encode("sig") + "\""), std::string::npos) << Seen("gpg");
}

TEST_F(PGPCalls, RefusedBeforeAnyProcessStarts) {
  struct Case {
    std::string id, kind, want;
  } cases[] = {
      {"gpg", "Decrypt", "plugin \"gpg\": unknown decode kind \"Decrypt\""},
      {"meta", "decrypt", "plugin \"meta\": permission denied: message_raw is not declared"},
      {"nope", "verify", "unknown plugin \"nope\""},
  };
  // Each refusal has a different cause: a kind with the wrong case, a missing permission and an id
  // that no plugin has.
  for (const auto& c : cases) {
    // A usable answer is laid out even though no plugin should run, so a call that wrongly got
    // through would succeed and be noticed. The unknown id has no folder, so gpg's is used.
    Answer(c.id == "nope" ? "gpg" : c.id, R"({"data": {"signature": {"status": "none"}}})");
    auto r = Dec({1, c.kind, "x", ""}, c.id);
    ASSERT_FALSE(r) << c.kind;
    EXPECT_EQ(r.error().text(), c.want);
    EXPECT_FALSE(Started("gpg") || Started("meta")) << c.want;
  }
  // The table compares the text; this checks that the error can also be recognised as
  // ErrPermissionDenied by code that doesn't read the text.
  auto r = Dec({1, "decrypt", "x", ""}, "meta");
  EXPECT_THAT(r, FailsWith(ErrPermissionDenied));
  // Composing has a permission of its own: the same plugin is refused here for message_compose,
  // where Decode asked for message_raw.
  auto p = Prep({"a@example.org", {}, "e", true, false}, "meta");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), "plugin \"meta\": permission denied: message_compose is not declared");
}

TEST_F(PGPCalls, DecodeAnswersAreChecked) {
  // Sits exactly on the limit for a signer: 200 characters pass, and the case that appends one
  // more "s" is refused. For fingerprints the table tests one side, 81 characters against a limit
  // of 80.
  const std::string s200(200, 's');
  // The answers are raw literals, so the \n in "Ann\nEve" reaches the plugin as a JSON escape and
  // becomes a real line break only when parsed. An answer with no signature object must fail just
  // as one with an empty status does. Data is refused for verify even if the status is good.
  struct Case {
    std::string kind, data, want;  // want "" = passes
  } cases[] = {
      {"decrypt", R"({"signature": {"status": ""}})", "plugin \"gpg\": unknown signature status \"\""},
      {"decrypt", R"({"signature": {"status": "Good"}})", "plugin \"gpg\": unknown signature status \"Good\""},
      {"decrypt", R"({"data": "YWJj"})", "plugin \"gpg\": unknown signature status \"\""},
      {"verify", R"({"data": "YWJj", "signature": {"status": "good"}})", "plugin \"gpg\": verify returned data"},
      {"verify", R"({"signature": {"status": "good", "signer": ")" + s200 + R"("}})", ""},
      {"verify", R"({"signature": {"status": "good", "signer": ")" + s200 + R"(s"}})",
       "plugin \"gpg\": presentation signer longer than 200 characters"},
      {"verify", R"({"signature": {"status": "good", "signer": "Ann\nEve"}})",
       "plugin \"gpg\": presentation signer contains control or escape characters"},
      {"verify", R"({"signature": {"status": "expired", "fingerprint": ")" + std::string(81, 'F') + R"("}})",
       "plugin \"gpg\": presentation fingerprint longer than 80 characters"},
      {"decrypt", R"({"data": "not base64!", "signature": {"status": "none"}})",
       "plugin \"gpg\": malformed message.decode data: illegal base64 data in DecodeResult.data"},
      {"decrypt", R"({"data": 5})", "plugin \"gpg\": malformed message.decode data: "},
      {"decrypt", "[]", "plugin \"gpg\": malformed message.decode data: "},
  };
  for (const auto& c : cases) {
    Answer("gpg", R"({"data": )" + c.data + "}");
    auto r = Dec({1, c.kind, "x", "s"});
    if (c.want.empty()) {
      EXPECT_OK(r) << c.data;
      continue;
    }
    ASSERT_FALSE(r) << c.data;
    // Compares the beginning only, because the last two cases end in details from the JSON parser
    // that the test does not fix.
    EXPECT_TRUE(r.error().text().starts_with(c.want)) << c.data << "\n" << r.error().text();
  }
}

TEST_F(PGPCalls, PluginRefusalKeepsItsCode) {
  Answer("gpg", R"({"error": {"code": "no_public_key", "message": "no usable key for bob@example.org"}})");
  auto r = Prep({"ann@example.org", {"bob@example.org"}, "entity", false, true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "plugin \"gpg\": no_public_key: no usable key for bob@example.org");
  // Asserted before the next line follows the pointer. The code must survive as a field of its
  // own, so a caller can act on it without taking the text apart.
  ASSERT_NE(r.error().As<PluginError>(), nullptr);
  EXPECT_EQ(r.error().As<PluginError>()->Code, "no_public_key");
}

TEST_F(PGPCalls, TimeLimitComesFromTheManagerThenTheManifest) {
  // Sleeps far longer than either limit, so a limit has to end both calls. No limit is set on the
  // manager yet, so the 1 second from the manifest applies.
  Answer("slow", R"({"sleep": 30, "data": {"signature": {"status": "none"}}})");
  auto r = Dec({1, "decrypt", "x", ""}, "slow");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("timed out after 1s"), std::string::npos) << r.error().text();
  // Once set, the manager's limit wins over the manifest's: the same plugin and answer now stop
  // after 300ms, not 1s.
  m->Timeout = 300ms;
  r = Dec({1, "decrypt", "x", ""}, "slow");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("timed out after 300ms"), std::string::npos) << r.error().text();
}

TEST_F(PGPCalls, PrepareSendsTheEntityAndChecksTheArmour) {
  // With encrypt set, even together with sign, the answer must hold an encrypted message and no
  // signature, and micalg is not looked at: "PGP-BAD" passes. With sign alone it is the other way
  // round, and micalg is checked. White space before the armour is allowed, but text after the
  // BEGIN line's dashes is not.
  struct Case {
    bool sign, encrypt;
    // The micalg cases mark the edges of the part after "pgp-": 3 and 12 characters pass, 2 and 13
    // are refused, and so are capitals.
    std::string data, want;  // want "" = passes
  } cases[] = {
      {false, true, R"({"encrypted": )" + B64("\n\n  " + kArmouredMessage) + "}", ""},
      {true, true, R"({"encrypted": )" + B64(kArmouredMessage) + R"(, "micalg": "PGP-BAD"})", ""},
      {false, true, R"({"encrypted": )" + B64(kArmouredMessage) + R"(, "signature": )" + B64(kArmouredSignature) + "}",
       "plugin \"gpg\": prepare did not return an encrypted message"},
      {false, true, R"({"signature": )" + B64(kArmouredSignature) + R"(, "micalg": "pgp-sha256"})",
       "plugin \"gpg\": prepare did not return an encrypted message"},
      {false, true, R"({"encrypted": )" + B64("-----BEGIN PGP MESSAGE-----X\n") + "}",
       "plugin \"gpg\": prepare did not return an encrypted message"},
      {true, false, R"({"signature": )" + B64(kArmouredSignature) + R"(, "micalg": "pgp-sha256"})", ""},
      {true, false, R"({"signature": )" + B64(kArmouredSignature) + R"(, "micalg": "pgp-abc"})", ""},
      {true, false, R"({"signature": )" + B64(kArmouredSignature) + R"(, "micalg": "pgp-abcdefghijkl"})", ""},
      {true, false, R"({"signature": )" + B64(kArmouredSignature) + R"(, "micalg": "pgp-abcdefghijklm"})",
       "plugin \"gpg\": prepare returned an invalid micalg \"pgp-abcdefghijklm\""},
      {true, false, R"({"signature": )" + B64(kArmouredSignature) + R"(, "micalg": "pgp-SHA256"})",
       "plugin \"gpg\": prepare returned an invalid micalg \"pgp-SHA256\""},
      {true, false, R"({"signature": )" + B64(kArmouredSignature) + R"(, "micalg": "pgp-ab"})",
       "plugin \"gpg\": prepare returned an invalid micalg \"pgp-ab\""},
      {true, false, R"({"encrypted": )" + B64(kArmouredMessage) + "}", "plugin \"gpg\": prepare did not return a signature"},
      {true, false, R"({"signature": )" + B64(kArmouredSignature) + R"(, "encrypted": )" + B64(kArmouredMessage) + "}",
       "plugin \"gpg\": prepare did not return a signature"},
  };
  for (const auto& c : cases) {
    Answer("gpg", R"({"data": )" + c.data + "}");
    PrepareRequest req{"ann@example.org", {}, "Content-Type: text/plain\r\n\r\nhi", c.sign, c.encrypt};
    // Encrypting without recipients is refused before the plugin starts, so they must be filled in
    // for the answer to be reached at all.
    if (c.encrypt) req.Recipients = {"bob@example.org", "cy@example.org"};
    auto r = Prep(req);
    if (c.want.empty()) {
      EXPECT_OK(r) << c.data;
      continue;
    }
    ASSERT_FALSE(r) << c.data;
    EXPECT_EQ(r.error().text(), c.want) << c.data;
  }
  // Under the right armour, only the right packets go out: a key (public
  // or secret), readable data or a signature beside the encrypted data is
  // never mailed as a signature or as an encrypted message.
  const std::string sig = Packets(kArmouredSignature), msg = Packets(kArmouredMessage);
  // Minimal packets of a header and a few body bytes: 0x99 is the old header form with a two-byte
  // length (00 01), the others use the new form with one length byte. Lengths are passed because a
  // plain C string would end at the first zero byte. The literal is split before "b", which would
  // otherwise be read as part of the hex escape.
  const std::string public_key("\x99\x00\x01\x04", 4), secret_key("\xc5\x01\x04", 3),
      literal("\xcb\x03" "b\x00\x00", 5), one_pass("\xc4\x01\x03", 3);
  const std::string not_sig = "plugin \"gpg\": prepare did not return a signature: ";
  const std::string not_msg = "plugin \"gpg\": prepare did not return an encrypted message: ";
  const std::string sig_armour = "PGP SIGNATURE", msg_armour = "PGP MESSAGE";
  // The message is 159 bytes. Its first packet starts with 84 5E, a session key packet with a body
  // of 0x5E = 94 bytes, so it ends at byte 96 and the encrypted data fills the other 63. Hence
  // substr(0, 96) is a session key without data and substr(96) is data without a session key.
  // Repeating the first part imitates a message to two readers. "plain text" is no packet, because
  // the top bit of its first byte is not set.
  struct Packed {
    bool encrypt;
    std::string armoured, want;
  } packed[] = {
      {false, Armour(sig_armour, sig), ""},
      {false, Armour(sig_armour, sig + sig), ""},
      {false, Armour(sig_armour, public_key), not_sig + "it holds a public-key packet"},
      {false, Armour(sig_armour, sig + secret_key), not_sig + "it holds a secret-key packet"},
      {false, Armour(sig_armour, literal), not_sig + "it holds a literal data packet"},
      {false, Armour(sig_armour, sig.substr(0, sig.size() - 1)), not_sig + "its packets are cut short"},
      {false, Armour(sig_armour, "plain text"), not_sig + "it holds something that is not an OpenPGP packet"},
      {false, kArmouredSignature + Armour("PGP PUBLIC KEY BLOCK", public_key), not_sig + "it is not one PGP SIGNATURE block"},
      {false, "-----BEGIN PGP SIGNATURE-----\n\n" + Base64Encode(sig) + "\n=AAAA\n-----END PGP SIGNATURE-----\n",
       not_sig + "its armour checksum does not match"},
      {true, Armour(msg_armour, msg), ""},
      {true, Armour(msg_armour, msg.substr(0, 96) + msg.substr(0, 96) + msg.substr(96)), ""},
      {true, Armour(msg_armour, msg.substr(96)), not_msg + "its encrypted data has no session key for its readers"},
      {true, Armour(msg_armour, literal), not_msg + "it holds a literal data packet"},
      {true, Armour(msg_armour, one_pass + literal + sig), not_msg + "it holds a one-pass signature packet"},
      {true, Armour(msg_armour, msg + secret_key), not_msg + "it holds a secret-key packet"},
      {true, Armour(msg_armour, public_key + msg), not_msg + "it holds a public-key packet"},
      {true, Armour(msg_armour, msg.substr(0, 96)), not_msg + "it holds no encrypted data"},
  };
  for (const auto& c : packed) {
    Answer("gpg", c.encrypt ? R"({"data": {"encrypted": )" + B64(c.armoured) + "}}"
                            : R"({"data": {"signature": )" + B64(c.armoured) + R"(, "micalg": "pgp-sha256"}})");
    // Exactly one of sign and encrypt is set, so each case runs through one of the two packet
    // checks and gets that check's error prefix.
    PrepareRequest req{"ann@example.org", {}, "Content-Type: text/plain\r\n\r\nhi", !c.encrypt, c.encrypt};
    if (c.encrypt) req.Recipients = {"bob@example.org", "cy@example.org"};
    auto r = Prep(req);
    if (c.want.empty()) {
      EXPECT_OK(r) << c.armoured;
      continue;
    }
    ASSERT_FALSE(r) << c.armoured;
    EXPECT_EQ(r.error().text(), c.want) << c.armoured;
  }
  // The result is handed on untrimmed, and the request carries the entity.
  Answer("gpg", R"({"data": {"encrypted": )" + B64("\n" + kArmouredMessage) + "}}");
  auto r = Prep({"ann@example.org", {"bob@example.org"}, "entity\r\n", false, true});
  ASSERT_OK(r);
  EXPECT_EQ(r->Encrypted, "\n" + kArmouredMessage);
  // Pins the field order as well as the values. The base64 is taken over "entity\r\n", so a
  // changed line ending would be caught; a signature covers these exact bytes.
  EXPECT_NE(Seen("gpg").find("\"data\": {\"from\": \"ann@example.org\", \"recipients\": [\"bob@example.org\"], "
                             "\"entity\": \"" + Base64Encode("entity\r\n") + "\", \"sign\": false, \"encrypt\": true}"),
            std::string::npos)
      << Seen("gpg");
}

TEST_F(PGPCalls, PrepareArgumentsAreCheckedFirst) {
  auto r = Prep({"ann@example.org", {}, "e", false, false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "plugin \"gpg\": nothing to prepare (neither sign nor encrypt)");
  // Signing as well does not excuse the empty recipient list. Signing alone with no recipients is
  // fine, as the table above shows.
  r = Prep({"ann@example.org", {}, "e", true, true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "plugin \"gpg\": encrypt needs at least one recipient");
  EXPECT_FALSE(Started("gpg"));
}

}  // namespace
}  // namespace lp::plugin
