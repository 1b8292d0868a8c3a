/*
 * Checks OAuth sign-in for Google and Microsoft accounts from the authorization URL to the token:
 * what the URLs carry, which pasted text yields a code, and how the browser and device flows end.
 * A fixture runs an HTTPS server that plays the provider endpoints and points ep_ at it, so the
 * flows send real requests that the tests read back. Its flags and counter choose the answers by
 * how many token requests have arrived, so a test sets them before the requests they are meant
 * for. The last test needs no server and feeds answer bodies straight to the parser.
 */
#include "auth/oauth_signin.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "auth/loopback_server.h"
#include "http/http.h"
#include "support/http_server.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::auth {
namespace {

using lp::test::HttpRequest;
using lp::test::HttpResponder;

// Serves both query strings and form bodies, since the two share the same urlencoded syntax.
std::string Field(const std::string& query, const char* name) { return HttpRequest::Field(query, name); }

// Token, device and authorization endpoints on a loopback HTTPS server.
class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& ca = lp::test::SharedTestCA();
    // The handler captures the fixture by pointer and runs while a test body waits on its client
    // call, so the fixture has to outlive the server.
    srv_ = std::make_unique<lp::test::HttpServer>(
        [this](const HttpRequest& req, HttpResponder& w) { Handle(req, w); },
        lp::test::HttpServerOptions{ca.CertFile, ca.KeyFile});
    ep_.GoogleTokenURL = srv_->url() + "/token";
    ep_.MSTokenURL = srv_->url() + "/common/oauth2/v2.0/token";
    ep_.MSDeviceCodeURL = srv_->url() + "/common/oauth2/v2.0/devicecode";
    // The server's certificate comes from the test CA; without this file the clients would have no
    // reason to accept it and the TLS handshake would fail.
    ep_.ExtraCAFile = ca.CAFile;
  }
  // Stops the server while the fields its handler reads still exist. srv_ is declared first and so
  // would be destroyed last, after the counters and flags.
  void TearDown() override { srv_.reset(); }

  void Handle(const HttpRequest& req, HttpResponder& w) {
    const std::string json = "application/json";
    if (req.Path == "/token" || req.Path == "/common/oauth2/v2.0/token") {
      // Counts each token request on either path, dropped and refused ones included, and runs on
      // for the whole test. The comparisons below therefore work on the request's number since
      // SetUp, not since a flow began.
      int n = ++token_calls_;
      // Closing without a reply gives the client a transport error rather than an HTTP status,
      // which is the case that the retry test needs.
      if (drop_first_ && n == 1) return w.Close();
      if (token_pause_ms_ > 0) w.Pause(std::chrono::milliseconds(token_pause_ms_));
      std::string grant = Field(req.Body, "grant_type");
      if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
        // With pending_polls_ = 1 the first request (n = 1) is told to wait and the second (n = 2)
        // falls through to the token below.
        if (n <= pending_polls_) return w.Reply(400, R"({"error":"authorization_pending"})", {{"Content-Type", json}});
        if (deny_device_) return w.Reply(400, R"({"error":"access_denied"})", {{"Content-Type", json}});
      } else if (Field(req.Body, "code") != "good-code") {
        // The other grants have to bring good-code, so a test picks success or invalid_grant just
        // by the code it passes in.
        return w.Reply(400, R"({"error":"invalid_grant","error_description":"bad code"})", {{"Content-Type", json}});
      }
      return w.Reply(200, R"({"access_token":"at-1","token_type":"Bearer","refresh_token":"rt-1","expires_in":3600})",
                     {{"Content-Type", json}});
    }
    if (req.Path == "/common/oauth2/v2.0/devicecode") {
      // An interval of 1 keeps the polling tests short, as the client waits in real seconds
      // between polls.
      return w.Reply(200,
                     R"({"device_code":"dev-1","user_code":"ABCD-EFGH","verification_uri":"https://microsoft.example/devicelogin","expires_in":60,"interval":1})",
                     {{"Content-Type", json}});
    }
    w.Reply(404, "not found");
  }

  std::unique_ptr<lp::test::HttpServer> srv_;
  Endpoints ep_;  // the token and device endpoints on srv_
  // Atomic because the server's handler increments it while the test body reads it from its own
  // thread.
  std::atomic<int> token_calls_{0};
  std::atomic<int> token_pause_ms_{0};
  bool drop_first_ = false;
  int pending_polls_ = 0;
  bool deny_device_ = false;
};

