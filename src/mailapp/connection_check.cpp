/*
 * Tries an account's IMAP server, then its SMTP server, and gathers both outcomes in one result
 * that keeps the first error.
 */
#include "mailapp/connection_check.h"

#include <memory>

#include "base/ignore.h"
#include "base/utf8.h"
#include "imap/client.h"

namespace lp::mailapp {

ConnectionCheck CheckConnection(const Context& ctx, const config::AccountConfig& account,
                                const auth::TokenSource& tokens, smtp::Options smtpOpts) {
  ConnectionCheck out;
  {
    // The enclosing block destroys the client before the SMTP test starts.
    auto client = std::make_unique<imap::Client>(account, nullptr, tokens);
    if (auto st = client->Connect(ctx); !st) {
      out.Failed = ConnectionCheck::Side::kIMAP;
      out.Err = Error::Wrap("IMAP connect failed", st.error());
    } else {
      auto list = client->ListMailboxes(ctx);
      LP_IGNORE(client->Close(), "the result is what counts; the logout is best effort");
      if (list) {
        out.MailboxCount = static_cast<int>(list->size());
      } else {
        out.Failed = ConnectionCheck::Side::kIMAP;
        out.Err = Error::Wrap("list mailboxes", list.error());
      }
    }
  }
  // Without an SMTP host the IMAP outcome, good or bad, is final.
  if (TrimSpace(account.SMTPHost).empty()) return out;
  if (!smtpOpts.AccessToken) {
    // Captures tokens by value, so the stored callback does not refer to the parameter.
    smtpOpts.AccessToken = [tokens](const Context& c, const config::AccountConfig& a) {
      return tokens.AccessToken(c, a);
    };
  }
  // The test runs even after an IMAP error, but then its own failure is dropped: both failing
  // reports kIMAP.
  if (auto st = smtp::TestConnection(ctx, account, smtpOpts); !st && !out.Err) {
    out.Failed = ConnectionCheck::Side::kSMTP;
    out.Err = Error::Wrap("SMTP connect failed", st.error());
  }
  return out;
}

}  // namespace lp::mailapp
