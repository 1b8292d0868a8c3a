// Local snoozes and the stored state of Waiting on Them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/types.h"

namespace lp::db {

inline constexpr const char* kSnoozeMessage = "message";
inline constexpr const char* kSnoozeThread = "thread";

struct Snooze {
  std::string TargetType;  // "message" or "thread"
  std::string TargetKey;   // a message key
  Time Until{};
  Time CreatedAt{};
  bool operator==(const Snooze&) const = default;
};

struct SnoozedMessage : Snooze {
  db::Message Message;
};

// Whether a folder's mail never takes part in Waiting on Them (trash, junk,
// drafts by attribute or by name).
bool ExcludedFromWaiting(const Mailbox& mb);
bool IsSentMailbox(const Mailbox& mb);
// The lower-cased last segment of a folder name ("/" or "." separated).
std::string lastSegment(std::string_view name);
// A JSON list of flags; undecodable text gives an empty list.
std::vector<std::string> parseFlags(std::string_view text);

}  // namespace lp::db
