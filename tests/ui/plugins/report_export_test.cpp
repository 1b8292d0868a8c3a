// Saving and printing reports: file names, the saved file, the print tool
// looked up on a search path of fake tools, and the status of outcomes.
#include "ui/plugins/report_export.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "model_support.h"
#include "ui/model/plugin_msgs.h"
#include "support/status.h"

namespace lp::ui {
namespace {

using namespace std::chrono_literals;

// Goes through mktime, so the wanted names hold the same clock reading in whichever zone the tests
// run. Months are passed as 1 to 12 and years in full; both are shifted to the offsets std::tm
// uses.
TimePoint LocalTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // -1 lets mktime work out daylight saving for the date; a fixed value would move the hour in
  // some zones.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// The id is lowercased and a run of other bytes becomes one dash: the two bytes of é plus the
// slash in "a b\xc3\xa9/c" give a single "-". Dots and dashes at either end go, the double dash
// inside "weird--id" stays, and an id with nothing left falls back to "report".
TEST(ReportExport, FileNames) {
  const TimePoint t = LocalTime(2026, 3, 1, 9, 5, 7);
  struct Case {
    const char *id, *want;
  } cases[] = {
      {"Mail.Stats!!", "mail.stats-20260301-090507.txt"},
      {"***", "report-20260301-090507.txt"},
      {"..-weird--id-..", "weird--id-20260301-090507.txt"},
      {"../../etc/passwd", "etc-passwd-20260301-090507.txt"},
      {"a b\xc3\xa9/c", "a-b-c-20260301-090507.txt"},
      {"", "report-20260301-090507.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(reportFilename(c.id, t), c.want) << c.id;
}

TEST(ReportExport, SavesANewPrivateFileAndNeverReplacesOne) {
  lp::test::TempDir tmp;
  const std::string dir = tmp.Join("Downloads/larkpost-reports");
  const TimePoint t = LocalTime(2026, 3, 1, 9, 5, 7);
  auto [path, err] = saveReportTo(dir, "Mail.Stats", "first\n", t);
  ASSERT_FALSE(err) << err->text();
  EXPECT_EQ(path, dir + "/mail.stats-20260301-090507.txt");
  EXPECT_EQ(*ReadFile(path), "first\n");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and put back at once. The folder
  // is made with 0755 less those bits, which is why the expected mode depends on the environment.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~static_cast<unsigned>(mask));

  // The same id and the same second give the same file name, so this save has to collide with the
  // first. It must fail, return no path and leave the first text in place.
  auto [again, err2] = saveReportTo(dir, "Mail.Stats", "second\n", t);
  ASSERT_TRUE(err2);
  EXPECT_NE(err2->text().find("file exists"), std::string::npos) << err2->text();
  EXPECT_TRUE(err2->Is(kExist)) << "the store's exclusive write, which callers can tell apart";
  EXPECT_EQ(again, "");
  EXPECT_EQ(*ReadFile(path), "first\n");
  int files = 0;
  // Each regular file adds one, so a leftover temporary file would make the count 2.
  for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1) << "no temporary file is left behind";

  // A folder that cannot be made is reported, nothing is written.
  ASSERT_OK(WriteFileAtomic(tmp.Join("file"), "x"));
  // "file" is a regular file, so no folder can be created beneath it.
  auto [none, err3] = saveReportTo(tmp.Join("file/reports"), "p", "x", t);
  EXPECT_TRUE(err3);
  EXPECT_EQ(none, "");
}

class PrintTool : public ::testing::Test {
 protected:
  // PATH is reduced to one temporary folder, so a real lp or lpr on the machine is not found. The
  // fake scripts therefore name /bin/cat and /bin/sleep by full path.
  void SetUp() override {
    if (const char* p = std::getenv("PATH")) oldPath_ = p;
    ::setenv("PATH", bin_.path().c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", oldPath_.c_str(), 1); }
  void Tool(const std::string& name, const std::string& body) {
    const std::string path = bin_.Join(name);
    // The mode must include the execute bits for the tool to run. Writing the same name again
    // replaces the script, which the failure test uses to change how lp behaves.
    ASSERT_OK(WriteFileAtomic(path, "#!/bin/sh\n" + body + "\n", 0755));
  }
  lp::test::TempDir bin_, out_;
  std::string oldPath_;
};

TEST_F(PrintTool, UsesLpThenLprWithTheTextOnStandardInput) {
  // No tool exists yet. The empty tool name tells this case from a tool that ran and failed, where
  // the name is still returned.
  auto [tool, err] = printWithSystemTool("report\n", 30s);
  EXPECT_EQ(tool, "");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "no lp or lpr found; press s to save the report and print the file");

  Tool("lpr", "/bin/cat > '" + out_.Join("lpr.txt") + "'");
  // The text holds a shell command substitution. It has to reach the tool byte for byte on
  // standard input; if it ever passed through a shell, touch would create the file checked for
  // below.
  std::tie(tool, err) = printWithSystemTool("report; $(touch " + out_.Join("pwned") + ")\n", 30s);
  EXPECT_EQ(tool, "lpr");
  EXPECT_FALSE(err);
  EXPECT_EQ(*ReadFile(out_.Join("lpr.txt")), "report; $(touch " + out_.Join("pwned") + ")\n");
  EXPECT_FALSE(FileExists(out_.Join("pwned")));

  // Both tools now exist and lp is preferred. What it prints on standard output does not count as
  // an error.
  Tool("lp", "/bin/cat > '" + out_.Join("lp.txt") + "'; echo queued");
  std::tie(tool, err) = printWithSystemTool("via lp", 30s);
  EXPECT_EQ(tool, "lp");
  EXPECT_FALSE(err);
  EXPECT_EQ(*ReadFile(out_.Join("lp.txt")), "via lp");
}

TEST_F(PrintTool, Failures) {
  // The tool's own error output becomes the message. The escape byte is dropped while the
  // printable "[31m" after it stays, and "lp: " appears only once.
  Tool("lp", "echo 'lp: \033[31mno default destination' >&2; exit 1");
  auto [tool, err] = printWithSystemTool("x", 30s);
  EXPECT_EQ(tool, "lp");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "lp: [31mno default destination");

  // With nothing on standard error, the message falls back to the exit status.
  Tool("lp", "exit 3");
  std::tie(tool, err) = printWithSystemTool("x", 30s);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "lp: exit status 3");

  // exec turns the shell itself into sleep, so killing the tool's process ends the sleep as well
  // and leaves no child behind.
  Tool("lp", "exec /bin/sleep 60");
  std::tie(tool, err) = printWithSystemTool("x", 300ms);
  EXPECT_EQ(tool, "lp");
  EXPECT_TRUE(err) << "a hanging tool is killed at the deadline";
}

TEST(ReportExport, OutcomeStatus) {
  test::Fixture f{config::Config{}, false};
  // The messages go through the model's Update like any other. In error texts an escape byte is
  // removed and a newline becomes a space, so the status stays on one line.
  struct Case {
    tui::Msg msg;
    const char* status;
    bool isErr;
  } cases[] = {
      {ReportSavedMsg{"/home/u/Downloads/larkpost-reports/a.txt", std::nullopt},
       "saved report to /home/u/Downloads/larkpost-reports/a.txt", false},
      {ReportSavedMsg{"", Error("create /x: file exists\x1b[2J")}, "couldn't save report: create /x: file exists[2J",
       true},
      {ReportPrintedMsg{"lpr", std::nullopt}, "sent report to the printer (lpr)", false},
      {ReportPrintedMsg{"lp", Error("lp: exit\nstatus 1")}, "print failed: lp: exit status 1", true},
  };
  for (const auto& c : cases) {
    auto cmd = f.m.Update(c.msg);
    EXPECT_EQ(f.m.statusMsg, c.status);
    EXPECT_EQ(f.m.statusErr, c.isErr);
    EXPECT_TRUE(cmd) << "the status is cleared later";
  }
}

}  // namespace
}  // namespace lp::ui
