// The PGP line of the reader, the verdict texts and the decoded body.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "screen_fixture.h"
#include "tui/style/text.h"
#include "ui/reader/content.h"
#include "ui/reader/pgp_reader.h"

namespace lp::ui {
namespace {

using testing::Screen;

pgpView view(std::string status, bool encrypted, std::string signer, std::string fingerprint = "") {
  pgpView v;
  v.Status = std::move(status);
  v.Encrypted = encrypted;
  v.Signer = std::move(signer);
  v.Fingerprint = std::move(fingerprint);
  return v;
}

TEST(ReaderPGP, Verdicts) {
  struct Case {
    pgpView v;
    std::string text;
    bool alert;
  };
  const Case cases[] = {
      {view("good", true, "Ann <ann@example.com>"), "PGP: decrypted · good signature from Ann <ann@example.com>", false},
      {view("good", false, ""), "PGP: good signature from ", false},
      {view("good", false, "", "ABCD 1234"), "PGP: good signature from ABCD 1234", false},
      {view("bad", false, "Ann"), "PGP: BAD SIGNATURE: the message may have been altered", true},
      {view("expired", false, ""), "PGP: signature from an expired key", true},
      {view("expired", true, "Bob"), "PGP: decrypted · signature from an expired key (Bob)", true},
      {view("unknown_key", false, "", "FFFF"), "PGP: signed with a key you don't have (FFFF)", false},
      {view("none", true, "Ann"), "PGP: decrypted · not signed", false},
      {view("", false, ""), "PGP: not signed", false},
  };
  for (const auto& c : cases) {
    auto [text, alert] = describePGP(c.v);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(alert, c.alert) << c.text;
  }
}

TEST(ReaderPGP, StatusLineFollowsTheEntryAndReachesTheLayout) {
  Screen s;
  db::Message msg = s.m.list.messages[0];
  msg.BodyText = "-----BEGIN PGP SIGNED MESSAGE-----\nhello";
  const int B = s.m.contentBodyWidth();
  // Protected, but no plugin that may read raw mail: no line.
  s.m.reader.contentMessageID = msg.ID;
  EXPECT_EQ(pgpStatusLine(s.m, B, msg), "");
  EXPECT_TRUE(pgpLooksProtected({}, msg));
  db::Attachment sig;
  sig.ContentType = "Application/PGP-Signature";
  db::Message plain = s.m.list.messages[1];
  EXPECT_TRUE(pgpLooksProtected({sig}, plain));
  EXPECT_FALSE(pgpLooksProtected({}, plain));

  s.m.pgp.entries[msg.ID].pending = true;
  EXPECT_EQ(TrimASCII(tui::Strip(pgpStatusLine(s.m, B, msg))), "PGP: working…");
  s.m.pgp.entries[msg.ID] = {false, "couldn't fetch the message: \x1b[31mgone", std::nullopt};
  std::string failed = pgpStatusLine(s.m, B, msg);
  EXPECT_EQ(TrimASCII(tui::Strip(failed)), "PGP: couldn't fetch the message: [31mgone");
  EXPECT_LE(tui::Width(failed), B + 1);

  pgpView decoded = view("good", true, "Ann");
  decoded.BodyText = "the secret text";
  decoded.AttachmentNames = {"a.pdf", "b.png"};
  s.m.pgp.entries[msg.ID] = {false, "", decoded};
  // The body is reflowed: compare with runs of blanks and line breaks as one space.
  std::string content;
  for (char c : tui::Strip(renderMessageContentLayout(s.m, msg).content)) {
    const bool blank = c == ' ' || c == '\n';
    if (!blank || content.empty() || content.back() != ' ') content += blank ? ' ' : c;
  }
  EXPECT_NE(content.find("PGP: decrypted · good signature from Ann"), std::string::npos);
  EXPECT_NE(content.find("the secret text"), std::string::npos);
  EXPECT_NE(content.find("[Attachments inside the protected message are not available yet: a.pdf, b.png]"),
            std::string::npos);
  EXPECT_EQ(content.find("BEGIN PGP"), std::string::npos);
  // Other messages keep their stored text and show no line.
  EXPECT_EQ(pgpOverlay(s.m, plain).BodyText, plain.BodyText);
  EXPECT_EQ(pgpStatusLine(s.m, B, plain), "");
  EXPECT_EQ(pgpCallout(s.m),
            "This message is PGP-encrypted. Install a PGP plugin to read it: Settings → Plugins → b.");
}

}  // namespace
}  // namespace lp::ui
