/*
 * Checks how server settings are found from an email address: SRV records first, then MX records
 * matched to a provider preset, then autoconfig documents over HTTPS. Fakes replace DNS and the
 * web and log what they are asked, so tests can check both the answer and the order of the
 * sources. The document parser and its XML reader are also called directly with good and broken
 * input. The last test runs the real HTTPS getter against a local TLS server to pin down its
 * limits on redirects and size.
 */
#include "autodiscover/autodiscover.h"

#include <gtest/gtest.h>

#include <map>

#include "autodiscover/xml_reader.h"
#include "http/http.h"
#include "support/http_server.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::autodiscover {
namespace {

// Answers from maps that a test fills in. A name without an entry fails with kNotFound, which
// discovery treats as nothing published; mx_error stands for a lookup that really went wrong.
// Questions are logged before the lookup, so failed ones appear too.
class FakeResolver : public Resolver {
 public:
  std::map<std::string, std::vector<SRV>> srv;  // by full name "_imaps._tcp.example.org"
  std::map<std::string, std::vector<MX>> mx;
  std::optional<Error> mx_error;
  std::vector<std::string> asked;

  lp::Result<std::vector<MX>> ResolveMX(const Context&, std::string_view name) override {
    asked.push_back("MX " + std::string(name));
    if (mx_error) return Fail(*mx_error);
    auto it = mx.find(std::string(name));
    if (it == mx.end()) return Fail(Error(kNotFound, "lookup: no such host"));
    return it->second;
  }
  lp::Result<std::vector<SRV>> ResolveSRV(const Context&, std::string_view service, std::string_view proto,
                                          std::string_view name) override {
    // Builds the full record name that keys the map: imaps, tcp and example.org give
    // "_imaps._tcp.example.org".
    std::string q = "_" + std::string(service) + "._" + std::string(proto) + "." + std::string(name);
    asked.push_back("SRV " + q);
    auto it = srv.find(q);
    if (it == srv.end()) return Fail(Error(kNotFound, "lookup: no such host"));
    return it->second;
  }
};

// Serves pages by exact URL, query included, so a wrongly encoded address shows up as a 404. The
// getter points to this object, which must outlive it.
struct FakeWeb {
  std::map<std::string, std::string> pages;  // by URL
  std::vector<std::string> asked;
  Getter getter() {
    return [this](const Context&, const std::string& url) -> lp::Result<std::string> {
      asked.push_back(url);
      auto it = pages.find(url);
      if (it == pages.end()) return Fail("GET " + url + ": 404 Not Found");
      return it->second;
    };
  }
};

const char* kDoc = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- provider document -->
<clientConfig version="1.1">
  <emailProvider id="example.org">
    <incomingServer type="pop3"><hostname>pop.example.org</hostname><port>995</port><socketType>SSL</socketType></incomingServer>
    <incomingServer type="IMAP">
      <hostname> IMAP.%EMAILDOMAIN% </hostname>
      <port>993</port>
      <socketType>ssl</socketType>
      <username>%EMAILLOCALPART%</username>
      <authentication>OAuth2</authentication>
      <authentication>password-cleartext</authentication>
    </incomingServer>
    <outgoingServer type="smtp"><hostname>smtp.example.org</hostname><port>587</port><socketType>SSL</socketType></outgoingServer>
    <outgoingServer type="smtp"><hostname>smtp.example.org</hostname><port>465</port><socketType>STARTTLS</socketType></outgoingServer>
    <outgoingServer type="smtp"><hostname>smtp2.example.org</hostname><port>587</port><socketType>STARTTLS</socketType></outgoingServer>
  </emailProvider>
</clientConfig>)";

// Has to stay above the two URLs built from it, since globals in one source file are initialised
// from top to bottom.
const std::string kQuery = "?emailaddress=ann%40example.org";
const std::string kFirstURL = "https://autoconfig.example.org/mail/config-v1.1.xml" + kQuery;
const std::string kSecondURL = "https://example.org/.well-known/autoconfig/mail/config-v1.1.xml" + kQuery;

