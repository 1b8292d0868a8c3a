/*
 * Drives the HTTP client over real loopback connections and checks what it sends, returns and
 * refuses. A test starts a server whose handler scripts the reply by path or method, issues a
 * request through a client built from options, and then compares the result or its error code with
 * what the server saw or sent. Handlers and callbacks capture locals by reference, so those locals
 * have to outlive the requests. The last test needs no server: it covers URL parsing and form
 * encoding alone.
 */
#include "http/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/fs.h"
#include "support/http_server.h"
#include "support/status.h"
#include "support/testsupport.h"

using lp::test::FailsWith;

namespace lp::http {
namespace {

using namespace std::chrono_literals;
using lp::test::HttpRequest;
using lp::test::HttpResponder;
using lp::test::HttpServer;

// Twenty seconds bounds a hung request. It is also far longer than the 200ms and 400ms limits set
// further down, so those expire first and their own error codes show up.
Context Ctx() { return Context::Background().WithTimeout(20s); }

TEST(HttpClient, GetSendsHeadersAndReadsResponse) {
  HttpServer srv([](const HttpRequest& r, HttpResponder& w) {
    w.Reply(200, "hello " + r.Header("X-Name"), {{"X-Answer", "42"}});
  });
  Options o;
  o.UserAgent = "lark-test";
  Client c(o);
  auto resp = c.Do(Ctx(), Request::Get(srv.url() + "/a?b=c", {{"X-Name", "bob"}}));
  ASSERT_OK(resp);
  EXPECT_EQ(resp->Status, 200);
  EXPECT_EQ(resp->Body, "hello bob");
  // The server sent X-Answer, so finding it as x-answer shows that header lookup ignores case.
  EXPECT_EQ(resp->Header("x-answer"), "42");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "GET");
  EXPECT_EQ(reqs[0].Target, "/a?b=c");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "lark-test");
}

// An HTTP error status is still a completed exchange: the 422 arrives in Status with its body, and
// the result itself is a success.
TEST(HttpClient, PostBodyAndNonSuccessStatusIsNotAnError) {
  HttpServer srv([](const HttpRequest& r, HttpResponder& w) {
    w.Reply(422, r.Method + ":" + r.Header("Content-Type") + ":" + r.Body);
  });
  Client c;
  std::string big(3 << 20, 'x');  // past curl's 100-continue threshold
  auto resp = c.Do(Ctx(), Request::With("POST", srv.url(), "a=1", {{"Content-Type", "text/plain"}}));
  ASSERT_OK(resp);
  EXPECT_EQ(resp->Status, 422);
  EXPECT_EQ(resp->Body, "POST:text/plain:a=1");
  auto put = c.Do(Ctx(), Request::With("PUT", srv.url(), big));
  ASSERT_OK(put);
  // The two adjacent colons also show that no Content-Type was sent; a default added by the client
  // would lengthen the echo and break this count.
  EXPECT_EQ(put->Body.size(), big.size() + 5);  // "PUT::" + body
}

