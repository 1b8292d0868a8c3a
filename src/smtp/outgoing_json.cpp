// The JSON form of an outgoing message as stored in outbox rows.
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "base/timefmt.h"
#include "smtp/outgoing.h"

namespace lp::smtp {

namespace {

using nlohmann::json;

std::string rfc3339(const MessageDate& d) {
  if (d.IsZero()) return FormatRFC3339(kZeroTimeUnixSeconds, 0, 0);
  std::int64_t secs = d.UnixSeconds();
  return FormatRFC3339(secs, d.UnixNanos - secs * 1'000'000'000LL, d.UTCOffsetSeconds);
}

Result<MessageDate> parseMessageDate(std::string_view s) {
  LP_ASSIGN(auto t, ParseRFC3339(s));
  if (t.UnixSeconds == kZeroTimeUnixSeconds && t.Nanos == 0 && t.OffsetSeconds == 0) return MessageDate{};
  return MessageDate::FromUnix(t.UnixSeconds, t.OffsetSeconds, t.Nanos);
}

const json* field(const json& obj, std::string_view key) {
  if (auto it = obj.find(std::string(key)); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualFoldASCII(it.key(), key)) return &*it;
  }
  return nullptr;
}

Status readString(const json& obj, std::string_view key, std::string& out) {
  const json* v = field(obj, key);
  if (!v || v->is_null()) return Ok();
  if (!v->is_string()) return Fail("json: cannot read " + std::string(key) + " as a string");
  out = v->get<std::string>();
  return Ok();
}

// Long strings of Base64 characters only (attachments, protected parts) are
// not given to the JSON parser, which would hold each of them twice more
// while it reads it: the text it reads has them emptied, and they are read
// from the original text in their place. `Emptied` holds them by the
// ordinal of the string (keys counted) in the text.
constexpr size_t kLongString = 4096;

struct Trimmed {
  std::string Text;
  std::vector<std::pair<size_t, std::string_view>> Emptied;  // ascending ordinals
};

bool base64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

Trimmed trimLongStrings(std::string_view text) {
  Trimmed t;
  size_t ordinal = 0, copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    // A string from here: its end is the first quote not escaped.
    size_t j = i + 1;
    bool plain = true;
    while (j < text.size() && text[j] != '"') {
      if (text[j] == '\\') {
        plain = false;
        ++j;
      } else if (!base64Char(text[j])) {
        plain = false;
      }
      ++j;
    }
    if (j >= text.size()) break;  // not ended: the parser says so
    if (plain && j - i - 1 >= kLongString) {
      if (t.Text.empty()) t.Text.reserve(text.size() / 8);
      t.Text.append(text.substr(copied, i + 1 - copied));
      t.Emptied.emplace_back(ordinal, text.substr(i + 1, j - i - 1));
      copied = j;
    }
    ++ordinal;
    i = j;
  }
  if (!t.Emptied.empty()) t.Text.append(text.substr(copied));
  return t;
}

// A reader of the stored JSON that decodes the Base64 values of the
// attachments and of the protected parts as it meets them, so that a large
// message is not held in the tree as encoded text as well. Each decoded
// value is kept aside; the tree holds a binary value with its index (text
// never reads as a binary value).
class BytesReader : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  BytesReader(json& root, const Trimmed& trimmed) : json_sax_dom_parser(root, false), trimmed_(trimmed) {}
  std::vector<std::string> Decoded;
  static constexpr std::uint8_t kDecoded = 0x4c;

  bool start_object(std::size_t n) {
    push(false);
    return json_sax_dom_parser::start_object(n);
  }
  bool start_array(std::size_t n) {
    push(true);
    return json_sax_dom_parser::start_array(n);
  }
  bool end_object() {
    frames_.pop_back();
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    frames_.pop_back();
    return json_sax_dom_parser::end_array();
  }
  bool key(std::string& k) {
    if (auto whole = emptied()) k = *whole;
    key_ = k;
    return json_sax_dom_parser::key(k);
  }
  bool string(std::string& val) {
    const auto whole = emptied();
    if (holdsBytes()) {
      if (auto bytes = Base64DecodeStrict(whole ? *whole : std::string_view(val))) {
        const std::uint64_t index = Decoded.size();
        Decoded.push_back(std::move(*bytes));
        std::string().swap(val);
        json::binary_t ref(std::vector<std::uint8_t>(sizeof index), kDecoded);
        std::memcpy(ref.data(), &index, sizeof index);
        return json_sax_dom_parser::binary(ref);
      }
    }
    if (whole) val = *whole;
    return json_sax_dom_parser::string(val);
  }

