// Helpers for tests against the loopback mail servers of tests/servers/start.sh: their settings,
// fresh mail users and the Maildir folders Dovecot delivers into.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lp::test {

// A server setting; when the servers are not up, records a test failure and gives "".
std::string RequiredSetting(const char* name);

// A mail user nobody has used yet: prefix followed by twelve random hex digits.
std::string UniqueMailUser(std::string_view prefix);

struct MaildirMessage {
  std::string Name;  // file name, flags after ":2,"
  std::string Text;
};

// The messages of one folder of a mail user ("" for the inbox), new and seen alike; empty when the
// folder does not exist yet.
std::vector<MaildirMessage> MaildirFolder(const std::string& user, const std::string& folder = "");
// The same, texts only.
std::vector<std::string> MaildirTexts(const std::string& user, const std::string& folder = "");

}  // namespace lp::test
