// The envelope of a fetched message read from its own header section, so a
// page FETCH need not ask the server to build one per message.
//
// What the server's ENVELOPE gives (checked against Dovecot): a field's
// value unfolded by dropping the line breaks only, without the white space
// after the colon; the subject's white space runs made single spaces and its
// ends trimmed; each address with its display name as written (encoded words
// left for the caller), a quoted local part unquoted, comments as names;
// Reply-To and Sender taken from From when absent. Forms the server mends
// its own way (groups, routes, a missing or literal host, empty list
// elements, several comments, a repeated field) are not read here: the
// caller asks the server for those envelopes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "imap/internal/message_parse.h"
#include "mime/address.h"
#include "mime/encoded_word.h"

namespace lp::imap {
namespace {

bool IsWSP(char c) { return c == ' ' || c == '\t'; }

// The pieces of an address list between its top-level commas, empty ones
// kept; nullopt for a form left to the server: group or route syntax, a
// domain literal, an escape, a nested or second comment, a comment beside
// an angle address, or white space in a quoted string or comment that the
// server would make one space.
std::optional<std::vector<std::string_view>> plainPieces(std::string_view v) {
  std::vector<std::string_view> out;
  size_t start = 0;
  bool quoted = false;
  int comments = 0;
  bool inComment = false, angle = false;
  auto cut = [&](size_t end) -> bool {
    std::string_view piece = v.substr(start, end - start);
    if (comments > 1 || (comments == 1 && angle)) return false;
    out.push_back(piece);
    start = end + 1;
    comments = 0;
    angle = false;
    return true;
  };
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '\\' || c == ':' || c == ';' || c == '[' || c == ']' || c == '\0') return std::nullopt;
    if (quoted || inComment) {
      if (c == '\t' || (c == ' ' && i + 1 < v.size() && IsWSP(v[i + 1]))) return std::nullopt;
      if (quoted && c == '"') quoted = false;
      if (inComment && c == '(') return std::nullopt;
      if (inComment && c == ')') inComment = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '(') {
      inComment = true;
      ++comments;
    }
    if (c == '<') angle = true;
    if (c == ',' && !cut(i)) return std::nullopt;
  }
  if (quoted || inComment || !cut(v.size())) return std::nullopt;
  return out;
}

bool encodedWordOutsideQuotes(std::string_view piece) {
  bool quoted = false;
  for (size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] == '"') quoted = !quoted;
    if (!quoted && piece.substr(i, 2) == "=?") return true;
  }
  return false;
}

// One address piece as the server's envelope writes it; nullopt when the
// piece is not one plain mailbox.
std::optional<EnvelopeAddress> plainAddress(std::string_view piece) {
  auto a = mime::ParseAddress(piece);
  if (!a) return std::nullopt;
  size_t at = a->Addr.rfind('@');
  if (at == std::string::npos || a->Addr.front() == '"') return std::nullopt;
  // The address must stand in the text as parsed: not with a comment inside
  // it, nor with the root's dot after the host (the server takes neither).
  size_t where = piece.find(a->Addr);
  if (where == std::string_view::npos) return std::nullopt;
  size_t after = where + a->Addr.size();
  if (after < piece.size() && piece[after] == '.') return std::nullopt;
  // Encoded words outside quotes come decoded, those in quotes as written;
  // the server hands all of them over as written and the caller decodes
  // them, so a decoded name must not hold what decodes once more.
  if (a->Name.find("=?") != std::string::npos && encodedWordOutsideQuotes(piece)) return std::nullopt;
  EnvelopeAddress out;
  out.Name = std::move(a->Name);
  out.Mailbox = a->Addr.substr(0, at);
  out.Host = a->Addr.substr(at + 1);
  return out;
}

std::optional<std::vector<EnvelopeAddress>> plainAddresses(std::string_view value) {
  auto pieces = plainPieces(value);
  if (!pieces) return std::nullopt;
  std::vector<EnvelopeAddress> out;
  for (std::string_view p : *pieces) {
    auto a = plainAddress(p);
    if (!a) return std::nullopt;
    out.push_back(std::move(*a));
  }
  return out;
}

std::string collapseWhiteSpace(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (IsWSP(c)) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::optional<RawEnvelope> envelopeFromHeader(std::string_view header) {
  enum Which { kDate, kSubject, kFrom, kSender, kReplyTo, kTo, kCc, kBcc, kInReplyTo, kMessageID, kCount };
  static constexpr std::string_view kNames[kCount] = {"Date", "Subject", "From",        "Sender",    "Reply-To",
                                                      "To",   "Cc",      "Bcc",         "In-Reply-To", "Message-ID"};
  std::optional<std::string> values[kCount];
  std::string* current = nullptr;  // the value a continuation line adds to
  bool started = false;
  while (!header.empty()) {
    size_t nl = header.find('\n');
    std::string_view line = header.substr(0, nl);
    header = nl == std::string_view::npos ? std::string_view() : header.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line.find('\r') != std::string_view::npos) return std::nullopt;
    if (IsWSP(line.front())) {
      if (!started) return std::nullopt;
      if (current) current->append(line);
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view name = line.substr(0, colon);
    if (name.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    started = true;
    current = nullptr;
    for (int w = 0; w < kCount; ++w) {
      if (!EqualFoldASCII(name, kNames[w])) continue;
      if (values[w]) return std::nullopt;  // repeated: the server joins or picks its own way
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && IsWSP(v.front())) v.remove_prefix(1);
      values[w].emplace(v);
      current = &*values[w];
    }
  }
  RawEnvelope e;
  auto text = [&](Which w) { return values[w] ? *values[w] : std::string(); };
  e.Date = text(kDate);
  e.Subject = collapseWhiteSpace(text(kSubject));
  e.InReplyTo = text(kInReplyTo);
  e.MessageID = text(kMessageID);
  // Sender and Bcc are left empty: nothing stored takes them.
  for (auto [w, list] : {std::pair{kFrom, &e.From}, std::pair{kReplyTo, &e.ReplyTo}, std::pair{kTo, &e.To},
                         std::pair{kCc, &e.Cc}}) {
    if (!values[w]) continue;
    if (TrimSpace(*values[w]).empty()) return std::nullopt;
    auto got = plainAddresses(*values[w]);
    if (!got) return std::nullopt;
    *list = std::move(*got);
  }
  if (!values[kReplyTo]) e.ReplyTo = e.From;
  return e;
}

}  // namespace lp::imap
