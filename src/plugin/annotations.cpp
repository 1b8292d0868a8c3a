/*
 * Turns stored mail into the JSON facts a plugin receives, and a plugin's JSON answer into checked
 * annotations. MetadataFromMessage copies a message's fields and has AuthFromHeaders reduce its
 * header text to a summary, using SplitAuthServID and MethodResults to take results apart and
 * ResultWord to normalise them; ToJSON then writes the object through Str and Bool. In the other
 * direction ParseAnnotations decodes each entry and passes it through Annotation::Validate, so one
 * bad entry fails the whole answer. Nothing is kept between calls.
 */
#include "plugin/annotations.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "base/gotext.h"
#include "base/timefmt.h"
#include "base/utf8.h"
#include "plugin/json.h"
#include "plugin/manifest.h"

namespace lp::plugin {

namespace {

constexpr size_t kMaxKey = 64;
// Counted in bytes, not characters: 512 bytes hold only 256 two-byte letters.
constexpr size_t kMaxValue = 512;

// Upper case is left out, so two keys cannot differ by case alone and the exact comparison in
// ParseAnnotations is enough to find duplicates.
bool KeyChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-'; }

constexpr std::string_view kResultWords[] = {"pass", "fail", "softfail", "neutral", "none", "temperror", "permerror",
                                             "policy"};

// Maps header text onto a closed set, so arbitrary words from a mail never reach the plugin:
// "SoftFail" becomes "softfail", "hardfail" becomes "other".
std::string ResultWord(std::string_view w) {
  std::string lower = ToLowerASCII(w);
  return std::find(std::begin(kResultWords), std::end(kResultWords), lower) != std::end(kResultWords) ? lower
                                                                                                       : "other";
}

// The regex \w class, needed for the \b test: digits and '_' count as word characters, so
// "xspf=pass" and "_spf=pass" give no match.
bool WordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Every non-overlapping match of \b(spf|dkim|dmarc)\s*=\s*([a-z]+), case
// insensitive, left to right: (method, result), both lower case.
std::vector<std::pair<std::string, std::string>> MethodResults(std::string_view v) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < v.size()) {
    // Only the start of the name needs a boundary test, since the '=' that must follow rules out
    // longer names such as "spfx". A '-' is no word character, so "x-spf=pass" does match.
    bool boundary = (i == 0 || !WordChar(v[i - 1])) && WordChar(v[i]);
    bool matched = false;
    if (boundary) {
      for (std::string_view method : {"spf", "dkim", "dmarc"}) {
        if (v.size() - i < method.size() || ToLowerASCII(v.substr(i, method.size())) != method) continue;
        size_t j = i + method.size();
        while (j < v.size() && IsSpaceASCII(v[j])) ++j;
        if (j >= v.size() || v[j] != '=') continue;
        ++j;
        while (j < v.size() && IsSpaceASCII(v[j])) ++j;
        size_t start = j;
        while (j < v.size() && Letter(v[j])) ++j;
        // An '=' without a letter after it is no match; the scan then moves on by one character
        // and can still find a later method in the same value.
        if (j == start) continue;
        out.emplace_back(std::string(method), ToLowerASCII(v.substr(start, j - start)));
        // Resuming after the result keeps matches from overlapping: "spf=dkim=pass" gives only
        // (spf, dkim), because the scan goes on at "=pass".
        i = j;
        matched = true;
        break;
      }
    }
    if (!matched) ++i;
  }
  return out;
}

