// Unsubscribe: finding the list's address in headers, HTML and text,
// normal forms, mailto parts, the address guard, and the one-click request
// against a loopback HTTPS server with its redirect and failure paths.
#include <gtest/gtest.h>

#include "model_support.h"
#include "support/http_server.h"
#include "support/status.h"
#include "ui/input/feature_calls.h"
#include "ui/input/keys.h"
#include "ui/model/messages.h"
#include "ui/panels/overlays.h"
#include "ui/triage/triage.h"
#include "ui/triage/triage_state.h"
#include "ui/triage/unsubscribe.h"
#include "ui/client_wiring.h"

namespace lp::ui::test {
namespace {

// Finds where a mailing list takes unsubscribe requests and carries the request out. The target
// comes from the stored headers first, then from the body, and is normalised before use. The user
// confirms, and then either a one-click POST is sent or a browser is opened, the browser also
// being the fallback when the POST fails. The request tests use a loopback server and a
// process-wide options hook, which must be cleared after each test. This helper builds headers in
// their stored form, with name and value on alternating lines.
std::string H(std::string value, std::string post = "") {
  std::string h = "List-Unsubscribe\n" + value + "\n";
  if (!post.empty()) h += "List-Unsubscribe-Post\n" + post + "\n";
  return h;
}

TEST(UnsubscribeTargets, HeaderHtmlAndText) {
  // A web address wins over mailto even when it is listed second.
  EXPECT_EQ(listUnsubscribeTarget(H("<mailto:l@x.test>, <https://x.test/u?a=1>")), "https://x.test/u?a=1");
  EXPECT_EQ(listUnsubscribeTarget(H("<mailto:l@x.test>")), "mailto:l@x.test");
  EXPECT_EQ(listUnsubscribeTarget(H("<HTTPS://x.test/u>")), "HTTPS://x.test/u");  // schemes in any case
  EXPECT_EQ(listUnsubscribeTarget("Return-Path\n<a@b>\n"), "");
  // Names and values alternate by line, so the value is the line after the name. A name on the
  // last line has none and gives an empty result.
  EXPECT_EQ(storedHeaderValue("A\n1\nB\n2\n", "B"), "2");
  EXPECT_EQ(storedHeaderValue("A\n1\nB", "B"), "");
  // HTML: the title counts; a script link is skipped and the search goes on.
  const std::string html =
      "<a href=\"javascript:x()\">Unsubscribe</a><a href=\"mailto:off@x.test\">unsubscribe</a>"
      "<a title=\"UNSUBSCRIBE\" href=\"https://x.test/off.\">here</a>";
  // The web link wins over the mailto link before it, and the full stop at its end is trimmed.
  EXPECT_EQ(htmlUnsubscribeTarget(html), "https://x.test/off");
  // A valid address is not enough: the link has to mention unsubscribing.
  EXPECT_EQ(htmlUnsubscribeTarget("<a href='https://x.test/home'>Home</a>"), "");
  // Text: the nearest valid address within 80 bytes of the word.
  EXPECT_EQ(textUnsubscribeTarget("To unsubscribe visit https://x.test/u."), "https://x.test/u");
  // 81 blanks put the address just outside the range.
  EXPECT_EQ(textUnsubscribeTarget("unsubscribe" + std::string(81, ' ') + "https://x.test/u"), "");
  // Both addresses are one blank away from the word; the earlier one is taken.
  EXPECT_EQ(textUnsubscribeTarget("https://a.test/1 unsubscribe https://b.test/2"), "https://a.test/1");
  db::Message msg;
  msg.Headers = H("<mailto:l@x.test>");
  msg.BodyHTML = "<a href='https://x.test/u'>unsubscribe</a>";
  // Headers outrank the body, even when the header has only mailto and the body a web address.
  EXPECT_EQ(messageUnsubscribeTarget(msg), "mailto:l@x.test");
}

TEST(UnsubscribeTargets, NormalFormsAndMailto) {
  // Trims blanks and trailing punctuation and lowers the scheme. listUnsubscribeTarget above
  // returns the scheme as written, so code that compares schemes needs this form.
  EXPECT_EQ(validUnsubscribeURI(" HTTPS://x.test/a), "), "https://x.test/a");
  EXPECT_EQ(validUnsubscribeURI("MailTo:a@x.test?subject=hi"), "mailto:a@x.test?subject=hi");
  // Each entry breaks one rule: scheme, missing host, missing recipient, control byte, script,
  // blank. "\x01b" is a single byte, 0x1B, because a hex escape takes in every hex digit that
  // follows.
  for (const char* bad : {"ftp://x.test/", "https:///nohost", "mailto:", "mailto:?subject=x", "https://x.test/a\x01b",
                          "javascript:alert(1)", "https://x.test/a b"}) {
    EXPECT_EQ(validUnsubscribeURI(bad), "") << bad;
  }
  // Percent escapes are decoded, so %2B becomes a plus in the address, and field names match in
  // any case.
  auto p = parseMailtoURI("mailto:list%2Boff@x.test?Subject=Leave%20now&body=x");
  EXPECT_EQ(p.to, "list+off@x.test");
  EXPECT_EQ(p.subject, "Leave now");
  // A literal plus means a blank, while %2B means a plus. The literal one must therefore be
  // replaced before the escapes are decoded, or both would end up as blanks.
  EXPECT_EQ(parseMailtoURI("mailto:a@x.test?subject=stop%2Bnow+x").subject, "stop+now x");
  EXPECT_EQ(parseMailtoURI("mailto:a@x.test").subject, "unsubscribe");
  // The decoded line break is dropped, so "Bcc:" stays part of one address text and does not start
  // a header line of its own.
  EXPECT_EQ(parseMailtoURI("mailto:a@x.test%0d%0aBcc:%20e@x.test").to, "a@x.testBcc: e@x.test");
  EXPECT_EQ(parseMailtoURI("https://x.test").to, "");
  db::Message msg;
  msg.Headers = H("<https://lists.x.test:8443/u>", "List-Unsubscribe=One-Click");
  // The port stays part of the host shown to the user.
  EXPECT_EQ(unsubscribeHost(msg), "lists.x.test:8443");
  EXPECT_EQ(oneClickTarget(msg), "https://lists.x.test:8443/u");
  msg.Headers = H("<http://lists.x.test/u>", "List-Unsubscribe=One-Click");
  EXPECT_EQ(oneClickTarget(msg), "");  // never over plain http
  msg.Headers = H("<ftp://lists.x.test/u>", "List-Unsubscribe=One-Click");
  msg.BodyHTML = "<a href='https://x.test/u'>unsubscribe</a>";
  EXPECT_EQ(oneClickTarget(msg), "https://x.test/u");  // announced, and the body's address is the target
}

TEST(UnsubscribeTargets, AddressGuard) {
  for (const char* bad : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "192.168.1.1", "169.254.1.1", "0.0.0.0", "::1",
                          "::", "fe80::1", "fd00::1", "::ffff:127.0.0.1", "224.0.0.1", "nonsense"}) {
    EXPECT_FALSE(publicAddressOnly(bad)) << bad;
  }
  for (const char* good : {"93.184.216.34", "172.32.0.1", "2606:4700::1111"}) {
    EXPECT_OK(publicAddressOnly(good)) << good;
  }
}

struct OneClick : ::testing::Test {
  // Declared before srv, which needs its certificate and key files when it is built.
  const lp::test::TestCA& ca = lp::test::SharedTestCA();
  // Addresses handed to the guard, recorded to show that it was consulted.
  std::vector<std::string> seen;
  lp::test::HttpServer srv{[](const lp::test::HttpRequest& r, lp::test::HttpResponder& w) {
                             if (r.Path == "/hop") return w.Redirect(302, "/done");
                             if (r.Path == "/plain") return w.Redirect(302, "http://example.test/x");
                             if (r.Path == "/gone") return w.Reply(404, "no");
                             w.Reply(200, "ok");
                           },
                           {ca.CertFile, ca.KeyFile}};
  void SetUp() override {
    // Makes the client accept the test certificate and wraps the address guard so that it lets
    // loopback through.
    unsubscribeOptionsHook() = [this](http::Options& o) {
      o.ExtraCAFile = ca.CAFile;
      // Copied before the member is replaced; reading o.CheckAddress inside the new function could
      // find that function itself.
      auto guard = o.CheckAddress;
      o.CheckAddress = [this, guard](const std::string& ip) -> Status {
        seen.push_back(ip);
        return ip == "127.0.0.1" || ip == "::1" ? Status{} : guard(ip);
      };
    };
  }
  // The hook captures this fixture, so leaving it set would let a later request use a destroyed
  // object.
  void TearDown() override { unsubscribeOptionsHook() = nullptr; }
  UnsubscribeResultMsg run(const std::string& path) {
    // Runs the command on this thread, so the server has already answered when the message comes
    // back.
    auto m = oneClickUnsubscribeCmd(srv.url() + path)();
    return *m.as<UnsubscribeResultMsg>();
  }
};

TEST_F(OneClick, PostsTheFormAndFollowsHttpsRedirects) {
  auto ok = run("/hop");
  // The streamed text is evaluated only when the check fails, so the empty Err of a success is not
  // dereferenced.
  EXPECT_FALSE(ok.Err) << ok.Err->text();
  auto reqs = srv.requests();
  // Fatal, because the checks below read the first request. That is the original POST, before the
  // redirect is followed.
  ASSERT_GE(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "POST");
  EXPECT_EQ(reqs[0].Body, "List-Unsubscribe=One-Click");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].Header("Cookie"), "");
  EXPECT_FALSE(seen.empty());
  auto gone = run("/gone");
  ASSERT_TRUE(gone.Err);
  EXPECT_EQ(gone.Err->text(), "server answered 404 Not Found");
  // A failure hands back the address first asked for, so the browser can try it.
  EXPECT_EQ(gone.FallbackURL, srv.url() + "/gone");
  auto plain = run("/plain");
  ASSERT_TRUE(plain.Err);
  // The redirect leads to plain http and is refused. The fallback is the original https address,
  // not the redirect's target.
  EXPECT_EQ(plain.FallbackURL, srv.url() + "/plain");
}

