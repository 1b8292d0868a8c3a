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

// RFC 5322 date (Unix seconds); nullopt when it does not parse.
std::optional<int64_t> ParseMessageDate(std::string_view s);

}  // namespace lp::imap
