// The JSON form of an outgoing message as stored in outbox rows.
#include <nlohmann/json.hpp>

#include <cctype>
#include <ctime>

#include "smtp/outgoing.h"

namespace lp::smtp {

namespace {

using nlohmann::json;

std::string rfc3339(const MessageDate& d) {
  if (d.IsZero()) return "0001-01-01T00:00:00Z";
  std::int64_t secs = d.UnixSeconds();
  std::int64_t nanos = d.unix_nanos - secs * 1'000'000'000LL;
  time_t local = static_cast<time_t>(secs + d.utc_offset_seconds);
  std::tm tm{};
  ::gmtime_r(&local, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  int off = d.utc_offset_seconds;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, (off / 60) % 60);
  return out + buf;
}

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

Result<MessageDate> parseRFC3339(std::string_view s) {
  auto digits = [&](size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int Y, M, D, h, m, sec;
  if (!digits(0, 4, Y) || s.size() < 19 || s[4] != '-' || !digits(5, 2, M) || s[7] != '-' || !digits(8, 2, D) ||
      (s[10] != 'T' && s[10] != 't') || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, m) || s[16] != ':' ||
      !digits(17, 2, sec) || M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60) {
    return Fail("parsing time: invalid RFC 3339 text");
  }
  size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int count = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      if (count < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return Fail("parsing time: invalid fraction");
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(pos + 4, 2, om)) {
      return Fail("parsing time: invalid zone");
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return Fail("parsing time: missing zone");
  }
  if (pos != s.size()) return Fail("parsing time: extra text");
  if (Y == 1 && M == 1 && D == 1 && h == 0 && m == 0 && sec == 0 && nanos == 0 && offset == 0) {
    return MessageDate{};
  }
  std::int64_t days = daysFromCivil(Y, static_cast<unsigned>(M), static_cast<unsigned>(D));
  std::int64_t local = days * 86400 + h * 3600 + m * 60 + sec;
  return MessageDate::FromUnix(local - offset, offset, nanos);
}

json bytesOrNull(const std::string& s) { return Base64Encode(s); }

const json* field(const json& obj, std::string_view key) {
  if (auto it = obj.find(std::string(key)); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != key.size()) continue;
    bool eq = true;
    for (size_t i = 0; i < k.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(k[i])) != std::tolower(static_cast<unsigned char>(key[i]))) {
        eq = false;
        break;
      }
    }
    if (eq) return &*it;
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

Status readBytes(const json& obj, std::string_view key, std::string& out) {
  std::string text;
  LP_TRY(readString(obj, key, text));
  LP_ASSIGN(out, Base64Decode(text));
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

std::string MarshalOutgoing(const OutgoingMessage& m) {
  json atts = json(nullptr);
  if (!m.Attachments.empty()) {
    atts = json::array();
    for (const auto& a : m.Attachments) atts.push_back(json{{"Name", a.Name}, {"Data", bytesOrNull(a.Data)}});
  }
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
  j["Attachments"] = atts;
  j["Date"] = rfc3339(m.Date);
  j["MessageID"] = m.MessageID;
  if (m.Protected) {
    json p = json::object();
    if (!m.Protected->Encrypted.empty()) p["encrypted"] = Base64Encode(m.Protected->Encrypted);
    if (!m.Protected->Entity.empty()) p["entity"] = Base64Encode(m.Protected->Entity);
    if (!m.Protected->Signature.empty()) p["signature"] = Base64Encode(m.Protected->Signature);
    if (!m.Protected->MicAlg.empty()) p["micalg"] = m.Protected->MicAlg;
    j["protected"] = p;
  }
  // Invalid UTF-8 in a text field is replaced rather than failing the save.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<OutgoingMessage> UnmarshalOutgoing(std::string_view text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return Fail("decode outgoing message: invalid JSON");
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
      LP_TRY(wrap(readBytes(e, "Data", att.Data)));
      m.Attachments.push_back(std::move(att));
    }
  }
  std::string date;
  LP_TRY(wrap(readString(j, "Date", date)));
  if (!date.empty()) {
    auto d = parseRFC3339(date);
    if (!d) return FailWrap("decode outgoing message", d.error());
    m.Date = *d;
  }
  if (const json* p = field(j, "protected"); p && !p->is_null()) {
    if (!p->is_object()) return Fail("decode outgoing message: protected is not an object");
    Protection prot;
    LP_TRY(wrap(readBytes(*p, "encrypted", prot.Encrypted)));
    LP_TRY(wrap(readBytes(*p, "entity", prot.Entity)));
    LP_TRY(wrap(readBytes(*p, "signature", prot.Signature)));
    LP_TRY(wrap(readString(*p, "micalg", prot.MicAlg)));
    m.Protected = std::move(prot);
  }
  return m;
}

}  // namespace lp::smtp
