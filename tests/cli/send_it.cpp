// send --yes --send-now against the loopback SMTP server and Dovecot: the
// message arrives in the recipient's inbox, a Sent copy is filed, and the
// row's recorded state is what the command reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/base64.h"
#include "base/fs.h"
#include "base/utf8.h"
#include "mime/encoded_word.h"
#include "cli_support.h"
#include "support/status.h"
#include "support/mail_servers.h"

namespace lp::clitest {
namespace {

using nlohmann::json;

TEST(SendNow, MessageArrivesWithItsSentCopy) {
  Home h;
  std::string prefix = test::RequiredSetting("LP_TEST_ANYUSER_PREFIX") + "send-";
  std::string sender = test::UniqueMailUser(prefix), recipient = test::UniqueMailUser(prefix);
  h.WriteConfig("[[account]]\nid = \"" + AccountID('e') + "\"\nname = \"Sender\"\nprovider = \"Custom\"\n" +
                "auth_method = \"password\"\nuser = \"" + sender + "\"\npassword = \"" +
                test::RequiredSetting("LP_TEST_ANYUSER_PASS") + "\"\nfrom = \"Sender <" + sender +
                "@example.test>\"\nsignature = \"Sent from the test\"\n" +
                "imap_host = \"127.0.0.1\"\nimap_port = " + test::RequiredSetting("LP_TEST_IMAPS_PORT") +
                "\nimap_tls = true\nsmtp_host = \"127.0.0.1\"\nsmtp_port = " +
                test::RequiredSetting("LP_TEST_SMTP_PORT") + "\nsmtp_tls = true\n");
  {
    auto store = h.Store();
    AddFolder(*store, AccountID('e'), "Sender", "INBOX");
    AddFolder(*store, AccountID('e'), "Sender", "Sent");
    EXPECT_OK(store->Close());
  }
  std::string att = h.home() + "/report.csv";
  test::WriteTextFile(att, "a,b\n1,2\n", 0600);
  Exit r = h.Larkpost({"send", "--yes", "--send-now", "--json", "--to", recipient + "@example.test", "--subject",
                       "Scripted hello", "--attach", att},
                      {"LARKPOST_EXTRA_CA_FILE=" + test::RequiredSetting("LP_TEST_CA_FILE")},
                      "Body from **stdin**\n");
  ASSERT_EQ(r.Code, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Err, "");
  json data = Envelope(r)["data"];
  EXPECT_EQ(data["state"], "sent");
  EXPECT_EQ(data["account_id"], AccountID('e'));

  auto inbox = WaitForMail(recipient, "", 1);
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_NE(inbox[0].find("Subject: Scripted hello"), std::string::npos);
  EXPECT_NE(inbox[0].find("Body from **stdin**"), std::string::npos) << "the text part is sent as written";
  EXPECT_NE(inbox[0].find("<strong>stdin</strong>"), std::string::npos) << "the HTML part is rendered";
  EXPECT_NE(inbox[0].find("Sent from the test"), std::string::npos) << "the signature is on by default";
  EXPECT_NE(inbox[0].find("report.csv"), std::string::npos);
  EXPECT_EQ(WaitForMail(sender, "Sent", 1).size(), 1u);

  auto store = h.Store();
  auto row = store->GetOutbox(data["id"].get<int64_t>());
  EXPECT_OK(store->Close());
  ASSERT_OK(row);
  EXPECT_EQ(row->State, "sent");
}

// A fresh setup: the store has never seen the account (no client sync),
// yet the send files its Sent copy, found through the server's folder list,
// and says so; with the IMAP server out of reach the envelope says the copy
// failed, in fields a script can read.
class FreshSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string prefix = test::RequiredSetting("LP_TEST_ANYUSER_PREFIX") + "fresh-";
    sender_ = test::UniqueMailUser(prefix);
    recipient_ = test::UniqueMailUser(prefix);
  }
  void Configure(const std::string& imapPort, const char* smtpPort = "LP_TEST_SMTP_PORT") {
    h_.WriteConfig("[[account]]\nid = \"" + AccountID('f') + "\"\nname = \"Fresh\"\nprovider = \"Custom\"\n" +
                   "auth_method = \"password\"\nuser = \"" + sender_ + "\"\npassword = \"" +
                   test::RequiredSetting("LP_TEST_ANYUSER_PASS") + "\"\nfrom = \"Fresh Sender <" + sender_ +
                   "@example.test>\"\nimap_host = \"127.0.0.1\"\nimap_port = " + imapPort +
                   "\nimap_tls = true\nsmtp_host = \"127.0.0.1\"\nsmtp_port = " +
                   test::RequiredSetting(smtpPort) + "\nsmtp_tls = true\n");
  }
  Exit SendNow() {
    return h_.Larkpost({"send", "--yes", "--send-now", "--json", "--no-signature", "--to",
                        "Recipient <" + recipient_ + "@example.test>", "--subject", "First send", "--body", "Hi"},
                       {"LARKPOST_EXTRA_CA_FILE=" + test::RequiredSetting("LP_TEST_CA_FILE")});
  }
  Home h_;
  std::string sender_, recipient_;
};

