#include "smtp/outgoing.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <ctime>
#include <functional>

#include "base/strings.h"
#include "base/utf8.h"
#include "config/config.h"
#include "mime/address.h"
#include "mime/codec.h"
#include "mime/encoded_word.h"
#include "smtp/smtp.h"

namespace lp::smtp {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr size_t kFoldWidth = 78;

std::string hexLower(const unsigned char* p, size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kLowerHex[p[i] >> 4];
    out += kLowerHex[p[i] & 15];
  }
  return out;
}

bool sha256(std::string_view data, unsigned char out[32]) {
  unsigned int len = 0;
  return EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr) == 1 && len == 32;
}

// A header value written as given must not break the header section: a
// carriage return, line feed or NUL becomes a space.
std::string headerSafe(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

// Joins items with `sep` after a field name, folding the line (CRLF and a
// space) between items so lines stay near kFoldWidth where possible.
std::string foldJoin(std::string_view name, const std::vector<std::string>& items,
                     std::string_view sep, size_t width = kFoldWidth) {
  std::string out(name);
  out += ": ";
  size_t line = out.size();
  bool first = true;
  for (const auto& raw : items) {
    std::string item = headerSafe(raw);
    if (first) {
      out += item;
      line += item.size();
      first = false;
      continue;
    }
    std::string_view trimmed_sep = sep;
    while (!trimmed_sep.empty() && trimmed_sep.back() == ' ') trimmed_sep.remove_suffix(1);
    if (line + sep.size() + item.size() + trimmed_sep.size() > width) {
      out += trimmed_sep;
      out += "\r\n ";
      line = 1;
    } else {
      out += sep;
      line += sep.size();
    }
    out += item;
    line += item.size();
  }
  out += "\r\n";
  return out;
}

// Recipients as given (a bare address, or a display name and the address),
// each made fit for the header.
std::vector<std::string> headerAddresses(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& a : list) out.push_back(mime::HeaderAddress(a));
  return out;
}

std::vector<std::string> splitSpace(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    size_t j = i;
    while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\r' || s[j] == '\n')) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

bool needsEncoding(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < ' ' || c > '~') && c != '\t') return true;
  }
  return false;
}

bool isTSpecial(unsigned char c) {
  return std::string_view("()<>@,;:\\\"/[]?= ").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= ' ' || c >= 0x7f || isTSpecial(c)) return false;
  }
  return true;
}

