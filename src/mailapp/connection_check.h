// The account form's connection test: the IMAP server (connect, sign in,
// list the folders) and the submission server (connect, TLS or STARTTLS as
// configured, EHLO, sign in), each failure saying which side it was.
#pragma once

#include <optional>

#include "auth/token_cache.h"
#include "base/context.h"
#include "base/error.h"
#include "config/config.h"
#include "smtp/smtp.h"

namespace lp::mailapp {

struct ConnectionCheck {
  enum class Side { kNone, kIMAP, kSMTP };
  int MailboxCount = 0;      // folders the IMAP server listed (0 when IMAP failed)
  Side Failed = Side::kNone;  // the server that failed; kNone when both answered
  // "IMAP connect failed: …", "list mailboxes: …" or "SMTP connect failed: …"
  std::optional<Error> Err;
};

// Tests both servers of the account under ctx (the caller's deadline covers
// both): IMAP first, then SMTP, also when IMAP failed, so that the answer
// names the first side that failed while the folder count is kept. An
// account without an SMTP host is not tested on that side. `smtpOpts`
// replaces the dialers in tests; its token step defaults to `tokens`.
ConnectionCheck CheckConnection(const Context& ctx, const config::AccountConfig& account,
                                const auth::TokenSource& tokens, smtp::Options smtpOpts = {});

}  // namespace lp::mailapp