// A URL without a question mark comes back whole: find gives npos, and npos + 1 wraps round to 0.
std::string QueryOf(const std::string& url) { return url.substr(url.find('?') + 1); }

TEST_F(SignInTest, AuthorizationURLs) {
  auto g = NewGoogleAuthCodeFlow("gid", "gsecret");
  std::string q = QueryOf(g.AuthURL);
  EXPECT_TRUE(g.AuthURL.starts_with("https://accounts.google.com/o/oauth2/auth?"));
  EXPECT_EQ(Field(q, "response_type"), "code");
  EXPECT_EQ(Field(q, "client_id"), "gid");
  EXPECT_EQ(Field(q, "redirect_uri"), "http://127.0.0.1");
  EXPECT_EQ(Field(q, "scope"), "https://mail.google.com/");
  EXPECT_EQ(Field(q, "state"), g.state());
  EXPECT_EQ(Field(q, "access_type"), "offline");
  EXPECT_EQ(Field(q, "prompt"), "consent");
  EXPECT_EQ(Field(q, "code_challenge_method"), "S256");
  EXPECT_EQ(Field(q, "code_challenge"), pkceChallenge(g.verifier()));
  // 43 is the shortest verifier that RFC 7636 allows, and also the length of 32 bytes in unpadded
  // base64url: 256 bits / 6, rounded up.
  EXPECT_EQ(g.verifier().size(), 43u);
  EXPECT_EQ(g.state().size(), 43u);
  // A second flow with the same client must get another state, or a redirect from an earlier
  // attempt could be taken for the current one.
  EXPECT_NE(g.state(), NewGoogleAuthCodeFlow("gid", "gsecret").state());
  // The URL passes through the browser and its history, so the client secret may appear only in
  // the later token request.
  EXPECT_EQ(q.find("gsecret"), std::string::npos);
  // RFC 7636 appendix B.
  EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  auto m = NewMSAuthCodeFlow("msid", ep_);
  q = QueryOf(m.AuthURL);
  EXPECT_EQ(Field(q, "redirect_uri"), "https://localhost");
  EXPECT_EQ(Field(q, "scope"),
            "https://outlook.office.com/IMAP.AccessAsUser.All https://outlook.office.com/SMTP.Send offline_access");
  EXPECT_EQ(Field(q, "state"), "larkpost");
  EXPECT_EQ(Field(q, "prompt"), "select_account");
  EXPECT_EQ(Field(q, "access_type"), "");
}

TEST_F(SignInTest, PastedGoogleText) {
  auto f = NewGoogleAuthCodeFlow("gid", "gsecret", "http://127.0.0.1/oauth/callback", ep_);
  const std::string st = f.state();
  // An empty err marks a case that must succeed with the given code. The URL cases show how
  // closely the redirect is matched: a trailing slash and outer blanks pass, while another scheme,
  // a port, user info or a fragment is refused. Text that is no URL can still be a bare code,
  // slashes included, but not if it holds a space or is a query without a code.
  struct Case {
    std::string pasted, code, err;
  } cases[] = {
      {"http://127.0.0.1/oauth/callback/?state=" + st + "&code=c1", "c1", ""},
      {"  http://127.0.0.1/oauth/callback?code=c2&state=" + st + "  ", "c2", ""},
      {"http://127.0.0.1:8080/oauth/callback?state=" + st + "&code=c", "", "auth: paste the redirect URL from this sign-in attempt"},
      {"http://127.0.0.1/oauth/callback?state=" + st + "&code=c#frag", "", "auth: paste the redirect URL from this sign-in attempt"},
      {"http://u:p@127.0.0.1/oauth/callback?state=" + st + "&code=c", "", "auth: paste the redirect URL from this sign-in attempt"},
      {"https://127.0.0.1/oauth/callback?state=" + st + "&code=c", "", "auth: paste the redirect URL from this sign-in attempt"},
      {"http://127.0.0.1/oauth/callback?state=other&code=c", "", "auth: sign-in state does not match; use the current sign-in URL"},
      {"http://127.0.0.1/oauth/callback?state=" + st + "&error=access_denied", "", "auth: Google access was denied; press Ctrl+O to try again"},
      {"http://127.0.0.1/oauth/callback?state=" + st, "", "auth: no authorization code in redirect URL"},
      {"?state=whatever&code=c3", "c3", ""},
      {"4/0AbCd-efG_h/ij", "4/0AbCd-efG_h/ij", ""},
      {"state=x&nocode=1", "", "auth: no authorization code in pasted text"},
      {"two words", "", "auth: no authorization code in pasted text"},
  };
  for (const auto& c : cases) {
    // One flow takes the cases in turn, so a refused paste must leave it able to accept or judge
    // the next.
    auto r = f.authorizationCode(c.pasted);
    if (c.err.empty()) {
      ASSERT_OK(r) << c.pasted << ": ";
      EXPECT_EQ(*r, c.code) << c.pasted;
    } else {
      ASSERT_FALSE(r) << c.pasted;
      EXPECT_EQ(r.error().text(), c.err) << c.pasted;
    }
  }
  // This extractor is looser than the Google check above: it also reads a code from the fragment,
  // and reports a missing one as an empty string instead of an error.
  EXPECT_EQ(ExtractAuthCode("https://localhost/#code=frag-code&state=x"), "frag-code");
  EXPECT_EQ(ExtractAuthCode("https://localhost/?state=x"), "");
}