TEST(HttpClient, RedirectsFollowedHopByHopWithCheck) {
  HttpServer srv([](const HttpRequest& r, HttpResponder& w) {
    if (r.Path == "/see-other") return w.Redirect(303, "/landing");
    if (r.Path == "/temp") return w.Redirect(307, "/landing");
    if (r.Path == "/loop") return w.Redirect(302, "/loop");
    if (r.Path == "/away") return w.Redirect(302, "https://elsewhere.invalid/x");
    w.Reply(200, r.Method + " " + r.Body + " auth=" + r.Header("Authorization"));
  });
  std::vector<std::pair<std::string, std::string>> seen;
  Options o;
  // Returning a failure stops the redirect, and its text has to reach the caller's error. The hop
  // count is ignored here because MaxRedirects does the limiting.
  o.CheckRedirect = [&](const std::string& from, const std::string& to, int) -> Status {
    seen.emplace_back(from, to);
    if (to.find("elsewhere") != std::string::npos) return Fail("host not allowed");
    return Ok();
  };
  o.MaxRedirects = 3;
  Client c(o);

  // A 303 turns the POST into a GET without a body, hence the two spaces in the expected reply.
  // The check on seen must come before the next request, which adds its own hop.
  auto r1 = c.Do(Ctx(), Request::With("POST", srv.url() + "/see-other", "x=1", {{"Authorization", "Bearer t"}}));
  ASSERT_OK(r1);
  EXPECT_EQ(r1->Body, "GET  auth=Bearer t");  // same host keeps credentials
  EXPECT_EQ(r1->Redirects, 1);
  EXPECT_EQ(r1->URL, srv.url() + "/landing");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, srv.url() + "/see-other");
  EXPECT_EQ(seen[0].second, srv.url() + "/landing");

  // Unlike 303, a 307 repeats the method and the body: POST and x=1 both arrive at /landing.
  auto r2 = c.Do(Ctx(), Request::With("POST", srv.url() + "/temp", "x=1"));
  ASSERT_OK(r2);
  EXPECT_EQ(r2->Body, "POST x=1 auth=");

  // The refusal code, rather than a transport error, shows that the callback decides before the
  // new host is contacted.
  auto r3 = c.Do(Ctx(), Request::Get(srv.url() + "/away"));
  ASSERT_THAT(r3, FailsWith(kRedirectRefused));
  EXPECT_NE(r3.error().text().find("host not allowed"), std::string::npos);

  auto r4 = c.Do(Ctx(), Request::Get(srv.url() + "/loop"));
  ASSERT_THAT(r4, FailsWith(kTooManyRedirects));

  // With a limit of zero the redirect is not an error: the 307 itself is handed back, its Location
  // still relative as the server sent it.
  Options none;
  none.MaxRedirects = 0;
  auto r5 = Client(none).Do(Ctx(), Request::Get(srv.url() + "/temp"));
  ASSERT_TRUE(r5);
  EXPECT_EQ(r5->Status, 307);
  EXPECT_EQ(r5->Header("Location"), "/landing");
}

TEST(HttpClient, CrossHostRedirectDropsCredentials) {
  // Declared before origin, whose handler reads target.url(); reverse destruction order keeps it
  // alive until origin is gone.
  HttpServer target([](const HttpRequest& r, HttpResponder& w) { w.Reply(200, "auth=" + r.Header("Authorization")); });
  HttpServer origin([&](const HttpRequest&, HttpResponder& w) { w.Redirect(302, target.url() + "/x"); });
  auto r = Client().Do(Ctx(), Request::Get(origin.url(), {{"Authorization", "Bearer secret"}}));
  ASSERT_OK(r);
  EXPECT_EQ(r->Body, "auth=");
}

TEST(HttpClient, TlsVerifiedAgainstExtraCaOnly) {
  const auto& ca = lp::test::SharedTestCA();
  HttpServer srv([](const HttpRequest& r, HttpResponder& w) { w.Reply(200, r.TLS ? "tls" : "plain"); },
                 {.CertFile = ca.CertFile, .KeyFile = ca.KeyFile});
  // Without the extra CA the test certificate has no trusted issuer, so the handshake fails and no
  // response exists.
  auto untrusted = Client().Do(Ctx(), Request::Get(srv.url()));
  ASSERT_THAT(untrusted, FailsWith(kTransport));

  Options o;
  o.ExtraCAFile = ca.CAFile;
  auto ok = Client(o).Do(Ctx(), Request::Get(srv.url()));
  ASSERT_OK(ok);
  EXPECT_EQ(ok->Body, "tls");

  // A name on the certificate, resolved by override; a name that is not
  // on it fails verification even though it reaches the same server.
  std::string port = std::to_string(srv.port());
  o.Resolve = {"dl.example.test:" + port + ":127.0.0.1", "wrong.test:" + port + ":127.0.0.1"};
  auto named = Client(o).Do(Ctx(), Request::Get("https://dl.example.test:" + port + "/"));
  ASSERT_OK(named);
  auto wrong = Client(o).Do(Ctx(), Request::Get("https://wrong.test:" + port + "/"));
  EXPECT_FALSE(wrong);

  Options ct;
  ct.ExtraCAFile = ca.CAFile;
  // The URL implies port 443, but the connection goes to the test server's port, while the
  // certificate is still checked against example.test.
  ct.ConnectTo = {"example.test:443:127.0.0.1:" + port};
  auto via = Client(ct).Do(Ctx(), Request::Get("https://example.test/"));
  ASSERT_OK(via);
}

