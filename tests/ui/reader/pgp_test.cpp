// The PGP line of the reader, the verdict texts and the decoded body.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "imap/session_pool.h"
#include "plugin/manager.h"
#include "plugin/plugin_fixture.h"
#include "screen_fixture.h"
#include "support/status.h"
#include "tui/style/text.h"
#include "ui/list/list_record.h"
#include "ui/model/plugin_msgs.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/reader/content.h"
#include "ui/reader/pgp_reader.h"
#include "ui/reader/pgp_state.h"
#include "ui/reader/reader_state.h"
#include "ui/reader/render.h"

namespace lp::ui {
namespace {

using testing::Screen;

PgpView view(std::string status, bool encrypted, std::string signer, std::string fingerprint = "") {
  PgpView v;
  v.Status = std::move(status);
  v.Encrypted = encrypted;
  v.Signer = std::move(signer);
  v.Fingerprint = std::move(fingerprint);
  return v;
}

// The verdict comes from the PGP reading itself (its wording is tested
// there); the reader adds the sender and draws the tone.
TEST(ReaderPGP, VerdictsCompareTheSignerWithFrom) {
  using pgpmail::Tone;
  struct Case {
    PgpView v;
    const char* from;
    std::string text;
    Tone tone;
  };
  const Case cases[] = {
      {view("good", true, "Ann <ann@example.com>"), "Ann <ann@example.com>",
       "PGP: decrypted · good signature from Ann <ann@example.com>", Tone::Normal},
      {view("good", false, "Mallory <mallory@evil.example>"), "Bank CEO <ceo@bank.example>",
       "PGP: good signature from Mallory <mallory@evil.example>, but the key is not the sender's (ceo@bank.example)",
       Tone::Warning},
      {view("bad", false, "Ann"), "ann@example.com", "PGP: BAD SIGNATURE: the message may have been altered",
       Tone::Alert},
      {view("none", true, "Ann"), "ann@example.com", "PGP: decrypted · not signed", Tone::Normal},
  };
  for (const auto& c : cases) {
    const auto verdict = pgpVerdict(c.v, c.from);
    EXPECT_EQ(verdict.Text, c.text);
    EXPECT_EQ(verdict.Tone, c.tone) << c.text;
  }

  // A signer that is not the sender is drawn in the warning colour.
  const tui::Profile profile = tui::ColorProfile();
  tui::SetColorProfile(tui::Profile::kTrueColor);
  Screen s;
  db::Message msg = db::MessageOf(s.m.list->messages[0]);
  msg.From = "Bank CEO <ceo@bank.example>";
  const int B = s.m.contentBodyWidth();
  // The foreground's parameters ("38;2;r;g;b"), found also inside a
  // sequence that sets the background too.
  auto colourOf = [](const tui::Color& c) {
    const std::string x = tui::Style().Foreground(c).Render("x");
    return x.substr(2, x.find('m') - 2);
  };
  const std::string warning = colourOf(s.m.styles.Theme.WarningColor());
  s.m.pgp->entries[msg.ID].view = view("good", false, "Mallory <mallory@evil.example>");
  EXPECT_NE(pgpStatusLine(s.m, B, msg).find(warning), std::string::npos);
  s.m.pgp->entries[msg.ID].view = view("good", false, "Bank CEO <ceo@bank.example>");
  EXPECT_EQ(pgpStatusLine(s.m, B, msg).find(warning), std::string::npos);
  tui::SetColorProfile(profile);
}

TEST(ReaderPGP, StatusLineFollowsTheEntryAndReachesTheLayout) {
  Screen s;
  db::Message msg = db::MessageOf(s.m.list->messages[0]);
  msg.BodyText = "-----BEGIN PGP SIGNED MESSAGE-----\nhello";
  const int B = s.m.contentBodyWidth();
  // Protected, but no plugin that may read raw mail: no line.
  s.m.reader->contentMessageID = msg.ID;
  EXPECT_EQ(pgpStatusLine(s.m, B, msg), "");
  EXPECT_TRUE(pgpLooksProtected({}, msg));
  db::Attachment sig;
  sig.ContentType = "Application/PGP-Signature";
  db::Message plain = db::MessageOf(s.m.list->messages[1]);
  EXPECT_TRUE(pgpLooksProtected({sig}, plain));
  EXPECT_FALSE(pgpLooksProtected({}, plain));

  s.m.pgp->entries[msg.ID].pending = true;
  EXPECT_EQ(TrimASCII(tui::Strip(pgpStatusLine(s.m, B, msg))), "PGP: working…");
  s.m.pgp->entries[msg.ID] = {false, "couldn't fetch the message: \x1b[31mgone", std::nullopt};
  std::string failed = pgpStatusLine(s.m, B, msg);
  EXPECT_EQ(TrimASCII(tui::Strip(failed)), "PGP: couldn't fetch the message: [31mgone");
  EXPECT_LE(tui::Width(failed), B + 1);

  PgpView decoded = view("good", true, "Ann");
  decoded.BodyText = "the secret text";
  decoded.AttachmentNames = {"a.pdf", "b.png"};
  s.m.pgp->entries[msg.ID] = {false, "", decoded, "folder \"gpg\", id gpg"};
  // The body is reflowed: compare with runs of blanks and line breaks as one space.
  std::string content;
  const std::string tagRow = renderContentMessageTags(s.m, s.m.contentBodyWidth(), msg);
  for (char c : tui::Strip(renderMessageContentLayout(s.m, msg, tagRow).content)) {
    const bool blank = c == ' ' || c == '\n';
    if (!blank || content.empty() || content.back() != ' ') content += blank ? ' ' : c;
  }
  // The verdict names the plugin that gave it.
  EXPECT_NE(content.find("PGP (folder \"gpg\", id gpg): decrypted · good signature from Ann"), std::string::npos)
      << content;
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

// The body cache tells decoded bodies apart by their own size, so a new
// decoded text is drawn even when the stored message did not change.
TEST(ReaderPGP, TheCachedBodyFollowsTheDecodedText) {
  Screen s;
  db::Message msg = db::MessageOf(s.m.list->messages[0]);
  ASSERT_NE(msg.ID, 0);
  const int W = s.m.contentBodyWidth();
  auto shown = [&] { return tui::Strip(renderMessageForDisplay(s.m, msg, W)->body); };
  PgpView v = view("good", true, "Ann");
  v.BodyText = "first text";
  s.m.pgp->entries[msg.ID] = {false, "", v};
  EXPECT_NE(shown().find("first text"), std::string::npos);
  v.BodyText = "the second decoded text";
  s.m.pgp->entries[msg.ID] = {false, "", v};
  EXPECT_NE(shown().find("the second decoded text"), std::string::npos) << shown();
}

// A screen whose registry holds the given plugins (id → permission lines).
using PluginList = std::vector<std::pair<std::string, std::string>>;
struct PGPScreen : Screen {
  lp::test::TempDir dir;
  explicit PGPScreen(const PluginList& plugins) {
    for (const auto& [id, perms] : plugins)
      lp::test::WritePlugin(dir.path(), id, lp::test::ManifestText(id, "[permissions]\n" + perms),
                            lp::test::PyScript("reply()"));
    auto [mgr, st] = plugin::Discover(dir.path());
    EXPECT_TRUE(st.has_value());
    m.plugins->manager = mgr;
    m.cfg.Accounts[0].IMAPHost = "imap.example.org";
  }
};

// The only plugin that may do it, else the one the user chose: a plugin
// that merely sorts first is never taken.
TEST(ReaderPGP, ThePluginIsTheOnlyOneOrTheChosenOne) {
  PGPScreen s(PluginList{{"a-meta", "message_metadata = true"}, {"b-raw", "message_raw = true"},
                        {"c-both", "message_raw = true\nmessage_compose = true"}});
  EXPECT_EQ(pgpReaderPlugin(s.m), "");
  EXPECT_TRUE(pgpChoiceNeeded(s.m, &plugin::Permissions::MessageRaw));
  EXPECT_EQ(pgpComposePlugin(s.m), "c-both");
  db::Message msg = db::MessageOf(s.m.list->messages[0]);
  msg.UID = 7;
  (void)startPGPDecode(s.m, msg);
  EXPECT_EQ(s.m.statusMsg, "Several plugins can do PGP: choose one in the plugin list (p)");
  // Nor does an encrypted body say there is no plugin to read it.
  EXPECT_EQ(pgpCallout(s.m),
            "This message is PGP-encrypted. Several plugins can do PGP: choose one in the plugin list (p).");

  s.m.plugins->pgpChoice = "c-both";  // as the plugin list's p records it
  EXPECT_EQ(pgpReaderPlugin(s.m), "c-both");
  EXPECT_TRUE(pgpPluginLoaded(s.m));
  PGPScreen none(PluginList{{"a-meta", "message_metadata = true"}});
  EXPECT_EQ(pgpReaderPlugin(none.m), "");
  EXPECT_FALSE(pgpPluginLoaded(none.m));
  EXPECT_EQ(pgpCallout(s.m), "This message is PGP-encrypted. Press D to decrypt it.");
}

// A plugin dropped in under the real one's name is named by its folder and
// id, in the verdict as in the plugin list.
TEST(ReaderPGP, TheVerdictNamesThePluginByFolderAndID) {
  PGPScreen s(PluginList{});
  lp::test::WritePlugin(s.dir.path(), "dropped-in",
                        "id = \"evil\"\nname = \"PGP (GnuPG)\"\napi = 1\ncommand = \"run\"\n[permissions]\n"
                        "message_raw = true\n",
                        lp::test::PyScript("reply()"));
  auto [mgr, st] = plugin::Discover(s.dir.path());
  ASSERT_TRUE(st.has_value());
  s.m.plugins->manager = mgr;
  db::Message msg = db::MessageOf(s.m.list->messages[0]);
  msg.UID = 7;
  ASSERT_FALSE(startPGPDecode(s.m, msg) == nullptr);
  ASSERT_TRUE(s.m.pgp->entries[msg.ID].pending) << s.m.statusMsg;
  PgpView decoded = view("good", false, "Ann");
  (void)handlePGPDecoded(s.m, msg.ID, std::make_shared<const PgpView>(decoded), std::nullopt);
  s.m.reader->contentMessageID = msg.ID;
  const std::string line(TrimASCII(tui::Strip(pgpStatusLine(s.m, 400, msg))));
  EXPECT_TRUE(line.starts_with("PGP (folder \"dropped-in\", id evil): good signature from Ann")) << line;
  EXPECT_EQ(line.find("GnuPG"), std::string::npos);
}

TEST(ReaderPGP, StartingADecode) {
  PGPScreen s(PluginList{{"gpg", "message_raw = true"}});
  db::Message msg = db::MessageOf(s.m.list->messages[0]);
  msg.UID = 7;

  PGPScreen bare(PluginList{{"meta", "message_metadata = true"}});
  EXPECT_FALSE(startPGPDecode(bare.m, msg) == nullptr);  // the status clear
  EXPECT_EQ(bare.m.statusMsg, "No PGP plugin installed (it must declare the message_raw permission)");
  EXPECT_TRUE(bare.m.statusErr);
  EXPECT_TRUE(bare.m.pgp->entries.empty());

  struct Case {
    const char* name;
    uint32_t uid;
    int64_t mailbox;
    std::string host;
  } unreachable[] = {
      {"never on the server", 0, 10, "imap.example.org"},
      {"mailbox not loaded", 7, 99, "imap.example.org"},
      {"account without IMAP host", 7, 10, " "},
  };
  for (const auto& c : unreachable) {
    db::Message x = msg;
    x.UID = c.uid;
    x.MailboxID = c.mailbox;
    s.m.cfg.Accounts[0].IMAPHost = c.host;
    s.m.statusMsg.clear();
    (void)startPGPDecode(s.m, x);
    EXPECT_EQ(s.m.statusMsg, "PGP: this message can't be fetched from a server") << c.name;
    EXPECT_TRUE(s.m.pgp->entries.empty()) << c.name;
  }
  s.m.cfg.Accounts[0].IMAPHost = "imap.example.org";

  // A second press while the first runs starts nothing.
  s.m.pgp->entries[msg.ID] = {false, "earlier failure", std::nullopt};
  EXPECT_TRUE(startPGPDecode(s.m, msg) != nullptr);
  EXPECT_TRUE(s.m.pgp->entries[msg.ID].pending);
  EXPECT_EQ(s.m.pgp->entries[msg.ID].err, "");
  EXPECT_TRUE(startPGPDecode(s.m, msg) == nullptr);
}

TEST(ReaderPGP, DecodedResultsAndTheHint) {
  PGPScreen s(PluginList{{"gpg", "message_raw = true"}});
  db::Message msg = db::MessageOf(s.m.list->filteredMessages[0]);
  msg.BodyText = "quoted: -----BEGIN PGP MESSAGE----- ...";
  db::KeepWhole(s.m.list->filteredMessages[0], std::make_shared<const db::Message>(msg));
  // Showing the message draws the hint line in the reader.
  setViewportMessage(s.m, msg);
  EXPECT_EQ(s.m.reader->contentMessageID, msg.ID);
  EXPECT_NE(tui::Strip(s.m.reader->viewport.View()).find("PGP-protected message. Press D to decrypt or verify."),
            std::string::npos)
      << tui::Strip(s.m.reader->viewport.View());
  const int B = s.m.contentBodyWidth();
  EXPECT_TRUE(pgpHintApplies(s.m));
  EXPECT_EQ(TrimASCII(tui::Strip(pgpStatusLine(s.m, B, msg))), "PGP-protected message. Press D to decrypt or verify.");

  s.m.pgp->entries[msg.ID].pending = true;
  EXPECT_FALSE(pgpHintApplies(s.m));

  // A failure shows after "PGP: " and leaves the key available.
  (void)handlePGPDecoded(s.m, msg.ID, nullptr, Error("this message has no PGP-protected part"));
  EXPECT_EQ(TrimASCII(tui::Strip(pgpStatusLine(s.m, B, msg))), "PGP: this message has no PGP-protected part");
  EXPECT_TRUE(pgpHintApplies(s.m));

  auto v = std::make_shared<PgpView>(view("expired", false, ""));
  v->BodyText = "the real text";
  (void)handlePGPDecoded(s.m, msg.ID, v, std::nullopt);
  EXPECT_FALSE(pgpHintApplies(s.m));
  std::string line = pgpStatusLine(s.m, B, msg);
  EXPECT_EQ(TrimASCII(tui::Strip(line)), "PGP: signature from an expired key");
  EXPECT_EQ(pgpOverlay(s.m, msg).BodyText, "the real text");

  // The shown message must be in the list for the hint.
  s.m.reader->contentMessageID = 4242;
  s.m.pgp->entries.clear();
  EXPECT_FALSE(pgpHintApplies(s.m));
}

TEST(ReaderPGP, DecodeCommandReportsAFailedFetch) {
  auto pool = std::make_shared<imap::SessionPool>();
  pool->Connect = [](const Context&, const config::AccountConfig&) -> Result<std::shared_ptr<imap::Client>> {
    return Fail("dial tcp: connection refused");
  };
  config::AccountConfig acct;
  acct.IMAPHost = "imap.example.org";
  tui::Msg out = pgpDecodeCmd(Context::Background(), pool, acct, "INBOX", 7, 101, nullptr, "gpg")();
  const auto* r = out.as<PGPDecodedMsg>();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->MessageID, 101);
  EXPECT_FALSE(r->View);
  ASSERT_TRUE(r->Err);
  EXPECT_TRUE(r->Err->text().starts_with("couldn't fetch the message: ")) << r->Err->text();
  EXPECT_NE(r->Err->text().find("connection refused"), std::string::npos) << r->Err->text();
  pool->Close();
}

}  // namespace
}  // namespace lp::ui
