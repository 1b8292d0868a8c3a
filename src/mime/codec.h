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
// Each byte as the Windows-1252 character of that number (Latin-1 with
// letters and signs in 0x80..0x9F).
std::string Windows1252ToUTF8(std::string_view bytes);
// Text said to be UTF-8 (or given no charset at all): valid UTF-8 sequences
// kept, each byte that is not part of one read as Windows-1252, the usual
// charset of mail written without a declared or with a wrong one.
std::string UTF8OrWindows1252(std::string_view bytes);
// Converts text of the named charset to UTF-8, bytes that are not valid in
// it becoming U+FFFD; nullopt when the charset is not known.
std::optional<std::string> ConvertCharset(std::string_view charset, std::string_view bytes);
// Converts text of the named charset to UTF-8. ISO-8859-1 is read as
// Latin-1, Windows-1252 as itself; an unknown charset, or bytes that are not valid in
// it, give valid UTF-8 with U+FFFD replacements.
std::string CharsetToUTF8(std::string_view charset, std::string_view bytes);

}  // namespace lp::mime
