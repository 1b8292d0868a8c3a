// The message to send and its exact wire form.
//
// An OutgoingMessage is filled by message preparation, stored as JSON in the
// outbox, and built into bytes by BuildRaw for SMTP and for the Sent copy.
// The layout is deterministic: boundaries derive from the Message-ID (or the
// protected content), so every build of one stored message is identical.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/error.h"
#include "base/shared_bytes.h"

namespace lp::config {
struct AccountConfig;
}

namespace lp::smtp {

// A point in time with the zone offset it was taken in. The default value is
// the zero time ("not fixed yet").
struct MessageDate {
  std::int64_t UnixNanos = 0;
  int UTCOffsetSeconds = 0;
  bool Set = false;

  bool IsZero() const { return !Set; }
  static MessageDate Now();  // the local zone's offset
  static MessageDate FromUnix(std::int64_t seconds, int offset_seconds, std::int64_t nanos = 0);
  std::int64_t UnixSeconds() const;
  bool operator==(const MessageDate&) const = default;
};

// A file to attach: the name written into the message, its bytes and its
// media type ('' when unknown: application/octet-stream).
struct Attachment {
  std::string Name;
  SharedBytes Data;  // shared by copies of the message, never copied
  std::string ContentType = {};  // an initializer of its own: {name, data} still builds one
  bool operator==(const Attachment&) const = default;
};

// PGP output carried by a message; when present it replaces the body entity.
struct Protection {
  std::string Encrypted;  // non-empty: the message is encrypted
  std::string Entity;     // the signed MIME entity, byte for byte
  std::string Signature;  // detached OpenPGP signature
  std::string MicAlg;
  // An encrypted message that was signed inside its encryption (the
  // signature is not kept apart then).
  bool Signed = false;

  std::string boundary() const;
  std::string assemble() const;
  bool operator==(const Protection&) const = default;
};

struct OutgoingMessage {
  std::string From;
  std::vector<std::string> To;
  std::vector<std::string> CC;
  std::vector<std::string> BCC;  // never written into the message
  std::string Subject;
  std::string Body;
  std::string HTMLBody;
  std::string InReplyTo;
  std::string References;
  std::vector<Attachment> Attachments;
  MessageDate Date;
  std::string MessageID;  // with angle brackets; empty: not fixed yet
  std::optional<Protection> Protected;

  // Fixes Date (now) and MessageID (newMessageID of sender) when unset.
  void EnsureIdentity(std::string_view sender);
  std::string messageID(std::string_view sender) const;
  MessageDate sentAt() const;
  bool operator==(const OutgoingMessage&) const = default;
};

// JSON form kept in outbox rows. Reading accepts what writing produces,
// ignores unknown keys and matches key names without regard to case.
std::string MarshalOutgoing(const OutgoingMessage& m);
Result<OutgoingMessage> UnmarshalOutgoing(std::string_view json);
// A Date as that JSON writes it (RFC 3339), and read back.
std::string StoredDateText(const MessageDate& d);
Result<MessageDate> ParseStoredDate(std::string_view text);

std::string newMessageID(std::string_view sender);
// The account's `from`, else its `user`.
std::string AccountSender(const config::AccountConfig& account);
std::string senderAddress(const config::AccountConfig& account, const OutgoingMessage& m);
std::string encodeAddressHeader(std::string_view s);

std::string BuildRaw(const config::AccountConfig& account, const OutgoingMessage& m);
std::string BuildRaw(std::string_view sender, const OutgoingMessage& m);
// The same bytes handed to `write` in pieces of at most about 80 KB beyond
// the text parts (attachments are encoded a slice at a time), for a
// transfer that need not hold the whole message; stops at the first failure.
Status WriteRaw(std::string_view sender, const OutgoingMessage& m,
                const std::function<Status(std::string_view)>& write);
// What a transfer needs to know before the message goes out: its size in
// bytes (as WriteRaw writes it) and its header block (without the blank
// line that ends it). Attachments are measured, not encoded.
struct RawShape {
  size_t Size = 0;
  std::string Header;
};
RawShape MeasureRaw(std::string_view sender, const OutgoingMessage& m);
std::string BuildEntity(const OutgoingMessage& m, bool quoted_printable);

// Helpers shared with preparation and tests.
std::string crlf(std::string_view s);
std::string crlfBytes(std::string_view s);
std::string encodeSubject(std::string_view s);
std::string formatDate(const MessageDate& d);
std::string outerBoundary(std::string_view message_id);
std::string innerBoundary(std::string_view message_id);
std::string SHA256Hex(std::string_view data);

// CommonMark to HTML (no extensions, raw HTML and unsafe links left out);
// a line break of the text is a break (<br />) in the HTML too, so the HTML
// part reads as the text part does ("Thanks,\nAlice" stays two lines).
// Empty on failure.
std::string MarkdownToHTML(std::string_view markdown);
// The cmark render options of MarkdownToHTML (CMARK_OPT_DEFAULT with
// CMARK_OPT_HARDBREAKS), for renderers of outgoing bodies of their own.
inline constexpr int kMarkdownHTMLOptions = 1 << 2;
std::string SignatureHTML(std::string_view signature);

}  // namespace lp::smtp
