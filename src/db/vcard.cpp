#include "db/vcard.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/base64.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "mime/codec.h"
#include "fmt/format.h"

namespace lp::db {

namespace {

constexpr size_t kMaxProblems = 100;
constexpr size_t kMaxLineBytes = 1 << 20;  // a longer logical line is cut
constexpr size_t kFoldOctets = 75;

bool IsNameChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }

// Splits at `sep` outside double quotes.
std::vector<std::string> SplitOutsideQuotes(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : s) {
    if (c == '"') {
      quoted = !quoted;
      cur += c;
    } else if (c == sep && !quoted) {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(std::move(cur));
  return out;
}

std::string Unquote(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return std::string(s);
}

// Raw value text (escapes kept, as a decoded QUOTED-PRINTABLE or BASE64
// value may hold line breaks) as one line: a line break becomes "\\n", and
// a backslash before a line break is escaped itself, or the two would read
// back as the escape "\\n".
std::string RawLineText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto breakAt = [&](size_t i) { return i < s.size() && (s[i] == '\r' || s[i] == '\n'); };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && breakAt(i + 1)) {
      out += "\\\\";
    } else if (c == '\\' && i + 1 < s.size()) {
      out.append(s.substr(i, 2));  // an escape ("\\\\" too) stays as it is
      ++i;
    } else if (breakAt(i)) {
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Removes the escapes of a text value.
std::string UnescapeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[i + 1];
      if (n == 'n' || n == 'N') {
        out += '\n';
        ++i;
        continue;
      }
      if (n == '\\' || n == ',' || n == ';' || n == ':') {
        out += n;
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

const std::vector<std::string>* Param(const VCardField& f, const char* name) {
  auto it = f.Params.find(name);
  return it == f.Params.end() ? nullptr : &it->second;
}

bool ParamHas(const VCardField& f, const char* name, std::string_view value) {
  const auto* vals = Param(f, name);
  if (!vals) return false;
  return std::any_of(vals->begin(), vals->end(),
                     [&](const std::string& v) { return EqualFoldASCII(TrimSpace(v), value); });
}

// The bare 2.1 parameters that name an encoding or a charset.
bool IsEncodingWord(std::string_view w) {
  return EqualFoldASCII(w, "QUOTED-PRINTABLE") || EqualFoldASCII(w, "BASE64") ||
         EqualFoldASCII(w, "8BIT") || EqualFoldASCII(w, "7BIT");
}

bool IsName(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return IsNameChar(uint8_t(c)); });
}

// The colon that ends the name and parameters of a content line (colons
// inside quoted parameter values do not count).
size_t ValueColon(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) return i;
  }
  return std::string_view::npos;
}

// The name, group and parameters of a content line, from the text before
// its value colon.
struct LineHead {
  std::string Name;  // upper case
  std::string Group;
  std::map<std::string, std::vector<std::string>> Params;
  bool NameOK = false;
  bool ParamsOK = true;  // false when a parameter with a malformed name was dropped
};

LineHead ParseHead(std::string_view text) {
  LineHead h;
  std::vector<std::string> head = SplitOutsideQuotes(text, ';');
  std::string name = TrimSpace(head[0]);
  if (size_t dot = name.find('.'); dot != std::string::npos) {
    h.Group = name.substr(0, dot);
    name = name.substr(dot + 1);
  }
  h.NameOK = IsName(name) && (h.Group.empty() || IsName(h.Group));
  h.Name = ToUpperASCII(name);
  for (size_t i = 1; i < head.size(); ++i) {
    std::string p = TrimSpace(head[i]);
    if (p.empty()) continue;
    size_t eq = p.find('=');
    std::string pname, pvalue;
    if (eq == std::string::npos) {
      // vCard 2.1 bare parameters: TEL;HOME;PREF, EMAIL;QUOTED-PRINTABLE.
      pname = IsEncodingWord(p) ? "ENCODING" : "TYPE";
      pvalue = p;
    } else {
      pname = ToUpperASCII(TrimSpace(p.substr(0, eq)));
      pvalue = p.substr(eq + 1);
    }
    if (!IsName(pname)) {
      h.ParamsOK = false;
      continue;
    }
    for (auto& v : SplitOutsideQuotes(pvalue, ',')) {
      // A parameter value cannot hold a double quote or a control character.
      // The control characters go before the trim, so that none of them
      // hides white space at an end (the writer quotes such a value).
      std::string clean = Unquote(TrimSpace(SanitizeText(v)));
      std::erase_if(clean, [](char c) { return c == '"' || c == '\n'; });
      h.Params[pname].push_back(std::move(clean));
    }
  }
  return h;
}

// Whether a line's own parameters declare a quoted-printable value (so an
// "=" at its end is a soft line break).
bool DeclaresQuotedPrintable(std::string_view line) {
  size_t colon = ValueColon(line);
  if (colon == std::string_view::npos) return false;
  LineHead h = ParseHead(line.substr(0, colon));
  auto it = h.Params.find("ENCODING");
  return it != h.Params.end() && std::any_of(it->second.begin(), it->second.end(), [](const std::string& v) {
           return EqualFoldASCII(TrimSpace(v), "QUOTED-PRINTABLE");
         });
}