// A Content-Disposition value with a filename parameter: a token as is,
// otherwise quoted, or RFC 2231-encoded when it holds non-ASCII or controls.
std::string dispositionValue(std::string_view disposition, std::string_view filename) {
  std::string out(disposition);
  out += "; filename";
  if (needsEncoding(filename)) {
    out += "*=utf-8''";
    for (unsigned char c : filename) {
      if (c <= ' ' || c >= 0x7f || c == '*' || c == '\'' || c == '%' || isTSpecial(c)) {
        out += '%';
        out += kUpperHex[c >> 4];
        out += kUpperHex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  }
  out += '=';
  if (isToken(filename)) {
    out += filename;
    return out;
  }
  out += '"';
  for (char c : filename) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// A message's wire form in pieces: text as it goes out, and attachments
// whose bytes go out as Base64 lines of 76 characters. An attachment is
// encoded when its piece is written, a slice at a time, so the encoded copy
// of a large file is never held whole; the text goes into `tail`.
struct RawPieces {
  struct Piece {
    std::string Text;
    const std::string* Base64Of = nullptr;
  };
  std::vector<Piece> done;
  std::string tail;

  void Base64(const std::string& data) {
    done.push_back({std::move(tail), nullptr});
    tail.clear();
    done.push_back({{}, &data});
  }

  // Writes every piece in order; stops at the first failure.
  Status Write(const std::function<Status(std::string_view)>& write) const {
    // Whole lines per slice: 57 bytes make one line of 76 characters.
    constexpr size_t kSlice = 57 * 1024;
    for (const auto& p : done) {
      if (!p.Base64Of) {
        if (!p.Text.empty()) LP_TRY(write(p.Text));
        continue;
      }
      const std::string_view data = *p.Base64Of;
      for (size_t at = 0; at < data.size(); at += kSlice) {
        LP_TRY(write(Base64Encode(data.substr(at, kSlice), {.LineLength = 76})));
      }
    }
    if (!tail.empty()) LP_TRY(write(tail));
    return Ok();
  }

  size_t Size() const {
    size_t n = tail.size();
    for (const auto& p : done) {
      if (!p.Base64Of) {
        n += p.Text.size();
      } else {
        const size_t chars = (p.Base64Of->size() + 2) / 3 * 4;
        n += chars + (chars + 75) / 76 * 2;
      }
    }
    return n;
  }

  std::string Join() const {
    std::string out;
    out.reserve(Size());
    (void)Write([&](std::string_view piece) -> Status {
      out += piece;
      return Ok();
    });
    return out;
  }
};

// The framing of every multipart body here: parts with their header fields
// sorted by name, delimiters as "--" boundary.
class MultipartWriter {
 public:
  MultipartWriter(std::string& out, std::string boundary) : out_(out), boundary_(std::move(boundary)) {}
  void Part(std::vector<std::pair<std::string, std::string>> fields, std::string_view content) {
    out_ += first_ ? "--" : "\r\n--";
    first_ = false;
    out_ += boundary_;
    out_ += "\r\n";
    std::sort(fields.begin(), fields.end());
    for (const auto& [k, v] : fields) {
      out_ += k;
      out_ += ": ";
      out_ += v;
      out_ += "\r\n";
    }
    out_ += "\r\n";
    out_ += content;
  }
  void Close() {
    out_ += "\r\n--";
    out_ += boundary_;
    out_ += "--\r\n";
  }

 private:
  std::string& out_;
  std::string boundary_;
  bool first_ = true;
};

// The transfer encoding a text with CRLF line ends goes out in: as it is
// when it is 7-bit ("7bit", the default, so no field is written), as "8bit"
// when it holds UTF-8 in lines a server takes (no NUL, at most 998 octets
// each), else quoted-printable. With `qp` quoted-printable always.
std::string textEncoding(std::string_view text, bool qp) {
  if (qp) return "quoted-printable";
  bool eight = false;
  size_t line = 0;
  for (char c : text) {
    if (c == '\0') return "quoted-printable";
    if (c == '\n') {
      line = 0;
      continue;
    }
    if (c != '\r' && ++line > 998) return "quoted-printable";
    if (static_cast<unsigned char>(c) >= 0x80) eight = true;
  }
  return eight ? "8bit" : "";
}

// The text in the named transfer encoding.
std::string encodedText(std::string_view text, std::string_view encoding) {
  if (encoding == "quoted-printable") return mime::QuotedPrintableEncode(text);
  return std::string(text);
}

void addTextual(MultipartWriter& w, std::string_view content_type, std::string_view text, bool qp) {
  std::vector<std::pair<std::string, std::string>> fields{{"Content-Type", std::string(content_type)}};
  const std::string encoding = textEncoding(text, qp);
  if (!encoding.empty()) fields.emplace_back("Content-Transfer-Encoding", encoding);
  w.Part(std::move(fields), encodedText(text, encoding));
}

// An attachment's stored media type when it is a well-formed "type/subtype"
// (parameters dropped), else application/octet-stream: the type comes from
// mail that was received and must not shape the header.
std::string attachmentType(std::string_view stored) {
  constexpr std::string_view kDefault = "application/octet-stream";
  std::string t = ToLowerASCII(TrimSpace(stored.substr(0, stored.find(';'))));
  const size_t slash = t.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == t.size() || slash > 127 || t.size() - slash > 128) {
    return std::string(kDefault);
  }
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    const bool name = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
    if (!name && !(c == '/' && i == slash)) return std::string(kDefault);
  }
  return t;
}

void addTextPart(MultipartWriter& w, std::string_view text, bool qp) {
  addTextual(w, "text/plain; charset=utf-8", text, qp);
}

void addHTMLPart(MultipartWriter& w, std::string_view text, bool qp) {
  addTextual(w, "text/html; charset=utf-8", text, qp);
}

std::string boundaryFor(std::string_view message_id, std::string_view word) {
  std::string data(message_id);
  data += word;
  unsigned char d[32];
  if (!sha256(data, d)) return "zq-";
  return "zq-" + hexLower(d, 32);
}

}  // namespace