TEST_F(SignInTest, CodeExchanges) {
  auto ctx = Context::Background().WithTimeout(std::chrono::seconds(20));
  auto g = NewGoogleAuthCodeFlow("gid", "gsecret", "http://127.0.0.1/oauth/callback", ep_);
  auto t = g.Exchange(ctx, "http://127.0.0.1/oauth/callback?state=" + g.state() + "&code=good-code");
  ASSERT_OK(t);
  EXPECT_EQ(t->RefreshToken, "rt-1");
  // The token request is the latest one recorded, so it has to be picked up before the next
  // exchange adds another.
  auto req = srv_->requests().back();
  EXPECT_EQ(Field(req.Body, "code_verifier"), g.verifier());
  EXPECT_EQ(Field(req.Body, "client_secret"), "gsecret");
  EXPECT_EQ(Field(req.Body, "redirect_uri"), "http://127.0.0.1/oauth/callback");
  // A bare code passes the paste check and is refused by the endpoint with invalid_grant, hence
  // the exchange prefix on the error.
  auto bad = g.Exchange(ctx, "bad-code");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("auth: code exchange: ")) << bad.error().text();

  auto m = NewMSAuthCodeFlow("msid", ep_);
  auto mt = m.Exchange(ctx, "https://localhost/?code=good-code&state=anything");
  ASSERT_OK(mt);
  req = srv_->requests().back();
  EXPECT_EQ(req.Path, "/common/oauth2/v2.0/token");
  EXPECT_EQ(Field(req.Body, "code_verifier"), m.verifier());
  EXPECT_EQ(Field(req.Body, "redirect_uri"), "https://localhost");
  // The Microsoft flow is given no client secret; the verifier alone ties its exchange to the
  // sign-in that began it.
  EXPECT_EQ(Field(req.Body, "client_secret"), "");
  // The text is turned down as a paste, so the error lacks the "code exchange" prefix that an
  // endpoint's refusal gets.
  EXPECT_EQ(m.Exchange(ctx, "no code here=").error().text(), "auth: no authorization code in pasted text");
}

// A plain GET on the flow's loopback listener.
http::Response Get(const std::string& url, const char* method = "GET") {
  http::Client c;
  auto r = c.Do(Context::Background().WithTimeout(std::chrono::seconds(10)), http::Request::With(method, url));
  // A fatal assertion needs a function returning void, so a failed request is noted here and an
  // empty response goes back to the caller's own checks.
  EXPECT_OK(r);
  return r ? *r : http::Response{};
}

