// Turning fetched messages into store records: flags, envelope, threading
// headers, the text and HTML bodies chosen from the MIME tree, the
// authentication summary, the raw header block and the attachments.
// Parsing never fails: every problem degrades to a smaller result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/types.h"
#include "imap/fetch_data.h"

namespace lp::imap {

struct BodyAttachment {
  std::string Filename;
  std::string ContentType;  // lower case, no parameters
  std::string ContentID;
  std::string Disposition;  // lower case, may be empty
  std::string ContentLocation;
  bool Inline = false;
  std::string Data;
};

struct ParsedBody {
  std::string Text;
  std::string HTML;
  std::vector<BodyAttachment> Attachments;
};

db::Message parseIMAPMessage(const FetchedMessage& fm);
void applyBody(db::Message& m, std::string_view raw);
// Only BodyText, BodyHTML, HasAttachment and AttachmentData are set.
db::Message DecodeBody(std::string_view raw);
// The HTML body of a raw message as parseBody finds it (not sanitised).
std::string ExtractHTML(std::string_view raw);
ParsedBody parseBody(std::string_view raw);

std::string parseAuthHeaders(std::string_view header_section);
std::string parseHeaderValue(std::string_view header_section, std::string_view name);
std::string normalizeHeaderWhitespace(std::string_view s);
std::string addressList(const std::vector<EnvelopeAddress>& addrs);
std::string stripHTML(std::string_view html);
bool meaningfulBodyText(std::string_view text);
std::string normalizeCID(std::string_view s);
std::string contentDisposition(std::string_view header_value);
std::string normalizeContentLocation(std::string_view s);
// Keeps tab, line feed and every character from the space upward except
// DEL; drops other control characters; invalid UTF-8 becomes U+FFFD.
std::string sanitizeControl(std::string_view s);

// RFC 5322 date (Unix seconds); nullopt when it does not parse.
std::optional<int64_t> ParseMessageDate(std::string_view s);

}  // namespace lp::imap