// ---- dates ----

MessageDate MessageDate::Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  time_t secs = ts.tv_sec;
  ::localtime_r(&secs, &tm);
  return FromUnix(ts.tv_sec, static_cast<int>(tm.tm_gmtoff), ts.tv_nsec);
}

MessageDate MessageDate::FromUnix(std::int64_t seconds, int offset_seconds, std::int64_t nanos) {
  MessageDate d;
  d.UnixNanos = seconds * 1'000'000'000LL + nanos;
  d.UTCOffsetSeconds = offset_seconds;
  d.Set = true;
  return d;
}

std::int64_t MessageDate::UnixSeconds() const {
  std::int64_t s = UnixNanos / 1'000'000'000LL;
  if (UnixNanos % 1'000'000'000LL < 0) --s;
  return s;
}

std::string formatDate(const MessageDate& d) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t local = static_cast<time_t>(d.UnixSeconds() + d.UTCOffsetSeconds);
  std::tm tm{};
  ::gmtime_r(&local, &tm);
  int off = d.UTCOffsetSeconds;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                sign, off / 3600, (off / 60) % 60);
  return buf;
}

// ---- identity ----

std::string newMessageID(std::string_view sender) {
  std::string addr = mime::BareAddress(sender);
  std::string domain = "localhost";
  if (auto at = addr.rfind('@'); at != std::string::npos && at + 1 < addr.size()) {
    domain = addr.substr(at + 1);
    // A domain outside ASCII in its A-label form: the field stays 7-bit,
    // whatever the submission server takes.
    if (std::any_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      std::string ascii = ASCIIAddress("x@" + domain);
      domain = ascii.empty() ? "localhost" : ascii.substr(2);
    }
  }
  unsigned char rnd[16];
  std::string digits;
  if (RAND_bytes(rnd, sizeof rnd) == 1) {
    digits = hexLower(rnd, sizeof rnd);
  } else {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    digits = std::to_string(static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec);
  }
  return "<" + digits + "@" + domain + ">";
}

void OutgoingMessage::EnsureIdentity(std::string_view sender) {
  if (Date.IsZero()) Date = MessageDate::Now();
  if (MessageID.empty()) MessageID = newMessageID(sender);
}

std::string OutgoingMessage::messageID(std::string_view sender) const {
  return MessageID.empty() ? newMessageID(sender) : MessageID;
}

MessageDate OutgoingMessage::sentAt() const { return Date.IsZero() ? MessageDate::Now() : Date; }

std::string AccountSender(const config::AccountConfig& account) {
  return account.From.empty() ? account.User : account.From;
}

std::string senderAddress(const config::AccountConfig& account, const OutgoingMessage& m) {
  return m.From.empty() ? AccountSender(account) : m.From;
}

std::string encodeAddressHeader(std::string_view s) { return mime::HeaderAddress(s); }

// ---- encodings ----

std::string crlf(std::string_view s) {
  const std::string lf = LFLineEnds(s);
  std::string out;
  out.reserve(lf.size() + lf.size() / 20);
  size_t start = 0;
  while (start < lf.size()) {
    size_t nl = lf.find('\n', start);
    if (nl == std::string::npos) {
      out.append(lf, start);
      break;
    }
    out.append(lf, start, nl - start);
    out += "\r\n";
    start = nl + 1;
  }
  return out;
}