TEST_F(SignInTest, BrowserFlowCallback) {
  token_pause_ms_ = 400;  // keeps the flow exchanging while the second callbacks arrive
  auto f = StartGoogleBrowserFlow(Context::Background(), "gid", "gsecret", ep_);
  ASSERT_OK(f);
  auto& flow = **f;
  // The listener's port is known only once the flow has started, so later requests are built from
  // this URI.
  const std::string cb = flow.flow().redirectURI();
  EXPECT_TRUE(cb.starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(cb.ends_with("/oauth/callback"));
  EXPECT_EQ(Field(QueryOf(flow.AuthURL()), "redirect_uri"), cb);

  EXPECT_EQ(Get(cb + "?state=" + flow.flow().state() + "&code=good-code", "POST").Status, 404);
  // The appended x makes the path /oauth/callbackx, which shows that the path is matched whole and
  // not by prefix.
  EXPECT_EQ(Get(cb + "x?state=" + flow.flow().state()).Status, 404);
  auto wrong = Get(cb + "?state=nope&code=good-code");
  EXPECT_EQ(wrong.Status, 400);
  EXPECT_EQ(wrong.Body, "Sign-in state does not match. Return to LarkPost and use the current sign-in link.\n");
  // A callback with the wrong state must not use up the flow, or a stray request could end a
  // sign-in still under way.
  EXPECT_FALSE(flow.Received().Closed());

  auto ok = Get(cb + "?state=" + flow.flow().state() + "&code=good-code");
  EXPECT_EQ(ok.Status, 200);
  EXPECT_EQ(ok.Header("Cache-Control").value_or(""), "no-store");
  EXPECT_EQ(ok.Header("Referrer-Policy").value_or(""), "no-referrer");
  EXPECT_TRUE(flow.Received().Closed());
  // From here the flow already holds a code. A second code gets 400, a late denial 409 and a paste
  // the same error text, and none of them may replace the first: Wait still yields at-1.
  auto second = Get(cb + "?state=" + flow.flow().state() + "&code=other");
  EXPECT_EQ(second.Status, 400);
  EXPECT_EQ(second.Body, "auth: this sign-in has already been received\n");
  EXPECT_EQ(Get(cb + "?state=" + flow.flow().state() + "&error=access_denied").Status, 409);
  EXPECT_EQ(flow.Submit(cb + "?state=" + flow.flow().state() + "&code=x").error().text(),
            "auth: this sign-in has already been received");

  // Blocks until the paused exchange has ended, so the checks after it see a finished flow.
  auto t = flow.Wait();
  ASSERT_OK(t);
  EXPECT_EQ(t->AccessToken, "at-1");
  EXPECT_TRUE(flow.Done().Closed());
  // The listener is gone once the flow has finished.
  http::Client c;
  EXPECT_FALSE(c.Do(Context::Background().WithTimeout(std::chrono::seconds(5)), http::Request::Get(cb)));
}

TEST_F(SignInTest, IdleConnectionsDoNotHoldUpTheCallback) {
  auto f = StartGoogleBrowserFlow(Context::Background(), "gid", "gsecret", ep_);
  ASSERT_OK(f);
  const std::string cb = (*f)->flow().redirectURI();
  // The last colon stands before the port, and stoi stops at the first non-digit:
  // "8080/oauth/callback" gives 8080.
  const int port = std::stoi(cb.substr(cb.rfind(':') + 1));
  // Local processes that connect and say nothing, more of them than the
  // listener keeps open at once.
  std::vector<int> idle;
  // Two more than the limit, so the callback meets a listener that is already full and has to make
  // room for it.
  for (size_t i = 0; i < LoopbackServer::kMaxConns + 2; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    idle.push_back(fd);
  }
  // Well inside the 5 s that each of them may take to send its headers.
  http::Options o;
  o.Timeout = std::chrono::seconds(3);
  auto ok = http::Client(o).Do(Context::Background(),
                               http::Request::Get(cb + "?state=" + (*f)->flow().state() + "&code=good-code"));
  // The idle sockets stay open until the callback has its answer, and are closed before the
  // assertion, which would leave the test early on failure.
  for (int fd : idle) ::close(fd);
  ASSERT_OK(ok);
  EXPECT_EQ(ok->Status, 200);
  EXPECT_TRUE((*f)->Wait());
}

TEST_F(SignInTest, BrowserFlowDenialPasteAndClose) {
  {
    auto f = StartGoogleBrowserFlow(Context::Background(), "gid", "gsecret", ep_);
    ASSERT_OK(f);
    // Denial is a proper end to the sign-in, so the browser gets 200 and the failure reaches the
    // program through Wait.
    auto deny = Get((*f)->flow().redirectURI() + "?state=" + (*f)->flow().state() + "&error=access_denied");
    EXPECT_EQ(deny.Status, 200);
    EXPECT_EQ(deny.Body, "Google access was denied. Return to LarkPost and try signing in again.\n");
    EXPECT_EQ((*f)->Wait().error().text(), "auth: Google access was denied; press Ctrl+O to try again");
  }
  {
    // A pasted redirect while the listener waits; the first exchange meets
    // a dropped connection and is tried again.
    drop_first_ = true;
    auto f = StartGoogleBrowserFlow(Context::Background(), "gid", "gsecret", ep_);
    ASSERT_OK(f);
    // Submit reports only that the paste was accepted; the outcome of the exchange comes from
    // Wait.
    ASSERT_TRUE((*f)->Submit((*f)->flow().redirectURI() + "?state=" + (*f)->flow().state() + "&code=good-code"));
    auto t = (*f)->Wait();
    ASSERT_OK(t);
    // One dropped request and one retry. The count covers the whole test, so it also shows that
    // the denial above sent no token request.
    EXPECT_EQ(token_calls_.load(), 2);
  }
  {
    auto f = StartGoogleBrowserFlow(Context::Background(), "gid", "gsecret", ep_);
    ASSERT_OK(f);
    (*f)->Close();
    auto r = (*f)->Wait();
    ASSERT_THAT(r, FailsWith(kCanceled));
    // After Close the flow reports cancellation and does not go on to judge the pasted text.
    EXPECT_THAT((*f)->Submit("x"), FailsWith(kCanceled));
  }
}

TEST_F(SignInTest, DeviceFlow) {
  auto ctx = Context::Background().WithTimeout(std::chrono::seconds(30));
  auto da = StartMSDeviceFlow(ctx, "msid", ep_);
  ASSERT_OK(da);
  EXPECT_EQ(da->UserCode, "ABCD-EFGH");
  auto req = srv_->requests().back();
  EXPECT_EQ(Field(req.Body, "scope"),
            "https://outlook.office.com/IMAP.AccessAsUser.All https://outlook.office.com/SMTP.Send offline_access");
  EXPECT_EQ(Field(req.Body, "client_id"), "msid");
  pending_polls_ = 1;
  auto t = PollMSDeviceToken(ctx, "msid", *da, ep_);
  ASSERT_OK(t);
  // One pending answer and then the token: polling has to go on after authorization_pending and
  // stop at the first success.
  EXPECT_EQ(token_calls_.load(), 2);
  EXPECT_EQ(Field(srv_->requests().back().Body, "device_code"), "dev-1");

  // Two token requests have been counted, so the next poll has n = 3; with pending_polls_ at 0 it
  // goes straight to the denial.
  deny_device_ = true;
  pending_polls_ = 0;
  auto denied = PollMSDeviceToken(ctx, "msid", *da, ep_);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().text().starts_with("auth: device sign-in: ")) << denied.error().text();

  // The handler has no such path and answers 404, which must surface as a failed device code
  // request.
  ep_.MSDeviceCodeURL = srv_->url() + "/missing";
  auto failed = StartMSDeviceFlow(ctx, "msid", ep_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("auth: device code request: ")) << failed.error().text();
}

