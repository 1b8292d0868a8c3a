/*
 * Reads one complete IMAP response into a Response and writes the text forms a client sends:
 * quoted strings, mailbox names, number sets and dates. ParseResponse looks at the first word,
 * then hands status lines to ParseStatusRest and reads other data as a row of values through
 * Parser. Parser moves a cursor over the caller's buffer without copying it, while the values it
 * returns own their text. The remaining functions keep no state, and the parsing ones report
 * unusable input through their return value.
 */
#include "imap/wire.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/timefmt.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace lp::imap {
namespace {

Error Malformed(std::string_view why, std::string_view buf, size_t at) {
  // The clamp matters because substr throws when the start lies past the end. At most 40 bytes are
  // quoted, which keeps a huge response out of the error text.
  std::string_view near = buf.substr(std::min(at, buf.size()), 40);
  // The lp:: prefix picks the general quoting function; a bare Quote here would mean the IMAP one
  // below.
  return Error(kMalformed, fmt::format("imap: malformed response: {} near {}", why, lp::Quote(near)));
}

// Looser than IsAtomText, since it judges what a server sent: a backslash, an asterisk or a byte
// from 0x80 up stays in the atom, so a flag such as \Seen is read whole.
bool IsAtomSpecial(char c) {
  return c == '(' || c == ')' || c == '{' || c == ' ' || c == '"' || c == '\r' || c == '\n' ||
         static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

class Parser {
 public:
  explicit Parser(std::string_view b) : b_(b) {}

  bool AtEnd() const { return i_ >= b_.size(); }
  // Gives NUL at the end, but a NUL byte in the data looks the same, so loops that stop on other
  // characters test AtEnd as well.
  char Peek() const { return i_ < b_.size() ? b_[i_] : '\0'; }
  size_t pos() const { return i_; }

  void SkipSpaces() {
    while (Peek() == ' ') ++i_;
  }

  // A word up to the next space or line end (tags, status words).
  std::string_view Word() {
    size_t start = i_;
    while (!AtEnd() && Peek() != ' ' && Peek() != '\r' && Peek() != '\n') ++i_;
    return b_.substr(start, i_ - start);
  }

  // The rest of the line, without the line end.
  std::string_view RestOfLine() {
    size_t start = i_;
    while (!AtEnd() && Peek() != '\r' && Peek() != '\n') ++i_;
    return b_.substr(start, i_ - start);
  }

  // Reads one value and leaves the cursor just behind it. in_code is true inside a bracketed
  // response code, where a closing bracket ends an atom, and is passed down to list items. The
  // depth limit keeps nested lists from using up the stack through recursion.
  Result<Value> ParseValue(bool in_code, int depth = 0) {
    if (depth > 64) return Fail(Malformed("lists nested too deeply", b_, i_));
    char c = Peek();
    // Also catches a list cut off by a line end, as each item comes through here. Line ends inside
    // a literal are not seen, because ParseLiteral steps over them by size.
    if (AtEnd() || c == '\r' || c == '\n') return Fail(Malformed("unexpected end of line", b_, i_));
    if (c == '(') {
      ++i_;
      Value v;
      v.Kind = Value::Kind::kList;
      for (;;) {
        SkipSpaces();
        if (Peek() == ')') {
          ++i_;
          return v;
        }
        if (AtEnd()) return Fail(Malformed("unterminated list", b_, i_));
        LP_ASSIGN(Value item, ParseValue(in_code, depth + 1));
        v.List.push_back(std::move(item));
      }
    }
    if (c == '"') return ParseQuoted();
    // A tilde starts a literal only when a brace follows; otherwise it is an ordinary atom
    // character.
    if (c == '{' || (c == '~' && i_ + 1 < b_.size() && b_[i_ + 1] == '{')) return ParseLiteral();
    return ParseAtom(in_code);
  }

 private:
  Result<Value> ParseQuoted() {
    ++i_;
    Value v;
    v.Kind = Value::Kind::kString;
    for (;;) {
      if (AtEnd()) return Fail(Malformed("unterminated quoted string", b_, i_));
      char c = b_[i_++];
      if (c == '"') return v;
      if (c == '\r' || c == '\n') return Fail(Malformed("line end in quoted string", b_, i_));
      if (c == '\\') {
        if (AtEnd()) return Fail(Malformed("unterminated quoted string", b_, i_));
        // The byte after a backslash is taken as it stands, so an escaped quote does not end the
        // string.
        c = b_[i_++];
      }
      v.Text.push_back(c);
    }
  }

  // Takes the size, the line end and then exactly that many bytes, whatever they are. For {5}, a
  // line end and hello, n is 5 and the cursor stops after the o.
  Result<Value> ParseLiteral() {
    if (Peek() == '~') ++i_;
    ++i_;  // '{'
    size_t start = i_;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++i_;
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(b_.data() + start, b_.data() + i_, n);
    // No digits and a size beyond 64 bits both end here.
    if (ec != std::errc() || p == b_.data() + start) return Fail(Malformed("bad literal size", b_, start));
    // The sign marks a literal sent without waiting for a go-ahead; it does not change the size.
    if (Peek() == '+' || Peek() == '-') ++i_;
    if (Peek() != '}') return Fail(Malformed("bad literal", b_, i_));
    ++i_;
    if (Peek() == '\r') ++i_;
    if (Peek() != '\n') return Fail(Malformed("literal without line end", b_, i_));
    ++i_;
    // Compared by subtraction because i_ + n could wrap for a huge n, while i_ is never past the
    // end.
    if (n > b_.size() - i_) return Fail(Malformed("literal longer than the response", b_, i_));
    Value v;
    v.Kind = Value::Kind::kString;
    v.Text.assign(b_.substr(i_, n));
    i_ += n;
    return v;
  }

  Result<Value> ParseAtom(bool in_code) {
    size_t start = i_;
    while (!AtEnd()) {
      char c = Peek();
      if (IsAtomSpecial(c)) break;
      // Leaves the bracket unread for ParseStatusRest, which uses its position to find the text
      // after the code.
      if (c == ']' && in_code) break;
      if (c == '[' && !in_code) {
        // A section such as BODY[HEADER.FIELDS (A B)]: everything to the
        // closing bracket belongs to the atom.
        size_t close = b_.find(']', i_);
        size_t eol = b_.find_first_of("\r\n", i_);
        // A bracket found past the line end belongs to something else, so it does not close this
        // section.
        if (close == std::string_view::npos || (eol != std::string_view::npos && close > eol)) {
          return Fail(Malformed("unterminated section", b_, i_));
        }
        // The loop goes on after the bracket, so a suffix as in BODY[]<0> stays in the same atom.
        i_ = close + 1;
        continue;
      }
      ++i_;
    }
    // Happens on a stray closing parenthesis, for example. Returning an empty atom without moving
    // would keep the callers' loops going forever.
    if (i_ == start) return Fail(Malformed("unexpected character", b_, i_));
    Value v;
    std::string_view t = b_.substr(start, i_ - start);
    // Only the bare word means null; a quoted "NIL" comes through ParseQuoted and stays a string.
    if (t.size() == 3 && EqualFoldASCII(t, "NIL")) {
      v.Kind = Value::Kind::kNil;
      return v;
    }
    v.Kind = Value::Kind::kAtom;
    v.Text.assign(t);
    return v;
  }

  std::string_view b_;
  size_t i_ = 0;
};

bool IsStatusWord(std::string_view w) {
  return EqualFoldASCII(w, "OK") || EqualFoldASCII(w, "NO") || EqualFoldASCII(w, "BAD") ||
         EqualFoldASCII(w, "PREAUTH") || EqualFoldASCII(w, "BYE");
}

// Splits what follows the status word into code, arguments and text. For "* OK [UIDVALIDITY 42]
// ready" the code is UIDVALIDITY, the one argument is the atom 42 and the text is "ready". Without
// a bracket the whole rest of the line is text.
Status ParseStatusRest(Parser& p, std::string_view buf, Response& r) {
  p.SkipSpaces();
  if (p.Peek() == '[') {
    size_t open = p.pos();
    // Read the code atom, then its arguments up to the closing bracket.
    std::string_view after = buf.substr(open + 1);
    size_t end = 0;
    while (end < after.size() && after[end] != ' ' && after[end] != ']' && after[end] != '\r' &&
           after[end] != '\n') {
      ++end;
    }
    r.Code = ToUpperASCII(after.substr(0, end));
    // This parser counts from just behind the code's name, so its positions need open + 1 + end
    // added to be positions in buf.
    Parser sub(buf.substr(open + 1 + end));
    std::vector<Value> args;
    bool ok = true;
    for (;;) {
      sub.SkipSpaces();
      if (sub.Peek() == ']') break;
      if (sub.AtEnd() || sub.Peek() == '\r' || sub.Peek() == '\n') {
        ok = false;
        break;
      }
      auto v = sub.ParseValue(true);
      if (!v) {
        ok = false;
        break;
      }
      args.push_back(std::move(*v));
    }
    size_t close_rel;
    if (ok) {
      close_rel = sub.pos();
      r.CodeArgs = std::move(args);
    } else {
      // An argument we cannot read: keep the code, drop its arguments.
      size_t close = buf.find(']', open);
      size_t eol = buf.find_first_of("\r\n", open);
      if (close == std::string_view::npos || (eol != std::string_view::npos && close > eol)) {
        return Fail(Malformed("unterminated response code", buf, open));
      }
      // Cannot go below zero: the scan for the name stopped at the first closing bracket or
      // earlier.
      close_rel = close - (open + 1 + end);
    }
    // In the example above open is 5, end is 11 and close_rel is 3, which gives 21, the space
    // before "ready".
    size_t text_at = open + 1 + end + close_rel + 1;
    std::string_view tail = buf.substr(std::min(text_at, buf.size()));
    size_t eol = tail.find_first_of("\r\n");
    tail = tail.substr(0, eol);
    while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
    r.Text.assign(tail);
    return Ok();
  }
  r.Text.assign(p.RestOfLine());
  return Ok();
}

}  // namespace

std::optional<uint64_t> Value::Number() const {
  if (Kind != Kind::kAtom && Kind != Kind::kString) return std::nullopt;
  // The largest 64-bit number has 20 digits. Signs, trailing characters and overflow give no
  // number either, whereas a quoted number is accepted.
  if (Text.empty() || Text.size() > 20) return std::nullopt;
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), n);
  if (ec != std::errc() || p != Text.data() + Text.size()) return std::nullopt;
  return n;
}