TEST_F(FreshSetup, SendNowFindsTheSentFolderOnTheServer) {
  Configure(test::RequiredSetting("LP_TEST_IMAPS_PORT"));
  Exit r = SendNow();
  ASSERT_EQ(r.Code, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Err, "");
  json data = Envelope(r)["data"];
  EXPECT_EQ(data["state"], "sent");
  EXPECT_EQ(data["sent_copy"], "filed");
  EXPECT_EQ(WaitForMail(recipient_, "", 1).size(), 1u);
  auto copies = WaitForMail(sender_, "Sent", 1);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(copies[0].find("Subject: First send"), std::string::npos);
  // The store learnt the account's folders on the way.
  auto store = h_.Store();
  auto row = store->AccountIDByConfigID(AccountID('f'));
  ASSERT_OK(row);
  EXPECT_OK(store->FindSentMailbox(*row));
  EXPECT_OK(store->Close());
}

// IMAP down, SMTP up: the message leaves, its Sent copy is kept and said
// to be pending (the envelope, outbox status), and `outbox process` files
// it once the IMAP server answers, once.
TEST_F(FreshSetup, SentCopyWaitsForTheIMAPServerAndIsFiledOnce) {
  Configure(std::to_string(test::UnusedLoopbackPort()));
  Exit r = SendNow();
  ASSERT_EQ(r.Code, 0) << r.Out << r.Err;
  json data = Envelope(r)["data"];
  EXPECT_EQ(data["state"], "sent");
  EXPECT_EQ(data["sent_copy"], "pending");
  EXPECT_TRUE(data["sent_copy_error"].get<std::string>().starts_with("refresh folder list: ")) << data;
  EXPECT_NE(r.Err.find("Sent copy is pending"), std::string::npos) << r.Err;
  EXPECT_EQ(WaitForMail(recipient_, "", 1).size(), 1u) << "the send itself went out";
  const std::string id = std::to_string(data["id"].get<int64_t>());

  Exit status = h_.Larkpost({"outbox", "status", id, "--json"});
  ASSERT_EQ(status.Code, 0) << status.Out << status.Err;
  json row = Envelope(status)["data"];
  EXPECT_EQ(row["state"], "sent");
  EXPECT_EQ(row["sent_copy_pending"], true);
  EXPECT_TRUE(row["last_error"].get<std::string>().starts_with("Sent copy pending: refresh folder list: ")) << row;

  const std::vector<std::string> ca = {"LARKPOST_EXTRA_CA_FILE=" + test::RequiredSetting("LP_TEST_CA_FILE")};
  Exit still = h_.Larkpost({"outbox", "process", "--json"}, ca);
  ASSERT_EQ(still.Code, 0) << still.Out << still.Err;
  EXPECT_EQ(Envelope(still)["data"]["sent_copies_pending"], 1);
  EXPECT_NE(still.Err.find("1 Sent copy still pending"), std::string::npos) << still.Err;

  Configure(test::RequiredSetting("LP_TEST_IMAPS_PORT"));  // the IMAP server answers again
  Exit filed = h_.Larkpost({"outbox", "process", "--json"}, ca);
  ASSERT_EQ(filed.Code, 0) << filed.Out << filed.Err;
  EXPECT_EQ(Envelope(filed)["data"]["sent_copies_filed"], 1);
  auto copies = WaitForMail(sender_, "Sent", 1);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_NE(copies[0].find("Subject: First send"), std::string::npos);

  Exit again = h_.Larkpost({"outbox", "process", "--json"}, ca);
  ASSERT_EQ(again.Code, 0) << again.Out << again.Err;
  EXPECT_EQ(Envelope(again)["data"], json({{"processed", 0}})) << "nothing left to file";
  EXPECT_EQ(test::MaildirTexts(sender_, "Sent").size(), 1u) << "filed once";
  status = h_.Larkpost({"outbox", "status", id, "--json"});
  EXPECT_EQ(Envelope(status)["data"]["sent_copy_pending"], false);
  EXPECT_EQ(Envelope(status)["data"]["last_error"], "");
}

