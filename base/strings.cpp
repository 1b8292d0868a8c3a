/*
 * Works on bytes, so only ASCII letters, white space and digits are recognised and the bytes of
 * longer UTF-8 sequences pass through unchanged. Most functions build a new string; TrimASCII and
 * SplitQuery return views into their input, which must outlive them.
 */
#include "base/strings.h"

namespace lp {

namespace {
constexpr char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char UpperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerASCII(c);
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperASCII(c);
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

std::string_view TrimASCII(std::string_view s) {
  while (!s.empty() && IsSpaceASCII(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpaceASCII(s.back())) s.remove_suffix(1);
  return s;
}

std::string Join(std::span<const std::string> parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass, so decoded bytes are not decoded again: "%2541" gives "%41". A "%" too near the end
// for two digits is kept.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<QueryField> SplitQuery(std::string_view query) {
  std::vector<QueryField> out;
  size_t start = 0;
  while (true) {
    const size_t amp = query.find('&', start);
    std::string_view field = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const size_t eq = field.find('=');
    if (eq == std::string_view::npos) out.push_back({field, {}, false});
    else out.push_back({field.substr(0, eq), field.substr(eq + 1), true});
    // The last field has no "&" after it and ends the loop. After a trailing "&", start equals the
    // size, which substr accepts, so "a&" gives "a" and an empty field.
    if (amp == std::string_view::npos) return out;
    start = amp + 1;
  }
}

std::string LFLineEnds(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  while (start < s.size()) {
    size_t cr = s.find('\r', start);
    if (cr == std::string_view::npos) {
      out.append(s.data() + start, s.size() - start);
      break;
    }
    // The LF of a CRLF is copied with the next run: "a\r\nb\rc" is taken as "a", "\nb", an added
    // LF and "c". A CR at the very end also becomes LF.
    out.append(s.data() + start, cr - start);
    // A lone CR becomes a line end; the CR of a CRLF is dropped.
    if (cr + 1 >= s.size() || s[cr + 1] != '\n') out += '\n';
    start = cr + 1;
  }
  return out;
}

// Quotes stay as they are, so the result suits text between tags, not attribute values. Text
// already escaped is escaped again: "&lt;" becomes "&amp;lt;".
std::string EscapeHTMLText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace lp