// The authserv-id of an Authentication-Results value and what follows it,
// or nothing when the value has no ';' after the id (RFC 8601: the id,
// an optional version, then ';' and the results or "none").
std::optional<std::pair<std::string, std::string_view>> SplitAuthServID(std::string_view v) {
  size_t semi = v.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  // Comments may stand anywhere among the tokens.
  std::string head;
  // A depth rather than a flag, because comments nest: "mx.example.org (a (b) c) 1" keeps the id
  // and the version. A ')' with nothing open is kept as ordinary text.
  int depth = 0;
  for (char c : v.substr(0, semi)) {
    if (c == '(') ++depth;
    else if (c == ')' && depth > 0) --depth;
    else if (depth == 0) head += c;
  }
  head = TrimSpace(head);
  // The id ends at the first space, which cuts off the optional version.
  size_t end = 0;
  while (end < head.size() && !IsSpaceASCII(head[end])) ++end;
  std::string id = head.substr(0, end);
  // The size test keeps a lone quote character from being taken as both the opening and the
  // closing one.
  if (id.size() >= 2 && id.front() == '"' && id.back() == '"') id = id.substr(1, id.size() - 2);
  // The second part is a view into v, so the caller's text must outlive the returned pair.
  return std::make_pair(ToLowerASCII(id), v.substr(semi + 1));
}

// Whether an authserv-id is the one the account names (ids compare without
// regard to case; RFC 8601 section 2.5).
bool NamedByAccount(std::string_view id, std::string_view named) {
  // Only the named side is lowered, as SplitAuthServID has already lowered id. The empty checks
  // matter: a value starting with ';' has an empty id, which would otherwise equal the setting of
  // an account that names none.
  return !named.empty() && !id.empty() && id == ToLowerASCII(named);
}

// Writes one string member, or nothing at all for an empty value. The flag first is shared by all
// the calls for one object and decides the comma; a skipped member must leave it alone. The name
// is written unescaped, so pass plain literals only.
void Str(std::string& out, const char* name, const std::string& v, bool& first) {
  if (v.empty()) return;
  if (!first) out += ',';
  first = false;
  out += '"';
  out += name;
  out += "\":";
  json::AppendQuoted(out, v);
}

// Unlike Str this leaves nothing out: false is written too.
void Bool(std::string& out, const char* name, bool v, bool& first) {
  if (!first) out += ',';
  first = false;
  out += fmt::format("\"{}\":{}", name, v ? "true" : "false");
}

}  // namespace

Status Annotation::Validate() const {
  if (Key.empty()) return Fail("key is required");
  if (Key.size() > kMaxKey) return Fail(fmt::format("key longer than {} characters", kMaxKey));
  // Reading Key[0] relies on the empty check above. The first character has a narrower set than
  // KeyChar: ".a" is refused, "a." is accepted.
  bool ok = ((Key[0] >= 'a' && Key[0] <= 'z') || (Key[0] >= '0' && Key[0] <= '9')) &&
            std::all_of(Key.begin(), Key.end(), KeyChar);
  if (!ok) {
    return Fail(fmt::format("key {} must use a-z, 0-9, '_', '.' or '-', starting with a letter or digit", Quote(Key)));
  }
  // The messages about a value name only its key and do not repeat the value.
  if (Value.size() > kMaxValue) return Fail(fmt::format("value for {} longer than {} bytes", Quote(Key), kMaxValue));
  if (!ValidUTF8(Value)) return Fail(fmt::format("value for {} is not valid UTF-8", Quote(Key)));
  if (hasHiddenRunes(Value)) return Fail(fmt::format("value for {} contains control or invisible characters", Quote(Key)));
  // Written as a negated range so that NaN is refused as well: both comparisons are false for it,
  // while a test for below 0 or above 1 would let it through.
  if (Confidence && !(*Confidence >= 0 && *Confidence <= 1)) {
    return Fail(fmt::format("confidence for {} must be between 0 and 1", Quote(Key)));
  }
  return Ok();
}