// A copy whose earlier try reached the server (only the answer was lost)
// is found by its Message-ID and not filed a second time.
TEST_F(FreshSetup, SentCopyAlreadyOnTheServerIsNotFiledAgain) {
  Configure(std::to_string(test::UnusedLoopbackPort()));
  Exit r = SendNow();
  ASSERT_EQ(r.Code, 0) << r.Out << r.Err;
  const int64_t id = Envelope(r)["data"]["id"].get<int64_t>();
  std::string messageID;
  {
    auto store = h_.Store();
    auto row = store->GetOutbox(id);
    ASSERT_OK(row);
    messageID = json::parse(row->MessageJSON)["MessageID"].get<std::string>();
    EXPECT_OK(store->Close());
  }
  ASSERT_FALSE(messageID.empty());
  // The copy as an earlier try would have left it in the sender's Sent folder.
  auto sent = std::filesystem::path(test::RequiredSetting("LP_TEST_SERVERS_DIR")) / "mail" / sender_ / "Maildir" /
              "Sent";
  for (const char* sub : {"new", "cur", "tmp"}) std::filesystem::create_directories(sent / sub);
  // The mail server runs as another user: it must be able to write there.
  for (auto dir = sent / "new"; dir != sent.parent_path().parent_path(); dir = dir.parent_path())
    std::filesystem::permissions(dir, std::filesystem::perms::all);
  for (const char* sub : {"cur", "tmp"}) std::filesystem::permissions(sent / sub, std::filesystem::perms::all);
  test::WriteTextFile((sent / "new" / "1.earlier.copy").string(),
                      "Message-ID: " + messageID + "\r\nSubject: First send\r\n\r\nHi\r\n", 0666);

  Configure(test::RequiredSetting("LP_TEST_IMAPS_PORT"));
  Exit filed = h_.Larkpost({"outbox", "process", "--json"},
                           {"LARKPOST_EXTRA_CA_FILE=" + test::RequiredSetting("LP_TEST_CA_FILE")});
  ASSERT_EQ(filed.Code, 0) << filed.Out << filed.Err;
  EXPECT_EQ(Envelope(filed)["data"]["sent_copies_filed"], 1) << filed.Out << filed.Err;
  EXPECT_EQ(test::MaildirTexts(sender_, "Sent").size(), 1u);
}

// --send-now whose connection is cut before the message text: the row
// waits for its retry, which is no failure of the command (a script that
// took it for one and sent again would send twice): the queued data with
// the reason and the next try, status 0.
TEST_F(FreshSetup, SendNowCutShortAnswersTheQueuedRow) {
  Configure(test::RequiredSetting("LP_TEST_IMAPS_PORT"), "LP_TEST_SMTP_STRICT_PORT");
  const std::string cut = "drop-rcpt-" + recipient_ + "@example.test";
  const std::vector<std::string> ca = {"LARKPOST_EXTRA_CA_FILE=" + test::RequiredSetting("LP_TEST_CA_FILE")};
  const int64_t before = db::NowUnix();
  Exit r = h_.Larkpost({"send", "--yes", "--send-now", "--json", "--no-signature", "--to", cut, "--subject", "Cut",
                        "--body", "Hi"},
                       ca);
  EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
  json env = Envelope(r);
  EXPECT_EQ(env["ok"], true);
  EXPECT_EQ(env["data"]["state"], "queued");
  const std::string reason = env["data"]["last_error"];
  EXPECT_TRUE(reason.starts_with("RCPT TO " + cut + ": 127.0.0.1:")) << reason;
  EXPECT_NEAR(env["data"]["next_attempt"].get<int64_t>() - before, 60, 3);
  EXPECT_EQ(env["data"]["next_try"], "in 1 minute");

  Exit plain = h_.Larkpost({"send", "--yes", "--send-now", "--no-signature", "--to", cut, "--subject", "Cut",
                            "--body", "Hi"},
                           ca);
  EXPECT_EQ(plain.Code, 0);
  EXPECT_TRUE(plain.Out.starts_with("queued ")) << plain.Out;
  EXPECT_NE(plain.Err.find("delivery failed and was queued for retry in 1 minute: RCPT TO "), std::string::npos)
      << plain.Out << plain.Err;
}

