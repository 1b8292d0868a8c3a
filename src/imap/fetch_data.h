// FETCH responses as the wire delivers them, before any MIME decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "imap/wire.h"

namespace lp::imap {

struct EnvelopeAddress {
  std::string Name;     // raw (may hold RFC 2047 encoded words)
  std::string Mailbox;  // local part; for a group marker the group name
  std::string Host;     // empty for group markers
};

// ENVELOPE fields, raw as the server sent them.
struct RawEnvelope {
  std::string Date;
  std::string Subject;
  std::vector<EnvelopeAddress> From, Sender, ReplyTo, To, Cc, Bcc;
  std::string InReplyTo;
  std::string MessageID;
};

struct FetchedMessage {
  uint32_t SeqNum = 0;
  uint32_t UID = 0;
  bool HasFlags = false;
  std::vector<std::string> Flags;
  std::optional<RawEnvelope> Envelope;
  std::optional<int64_t> InternalDate;  // Unix seconds
  std::optional<uint64_t> Size;         // RFC822.SIZE
  std::optional<uint64_t> ModSeq;       // MODSEQ (CONDSTORE)
  // Body sections in the order received: the section name as the server
  // wrote it inside the brackets ("" for BODY[], "HEADER") and the bytes.
  std::vector<std::pair<std::string, std::string>> Sections;
};

// Reads "* n FETCH (...)" data (the values after "*"); nullopt when the
// response is no FETCH. A malformed item list fails.
Result<std::optional<FetchedMessage>> ParseFetch(const Response& r);

}  // namespace lp::imap