std::string crlfBytes(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return crlf(s);
}

std::string SHA256Hex(std::string_view data) {
  unsigned char d[32];
  if (!sha256(data, d)) return "";
  return hexLower(d, 32);
}

std::string outerBoundary(std::string_view message_id) { return boundaryFor(message_id, "outer"); }
std::string innerBoundary(std::string_view message_id) { return boundaryFor(message_id, "inner"); }

// ---- building ----

std::string Protection::boundary() const {
  unsigned char d[32];
  if (!sha256(Encrypted + Signature, d)) return "lark-pgp-";
  return "lark-pgp-" + hexLower(d, 8);
}

std::string Protection::assemble() const {
  const std::string b = boundary();
  std::string out;
  if (!Encrypted.empty()) {
    out += "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=\"" + b +
           "\"\r\n\r\n";
    out += "--" + b + "\r\n";
    out += "Content-Type: application/pgp-encrypted\r\n";
    out += "Content-Description: PGP/MIME version identification\r\n\r\n";
    out += "Version: 1\r\n\r\n";
    out += "--" + b + "\r\n";
    out += "Content-Type: application/octet-stream; name=\"encrypted.asc\"\r\n";
    out += "Content-Description: OpenPGP encrypted message\r\n";
    out += "Content-Disposition: inline; filename=\"encrypted.asc\"\r\n\r\n";
    out += crlfBytes(Encrypted);
    out += "\r\n--" + b + "--\r\n";
    return out;
  }
  out += "Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; micalg=" +
         headerSafe(MicAlg) + "; boundary=\"" + b + "\"\r\n\r\n";
  out += "--" + b + "\r\n";
  out += Entity;
  out += "\r\n--" + b + "\r\n";
  out += "Content-Type: application/pgp-signature; name=\"signature.asc\"\r\n";
  out += "Content-Description: OpenPGP digital signature\r\n";
  out += "Content-Disposition: attachment; filename=\"signature.asc\"\r\n\r\n";
  out += crlfBytes(Signature);
  out += "\r\n--" + b + "--\r\n";
  return out;
}

