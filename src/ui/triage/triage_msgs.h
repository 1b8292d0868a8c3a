// The results triage commands answer the client's loop with.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/annotations.h"
#include "db/needs_you.h"
#include "ui/triage/triage_state.h"

namespace lp::ui {

// A classification override written, deleted or reset, with the message's
// overrides as read back.
struct ClassificationOverrideMsg {
  int64_t MessageID = 0;
  std::map<std::string, db::ClassificationOverride> Overrides;
  std::optional<Error> Err;
};

// A server tag change finished.
struct MailTagChangedMsg {
  uint64_t operation = 0;
  int64_t messageID = 0;
  int64_t mailboxID = 0;
  std::optional<Error> err;
  // Present when the change carried a category and its server part worked.
  std::optional<ClassificationOverrideMsg> classification;
};

struct WaitingLoadedMsg {
  uint64_t ReadVersion = 0;
  bool SnoozesChanged = false;
  std::vector<WaitingThread> Threads;
  std::map<int64_t, std::string> Stopped;
  std::vector<db::Message> Messages;
  std::map<int64_t, std::vector<db::PluginAnnotation>> Annotations;
  std::map<int64_t, std::map<std::string, db::ClassificationOverride>> Overrides;
  std::optional<Error> Err;
};

struct WaitingStopMsg {
  std::vector<std::string> Keys;
  bool Stopped = false;
  std::optional<Error> Err;
};

}  // namespace lp::ui
