// Plugin annotations and the read-only queries of the plugin report engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/types.h"

namespace lp::db {

struct PluginAnnotation {
  std::string PluginID;
  int64_t MessageID = 0;
  std::string Key;
  std::string Value;
  std::optional<double> Confidence;  // absent when the plugin gave none
  Time UpdatedAt{};
  bool operator==(const PluginAnnotation&) const = default;
};

// The arguments of a header listing.
struct HeaderQuery {
  std::optional<std::vector<int64_t>> MailboxIDs;  // absent: every folder; empty: nothing
  std::optional<std::vector<int64_t>> IDs;         // absent: no limit; empty: nothing
  std::optional<bool> Read;
  std::optional<bool> Starred;
  std::optional<bool> HasAttachment;
  Time DateFrom{};  // unset for none; at or after
  Time DateTo{};    // unset for none; before
  bool Ascending = false;
  int64_t AfterDate = 0;  // keyset position: date of the last row returned
  int64_t AfterID = 0;    // keyset position: id of the last row returned; <= 0 from the start
  int64_t Limit = 0;      // <= 0: no limit
};

// Whether a folder is an inbox by name, display name or the \Inbox attribute.
bool IsInboxMailbox(const Mailbox& mb);

}  // namespace lp::db
