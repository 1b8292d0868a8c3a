/*
 * Shows a message's HTML in the desktop browser by way of a temporary file. openEmailInBrowser
 * checks that the message can be fetched and returns a command, which fetches the source and
 * passes it to openEmailHTML to be sanitised, written and launched. The result comes back as an
 * EmailBrowserOpenedMsg, from which handleEmailBrowserOpened makes the status line and, when
 * images were held back, remembers the message for a second try. Exported files outlive the
 * launch, since the browser reads them on its own time, and later pruning removes them by age.
 */
#include "ui/reader/browser_export.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "browser/browser.h"
#include "imap/message_parse.h"
#include "richmail/export_html.h"
#include "ui/list/destructive.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/model/services.h"
#include "ui/reader/attachments_save.h"
#include "ui/reader/source.h"

namespace lp::ui {

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";
// Prefix and suffix are shared by the code that names exports and the code that prunes them; a
// change in one place only would leave old files behind.
constexpr std::string_view kExportPrefix = "larkpost-email-";
constexpr std::string_view kExportSuffix = ".html";

std::string_view withoutBOM(std::string_view s) { return s.starts_with(kBOM) ? s.substr(kBOM.size()) : s; }

// Two 32-bit values make 16 hex digits, zero-padded so that the length stays the same.
std::string randomPart() {
  std::random_device rd;
  return fmt::format("{:08x}{:08x}", rd(), rd());
}

}  // namespace

Result<std::string> emailExportDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. Trailing slashes are dropped next, so "/var/tmp//" becomes
  // "/var/tmp", while a lone "/" is kept.
  std::string base = tmp && *tmp ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string dir = fmt::format("{}/larkpost-browser-{}", base, ::getuid());
  // A directory that is already there is accepted for now; the checks on owner and mode below
  // decide whether it may be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Fail(Error::Wrap("create export directory", errnoError(errno)));
  // Opened without following a link: the checks below are on the directory
  // itself, never on what a link points to.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return Fail(fmt::format("export directory {} is not private", dir));
    return Fail(Error::Wrap("check export directory", errnoError(errno)));
  }
  struct stat st {};
  const int rc = ::fstat(fd, &st);
  // The error is kept before the close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return Fail(Error::Wrap("check export directory", errnoError(err)));
  // The mask 077 covers the group and other bits: mode 0700 passes, while 0750 leaves 050 and is
  // refused.
  if (!S_ISDIR(st.st_mode) || (st.st_mode & 077) != 0 || st.st_uid != ::getuid())
    return Fail(fmt::format("export directory {} is not private", dir));
  return dir;
}

void PruneEmailExports(const std::string& dir, std::chrono::system_clock::time_point now,
                       std::chrono::system_clock::duration maxAge) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(kExportPrefix) || !name.ends_with(kExportSuffix)) continue;
    const std::string path = dir + "/" + std::string(name);
    struct stat st {};
    // lstat looks at the entry itself, so links and directories that happen to match the name
    // pattern are left alone.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // A file of exactly maxAge stays. One dated in the future has a negative age and stays too.
    if (now - mtime > maxAge) ::unlink(path.c_str());
  }
  ::closedir(d);
}

void PruneEmailExports() {
  // When the export directory fails its checks, nothing in it is listed or deleted.
  if (auto dir = emailExportDir()) PruneEmailExports(*dir, std::chrono::system_clock::now(), kEmailExportMaxAge);
}

