#include "imap/message_parse.h"
#include "imap/internal/message_parse.h"

#include <gmime/gmime.h>

#include <fmt/format.h>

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

// The decoded bytes of a leaf part, before any charset conversion.
std::optional<std::string> PartBytes(GMimeObject* obj) {
  if (!GMIME_IS_PART(obj)) return std::nullopt;
  GRef<GMimeStream> mem(g_mime_stream_mem_new());
  if (GMimeDataWrapper* w = g_mime_part_get_content(GMIME_PART(obj))) {
    if (g_mime_data_wrapper_write_to_stream(w, mem.get()) < 0) return std::nullopt;
  }
  GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  if (!arr) return std::string();
  return std::string(reinterpret_cast<const char*>(arr->data), arr->len);
}

// Text bytes in UTF-8: converted from the declared charset when it is one
// GMime knows; text said to be UTF-8 (or in no charset, or an unknown one)
// that is not has the bytes that are no UTF-8 read as Windows-1252 rather
// than lost.
std::string TextContent(GMimeObject* obj, std::string bytes) {
  const char* cs = g_mime_object_get_content_type_parameter(obj, "charset");
  if (cs && *cs && !EqualFoldASCII(cs, "utf-8") && !EqualFoldASCII(cs, "us-ascii")) {
    if (GMimeFilter* f = g_mime_filter_charset_new(cs, "UTF-8")) {
      GRef<GMimeStream> mem(g_mime_stream_mem_new());
      GRef<GMimeStream> filtered(g_mime_stream_filter_new(mem.get()));
      g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), f);
      g_object_unref(f);
      if (g_mime_stream_write(filtered.get(), bytes.data(), bytes.size()) >= 0 &&
          g_mime_stream_flush(filtered.get()) >= 0) {
        GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
        return arr ? std::string(reinterpret_cast<const char*>(arr->data), arr->len) : std::string();
      }
    }
  }
  return mime::UTF8OrWindows1252(bytes);
}

// Whether the bytes of a part labelled as text are not text: a known file
// signature (a picture or an archive sent as "text/plain; name=x.txt") or a
// NUL byte near the start. Text in a wide charset holds NULs of its own.
bool LooksBinary(GMimeObject* obj, std::string_view bytes) {
  static constexpr std::string_view kSignatures[] = {
      "GIF87a", "GIF89a", "\x89PNG\r\n\x1a\n", "\xff\xd8\xff", "%PDF-", "PK\x03\x04", "\x1f\x8b",
      "\x7f" "ELF", "7z\xbc\xaf\x27\x1c", "Rar!\x1a\x07"};
  for (std::string_view sig : kSignatures) {
    if (bytes.starts_with(sig)) return true;
  }
  const char* cs = g_mime_object_get_content_type_parameter(obj, "charset");
  std::string charset = ToLowerASCII(cs ? cs : "");
  if (charset.starts_with("utf-16") || charset.starts_with("utf-32") || charset.starts_with("ucs")) return false;
  return bytes.substr(0, 8192).find('\0') != std::string_view::npos;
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

// The disposition of a part. A part with several Content-Disposition fields
// that disagree is an attachment when any of them says so: it then stays
// listed (and can be saved) instead of depending on which field a reader
// happens to take.
std::string PartDisposition(GMimeObject* obj) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(obj);
  std::string first;
  bool seen = false;
  int n = headers ? g_mime_header_list_get_count(headers) : 0;
  for (int i = 0; i < n; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
    const char* name = h ? g_mime_header_get_name(h) : nullptr;
    if (!name || !EqualFoldASCII(name, "Content-Disposition")) continue;
    const char* value = g_mime_header_get_value(h);
    std::string d = contentDisposition(value ? value : "");
    if (d == "attachment") return d;
    if (!seen) first = d;
    seen = true;
  }
  return first;
}

