// A stand-in for secret-tool, written as a small shell script into a test
// directory and put first on PATH. Items are files in that directory; every
// call's arguments are appended to argv.log. The mode file decides how it
// behaves: "ok", "storefail" (every store fails), "refuse" (stores other than
// the self-test fail), "mismatch" (stores succeed, read-back differs),
// "clearfail" (clears other than the self-test's fail), "hang".
#pragma once

#include <string>

#include "support/testsupport.h"

namespace lp::test {

class FakeKeyring {
 public:
  explicit FakeKeyring(const std::string& mode = "ok");
  void SetMode(const std::string& mode);
  // The stored value of an item (with the trailing newline secret-tool got).
  std::string Item(const std::string& key) const;
  bool Has(const std::string& key) const;
  void Put(const std::string& key, const std::string& value);
  std::string ArgvLog() const;
  int Count(const std::string& needle) const;  // argv.log lines containing needle

 private:
  std::string ItemPath(const std::string& key) const;
  TempDir dir_;
  ScopedEnv path_;
  ScopedEnv disable_;
};

}  // namespace lp::test
