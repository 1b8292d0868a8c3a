// The bench user on the loopback Dovecot (tests/servers/start.sh's settings
// in the environment), its folders and mail written straight into its
// maildir, so filling takes seconds rather than thousands of APPENDs.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/net/conn.h"
#include "config/config.h"
#include "imap/client.h"

namespace lp::bench {

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

inline double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

inline std::string benchMessage(const std::string& folder, int i) {
  return "From: Sender " + std::to_string(i % 97) + " <s" + std::to_string(i % 97) +
         "@example.test>\r\nTo: bench@example.test\r\nSubject: " + folder + " message " + std::to_string(i) +
         "\r\nMessage-ID: <" + folder + "." + std::to_string(i) +
         "@example.test>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
         std::string(1200, 'x') + "\r\n";
}

// A fresh bench user with folders of the given sizes (the name "" or
// "INBOX" is the inbox; the rest are created).
struct DovecotUser {
  config::AccountConfig acct;
  std::filesystem::path maildir;
  uid_t uid = 0;
  gid_t gid = 0;
  int written = 0;
  std::string err;

  bool ok() const { return err.empty(); }

  DovecotUser(const std::string& prefix, const std::vector<std::pair<std::string, int>>& folders) {
    using namespace std::chrono;
    if (env("LP_TEST_SERVERS_DIR").empty()) {
      err = "test servers not running (source DIR/env of tests/servers/start.sh)";
      return;
    }
    net::SetDefaultExtraCAFile(env("LP_TEST_CA_FILE"));
    std::random_device rd;
    acct.Name = "Bench";
    acct.ID = "bench";
    acct.AuthMethod = "password";
    acct.IMAPHost = env("LP_TEST_IMAP_HOST");
    acct.IMAPPort = std::atoi(env("LP_TEST_IMAPS_PORT").c_str());
    acct.IMAPTLS = true;
    acct.User = env("LP_TEST_ANYUSER_PREFIX") + prefix + std::to_string(rd() % 1000000);
    acct.Password = env("LP_TEST_ANYUSER_PASS");
    acct.SyncMinutes = -1;
    imap::Client c(acct);
    auto ctx = Context::Background().WithTimeout(minutes(5));
    if (!c.Connect(ctx) || !c.SelectReadOnly(ctx, "INBOX")) {
      err = "cannot reach the bench user";
      return;
    }
    for (const auto& [name, n] : folders) {
      if (name.empty() || name == "INBOX") continue;
      if (!c.CreateMailbox(ctx, name)) {
        err = "cannot create the folders";
        return;
      }
    }
    maildir = std::filesystem::path(env("LP_TEST_SERVERS_DIR")) / "mail" / acct.User / "Maildir";
    struct stat st {};
    if (::stat(maildir.c_str(), &st) != 0) {
      err = "no maildir at " + maildir.string();
      return;
    }
    uid = st.st_uid;
    gid = st.st_gid;
    for (const auto& [name, n] : folders) add(name == "INBOX" ? "" : name, name.empty() ? "INBOX" : name, n, true);
  }

  // Writes n unread messages into a folder ("" for the inbox). The mail
  // already there when the bench starts arrived over the past months, an
  // hour apart and ending yesterday (Dovecot takes a file's time as its
  // arrival date); later mail arrives now.
  void add(const std::string& dir, const std::string& label, int n, bool old = false) {
    namespace fs = std::filesystem;
    fs::path cur = dir.empty() ? maildir / "cur" : maildir / dir / "cur";
    fs::create_directories(cur);
    for (const char* sub : {"cur", "new", "tmp"}) (void)::chown((cur.parent_path() / sub).c_str(), uid, gid);
    for (int i = 0; i < n; ++i) {
      ++written;
      fs::path p = cur / (std::to_string(1700000000 + written) + ".bench" + std::to_string(written) + ".host:2,");
      std::ofstream(p, std::ios::binary) << benchMessage(label, written);
      (void)::chown(p.c_str(), uid, gid);
      if (old) {
        auto arrived = fs::file_time_type::clock::now() - std::chrono::hours(24 + n - i);
        fs::last_write_time(p, arrived);
      }
    }
  }

  // Mail written into the maildir is indexed by the first session that
  // opens its folder; a session of its own does that, so that neither
  // side of a comparison pays for it.
  bool index(const std::string& folder) const {
    imap::Client indexer(acct);
    auto ctx = Context::Background().WithTimeout(std::chrono::minutes(5));
    return indexer.Connect(ctx) && indexer.SelectReadOnly(ctx, folder);
  }
};

}  // namespace lp::bench
