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

std::string B64(std::string_view s) { return "\"" + Base64Encode(s) + "\""; }

const std::string kArmouredMessage = "-----BEGIN PGP MESSAGE-----\n\nwcBMA\n-----END PGP MESSAGE-----\n";
const std::string kArmouredSignature = "-----BEGIN PGP SIGNATURE-----\n\niQEz\n-----END PGP SIGNATURE-----\n";

class PGPCalls : public ::testing::Test {
 protected:
  TempDir root;
  std::shared_ptr<Manager> m;

  void SetUp() override {
    test::WritePlugin(root.path(), "gpg",
                      ManifestText("gpg", "timeout = 60\n[permissions]\nmessage_raw = true\nmessage_compose = true"),
                      kCrypto);
    test::WritePlugin(root.path(), "slow", ManifestText("slow", "timeout = 1\n[permissions]\nmessage_raw = true"),
                      kCrypto);
    test::WritePlugin(root.path(), "meta", ManifestText("meta", "[permissions]\nmessage_metadata = true"), kCrypto);
    auto [mgr, st] = Discover(root.path());
    ASSERT_OK(st);
    ASSERT_TRUE(mgr->Errors().empty()) << mgr->Errors()[0].Text();
    m = mgr;
  }
  void Answer(const std::string& id, const std::string& json) {
    test::WriteTextFile(root.Join(id + "/answer.json"), json);
  }
  bool Started(const std::string& id) { return FileExists(test::DataDirOf(root.path(), id) + "/request.json"); }
  std::string Seen(const std::string& id) { return *ReadFile(test::DataDirOf(root.path(), id) + "/request.json"); }
  Result<DecodeResult> Dec(const DecodeRequest& r, const std::string& id = "gpg") {
    return Decode(*m, Context::Background(), id, r);
  }
  Result<PrepareResult> Prep(const PrepareRequest& r, const std::string& id = "gpg") {
    return Prepare(*m, Context::Background(), id, r);
  }
};

TEST_F(PGPCalls, DecodeSendsBase64BytesAndReturnsTheVerdict) {
  Answer("gpg", R"({"data": {"data": )" + B64("Content-Type: text/plain\r\n\r\nhello") +
                    R"(, "signature": {"status": "good", "Signer": "Ann <ann@example.org>", "extra": 1}}})");
  auto r = Dec({7, "decrypt", "\x01\x02 binary", ""});
  ASSERT_OK(r);
  EXPECT_EQ(r->Data, "Content-Type: text/plain\r\n\r\nhello");
  EXPECT_EQ(r->Signature, (Signature{"good", "Ann <ann@example.org>", ""}));
  std::string req = Seen("gpg");
  EXPECT_NE(req.find("\"method\": \"message.decode\""), std::string::npos) << req;
  EXPECT_NE(req.find("\"data\": {\"id\": 7, \"kind\": \"decrypt\", \"data\": \"" + Base64Encode("\x01\x02 binary") + "\"}"),
            std::string::npos)
      << req;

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
  for (const auto& c : cases) {
    Answer(c.id == "nope" ? "gpg" : c.id, R"({"data": {"signature": {"status": "none"}}})");
    auto r = Dec({1, c.kind, "x", ""}, c.id);
    ASSERT_FALSE(r) << c.kind;
    EXPECT_EQ(r.error().text(), c.want);
    EXPECT_FALSE(Started("gpg") || Started("meta")) << c.want;
  }
  auto r = Dec({1, "decrypt", "x", ""}, "meta");
  EXPECT_THAT(r, FailsWith(ErrPermissionDenied));
  auto p = Prep({"a@example.org", {}, "e", true, false}, "meta");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), "plugin \"meta\": permission denied: message_compose is not declared");
}

TEST_F(PGPCalls, DecodeAnswersAreChecked) {
  const std::string s200(200, 's');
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
    EXPECT_TRUE(r.error().text().starts_with(c.want)) << c.data << "\n" << r.error().text();
  }
}

TEST_F(PGPCalls, PluginRefusalKeepsItsCode) {
  Answer("gpg", R"({"error": {"code": "no_public_key", "message": "no usable key for bob@example.org"}})");
  auto r = Prep({"ann@example.org", {"bob@example.org"}, "entity", false, true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "plugin \"gpg\": no_public_key: no usable key for bob@example.org");
  ASSERT_NE(r.error().As<PluginError>(), nullptr);
  EXPECT_EQ(r.error().As<PluginError>()->Code, "no_public_key");
}

TEST_F(PGPCalls, TimeLimitComesFromTheManagerThenTheManifest) {
  Answer("slow", R"({"sleep": 30, "data": {"signature": {"status": "none"}}})");
  auto r = Dec({1, "decrypt", "x", ""}, "slow");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("timed out after 1s"), std::string::npos) << r.error().text();
  m->Timeout = 300ms;
  r = Dec({1, "decrypt", "x", ""}, "slow");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("timed out after 300ms"), std::string::npos) << r.error().text();
}

TEST_F(PGPCalls, PrepareSendsTheEntityAndChecksTheArmour) {
  struct Case {
    bool sign, encrypt;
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
    if (c.encrypt) req.Recipients = {"bob@example.org", "cy@example.org"};
    auto r = Prep(req);
    if (c.want.empty()) {
      EXPECT_OK(r) << c.data;
      continue;
    }
    ASSERT_FALSE(r) << c.data;
    EXPECT_EQ(r.error().text(), c.want) << c.data;
  }
  // The result is handed on untrimmed, and the request carries the entity.
  Answer("gpg", R"({"data": {"encrypted": )" + B64("\n" + kArmouredMessage) + "}}");
  auto r = Prep({"ann@example.org", {"bob@example.org"}, "entity\r\n", false, true});
  ASSERT_OK(r);
  EXPECT_EQ(r->Encrypted, "\n" + kArmouredMessage);
  EXPECT_NE(Seen("gpg").find("\"data\": {\"from\": \"ann@example.org\", \"recipients\": [\"bob@example.org\"], "
                             "\"entity\": \"" + Base64Encode("entity\r\n") + "\", \"sign\": false, \"encrypt\": true}"),
            std::string::npos)
      << Seen("gpg");
}

TEST_F(PGPCalls, PrepareArgumentsAreCheckedFirst) {
  auto r = Prep({"ann@example.org", {}, "e", false, false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "plugin \"gpg\": nothing to prepare (neither sign nor encrypt)");
  r = Prep({"ann@example.org", {}, "e", true, true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "plugin \"gpg\": encrypt needs at least one recipient");
  EXPECT_FALSE(Started("gpg"));
}

}  // namespace
}  // namespace lp::plugin
