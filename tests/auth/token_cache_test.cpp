// The OAuth token cache: reuse, refresh timing, one refresh per account,
// rotation and its save, forgetting; error classification; refresh grants
// against a loopback token endpoint.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "auth/token_cache.h"
#include "auth/token_refresh.h"
#include "config/config.h"
#include "config/keychain.h"
#include "support/http_server.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::auth {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Stands in for the provider's refresh request. Access tokens are numbered by call, so "access-2"
// tells a test that a second refresh took place. The counter is atomic because some tests watch it
// while another thread is refreshing; the other fields are plain and must not change during a
// call.
struct FakeGrant {
  std::atomic<int> calls{0};
  Clock::duration life = 1h;
  std::string rotate_to;  // refresh token of the answer; "" keeps the sent one
  std::chrono::milliseconds delay{0};
  // Points to the fixture's clock, so expiry follows the time the test sets. It must be set before
  // the first call that gives a token a lifetime.
  Clock::time_point* now = nullptr;
  // The returned function holds a pointer to this object, which must outlive the cache that calls
  // it.
  RefreshFunc fn() {
    return [this](const Context& ctx, const std::string&, const std::string&, const std::string& refresh,
                  const Endpoints&) -> Result<Token> {
      // Counted before the delay, so a waiting test can tell that the refresh has begun, and a
      // cancelled call still uses up a number.
      int n = ++calls;
      // SleepFor returns true when the context ends first, and the call then fails with the
      // context's own error, as a cut-off request would.
      if (delay.count() > 0 && ctx.SleepFor(delay)) return Fail(*ctx.Err());
      Token t;
      t.AccessToken = "access-" + std::to_string(n);
      t.RefreshToken = rotate_to.empty() ? refresh : rotate_to;
      // A zero life leaves Expiry at its default, which stands for an answer that gave no
      // lifetime.
      if (life != Clock::duration::zero()) t.Expiry = *now + life;
      return t;
    };
  }
};

class TokenCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { UseCache(); }
  // A fresh cache with the writer given (none: rotations stay in memory).
  void UseCache(PersistFunc persist = {}) {
    grant.now = &now;
    cache = std::make_unique<TokenCache>(grant.fn(), std::move(persist));
    // The cache reads time through this hook, so tests step over hours without waiting.
    cache->now = [this] { return now; };
  }
  // The timeout runs in real time, unlike the expiry clock; it keeps a stuck refresh from hanging
  // the test.
  Result<std::string> Get(const std::string& key = "k", const std::string& refresh = "r0") {
    return cache->AccessToken(Context::Background().WithTimeout(5s), "id", "secret", key, refresh);
  }
  Clock::time_point now = Clock::now();
  FakeGrant grant;
  // Declared after the clock and the grant, so it is destroyed before them; its functions point to
  // both.
  std::unique_ptr<TokenCache> cache;
};

// Tokens live 60 minutes here. At 57 minutes the first is still reused; at 58 exactly two minutes
// are left, and that already counts as due, so the boundary belongs to the refresh side.
TEST_F(TokenCacheTest, ReusesUntilTwoMinutesBeforeExpiry) {
  EXPECT_EQ(*Get(), "access-1");
  now += 57min;  // three minutes left
  EXPECT_EQ(*Get(), "access-1");
  now += 1min;  // exactly two minutes left
  EXPECT_EQ(*Get(), "access-2");
  EXPECT_EQ(grant.calls, 2);

  grant.life = Clock::duration::zero();  // no expiry given: every request refreshes
  // access-2 still has an hour to run and would be reused, so it must be dropped before the new
  // lifetime can show.
  cache->Forget("k");
  EXPECT_EQ(*Get(), "access-3");
  EXPECT_EQ(*Get(), "access-4");
}

