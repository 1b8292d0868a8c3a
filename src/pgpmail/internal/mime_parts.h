// The small MIME reader the PGP finder is made of. Nothing here fails:
// what cannot be read is left out or passed on unchanged.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lp::pgpmail {

// Header fields by canonical name ("Content-Type"), values in order.
using Fields = std::map<std::string, std::vector<std::string>>;

struct Entity {
  pgpmail::Fields Fields;
  std::string_view Body;  // every byte after the header block
};

// Header lines up to the first empty line (continuations joined); a line
// that is not a field ends the reading with the fields read so far.
Entity splitEntity(std::string_view entity);
// "content-type" -> "Content-Type".
std::string canonicalFieldName(std::string_view name);
// The first value of a field, or "".
std::string fieldValue(const Fields& f, const std::string& name);

struct MediaType {
  std::string Type;                           // lower case
  std::map<std::string, std::string> Params;  // names lower case, values unquoted
};
// Content-Type parsing; a missing or malformed value gives text/plain.
MediaType parseMediaType(std::string_view value);

// The body with its Content-Transfer-Encoding (base64, quoted-printable)
// undone; unchanged when the encoding is another or cannot be decoded.
std::string decodeTransfer(const Fields& fields, std::string_view body);

// The parts of a multipart body (each its header lines and body), between
// the delimiter lines of the boundary; preamble, epilogue and a part that
// no delimiter ends are left out.
std::vector<std::string_view> splitMultipart(std::string_view body, std::string_view boundary);

// Every line ending as CRLF (a lone CR stays).
std::string canonicalCRLF(std::string_view s);

// Byte range of the first armoured PGP block (BEGIN PGP [SIGNED ]MESSAGE up
// to the nearest END PGP MESSAGE or END PGP SIGNATURE), or {npos, npos}.
std::pair<size_t, size_t> findArmour(std::string_view body);

}  // namespace lp::pgpmail
