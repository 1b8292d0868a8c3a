// Saving attachments (safe names that never replace a file, the folder
// browser) and the browser export (private directory, pruning, the written
// file and the reports), on the real file system.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "browser/browser.h"
#include "screen_fixture.h"
#include "support/status.h"
#include "support/testsupport.h"
#include "tui/style/text.h"
#include "ui/contacts/contact_manager.h"
#include "ui/list/list_record.h"
#include "ui/model/messages.h"
#include "ui/panels/overlays.h"
#include "ui/reader/attachments_save.h"
#include "ui/reader/browser_export.h"
#include "ui/reader/reader_state.h"
#include "ui/client_wiring.h"

namespace lp::ui {
namespace {

namespace fs = std::filesystem;
using testing::Screen;

// Reads in binary so the bytes compare exactly. A file that cannot be opened gives an empty
// string, so comparing with non-empty content also proves that the file exists.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The size is taken from the member after the move, because the parameter no longer holds the data
// by then.
db::Attachment att(std::string name, std::string data) {
  db::Attachment a;
  a.Filename = std::move(name);
  a.Data = std::move(data);
  a.Size = static_cast<int64_t>(a.Data.size());
  return a;
}

TEST(SaveAttachments, SafeNamesNeverReplaceAFile) {
  test::TempDir dir;
  test::WriteTextFile(dir.Join("report.pdf"), "old");
  // The link occupies the name that a later attachment asks for. Writing through it would hit a
  // file outside the folder.
  fs::create_symlink("/etc/passwd", dir.Join("notes"));
  for (auto& a : {att("Report.pdf", "one"), att("report.pdf", "two"), att("..", "dots"), att("", "anon"),
                  att(".bashrc", "hidden"), att("notes", "n"), att("../../evil.sh", "e")})
    ASSERT_OK(saveAttachmentFile(dir.path(), a)) << a.Filename;
  EXPECT_EQ(readFile(dir.Join("report.pdf")), "old");
  // Names are put in lower case first, so "Report.pdf" meets the existing file and gets (1). The
  // attachment after it finds both names taken and gets (2), so the order of the list decides the
  // numbers.
  EXPECT_EQ(readFile(dir.Join("report (1).pdf")), "one");
  EXPECT_EQ(readFile(dir.Join("report (2).pdf")), "two");
  EXPECT_EQ(readFile(dir.Join("attachment")), "dots");
  EXPECT_EQ(readFile(dir.Join("attachment (1)")), "anon");
  EXPECT_EQ(readFile(dir.Join("bashrc")), "hidden");
  // The link in the way is neither followed nor replaced.
  EXPECT_TRUE(fs::is_symlink(dir.Join("notes")));
  EXPECT_EQ(readFile(dir.Join("notes (1)")), "n");
  EXPECT_FALSE(fs::exists(fs::path(dir.path()).parent_path().parent_path() / "evil.sh"));
  int files = 0;
  // is_regular_file() follows links, so the link has to be excluded separately. What is left is
  // the old file plus one for each of the seven attachments: 8.
  for (auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file() && !e.is_symlink();
  EXPECT_EQ(files, 8);

  // Leading dots are removed, and "attachment" is used if nothing is left. "...x" therefore
  // becomes "x", while "." and ".." become the default name.
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"..", "attachment"}, {".", "attachment"}, {"...x", "x"}, {"", "attachment"}})
    EXPECT_EQ(attachmentSaveName(in), want) << in;
}

TEST(SaveAttachments, CommandWritesEveryFileAndReportsFailures) {
  test::TempDir dir;
  // Neither level of this path exists yet, so the command has to create both before it writes.
  const std::string target = dir.Join("deep/down");
  tui::Msg r = saveAttachmentsCmdTo(nullptr, {att("a.txt", "A"), att("b.txt", "B")}, target)();
  const auto* saved = r.as<AttachmentsSavedMsg>();
  ASSERT_TRUE(saved);
  ASSERT_FALSE(saved->Err) << saved->Err->text();
  EXPECT_EQ(saved->Count, 2);
  EXPECT_EQ(saved->Path, target);
  EXPECT_EQ(readFile(target + "/b.txt"), "B");

  // A regular file stands where a folder is needed, so creating the target must fail. The error
  // text has to name that step and not the writing of the attachment.
  test::WriteTextFile(dir.Join("file"), "x");
  tui::Msg bad = saveAttachmentsCmdTo(nullptr, {att("a.txt", "A")}, dir.Join("file/sub"))();
  ASSERT_TRUE(bad.as<AttachmentsSavedMsg>()->Err);
  EXPECT_TRUE(bad.as<AttachmentsSavedMsg>()->Err->text().starts_with("create dir: "));

  Screen s;
  // The same two results now go through the model, which turns success into a plain status and
  // failure into one marked as an error.
  s.m.Update(*saved);
  EXPECT_EQ(s.m.statusMsg, "saved 2 attachment(s) to " + target);
  s.m.Update(*bad.as<AttachmentsSavedMsg>());
  EXPECT_TRUE(s.m.statusMsg.starts_with("save attachments failed: create dir: "));
  EXPECT_TRUE(s.m.statusErr);
}