TEST_F(TokenCacheTest, ConcurrentRequestsShareOneRefresh) {
  // Long enough for the other threads to arrive during the first refresh and wait for its result.
  grant.delay = 100ms;
  std::vector<std::string> got(4);
  std::vector<std::thread> ts;
  // Each thread writes its own element of a vector sized beforehand, and the results are read
  // after the joins, so no lock is needed. The index is captured by value because the loop goes on
  // changing it.
  for (int i = 0; i < 4; ++i) ts.emplace_back([&, i] { got[i] = Get().value_or("error"); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(grant.calls, 1);
  for (const auto& g : got) EXPECT_EQ(g, "access-1");
}

TEST_F(TokenCacheTest, RotationIsSavedBeforeTokensAreHandedOut) {
  std::vector<std::pair<std::string, std::string>> saved;
  bool storage_ok = false;
  // The hook reads storage_ok by reference, so the test can lock and unlock the storage between
  // requests.
  UseCache([&](const std::string& key, const std::string& tok) -> Status {
    if (!storage_ok) return Fail("keychain locked");
    saved.emplace_back(key, tok);
    return Ok();
  });
  grant.rotate_to = "r1";
  // The grant swaps r0 for r1 but the save fails. The access token is held back, since handing it
  // out would hide that the stored refresh token is out of date.
  auto first = Get();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "auth: could not save refreshed credentials for k; restore credential storage and retry");
  EXPECT_EQ(*cache->Latest("k"), "r1");  // kept in memory
  auto again = Get();
  ASSERT_FALSE(again);
  EXPECT_EQ(grant.calls, 1);  // the fresh token is held, only the save is retried
  storage_ok = true;
  // The save now goes through and the token from the first refresh is released; its number 1 shows
  // that no further grant was needed.
  EXPECT_EQ(*Get(), "access-1");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], (std::pair<std::string, std::string>{"k", "r1"}));

  // The same refresh token again does not call the hook.
  now += 2h;
  // Two hours outlast the one-hour token, so a refresh runs. It answers r1 again, which is already
  // saved, and the list stays at one entry.
  EXPECT_EQ(*Get(), "access-2");
  EXPECT_EQ(saved.size(), 1u);
}

TEST_F(TokenCacheTest, ForgetDuringRefreshAndMissingToken) {
  // Long enough for Forget to land inside the refresh, yet below the 5 s limit in Get, so the call
  // ends by its own result and not by timeout.
  grant.delay = 2s;
  // Filled in by the thread and read only after the join; the optional leaves it empty until then.
  std::optional<Result<std::string>> during;
  std::thread t([&] { during = Get(); });
  while (grant.calls == 0) std::this_thread::sleep_for(5ms);
  // The refresh under way belongs to credentials now forgotten, so its token must be neither
  // returned nor stored.
  cache->Forget("k");
  t.join();
  ASSERT_FALSE(*during);
  EXPECT_EQ(during->error().text(), "auth: account credentials changed");
  // Changed only after the join, because the grant reads this field without a lock.
  grant.delay = 0ms;
  // The discarded refresh was number 1, so the new credentials get access-2.
  EXPECT_EQ(*Get("k", "fresh"), "access-2");

  EXPECT_EQ(Get("empty", "").error().text(), "auth: no refresh token for empty");
  EXPECT_FALSE(cache->Latest("none"));
}

TEST_F(TokenCacheTest, WaitAtTheGateEndsWithTheContext) {
  grant.delay = 1s;
  std::thread t([&] { (void)Get(); });
  while (grant.calls == 0) std::this_thread::sleep_for(5ms);
  // This request wants the same key and waits for the refresh in progress. Its own 50 ms deadline
  // must end that wait, well before the other's 1 s is up.
  auto r = cache->AccessToken(Context::Background().WithTimeout(50ms), "id", "s", "k", "r0");
  ASSERT_THAT(r, FailsWith(kDeadlineExceeded));
  // The thread uses the fixture's cache and must finish before the fixture goes away.
  t.join();
}

TEST(AuthErrors, Classification) {
  // A plain error with no OAuth detail: here the Entra ID code in the text has to be enough.
  Error aad("login: AADSTS70008: The provided authorization code or refresh token has expired");
  EXPECT_TRUE(IsAuthFailure(&aad));
  Error net("dial imap.example.org:993: connection refused");
  EXPECT_FALSE(IsAuthFailure(&net));
  EXPECT_FALSE(IsAuthFailure(nullptr));
  // The message says just "refused", so the revocation can be recognised only from the attached
  // detail, and that must still be found after wrapping.
  Error grant(kOAuthError, "oauth2: refused");
  grant.WithDetail(OAuthError{"invalid_grant", "", 400});
  Error wrapped = Error::Wrap("auth: refresh token", grant);
  EXPECT_TRUE(IsTokenRevoked(&wrapped));
  EXPECT_FALSE(IsTokenRevoked(&net));
  // An OAuth refusal too, but one about the client and not the refresh token, so it must not count
  // as revoked.
  Error other(kOAuthError, "oauth2: \"invalid_client\"");
  other.WithDetail(OAuthError{"invalid_client", "", 401});
  EXPECT_FALSE(IsTokenRevoked(&other));
}

