// Small records of the client's core: the status log, the alert pill and
// the drawn side panes. Each feature's own state lives in its folder.
#pragma once

#include <string>

#include "ui/model/clock.h"

namespace lp::ui {

// The drawn accounts and messages panes, reused while only the reader
// changes.
struct ReaderPaneCache {
  std::string accounts;
  std::string messages;
  bool valid = false;
  bool navigationOnly = false;
};

struct LogEntry {
  TimePoint Time{};
  std::string Message;
  bool IsError = false;
};

struct AlertPill {
  std::string fill;
  std::string text;
};

}  // namespace lp::ui