TEST(HttpClient, BodyCapAndAddressGuard) {
  HttpServer srv([](const HttpRequest&, HttpResponder& w) { w.Reply(200, std::string(5000, 'z')); });
  Options o;
  o.MaxBody = 4096;
  auto big = Client(o).Do(Ctx(), Request::Get(srv.url()));
  ASSERT_THAT(big, FailsWith(kBodyTooLarge));

  Options g;
  // Called with the IP address, so a refusal stops the request before the server records it; the
  // count below stays at the one from the body cap check.
  g.CheckAddress = [](const std::string& ip) -> Status {
    return ip == "127.0.0.1" ? Fail("loopback not allowed") : Ok();
  };
  auto refused = Client(g).Do(Ctx(), Request::Get(srv.url()));
  ASSERT_THAT(refused, FailsWith(kAddressRefused));
  EXPECT_EQ(srv.requests().size(), 1u);  // only the first request got through
}

TEST(HttpClient, StallGuardFiresButSteadyTrickleCompletes) {
  HttpServer srv([](const HttpRequest& r, HttpResponder& w) {
    if (r.Path == "/stall") {
      w.WriteHead(200, {{"Content-Length", "100"}});
      w.Write("0123456789");
      return w.Stall();
    }
    if (r.Path == "/silent") return w.Stall();  // not even headers
    w.WriteHead(200, {{"Content-Length", "8"}});
    // Eight pauses of 100ms take at least 800ms, twice the stall limit, yet no single gap reaches
    // 400ms. The request completes only if arriving data restarts the timer.
    for (int i = 0; i < 8; ++i) {
      w.Pause(100ms);
      w.Write("x");
    }
  });
  Options o;
  o.StallTimeout = 400ms;
  Client c(o);
  for (const char* path : {"/stall", "/silent"}) {
    auto r = c.Do(Ctx(), Request::Get(srv.url() + path));
    ASSERT_FALSE(r) << path;
    EXPECT_THAT(r, FailsWith(kStalled));
    EXPECT_NE(r.error().text().find("no data received for 400ms"), std::string::npos) << r.error().text();
  }
  auto steady = c.Do(Ctx(), Request::Get(srv.url() + "/trickle"));
  ASSERT_OK(steady);
  EXPECT_EQ(steady->Body, "xxxxxxxx");
}

TEST(HttpClient, CancelDeadlineAndOverallTimeout) {
  HttpServer srv([](const HttpRequest&, HttpResponder& w) { w.Stall(); });
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(200ms);
    c();
  });
  auto r = Client().Do(ctx, Request::Get(srv.url()));
  // Join before asserting: a failed ASSERT returns from the test, and destroying a thread that is
  // still joinable ends the process.
  t.join();
  ASSERT_THAT(r, FailsWith(kCanceled));
  EXPECT_EQ(r.error().text().rfind("Get \"" + srv.url() + "\": ", 0), 0u) << r.error().text();

  // The same 200ms gives kDeadlineExceeded when it comes from the context and kTimeout when it
  // comes from the client's options, so callers can tell them apart.
  auto d = Client().Do(Context::Background().WithTimeout(200ms), Request::Get(srv.url()));
  ASSERT_THAT(d, FailsWith(kDeadlineExceeded));

  Options o;
  o.Timeout = 200ms;
  auto to = Client(o).Do(Ctx(), Request::Get(srv.url()));
  ASSERT_THAT(to, FailsWith(kTimeout));
}