TEST(RefreshGrant, FormFieldsAndAnswers) {
  // Declared before the server, so it outlives the handler that appends to it.
  std::vector<std::string> bodies;
  lp::test::HttpServer srv([&](const lp::test::HttpRequest& req, lp::test::HttpResponder& w) {
    bodies.push_back(req.Body);
    std::string rt = lp::test::HttpRequest::Field(req.Body, "refresh_token");
    if (rt == "revoked") {
      return w.Reply(400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
                     {{"Content-Type", "application/json"}});
    }
    if (rt == "rotate") {
      // The lifetime comes as a quoted number here, a form the parser has to accept as well.
      return w.Reply(200, R"({"access_token":"A2","token_type":"Bearer","expires_in":"60","refresh_token":"new"})",
                     {{"Content-Type", "application/json"}});
    }
    w.Reply(200, R"({"access_token":"A1","token_type":"Bearer","expires_in":3600})", {{"Content-Type", "application/json"}});
  });
  Endpoints ep;
  ep.GoogleTokenURL = srv.url() + "/google";
  ep.MSTokenURL = srv.url() + "/ms";
  auto ctx = Context::Background().WithTimeout(10s);

  auto g = RefreshGoogleToken(ctx, "gid", "gsecret", "plain", ep);
  ASSERT_OK(g);
  EXPECT_EQ(g->AccessToken, "A1");
  EXPECT_EQ(g->RefreshToken, "plain");  // the answer carried none
  // The answer gives 3600 s, so a minute of slack remains for a slow run between parsing and this
  // check.
  EXPECT_GT(g->Expiry, Clock::now() + 59min);
  EXPECT_EQ(lp::test::HttpRequest::Field(bodies.back(), "client_secret"), "gsecret");
  EXPECT_EQ(lp::test::HttpRequest::Field(bodies.back(), "grant_type"), "refresh_token");

  auto m = RefreshMSToken(ctx, "mid", "rotate", ep);
  ASSERT_OK(m);
  EXPECT_EQ(m->RefreshToken, "new");
  // Looks for the bare name in the whole body, so even an empty client_secret field would fail.
  EXPECT_EQ(bodies.back().find("client_secret"), std::string::npos);

  auto bad = RefreshGoogleToken(ctx, "gid", "s", "revoked", ep);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "auth: refresh token: oauth2: \"invalid_grant\" \"Token has been expired or revoked.\"");
  EXPECT_TRUE(IsTokenRevoked(&bad.error()));
}

// A pair of caches sends each account to its provider's endpoint and saves
// a rotation through its own writer; the shared pair keeps it in memory.
TEST(TokenCaches, RouteByProviderAndSaveRotationsThroughTheirWriter) {
  std::vector<std::string> paths;
  lp::test::HttpServer srv([&](const lp::test::HttpRequest& req, lp::test::HttpResponder& w) {
    paths.push_back(req.Path);
    // The token is named after the path that served it: "/google" without its slash gives
    // "A-google". A request sent to the wrong provider therefore shows in the result.
    w.Reply(200, R"({"access_token":"A-)" + req.Path.substr(1) + R"(","expires_in":3600,"refresh_token":"rotated"})",
            {{"Content-Type", "application/json"}});
  });
  Endpoints ep;
  ep.GoogleTokenURL = srv.url() + "/google";
  ep.MSTokenURL = srv.url() + "/ms";
  auto ctx = Context::Background().WithTimeout(10s);
  auto account = [](std::string provider, std::string id) {
    config::AccountConfig a;
    a.ID = std::move(id);
    a.AuthMethod = "oauth2";
    a.Provider = std::move(provider);
    a.ClientID = "cid";
    a.RefreshToken = "r0";
    return a;
  };

  std::vector<std::pair<std::string, std::string>> saved;
  auto caches = std::make_shared<TokenCaches>([&](const std::string& key, const std::string& tok) -> Status {
    saved.emplace_back(key, tok);
    return Ok();
  });
  TokenSource own{caches, ep};
  // Two providers with separate ids, so neither the routing nor the saved keys can match by
  // accident.
  auto gmail = account("Gmail", "g1"), outlook = account("Outlook", "m1");
  EXPECT_EQ(own.AccessToken(ctx, gmail).value_or("error"), "A-google");
  EXPECT_EQ(own.AccessToken(ctx, outlook).value_or("error"), "A-ms");
  EXPECT_EQ(paths, (std::vector<std::string>{"/google", "/ms"}));
  // Rotations are saved under the account's session key, and in the order in which the refreshes
  // ran.
  EXPECT_EQ(saved, (std::vector<std::pair<std::string, std::string>>{{gmail.SessionKey(), "rotated"},
                                                                       {outlook.SessionKey(), "rotated"}}));
  EXPECT_EQ(caches->Latest(outlook.SessionKey()), "rotated");
  // The provider name picks which of the two caches to clear, so it has to go with the key.
  caches->Forget("Outlook", outlook.SessionKey());
  EXPECT_FALSE(caches->Latest(outlook.SessionKey()));
  EXPECT_TRUE(caches->Latest(gmail.SessionKey()));  // another provider's cache is left alone

  // The shared caches hand the token out without a writer to call.
  auto other = account("Gmail", "shared-g1");
  TokenSource shared{nullptr, ep};
  EXPECT_EQ(shared.AccessToken(ctx, other).value_or("error"), "A-google");
  // Still the two entries from the own pair: the shared rotation did not reach this writer.
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_FALSE(caches->Latest(other.SessionKey()));
}

}  // namespace
}  // namespace lp::auth