// Turns the raw value bytes of a field into UTF-8 text as its parameters say.
std::string DecodeValue(const VCardField& f, std::string_view raw) {
  std::string bytes(raw);
  if (ParamHas(f, "ENCODING", "QUOTED-PRINTABLE")) {
    bytes = mime::QuotedPrintableDecode(raw);
  } else if (ParamHas(f, "ENCODING", "B") || ParamHas(f, "ENCODING", "BASE64")) {
    if (auto dec = Base64Decode(raw)) bytes = std::move(*dec);
  }
  std::string charset;
  if (const auto* cs = Param(f, "CHARSET"); cs && !cs->empty()) charset = cs->front();
  if (!charset.empty()) return mime::CharsetToUTF8(charset, bytes);
  if (ValidUTF8(bytes)) return bytes;
  // Neither declared nor valid UTF-8: most such files are Latin-1 or
  // Windows-1252 exports.
  return mime::Latin1ToUTF8(bytes);
}

}  // namespace

int VCardField::PrefRank() const {
  if (const auto* p = Param(*this, "PREF"); p && !p->empty()) {
    std::string v = TrimSpace(p->front());
    int n = 0;
    auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc() && ptr == v.data() + v.size() && n >= 1 && n <= 100) return n;
  }
  if (ParamHas(*this, "TYPE", "pref")) return 1;
  return 101;
}

const VCardField* VCard::Preferred(const std::string& name) const {
  auto it = Fields.find(name);
  if (it == Fields.end() || it->second.empty()) return nullptr;
  const VCardField* best = &it->second.front();
  for (const auto& f : it->second)
    if (f.PrefRank() < best->PrefRank()) best = &f;
  return best;
}

std::string VCard::PreferredValue(const std::string& name) const {
  const VCardField* pref = Preferred(name);
  if (!pref) return "";
  std::string v = TrimSpace(pref->Value);
  if (!v.empty()) return v;
  for (const auto& f : Fields.at(name)) {
    v = TrimSpace(f.Value);
    if (!v.empty()) return v;
  }
  return "";
}

void VCard::Add(const std::string& name, const std::string& value) {
  VCardField f;
  f.Value = value;
  f.Raw = EscapeVCardText(value);
  Fields[ToUpperASCII(name)].push_back(std::move(f));
}

std::vector<std::string> SplitStructured(const std::string& raw) {
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      cur += raw[i];
      cur += raw[++i];
    } else if (raw[i] == ';') {
      parts.push_back(UnescapeText(cur));
      cur.clear();
    } else {
      cur += raw[i];
    }
  }
  parts.push_back(UnescapeText(cur));
  return parts;
}

bool VCardReader::ReadPhysical(std::string& out) {
  out.clear();
  int c = in_.get();
  if (c == std::char_traits<char>::eof()) return false;
  while (c != std::char_traits<char>::eof()) {
    if (c == '\n') break;
    if (c == '\r') {
      if (in_.peek() == '\n') in_.get();
      break;
    }
    if (out.size() < kMaxLineBytes) out += char(c);
    c = in_.get();
  }
  ++physical_no_;
  if (first_line_) {
    first_line_ = false;
    if (out.starts_with("\xEF\xBB\xBF")) out.erase(0, 3);
  }
  return true;
}

bool VCardReader::NextLine(std::string& line, int& lineno) {
  std::string phys;
  if (pushback_) {
    line = std::move(*pushback_);
    lineno = pushback_no_;
    pushback_.reset();
    return true;
  }
  if (pending_) {
    line = std::move(*pending_);
    lineno = pending_no_;
    pending_.reset();
  } else {
    if (!ReadPhysical(phys)) return false;
    line = std::move(phys);
    lineno = physical_no_;
  }
  for (;;) {
    if (!ReadPhysical(phys)) break;
    if (!phys.empty() && (phys[0] == ' ' || phys[0] == '\t')) {
      if (line.size() < kMaxLineBytes) line.append(phys, 1);
      continue;
    }
    // vCard 2.1 quoted-printable values continue after a soft line break
    // ("=" at the end) on a line that does not start with white space.
    if (line.ends_with('=') && DeclaresQuotedPrintable(line)) {
      line += '\n';  // keeps the soft break for the decoder
      line += phys;
      continue;
    }
    pending_ = std::move(phys);
    pending_no_ = physical_no_;
    break;
  }
  return true;
}