TEST(Discover, AddressForms) {
  FakeResolver dns;
  FakeWeb web;
  // The domain is lower-cased without its dot; the query carries the bare
  // address as parsed.
  const std::string q = "?emailaddress=ann%40EXAMPLE.ORG";
  std::string doc = kDoc;
  // 20 is the exact length of the padded placeholder, both blanks included, so the host is
  // replaced whole and no longer depends on the address.
  doc.replace(doc.find(" IMAP.%EMAILDOMAIN% "), 20, "imap.example.org");
  web.pages["https://example.org/.well-known/autoconfig/mail/config-v1.1.xml" + q] = doc;
  // The display name, capitals and trailing dot must all be dealt with before the first lookup, as
  // the logged names below confirm.
  auto r = Discover(Context::Background(), "Ann Example <ann@EXAMPLE.ORG.>", dns, web.getter());
  ASSERT_OK(r) << web.asked.size() << " " << (web.asked.empty() ? "" : web.asked.back());
  EXPECT_EQ(r->Source, "autoconfig");
  EXPECT_EQ(dns.asked.front(), "SRV _imaps._tcp.example.org");
  EXPECT_EQ(web.asked.front(), "https://autoconfig.example.org/mail/config-v1.1.xml" + q);
  // Clears the log so that it holds only the next discovery's requests.
  web.asked.clear();
  web.pages[kSecondURL] = kDoc;
  EXPECT_TRUE(Discover(Context::Background(), "ann@example.org", dns, web.getter()));
  // The first URL has no page, so discovery must go on to the well-known one; both are asked, in
  // this order.
  EXPECT_EQ(web.asked, (std::vector<std::string>{kFirstURL, kSecondURL}));
  for (const char* bad : {"ann@localhost", "ann@exa_mple.org", "not an address", ""}) {
    FakeResolver d2;
    auto e = Discover(Context::Background(), bad, d2, web.getter());
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().text(), "not an email address") << bad;
    // A bad address is refused before any DNS question goes out.
    EXPECT_TRUE(d2.asked.empty());
  }
}

TEST(Discover, SRVRecords) {
  FakeResolver dns;
  FakeWeb web;
  // The first host has an underscore and is skipped. The second is taken, lower-cased and without
  // its final dot.
  dns.srv["_imaps._tcp.example.org"] = {{"bad_host.example.org.", 993, 0, 0}, {"IMAP.example.org.", 993, 1, 0}};
  // Port 587 is not accepted for the implicit-TLS submissions service, so this record is passed
  // over. The submission records follow, where port 0 is unusable and 2525 wins.
  dns.srv["_submissions._tcp.example.org"] = {{"smtps.example.org.", 587, 0, 0}};
  dns.srv["_submission._tcp.example.org"] = {{"smtp.example.org.", 0, 0, 0}, {"smtp.example.org.", 2525, 1, 0}};
  auto r = Discover(Context::Background(), "ann@example.org", dns, web.getter());
  ASSERT_OK(r);
  Discovery want;
  // Fills just the Servers part of the result; the other fields keep their defaults, so the
  // comparison also shows that no preset was set.
  static_cast<Servers&>(want) = Servers{"imap.example.org", 993, true, "smtp.example.org", 2525, true};
  want.Source = "DNS SRV";
  EXPECT_EQ(*r, want);

  // With a usable port this service is preferred to the submission record, which is still there
  // with 2525.
  dns.srv["_submissions._tcp.example.org"] = {{"smtps.example.org.", 465, 0, 0}};
  EXPECT_EQ(Discover(Context::Background(), "ann@example.org", dns, web.getter())->SMTPPort, 465);

  // "." ends the SRV source even with records after it.
  dns.srv["_imaps._tcp.example.org"] = {{".", 0, 0, 0}, {"imap.example.org.", 993, 1, 0}};
  auto none = Discover(Context::Background(), "ann@example.org", dns, web.getter());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no server settings published");

  // Without a submission record the exchangers are tried next.
  dns.srv["_imaps._tcp.example.org"] = {{"imap.example.org.", 993, 0, 0}};
  dns.srv.erase("_submission._tcp.example.org");
  dns.srv.erase("_submissions._tcp.example.org");
  // In capitals and with a final dot, so the match has to ignore both.
  dns.mx["example.org"] = {{"ASPMX.L.GOOGLE.COM.", 1}};
  auto g = Discover(Context::Background(), "ann@example.org", dns, web.getter());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Preset, "Gmail");
  EXPECT_EQ(g->Source, "MX records");
  EXPECT_EQ(g->IMAPHost, "imap.gmail.com");
}