bool Value::AtomIs(std::string_view name) const { return Kind == Kind::kAtom && EqualFoldASCII(Text, name); }

// For "* 12 EXISTS" this gives EXISTS and NumberedValue gives 12. An empty result means the
// response does not have that form.
std::string Response::NumberedName() const {
  if (Data.size() < 2 || !Data[0].Number() || !Data[1].IsAtom()) return "";
  return ToUpperASCII(Data[1].Text);
}

// Does not look at what kind of value comes second, so check NumberedName first.
std::optional<uint64_t> Response::NumberedValue() const {
  if (Data.size() < 2) return std::nullopt;
  return Data[0].Number();
}

// A leading number is an atom too: "* 12 EXISTS" gives "12" here, not EXISTS.
std::string Response::DataName() const {
  if (Data.empty() || !Data[0].IsAtom()) return "";
  return ToUpperASCII(Data[0].Text);
}

Result<Response> ParseResponse(std::string_view buf) {
  Response r;
  Parser p(buf);
  if (buf.empty()) return Fail(Malformed("empty response", buf, 0));
  if (buf[0] == '+') {
    r.Kind = ResponseKind::kContinuation;
    p.Word();
    p.SkipSpaces();
    r.Text.assign(p.RestOfLine());
    return r;
  }
  std::string_view tag = p.Word();
  // The buffer began with a space or a line end.
  if (tag.empty()) return Fail(Malformed("missing tag", buf, 0));
  if (tag == "*") {
    r.Kind = ResponseKind::kUntagged;
  } else {
    r.Kind = ResponseKind::kTagged;
    r.Tag.assign(tag);
  }
  p.SkipSpaces();
  // Peek at the first word without consuming it for data responses.
  size_t word_at = p.pos();
  std::string_view word = p.Word();
  if (IsStatusWord(word)) {
    r.Status = ToUpperASCII(word);
    LP_TRY(ParseStatusRest(p, buf, r));
    return r;
  }
  // Only untagged responses may carry data; a tagged one closes a command and must say how it
  // went.
  if (r.Kind == ResponseKind::kTagged) return Fail(Malformed("tagged response without status", buf, word_at));
  // Starts again at the first word, which was read above only to compare it and may be a number or
  // the start of a list.
  Parser data(buf.substr(word_at));
  for (;;) {
    data.SkipSpaces();
    // Ends at the first line end outside a literal, so one response may span several lines of the
    // buffer.
    if (data.AtEnd() || data.Peek() == '\r' || data.Peek() == '\n') break;
    LP_ASSIGN(Value v, data.ParseValue(false));
    r.Data.push_back(std::move(v));
  }
  if (r.Data.empty()) return Fail(Malformed("empty untagged response", buf, word_at));
  return r;
}