Result<ExportedImages> openEmailHTML(std::string_view raw, const std::string& browserCommand, bool allowRemote,
                          const browser::Launcher& launcher) {
  const std::string html = imap::ExtractHTML(raw);
  if (html.empty()) return Fail("this message has no HTML body");
  if (!ValidUTF8(html)) return Fail("the message HTML could not be decoded as UTF-8");
  auto clean = richmail::sanitizeEmailHTML(withoutBOM(html), allowRemote);
  if (!clean) return Fail(Error::Wrap("prepare HTML", clean.error()));
  // A byte order mark is stripped before and after sanitising and then put back once, so the file
  // starts with exactly one and the browser reads it as UTF-8.
  const std::string content = std::string(kBOM) + std::string(withoutBOM(clean->HTML));
  LP_ASSIGN(std::string dir, emailExportDir());
  PruneEmailExports(dir, std::chrono::system_clock::now(), kEmailExportMaxAge);
  std::string path;
  int fd = -1;
  for (int tries = 0; tries < 100 && fd < 0; ++tries) {
    path = dir + "/" + std::string(kExportPrefix) + randomPart() + std::string(kExportSuffix);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a name collision is worth another random name. Leaving the loop on other errors keeps
    // errno for the message below.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Fail(Error::Wrap("create temporary HTML", errnoError(errno)));
  Status w = writeAll(fd, content);
  const int closed = ::close(fd);
  // Kept here because the unlink calls below may change errno.
  const int closeErr = errno;
  if (!w) {
    ::unlink(path.c_str());
    return Fail(Error::Wrap("write temporary HTML", w.error()));
  }
  if (closed != 0) {
    ::unlink(path.c_str());
    return Fail(Error::Wrap("close temporary HTML", errnoError(closeErr)));
  }
  if (auto st = browser::OpenLocalFile(browserCommand, path, launcher); !st) {
    ::unlink(path.c_str());
    return Fail(Error::Wrap("could not launch browser", st.error()));
  }
  // Blocked includes the refused images, so they are taken out: 5 blocked with 2 refused gives 3
  // that a second export can load and 2 that it can't.
  return ExportedImages{clean->Blocked - clean->Refused, clean->Refused};
}

tui::Cmd openEmailInBrowser(Model& m, bool allowRemote, const db::Message& msg) {
  const db::Mailbox* mb = m.mailboxByID(msg.MailboxID);
  // The empty failure only fills the place of an account when the mailbox is unknown; its text is
  // not shown.
  auto acct = mb ? mailboxAccountConfig(m, msg.MailboxID) : Result<config::AccountConfig>(Fail(""));
  if (!mb || !acct || TrimASCII(acct->IMAPHost).empty() || msg.UID == 0)
    return m.statusAndClear("This message can't be fetched from a server", true);
  m.setStatus("Opening message in browser…", false);
  // The id, browser setting and launcher are copied now, so the body of the command does not read
  // the model when it runs later.
  return [fetch = messageSourceFetcher(m, msg), id = msg.ID, browser = m.cfg.Display.Browser,
          launcher = m.services->browser, allowRemote]() -> tui::Msg {
    EmailBrowserOpenedMsg out;
    out.msgID = id;
    auto raw = fetch();
    if (!raw) {
      out.err = raw.error();
      return out;
    }
    auto left = openEmailHTML(*raw, browser, allowRemote, launcher);
    if (!left) {
      out.err = left.error();
    } else {
      out.blocked = left->blocked;
      out.refused = left->refused;
    }
    out.images = allowRemote;
    return out;
  };
}

tui::Cmd handleEmailBrowserOpened(Model& m, const EmailBrowserOpenedMsg& r) {
  if (r.err) return m.statusAndClear("View in browser: " + r.err->text(), true);
  // Loadable images come first, since the user can act on them; refused ones are mentioned only
  // when no loadable ones remain.
  if (r.blocked > 0) {
    m.browserReopen = r.msgID;
    std::string key = TrimASCII(m.keys.OpenInBrowser.Help().Key).empty() ? "?" : m.keys.OpenInBrowser.Help().Key;
    return m.statusAndClear(
        fmt::format("opened in browser, {} remote images blocked — {} again to load them", r.blocked, key), false);
  }
  // Images no second export would load are said to be so, and offer nothing.
  if (r.refused > 0) {
    return m.statusAndClear(fmt::format("opened in browser{}, {} images cannot be loaded (local or private addresses)",
                                        r.images ? " (images loaded)" : "", r.refused),
                            false);
  }
  return m.statusAndClear(r.images ? "opened in browser (images loaded)" : "opened in browser", false);
}

}  // namespace lp::ui