// Each provider is known by the end of its exchanger's name. The last case, notgoogle.com, shows
// that the match must begin at a label boundary and not in the middle of a word.
TEST(Discover, MXPresets) {
  struct Case {
    std::string mx, preset;
  } cases[] = {{"alt1.gmail-smtp-in.l.google.com.", "Gmail"},
               {"googlemail.com", "Gmail"},
               {"example-org.mail.protection.outlook.com.", "Outlook"},
               {"mx01.mail.icloud.com.", "iCloud"},
               {"mta5.am0.yahoodns.net.", "Yahoo"},
               {"notgoogle.com.", ""}};
  for (const auto& c : cases) {
    FakeResolver dns;
    FakeWeb web;
    // An unknown exchanger comes first, so the search has to look past it to the second entry.
    dns.mx["example.org"] = {{"mx.other.example.", 5}, {c.mx, 10}};
    auto r = Discover(Context::Background(), "ann@example.org", dns, web.getter());
    if (c.preset.empty()) {
      EXPECT_FALSE(r) << c.mx;
      continue;
    }
    ASSERT_OK(r) << c.mx << ": ";
    EXPECT_EQ(r->Preset, c.preset);
    EXPECT_EQ(r->SMTPPort, 587);
    // A recognised exchanger settles the matter, and no document is fetched.
    EXPECT_TRUE(web.asked.empty());
  }
}

TEST(Discover, FailureEndings) {
  FakeResolver dns;
  FakeWeb web;
  auto r = Discover(Context::Background(), "ann@example.org", dns, web.getter());
  EXPECT_EQ(r.error().text(), "no server settings published");
  // Not kNotFound, so it counts as a failed lookup and is reported, where the missing records
  // above ended in "no server settings published".
  dns.mx_error = Error("lookup example.org: server misbehaving");
  r = Discover(Context::Background(), "ann@example.org", dns, web.getter());
  EXPECT_EQ(r.error().text(), "look up MX for example.org: lookup example.org: server misbehaving");
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel();
  // A new resolver without mx_error, so the failure can come only from the cancelled context.
  FakeResolver d2;
  r = Discover(ctx, "ann@example.org", d2, web.getter());
  ASSERT_THAT(r, FailsWith(kCanceled));
}

TEST(Autoconfig, DocumentRules) {
  auto r = parseAutoconfig(kDoc, "ann@example.org");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->IMAPHost, "imap.example.org");
  EXPECT_EQ(r->IMAPPort, 993);
  EXPECT_EQ(r->Username, "ann");
  EXPECT_EQ(r->SMTPHost, "smtp2.example.org");
  EXPECT_EQ(r->SMTPPort, 587);

  // Wraps one incoming and one outgoing server in a minimal document, so each bad case differs
  // from the good one in a single place.
  auto doc = [](std::string in, std::string out) {
    return "<c><emailProvider><incomingServer type=\"imap\">" + in + "</incomingServer><outgoingServer type=\"smtp\">" +
           out + "</outgoingServer></emailProvider></c>";
  };
  const std::string goodIn = "<hostname>i.example.org</hostname><port>993</port><socketType>SSL</socketType>";
  const std::string goodOut = "<hostname>s.example.org</hostname><port>465</port><socketType>SSL</socketType>";
  EXPECT_TRUE(parseAutoconfig(doc(goodIn, goodOut), "a@example.org"));
  // A username equal to the full address is left empty, so a value appears only when the login
  // differs from the address.
  EXPECT_EQ(parseAutoconfig(doc(goodIn + "<username>%EMAILADDRESS%</username>", goodOut), "a@example.org")->Username, "");
  // One flaw per row, labelled by why for the failure message. OAuth2 as the only method is
  // refused, while the document at the top passes because it offers a password as well; 70000 lies
  // above the highest port, 65535.
  struct Bad {
    std::string in, out, why;
  } bad[] = {
      {"<hostname>i.example.org</hostname><port>143</port><socketType>STARTTLS</socketType>", goodOut, "imap starttls"},
      {goodIn, "<hostname>s.example.org</hostname><port>465</port><socketType>STARTTLS</socketType>", "starttls 465"},
      {goodIn + "<authentication>OAuth2</authentication>", goodOut, "oauth only"},
      {"<hostname>i.example.org</hostname><port>imap</port><socketType>SSL</socketType>", goodOut, "port not a number"},
      {"<hostname>i.example.org</hostname><port>70000</port><socketType>SSL</socketType>", goodOut, "port range"},
      {"<hostname>i_x.example.org</hostname><port>993</port><socketType>SSL</socketType>", goodOut, "host"},
  };
  for (const auto& b : bad) EXPECT_FALSE(parseAutoconfig(doc(b.in, b.out), "a@example.org")) << b.why;
  // A port that is not a number spoils the document even in a later provider.
  std::string two = doc(goodIn, goodOut);
  // The closing root tag is 4 characters long, so the second provider lands just inside it and the
  // XML stays well formed.
  two.insert(two.size() - 4, "<emailProvider><incomingServer type=\"imap\"><port>x</port></incomingServer></emailProvider>");
  EXPECT_FALSE(parseAutoconfig(two, "a@example.org"));
}