// Whether text can be sent bare as an atom. Stricter than the reading side: wildcards, backslash,
// brackets and bytes from 0x80 up are refused, and so is the word NIL, which would be read as
// null.
bool IsAtomText(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (IsAtomSpecial(c) || c == '%' || c == '*' || c == '\\' || c == ']' || c == '[' ||
        static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return !(s.size() == 3 && EqualFoldASCII(s, "NIL"));
}

// Whether text fits a quoted string. Empty text passes, unlike in IsAtomText; quotes and
// backslashes pass because Quote escapes them.
bool IsQuotable(std::string_view s) {
  if (s.size() > 1024) return false;
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0' || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Expects text that passes IsQuotable, since line ends, NUL and bytes from 0x80 up are copied
// unchanged.
std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

namespace {
// Modified UTF-7 has a comma where standard Base64 has a slash. B64Index must follow the same
// order.
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int B64Index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

// Writes the collected UTF-16 units as one shifted section and empties them for the next run. For
// é, the unit 00E9 is cut into the six-bit groups 0, 14 and 36, which gives &AOk-.
void FlushUTF16(std::string& out, std::u16string& units) {
  // Writing a section with nothing in it would produce "&-", which stands for a plain ampersand.
  if (units.empty()) return;
  out.push_back('&');
  uint32_t bits = 0;
  int nbits = 0;
  for (char16_t u : units) {
    for (int shift = 8; shift >= 0; shift -= 8) {
      // Bits already written drop off the top of the 32-bit value; at most 12 are waiting at any
      // moment.
      bits = (bits << 8) | ((u >> shift) & 0xff);
      nbits += 8;
      while (nbits >= 6) {
        nbits -= 6;
        out.push_back(kB64[(bits >> nbits) & 0x3f]);
      }
    }
  }
  // Two or four bits may be left; they are filled up with zeros on the right, and no padding
  // character is written.
  if (nbits > 0) out.push_back(kB64[(bits << (6 - nbits)) & 0x3f]);
  out.push_back('-');
  units.clear();
}
}  // namespace

// Printable ASCII goes out as it is, and everything else is collected in pending, so neighbouring
// characters share one section. The flush has to come before each printable character to keep the
// order.
std::string EncodeMailboxName(std::string_view utf8) {
  std::string out;
  std::u16string pending;
  while (!utf8.empty()) {
    auto [cp, n] = DecodeRune(utf8);
    // Stops when no bytes were consumed, as the loop could not advance.
    if (n == 0) break;
    utf8.remove_prefix(n);
    if (cp >= 0x20 && cp <= 0x7e) {
      FlushUTF16(out, pending);
      if (cp == '&') {
        out += "&-";
      } else {
        out.push_back(static_cast<char>(cp));
      }
      continue;
    }
    if (cp >= 0x10000) {
      // Characters above U+FFFF need two units: U+1F600 leaves 0xF600, which becomes D83D and
      // DE00.
      char32_t v = cp - 0x10000;
      pending.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      pending.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3ff)));
    } else {
      pending.push_back(static_cast<char16_t>(cp));
    }
  }
  FlushUTF16(out, pending);
  return out;
}

