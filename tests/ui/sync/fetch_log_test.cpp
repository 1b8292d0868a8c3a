// Fetch-log lines, their durations, rotation; notification texts.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/testsupport.h"
#include "ui/sync/fetch_log.h"
#include "ui/sync/notify.h"
#include "support/status.h"

namespace lp::ui {
namespace {

using namespace std::chrono_literals;

TEST(FetchLog, DurationsAreCompactAndRoundedToTheMillisecond) {
  // Rounding goes to the nearest millisecond before the units are split: 400us becomes 0, and
  // 999600us becomes 1000ms, shown as 1s. 123250ms is 2 minutes and 3250ms, so 2m3.25s, without
  // trailing zeros. Once hours are shown, zero minutes are kept, as in 1h0m0.001s.
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {{0ns, "0s"},         {400us, "0s"},         {12ms, "12ms"},          {1500ms, "1.5s"},
               {123250ms, "2m3.25s"}, {3600001ms, "1h0m0.001s"}, {999600us, "1s"}};
  for (const auto& c : cases) EXPECT_EQ(compactDuration(c.d), c.want) << c.d.count();
}

TEST(FetchLog, LineFormats) {
  EXPECT_EQ(fetchLogText("Home", "INBOX", 25, 40ms, 1200ms, 1300ms, std::nullopt),
            "fetch\taccount=Home mailbox=INBOX msgs=25 connect=40ms fetch=1.2s total=1.3s");
  // With no messages the msgs field is absent. The error is quoted, and its inner quotes and
  // newline are escaped, so an entry stays on one line.
  EXPECT_EQ(fetchLogText("Home", "INBOX", 0, 40ms, 0ns, 41ms, Error("bad \"x\"\n")),
            "fetch\taccount=Home mailbox=INBOX connect=40ms fetch=0s total=41ms error=\"bad \\\"x\\\"\\n\"");
  auto t = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + 5h + 6min + 7s;
  std::string prefix = fetchLogPrefix(t);
  // Date, blank, time and a closing blank make 10 + 1 + 8 + 1 = 20 characters. Only the length and
  // two separators are checked, not the digits.
  EXPECT_EQ(prefix.size(), 20u);
  EXPECT_EQ(prefix[4], '/');
  EXPECT_EQ(prefix[13], ':');
}

TEST(FetchLog, RotatesOnlyPastFiveMebibytes) {
  lp::test::TempDir dir;
  std::string path = dir.Join("fetch.log");
  {
    std::ofstream f(path, std::ios::binary);
    // Exactly the limit, the largest size that must not rotate yet.
    f << std::string(kFetchLogLimit, 'x');
  }
  auto fd = openFetchLogAt(path);
  ASSERT_OK(fd);
  // This byte takes the file one past the limit. The size is looked at when the log is opened, so
  // nothing moves until the next open.
  ASSERT_EQ(::write(*fd, "y", 1), 1);
  ::close(*fd);
  struct stat st {};
  EXPECT_NE(::stat((path + ".1").c_str(), &st), 0);  // exactly the limit: kept
  fd = openFetchLogAt(path);
  ASSERT_OK(fd);
  ::close(*fd);
  ASSERT_EQ(::stat((path + ".1").c_str(), &st), 0);
  // The old file moved whole, and the extra byte shows that the first open appended to it rather
  // than writing over its start.
  EXPECT_EQ(st.st_size, kFetchLogLimit + 1);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // The mask leaves only the permission bits; the new log can be read and written by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

db::Message mail(std::string from, std::string subject) {
  db::Message m;
  m.From = std::move(from);
  m.Subject = std::move(subject);
  return m;
}

TEST(Notification, SummaryAndBody) {
  // Runs of blanks and tabs in the subject shrink to one blank, and those at the ends go.
  auto [s1, b1] = composeNotification("Home", {mail("Ann Lee <ann@example.test>", "  Lunch\t\ttoday ")});
  EXPECT_EQ(s1, "Ann Lee · Home");
  EXPECT_EQ(b1, "Lunch today");
  // Without an account name the separator goes too, a bare address stands for the sender, and an
  // empty subject gets a placeholder.
  auto [s2, b2] = composeNotification("", {mail("ann@example.test", "")});
  EXPECT_EQ(s2, "ann@example.test");
  EXPECT_EQ(b2, "(no subject)");
  // Markup characters from the sender, the account and the subject are turned into entities, so
  // they show as text. The escape character becomes a blank, which leaves the rest of its sequence
  // as harmless letters.
  auto [s3, b3] = composeNotification("A&B", {mail("\"Tom <&> Co\" <t@example.test>", "x<y\x1b[31m")});
  EXPECT_EQ(s3, "Tom &lt;&amp;&gt; Co · A&amp;B");
  EXPECT_EQ(b3, "x&lt;y [31m");

  std::vector<db::Message> seven;
  // Seven messages are more than the body lists: five get a line each and the last line counts the
  // other 7 - 5 = 2.
  for (int i = 0; i < 7; ++i) seven.push_back(mail("s" + std::to_string(i) + "@example.test", "m"));
  auto [s4, b4] = composeNotification("Home", seven);
  EXPECT_EQ(s4, "7 new messages · Home");
  EXPECT_EQ(b4,
            "s0@example.test — m\ns1@example.test — m\ns2@example.test — m\ns3@example.test — m\ns4@example.test — "
            "m\n…and 2 more");
}

// The list and the notifications name a sender the same way, whether the
// name was stored quoted or, as older rows hold it, bare with its comma.
TEST(Notification, SenderNames) {
  struct Case {
    const char* from;
    const char* want;
  } cases[] = {
      {"\"Doe, Jane\" <jane@example.test>", "Doe, Jane"},
      {"Doe, Jane <jane@example.test>", "Doe, Jane"},
      {"  Doe,   Jane   <jane@example.test> ", "Doe, Jane"},
      {"Smith, Dr., John <john@example.test>", "Smith, Dr., John"},
      {"Doe, <jane@example.test>", "Doe"},
      {"Ann Lee <ann@example.test>", "Ann Lee"},
      {"<ann@example.test>", "ann@example.test"},
      // Two real addresses stay as written: the first one is no name.
      {"ann@example.test, Bob <bob@example.test>", "ann@example.test, Bob <bob@example.test>"},
      {"not an address", "not an address"},
  };
  // Besides the commas, the cases cover blanks inside and around a name, a comma with nothing
  // after it, which is dropped, and a text without an address, which comes back as it is.
  for (const auto& c : cases) EXPECT_EQ(senderDisplay(c.from), c.want) << c.from;
}

}  // namespace
}  // namespace lp::ui
