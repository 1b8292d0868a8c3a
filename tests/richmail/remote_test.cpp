#include "richmail/remote.h"

#include <atomic>

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::richmail {
namespace {

TEST(RichmailRemoteGuard, RefusesEveryNonPublicAddress) {
  for (std::string_view ip :
       {"127.0.0.1", "0.0.0.0", "0.1.2.3", "10.1.2.3", "100.100.0.1", "169.254.1.1", "172.16.0.1", "172.31.255.255",
        "192.168.0.1", "192.0.0.8", "198.18.0.1", "198.19.255.1", "224.0.0.1", "239.1.1.1", "240.0.0.1",
        "255.255.255.255", "::", "::1", "fe80::1", "ff02::1", "ff0e::1", "fc00::1", "fd12::3", "::ffff:192.168.0.1",
        "::ffff:127.0.0.1", "::10.0.0.1", "::8.8.8.8", "64:ff9b::a00:1", "64:ff9b::808:808", "2002:c0a8:1::1",
        "2002:808:808::1", "", "not-an-ip"})
    EXPECT_THAT(CheckPublicIP(ip), FailsWith(ErrRemoteBlocked)) << ip;
  for (std::string_view ip : {"8.8.8.8", "93.184.216.34", "172.32.0.1", "100.128.0.1", "198.20.0.1",
                              "::ffff:8.8.8.8", "2606:4700::1111", "64:ff9c::1"})
    EXPECT_OK(CheckPublicIP(ip)) << ip;
  EXPECT_EQ(CheckPublicIP("10.1.2.3").error().text(), "richmail: remote image blocked: address 10.1.2.3");

  struct Case {
    std::string url;
    bool ok;
  };
  const Case urls[] = {
      {"https://cdn.example.com/a.png", true}, {"HTTP://Example.com:8080/a", true},
      {"ftp://example.com/a.png", false},       {"https://127.0.0.1/a", false},
      {"https://[::1]:443/a", false},           {"https://10.1.2.3/", false},
      {"https://100.100.0.1/", false},          {"https://[::ffff:192.168.0.1]/", false},
      {"https://printer.local/x", false},       {"https://db.internal/x", false},
      {"https://LOCALHOST:80/x", false},        {"https://app.localhost/x", false},
      {"https://", false},                       {"https://user@8.8.8.8/x", true},
  };
  for (const auto& c : urls) EXPECT_EQ(static_cast<bool>(ValidateRemoteURL(c.url)), c.ok) << c.url;
  EXPECT_EQ(ValidateRemoteURL("ftp://x/").error().text(), "richmail: remote image blocked: scheme \"ftp\"");
}

// The host is judged as a browser reads it: where the authority ends
// (a backslash ends it too), the IPv4 forms of the URL standard (one to
// four parts, octal and hexadecimal), percent-escapes and compatibility
// characters in the name, a trailing dot.
TEST(RichmailRemoteGuard, JudgesTheHostABrowserWouldConnectTo) {
  for (std::string_view url : {
           "http://127.0.0.1\\@example.com/",
           "http://127.0.0.1\\x@example.com/",
           "http:\\\\127.0.0.1/a",
           "http:/127.0.0.1/a",
           "http:127.0.0.1/a",
           "http://2130706433/",
           "http://0x7f000001/",
           "http://0X7F.1/",
           "http://127.1/",
           "http://127.0.1/",
           "http://0177.0.0.1/",
           "http://017700000001/",
           "http://0x7f.0.0.0x1/",
           "http://127.0.0.1./",
           "http://0/",
           "http://10.0x00.0.1/",
           "http://3232235521/",  // 192.168.0.1
           "http://%31%32%37.0.0.1/",
           "http://\uff11\uff12\uff17\u3002\uff10\u3002\uff10\u3002\uff11/",  // full-width digits and dots
           "http://\u2460\u2461\u2466.0.0.1/",  // circled digits
           "http://localhost./",
           "http://LOCALHOST../",
           "http://\uff4c\uff4f\uff43\uff41\uff4c\uff48\uff4f\uff53\uff54/",  // full-width letters
           "http://printer.local./",
           "http://user:pass@127.1:8080/",
           " \thttp://127.0.0.1/ ",
           "ht\ntp://127.0.0.1/",
           "http://[::1]/",
           "http://[0:0:0:0:0:ffff:7f00:1]/",
           "http://[::ffff:127.0.0.1]/",
           "http://256.0.0.1/",         // not a valid address: a browser refuses the URL
           "http://1.2.3.4.5/",
           "http://0x100000000/",
           "http://08.0.0.1/",
           "http://exa mple.com/",
           "http://[::1/",
           "http://example.com:80x/",
           "http://%zz/",
       }) {
    EXPECT_THAT(ValidateRemoteURL(url), FailsWith(ErrRemoteBlocked)) << url;
  }
  for (std::string_view url : {
           "http://example.com\\@127.0.0.1/",  // the host is example.com
           "http://8.8.8.8/",
           "http://134744072/",  // 8.8.8.8
           "http://0x8.8.8.8/",
           "http://example.com./a",
           "http:example.com/a",
           "https:///x",  // the host is x
           "http://b\u00fccher.example/",
           "http://1.2.3.4a.example/",
           "https://xn--bcher-kva.example/",
           "http://user@example.com:8080/?q=@127.0.0.1#@10.0.0.1",
       }) {
    EXPECT_OK(ValidateRemoteURL(url)) << url;
  }
  EXPECT_EQ(ValidateRemoteURL("http://2130706433/").error().text(),
            "richmail: remote image blocked: address 127.0.0.1");
  EXPECT_EQ(ValidateRemoteURL("http://localhost./").error().text(),
            "richmail: remote image blocked: host \"localhost\"");
}

// A loopback image server reached under public-looking names: the resolver
// seam maps the names to 127.0.0.1 and the address seam lets exactly that
// address through, as a public one would be.
struct ImageServer {
  std::atomic<int> hits{0};
  test::HttpServer server{[this](const test::HttpRequest& r, test::HttpResponder& w) {
    ++hits;
    if (r.Path == "/img.png") return w.Reply(200, "\x89PNG-bytes", {{"Content-Type", "IMAGE/PNG; charset=x"}});
    if (r.Path == "/page") return w.Reply(200, "<html>", {{"Content-Type", "text/html"}});
    if (r.Path == "/big") return w.Reply(200, std::string((8 << 20) + 1, 'x'), {{"Content-Type", "image/gif"}});
    if (r.Path == "/missing") return w.Reply(404, "no", {{"Content-Type", "image/png"}});
    if (r.Path == "/to-loopback") return w.Redirect(302, "http://127.0.0.1:" + std::to_string(server.port()) + "/img.png");
    if (r.Path.starts_with("/hop")) {
      int n = std::stoi(r.Path.substr(4));
      return w.Redirect(302, "http://img.example.test:" + std::to_string(server.port()) + "/hop" + std::to_string(n + 1));
    }
    w.Reply(404, "");
  }};

  std::string url(std::string_view path) const {
    return "http://img.example.test:" + std::to_string(server.port()) + std::string(path);
  }
  RemoteOptions options(bool allowLoopback = true) const {
    RemoteOptions o;
    o.Resolve = {"img.example.test:" + std::to_string(server.port()) + ":127.0.0.1"};
    if (allowLoopback)
      o.checkAddress = [](std::string_view ip) -> Status {
        if (ip == "127.0.0.1") return Ok();
        return CheckPublicIP(ip);
      };
    return o;
  }
};

TEST(RichmailRemoteFetch, FetchesImagesAndRefusesTheRest) {
  ImageServer s;
  auto ctx = Context::Background().WithTimeout(std::chrono::seconds(60));

  auto ok = Fetch(s.options(), ctx, s.url("/img.png"));
  ASSERT_OK(ok);
  EXPECT_EQ(ok->Bytes, "\x89PNG-bytes");
  EXPECT_EQ(ok->MediaType, "image/png");
  auto reqs = s.server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("User-Agent"), "LarkPost/1.0 (image fetch)");
  EXPECT_EQ(reqs[0].Header("Accept"), "image/png,image/jpeg,image/gif,image/webp;q=0.9,*/*;q=0.1");

  // The name resolves to a loopback address: refused when connecting.
  auto dial = Fetch(s.options(false), ctx, s.url("/img.png"));
  ASSERT_THAT(dial, FailsWith(ErrRemoteBlocked));

  auto page = Fetch(s.options(), ctx, s.url("/page"));
  ASSERT_THAT(page, FailsWith(ErrRemoteContentType));
  EXPECT_NE(page.error().text().find("\"text/html\""), std::string::npos);

  EXPECT_THAT(Fetch(s.options(), ctx, s.url("/big")), FailsWith(ErrRemoteTooLarge));
  auto missing = Fetch(s.options(), ctx, s.url("/missing"));
  EXPECT_THAT(missing, FailsWith(ErrRemoteFetchFailed));
  EXPECT_NE(missing.error().text().find("status 404"), std::string::npos);

  // A redirect to a loopback literal is refused before it is followed.
  const int before = s.hits.load();
  auto redirected = Fetch(s.options(), ctx, s.url("/to-loopback"));
  EXPECT_THAT(redirected, FailsWith(ErrRemoteBlocked));
  EXPECT_EQ(s.hits.load(), before + 1);

  // Three redirects are followed; the fourth is refused.
  auto hops = Fetch(s.options(), ctx, s.url("/hop0"));
  ASSERT_THAT(hops, FailsWith(ErrTooManyRedirects));
  EXPECT_EQ(s.hits.load(), before + 1 + 4);

  // Refused before any connection.
  const int quiet = s.hits.load();
  for (std::string url : {"ftp://img.example.test/x.png", "http://127.0.0.1:1/x.png", "http://[::1]/x",
                          "http://10.1.2.3/x", "http://100.100.0.1/x", "http://[::ffff:192.168.0.1]/x",
                          "http://cam.local/x", "http://svc.internal/x", "http://localhost/x"})
    EXPECT_THAT(Fetch(s.options(), ctx, url), FailsWith(ErrRemoteBlocked)) << url;
  EXPECT_EQ(s.hits.load(), quiet);
}

}  // namespace
}  // namespace lp::richmail
