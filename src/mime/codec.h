// Transfer encodings and charsets of mail content: quoted-printable both
// ways and conversion of declared charsets to UTF-8 (Base64 is in
// base/base64.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lp::mime {

// Decodes quoted-printable ("=XX" escapes, "=" at a line end joins lines);
// a malformed escape is kept as it stands. With underscore_space the RFC 2047
// "Q" form is decoded ("_" means a space).
std::string QuotedPrintableDecode(std::string_view text, bool underscore_space = false);
// Encodes quoted-printable in CRLF lines of at most 76 characters; line ends
// of the input (CRLF, CR or LF) become CRLF and white space before them is
// escaped.
std::string QuotedPrintableEncode(std::string_view bytes);
// Each byte as the code point of the same number (ISO-8859-1).
std::string Latin1ToUTF8(std::string_view bytes);
// Converts text of the named charset to UTF-8, bytes that are not valid in
// it becoming U+FFFD; nullopt when the charset is not known.
std::optional<std::string> ConvertCharset(std::string_view charset, std::string_view bytes);
// Converts text of the named charset to UTF-8. ISO-8859-1 and Windows-1252
// are read as Latin-1; an unknown charset, or bytes that are not valid in
// it, give valid UTF-8 with U+FFFD replacements.
std::string CharsetToUTF8(std::string_view charset, std::string_view bytes);

}  // namespace lp::mime
