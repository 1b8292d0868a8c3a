// The durable queue of outgoing mail.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace lp::db {

// The entry is in the wrong state for the operation or no longer exists.
inline const ErrorKind ErrOutbox{"message is sending or no longer available"};

inline constexpr const char* kOutboxQueued = "queued";
inline constexpr const char* kOutboxSending = "sending";
inline constexpr const char* kOutboxSent = "sent";
inline constexpr const char* kOutboxFailed = "failed";
inline constexpr const char* kOutboxUncertain = "uncertain";

struct OutboxItem {
  int64_t ID = 0;
  std::string AccountConfigID;
  std::string AccountName;
  std::string AccountUser;
  int64_t DraftID = 0;
  std::string Subject;
  std::string Recipients;   // To then CC, joined with ", "; never Bcc
  std::string MessageJSON;  // the outgoing message's JSON; emptied when sent
  std::string DraftJSON;    // the draft's JSON form; emptied when sent
  std::string State;
  int64_t Attempts = 0;
  int64_t MaxAttempts = 0;
  int64_t NextAttempt = 0;  // Unix seconds; 0 for at once
  std::string LastError;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
};

}  // namespace lp::db