TEST_F(OneClick, LoopbackRefusedWithoutTheTestHook) {
  // Replaces the hook from SetUp but keeps the test certificate, so a bad certificate cannot be
  // what fails the request.
  unsubscribeOptionsHook() = [this](http::Options& o) { o.ExtraCAFile = ca.CAFile; };
  auto r = run("/");
  ASSERT_TRUE(r.Err);
  // Nothing reached the server: the refusal comes before the request is sent, not after the
  // answer.
  EXPECT_TRUE(srv.requests().empty());
}

TEST(UnsubscribeFlow, ConfirmationAndResult) {
  Fixture f(OneAccountConfig(), false, 100, 30);
  Model& m = f.m;
  ui::testing::wireClient(m);
  db::Message msg;
  msg.ID = 5;
  msg.Headers = H("<https://x.test/u>");
  // No command comes back, because nothing may be sent before the user confirms.
  EXPECT_FALSE(handleUnsubscribe(m, msg));
  EXPECT_EQ(m.overlay, Overlay::kUnsubscribeConfirm);
  EXPECT_EQ(m.triage->pendingUnsubscribe.ID, 5);
  EXPECT_EQ(m.wiring->bodies.unsubscribeHost(m.triage->pendingUnsubscribe), "x.test");
  // The address is https, but the header announcing one-click is missing, so the browser has to be
  // used.
  EXPECT_FALSE(m.wiring->bodies.oneClickUnsubscribe(m.triage->pendingUnsubscribe));
  f.Key("esc");
  EXPECT_EQ(m.overlay, Overlay::kNone);
  // ID 0 marks that no message is pending, so a later confirmation cannot act on the cancelled
  // one.
  EXPECT_EQ(m.triage->pendingUnsubscribe.ID, 0);
  db::Message none;
  (void)handleUnsubscribe(m, none);
  EXPECT_EQ(m.statusMsg, "no unsubscribe link in this message");
  (void)m.Update(UnsubscribeResultMsg{Error("server answered 500 Internal Server Error"), "https://x.test/u"});
  EXPECT_EQ(m.statusMsg, "one-click failed (server answered 500 Internal Server Error) — opening in browser");
  (void)m.Update(UnsubscribeResultMsg{});
  EXPECT_EQ(m.statusMsg, "unsubscribed");
}

