#include "imap/message_parse.h"
#include "imap/internal/message_parse.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <mutex>

#include "base/strings.h"
#include "base/utf8.h"
#include "mime/address.h"
#include "mime/codec.h"
#include "mime/encoded_word.h"

namespace lp::imap {
namespace {

void InitGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Owns one GObject reference.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* p) : p_(p) {}
  ~GRef() {
    if (p_) g_object_unref(p_);
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  GRef(GRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  GRef& operator=(GRef&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Owns a g_malloc'ed string.
struct GStr {
  char* P;
  explicit GStr(char* s) : P(s) {}
  ~GStr() { g_free(P); }
  GStr(const GStr&) = delete;
  GStr& operator=(const GStr&) = delete;
  std::string str() const { return P ? std::string(P) : std::string(); }
};

std::string Trim(std::string_view s) { return std::string(TrimASCII(s)); }

// Header fields of a section: names and unfolded values, in order. Fails
// (nullopt) when a line is neither a field nor a continuation.
std::optional<std::vector<std::pair<std::string, std::string>>> HeaderFields(std::string_view sec) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!sec.empty()) {
    size_t nl = sec.find('\n');
    std::string_view line = sec.substr(0, nl);
    sec = nl == std::string_view::npos ? std::string_view() : sec.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // end of the header section
    if (line.front() == ' ' || line.front() == '\t') {
      if (out.empty()) return std::nullopt;
      out.back().second += ' ';
      out.back().second += Trim(line);
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view name = line.substr(0, colon);
    for (char c : name) {
      if (c <= ' ' || c >= 0x7f) return std::nullopt;
    }
    out.emplace_back(std::string(name), Trim(line.substr(colon + 1)));
  }
  return out;
}

std::optional<std::string> FirstField(const std::vector<std::pair<std::string, std::string>>& f,
                                      std::string_view name) {
  for (const auto& [k, v] : f) {
    if (EqualFoldASCII(k, name)) return v;
  }
  return std::nullopt;
}

std::string LowerMediaType(GMimeContentType* ct) {
  if (!ct) return "text/plain";
  GStr mt(g_mime_content_type_get_mime_type(ct));
  std::string t = ToLowerASCII(mt.str());
  if (t.empty() || t.find('/') == std::string::npos) return "text/plain";
  return t;
}

// The decoded content of a leaf part, text converted to UTF-8 from its
// declared charset when that charset is known.
std::optional<std::string> PartContent(GMimeObject* obj, bool is_text) {
  GRef<GMimeStream> mem(g_mime_stream_mem_new());
  bool converted = true;  // a message part is written as it stands
  if (GMIME_IS_MESSAGE_PART(obj)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
    if (inner) g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, mem.get());
  } else if (GMIME_IS_PART(obj)) {
    GMimeDataWrapper* w = g_mime_part_get_content(GMIME_PART(obj));
    if (w) {
      GMimeStream* target = mem.get();
      GRef<GMimeStream> filtered;
      converted = false;
      if (is_text) {
        const char* cs = g_mime_object_get_content_type_parameter(obj, "charset");
        if (cs && *cs && !EqualFoldASCII(cs, "utf-8") && !EqualFoldASCII(cs, "us-ascii")) {
          GMimeFilter* f = g_mime_filter_charset_new(cs, "UTF-8");
          if (f) {
            filtered = GRef<GMimeStream>(g_mime_stream_filter_new(mem.get()));
            g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), f);
            g_object_unref(f);
            target = filtered.get();
            converted = true;
          }
        }
      }
      if (g_mime_data_wrapper_write_to_stream(w, target) < 0) return std::nullopt;
      if (filtered) g_mime_stream_flush(filtered.get());
    }
  } else {
    return std::nullopt;
  }
  GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  if (!arr) return std::string();
  std::string_view bytes(reinterpret_cast<const char*>(arr->data), arr->len);
  // Text said to be UTF-8 (or in no charset) that is not: the bytes that
  // are no UTF-8 are read as Windows-1252 rather than lost.
  if (is_text && !converted) return mime::UTF8OrWindows1252(bytes);
  return std::string(bytes);
}

