// What crosses the boundary of a run on one message: the facts a plugin
// receives (MessageMetadata, never the body) and the annotations it may
// answer with, plus the authentication summary of a stored message.
// Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "db/types.h"

namespace lp::plugin {

inline constexpr size_t kMaxAnnotations = 32;

// A short key/value fact a plugin states about a message.
struct Annotation {
  std::string Key;    // 1-64 bytes of a-z, 0-9, '_', '.', '-', starting with a letter or digit
  std::string Value;  // at most 512 bytes of plain text
  std::optional<double> Confidence;  // 0 to 1 when present

  // The first rule the annotation breaks.
  Status Validate() const;
  bool operator==(const Annotation&) const = default;
};

// The annotations member of a response's data object, all valid or an
// error. Missing, empty or null gives an empty list.
Result<std::vector<Annotation>> ParseAnnotations(std::string_view data);

// Result words: pass, fail, softfail, neutral, none, temperror, permerror,
// policy, and "other" for anything else.
struct MessageAuth {
  std::string SPF;
  std::string DKIM;
  std::string DMARC;
  bool SpamFlag = false;
  bool operator==(const MessageAuth&) const = default;
};

// The facts a plugin receives about one message.
struct MessageMetadata {
  int64_t ID = 0;
  std::string MessageID;
  std::string From;
  std::string To;
  std::string CC;
  std::string ReplyTo;
  std::string Subject;
  std::string Date;  // RFC 3339 with seconds and offset; empty when unknown
  bool Read = false;
  bool Starred = false;
  bool HasAttachment = false;
  std::vector<std::string> Flags;
  std::string AccountName;
  std::string MailboxName;
  std::optional<MessageAuth> Auth;

  // The JSON object a plugin receives (empty members left out; <, > and &
  // inside strings written as \u escapes).
  std::string ToJSON() const;
  bool operator==(const MessageMetadata&) const = default;
};

// The authentication summary of a stored message's header text ("Name\n
// value\n" pairs, db::Message::Headers). Authentication-Results fields
// count when the receiving server added them on delivery (stored as
// db::kDeliveredAuthResults: they stood above its first Received field,
// where no sender can write), or when their authserv-id is the one the
// account names (`authserv_id`; a server removes fields claiming its own id
// from what it receives, RFC 8601 section 5). Every other such field may
// be the sender's and is ignored. Absent when nothing was found.
std::optional<MessageAuth> AuthFromHeaders(std::string_view headers, std::string_view authserv_id);

// The authserv-id an account names: its `authserv_id` setting, lower case;
// empty when it names none. The IMAP host plays no part: a name taken from
// it (such as localhost) is one a sender can claim as well.
std::string ReceivingAuthServID(std::string_view imap_host, std::string_view named_id = {});
// The same for an account.
std::string ReceivingAuthServID(const config::AccountConfig& account);

// A stored message as a plugin sees it; the account and folder names come
// from the message when it has them, else from the arguments.
MessageMetadata MetadataFromMessage(const db::Message& m, std::string_view authserv_id,
                                    std::string_view account_name = {}, std::string_view mailbox_name = {});

}  // namespace lp::plugin