std::optional<VCard> VCardReader::Next() {
  auto problem = [&](std::string text) {
    if (problems_.size() < kMaxProblems) {
      problems_.push_back(std::move(text));
    } else if (problems_.size() == kMaxProblems) {
      problems_.push_back("further problems not listed");
    }
  };
  std::string line;
  int lineno = 0;
  // Find the start of the next card.
  int garbage_from = 0;
  for (;;) {
    if (!NextLine(line, lineno)) {
      if (garbage_from) problem(fmt::format("line {}: text outside a card", garbage_from));
      return std::nullopt;
    }
    std::string t = TrimSpace(line);
    if (t.empty()) continue;
    if (EqualFoldASCII(t, "BEGIN:VCARD")) break;
    if (!garbage_from) garbage_from = lineno;
  }
  if (garbage_from) problem(fmt::format("line {}: text outside a card", garbage_from));
  int card_line = lineno;
  VCard card;
  for (;;) {
    if (!NextLine(line, lineno)) {
      problem(fmt::format("card at line {}: missing END:VCARD", card_line));
      return card;
    }
    std::string t = TrimSpace(line);
    if (t.empty()) continue;
    if (EqualFoldASCII(t, "END:VCARD")) return card;
    if (EqualFoldASCII(t, "BEGIN:VCARD")) {
      // A card without its END: keep what it has and let the next call
      // start the new card at this line.
      problem(fmt::format("card at line {}: missing END:VCARD", card_line));
      pushback_ = line;
      pushback_no_ = lineno;
      return card;
    }
    size_t colon = ValueColon(line);
    if (colon == std::string::npos) {
      problem(fmt::format("line {}: property without a value", lineno));
      continue;
    }
    LineHead head = ParseHead(std::string_view(line).substr(0, colon));
    if (!head.NameOK) {
      problem(fmt::format("line {}: malformed property name", lineno));
      continue;
    }
    if (!head.ParamsOK) problem(fmt::format("line {}: malformed parameter name", lineno));
    const std::string& name = head.Name;
    if (name == "BEGIN" || name == "END") {
      // Only BEGIN:VCARD and END:VCARD frame a card; another BEGIN or END
      // line is no property of it (and would never be written back).
      problem(fmt::format("line {}: stray {} line", lineno, name));
      continue;
    }
    VCardField f;
    f.Group = std::move(head.Group);
    f.Params = std::move(head.Params);
    // The raw text is kept in the form it is written in (line breaks as
    // escapes), and the value is read from it, so that what is written
    // reads back as the same value.
    f.Raw = RawLineText(SanitizeText(DecodeValue(f, std::string_view(line).substr(colon + 1))));
    f.Value = UnescapeText(f.Raw);
    card.Fields[name].push_back(std::move(f));
  }
}

std::string EscapeVCardText(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ',': out += "\\,"; break;
      case ';': out += "\\;"; break;
      case '\r':
        if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
        out += "\\n";
        break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string FoldVCardLine(const std::string& line) {
  std::string out;
  size_t pos = 0;
  size_t limit = kFoldOctets;
  bool first = true;
  while (line.size() - pos > limit) {
    size_t cut = pos + limit;
    // Never split a UTF-8 sequence: back up over continuation bytes.
    while (cut > pos && (uint8_t(line[cut]) & 0xC0) == 0x80) --cut;
    if (cut == pos) cut = pos + limit;
    if (!first) out += ' ';
    out.append(line, pos, cut - pos);
    out += "\r\n";
    pos = cut;
    first = false;
    limit = kFoldOctets - 1;  // the leading space counts
  }
  if (!first) out += ' ';
  out.append(line, pos);
  out += "\r\n";
  return out;
}

namespace {

// The value of a field as written: its raw text (which keeps the
// components of a structured value) with line breaks escaped, or the escaped
// value when the field has no raw text.
std::string RawValueLine(const VCardField& f) {
  if (f.Raw.empty()) return EscapeVCardText(f.Value);
  return RawLineText(f.Raw);
}

}  // namespace

Status WriteVCard(std::ostream& out, const VCard& card) {
  std::string text = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
  for (const auto& [name, fields] : card.Fields) {
    if (name == "VERSION" || name == "BEGIN" || name == "END") continue;
    for (const auto& f : fields) {
      std::string line;
      if (!f.Group.empty()) line += f.Group + ".";
      line += name;
      for (const auto& [pname, values] : f.Params) {
        // The value is written decoded, as UTF-8.
        if (pname == "ENCODING" || pname == "CHARSET" || !IsName(pname)) continue;
        line += ";" + pname + "=";
        for (size_t i = 0; i < values.size(); ++i) {
          if (i) line += ',';
          std::string clean;
          for (char c : values[i])
            if (c != '"' && c != '\r' && c != '\n') clean += c;
          // Quotes keep separators and white space at the ends (the reader
          // trims an unquoted value).
          bool quote = clean.find_first_of(":;,") != std::string::npos || TrimSpace(clean) != clean;
          line += quote ? "\"" + clean + "\"" : clean;
        }
      }
      line += ':';
      line += RawValueLine(f);
      text += FoldVCardLine(line);
    }
  }
  text += "END:VCARD\r\n";
  out.write(text.data(), std::streamsize(text.size()));
  if (!out) return Fail("vcard: write failed");
  return Ok();
}

}  // namespace lp::db
