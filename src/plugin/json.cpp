/*
 * Walks JSON text by byte position with a recursive scanner that builds no tree. Scan checks a
 * whole value and returns the position just after it; the splitting functions call it again to cut
 * out one member or element at a time as a view into the caller's text. The scalar decoders then
 * turn such a raw slice into a C++ value. Splitting and decoding expect text that was already
 * checked, normally through SingleValue. Writing goes the other way: AppendQuoted escapes plain
 * text, while Compact re-emits checked JSON.
 */
#include "plugin/json.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/strings.h"
#include "base/utf8.h"

namespace lp::plugin::json {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The offset counts bytes from the start of the view passed in, so an error met while scanning a
// member's raw slice is relative to that slice.
std::string Describe(std::string_view s, size_t pos) {
  if (pos >= s.size()) return "unexpected end of JSON input";
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c >= 0x20 && c < 0x7f) return fmt::format("invalid character '{}' at offset {}", s[pos], pos);
  return fmt::format("invalid character 0x{:02x} at offset {}", c, pos);
}

// Scans a string literal at pos (the opening quote); appends its decoded
// text to `out` when given.
Result<size_t> ScanString(std::string_view s, size_t pos, std::string* out) {
  // Steps over the opening quote without testing it; callers must have seen it.
  ++pos;
  while (pos < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c == '"') return pos + 1;
    // Raw control bytes must be escaped in JSON, while bytes from 0x80 up pass through with no
    // UTF-8 check.
    if (c < 0x20) return Fail(Describe(s, pos) + " in string literal");
    if (c != '\\') {
      if (out) out->push_back(static_cast<char>(c));
      ++pos;
      continue;
    }
    // A backslash as the last byte leaves the loop and ends in the unexpected end error below.
    if (++pos >= s.size()) break;
    char e = s[pos];
    char simple = 0;
    switch (e) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': break;
      default: return Fail(Describe(s, pos) + " in string escape code");
    }
    if (simple) {
      if (out) out->push_back(simple);
      ++pos;
      continue;
    }
    // Gives -1 for a short or non-hex group, which can't be confused with a real value (0 to
    // 0xFFFF).
    auto hex4 = [&](size_t at) -> int {
      if (at + 4 > s.size()) return -1;
      int v = 0;
      for (size_t i = 0; i < 4; ++i) {
        int h = HexDigitValue(s[at + i]);
        if (h < 0) return -1;
        v = v * 16 + h;
      }
      return v;
    };
    int u = hex4(pos + 1);
    if (u < 0) return Fail(Describe(s, pos) + " in \\u hexadecimal character escape");
    // Skips the u and its four digits.
    pos += 5;
    char32_t cp = static_cast<char32_t>(u);
    if (u >= 0xD800 && u < 0xDC00 && pos + 1 < s.size() && s[pos] == '\\' && s[pos + 1] == 'u') {
      int lo = hex4(pos + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
        pos += 6;
      }
    }
    if (out) AppendRune(*out, cp);
  }
  return Fail(std::string("unexpected end of JSON input"));
}

// Stops at the first byte that can't continue the number and leaves judging that byte to the
// caller. A leading zero ends the integer part, so in [01] the scan returns after 0 and the array
// code refuses the 1.
Result<size_t> ScanNumber(std::string_view s, size_t pos) {
  size_t start = pos;
  if (pos < s.size() && s[pos] == '-') ++pos;
  if (pos < s.size() && s[pos] == '0') {
    ++pos;
  } else if (pos < s.size() && IsDigit(s[pos])) {
    while (pos < s.size() && IsDigit(s[pos])) ++pos;
  } else {
    return Fail(Describe(s, pos) + " in numeric literal");
  }
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    if (pos >= s.size() || !IsDigit(s[pos])) return Fail(Describe(s, pos) + " after decimal point in numeric literal");
    while (pos < s.size() && IsDigit(s[pos])) ++pos;
  }
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    if (pos >= s.size() || !IsDigit(s[pos])) return Fail(Describe(s, pos) + " in exponent of numeric literal");
    while (pos < s.size() && IsDigit(s[pos])) ++pos;
  }
  (void)start;
  return pos;
}

// Bounds the recursion of Scan, and with it the stack that nested input can use. The outermost
// value has depth 0, so 513 nested arrays pass and a 514th fails.
constexpr int kMaxDepth = 512;

