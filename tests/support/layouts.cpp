/*
 * Finds the running test mail servers from settings and fills their mailboxes. doveadm is asked
 * which folders a user has and where they lie on disk, but the messages are written straight into
 * those directories as Maildir files, without an IMAP or delivery step. SeedLayout joins the
 * parts: it lists the folders, divides a total among them and calls SeedFolder for each. Problems
 * are reported as test failures, and callers then get an empty or missing result.
 */
#include "support/layouts.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "base/context.h"
#include "base/process.h"
#include "support/testsupport.h"

namespace lp::test {

namespace {

// Gives nullopt unless all the settings of a layout are present. The default layout has fixed
// setting names; others build them from the name, so "nested" reads
// LP_TEST_LAYOUT_NESTED_IMAP_PORT and its siblings. The ports must be numeric, as std::stoi throws
// otherwise.
std::optional<ServerLayout> layoutFromEnv(const std::string& name) {
  ServerLayout l;
  l.Name = name;
  std::optional<std::string> plain, tls;
  if (name == "default") {
    plain = ServerSetting("LP_TEST_IMAP_PORT");
    tls = ServerSetting("LP_TEST_IMAPS_PORT");
    auto conf = ServerSetting("LP_TEST_DOVECOT_CONF");
    auto dir = ServerSetting("LP_TEST_SERVERS_DIR");
    if (!conf || !dir) return std::nullopt;
    l.Conf = *conf;
    l.MailDir = *dir + "/mail";
  } else {
    std::string upper;
    for (char c : name) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    std::string key = "LP_TEST_LAYOUT_" + upper + "_";
    plain = ServerSetting((key + "IMAP_PORT").c_str());
    tls = ServerSetting((key + "IMAPS_PORT").c_str());
    auto conf = ServerSetting((key + "CONF").c_str());
    auto dir = ServerSetting((key + "MAIL_DIR").c_str());
    if (!conf || !dir) return std::nullopt;
    l.Conf = *conf;
    l.MailDir = *dir;
  }
  if (!plain || !tls) return std::nullopt;
  l.IMAPPort = std::stoi(*plain);
  l.IMAPSPort = std::stoi(*tls);
  return l;
}

// doveadm on the layout's instance; its standard output, or nullopt (and a
// test failure) when it fails.
std::optional<std::string> doveadm(const ServerLayout& layout, std::vector<std::string> args) {
  std::vector<std::string> argv = {"doveadm", "-c", layout.Conf};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = RunCommand(Context::Background().WithTimeout(std::chrono::seconds(30)), argv);
  if (!r || !r->ok()) {
    std::string cmd;
    for (const auto& a : argv) cmd += a + " ";
    ADD_FAILURE() << cmd << "failed: " << (r ? r->Err : r.error().what());
    return std::nullopt;
  }
  return r->Out;
}

// Drops empty lines and keeps a last line without a newline: "a\n\nb" gives "a" and "b".
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t nl = s.find('\n', at);
    if (nl == std::string::npos) nl = s.size();
    if (nl > at) out.push_back(s.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// Creates dir and its parents below `top` (which exists), owned as `top` is.
bool makeOwnedDirs(const std::string& top, const std::string& dir) {
  struct stat st{};
  if (::stat(top.c_str(), &st) != 0) return false;
  if (dir.size() < top.size() || dir.compare(0, top.size(), top) != 0) return false;
  // Walks the path one component at a time. With top "/m" and dir "/m/u/cur" it tries "/m", "/m/u"
  // and "/m/u/cur". Only directories made here change owner; those that exist are left alone.
  for (size_t at = top.size(); at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) == 0) {
      if (::chown(part.c_str(), st.st_uid, st.st_gid) != 0) return false;
    } else if (errno != EEXIST) {
      return false;
    }
  }
  return true;
}

// Padding is added in whole lines of 55 bytes until it reaches bodyBytes, so 100 gives 110 bytes
// of padding and 0 gives none.
std::string seedMessage(const std::string& folder, int i, const std::string& id, int bodyBytes) {
  std::string pad;
  while (static_cast<int>(pad.size()) < bodyBytes) pad += "Some more words to make the message as long as asked.\r\n";
  return "From: Seed Sender <seed@example.test>\r\nTo: reader@example.test\r\nSubject: " + folder + " message " +
         std::to_string(i) + "\r\nMessage-ID: <" + id + "@seed.example.test>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nMessage " + std::to_string(i) + " of " +
         folder + ".\r\n" + pad;
}

}  // namespace

std::vector<ServerLayout> ServerLayouts() {
  std::vector<ServerLayout> out;
  auto def = layoutFromEnv("default");
  if (!def) {
    ADD_FAILURE() << "the test servers are not up: start them with tests/servers/start.sh";
    return out;
  }
  out.push_back(*def);
  std::string names = ServerSetting("LP_TEST_LAYOUTS").value_or("");
  size_t at = 0;
  // Empty names, as in "a,,b" or an unset list, are passed over. A named layout with settings
  // missing is left out without a failure; only the default one is required.
  while (at <= names.size()) {
    size_t comma = names.find(',', at);
    if (comma == std::string::npos) comma = names.size();
    std::string n = names.substr(at, comma - at);
    if (!n.empty()) {
      if (auto l = layoutFromEnv(n)) out.push_back(*l);
    }
    at = comma + 1;
  }
  return out;
}