namespace {

// The entity into `pieces` (its attachments as pieces of their own).
void entityInto(const OutgoingMessage& m, bool qp, RawPieces& pieces) {
  // Both text parts say charset=utf-8: invalid sequences go out as U+FFFD.
  const std::string body = crlf(ToValidUTF8(m.Body));
  const std::string html = crlf(ToValidUTF8(m.HTMLBody));
  std::string& out = pieces.tail;
  if (m.Attachments.empty() && m.HTMLBody.empty()) {
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    const std::string encoding = textEncoding(body, qp);
    if (!encoding.empty()) out += "Content-Transfer-Encoding: " + encoding + "\r\n";
    const std::string text = encodedText(body, encoding);
    out += "\r\n";
    out += text;
    if (!(text.size() >= 2 && text.ends_with("\r\n"))) out += "\r\n";
    return;
  }
  const std::string outer = outerBoundary(m.MessageID);
  if (m.Attachments.empty()) {
    out += "Content-Type: multipart/alternative; boundary=\"" + outer + "\"\r\n\r\n";
    MultipartWriter w(out, outer);
    addTextPart(w, body, qp);
    addHTMLPart(w, html, qp);
    w.Close();
    return;
  }
  out += "Content-Type: multipart/mixed; boundary=\"" + outer + "\"\r\n\r\n";
  MultipartWriter w(out, outer);
  if (!m.HTMLBody.empty()) {
    const std::string inner = innerBoundary(m.MessageID);
    std::string alt;
    MultipartWriter a(alt, inner);
    addTextPart(a, body, qp);
    addHTMLPart(a, html, qp);
    a.Close();
    w.Part({{"Content-Type", "multipart/alternative; boundary=\"" + inner + "\""}}, alt);
  } else {
    addTextPart(w, body, qp);
  }
  for (const auto& att : m.Attachments) {
    w.Part({{"Content-Disposition", dispositionValue("attachment", att.Name)},
            {"Content-Transfer-Encoding", "base64"},
            {"Content-Type", attachmentType(att.ContentType)}},
           "");
    pieces.Base64(att.Data);
  }
  w.Close();
}

// The header and the entity (or the protected form) into `pieces`.
void rawInto(std::string_view sender, const OutgoingMessage& m, RawPieces& pieces) {
  std::string& out = pieces.tail;

  out += "From: " + headerSafe(encodeAddressHeader(sender)) + "\r\n";
  out += foldJoin("To", headerAddresses(m.To), ", ");
  if (!m.CC.empty()) out += foldJoin("Cc", headerAddresses(m.CC), ", ");
  {
    // A subject outside ASCII, or a plain one too long for one line, goes
    // out as encoded words folded between them, each line within the 76
    // characters RFC 2047 allows, the first counting "Subject: ".
    constexpr size_t kEncodedLine = 76;
    const size_t name = std::string_view("Subject: ").size();
    if (!needsEncoding(m.Subject) && name + m.Subject.size() <= 998) {
      out += "Subject: " + m.Subject + "\r\n";
    } else {
      out += foldJoin("Subject", mime::EncodeWords(m.Subject, false, kEncodedLine - name), " ", kEncodedLine);
    }
  }
  out += "Date: " + formatDate(m.sentAt()) + "\r\n";
  out += "Message-ID: " + headerSafe(m.messageID(sender)) + "\r\n";
  if (!m.InReplyTo.empty()) out += "In-Reply-To: " + headerSafe(m.InReplyTo) + "\r\n";
  if (!m.References.empty()) out += foldJoin("References", splitSpace(m.References), " ");
  out += "MIME-Version: 1.0\r\n";
  if (m.Protected) {
    out += m.Protected->assemble();
  } else {
    entityInto(m, false, pieces);
  }
}

}  // namespace

std::string BuildEntity(const OutgoingMessage& m, bool qp) {
  RawPieces pieces;
  entityInto(m, qp, pieces);
  return pieces.Join();
}

std::string BuildRaw(std::string_view sender, const OutgoingMessage& m) {
  RawPieces pieces;
  rawInto(sender, m, pieces);
  return pieces.Join();
}

Status WriteRaw(std::string_view sender, const OutgoingMessage& m, const std::function<Status(std::string_view)>& write) {
  RawPieces pieces;
  rawInto(sender, m, pieces);
  return pieces.Write(write);
}

RawShape MeasureRaw(std::string_view sender, const OutgoingMessage& m) {
  RawPieces pieces;
  rawInto(sender, m, pieces);
  RawShape out;
  out.Size = pieces.Size();
  // The header is text: it is all in the first piece.
  const std::string_view first = pieces.done.empty() ? std::string_view(pieces.tail) : pieces.done.front().Text;
  out.Header = std::string(first.substr(0, first.find("\r\n\r\n")));
  return out;
}

std::string BuildRaw(const config::AccountConfig& account, const OutgoingMessage& m) {
  return BuildRaw(senderAddress(account, m), m);
}

std::string SignatureHTML(std::string_view signature) {
  std::string s = TrimSpace(signature);
  if (s.empty()) return "";
  const std::string lf = LFLineEnds(s);
  std::string out = "<div>-- <br>\n";
  bool first = true;
  size_t start = 0;
  while (true) {
    size_t nl = lf.find('\n', start);
    std::string_view line = std::string_view(lf).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!first) out += "<br>\n";
    first = false;
    for (char c : line) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '\'': out += "&#39;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        default: out += c;
      }
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  out += "</div>\n";
  return out;
}

}  // namespace lp::smtp
