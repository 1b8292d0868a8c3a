// Records of the mail store. This header is light on purpose (no SQLite):
// every package that handles messages, folders or accounts includes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lp::db {

// The name an Authentication-Results field takes in Message::Headers when it
// stood above the first Received field the receiving server added.
inline constexpr std::string_view kDeliveredAuthResults = "Authentication-Results (delivered)";

// A point in time as the store keeps it: whole Unix seconds (so any date a
// message can carry fits, year 9999 included). The epoch (Time{}) means
// "unset": a stored 0 (or anything before 1970) reads as it.
using Time = std::chrono::sys_seconds;

// Unix seconds of t; 0 for an unset time or any time before 1970.
inline int64_t UnixSeconds(Time t) {
  if (t.time_since_epoch().count() <= 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}
// The time of a stored value; 0 or less gives the unset time.
inline Time TimeFromUnix(int64_t secs) {
  if (secs <= 0) return Time{};
  return Time{std::chrono::seconds(secs)};
}
inline bool IsUnset(Time t) { return t.time_since_epoch().count() <= 0; }
inline Time NowSeconds() {
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}
// Now in Unix seconds, as the outbox's attempt times are stored.
inline int64_t NowUnix() { return UnixSeconds(NowSeconds()); }

// A stored part of a cached message (file or inline resource).
struct Attachment {
  int64_t ID = 0;
  int64_t MessageID = 0;  // row id of the owning message (not its Message-ID header)
  std::string Filename;
  std::string ContentType;
  std::string ContentID;
  std::string Disposition;  // "inline", "attachment" or ""
  std::string ContentLocation;
  bool Inline = false;
  std::string Data;  // the decoded bytes
  int64_t Size = 0;
};

// A cached message. Every query that returns messages reads the same
// twenty-two columns (the standard message columns): those of the fields
// from ID to ConversationID below but DateOffset, in their order, then
// DateOffset.
struct Message {
  int64_t ID = 0;
  int64_t MailboxID = 0;
  uint32_t UID = 0;
  std::string MessageID;
  std::string InReplyTo;
  std::string References;
  std::string Subject;
  std::string From;
  std::string To;
  std::string CC;
  std::string ReplyTo;
  Time Date{};
  // The zone of the Date header, in seconds east of UTC (0 for UTC, and for
  // a row stored before the zone was kept).
  int32_t DateOffset = 0;
  std::string BodyText;
  std::string BodyHTML;
  std::string Summary;
  std::vector<std::string> Flags;
  bool Read = false;
  bool Starred = false;
  bool HasAttachment = false;
  // Authentication summary: "Name\nvalue\n" line pairs (imap's
  // parseAuthHeaders). The Authentication-Results fields the receiving
  // server added on delivery are named kDeliveredAuthResults; those under
  // their own name stood further down (or were stored before the position
  // was kept), where a sender could have written them.
  std::string Headers;
  // The conversation the store keeps the message in (0: none yet;
  // conversations.cpp), and, from the list-row readers only, its number of
  // messages in the whole store (0: not read).
  int64_t ConversationID = 0;
  int64_t ConversationMembers = 0;

  // Not stored: the raw header section as fetched (at most 64 KiB).
  std::string RawHeaders;
  // Parts to store with the message by UpsertMessage.
  std::vector<Attachment> AttachmentData;
  // Filled by search only.
  std::string AccountName;
  std::string MailboxName;
};

// Attributes of the client's own (no server sends them) that a folder of
// another user's or of a shared namespace carries beside its server ones:
// such a folder is never taken for one of the account's special folders.
inline constexpr const char* kOtherUsersFolder = "\\X-LarkPost-OtherUsers";
inline constexpr const char* kSharedFolder = "\\X-LarkPost-Shared";

// A server folder of an account.
struct Mailbox {
  int64_t ID = 0;
  int64_t AccountID = 0;
  std::string Name;         // full server name
  std::string DisplayName;  // shown name; Name when the writer has none
  std::string Delimiter = "/";
  std::vector<std::string> Flags;  // IMAP attributes ("\Sent", "\Trash", ...)
  int64_t UnreadCount = 0;
  Time LastSynced{};  // unset for never
  // What the last sync read of the server's folder: its messages and their
  // unseen share (-1 until a sync read them), and how many of them, and of
  // the unseen ones, the cache does not hold yet (-1: not known).
  int64_t ServerMessages = -1;
  int64_t ServerUnseen = -1;
  int64_t Uncached = -1;
  int64_t UncachedUnseen = 0;
};

// A folder's counts as a sync read them off the server.
struct ServerCounts {
  int64_t Messages = 0;
  int64_t Unseen = 0;
  int64_t Uncached = 0;
  int64_t UncachedUnseen = 0;
};

// What a read-only selection of a folder reported: the same values twice,
// HighestModseq nonzero, mean nothing in the folder changed in between.
struct FolderServerMark {
  uint32_t UIDValidity = 0;
  uint32_t UIDNext = 0;
  uint32_t Exists = 0;
  uint64_t HighestModseq = 0;
  bool operator==(const FolderServerMark&) const = default;
};

// A folder's mark at its last complete sync (UIDNext 0: none; HighestModseq
// 0: none that CONDSTORE vouches for, as a server without it gives), and
// the count of the local changes of its cache: every write of the cache
// that does not come from the server's own data raises it and clears the
// mark, since the server has not confirmed it.
struct StoredFolderMark {
  FolderServerMark Mark;
  int64_t LocalChanges = 0;
};

// A folder row with its account's name.
struct MailboxInfo : Mailbox {
  std::string AccountName;
};

// Local view preferences of one folder.
struct MailboxPref {
  bool Hidden = false;
  int64_t Order = 0;
};

// The store's row of a mail account, tied to a configured account by ConfigID.
struct Account {
  int64_t ID = 0;
  std::string ConfigID;
  std::string Name;
  int64_t Position = 0;
  std::string Color;
};

// One configured account as the linking of account rows sees it.
struct AccountLink {
  std::string ConfigID;
  std::string Name;
};

// A stored mail rule; the rule itself is JSON owned by the filters.
struct RuleRecord {
  int64_t ID = 0;
  int64_t AccountID = 0;  // 0 for every account
  int64_t Priority = 0;
  bool Enabled = true;
  std::string Name;
  std::string JSON;
  Time CreatedAt{};
};

// A message's identity across folders and re-fetches: "<" + the normalised
// Message-ID + ">", or "row:" + the row id when there is no usable Message-ID.
std::string MessageKey(const Message& m);
// The same rule over the two fields it reads.
std::string MessageKeyOf(std::string_view messageID, int64_t rowID);

}  // namespace lp::db