// The reverse of EncodeMailboxName. Anything that does not decode returns the whole input
// unchanged, not a half-decoded mix, so callers get a name in every case.
std::string DecodeMailboxName(std::string_view in) {
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    if (static_cast<unsigned char>(c) >= 0x80) return std::string(in);  // not modified UTF-7
    if (c != '&') {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t end = in.find('-', i + 1);
    if (end == std::string_view::npos) return std::string(in);
    if (end == i + 1) {
      out.push_back('&');
      i = end + 1;
      continue;
    }
    uint32_t bits = 0;
    int nbits = 0;
    std::u16string units;
    for (size_t k = i + 1; k < end; ++k) {
      int v = B64Index(in[k]);
      if (v < 0) return std::string(in);
      bits = (bits << 6) | static_cast<uint32_t>(v);
      nbits += 6;
      // Each 16 bits make a unit. AOk holds 18 bits: the first 16 give 00E9, and the last two are
      // filler and are dropped.
      if (nbits >= 16) {
        nbits -= 16;
        units.push_back(static_cast<char16_t>((bits >> nbits) & 0xffff));
      }
    }
    // One or two characters hold fewer than 16 bits and cannot make a unit.
    if (units.empty()) return std::string(in);
    for (size_t k = 0; k < units.size(); ++k) {
      char32_t u = units[k];
      if (u >= 0xD800 && u <= 0xDBFF) {
        // The first half of a pair must be followed directly by a second half; the branch below
        // refuses a second half on its own.
        if (k + 1 >= units.size() || units[k + 1] < 0xDC00 || units[k + 1] > 0xDFFF) return std::string(in);
        u = 0x10000 + ((u - 0xD800) << 10) + (units[k + 1] - 0xDC00);
        // The second half was used up with the first.
        ++k;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        return std::string(in);
      }
      AppendRune(out, u);
    }
    i = end + 1;
  }
  return out;
}

