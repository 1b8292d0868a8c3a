// mailto: links from received mail. The link comes from a stranger, so only
// a strict form is taken ("mailto:" recipients, optionally "?" and to, cc,
// bcc, subject and body parameters), and nothing that could put header lines
// or control characters into the new message gets through.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace lp::ui {

struct MailtoFields {
  std::string to, cc, bcc, subject, body;  // address fields joined by ", "
};

Result<MailtoFields> parseComposeMailto(std::string_view link);
// Valid UTF-8 without C0, DEL or C1 controls; with line breaks allowed, tab,
// line feed and carriage return are accepted.
bool safeMailtoText(std::string_view text, bool allowLineBreaks);
// A sender that is one mail address, and an SMTP host.
bool usableMailtoAccount(const config::AccountConfig& account);

}  // namespace lp::ui
