/*
 * Takes a message apart just far enough to find PGP data in it. splitEntity separates header
 * fields from body, parseMediaType reads the Content-Type value, splitMultipart cuts a body at its
 * boundary lines, and decodeTransfer undoes the encoding of one part. findArmour searches plain
 * text for a PGP block instead. Entity bodies and multipart parts are views into the caller's
 * text, which must outlive them.
 */
#include "pgpmail/internal/mime_parts.h"

#include <cstring>

#include "base/base64.h"
#include "base/strings.h"
#include "mime/codec.h"

namespace lp::pgpmail {

namespace {

constexpr size_t npos = std::string_view::npos;

bool isTokenChar(char c) {
  // The unsigned value keeps bytes from 0x80 up from turning negative and passing as small
  // characters.
  auto u = static_cast<unsigned char>(c);
  if (u <= ' ' || u >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

std::string_view trimLeftBlank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// A token at the front of s, moved past; "" when there is none.
std::string_view consumeToken(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) ++n;
  std::string_view t = s.substr(0, n);
  s.remove_prefix(n);
  return t;
}

// A token or a quoted string at the front of s; false when neither.
bool consumeValue(std::string_view& s, std::string& out) {
  if (s.empty()) return false;
  if (s.front() != '"') {
    std::string_view t = consumeToken(s);
    out.assign(t);
    return !t.empty();
  }
  out.clear();
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    // A backslash makes the next character literal, so "a\"b" between quotes is read as a"b. An
    // unescaped line end makes the value invalid, and s is then left where it was.
    if (c == '\\' && i + 1 < s.size()) c = s[++i];
    else if (c == '\r' || c == '\n') return false;
    out += c;
  }
  return false;
}

}  // namespace

// Gives field names one spelling, because fieldValue looks them up exactly: "MIME-VERSION" is
// stored as "Mime-Version". A name with a character outside the token set is returned unchanged.
std::string canonicalFieldName(std::string_view name) {
  for (char c : name)
    if (!isTokenChar(c)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

Entity splitEntity(std::string_view entity) {
  Entity e;
  e.Body = {};
  bool reading = true;
  // Points at the values of the latest field, for continuation lines. It stays valid while fields
  // are added because std::map does not move its elements.
  std::vector<std::string>* last = nullptr;
  size_t pos = 0;
  while (pos < entity.size()) {
    size_t lf = entity.find('\n', pos);
    size_t next = lf == npos ? entity.size() : lf + 1;
    std::string_view line = entity.substr(pos, (lf == npos ? entity.size() : lf) - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Tested even after reading has stopped, so a malformed header line costs the later fields but
    // not the body.
    if (line.empty() && lf != npos) {
      e.Body = entity.substr(next);
      return e;
    }
    if (reading && !line.empty()) {
      if (line.front() == ' ' || line.front() == '\t') {
        if (!last) {
          reading = false;
        } else {
          std::string_view more = TrimASCII(line);
          if (!more.empty()) {
            // Continuations are joined with one space: "multipart/signed;" followed by an indented
            // "boundary=x" gives "multipart/signed; boundary=x".
            if (!last->back().empty()) last->back() += ' ';
            last->back() += more;
          }
        }
      } else {
        size_t colon = line.find(':');
        std::string_view key = colon == npos ? std::string_view{} : line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
        bool good = !key.empty();
        for (char c : key) good = good && isTokenChar(c);
        if (!good) {
          reading = false;
          last = nullptr;
        } else {
          last = &e.Fields[canonicalFieldName(key)];
          // A valid key implies that a colon was found, so colon + 1 is in range. Repeated fields
          // are appended in order.
          last->emplace_back(TrimASCII(line.substr(colon + 1)));
        }
      }
    }
    pos = next;
  }
  // No empty line: the whole entity is header, the body is empty.
  return e;
}

std::string fieldValue(const Fields& f, const std::string& name) {
  auto it = f.find(name);
  return it == f.end() || it->second.empty() ? std::string() : it->second.front();
}

MediaType parseMediaType(std::string_view value) {
  // Returned for any syntax error, even in a late parameter, so a damaged multipart header is
  // handled as plain text.
  const MediaType plain{"text/plain", {}};
  size_t semi = value.find(';');
  std::string type = ToLowerASCII(TrimASCII(value.substr(0, semi)));
  {
    std::string_view t = type;
    if (consumeToken(t).empty()) return plain;
    if (!t.empty()) {
      if (t.front() != '/') return plain;
      t.remove_prefix(1);
      if (consumeToken(t).empty() || !t.empty()) return plain;
    }
  }
  MediaType mt{type, {}};
  std::string_view rest = semi == npos ? std::string_view{} : value.substr(semi);
  while (true) {
    rest = trimLeftBlank(rest);
    if (rest.empty()) break;
    if (TrimASCII(rest) == ";") break;  // a trailing semicolon
    if (rest.front() != ';') return plain;
    rest = trimLeftBlank(rest.substr(1));
    std::string name = ToLowerASCII(consumeToken(rest));
    if (name.empty()) return plain;
    rest = trimLeftBlank(rest);
    if (rest.empty() || rest.front() != '=') return plain;
    rest = trimLeftBlank(rest.substr(1));
    std::string v;
    if (!consumeValue(rest, v)) return plain;
    // A repeated parameter makes the whole value malformed, rather than letting one of the two
    // win.
    if (mt.Params.contains(name)) return plain;
    mt.Params.emplace(std::move(name), std::move(v));
  }
  return mt;
}

std::string decodeTransfer(const Fields& fields, std::string_view body) {
  std::string cte = ToLowerASCII(TrimASCII(fieldValue(fields, "Content-Transfer-Encoding")));
  if (cte == "base64") {
    std::string compact;
    compact.reserve(body.size());
    // The strict decoder gets the text without line breaks and blanks. If decoding still fails,
    // the original body is returned, not the compacted one.
    for (char c : body)
      if (c != '\t' && c != '\n' && c != '\r' && c != ' ') compact += c;
    auto decoded = Base64DecodeStrict(compact);
    return decoded ? std::move(*decoded) : std::string(body);
  }
  if (cte == "quoted-printable") return mime::QuotedPrintableDecode(body);
  return std::string(body);
}

std::vector<std::string_view> splitMultipart(std::string_view body, std::string_view boundary) {
  std::vector<std::string_view> parts;
  if (boundary.empty()) return parts;
  const std::string delim = "--" + std::string(boundary);
  const std::string closing = delim + "--";
  size_t partStart = npos;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t lf = body.find('\n', pos);
    size_t lineEnd = lf == npos ? body.size() : lf;
    std::string_view line = body.substr(pos, lineEnd - pos);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    // The whole line is compared, not its start, so with boundary "ab" the line "--abc" is
    // ordinary content.
    const bool sep = line == delim, close = line == closing;
    if (sep || close) {
      if (partStart != npos) {
        size_t end = pos;
        // The line break before a delimiter belongs to the delimiter. With boundary "b",
        // "--b\r\nHi\r\n--b--" has its closing line at 9; end goes to 7 and the part from 5 is
        // "Hi".
        if (end > 0 && body[end - 1] == '\n') --end;
        if (end > 0 && body[end - 1] == '\r') --end;
        // When two delimiter lines follow each other directly, the steps above move end before
        // partStart; this makes the part empty instead of letting the length wrap around.
        if (end < partStart) end = partStart;
        parts.push_back(body.substr(partStart, end - partStart));
      }
      if (close) return parts;
      partStart = lf == npos ? body.size() : lf + 1;
    }
    if (lf == npos) break;
    pos = lf + 1;
  }
  return parts;
}

std::string canonicalCRLF(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 32);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;  // the LF that follows writes CRLF
    if (s[i] == '\n') {
      out += "\r\n";
    } else {
      out += s[i];
    }
  }
  return out;
}

std::pair<size_t, size_t> findArmour(std::string_view body) {
  static constexpr std::string_view kBegin = "-----BEGIN PGP ";
  size_t from = 0;
  while (true) {
    size_t at = body.find(kBegin, from);
    if (at == npos) return {npos, npos};
    std::string_view rest = body.substr(at + kBegin.size());
    size_t head = 0;
    if (rest.starts_with("SIGNED ")) head = 7;
    if (rest.substr(head).starts_with("MESSAGE-----")) {
      // 12 is the length of "MESSAGE-----". The 25 and 27 below are the lengths of the two END
      // lines, so the range includes them.
      size_t after = at + kBegin.size() + head + 12;
      size_t m = body.find("-----END PGP MESSAGE-----", after);
      size_t s = body.find("-----END PGP SIGNATURE-----", after);
      if (m == npos && s == npos) return {npos, npos};
      if (m != npos && (s == npos || m <= s)) return {at, m + 25};
      return {at, s + 27};
    }
    // Other armour, such as a public key block, is passed over and the search goes on behind it.
    from = at + 1;
  }
}

}  // namespace lp::pgpmail