Result<std::vector<Annotation>> ParseAnnotations(std::string_view data) {
  std::vector<Annotation> out;
  std::string trimmed = TrimSpace(data);
  if (trimmed.empty() || trimmed == "null") return out;
  if (trimmed[0] != '{') return Fail("response data is not a JSON object");
  LP_ASSIGN_WRAP(std::string_view obj, json::SingleValue(trimmed, "unexpected data after the value"),
                 "malformed response data");
  LP_ASSIGN_WRAP(std::vector<json::Member> ms, json::ObjectMembers(obj), "malformed response data");
  const json::Member* member = json::FindMember(ms, "annotations");
  if (!member || json::IsNull(member->Raw)) return out;
  auto elems = json::ArrayElements(member->Raw);
  if (!elems) return Fail("annotations must be an array");
  // Checked before any element is decoded, so an oversized list costs no further work.
  if (elems->size() > kMaxAnnotations) {
    return Fail(fmt::format("too many annotations: {} (limit {})", elems->size(), kMaxAnnotations));
  }
  std::set<std::string> seen;
  for (size_t i = 0; i < elems->size(); ++i) {
    std::string_view raw = (*elems)[i];
    // Error messages count annotations from 1.
    const size_t n = i + 1;
    Annotation a;
    // A null element skips decoding and stays an empty Annotation, which Validate then refuses
    // with "key is required".
    if (!json::IsNull(raw)) {
      auto fields = json::ObjectMembers(raw);
      bool ok = fields.has_value();
      // When raw is no object the loop runs over an empty list and ok is already false. Member
      // names match without regard to case, and unknown ones are ignored. A missing value stays
      // empty, which no rule in Validate forbids.
      for (const auto& f : fields ? *fields : std::vector<json::Member>{}) {
        if (EqualFoldASCII(f.Name, "key")) ok = ok && json::DecodeString(f.Raw, "key", a.Key).has_value();
        else if (EqualFoldASCII(f.Name, "value")) ok = ok && json::DecodeString(f.Raw, "value", a.Value).has_value();
        else if (EqualFoldASCII(f.Name, "confidence")) {
          ok = ok && json::DecodeDouble(f.Raw, "confidence", a.Confidence).has_value();
        }
      }
      if (!ok) return Fail(fmt::format("annotation {}: must be an object with string key and value", n));
    }
    if (auto st = a.Validate(); !st) return Fail(Error::Wrap(fmt::format("annotation {}", n), st.error()));
    // Comes after Validate, so only well-formed keys enter the set. The set takes a copy, which
    // leaves a.Key usable in the message and for the move below.
    if (!seen.insert(a.Key).second) return Fail(fmt::format("annotation {}: duplicate key {}", n, Quote(a.Key)));
    out.push_back(std::move(a));
  }
  return out;
}