// "<subject>.eml" for an attached message that names no file: its subject
// with what cannot stand in a file name made spaces, at most 100 bytes.
std::string MessageFilename(GMimeMessage* inner) {
  const char* subject = inner ? g_mime_message_get_subject(inner) : nullptr;
  std::string name;
  for (char c : sanitizeControl(subject ? subject : "")) {
    bool bad = c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
               c == '|' || c == '\t' || c == '\n';
    name.push_back(bad ? ' ' : c);
  }
  name = normalizeHeaderWhitespace(name);
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  name = std::string(TruncateBytes(name, 100));
  name = TrimSpace(name);
  return (name.empty() ? std::string("message") : name) + ".eml";
}

// One piece of what the reader shows, in document order: an inline text or
// HTML part, the chosen version of an alternative, the root of a related
// group, or an attached message.
struct Segment {
  std::string Text;
  std::string HTML;
};

// The most leaf parts a message is read for: a message of a hundred
// thousand parts is shown as far as this goes, with a line that says what
// was left out.
constexpr size_t kMaxParts = 1000;
// Attached messages inside attached messages are shown this deep.
constexpr int kMaxMessageDepth = 8;

struct Walk {
  std::vector<BodyAttachment>* Attachments;
  size_t Parts = 0;    // leaf parts read
  size_t Skipped = 0;  // leaf parts beyond the limit
  int MessageDepth = 0;
  int AttachOnly = 0;  // inside what a related group's root refers to
};

void WalkObject(GMimeObject* obj, Walk& w, std::vector<Segment>& out);

size_t CountLeaves(GMimeObject* obj) {
  if (GMIME_IS_MULTIPART(obj)) {
    size_t n = 0;
    int count = g_mime_multipart_get_count(GMIME_MULTIPART(obj));
    for (int i = 0; i < count; ++i) n += CountLeaves(g_mime_multipart_get_part(GMIME_MULTIPART(obj), i));
    return n;
  }
  return 1;
}

// Counts a leaf part against the limit; false once the limit is reached.
bool TakePart(Walk& w, GMimeObject* obj) {
  if (w.Parts >= kMaxParts) {
    w.Skipped += CountLeaves(obj);
    return false;
  }
  ++w.Parts;
  return true;
}

void AddAttachment(Walk& w, GMimeObject* part, const std::string& media, std::string filename, std::string disp,
                   std::string data) {
  BodyAttachment a;
  a.Filename = std::move(filename);
  a.ContentType = media;
  const char* cid = g_mime_object_get_header(part, "Content-ID");
  a.ContentID = normalizeCID(cid ? cid : "");
  a.Disposition = std::move(disp);
  const char* loc = g_mime_object_get_header(part, "Content-Location");
  a.ContentLocation = normalizeContentLocation(loc ? loc : "");
  a.Inline = a.Disposition == "inline" || (!a.ContentID.empty() && a.Disposition != "attachment");
  a.Data = std::move(data);
  w.Attachments->push_back(std::move(a));
}

std::string MediaOf(GMimeObject* obj) { return LowerMediaType(g_mime_object_get_content_type(obj)); }

// Whether a part names a file (a patch or a log sent inline, say).
bool NamesAFile(GMimeObject* part) {
  const char* fn = g_mime_object_get_content_disposition_parameter(part, "filename");
  const char* n = g_mime_object_get_content_type_parameter(part, "name");
  return (fn && *fn) || (n && *n);
}

// A leaf part: a segment when the body shows it (asBody), else an attachment.
// A shown text part that names a file is listed as well, so it can be saved.
void WalkLeaf(GMimeObject* part, Walk& w, std::vector<Segment>& out, bool asBody) {
  std::string media = MediaOf(part);
  auto bytes = PartBytes(part);
  if (!bytes) return;
  std::string disp = PartDisposition(part);
  const bool text = media.starts_with("text/");
  const bool binary = text && LooksBinary(part, *bytes);
  std::string content = text && !binary ? TextContent(part, std::move(*bytes)) : std::move(*bytes);
  if (asBody && w.AttachOnly == 0 && disp != "attachment" && !binary &&
      (media == "text/plain" || media == "text/html")) {
    if (media == "text/plain") {
      std::string t = Trim(content);
      if (!t.empty()) out.push_back({std::move(t), ""});
    } else {
      std::string plain = stripHTML(content);
      out.push_back({meaningfulBodyText(plain) ? std::move(plain) : std::string(), content});
    }
    if (!NamesAFile(part)) return;
  }
  AddAttachment(w, part, media, FilenameFromPart(part, media), std::move(disp), std::move(content));
}