std::string FilenameFromPart(GMimeObject* obj, const std::string& media) {
  if (const char* fn = g_mime_object_get_content_disposition_parameter(obj, "filename"); fn && *fn) return fn;
  if (const char* n = g_mime_object_get_content_type_parameter(obj, "name"); n && *n) return n;
  if (media.starts_with("application/pdf")) return "attachment.pdf";
  if (media.starts_with("application/zip")) return "attachment.zip";
  if (media.starts_with("image/") || media.starts_with("text/")) {
    size_t slash = media.find('/');
    std::string sub = media.substr(slash + 1);
    if (!sub.empty() && sub.find('/') == std::string::npos) return "attachment." + sub;
  }
  return "attachment.bin";
}

struct Walk {
  ParsedBody* Out;
  bool TextTaken = false;
  bool HTMLTaken = false;
};

void VisitPart(GMimeObject* /*parent*/, GMimeObject* part, gpointer data) {
  auto* w = static_cast<Walk*>(data);
  if (GMIME_IS_MULTIPART(part)) return;
  std::string media = LowerMediaType(g_mime_object_get_content_type(part));
  if (media.starts_with("multipart/")) return;
  auto content = PartContent(part, media.starts_with("text/"));
  if (!content) return;
  const char* cid = g_mime_object_get_header(part, "Content-ID");
  std::string content_id = normalizeCID(cid ? cid : "");
  const char* disp_raw = g_mime_object_get_header(part, "Content-Disposition");
  std::string disp = contentDisposition(disp_raw ? disp_raw : "");
  if (disp != "attachment") {
    if (media == "text/plain") {
      if (!w->TextTaken) {
        std::string t = Trim(*content);
        if (!t.empty()) {
          w->Out->Text = std::move(t);
          w->TextTaken = true;
        }
      }
      return;
    }
    if (media == "text/html") {
      if (!w->HTMLTaken) {
        w->Out->HTML = *content;
        w->HTMLTaken = true;
        if (!w->TextTaken) {
          std::string plain = stripHTML(*content);
          if (meaningfulBodyText(plain)) {
            w->Out->Text = plain;
            w->TextTaken = true;
          }
        }
      }
      return;
    }
  }
  BodyAttachment a;
  a.Filename = FilenameFromPart(part, media);
  a.ContentType = media;
  a.ContentID = content_id;
  a.Disposition = disp;
  const char* loc = g_mime_object_get_header(part, "Content-Location");
  a.ContentLocation = normalizeContentLocation(loc ? loc : "");
  a.Inline = disp == "inline" || (!a.ContentID.empty() && disp != "attachment");
  a.Data = std::move(*content);
  w->Out->Attachments.push_back(std::move(a));
}

