/*
 * Turns the text of a mailto link into the fields of a new message, or into an error at the first
 * thing it refuses. The link is split first and percent-decoded piece by piece, then each field is
 * checked with safeMailtoText in its decoded form. Address fields must also parse as address
 * lists, while subject and body may each appear once. A separate check tells whether an account is
 * fit to send such a message.
 */
#include "ui/reader/mailto.h"

#include <map>
#include <vector>

#include "base/strings.h"
#include "base/utf8.h"
#include "mime/address.h"
#include "richmail/links.h"

namespace lp::ui {

namespace {

Error mailtoError(std::string text) { return Error(std::move(text)); }

}  // namespace

// Works on code points, not bytes: 0x80 to 0x9F also occur as continuation bytes of ordinary
// characters, so a byte test would refuse valid text. Empty text passes.
bool safeMailtoText(std::string_view text, bool allowLineBreaks) {
  if (!ValidUTF8(text)) return false;
  for (size_t i = 0; i < text.size();) {
    auto [cp, n] = DecodeRune(text.substr(i));
    i += n;
    if (allowLineBreaks && (cp == '\t' || cp == '\n' || cp == '\r')) continue;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  }
  return true;
}

Result<MailtoFields> parseComposeMailto(std::string_view link) {
  const Error invalid = mailtoError("invalid mailto URL");
  if (link.size() < 7 || !EqualFoldASCII(link.substr(0, 7), "mailto:")) return std::unexpected(invalid);
  std::string_view rest = link.substr(7);
  // No authority, path or fragment: recipients, then an optional query.
  if (rest.starts_with("//") || rest.find('#') != std::string_view::npos || rest.starts_with("/"))
    return std::unexpected(invalid);
  size_t q = rest.find('?');
  std::string_view opaque = rest.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view{} : rest.substr(q + 1);
  std::string recipients;
  if (!richmail::unescapeURL(opaque, false, recipients)) return std::unexpected(mailtoError("invalid mailto recipient encoding"));

  // Names are lowercased after decoding, so "Subject" and "SUBJECT" land in one list and count as
  // repeats. Names other than the five read below are dropped without an error.
  std::map<std::string, std::vector<std::string>> values;
  if (q != std::string_view::npos) {
    for (const QueryField& piece : SplitQuery(query)) {
      std::string name, value;
      if (!richmail::unescapeURL(piece.Name, false, name))
        return std::unexpected(mailtoError("invalid mailto field encoding"));
      if (piece.HasValue && !richmail::unescapeURL(piece.Value, false, value))
        return std::unexpected(mailtoError("invalid mailto value encoding"));
      values[ToLowerASCII(name)].push_back(std::move(value));
    }
  }

  MailtoFields f;
  // Recipients before the "?" come first: A there plus to=B gives "A, B". Blank values are
  // skipped, and a field left empty skips address parsing.
  for (auto [name, field] : {std::pair{"to", &f.to}, {"cc", &f.cc}, {"bcc", &f.bcc}}) {
    std::vector<std::string> parts;
    if (std::string_view(name) == "to" && !recipients.empty()) parts.push_back(recipients);
    for (const auto& v : values[name])
      if (!TrimSpace(v).empty()) parts.push_back(v);
    *field = Join(parts, ", ");
    if (!safeMailtoText(*field, false)) return std::unexpected(mailtoError(std::string("invalid mailto ") + name));
    if (field->empty()) continue;
    auto list = mime::ParseAddressList(*field);
    if (!list) return std::unexpected(mailtoError("invalid email: " + list.error().text()));
    for (const auto& a : *list)
      if (a.Addr.find('@') == std::string::npos) return std::unexpected(mailtoError("invalid mailto address"));
  }
  for (auto [name, field] : {std::pair{"subject", &f.subject}, {"body", &f.body}}) {
    const auto& vs = values[name];
    // Counts blank values too, so "subject=&subject=x" is refused.
    if (vs.size() > 1) return std::unexpected(mailtoError(std::string("repeated mailto ") + name));
    if (vs.empty()) continue;
    *field = vs.front();
    if (!safeMailtoText(*field, std::string_view(name) == "body"))
      return std::unexpected(mailtoError(std::string("invalid mailto ") + name));
  }
  // Line ends become plain line feeds: "a\r\nb\rc" turns into "a\nb\nc".
  std::string body;
  for (size_t i = 0; i < f.body.size(); ++i) {
    if (f.body[i] != '\r') {
      body += f.body[i];
      continue;
    }
    body += '\n';
    // Skips the line feed of a CRLF pair, which would otherwise add a second line break.
    if (i + 1 < f.body.size() && f.body[i + 1] == '\n') ++i;
  }
  f.body = std::move(body);
  return f;
}

// From wins over User, which stands in only when From is empty.
bool usableMailtoAccount(const config::AccountConfig& account) {
  const std::string sender = account.From.empty() ? account.User : account.From;
  if (sender.find('\r') != std::string::npos || sender.find('\n') != std::string::npos) return false;
  auto addr = mime::ParseAddress(sender);
  if (!addr || addr->Addr.find('@') == std::string::npos) return false;
  return !TrimSpace(account.SMTPHost).empty();
}

}  // namespace lp::ui