namespace lp::auth {
namespace {

// An endpoint that echoes what it was sent (in its error description, or
// as a bare text body) must not put the flow's secrets into the error.
TEST(RefreshGrant, EndpointErrorsNeverQuoteTheRequestsSecrets) {
  const std::string secret = "client-secret-0123456789", refresh = "1//refresh-token-abcdefgh",
                    code = "4/0AbCdEfGhIjKlMnOp", verifier = "verifier-ZYXWVUTSRQPONMLKJIHGFEDCBA";
  // Switches the form of the answer. It is changed only between requests, while the handler is
  // idle.
  bool json = true;
  lp::test::HttpServer srv([&](const lp::test::HttpRequest& req, lp::test::HttpResponder& w) {
    // The 1000 dots make the echo far longer than the 400 characters allowed below, so a text
    // passed on uncut would fail.
    std::string echo = req.Body + std::string(1000, '.');
    if (json) {
      nlohmann::json j = {{"error", "invalid_client"}, {"error_description", "you sent " + echo}};
      return w.Reply(401, j.dump(), {{"Content-Type", "application/json"}});
    }
    w.Reply(502, "<html>upstream said: " + echo + "</html>", {{"Content-Type", "text/html"}});
  });
  Endpoints ep;
  ep.GoogleTokenURL = srv.url() + "/google";
  auto ctx = Context::Background().WithTimeout(10s);
  for (bool as_json : {true, false}) {
    json = as_json;
    auto refreshed = RefreshGoogleToken(ctx, "gid", secret, refresh, ep);
    // The code and verifier travel as plain form fields here, so redaction has to work from the
    // form itself and not just for refresh requests.
    auto exchanged = RequestToken(ctx, ep.GoogleTokenURL,
                                  {{"grant_type", "authorization_code"}, {"code", code}, {"code_verifier", verifier}},
                                  "");
    for (const auto* r : {&refreshed, &exchanged}) {
      ASSERT_FALSE(*r);
      const std::string& t = r->error().text();
      for (const auto& s : {secret, refresh, code, verifier}) EXPECT_EQ(t.find(s), std::string::npos) << t;
      // Shows that the echo did reach the error and was masked there; an error without any server
      // text would pass the check above for nothing.
      EXPECT_NE(t.find("[redacted]"), std::string::npos) << t;
      EXPECT_LT(t.size(), 400u) << t;
    }
  }
  // Texts from elsewhere that carry them are redacted too.
  EXPECT_EQ(config::RedactSecrets("imap said " + code + " and " + verifier, config::Config{}),
            "imap said [redacted] and [redacted]");
}

}  // namespace
}  // namespace lp::auth

