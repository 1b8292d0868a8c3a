// The guided flows on the terminal device (menu.cpp) and the capture of a
// headless command's output that they are built on.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "cliform/terminal.h"

namespace lp::cli {

// A stream written to memory.
class Captured {
 public:
  Captured();
  ~Captured();
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  std::FILE* file() { return f_; }
  std::string text();

 private:
  std::FILE* f_ = nullptr;
  char* buf_ = nullptr;
  size_t len_ = 0;
};

// The data object of a read's JSON envelope; a failed read is the error
// "cached read failed: " and the failure envelope.
Result<nlohmann::json> captureRead(const std::string& noun, std::vector<std::string> words);

// Runs a read and shows its plain rendering in the view prompt.
int showCommand(const cliform::Terminal& tty, const std::string& title, const std::vector<std::string>& words,
                std::FILE* out, std::FILE* err);

// The flows, with the words after their command word.
int messagesInteractive(const cliform::Terminal& tty, const std::vector<std::string>& args, std::FILE* out,
                        std::FILE* err);
int outboxInteractive(const cliform::Terminal& tty, const std::vector<std::string>& args, std::FILE* out,
                      std::FILE* err);
int installSkillInteractive(const cliform::Terminal& tty, const std::vector<std::string>& args, std::FILE* out,
                            std::FILE* err);

// The command menu of larkpost cli: a status, or -1 to open the inbox.
int runCommandMenu(const cliform::Terminal& tty, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace lp::cli