// The user's attempt limit bounds the retries of a temporary refusal: with
// send_max_attempts 2 the second refusal fails the row (a minute apart,
// here made due at once), with 1 the first does; the stored limit stays as
// set, and a recipient reached on the way is kept and not sent to again.
TEST_F(FreshSetup, TemporaryRefusalsStopAtTheAttemptLimit) {
  const std::vector<std::string> ca = {"LARKPOST_EXTRA_CA_FILE=" + test::RequiredSetting("LP_TEST_CA_FILE")};
  const std::string tag = test::UniqueMailUser("");
  for (int max : {1, 2}) {
    SCOPED_TRACE(max);
    Configure(test::RequiredSetting("LP_TEST_IMAPS_PORT"), "LP_TEST_SMTP_STRICT_PORT");
    {
      auto cfg = ReadFile(h_.configDir() + "/config.toml");
      ASSERT_TRUE(cfg.has_value());
      h_.WriteConfig("[display]\nsend_max_attempts = " + std::to_string(max) + "\n\n" + *cfg);
    }
    const std::string reached = "a" + std::to_string(max) + "-" + tag + "@example.test";
    const std::string busy = "defer9-" + std::to_string(max) + tag + "@example.test";
    Exit r = h_.Larkpost({"send", "--yes", "--send-now", "--json", "--no-signature", "--to", reached + ", " + busy,
                          "--subject", "Busy", "--body", "Hi"},
                         ca);
    json env = Envelope(r);
    const int64_t id = env["data"]["id"].get<int64_t>();
    auto row = [&] {
      auto store = h_.Store();
      auto it = store->GetOutbox(id);
      EXPECT_OK(store->Close());
      return *it;
    };
    if (max == 1) {
      EXPECT_EQ(r.Code, 1) << r.Out;
      EXPECT_EQ(env["error"]["code"], "delivery_failed");
    } else {
      EXPECT_EQ(r.Code, 0) << r.Out;
      EXPECT_EQ(env["data"]["state"], "queued");
      EXPECT_EQ(row().State, "queued");
      EXPECT_EQ(row().MaxAttempts, 2);
      // The minute has passed.
      {
        auto store = h_.Store();
        ASSERT_OK(store->Exec("UPDATE outbox SET next_attempt = 0 WHERE id = ?", {id}));
        EXPECT_OK(store->Close());
      }
      Exit again = h_.Larkpost({"outbox", "process", "--json"}, ca);
      EXPECT_EQ(Envelope(again)["error"]["code"], "processing_failed") << again.Out;
    }
    auto last = row();
    EXPECT_EQ(last.State, "failed");
    EXPECT_EQ(last.Attempts, max);
    EXPECT_EQ(last.MaxAttempts, max);
    EXPECT_NE(last.LastError.find("450 4.2.1"), std::string::npos) << last.LastError;
    EXPECT_EQ(last.DeliveredTo, std::vector<std::string>{reached});
    // Nothing is left for a later run.
    Exit idle = h_.Larkpost({"outbox", "process", "--json"}, ca);
    EXPECT_EQ(Envelope(idle)["data"]["processed"], 0) << idle.Out;
  }
}

// The header block the strict listener (no SMTPUTF8) recorded for the
// message sent to a recipient whose address holds `tag`.
std::string strictHeader(const std::string& tag) {
  std::ifstream f(test::RequiredSetting("LP_TEST_SMTP_STRICT_LOG"));
  for (std::string line; std::getline(f, line);) {
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.contains("header_b64") || !j.contains("rcpts")) continue;
    for (const auto& r : j["rcpts"]) {
      if (r.get<std::string>().find(tag) != std::string::npos)
        return Base64Decode(j["header_b64"].get<std::string>()).value_or("");
    }
  }
  ADD_FAILURE() << "the strict listener has no message to " << tag;
  return "";
}