std::string StripBrackets(std::string s) {
  s = Trim(s);
  if (s.size() >= 2 && s.front() == '<' && s.back() == '>') s = s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

std::string sanitizeControl(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // Plain ASCII, most of any text, is copied by runs.
    size_t run = i;
    while (run < s.size()) {
      auto b = static_cast<unsigned char>(s[run]);
      if (b >= 0x80 || b == 0x7f || (b < 0x20 && b != '\t' && b != '\n')) break;
      ++run;
    }
    out.append(s.substr(i, run - i));
    i = run;
    if (i == s.size()) break;
    auto [cp, len] = DecodeRune(s.substr(i));
    if (len == 0) break;
    if (cp == kInvalidRune && len == 1) {
      AppendRune(out, kInvalidRune);
    } else if ((cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0x7f) {
      // dropped
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

namespace {

// Whether a header date has the shape of the mail date format: an optional
// day of the week, then day, month name, year and hh:mm. GMime's parser
// reads many other texts ("2025-03-05 00:37") as some date, and a text that
// is not a mail date must fall back to the server's arrival date instead.
bool HasMailDateShape(std::string_view s) {
  static constexpr std::string_view kMonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
  std::vector<std::string_view> words;
  int comment = 0;
  size_t start = std::string_view::npos;
  auto flush = [&](size_t end) {
    if (start != std::string_view::npos) words.push_back(s.substr(start, end - start));
    start = std::string_view::npos;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '(') {
      flush(i);
      ++comment;
    } else if (c == ')' && comment > 0) {
      --comment;
    } else if (comment == 0 && (IsSpaceASCII(c) || c == ',')) {
      flush(i);
    } else if (comment == 0 && start == std::string_view::npos) {
      start = i;
    }
  }
  flush(s.size());
  auto digits = [](std::string_view w, size_t lo, size_t hi) {
    return w.size() >= lo && w.size() <= hi &&
           std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  size_t i = 0;
  if (!words.empty() && !words[0].empty() && !(words[0][0] >= '0' && words[0][0] <= '9')) i = 1;  // weekday
  if (words.size() < i + 4) return false;
  if (!digits(words[i], 1, 2)) return false;
  if (std::none_of(std::begin(kMonthNames), std::end(kMonthNames),
                   [&](std::string_view m) { return EqualFoldASCII(words[i + 1], m); })) {
    return false;
  }
  if (!digits(words[i + 2], 2, 4)) return false;
  std::string_view time = words[i + 3];
  size_t colon = time.find(':');
  if (colon == std::string_view::npos || !digits(time.substr(0, colon), 1, 2)) return false;
  std::string_view rest = time.substr(colon + 1);
  size_t colon2 = rest.find(':');
  if (!digits(rest.substr(0, colon2), 2, 2)) return false;
  return colon2 == std::string_view::npos || digits(rest.substr(colon2 + 1), 2, 2);
}

}  // namespace

bool DateIsArrival(std::string_view headers) {
  const std::string pair = std::string(kArrivalDateField) + "\nyes\n";
  // Pairs are whole lines: the field starts the summary or follows a line end.
  for (size_t at = headers.find(pair); at != std::string_view::npos; at = headers.find(pair, at + 1))
    if (at == 0 || headers[at - 1] == '\n') return true;
  return false;
}

std::optional<MessageDate> ParseZonedMessageDate(std::string_view s) {
  std::string in = Trim(s);
  if (in.empty() || !HasMailDateShape(in)) return std::nullopt;
  InitGMime();
  GDateTime* dt = g_mime_utils_header_decode_date(in.c_str());
  if (!dt) return std::nullopt;
  MessageDate d{g_date_time_to_unix(dt), static_cast<int32_t>(g_date_time_get_utc_offset(dt) / G_TIME_SPAN_SECOND)};
  g_date_time_unref(dt);
  return d;
}

std::optional<int64_t> ParseMessageDate(std::string_view s) {
  auto d = ParseZonedMessageDate(s);
  if (!d) return std::nullopt;
  return d->Unix;
}

std::string normalizeHeaderWhitespace(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (IsSpaceASCII(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

std::string parseHeaderValue(std::string_view sec, std::string_view name) {
  auto f = HeaderFields(sec);
  if (!f) return "";
  auto v = FirstField(*f, name);
  return v ? normalizeHeaderWhitespace(*v) : "";
}

namespace {

// Whether a Received field records a hand-over over LMTP (RFC 2033, the
// protocol names of RFC 3848): from the receiving MTA to the mailbox store,
// which then stamps the message once more.
bool lmtpHandover(std::string_view received) {
  std::string flat;
  int depth = 0;
  for (char c : received.substr(0, received.find(';'))) {  // the date follows the ';'
    if (c == '(') ++depth;
    else if (c == ')' && depth > 0) --depth;
    else flat += depth > 0 ? ' ' : c;
  }
  std::vector<std::string> words;
  for (size_t i = 0; i < flat.size();) {
    while (i < flat.size() && IsSpaceASCII(flat[i])) ++i;
    size_t j = i;
    while (j < flat.size() && !IsSpaceASCII(flat[j])) ++j;
    if (j > i) words.push_back(ToUpperASCII(std::string_view(flat).substr(i, j - i)));
    i = j;
  }
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] != "WITH") continue;
    std::string_view w = words[i + 1];
    if (w.starts_with("UTF8")) w.remove_prefix(4);
    return w == "LMTP" || w == "LMTPS" || w == "LMTPA" || w == "LMTPSA";
  }
  return false;
}

// The position of the first Received field the receiving server added on
// delivery: the topmost one, or, below LMTP hand-overs, the one the MTA
// wrote when it took the message in. Nothing a sender writes can stand
// above it. No Received field at all: nothing was delivered.
std::optional<size_t> deliveryReceived(const std::vector<std::pair<std::string, std::string>>& f) {
  std::optional<size_t> at;
  for (size_t i = 0; i < f.size(); ++i) {
    if (!EqualFoldASCII(f[i].first, "Received")) continue;
    at = i;
    if (!lmtpHandover(f[i].second)) break;
  }
  return at;
}

constexpr int kMaxAuthResults = 8;  // of each kind kept

}  // namespace

std::string parseAuthHeaders(std::string_view sec) {
  auto f = HeaderFields(sec);
  if (!f) return "";
  std::string out;
  auto add = [&](std::string_view name, const std::string& value) {
    out += name;
    out += '\n';
    out += value;
    out += '\n';
  };
  auto take = [&](const char* name) {
    if (auto v = FirstField(*f, name); v && !v->empty()) add(name, *v);
  };
  // The receiving server's results first, then those that stood below its
  // Received field (only an account that names their id trusts them).
  const std::optional<size_t> delivered = deliveryReceived(*f);
  for (bool above : {true, false}) {
    int n = 0;
    for (size_t i = 0; i < f->size() && n < kMaxAuthResults; ++i) {
      const auto& [name, value] = (*f)[i];
      if (!EqualFoldASCII(name, "Authentication-Results") || value.empty()) continue;
      if ((delivered && i < *delivered) != above) continue;
      add(above ? db::kDeliveredAuthResults : std::string_view("Authentication-Results"), value);
      ++n;
    }
  }
  // Received-SPF carries no server id: only the receiving server's counts.
  for (size_t i = 0; delivered && i < *delivered; ++i) {
    if (EqualFoldASCII((*f)[i].first, "Received-SPF") && !(*f)[i].second.empty()) {
      add("Received-SPF", (*f)[i].second);
      break;
    }
  }
  if (auto v = FirstField(*f, "DKIM-Signature"); v && !v->empty()) {
    std::string domain;
    std::string_view rest = *v;
    while (true) {
      size_t semi = rest.find(';');
      std::string_view piece = rest.substr(0, semi);
      size_t eq = piece.find('=');
      if (eq != std::string_view::npos && Trim(piece.substr(0, eq)) == "d") domain = Trim(piece.substr(eq + 1));
      if (semi == std::string_view::npos) break;
      rest = rest.substr(semi + 1);
    }
    add("DKIM-Signature", domain.empty() ? "present" : "present (d=" + domain + ")");
  }
  take("Return-Path");
  take("Received");
  take("X-Spam-Status");
  take("X-Spam-Score");
  if (auto v = FirstField(*f, "List-Unsubscribe"); v && !v->empty()) {
    add("List-Unsubscribe", *v);
    take("List-Unsubscribe-Post");
  }
  return out;
}

std::string addressList(const std::vector<EnvelopeAddress>& addrs) {
  std::string out;
  for (const auto& a : addrs) {
    if (!out.empty()) out += ", ";
    // A name is stored in the form that reads back as this one address:
    // quoted when it holds a comma, an angle bracket or other specials.
    std::string name = TrimSpace(sanitizeControl(mime::DecodeHeaderText(a.Name)));
    std::string mailbox = sanitizeControl(mime::UTF8OrWindows1252(a.Mailbox));
    std::string host = sanitizeControl(mime::UTF8OrWindows1252(a.Host));
    // A sender that wrote only encoded words and no address: the server
    // hands them over as the local part of an address without a domain.
    if (name.empty() && (host.empty() || host == "MISSING_DOMAIN") && mailbox.find("=?") != std::string::npos) {
      out += TrimSpace(sanitizeControl(mime::DecodeHeaderText(a.Mailbox)));
      continue;
    }
    out += mime::DisplayAddress({name, mailbox + "@" + host});
  }
  return out;
}

std::string stripHTML(std::string_view html) {
  std::string out, tag;
  bool in_tag = false, skip = false;
  for (char c : html) {
    if (c == '<') {
      in_tag = true;
      tag.clear();
      continue;
    }
    if (c == '>' && in_tag) {
      in_tag = false;
      bool closing = !tag.empty() && tag[0] == '/';
      std::string_view name = tag;
      if (closing) name.remove_prefix(1);
      size_t cut = name.find_first_of(" \t\n");
      if (cut != std::string_view::npos) name = name.substr(0, cut);
      static const char* kBreaks[] = {"p", "br", "li", "tr", "div", "h1", "h2", "h3", "h4", "h5", "h6"};
      if (std::any_of(std::begin(kBreaks), std::end(kBreaks), [&](const char* b) { return name == b; })) {
        out.push_back('\n');
      } else if (name == "style" || name == "script") {
        skip = !closing;
      }
      continue;
    }
    if (in_tag) {
      tag.push_back(c);
    } else if (!skip) {
      out.push_back(c);
    }
  }
  std::string result;
  size_t start = 0;
  while (start <= out.size()) {
    size_t nl = out.find('\n', start);
    std::string line = TrimSpace(std::string_view(out).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (!line.empty()) {
      if (!result.empty()) result.push_back('\n');
      result += line;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return result;
}

bool meaningfulBodyText(std::string_view text) {
  std::string collapsed = normalizeHeaderWhitespace(TrimSpace(text));
  if (collapsed.empty()) return false;
  std::string lower = ToLowerASCII(collapsed);
  for (const char* b : {"unsubscribe", "open in browser", "view in browser", "manage preferences",
                        "view this email in your browser"}) {
    if (lower == b) return false;
  }
  for (char& c : lower) {
    if (c == '[' || c == ']' || c == ':' || c == '|' || c == '-' || c == '_') c = ' ';
  }
  static const char* kNoise[] = {"open", "view", "icon", "logo", "image", "pixel", "spacer", "browser", "tracking"};
  size_t i = 0;
  while (i < lower.size()) {
    while (i < lower.size() && IsSpaceASCII(lower[i])) ++i;
    size_t j = i;
    while (j < lower.size() && !IsSpaceASCII(lower[j])) ++j;
    if (j > i) {
      std::string_view w(lower.data() + i, j - i);
      if (std::none_of(std::begin(kNoise), std::end(kNoise), [&](const char* n) { return w == n; })) return true;
    }
    i = j;
  }
  return false;
}

std::string normalizeCID(std::string_view s) {
  std::string t = Trim(s);
  size_t cut = t.find_first_of(" \t\r\n,");
  if (cut != std::string::npos) t = t.substr(0, cut);
  t = Trim(t);
  if (t.size() > 1 && t.front() == '<' && t.back() == '>') t = t.substr(1, t.size() - 2);
  while (!t.empty() && (t.front() == '<' || t.front() == '>')) t.erase(0, 1);
  while (!t.empty() && (t.back() == '<' || t.back() == '>')) t.pop_back();
  return Trim(t);
}

std::string contentDisposition(std::string_view value) {
  std::string t = Trim(value);
  if (t.empty()) return "";
  size_t semi = t.find(';');
  return ToLowerASCII(Trim(std::string_view(t).substr(0, semi)));
}

std::string normalizeContentLocation(std::string_view s) {
  std::string t = Trim(s);
  while (!t.empty() && (t.front() == '<' || t.front() == '>')) t.erase(0, 1);
  while (!t.empty() && (t.back() == '<' || t.back() == '>')) t.pop_back();
  while (!t.empty() && t.front() == '"') t.erase(0, 1);
  while (!t.empty() && t.back() == '"') t.pop_back();
  return Trim(t);
}

std::string_view headerSection(std::string_view raw) {
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t eol = raw.find('\n', pos);
    if (eol == std::string_view::npos) break;
    size_t len = eol - pos;
    if (len == 0 || (len == 1 && raw[pos] == '\r')) return raw.substr(0, eol + 1);
    pos = eol + 1;
  }
  return raw;
}

ParsedBody parseBody(std::string_view raw) {
  ParsedBody out;
  // A top-level header block that does not parse: the whole input is text.
  if (!HeaderFields(raw)) {
    out.Text = Trim(raw);
    return out;
  }
  InitGMime();
  GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GRef<GMimeMessage> msg(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!msg || !g_mime_message_get_mime_part(msg.get())) {
    out.Text = Trim(raw);
    return out;
  }
  Walk w{&out};
  GMimeObject* top = g_mime_message_get_mime_part(msg.get());
  if (GMIME_IS_MULTIPART(top)) {
    g_mime_multipart_foreach(GMIME_MULTIPART(top), VisitPart, &w);
    if (g_mime_multipart_get_count(GMIME_MULTIPART(top)) == 0 && out.Text.empty() && out.HTML.empty() &&
        out.Attachments.empty()) {
      // The declared boundary never occurs: the body as it stands is the text.
      out.Text = Trim(raw.substr(headerSection(raw).size()));
    }
  } else {
    VisitPart(nullptr, top, &w);
  }
  return out;
}

void applyBody(db::Message& m, std::string_view raw) {
  ParsedBody b = parseBody(raw);
  if (!b.Text.empty()) m.BodyText = sanitizeControl(b.Text);
  if (!b.HTML.empty()) m.BodyHTML = sanitizeControl(b.HTML);
  if (!b.Attachments.empty()) {
    m.HasAttachment = true;
    m.AttachmentData.clear();
    for (auto& a : b.Attachments) {
      db::Attachment at;
      at.Filename = sanitizeControl(a.Filename);
      at.ContentID = sanitizeControl(a.ContentID);
      at.ContentLocation = sanitizeControl(a.ContentLocation);
      at.ContentType = a.ContentType;
      at.Disposition = a.Disposition;
      at.Inline = a.Inline;
      at.Size = static_cast<int64_t>(a.Data.size());
      at.Data = std::move(a.Data);
      m.AttachmentData.push_back(std::move(at));
    }
  }
}

db::Message DecodeBody(std::string_view raw) {
  db::Message m;
  applyBody(m, raw);
  return m;
}

std::string ExtractHTML(std::string_view raw) { return parseBody(raw).HTML; }


db::Message parseIMAPMessage(const FetchedMessage& fm) {
  db::Message m;
  m.UID = fm.UID;
  for (const auto& f : fm.Flags) {
    m.Flags.push_back(f);
    if (f == "\\Seen") m.Read = true;
    if (f == "\\Flagged") m.Starred = true;
  }
  if (fm.Envelope) {
    const RawEnvelope& e = *fm.Envelope;
    m.Subject = sanitizeControl(mime::DecodeHeaderText(e.Subject));
    if (!e.MessageID.empty()) {
      InitGMime();
      GStr id(g_mime_utils_decode_message_id(e.MessageID.c_str()));
      m.MessageID = sanitizeControl(id.str());
    }
    if (!e.InReplyTo.empty()) {
      InitGMime();
      GMimeReferences* refs = g_mime_references_parse(nullptr, e.InReplyTo.c_str());
      std::string joined;
      if (refs) {
        for (int i = 0; i < g_mime_references_length(refs); ++i) {
          if (!joined.empty()) joined += ' ';
          joined += StripBrackets(g_mime_references_get_message_id(refs, i));
        }
        g_mime_references_free(refs);
      }
      m.InReplyTo = sanitizeControl(joined);
    }
    if (auto d = ParseZonedMessageDate(e.Date)) {
      m.Date = db::Time{std::chrono::seconds(d->Unix)};
      m.DateOffset = d->Offset;
    }
    m.From = sanitizeControl(addressList(e.From));
    m.To = sanitizeControl(addressList(e.To));
    m.CC = sanitizeControl(addressList(e.Cc));
    m.ReplyTo = sanitizeControl(addressList(e.ReplyTo));
  }
  const bool arrival = db::IsUnset(m.Date) && fm.InternalDate;
  if (arrival) m.Date = db::Time{std::chrono::seconds(*fm.InternalDate)};
  auto applyHeader = [&m](std::string_view header) {
    m.Headers = sanitizeControl(parseAuthHeaders(header));
    m.RawHeaders = sanitizeControl(TruncateBytes(header, 65536));
    m.References = sanitizeControl(parseHeaderValue(header, "References"));
  };
  bool headerSent = std::any_of(fm.Sections.begin(), fm.Sections.end(),
                                [](const auto& s) { return EqualFoldASCII(s.first, "HEADER"); });
  for (const auto& [name, bytes] : fm.Sections) {
    if (bytes.empty()) continue;
    if (EqualFoldASCII(name, "HEADER")) {
      applyHeader(bytes);
    } else {
      applyBody(m, bytes);
      // The whole message holds the header section too.
      if (!headerSent && name.empty()) applyHeader(headerSection(bytes));
    }
  }
  // No Date to show: the reader labels the time as the arrival it is.
  if (arrival) m.Headers += std::string(kArrivalDateField) + "\nyes\n";
  return m;
}

}  // namespace lp::imap
