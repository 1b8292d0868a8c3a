// send --yes --send-now against the loopback SMTP server and Dovecot: the
// message arrives in the recipient's inbox, a Sent copy is filed, and the
// row's recorded state is what the command reports.
#include <gtest/gtest.h>

#include <thread>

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
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->State, "sent");
}

}  // namespace
}  // namespace lp::clitest
