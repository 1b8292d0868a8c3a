// Helpers of the IMAP integration tests: the loopback Dovecot's settings
// from tests/servers/start.sh, a fresh mail user per test, and accounts.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <unistd.h>

#include "base/context.h"
#include "base/fs.h"
#include "base/net/conn.h"
#include "config/config.h"
#include "support/layouts.h"
#include "support/testsupport.h"
#include "support/tmux_pane.h"

namespace lp::imap::test {

// The value of a server setting; fails the test when the servers are not up.
inline std::string Need(const char* name) {
  auto v = lp::test::ServerSetting(name);
  if (!v) {
    ADD_FAILURE() << name << " is not set: start the test servers (tests/servers/start.sh, run by scripts/test.sh)";
    return "";
  }
  return *v;
}

// Trusts the test CA for every TLS connection of this process.
inline void TrustTestCA() { lp::net::SetDefaultExtraCAFile(Need("LP_TEST_CA_FILE")); }

// A user name nobody else uses: every test gets an empty mailbox.
inline std::string FreshUser(const std::string& tag) {
  static std::atomic<int> n{0};
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return Need("LP_TEST_ANYUSER_PREFIX") + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(n++) + "-" +
         std::to_string(now % 1000000);
}

// An account on the implicit-TLS port for a fresh user.
inline config::AccountConfig FreshAccount(const std::string& tag, bool implicit_tls = true) {
  TrustTestCA();
  config::AccountConfig a;
  a.Name = "test " + tag;
  a.AuthMethod = "password";
  a.Provider = "Custom";
  a.IMAPHost = Need("LP_TEST_IMAP_HOST");
  a.IMAPPort = std::stoi(Need(implicit_tls ? "LP_TEST_IMAPS_PORT" : "LP_TEST_IMAP_PORT"));
  a.IMAPTLS = implicit_tls;
  a.User = FreshUser(tag);
  a.Password = Need("LP_TEST_ANYUSER_PASS");
  return a;
}

// An account for a fresh user on the implicit-TLS port of the Dovecot with
// the given folder layout (lp::test::ServerLayouts()).
inline config::AccountConfig FreshLayoutAccount(const lp::test::ServerLayout& layout, const std::string& tag) {
  auto a = FreshAccount(layout.Name + "-" + tag);
  a.IMAPPort = layout.IMAPSPort;
  return a;
}

inline std::string SimpleMessage(const std::string& subject, const std::string& body = "hello",
                                 const std::string& extra_headers = "") {
  return "From: Alice Example <alice@example.test>\r\nTo: bob@example.test\r\nSubject: " + subject +
         "\r\nMessage-ID: <" + subject + "@example.test>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n" + extra_headers +
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

// The configuration of the client for `acct` on the loopback Dovecot: one
// "[[account]]" table with the given id and name, password sign-in, automatic
// sync every 30 minutes, and the start-up release check off.
inline std::string LoopbackAccountToml(const config::AccountConfig& acct, const std::string& id,
                                       const std::string& name) {
  return "[updates]\ncheck_on_startup = false\n\n[[account]]\nid = \"" + id + "\"\nname = \"" + name +
         "\"\nprovider = \"Custom\"\nauth_method = \"password\"\nsync_minutes = 30\nimap_host = \"" +
         acct.IMAPHost + "\"\nimap_port = " + std::to_string(acct.IMAPPort) + "\nimap_tls = true\nuser = \"" +
         acct.User + "\"\npassword = \"" + acct.Password + "\"\n";
}

// Writes `toml` as dir/cfg/larkpost/config.toml and returns the shell command
// that runs `binary` over it with throw-away data and state folders, the
// keychain off and the test CA trusted, its standard error in dir/stderr,
// then prints "exit=N" (the pane stays open 30 s). Empty when the file could
// not be written.
inline std::string LoopbackClientCommand(const std::string& dir, const std::string& binary, const std::string& toml) {
  return lp::test::ClientCommand(dir, binary, toml, {"LARKPOST_EXTRA_CA_FILE=" + Need("LP_TEST_CA_FILE"), true});
}

// The deadline of one call to the test server: a hang fails the test
// instead of stalling the run.
inline Context Ctx() { return Context::Background().WithTimeout(std::chrono::seconds(30)); }

}  // namespace lp::imap::test