TEST(Xml, RefusesDeclarationsAndReadsEntities) {
  // A document type declaration is refused outright, so entities defined by a document are never
  // expanded.
  EXPECT_FALSE(ParseXml("<!DOCTYPE x [<!ENTITY a \"b\">]><x>&a;</x>"));
  EXPECT_FALSE(ParseXml("<x>&unknown;</x>"));
  EXPECT_FALSE(ParseXml("<x><y></x>"));
  EXPECT_FALSE(ParseXml(std::string(100, '<') ));
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "<a>";
  EXPECT_FALSE(ParseXml(deep));
  // Covers the accepted forms together: a named entity gives <, hex 41 gives A, decimal 66 gives
  // B, and the CDATA text is taken as it stands, hence "<AB<c>". The ns prefix is dropped from the
  // name.
  auto ok = ParseXml("<?xml version='1.0'?><ns:x a='1 &amp; 2'>&lt;&#x41;&#66;<![CDATA[<c>]]></ns:x>");
  ASSERT_OK(ok);
  EXPECT_EQ(ok->Name, "x");
  EXPECT_EQ(ok->Attrs.at("a"), "1 & 2");
  EXPECT_EQ(ok->Text, "<AB<c>");
}

TEST(HTTPSGetter, RedirectsStatusAndSize) {
  const auto& ca = lp::test::SharedTestCA();
  // The hop paths form one chain that can be entered at two points: hop1 reaches the document
  // after two redirects and hop3 after three, which is one too many.
  lp::test::HttpServer srv(
      [](const lp::test::HttpRequest& req, lp::test::HttpResponder& w) {
        if (req.Path == "/plain") return w.Redirect(302, "http://example.test/doc");
        if (req.Path == "/hop1") return w.Redirect(302, "/hop2");
        if (req.Path == "/hop2") return w.Redirect(302, "/doc");
        if (req.Path == "/hop3") return w.Redirect(302, "/hop1");
        if (req.Path == "/doc") return w.Reply(200, "<doc/>");
        // 500 bytes over 1 MiB, to show where the getter stops reading.
        if (req.Path == "/big") return w.Reply(200, std::string((1 << 20) + 500, 'x'));
        w.Reply(404, "no");
      },
      {.CertFile = ca.CertFile, .KeyFile = ca.KeyFile});
  http::Options o;
  o.ExtraCAFile = ca.CAFile;
  auto get = NewHTTPSGetter(o);
  // Each request gets its own bound: TLS handshakes are slow on a loaded machine.
  auto ctx = [] { return Context::Background().WithTimeout(std::chrono::seconds(60)); };
  const std::string base = srv.url();
  EXPECT_EQ(*get(ctx(), base + "/hop1"), "<doc/>");
  auto three = get(ctx(), base + "/hop3");
  ASSERT_FALSE(three);
  EXPECT_NE(three.error().text().find("too many autoconfig redirects"), std::string::npos) << three.error().text();
  auto plain = get(ctx(), base + "/plain");
  ASSERT_FALSE(plain);
  // Searched for within the text, since the getter's message may come wrapped in more.
  EXPECT_NE(plain.error().text().find("autoconfig redirect left HTTPS"), std::string::npos) << plain.error().text();
  EXPECT_EQ(get(ctx(), base + "/missing").error().text(), "GET " + base + "/missing: 404 Not Found");
  auto big = get(ctx(), base + "/big");
  ASSERT_OK(big);
  // An oversized body is cut at 1 MiB and returned as a success, not refused; 1,049,076 bytes sent
  // become 1,048,576.
  EXPECT_EQ(big->size(), 1u << 20);
}

}  // namespace
}  // namespace lp::autodiscover