Result<size_t> Scan(std::string_view s, size_t pos, int depth) {
  if (depth > kMaxDepth) return Fail(std::string("exceeded max depth"));
  if (pos >= s.size()) return Fail(std::string("unexpected end of JSON input"));
  char c = s[pos];
  if (c == '"') return ScanString(s, pos, nullptr);
  if (c == '-' || IsDigit(c)) return ScanNumber(s, pos);
  for (std::string_view lit : {"true", "false", "null"}) {
    if (c == lit[0]) {
      // Counts the matching prefix so that the error points at the first wrong byte: for trux that
      // is offset 3 from the start of the literal.
      if (s.substr(pos, lit.size()) != lit) {
        size_t i = 0;
        while (pos + i < s.size() && i < lit.size() && s[pos + i] == lit[i]) ++i;
        return Fail(Describe(s, pos + i) + " in literal " + std::string(lit));
      }
      return pos + lit.size();
    }
  }
  if (c == '[' || c == '{') {
    char close = c == '[' ? ']' : '}';
    pos = SkipSpace(s, pos + 1);
    // An empty container is accepted only here, before the loop. After a comma the loop demands
    // another key or value, which is what refuses [1,] and {"a":1,}.
    if (pos < s.size() && s[pos] == close) return pos + 1;
    while (true) {
      if (c == '{') {
        if (pos >= s.size() || s[pos] != '"') return Fail(Describe(s, pos) + " looking for beginning of object key string");
        LP_ASSIGN(pos, ScanString(s, pos, nullptr));
        pos = SkipSpace(s, pos);
        if (pos >= s.size() || s[pos] != ':') return Fail(Describe(s, pos) + " after object key");
        pos = SkipSpace(s, pos + 1);
      }
      LP_ASSIGN(pos, Scan(s, pos, depth + 1));
      pos = SkipSpace(s, pos);
      if (pos < s.size() && s[pos] == ',') {
        pos = SkipSpace(s, pos + 1);
        continue;
      }
      if (pos < s.size() && s[pos] == close) return pos + 1;
      return Fail(Describe(s, pos) + (c == '{' ? " after object key:value pair" : " after array element"));
    }
  }
  return Fail(Describe(s, pos) + " looking for beginning of value");
}

Error WrongKind(std::string_view raw, std::string_view field, std::string_view want) {
  return Error(fmt::format("json: cannot decode {} into {} of type {}", KindOf(raw), field, want));
}

}  // namespace

size_t SkipSpace(std::string_view s, size_t pos) {
  while (pos < s.size() && IsSpace(s[pos])) ++pos;
  return pos;
}

Result<size_t> SkipValue(std::string_view s, size_t pos) { return Scan(s, pos, 0); }

// The result is a view into s and lives only as long as that buffer. A malformed value keeps the
// scanner's own error; `trailing` is used only when a complete value is followed by more.
Result<std::string_view> SingleValue(std::string_view s, std::string_view trailing) {
  size_t start = SkipSpace(s, 0);
  LP_ASSIGN(size_t end, SkipValue(s, start));
  if (SkipSpace(s, end) != s.size()) return Fail(std::string(trailing));
  return s.substr(start, end - start);
}

// Looks at the first byte only, so anything unrecognised, even leading white space, counts as a
// number.
std::string_view KindOf(std::string_view raw) {
  if (raw.empty()) return "nothing";
  switch (raw[0]) {
    case '"': return "string";
    case '{': return "object";
    case '[': return "array";
    case 't':
    case 'f': return "bool";
    case 'n': return "null";
    default: return "number";
  }
}

// Compares exactly, so raw must carry no surrounding white space; the slices from ObjectMembers
// and ArrayElements have none.
bool IsNull(std::string_view raw) { return raw == "null"; }

// Colons and commas are stepped over without a test, hence the need for checked input. Duplicate
// names are all kept. Name is a decoded copy, but Raw points into raw's buffer: {"a":1,"b":[2]}
// gives the slices 1 and [2].
Result<std::vector<Member>> ObjectMembers(std::string_view raw) {
  if (raw.empty() || raw[0] != '{') return Fail(fmt::format("json: cannot decode {} into an object", KindOf(raw)));
  std::vector<Member> out;
  size_t pos = SkipSpace(raw, 1);
  if (pos < raw.size() && raw[pos] == '}') return out;
  while (pos < raw.size()) {
    Member m;
    LP_ASSIGN(pos, ScanString(raw, pos, &m.Name));
    pos = SkipSpace(raw, pos);
    pos = SkipSpace(raw, pos + 1);  // ':'
    LP_ASSIGN(size_t end, SkipValue(raw, pos));
    m.Raw = raw.substr(pos, end - pos);
    out.push_back(std::move(m));
    pos = SkipSpace(raw, end);
    if (pos < raw.size() && raw[pos] == '}') break;
    pos = SkipSpace(raw, pos + 1);  // ','
  }
  return out;
}

Result<std::vector<std::string_view>> ArrayElements(std::string_view raw) {
  if (raw.empty() || raw[0] != '[') return Fail(fmt::format("json: cannot decode {} into an array", KindOf(raw)));
  std::vector<std::string_view> out;
  size_t pos = SkipSpace(raw, 1);
  if (pos < raw.size() && raw[pos] == ']') return out;
  while (pos < raw.size()) {
    LP_ASSIGN(size_t end, SkipValue(raw, pos));
    out.push_back(raw.substr(pos, end - pos));
    pos = SkipSpace(raw, end);
    if (pos < raw.size() && raw[pos] == ']') break;
    pos = SkipSpace(raw, pos + 1);
  }
  return out;
}