// Sorts and removes duplicates on a copy, then joins neighbours into ranges: 5, 3, 4, 9, 4 becomes
// "3:5,9". An empty list gives an empty string.
std::string FormatNumSet(const std::vector<uint32_t>& nums) {
  std::vector<uint32_t> v(nums);
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  std::string out;
  for (size_t i = 0; i < v.size();) {
    size_t j = i;
    while (j + 1 < v.size() && v[j + 1] == v[j] + 1) ++j;
    if (!out.empty()) out.push_back(',');
    out += std::to_string(v[i]);
    if (j > i) {
      out.push_back(':');
      out += std::to_string(v[j]);
    }
    i = j + 1;
  }
  return out;
}

// Expands a set into its numbers in the order written, without sorting or removing duplicates.
// Plain numbers only: an asterisk makes the whole set unreadable, as does empty input.
std::optional<std::vector<uint32_t>> ParseNumSet(std::string_view s) {
  std::vector<uint32_t> out;
  if (s.empty()) return std::nullopt;
  while (!s.empty()) {
    size_t comma = s.find(',');
    std::string_view item = s.substr(0, comma);
    s = comma == std::string_view::npos ? std::string_view() : s.substr(comma + 1);
    size_t colon = item.find(':');
    auto num = [](std::string_view t) -> std::optional<uint32_t> {
      uint32_t n = 0;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
      if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
      return n;
    };
    if (colon == std::string_view::npos) {
      auto n = num(item);
      if (!n) return std::nullopt;
      out.push_back(*n);
    } else {
      auto a = num(item.substr(0, colon)), b = num(item.substr(colon + 1));
      if (!a || !b) return std::nullopt;
      // A range may be written either way round, so 4:2 gives 2, 3, 4.
      uint32_t lo = std::min(*a, *b), hi = std::max(*a, *b);
      // A few characters can name billions of numbers; the limit applies to each range, before it
      // is expanded.
      if (hi - lo > 10'000'000) return std::nullopt;
      // The counter is 64 bits wide because a 32-bit one would wrap to 0 after 4294967295 and
      // never pass hi.
      for (uint64_t k = lo; k <= hi; ++k) out.push_back(static_cast<uint32_t>(k));
    }
  }
  return out;
}

