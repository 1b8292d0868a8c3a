/*
 * Reads the test servers' settings, makes up random user names and loads a user's delivered
 * messages from disk, finding each folder under LP_TEST_SERVERS_DIR and reading every file in it
 * whole.
 */
#include "support/mail_servers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/testsupport.h"

namespace lp::test {

std::string RequiredSetting(const char* name) {
  auto v = ServerSetting(name);
  if (!v) ADD_FAILURE() << name << " is not set: start the servers with tests/servers/start.sh";
  return v.value_or("");
}

std::string UniqueMailUser(std::string_view prefix) {
  static std::random_device rd;
  std::string s(prefix);
  // Masking with 15 keeps four bits of each draw, so the index stays within the sixteen digits;
  // twelve digits carry 48 random bits.
  for (int i = 0; i < 12; ++i) s += "0123456789abcdef"[rd() & 15];
  return s;
}

std::vector<MaildirMessage> MaildirFolder(const std::string& user, const std::string& folder) {
  std::vector<MaildirMessage> out;
  auto dir = std::filesystem::path(RequiredSetting("LP_TEST_SERVERS_DIR")) / "mail" / user / "Maildir";
  if (!folder.empty()) dir /= folder;
  std::error_code ec;
  for (const char* sub : {"new", "cur"}) {
    // Given an error_code, opening a missing directory yields an end iterator instead of throwing,
    // so its loop is skipped.
    for (const auto& e : std::filesystem::directory_iterator(dir / sub, ec)) {
      std::ifstream f(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      out.push_back({e.path().filename().string(), ss.str()});
    }
  }
  return out;
}

std::vector<std::string> MaildirTexts(const std::string& user, const std::string& folder) {
  std::vector<std::string> out;
  for (auto& m : MaildirFolder(user, folder)) out.push_back(std::move(m.Text));
  return out;
}

}  // namespace lp::test