// One header field, unfolded lines kept apart ("" when absent).
std::vector<std::string> headerField(const std::string& header, const std::string& name) {
  std::vector<std::string> out;
  std::istringstream in(header);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (inside) out.push_back(line);
      continue;
    }
    inside = line.size() > name.size() && line.compare(0, name.size() + 1, name + ":") == 0;
    if (inside) out.push_back(line);
  }
  return out;
}

bool sevenBit(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Through a server without SMTPUTF8 a recipient whose domain is outside
// ASCII goes as its A-label in the envelope and in the To and Cc fields
// alike: the whole header stays 7-bit, display names in encoded words.
TEST_F(FreshSetup, IDNRecipientsAreWrittenAsTheEnvelopeHasThem) {
  Configure(test::RequiredSetting("LP_TEST_IMAPS_PORT"), "LP_TEST_SMTP_STRICT_PORT");
  const std::vector<std::string> ca = {"LARKPOST_EXTRA_CA_FILE=" + test::RequiredSetting("LP_TEST_CA_FILE")};
  const std::string tag = test::UniqueMailUser("");
  Exit r = h_.Larkpost({"send", "--yes", "--send-now", "--json", "--no-signature", "--to",
                        "bob-" + tag + "@exämple.test", "--cc", "Jürgen <carol-" + tag +
                        "@bücher.example>", "--subject", "IDN", "--body", "Hi"},
                       ca);
  ASSERT_EQ(r.Code, 0) << r.Out << r.Err;
  json env = Envelope(r);
  ASSERT_EQ(env["data"]["state"], "sent") << r.Out;
  const std::string header = strictHeader("bob-" + tag);
  EXPECT_TRUE(sevenBit(header)) << header;
  auto to = headerField(header, "To");
  ASSERT_EQ(to.size(), 1u) << header;
  EXPECT_EQ(to[0], "To: bob-" + tag + "@xn--exmple-cua.test");
  auto cc = headerField(header, "Cc");
  ASSERT_EQ(cc.size(), 1u) << header;
  EXPECT_NE(cc[0].find("<carol-" + tag + "@xn--bcher-kva.example>"), std::string::npos) << cc[0];
  EXPECT_NE(cc[0].find("=?"), std::string::npos) << "the display name is an encoded word: " << cc[0];
}

// A long Subject outside ASCII is written in encoded words of at most 75
// octets, on lines of at most 76 octets, the first counting "Subject: ".
TEST_F(FreshSetup, EncodedWordSubjectKeepsItsLinesWithinTheLimits) {
  Configure(test::RequiredSetting("LP_TEST_IMAPS_PORT"), "LP_TEST_SMTP_STRICT_PORT");
  const std::vector<std::string> ca = {"LARKPOST_EXTRA_CA_FILE=" + test::RequiredSetting("LP_TEST_CA_FILE")};
  const std::string subject =
      "Résumé of the café meeting — naïve notes, über-long 日本語 text and 😀 emoji to wrap over several lines";
  Exit r = h_.Larkpost({"send", "--yes", "--send-now", "--json", "--no-signature", "--to",
                        recipient_ + "@example.test", "--subject", subject, "--body", "Hi"},
                       ca);
  ASSERT_EQ(r.Code, 0) << r.Out << r.Err;
  json env = Envelope(r);
  const std::string header = strictHeader(recipient_);
  auto lines = headerField(header, "Subject");
  ASSERT_GE(lines.size(), 2u) << header;
  for (const auto& line : lines) {
    EXPECT_LE(line.size(), 76u) << line;
    for (size_t at = line.find("=?"); at != std::string::npos; at = line.find("=?", at + 2)) {
      // "=?utf-8?b?" has two question marks of its own before the text.
      size_t end = line.find("?=", line.find('?', line.find('?', at + 2) + 1) + 1);
      ASSERT_NE(end, std::string::npos) << line;
      EXPECT_LE(end + 2 - at, 75u) << line;
      at = end;
    }
  }
  // The words decode to the subject as given.
  std::string unfolded = lines[0].substr(std::string("Subject:").size());
  for (size_t i = 1; i < lines.size(); ++i) unfolded += lines[i];
  EXPECT_EQ(mime::DecodeHeaderText(TrimSpace(unfolded)), subject) << unfolded;
}

}  // namespace
}  // namespace lp::clitest