 private:
  struct Frame {
    bool Array;
    std::string Key;  // the key it has in its object; '' in an array
  };
  void push(bool array) {
    const bool inArray = !frames_.empty() && frames_.back().Array;
    frames_.push_back({array, inArray ? std::string() : key_});
  }
  // An attachment's Data, or a protected part's encrypted, entity or
  // signature value.
  bool holdsBytes() const {
    if (frames_.size() == 3 && frames_[1].Array && !frames_[2].Array && EqualFoldASCII(frames_[1].Key, "Attachments"))
      return EqualFoldASCII(key_, "Data");
    if (frames_.size() == 2 && !frames_[1].Array && EqualFoldASCII(frames_[1].Key, "protected"))
      return EqualFoldASCII(key_, "encrypted") || EqualFoldASCII(key_, "entity") || EqualFoldASCII(key_, "signature");
    return false;
  }
  // The next string's text when it was emptied for the parser.
  std::optional<std::string_view> emptied() {
    const size_t ordinal = strings_++;
    if (next_ < trimmed_.Emptied.size() && trimmed_.Emptied[next_].first == ordinal)
      return trimmed_.Emptied[next_++].second;
    return std::nullopt;
  }
  const Trimmed& trimmed_;
  size_t strings_ = 0, next_ = 0;
  std::vector<Frame> frames_;
  std::string key_;
};

Status readBytes(const json& obj, std::string_view key, std::string& out, BytesReader& reader) {
  const json* v = field(obj, key);
  if (v && v->is_binary() && v->get_binary().has_subtype() && v->get_binary().subtype() == BytesReader::kDecoded &&
      v->get_binary().size() == sizeof(std::uint64_t)) {
    std::uint64_t index = 0;
    std::memcpy(&index, v->get_binary().data(), sizeof index);
    if (index < reader.Decoded.size()) {
      out = std::move(reader.Decoded[index]);
      return Ok();
    }
  }
  std::string text;
  LP_TRY(readString(obj, key, text));
  LP_ASSIGN(out, Base64DecodeStrict(text));
  return Ok();
}

Status readList(const json& obj, std::string_view key, std::vector<std::string>& out) {
  const json* v = field(obj, key);
  if (!v || v->is_null()) return Ok();
  if (!v->is_array()) return Fail("json: cannot read " + std::string(key) + " as a list");
  for (const auto& e : *v) {
    if (!e.is_string()) return Fail("json: cannot read " + std::string(key) + " entry as a string");
    out.push_back(e.get<std::string>());
  }
  return Ok();
}

json stringList(const std::vector<std::string>& v) { return v.empty() ? json(nullptr) : json(v); }

}  // namespace

std::string StoredDateText(const MessageDate& d) { return rfc3339(d); }

Result<MessageDate> ParseStoredDate(std::string_view text) { return parseMessageDate(text); }

std::string MarshalOutgoing(const OutgoingMessage& m) {
  // Invalid UTF-8 in a text field is replaced rather than failing the save.
  auto dump = [](const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); };
  json j = json::object();
  j["From"] = m.From;
  j["To"] = stringList(m.To);
  j["CC"] = stringList(m.CC);
  j["BCC"] = stringList(m.BCC);
  j["Subject"] = m.Subject;
  j["Body"] = m.Body;
  j["HTMLBody"] = m.HTMLBody;
  j["InReplyTo"] = m.InReplyTo;
  j["References"] = m.References;
  j["Date"] = rfc3339(m.Date);
  j["MessageID"] = m.MessageID;
  if (m.Protected) {
    json p = json::object();
    if (!m.Protected->Encrypted.empty()) p["encrypted"] = Base64Encode(m.Protected->Encrypted);
    if (!m.Protected->Entity.empty()) p["entity"] = Base64Encode(m.Protected->Entity);
    if (!m.Protected->Signature.empty()) p["signature"] = Base64Encode(m.Protected->Signature);
    if (!m.Protected->MicAlg.empty()) p["micalg"] = m.Protected->MicAlg;
    if (m.Protected->Signed) p["signed"] = true;
    j["protected"] = p;
  }
  const std::string rest = dump(j);
  // The attachments are written in place, each encoded once straight into
  // the text (Base64 needs no escaping): a tree holding their encoded
  // copies would double a large message. The keys come out in the order
  // the library sorts them in, "Attachments" first, so the text is the one
  // a dump of the whole object gives.
  std::string out = "{\"Attachments\":";
  if (m.Attachments.empty()) {
    out += "null";
  } else {
    size_t size = out.size() + rest.size() + 4096;
    for (const auto& a : m.Attachments) size += (a.Data.size() + 2) / 3 * 4 + 6 * (a.Name.size() + a.ContentType.size()) + 64;
    out.reserve(size);
    out += '[';
    for (size_t i = 0; i < m.Attachments.size(); ++i) {
      const auto& a = m.Attachments[i];
      if (i > 0) out += ',';
      out += '{';
      if (!a.ContentType.empty()) out += "\"ContentType\":" + dump(a.ContentType) + ",";
      out += "\"Data\":\"";
      Base64Append(out, a.Data);
      out += "\",\"Name\":" + dump(a.Name) + "}";
    }
    out += ']';
  }
  out += ',';
  out.append(rest, 1);
  return out;
}