// "From: …", "Subject: …" and "Date: …" of an attached message, as a block
// that the text formatter keeps as it stands.
std::string AttachedMessageHeading(GMimeMessage* inner) {
  std::string out = "---------- Attached message ----------";
  auto line = [&](const char* label, std::string value) {
    value = normalizeHeaderWhitespace(sanitizeControl(value));
    if (!value.empty()) out += std::string("\n") + label + ": " + value;
  };
  if (InternetAddressList* from = g_mime_message_get_from(inner)) {
    GStr text(internet_address_list_to_string(from, nullptr, FALSE));
    line("From", text.str());
  }
  const char* subject = g_mime_message_get_subject(inner);
  line("Subject", subject ? subject : "");
  const char* date = g_mime_object_get_header(GMIME_OBJECT(inner), "Date");
  line("Date", date ? date : "");
  return out;
}

// Plain text as HTML paragraphs, line breaks kept, for a body whose other
// pieces are HTML.
std::string TextAsHTML(std::string_view crlfText) {
  std::string lf;
  lf.reserve(crlfText.size());
  for (char c : crlfText)
    if (c != '\r') lf.push_back(c);
  std::string_view text = lf;
  std::string out = "<div>";
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find("\n\n", start);
    std::string_view para = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string p = Trim(para);
    if (!p.empty()) {
      out += "<p>";
      size_t ls = 0;
      while (ls <= p.size()) {
        size_t le = p.find('\n', ls);
        if (ls > 0) out += "<br>";
        out += EscapeHTMLText(std::string_view(p).substr(ls, le == std::string::npos ? std::string::npos : le - ls));
        if (le == std::string::npos) break;
        ls = le + 1;
      }
      out += "</p>";
    }
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return out + "</div>";
}

// The segments joined into one: texts with a blank line between them; the
// HTML of one segment as it stands, of several the HTML pieces with the
// plain ones as paragraphs, so that the HTML view shows every piece too.
Segment JoinSegments(const std::vector<Segment>& segs) {
  Segment out;
  bool anyHTML = false;
  for (const auto& s : segs) {
    if (!s.Text.empty()) {
      if (!out.Text.empty()) out.Text += "\n\n";
      out.Text += s.Text;
    }
    anyHTML = anyHTML || !s.HTML.empty();
  }
  if (!anyHTML) return out;
  if (segs.size() == 1) {
    out.HTML = segs.front().HTML;
    return out;
  }
  for (const auto& s : segs) {
    if (!s.HTML.empty()) {
      out.HTML += s.HTML;
    } else if (!s.Text.empty()) {
      out.HTML += TextAsHTML(s.Text);
    }
  }
  return out;
}

void WalkAttachedMessage(GMimeObject* obj, Walk& w, std::vector<Segment>& out) {
  GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
  GRef<GMimeStream> mem(g_mime_stream_mem_new());
  if (inner) g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, mem.get());
  GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  std::string data = arr ? std::string(reinterpret_cast<const char*>(arr->data), arr->len) : std::string();
  std::string media = MediaOf(obj);
  std::string name;
  if (const char* fn = g_mime_object_get_content_disposition_parameter(obj, "filename"); fn && *fn) name = fn;
  else if (const char* n = g_mime_object_get_content_type_parameter(obj, "name"); n && *n) name = n;
  else name = MessageFilename(inner);
  AddAttachment(w, obj, media, std::move(name), PartDisposition(obj), std::move(data));
  // Shown in the body as well: the reader opens no attachment, so this is
  // where a digest's posts and a forwarded message are read.
  if (!inner || w.MessageDepth >= kMaxMessageDepth || w.AttachOnly > 0) return;
  GMimeObject* body = g_mime_message_get_mime_part(inner);
  std::vector<Segment> inside;
  std::vector<BodyAttachment> innerFiles;  // saved with the message, not listed apart
  Walk nested{&innerFiles, w.Parts, w.Skipped, w.MessageDepth + 1, 0};
  if (body) WalkObject(body, nested, inside);
  w.Parts = nested.Parts;
  w.Skipped = nested.Skipped;
  Segment joined = JoinSegments(inside);
  std::string heading = AttachedMessageHeading(inner);
  Segment seg;
  seg.Text = joined.Text.empty() ? heading : heading + "\n\n" + joined.Text;
  if (!joined.HTML.empty()) seg.HTML = "<hr>" + TextAsHTML(heading) + joined.HTML;
  out.push_back(std::move(seg));
}