std::optional<MessageAuth> AuthFromHeaders(std::string_view headers, std::string_view authserv_id) {
  MessageAuth a;
  std::vector<std::string_view> lines;
  // Splits at each '\n'. Text that ends with one yields an empty last line, and empty text yields
  // a single empty line, for which the loop below does not run.
  size_t start = 0;
  while (true) {
    size_t end = headers.find('\n', start);
    lines.push_back(headers.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    std::string_view name = lines[i];
    std::string value = TrimSpace(lines[i + 1]);
    if (name == "Received-SPF") {
      if (!a.SPF.empty()) continue;
      std::string_view v = value;
      size_t end = 0;
      while (end < v.size() && !IsSpaceASCII(v[end])) ++end;
      // Only the first word is the result: "Pass (details)" gives "pass". An empty value leaves
      // SPF unset, so a later field can still fill it.
      if (end > 0) a.SPF = ResultWord(v.substr(0, end));
    } else if (name == "X-Spam-Status") {
      // The flag is only ever raised: "Yes, score=7" sets it, and a later "No" does not clear it.
      if (ToLowerASCII(value).starts_with("yes")) a.SpamFlag = true;
    } else if (name == db::kDeliveredAuthResults || name == "Authentication-Results") {
      // The receiving server's own fields count whatever their id; any other
      // only when its id is the one the account names.
      auto split = SplitAuthServID(value);
      if (!split || (name != db::kDeliveredAuthResults && !NamedByAccount(split->first, authserv_id))) continue;
      for (auto& [method, result] : MethodResults(split->second)) {
        std::string word = ResultWord(result);
        if (method == "spf") {
          if (a.SPF.empty()) a.SPF = word;
        } else if (method == "dkim") {
          // A message can carry several DKIM signatures, and one that passes is enough: fail,
          // pass, neutral ends as "pass". Without a pass the first result stays, as it does for
          // SPF and DMARC.
          if (a.DKIM.empty() || (word == "pass" && a.DKIM != "pass")) a.DKIM = word;
        } else if (a.DMARC.empty()) {
          a.DMARC = word;
        }
      }
    }
  }
  // With nothing found there is no summary at all, so ToJSON leaves out "auth" instead of writing
  // an empty object.
  if (a.SPF.empty() && a.DKIM.empty() && a.DMARC.empty() && !a.SpamFlag) return std::nullopt;
  return a;
}

std::string ReceivingAuthServID(std::string_view, std::string_view named_id) {
  // Trimming turns a blank setting into an empty id, which NamedByAccount matches with nothing.
  return ToLowerASCII(TrimSpace(named_id));
}

std::string ReceivingAuthServID(const config::AccountConfig& account) {
  return ReceivingAuthServID(account.IMAPHost, account.AuthServID);
}

std::string MessageMetadata::ToJSON() const {
  std::string out = fmt::format("{{\"id\":{}", ID);
  // Starts false because the id is already written, so every later member puts a comma before
  // itself.
  bool first = false;
  Str(out, "message_id", MessageID, first);
  Str(out, "from", From, first);
  Str(out, "to", To, first);
  Str(out, "cc", CC, first);
  Str(out, "reply_to", ReplyTo, first);
  Str(out, "subject", Subject, first);
  Str(out, "date", Date, first);
  Bool(out, "read", Read, first);
  Bool(out, "starred", Starred, first);
  Bool(out, "has_attachment", HasAttachment, first);
  if (!Flags.empty()) {
    // Writes its own comma, which is correct because the id always stands before it.
    out += ",\"flags\":[";
    for (size_t i = 0; i < Flags.size(); ++i) {
      if (i) out += ',';
      json::AppendQuoted(out, Flags[i]);
    }
    out += ']';
  }
  Str(out, "account_name", AccountName, first);
  Str(out, "mailbox_name", MailboxName, first);
  if (Auth) {
    out += ",\"auth\":{";
    // The nested object needs its own flag, as its first member must have no comma.
    bool afirst = true;
    Str(out, "spf", Auth->SPF, afirst);
    Str(out, "dkim", Auth->DKIM, afirst);
    Str(out, "dmarc", Auth->DMARC, afirst);
    if (Auth->SpamFlag) Bool(out, "spam_flag", true, afirst);
    out += '}';
  }
  out += '}';
  return out;
}

MessageMetadata MetadataFromMessage(const db::Message& m, std::string_view authserv_id,
                                    std::string_view account_name, std::string_view mailbox_name) {
  MessageMetadata md;
  md.ID = m.ID;
  md.MessageID = m.MessageID;
  md.From = m.From;
  md.To = m.To;
  md.CC = m.CC;
  md.ReplyTo = m.ReplyTo;
  md.Subject = m.Subject;
  // A zero date means unknown; Date then stays empty and ToJSON drops the member.
  if (m.Date != db::Time{}) md.Date = FormatRFC3339(db::UnixSeconds(m.Date), 0, m.DateOffset);
  md.Read = m.Read;
  md.Starred = m.Starred;
  md.HasAttachment = m.HasAttachment;
  md.Flags = m.Flags;
  md.AccountName = m.AccountName.empty() ? std::string(account_name) : m.AccountName;
  md.MailboxName = m.MailboxName.empty() ? std::string(mailbox_name) : m.MailboxName;
  // Only the summary is passed on; the header text itself does not become part of the metadata.
  md.Auth = AuthFromHeaders(m.Headers, authserv_id);
  return md;
}

}  // namespace lp::plugin