// A device answer's interval and lifetime stay within what the clock and
// the poll loop can take: at most a minute between polls, at most a day.
TEST(DeviceAnswer, HugeFiguresAreCut) {
  using namespace std::chrono;
  // Both strings are raw JSON values, so a case can hold a quoted number or one too large for an
  // integer.
  struct Case {
    std::string interval, expires_in;
    int64_t want_interval;
    seconds want_life;  // 0: no expiry
  };
  const std::vector<Case> cases = {
      {"5", "900", 5, 900s},
      {"1e300", "9223372036854775807", kMaxPollInterval, 24h},
      {"\"7\"", "1e300", 7, 24h},
      {"-3", "-1e300", 0, 0s},
  };
  for (const auto& c : cases) {
    // Expiry counts from the moment of parsing, which lies between this reading and the one taken
    // after it. With "900" it must fall between before + 900 s and now + 900 s.
    auto before = system_clock::now();
    auto da = ParseDeviceAuthAnswer(
        200, R"({"device_code":"d","interval":)" + c.interval + R"(,"expires_in":)" + c.expires_in + "}");
    ASSERT_OK(da);
    EXPECT_EQ(da->Interval, c.want_interval) << c.interval;
    if (c.want_life == 0s) {
      EXPECT_EQ(da->Expiry, system_clock::time_point{});
    } else {
      EXPECT_GE(da->Expiry, before + c.want_life);
      EXPECT_LE(da->Expiry, system_clock::now() + c.want_life);
    }
  }
}

}  // namespace
}  // namespace lp::auth