// An alternative: one version shown. The text is that of the first plain
// version, or of the first HTML version when it comes first and says more
// than boilerplate; the HTML is the first HTML version's. Versions of other
// types (a calendar, say) are attachments; further plain or HTML versions
// repeat what is shown.
void WalkAlternative(GMimeObject* obj, Walk& w, std::vector<Segment>& out) {
  Segment seg;
  bool textTaken = false, htmlTaken = false;
  int count = g_mime_multipart_get_count(GMIME_MULTIPART(obj));
  for (int i = 0; i < count; ++i) {
    GMimeObject* child = g_mime_multipart_get_part(GMIME_MULTIPART(obj), i);
    std::vector<Segment> version;
    if (GMIME_IS_MULTIPART(child) || GMIME_IS_MESSAGE_PART(child)) {
      WalkObject(child, w, version);
    } else {
      if (!TakePart(w, child)) continue;
      WalkLeaf(child, w, version, true);
    }
    if (version.empty()) continue;
    Segment v = JoinSegments(version);
    bool fromHTML = !v.HTML.empty();
    if (!htmlTaken && fromHTML) {
      seg.HTML = v.HTML;
      htmlTaken = true;
    }
    if (!textTaken && !v.Text.empty()) {
      seg.Text = v.Text;
      textTaken = true;
    }
  }
  if (textTaken || htmlTaken) out.push_back(std::move(seg));
}

// A related group: its root (the part its "start" names, else the first)
// is shown; the other parts are what the root refers to, kept as
// attachments (inline images, and anything else the body does not show).
void WalkRelated(GMimeObject* obj, Walk& w, std::vector<Segment>& out) {
  GMimeMultipart* mp = GMIME_MULTIPART(obj);
  int count = g_mime_multipart_get_count(mp);
  int root = 0;
  if (const char* start = g_mime_object_get_content_type_parameter(obj, "start"); start && *start) {
    std::string want = normalizeCID(start);
    for (int i = 0; i < count; ++i) {
      const char* cid = g_mime_object_get_header(g_mime_multipart_get_part(mp, i), "Content-ID");
      if (cid && normalizeCID(cid) == want) root = i;
    }
  }
  for (int i = 0; i < count; ++i) {
    GMimeObject* child = g_mime_multipart_get_part(mp, i);
    if (i == root) {
      WalkObject(child, w, out);
      continue;
    }
    if (GMIME_IS_MULTIPART(child) || GMIME_IS_MESSAGE_PART(child)) {
      std::vector<Segment> none;
      ++w.AttachOnly;
      WalkObject(child, w, none);
      --w.AttachOnly;
      continue;
    }
    if (!TakePart(w, child)) continue;
    WalkLeaf(child, w, out, false);
  }
}

// A plain part next to an HTML part that says the same (an alternative sent
// as two parts of a mixed message) is one piece, shown once.
void MergeRepeatedVersions(std::vector<Segment>& segs, size_t from) {
  auto same = [](const Segment& plain, const Segment& html) {
    return plain.HTML.empty() && !html.HTML.empty() &&
           normalizeHeaderWhitespace(plain.Text) == normalizeHeaderWhitespace(stripHTML(html.HTML));
  };
  for (size_t i = from; i + 1 < segs.size(); ++i) {
    if (same(segs[i], segs[i + 1])) {
      segs[i].HTML = std::move(segs[i + 1].HTML);
    } else if (same(segs[i + 1], segs[i])) {
      if (segs[i].Text.empty()) segs[i].Text = std::move(segs[i + 1].Text);
    } else {
      continue;
    }
    segs.erase(segs.begin() + static_cast<std::ptrdiff_t>(i + 1));
  }
}