TEST(SaveAttachments, PickerKeys) {
  test::TempDir dir;
  fs::create_directory(dir.Join("docs"));
  fs::create_directory(dir.Join(".hidden"));
  test::WriteTextFile(dir.Join("Data.csv"), "x");
  Screen s;
  ui::testing::wireClient(s.m);
  s.m.reader->contentAttachments = {att("a.txt", "A")};
  ASSERT_TRUE(openSaveAttachPicker(s.m, dir.path()));
  s.m.overlay = Overlay::kSaveAttachments;
  auto names = [&] {
    std::vector<std::string> out;
    for (auto& e : s.m.reader->saveAttachPicker.entries) out.push_back(e.name);
    return out;
  };
  // Folders come before files, after the two fixed entries, and the hidden folder is left out. The
  // index numbers below rest on this order.
  EXPECT_EQ(names(), (std::vector<std::string>{std::string(kSelectThisFolder), "..", "docs", "Data.csv"}));
  s.key("d");
  EXPECT_EQ(s.m.reader->saveAttachPicker.cursor, 2);  // docs, folders first
  // A letter without a match must leave the cursor where it is. The capital D tried next does not
  // move it to "Data.csv" either.
  s.key("x");
  EXPECT_EQ(s.m.reader->saveAttachPicker.cursor, 2);
  s.key("D");
  EXPECT_EQ(s.m.reader->saveAttachPicker.cursor, 2);
  s.key("j");
  EXPECT_EQ(s.m.reader->saveAttachPicker.cursor, 3);
  s.key(".");
  // Showing hidden entries rebuilds the list, so the cursor goes back to the first entry instead
  // of keeping an index that may now mean something else.
  EXPECT_EQ(s.m.reader->saveAttachPicker.cursor, 0);
  EXPECT_EQ(names().size(), 5u);
  s.key("j");
  s.key("j");
  s.key("j");  // .hidden, docs
  // Hidden folders are sorted in among the others, so "docs" has moved from index 2 to 3, three
  // steps down from the top.
  ASSERT_EQ(names()[3], "docs");
  s.key("enter");
  EXPECT_EQ(s.m.reader->saveAttachPicker.currentDir, dir.Join("docs"));
  EXPECT_NE(tui::Strip(s.m.View()).find("save attachments"), std::string::npos);
  // Opening the folder put the cursor on its first entry, so a second enter chooses the folder
  // itself. The key closes the overlay and returns the command; the file is written when that
  // command runs.
  tui::Cmd save = s.key("enter");  // on "select this folder"
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  ASSERT_TRUE(save);
  const auto* r = save().as<AttachmentsSavedMsg>();
  ASSERT_TRUE(r);
  EXPECT_EQ(readFile(dir.Join("docs/a.txt")), "A");
  EXPECT_TRUE(s.m.reader->saveAttachPicker.showHidden);  // kept for the next opening

  ASSERT_TRUE(openSaveAttachPicker(s.m, "/"));
  s.m.overlay = Overlay::kSaveAttachments;
  // The root has no parent to go to, so the key that normally goes up closes the picker here.
  s.key("left");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  EXPECT_FALSE(openSaveAttachPicker(s.m, dir.Join("missing")));
}

TEST(SaveAttachments, CtrlDWithoutADownloadsFolderStartsAtHome) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path());
  Screen s;
  s.m.focused = paneReader;
  s.m.reader->contentMessageID = 101;
  s.m.reader->contentAttachments = {att("a.txt", "A")};
  s.key("ctrl+d");
  EXPECT_EQ(s.m.overlay, Overlay::kSaveAttachments);
  // The Downloads folder does not exist at first, so the picker falls back to the home folder.
  // Once it has been created, the next opening must find it, so the choice cannot be remembered
  // from the first time.
  EXPECT_EQ(s.m.reader->saveAttachPicker.currentDir, home.path());
  s.key("esc");
  fs::create_directory(home.Join("Downloads"));
  s.key("ctrl+d");
  EXPECT_EQ(s.m.reader->saveAttachPicker.currentDir, home.Join("Downloads"));
  s.key("esc");
  // Neither can be listed: the status says so.
  test::ScopedEnv gone("HOME", home.Join("missing"));
  s.key("ctrl+d");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);
  EXPECT_TRUE(s.m.statusErr);
  EXPECT_NE(s.m.statusMsg.find("cannot list"), std::string::npos) << s.m.statusMsg;
}