namespace {
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}

std::string FormatInternalDate(int64_t unix_seconds, int offset_minutes) {
  // Shifting the time by the zone first makes gmtime_r return the local clock: 0 seconds with
  // offset 90 gives "01-Jan-1970 01:30:00 +0130".
  time_t t = static_cast<time_t>(unix_seconds + int64_t{offset_minutes} * 60);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The sign is printed separately, since dividing a negative offset would put a minus into both
  // the hours and the minutes.
  int off = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return fmt::format("{:02d}-{}-{:04d} {:02d}:{:02d}:{:02d} {}{:02d}{:02d}", tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, offset_minutes < 0 ? '-' : '+',
                     off / 60, off % 60);
}

std::optional<int64_t> ParseInternalDate(std::string_view s) {
  // "dd-Mon-yyyy hh:mm:ss +zzzz", the day possibly space-padded. Every
  // number has a fixed number of digits and a range, so no absurd year or
  // zone can overflow the arithmetic below.
  std::string t = TrimSpace(s);
  size_t i = 0;
  // Reads a run of digits at the cursor and fails if it is too short or if another digit follows,
  // so "123" is no day.
  auto number = [&](size_t min_digits, size_t max_digits, int& out) {
    size_t start = i;
    out = 0;
    while (i < t.size() && i - start < max_digits && t[i] >= '0' && t[i] <= '9') out = out * 10 + (t[i++] - '0');
    return i - start >= min_digits && !(i < t.size() && t[i] >= '0' && t[i] <= '9');
  };
  auto literal = [&](char c) {
    if (i >= t.size() || t[i] != c) return false;
    ++i;
    return true;
  };
  auto spaces = [&] {
    size_t start = i;
    while (i < t.size() && t[i] == ' ') ++i;
    return i > start;
  };
  int day, year, hh, mm, ss, zone;
  // The length check keeps the three-letter month below within the string.
  if (!number(1, 2, day) || !literal('-') || i + 3 > t.size()) return std::nullopt;
  int month = -1;
  for (int m = 0; m < 12; ++m) {
    if (EqualFoldASCII(std::string_view(t).substr(i, 3), kMonths[m])) month = m;
  }
  i += 3;
  if (month < 0 || !literal('-') || !number(4, 4, year) || !spaces() || !number(1, 2, hh) || !literal(':') ||
      !number(2, 2, mm) || !literal(':') || !number(2, 2, ss) || !spaces() || i >= t.size()) {
    return std::nullopt;
  }
  char sign = t[i++];
  if ((sign != '+' && sign != '-') || !number(4, 4, zone) || i != t.size()) return std::nullopt;
  // Second 60 is let through for leap seconds. The last two zone digits are minutes, so +0175 is
  // refused.
  if (day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60 || zone % 100 > 59) return std::nullopt;
  int64_t secs = DaysFromCivil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day)) * 86400 +
                 int64_t{hh} * 3600 + int64_t{mm} * 60 + ss;
  int64_t off = int64_t{zone / 100} * 3600 + int64_t{zone % 100} * 60;
  // A zone ahead of UTC shows a later clock, so its offset is taken off: 01:30:00 +0130 on 1
  // January 1970 is 5400 - 5400, or 0.
  return sign == '+' ? secs - off : secs + off;
}

}  // namespace lp::imap