void WalkObject(GMimeObject* obj, Walk& w, std::vector<Segment>& out) {
  if (GMIME_IS_MULTIPART(obj)) {
    std::string media = MediaOf(obj);
    if (media == "multipart/alternative") return WalkAlternative(obj, w, out);
    if (media == "multipart/related") return WalkRelated(obj, w, out);
    size_t first = out.size();
    int count = g_mime_multipart_get_count(GMIME_MULTIPART(obj));
    for (int i = 0; i < count; ++i) WalkObject(g_mime_multipart_get_part(GMIME_MULTIPART(obj), i), w, out);
    MergeRepeatedVersions(out, first);
    return;
  }
  if (!TakePart(w, obj)) return;
  if (GMIME_IS_MESSAGE_PART(obj)) return WalkAttachedMessage(obj, w, out);
  // A part that claims a multipart type but is no multipart is not shown.
  if (MediaOf(obj).starts_with("multipart/")) return;
  WalkLeaf(obj, w, out, true);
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

namespace {

// What servers put in an envelope where the header named no domain or no
// mailbox ("From: foo", a bounce's "From: <>"): Dovecot's, Cyrus's and the
// UW server's. No mail can go there.
bool PlaceholderHost(std::string_view host) {
  return host == "MISSING_DOMAIN" || EqualFoldASCII(host, "unspecified-domain") || host == ".MISSING-HOST-NAME.";
}

}  // namespace

std::string addressList(const std::vector<EnvelopeAddress>& addrs) {
  std::string out;
  for (const auto& a : addrs) {
    // An address without a domain is what the header says, the bare local
    // part (or the name alone when there is no mailbox either), never the
    // server's stand-in.
    if (PlaceholderHost(a.Host) && a.Mailbox.find("=?") == std::string::npos) {
      std::string name = TrimSpace(sanitizeControl(mime::DecodeHeaderText(a.Name)));
      std::string mailbox = a.Mailbox == "MISSING_MAILBOX" ? "" : sanitizeControl(mime::UTF8OrWindows1252(a.Mailbox));
      std::string shown = mailbox.empty() ? name : name.empty() ? mailbox : mime::DisplayAddress({name, mailbox});
      if (shown.empty()) continue;
      if (!out.empty()) out += ", ";
      out += shown;
      continue;
    }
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

namespace {

bool IsHeaderBlank(char c) { return c == ' ' || c == '\t'; }

// "Name: value" with a name of printable characters other than the colon.
bool IsFieldLine(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return c > ' ' && c < 0x7f; });
}

}  // namespace

std::optional<std::string> repairHeaderBlock(std::string_view raw) {
  std::string fixed;
  std::string_view text = raw;
  // A first line that starts with blanks continues nothing: read as a field
  // when it is one once the blanks are gone, else left out.
  if (!text.empty() && IsHeaderBlank(text.front())) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    std::string_view bare = line;
    while (!bare.empty() && IsHeaderBlank(bare.front())) bare.remove_prefix(1);
    std::string_view rest = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    std::string_view check = bare;
    if (!check.empty() && check.back() == '\r') check.remove_suffix(1);
    if (!check.empty() && IsFieldLine(check)) {
      fixed = std::string(bare) + (eol == std::string_view::npos ? "" : "\n") + std::string(rest);
    } else if (!check.empty()) {
      fixed = std::string(rest);
    } else {
      return std::nullopt;  // a blank first line: an empty header, as it stands
    }
    text = fixed;
  }
  // A line that is neither a field nor a continuation ends the header: the
  // body starts there, as if the blank line before it were present.
  bool anyField = false;
  for (size_t pos = 0; pos < text.size();) {
    size_t eol = text.find('\n', pos);
    std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    bool crlf = !line.empty() && line.back() == '\r';
    if (crlf) line.remove_suffix(1);
    if (line.empty()) break;
    if (IsHeaderBlank(line.front()) && anyField) {
      // a continuation
    } else if (IsFieldLine(line)) {
      anyField = true;
    } else {
      if (!anyField) break;  // no header at all: left as it stands
      std::string out(text.substr(0, pos));
      out += crlf ? "\r\n" : "\n";
      out += text.substr(pos);
      return out;
    }
    if (eol == std::string_view::npos) break;
    pos = eol + 1;
  }
  if (fixed.empty() && text.data() == raw.data()) return std::nullopt;
  return fixed;
}