TEST(BrowserExport, DirectoryMustBePrivate) {
  test::TempDir tmp;
  test::ScopedEnv env("TMPDIR", tmp.path());
  // The user id is part of the name, so users who share a temporary folder do not compete for the
  // same directory.
  const std::string want = tmp.Join("larkpost-browser-" + std::to_string(getuid()));
  auto dir = emailExportDir();
  ASSERT_OK(dir);
  EXPECT_EQ(*dir, want);
  EXPECT_EQ(fs::status(want).permissions() & fs::perms::all, fs::perms::owner_all);
  // An existing directory with wider rights is refused and not repaired, since its content may
  // already be known to others.
  chmod(want.c_str(), 0755);
  EXPECT_EQ(emailExportDir().error().text(), "export directory " + want + " is not private");
  fs::remove(want);
  fs::create_directory(tmp.Join("elsewhere"));
  // The target has the right mode, so the link itself is the one thing left to refuse. A check
  // that followed the link would accept it.
  chmod(tmp.Join("elsewhere").c_str(), 0700);
  fs::create_directory_symlink(tmp.Join("elsewhere"), want);
  EXPECT_EQ(emailExportDir().error().text(), "export directory " + want + " is not private");
}

TEST(BrowserExport, PruneRemovesOnlyOldExports) {
  test::TempDir dir;
  const auto now = std::chrono::system_clock::now();
  // Creates the file first and then sets both its times back, since writing it would reset the
  // modification time.
  auto age = [&](const std::string& name, std::chrono::seconds old) {
    test::WriteTextFile(dir.Join(name), "x");
    const auto t = std::chrono::system_clock::to_time_t(now - old);
    utimbuf times{t, t};
    utime(dir.Join(name).c_str(), &times);
  };
  // With "now" cut to the second, this file is exactly 3600 seconds old and must stay. The next
  // one is 3602 seconds old and must go, so the limit is tested from both sides.
  age("larkpost-email-a.html", std::chrono::seconds(3600));
  age("larkpost-email-b.html", std::chrono::seconds(3602));
  // Age alone is not enough: this file lacks the prefix and the next one lacks the .html ending,
  // so both stay however old they are.
  age("other.html", std::chrono::seconds(99999));
  age("larkpost-email-c.txt", std::chrono::seconds(99999));
  // Whole seconds on disk: "now" is taken at the start of this second.
  PruneEmailExports(dir.path(), std::chrono::system_clock::from_time_t(std::chrono::system_clock::to_time_t(now)),
                    kEmailExportMaxAge);
  EXPECT_TRUE(fs::exists(dir.Join("larkpost-email-a.html")));
  EXPECT_FALSE(fs::exists(dir.Join("larkpost-email-b.html")));
  EXPECT_TRUE(fs::exists(dir.Join("other.html")));
  EXPECT_TRUE(fs::exists(dir.Join("larkpost-email-c.txt")));
}

// Stands in for the program launcher, so no browser starts. The Start callback holds a pointer to
// this object, which must therefore stay in place while the launcher is in use.
struct OpenerStub {
  std::vector<std::string> opened;
  bool fail = false;
  browser::Launcher launcher;
  OpenerStub() {
    launcher.LookPath = [](const std::string& name) -> Result<std::string> { return "/usr/bin/" + name; };
    launcher.Start = [this](const std::string&, const std::vector<std::string>& args) -> Result<browser::Started> {
      // The path is recorded before the failure is decided, so a test can still check what became
      // of the file after a failed launch.
      opened.push_back(args.back());
      if (fail) return Fail("no such program");
      return browser::Started{[] { return Ok(); }};
    };
  }
};

std::string mail(std::string_view html) {
  return "From: a@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
         std::string(html);
}

