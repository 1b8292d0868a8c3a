// The pieces message parsing is made of: the body choice over the MIME tree,
// header lookups, the envelope read from the header, the authentication
// summary and the text clean-ups. Only the imap package and its tests
// include this.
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

// What a reader shows of a message, in document order: every inline text
// and HTML part, one version of each alternative, the root of each related
// group and every attached message under a heading of its own, joined into
// one text (and one HTML body when any piece is HTML). Every other part is
// an attachment; an attached message is one too, named after its subject.
ParsedBody parseBody(std::string_view raw);
// A whole message (or its header section) whose header block is malformed,
// mended the way a lenient reader takes it: a first line that starts with
// blanks is read without them (or left out when it is no field), and a line
// that is neither a field nor a continuation starts the body. nullopt when
// nothing needs mending.
std::optional<std::string> repairHeaderBlock(std::string_view raw);
void applyBody(db::Message& m, std::string_view raw);

// The header section of a whole message as BODY[HEADER] holds it: up to
// and with the first empty line, or all of it when there is none.
std::string_view headerSection(std::string_view raw);
// The envelope the server would build from this header section; nullopt
// for the forms it mends its own way (the server's ENVELOPE is asked then).
std::optional<RawEnvelope> envelopeFromHeader(std::string_view header_section);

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

}  // namespace lp::imap