namespace {

// Header sections beyond this size are unfolded before GMime reads them.
constexpr size_t kUnfoldFrom = 64 << 10;

// The header section with its folded fields unfolded (RFC 5322: the line
// break before white space goes), each field on one line.
std::string unfoldedHeader(std::string_view header) {
  std::string out;
  out.reserve(header.size());
  for (size_t pos = 0; pos < header.size();) {
    size_t eol = header.find('\n', pos);
    size_t end = eol == std::string_view::npos ? header.size() : eol + 1;
    std::string_view line = header.substr(pos, end - pos);
    if (!out.empty() && IsHeaderBlank(line.front())) {
      if (out.back() == '\n') out.pop_back();
      if (!out.empty() && out.back() == '\r') out.pop_back();
    }
    out.append(line);
    pos = end;
  }
  return out;
}

}  // namespace

ParsedBody parseBody(std::string_view raw) {
  ParsedBody out;
  std::optional<std::string> repaired = repairHeaderBlock(raw);
  if (repaired) raw = *repaired;
  // GMime grows its copy of a folded field a line at a time: a subject of a
  // megabyte folded at every other word cost time in the square of its
  // lines (minutes under a checking allocator). A large header section is
  // handed over unfolded, which reads the same.
  std::string unfolded;
  if (std::string_view header = headerSection(raw); header.size() > kUnfoldFrom) {
    unfolded = unfoldedHeader(header);
    unfolded.append(raw.substr(header.size()));
    raw = unfolded;
  }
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
  GMimeObject* top = g_mime_message_get_mime_part(msg.get());
  if (GMIME_IS_MULTIPART(top) && g_mime_multipart_get_count(GMIME_MULTIPART(top)) == 0) {
    // The declared boundary never occurs: the body as it stands is the text.
    out.Text = Trim(raw.substr(headerSection(raw).size()));
    return out;
  }
  Walk w{&out.Attachments};
  std::vector<Segment> segs;
  WalkObject(top, w, segs);
  if (w.Skipped > 0) {
    segs.push_back({fmt::format("[{} more parts of this message are not shown: LarkPost reads the first {}.]",
                                w.Skipped, kMaxParts),
                    ""});
  }
  Segment all = JoinSegments(segs);
  out.Text = std::move(all.Text);
  out.HTML = std::move(all.HTML);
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
  // The summary and the references from the header as a lenient reader
  // mends it; the raw header as it came.
  auto applyHeader = [&m](std::string_view header, std::string_view raw) {
    m.Headers = sanitizeControl(parseAuthHeaders(header));
    m.RawHeaders = sanitizeControl(TruncateBytes(raw, 65536));
    m.References = sanitizeControl(parseHeaderValue(header, "References"));
  };
  bool headerSent = std::any_of(fm.Sections.begin(), fm.Sections.end(),
                                [](const auto& s) { return EqualFoldASCII(s.first, "HEADER"); });
  for (const auto& [name, section] : fm.Sections) {
    if (section.empty()) continue;
    std::optional<std::string> repaired = repairHeaderBlock(section);
    std::string_view bytes = repaired ? std::string_view(*repaired) : std::string_view(section);
    if (EqualFoldASCII(name, "HEADER")) {
      applyHeader(headerSection(bytes), section);
    } else {
      applyBody(m, bytes);
      // The whole message holds the header section too.
      if (!headerSent && name.empty()) applyHeader(headerSection(bytes), headerSection(section));
    }
  }
  // No Date to show: the reader labels the time as the arrival it is.
  if (arrival) m.Headers += std::string(kArrivalDateField) + "\nyes\n";
  return m;
}

}  // namespace lp::imap