// What the confirmation promises is what confirming does: the request
// itself when it says one-click, the browser when it says so.
TEST(UnsubscribeFlow, TheConfirmationSaysWhatConfirmingDoes) {
  struct Case {
    const char* name;
    std::string headers, html;
    // Expected way of confirming: true for the request itself, false for the browser. It takes
    // both the announcement and an https target, so either one alone gives false.
    bool oneClick;
  };
  const Case cases[] = {
      {"https with one-click", H("<https://x.test/u>", "List-Unsubscribe=One-Click"), "", true},
      {"http with one-click", H("<http://x.test/u>", "List-Unsubscribe=One-Click"), "", false},
      {"https without one-click", H("<https://x.test/u>"), "", false},
      {"one-click at the body's address", H("<ftp://x.test/u>", "List-Unsubscribe=One-Click"),
       "<a href='https://x.test/off'>unsubscribe</a>", true},
  };
  for (const auto& c : cases) {
    // Adds the case's name to failure output, since every case runs through the same lines.
    SCOPED_TRACE(c.name);
    // A fresh model for each case, so no overlay, pending message or status carries over from the
    // one before.
    Fixture f(OneAccountConfig(), false, 100, 30);
    Model& m = f.m;
    ui::testing::wireClient(m);
    db::Message msg;
    msg.ID = 5;
    msg.Headers = c.headers;
    msg.BodyHTML = c.html;
    (void)handleUnsubscribe(m, msg);
    ASSERT_EQ(m.overlay, Overlay::kUnsubscribeConfirm);
    const std::string screen = Plain(m.View());
    // Together with the next check this demands exactly one of the two promises on the screen.
    EXPECT_EQ(screen.find("(one-click, handled by larkpost)") != std::string::npos, c.oneClick) << screen;
    EXPECT_EQ(screen.find("(opens the list's page in your browser)") != std::string::npos, !c.oneClick) << screen;
    (void)m.Update(tui::KeyFromName("y"));  // the command (request or browser) is not run
    EXPECT_EQ(m.statusMsg, c.oneClick ? "unsubscribing..." : "opening unsubscribe page in browser");
  }
}

}  // namespace
}  // namespace lp::ui::test