TEST(HttpClient, DownloadToFileStreamsAndCleansUp) {
  std::string payload(200000, 'p');
  HttpServer srv([&](const HttpRequest& r, HttpResponder& w) {
    if (r.Path == "/ok") return w.Reply(200, payload);
    if (r.Path == "/missing") return w.Reply(404, "no such file");
    // Promises 1000 bytes, sends 10 and closes, so the client must notice the short body and leave
    // no partial file.
    w.WriteHead(200, {{"Content-Length", "1000"}});
    w.Write(std::string(10, 't'));
    w.Close();
  });
  lp::test::TempDir dir;
  Client c;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
  auto ok = c.DownloadToFile(Ctx(), Request::Get(srv.url() + "/ok"), dir.Join("ok"),
                             [&](std::uint64_t got, std::optional<std::uint64_t> t) {
                               last = got;
                               total = t;
                             });
  ASSERT_OK(ok);
  EXPECT_TRUE(ok->Body.empty());
  EXPECT_EQ(ReadFile(dir.Join("ok")).value(), payload);
  EXPECT_EQ(last, payload.size());
  EXPECT_EQ(total, payload.size());

  // An error reply is kept in Body and creates no file, so callers must look at Status even when
  // the result is a success.
  auto missing = c.DownloadToFile(Ctx(), Request::Get(srv.url() + "/missing"), dir.Join("missing"));
  ASSERT_OK(missing);
  EXPECT_EQ(missing->Status, 404);
  EXPECT_EQ(missing->Body, "no such file");
  EXPECT_FALSE(FileExists(dir.Join("missing")));

  auto cut = c.DownloadToFile(Ctx(), Request::Get(srv.url() + "/cut"), dir.Join("cut"));
  ASSERT_THAT(cut, FailsWith(kTransport));
  EXPECT_FALSE(FileExists(dir.Join("cut")));

  Options capped;
  capped.MaxStreamBody = 1000;
  auto big = Client(capped).DownloadToFile(Ctx(), Request::Get(srv.url() + "/ok"), dir.Join("big"));
  ASSERT_THAT(big, FailsWith(kBodyTooLarge));
  EXPECT_FALSE(FileExists(dir.Join("big")));
}

TEST(HttpClient, StreamSinkErrorAborts) {
  HttpServer srv([](const HttpRequest&, HttpResponder& w) { w.Reply(200, std::string(100000, 'a')); });
  int calls = 0;
  // One call is all that is allowed: the first failure ends the transfer, and its text is passed
  // on in the error.
  auto r = Client().Stream(Ctx(), Request::Get(srv.url()), [&](std::string_view) -> Status {
    ++calls;
    return Fail("disk full");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(calls, 1);
  EXPECT_NE(r.error().text().find("disk full"), std::string::npos);
}

TEST(HttpUrl, ParseAndEscape) {
  // Scheme and host come back in lower case, while the path keeps its query.
  auto p = ParseUrl("HTTPS://Example.ORG:8443/a/b?c=d");
  ASSERT_OK(p);
  EXPECT_EQ(p->Scheme, "https");
  EXPECT_EQ(p->Host, "example.org");
  EXPECT_EQ(p->Port, 8443);
  EXPECT_EQ(p->Path, "/a/b?c=d");
  auto v6 = ParseUrl("http://[::1]/");
  ASSERT_OK(v6);
  EXPECT_EQ(v6->Host, "::1");
  // Zero means the URL named no port; the scheme's default is not filled in.
  EXPECT_EQ(v6->Port, 0);
  EXPECT_FALSE(ParseUrl("not a url"));
  // Spaces become %20 rather than a plus sign, é is escaped as its two UTF-8 bytes, and ~ stays as
  // it is.
  EXPECT_EQ(EncodeForm({{"a b", "x&y=z"}, {"k", "é~"}}), "a%20b=x%26y%3Dz&k=%C3%A9~");
}

}  // namespace
}  // namespace lp::http