// An exact match gets no preference over a later one that differs in case. The pointer refers into
// ms, so it is lost when the vector changes; null means no match.
const Member* FindMember(const std::vector<Member>& ms, std::string_view name) {
  const Member* found = nullptr;
  for (const auto& m : ms) {
    if (EqualFoldASCII(m.Name, name)) found = &m;
  }
  return found;
}

Status DecodeString(std::string_view raw, std::string_view field, std::string& out) {
  if (IsNull(raw)) return Ok();
  if (raw.empty() || raw[0] != '"') return Fail(WrongKind(raw, field, "string"));
  // Decodes into a local first, so a failure leaves out untouched.
  std::string v;
  LP_TRY(ScanString(raw, 0, &v));
  out = std::move(v);
  return Ok();
}

Status DecodeBool(std::string_view raw, std::string_view field, bool& out) {
  if (IsNull(raw)) return Ok();
  if (raw == "true") out = true;
  else if (raw == "false") out = false;
  else return Fail(WrongKind(raw, field, "bool"));
  return Ok();
}

Status DecodeInt(std::string_view raw, std::string_view field, int64_t& out) {
  if (IsNull(raw)) return Ok();
  if (KindOf(raw) != "number") return Fail(WrongKind(raw, field, "int"));
  // Refuses any fraction or exponent, even where the value is whole, as in 1.0 or 1e3.
  if (raw.find_first_of(".eE") != std::string_view::npos) {
    return Fail(fmt::format("json: cannot decode number {} into {} of type int", raw, field));
  }
  // strtoll needs a terminating NUL, which a view into larger text doesn't have. errno is cleared
  // because strtoll sets it on overflow but never resets it.
  std::string t(raw);
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno == ERANGE) return Fail(fmt::format("json: cannot decode number {} into {} of type int", raw, field));
  out = v;
  return Ok();
}

Status DecodeDouble(std::string_view raw, std::string_view field, std::optional<double>& out) {
  if (IsNull(raw)) return Ok();
  if (KindOf(raw) != "number") return Fail(WrongKind(raw, field, "float64"));
  std::string t(raw);
  errno = 0;
  double v = std::strtod(t.c_str(), nullptr);
  // strtod may report ERANGE for underflow too. Only overflow is an error: 1e400 fails, while
  // 1e-400 is accepted as the zero or tiny value strtod returns.
  if (errno == ERANGE && std::isinf(v)) {
    return Fail(fmt::format("json: cannot decode number {} into {} of type float64", raw, field));
  }
  out = v;
  return Ok();
}

void AppendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  while (!s.empty()) {
    auto [cp, n] = DecodeRune(s);
    std::string_view bytes = s.substr(0, n);
    s.remove_prefix(n);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0x2028: out += "\\u2028"; continue;
      case 0x2029: out += "\\u2029"; continue;
      default: break;
    }
    if (cp < 0x20 || cp == '<' || cp == '>' || cp == '&') {
      out += "\\u00";
      out.push_back(kHex[cp >> 4]);
      out.push_back(kHex[cp & 0xF]);
    } else if (cp == kInvalidRune && bytes != "\xEF\xBF\xBD") {
      out += "\\ufffd";
    } else {
      out += bytes;
    }
  }
  out.push_back('"');
}

Result<std::string> Compact(std::string_view raw) {
  // Checking first is what lets the loop below work bytewise: outside strings white space can
  // simply be dropped, and inside them each backslash has a byte after it. Numbers keep their
  // spelling.
  LP_ASSIGN(std::string_view v, SingleValue(raw, "invalid JSON: data after the value"));
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size();) {
    char c = v[i];
    if (IsSpace(c)) {
      ++i;
      continue;
    }
    if (c != '"') {
      out.push_back(c);
      ++i;
      continue;
    }
    // Copy the literal as written (its escapes stay), escaping what the
    // host's encoder escapes.
    LP_ASSIGN(size_t end, ScanString(v, i, nullptr));
    std::string_view lit = v.substr(i, end - i);
    for (size_t j = 0; j < lit.size(); ++j) {
      char d = lit[j];
      if (d == '\\') {
        out.push_back(d);
        out.push_back(lit[++j]);
      } else if (d == '<') {
        out += "\\u003c";
      } else if (d == '>') {
        out += "\\u003e";
      } else if (d == '&') {
        out += "\\u0026";
      } else if (lit.substr(j, 3) == "\xE2\x80\xA8" || lit.substr(j, 3) == "\xE2\x80\xA9") {
        out += lit[j + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        j += 2;
      } else {
        out.push_back(d);
      }
    }
    i = end;
  }
  return out;
}

}  // namespace lp::plugin::json
