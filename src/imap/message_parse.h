// Turning fetched messages into store records: flags, envelope, threading
// headers, the text and HTML bodies chosen from the MIME tree, the
// authentication summary, the raw header block and the attachments.
// Parsing never fails: every problem degrades to a smaller result.
// The helpers these are made of are in imap/internal/message_parse.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/types.h"
#include "imap/fetch_data.h"

namespace lp::imap {

db::Message parseIMAPMessage(const FetchedMessage& fm);
// Only BodyText, BodyHTML, HasAttachment and AttachmentData are set.
db::Message DecodeBody(std::string_view raw);
// The HTML body of a raw message as the body choice finds it (not sanitised).
std::string ExtractHTML(std::string_view raw);

// The pair of the authentication summary (Message::Headers) that records
// that the message came with no readable Date: its Date is the time the
// server took it in.
inline constexpr std::string_view kArrivalDateField = "Date (arrival)";
// Whether a summary holds that pair.
bool DateIsArrival(std::string_view headers);

// An RFC 5322 date: the instant and the zone it was written in.
struct MessageDate {
  int64_t Unix = 0;
  int32_t Offset = 0;  // seconds east of UTC ("-0000" and "GMT" give 0)
};
// nullopt when it does not parse.
std::optional<MessageDate> ParseZonedMessageDate(std::string_view s);
// Its instant alone (Unix seconds).
std::optional<int64_t> ParseMessageDate(std::string_view s);

}  // namespace lp::imap