namespace lp::auth {
namespace {

// An echo that slips something between a secret's characters (a NUL or
// another control byte, raw or as a JSON escape, once or twice escaped,
// white space, an invisible character) is still redacted.
TEST(RefreshGrant, RedactionSurvivesEveryDecodingOfAnEcho) {
  // Each secret has SECRET in its middle and a distinct tail, so a match broken at the inserted
  // character would leave a piece that the checks can find.
  const std::string refresh = "1//refresh-token-SECRET-abcdef", secret = "client-secret-SECRET-123456";
  const auto secrets = FormSecrets({{"refresh_token", refresh}, {"client_secret", secret}, {"client_id", "id"}});
  struct Case {
    std::string body;
    std::string keep;  // a word of the endpoint's own that stays
  };
  // The first body needs its length, 66, because it holds a NUL that would otherwise end the
  // string. The split before 123456 is needed too: a hex escape takes in all the hex digits after
  // it, so joined up they would become part of the escape.
  const std::vector<Case> cases = {
      {std::string("echo: 1//refresh-token-SECRET-\0abcdef client-secret-SECRET-\x01" "123456", 66), "echo:"},
      {R"({"error":"invalid_grant","error_description":"token 1//refresh-token-SECRET-\u0000abcdef"})", "token"},
      {R"({"error":"invalid_grant","error_description":"token 1//refresh-token-SECRET-\\u0000abcdef"})", "token"},
      {R"({"error":"invalid_grant","error_description":"token 1\/\/refresh-token-SECRET-\tabc\ndef"})", "token"},
      {"<p>1//refresh-token-SECRET-\\u0000abcdef</p> client-secret-SECRET-\xe2\x80\x8b" "123456", "<p>"},
      {"got refresh_token=1%2F%2Frefresh-token-SECRET-abcdef", "got"},
      {"1//refresh-token-SECRET- abcdef and client-secret-SECRET-\x7f" "123456", "and"},
  };
  for (const auto& c : cases) {
    auto r = ParseTokenAnswer(400, c.body, secrets, refresh);
    ASSERT_FALSE(r) << c.body;
    const std::string& t = r.error().text();
    // Searches for pieces and not whole secrets, since a half-masked secret would slip past a
    // search for the full text.
    for (const char* piece : {"SECRET", "abcdef", "123456"}) EXPECT_EQ(t.find(piece), std::string::npos) << t;
    EXPECT_NE(t.find("[redacted]"), std::string::npos) << t;
    // The endpoint's own word must survive, so masking the entire message is no way to pass.
    EXPECT_NE(t.find(c.keep), std::string::npos) << t;
  }
}

// No figure from a server overflows the expiry: a lifetime past a day
// counts as a day; a negative or unreadable one as none.
TEST(RefreshGrant, ExpiresInIsKeptWithinADay) {
  using namespace std::chrono;
  // Holds the raw JSON value, so numbers, quoted numbers, null and plain words can all be tried in
  // the same place.
  struct Case {
    std::string expires_in;
    seconds want;  // 0: no expiry
  };
  // The large integers are 2^63 - 1 and 2^64 - 1, the limits of signed and unsigned 64-bit values;
  // 1e300 lies beyond both. 0.5 is less than a whole second and counts as no lifetime.
  const std::vector<Case> cases = {
      {"3600", 3600s},        {"\"60\"", 60s},         {"1e300", 24h},         {"9223372036854775807", 24h},
      {"18446744073709551615", 24h}, {"\"1e300\"", 24h}, {"-9223372036854775808", 0s}, {"-1e300", 0s},
      {"\"soon\"", 0s},       {"null", 0s},            {"0.5", 0s},
  };
  for (const auto& c : cases) {
    auto before = system_clock::now();
    auto t = ParseTokenAnswer(200, R"({"access_token":"a","expires_in":)" + c.expires_in + "}", {}, "");
    ASSERT_OK(t);
    if (c.want == 0s) {
      // The default time point means that no expiry is known. The cache tests above show the
      // effect: such a token is refreshed on the next request.
      EXPECT_EQ(t->Expiry, system_clock::time_point{}) << c.expires_in;
    } else {
      // Parsing happens between the two clock readings, so Expiry must lie within them plus the
      // lifetime. An overflowed sum would land outside.
      EXPECT_GE(t->Expiry, before + c.want) << c.expires_in;
      EXPECT_LE(t->Expiry, system_clock::now() + c.want) << c.expires_in;
    }
  }
}

}  // namespace
}  // namespace lp::auth