Result<OutgoingMessage> UnmarshalOutgoing(std::string_view text) {
  json j;
  const Trimmed trimmed = trimLongStrings(text);
  BytesReader reader(j, trimmed);
  const std::string_view parsed = trimmed.Emptied.empty() ? text : std::string_view(trimmed.Text);
  if (!json::sax_parse(parsed, &reader) || reader.is_errored()) return Fail("decode outgoing message: invalid JSON");
  if (!j.is_object()) return Fail("decode outgoing message: not an object");
  OutgoingMessage m;
  auto wrap = [](Status s) -> Status {
    if (!s) return FailWrap("decode outgoing message", s.error());
    return Ok();
  };
  LP_TRY(wrap(readString(j, "From", m.From)));
  LP_TRY(wrap(readList(j, "To", m.To)));
  LP_TRY(wrap(readList(j, "CC", m.CC)));
  LP_TRY(wrap(readList(j, "BCC", m.BCC)));
  LP_TRY(wrap(readString(j, "Subject", m.Subject)));
  LP_TRY(wrap(readString(j, "Body", m.Body)));
  LP_TRY(wrap(readString(j, "HTMLBody", m.HTMLBody)));
  LP_TRY(wrap(readString(j, "InReplyTo", m.InReplyTo)));
  LP_TRY(wrap(readString(j, "References", m.References)));
  LP_TRY(wrap(readString(j, "MessageID", m.MessageID)));
  if (const json* a = field(j, "Attachments"); a && !a->is_null()) {
    if (!a->is_array()) return Fail("decode outgoing message: Attachments is not a list");
    for (const auto& e : *a) {
      if (!e.is_object()) return Fail("decode outgoing message: attachment is not an object");
      Attachment att;
      LP_TRY(wrap(readString(e, "Name", att.Name)));
      std::string data;
      LP_TRY(wrap(readBytes(e, "Data", data, reader)));
      att.Data = std::move(data);
      LP_TRY(wrap(readString(e, "ContentType", att.ContentType)));
      m.Attachments.push_back(std::move(att));
    }
  }
  std::string date;
  LP_TRY(wrap(readString(j, "Date", date)));
  if (!date.empty()) {
    LP_ASSIGN_WRAP(auto d, parseMessageDate(date), "decode outgoing message");
    m.Date = d;
  }
  if (const json* p = field(j, "protected"); p && !p->is_null()) {
    if (!p->is_object()) return Fail("decode outgoing message: protected is not an object");
    Protection prot;
    LP_TRY(wrap(readBytes(*p, "encrypted", prot.Encrypted, reader)));
    LP_TRY(wrap(readBytes(*p, "entity", prot.Entity, reader)));
    LP_TRY(wrap(readBytes(*p, "signature", prot.Signature, reader)));
    LP_TRY(wrap(readString(*p, "micalg", prot.MicAlg)));
    if (const json* s = field(*p, "signed"); s && !s->is_null()) {
      if (!s->is_boolean()) return Fail("decode outgoing message: protected signed is not a boolean");
      prot.Signed = s->get<bool>();
    }
    m.Protected = std::move(prot);
  }
  return m;
}

}  // namespace lp::smtp