TEST(BrowserExport, WritesOneSanitisedFileAndOpensIt) {
  test::TempDir tmp;
  test::ScopedEnv env("TMPDIR", tmp.path());
  OpenerStub opener;
  const std::string html = "\xEF\xBB\xBF<html><head></head><body><img src='https://img.example.com/1.png'>"
                           "<img src='https://img.example.com/2.png'><img src='cid:x'><script>x()</script></body></html>";
  auto blocked = openEmailHTML(mail(html), "viewer", false, opener.launcher);
  ASSERT_OK(blocked);
  // The first number counts remote images held back for lack of consent, the second those that are
  // never loaded. The cid image belongs to neither, because it refers to the message itself.
  EXPECT_EQ(*blocked, (ExportedImages{2, 0}));
  ASSERT_EQ(opener.opened.size(), 1u);
  const std::string file = readFile(opener.opened[0]);
  EXPECT_TRUE(file.starts_with("\xEF\xBB\xBF<html><head><meta http-equiv=\"Content-Security-Policy\""));
  // The search starts at 3, behind the three bytes of the mark at the start. The mark must stay
  // first and must not appear again after the inserted policy.
  EXPECT_EQ(file.find("\xEF\xBB\xBF", 3), std::string::npos);
  EXPECT_EQ(file.find("script"), std::string::npos);
  // The file is readable and writable by its owner alone, in addition to the private directory
  // around it.
  EXPECT_EQ(fs::status(opener.opened[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::path(opener.opened[0]).filename().string().starts_with("larkpost-email-"));

  EXPECT_EQ(openEmailHTML(mail(html), "viewer", true, opener.launcher).value(), (ExportedImages{0, 0}));
  // Images on loopback or private addresses stay out even with consent.
  const std::string local = "<html><body><img src='http://127.0.0.1/a.png'><img src='https://192.168.1.2/b.png'>"
                            "<img src='https://img.example.com/1.png'></body></html>";
  // One public image is waiting for consent and two local ones are refused. With consent, the next
  // line expects the first number to drop to 0 while the second stays at 2.
  EXPECT_EQ(openEmailHTML(mail(local), "viewer", false, opener.launcher).value(), (ExportedImages{1, 2}));
  EXPECT_EQ(openEmailHTML(mail(local), "viewer", true, opener.launcher).value(), (ExportedImages{0, 2}));

  auto plain = openEmailHTML("Subject: s\r\nContent-Type: text/plain\r\n\r\nhello", "viewer", false, opener.launcher);
  EXPECT_EQ(plain.error().text(), "this message has no HTML body");

  // A failed launch leaves no file behind.
  opener.fail = true;
  auto failed = openEmailHTML(mail(html), "viewer", false, opener.launcher);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("could not launch browser: ")) << failed.error().text();
  EXPECT_FALSE(fs::exists(opener.opened.back()));
}

TEST(BrowserExport, ReportsAndTheSecondPressLoadsImages) {
  Screen s;
  EmailBrowserOpenedMsg r;
  r.msgID = 101;
  r.blocked = 3;
  s.m.Update(r);
  EXPECT_EQ(s.m.statusMsg, "opened in browser, 3 remote images blocked — ctrl+b again to load them");
  // The id is remembered for the second press, which may then load the images of this very
  // message.
  EXPECT_EQ(s.m.browserReopen, 101);
  r.blocked = 0;
  r.images = true;
  s.m.Update(r);
  EXPECT_EQ(s.m.statusMsg, "opened in browser (images loaded)");
  // Only images no export can load: said so, and a second press offers nothing.
  s.m.browserReopen = 0;
  r.images = false;
  // Refused images would not load on a second press either, so no id is remembered and the status
  // does not mention the key.
  r.refused = 6;
  s.m.Update(r);
  EXPECT_EQ(s.m.statusMsg, "opened in browser, 6 images cannot be loaded (local or private addresses)");
  EXPECT_EQ(s.m.browserReopen, 0);
  r.images = true;
  s.m.Update(r);
  EXPECT_EQ(s.m.statusMsg, "opened in browser (images loaded), 6 images cannot be loaded (local or private addresses)");
  r.refused = 0;
  r.images = false;
  // An error replaces the success text altogether, so the counts are cleared first to leave it as
  // the sole content of the report.
  r.err = Error("this message has no HTML body");
  s.m.Update(r);
  EXPECT_EQ(s.m.statusMsg, "View in browser: this message has no HTML body");
  EXPECT_TRUE(s.m.statusErr);

  // Without a server to fetch from, the export is refused at once.
  s.m.browserReopen = 0;
  EXPECT_TRUE(openEmailInBrowser(s.m, false, db::MessageOf(s.m.list->messages[0])));
  EXPECT_EQ(s.m.statusMsg, "This message can't be fetched from a server");
}

}  // namespace
}  // namespace lp::ui
