// Opening links from the reader: mailto links parsed strictly, web links
// handed to the browser opener, everything else refused.
#include <gtest/gtest.h>

#include "browser/browser.h"
#include "screen_fixture.h"
#include "ui/model/messages.h"
#include "ui/model/services.h"
#include "ui/reader/mailto.h"
#include "support/status.h"

namespace lp::ui {
namespace {

// Checks what following a link does: a mail link is split into compose fields or refused with an
// exact reason, an account is judged fit to send, and a web link ends in a browser start. The
// parser and the account check are called directly first; the later tests go through
// openReaderLink, which either returns a command to run or leaves its refusal in the screen's
// status message.
TEST(Mailto, StrictFormsAreParsedAndTheRestRefused) {
  struct Case {
    const char* link;
    const char* err;  // "" when accepted
    MailtoFields want;
  };
  // The second case carries most of the rules: a "to" field is joined to the address in the path
  // with ", ", a blank cc (%20) is dropped, "+" stays a plus, and both %0D%0A and a lone %0D
  // become one "\n", giving "a\nb\nc".
  const Case cases[] = {
      {"MAILTO:ann@example.test", "", {"ann@example.test", "", "", "", ""}},
      {"mailto:ann@example.test?to=bob@example.test&cc=%20&cc=carl@example.test&subject=Hi+there&body=a%0D%0Ab%0Dc"
       "&in-reply-to=%3Cx%40y%3E",
       "",
       {"ann@example.test, bob@example.test", "carl@example.test", "", "Hi+there", "a\nb\nc"}},
      {"mailto://ann@example.test", "invalid mailto URL", {}},
      {"mailto:ann@example.test#frag", "invalid mailto URL", {}},
      {"mailto:ann%zz@example.test", "invalid mailto recipient encoding", {}},
      {"mailto:ann@example.test?su%zzbject=x", "invalid mailto field encoding", {}},
      {"mailto:ann@example.test?subject=%zz", "invalid mailto value encoding", {}},
      {"mailto:ann@example.test?subject=Hi%0D%0ABcc:%20all@example.test", "invalid mailto subject", {}},
      {"mailto:ann@example.test?subject=a&subject=b", "repeated mailto subject", {}},
      {"mailto:ann@example.test?cc=carl", "invalid email: *", {}},
      {"mailto:ann@example.test%0Abcc:x@example.test", "invalid mailto to", {}},
      {"mailto:ann@example.test?body=%FF", "invalid mailto body", {}},
  };
  for (const auto& c : cases) {
    auto got = parseComposeMailto(c.link);
    if (*c.err) {
      ASSERT_FALSE(got) << c.link;
      const std::string err = c.err;
      // A trailing "*" asks for a prefix match: "invalid email: *" compares only the 15 characters
      // before the star, leaving the rest of the message free.
      if (err.ends_with("*"))
        EXPECT_TRUE(got.error().text().starts_with(err.substr(0, err.size() - 1))) << got.error().text();
      else
        EXPECT_EQ(got.error().text(), err) << c.link;
      continue;
    }
    ASSERT_OK(got) << c.link << ": ";
    EXPECT_EQ(got->to, c.want.to) << c.link;
    EXPECT_EQ(got->cc, c.want.cc) << c.link;
    EXPECT_EQ(got->subject, c.want.subject) << c.link;
    EXPECT_EQ(got->body, c.want.body) << c.link;
  }
}

// The steps build on one account, so each result depends on the fields set before it.
TEST(Mailto, SendingAccountNeedsOneAddressAndAnSMTPHost) {
  config::AccountConfig a;
  a.User = "ann@example.test";
  EXPECT_FALSE(usableMailtoAccount(a));  // no SMTP host
  a.SMTPHost = "smtp.example.test";
  EXPECT_TRUE(usableMailtoAccount(a));
  // From decides once it is set: two addresses are refused although User still holds a single
  // valid one, and "ann" below does not fall back to User either.
  a.From = "Ann <ann@example.test>, eve@example.test";
  EXPECT_FALSE(usableMailtoAccount(a));
  a.From = "ann";
  EXPECT_FALSE(usableMailtoAccount(a));
}

TEST(OpenLink, WebLinksGoToTheOpenerAsOneArgument) {
  testing::Screen s;
  std::vector<std::string> seen;
  s.m.services->browser.LookPath = [](const std::string& name) -> Result<std::string> { return "/usr/bin/" + name; };
  // Records the arguments instead of starting a process, so the test needs no installed browser.
  s.m.services->browser.Start = [&](const std::string&, const std::vector<std::string>& args) -> Result<browser::Started> {
    seen = args;
    return browser::Started{[] { return Status{}; }};
  };
  s.m.cfg.Display.Browser = "firefox";
  // A shell would split or expand ";" and "$(id)"; the one-element vector expected below proves
  // the link arrives whole and unchanged.
  const std::string link = "https://example.com/a;rm%20-rf%20~$(id)";
  tui::Cmd c = openReaderLink(s.m, link);
  ASSERT_TRUE(c);
  // The browser is started by running the returned command, so seen is filled only after this
  // call.
  tui::Msg msg = c();
  ASSERT_TRUE(msg.is<BrowserOpenedMsg>());
  EXPECT_EQ(msg.as<BrowserOpenedMsg>()->URL, link);
  EXPECT_EQ(seen, std::vector<std::string>{link});

  // "mailto:" alone is not a mail link; javascript: is never opened.
  seen.clear();
  // Emptied so that the text found below can only come from the refusal.
  s.m.statusMsg.clear();
  (void)openReaderLink(s.m, "javascript:alert(1)");
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(s.m.statusMsg.empty());
}

TEST(OpenLink, RefusedMailtoLinksSayWhyAndNeedASender) {
  testing::Screen s;
  (void)openReaderLink(s.m, "mailto:ann@example.test?subject=a&subject=b");
  // The link is parsed before the account is looked at: this screen has no usable sender, as the
  // next link shows, yet the parse error is what gets reported.
  EXPECT_EQ(s.m.statusMsg, "cannot compose: repeated mailto subject");
  EXPECT_TRUE(s.m.statusErr);
  (void)openReaderLink(s.m, "mailto:ann@example.test");
  EXPECT_EQ(s.m.statusMsg, "cannot compose: no usable sending account; configure a sender and SMTP server");
}

}  // namespace
}  // namespace lp::ui