// When the servers are down this reports two failures, one from ServerLayouts and one of its own.
std::optional<ServerLayout> FindServerLayout(std::string_view name) {
  for (auto& l : ServerLayouts()) {
    if (l.Name == name) return l;
  }
  ADD_FAILURE() << "no test server with the layout " << name << ": start the servers with tests/servers/start.sh";
  return std::nullopt;
}

std::vector<std::string> LayoutFolders(const ServerLayout& layout, const std::string& user) {
  std::vector<std::string> out;
  auto listed = doveadm(layout, {"mailbox", "list", "-u", user});
  if (!listed) return out;
  // The trailing slash keeps a user such as "ann" from matching the directory of "anna".
  const std::string home = layout.MailDir + "/" + user + "/";
  for (const auto& name : lines(*listed)) {
    auto path = doveadm(layout, {"mailbox", "path", "-u", user, name});
    if (path && path->starts_with(home)) out.push_back(name);  // not a public or shared namespace's
  }
  return out;
}

void SeedFolder(const ServerLayout& layout, const std::string& user, const std::string& folder, int count,
                int unseen, int bodyBytes) {
  auto out = doveadm(layout, {"mailbox", "path", "-u", user, folder});
  if (!out) return;
  // doveadm ends its output with a newline, which must not become part of the directory name.
  std::string path = *out;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  for (const char* sub : {"/cur", "/new", "/tmp"}) {
    // A failed ASSERT returns from this function only, so SeedLayout goes on to the next folder
    // and still lists this one.
    ASSERT_TRUE(makeOwnedDirs(layout.MailDir, path + sub)) << path << sub;
  }
  struct stat owner{};
  ASSERT_EQ(::stat(layout.MailDir.c_str(), &owner), 0) << layout.MailDir;

  // Shared by all calls in the process, so file names and Message-IDs stay unique when a folder is
  // seeded twice; the process id keeps parallel test programs apart.
  static std::atomic<long> serial{0};
  const time_t base = std::time(nullptr) - 200 * 24 * 3600;
  for (int i = 0; i < count; ++i) {
    long n = serial++;
    std::string id = "seed-" + std::to_string(::getpid()) + "-" + std::to_string(n);
    std::string text = seedMessage(folder, i, id, bodyBytes);
    // The last messages are the unseen ones: with count 12 and unseen 2, numbers 10 and 11 get no
    // flag. In a Maildir name the flags follow ":2,", and S means seen.
    std::string flags = i >= count - unseen ? "" : "S";
    std::string file = path + "/cur/" + std::to_string(base + n) + ".M" + std::to_string(n) + "P" +
                       std::to_string(::getpid()) + ".larkpost-seed,S=" + std::to_string(text.size()) + ":2," + flags;
    {
      // The inner scope closes the file before its times are set; a later flush would move the
      // modification time again.
      std::ofstream f(file, std::ios::binary | std::ios::trunc);
      f << text;
      ASSERT_TRUE(f.good()) << file;
    }
    ASSERT_EQ(::chown(file.c_str(), owner.st_uid, owner.st_gid), 0) << file;
    // Dovecot takes the received date of a Maildir message from the file's modification time. One
    // minute between messages gives them a clear order, starting 200 days ago.
    timespec times[2] = {{base + i * 60, 0}, {base + i * 60, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  }
}

std::vector<SeededFolder> SeedLayout(const ServerLayout& layout, const std::string& user, int total,
                                     int bodyBytes) {
  std::vector<SeededFolder> out;
  auto folders = LayoutFolders(layout, user);
  if (folders.empty()) return out;
  // INBOX takes a third, the others share the rest evenly.
  int n = static_cast<int>(folders.size());
  // For a total of 100 in INBOX and three others, INBOX gets 33 and 67 remain: 22 each and 1
  // extra, so the first of the others gets 23. The counts add up to the total as long as INBOX is
  // among the folders.
  int inbox = n == 1 ? total : total / 3;
  int rest = total - inbox;
  int each = n > 1 ? rest / (n - 1) : 0;
  int extra = n > 1 ? rest % (n - 1) : 0;
  for (const auto& f : folders) {
    int count = f == "INBOX" ? inbox : each + (extra-- > 0 ? 1 : 0);
    // Rounded down, so 33 messages have 5 unseen and a folder with fewer than 6 has none.
    int unseen = count / 6;
    SeedFolder(layout, user, f, count, unseen, bodyBytes);
    out.push_back({f, count, unseen});
  }
  return out;
}

bool DeleteLayoutFolder(const ServerLayout& layout, const std::string& user, const std::string& folder) {
  // The -s option also removes the folder from the user's subscriptions.
  return doveadm(layout, {"mailbox", "delete", "-u", user, "-s", folder}).has_value();
}

}  // namespace lp::test
