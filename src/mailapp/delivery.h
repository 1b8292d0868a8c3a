// The outbox delivery engine: queues a prepared message and drives one
// entry through one submission attempt to sent, retry, failed or uncertain,
// then files the Sent copy and removes the draft. Cross-process safety rests
// on the store's conditional claims: only the caller whose claim changed the
// row submits it, so a message is never sent twice.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "config/config.h"
#include "db/drafts.h"
#include "db/outbox.h"
#include "smtp/outgoing.h"
#include "smtp/smtp.h"

namespace lp::db {
class DB;
}
namespace lp::imap {
class SessionPool;
}

namespace lp::mailapp {

// Gmail's submission and relay hosts: their servers file sent mail
// themselves, so no copy is appended.
inline constexpr std::string_view kGmailSubmissionHost = "smtp.gmail.com";
inline constexpr std::string_view kGmailRelayHost = "smtp-relay.gmail.com";

// How long a delivery may submit.
inline constexpr auto kSubmitLimit = std::chrono::minutes(10);

// A retryable failure is tried again after this wait, until the entry's
// attempts reach its limit; then it fails and waits for the user.
inline constexpr std::chrono::seconds kRetryDelay{60};

// The outcome of one Deliver call.
struct DeliveryResult {
  std::optional<Error> Err;          // why the message was not sent
  std::optional<Error> CleanupErr;   // a failure after the outcome was decided
  std::optional<Error> SentCopyErr;  // the Sent copy failed; the send succeeded
  bool Skipped = false;              // not queued, not due, or claimed elsewhere
};

// The envelope names the recipients an earlier attempt reached (left out)
// and takes those each confirmed transaction reached.
using SubmitFunc = std::function<Status(const Context&, const config::AccountConfig&, const smtp::OutgoingMessage&,
                                        const smtp::Envelope&)>;
// mayBeFiled: an earlier try may have filed the copy (look before filing).
using FileSentCopyFunc = std::function<Status(db::DB*, imap::SessionPool*, const config::AccountConfig&,
                                              const smtp::OutgoingMessage&, bool mayBeFiled)>;

// What a pass over the pending Sent copies did.
struct SentCopyPass {
  int Filed = 0;    // filed now (or found already filed)
  int Pending = 0;  // still waiting for the server
  std::optional<Error> Err;  // the last reason a copy is still pending
};

struct Delivery {
  SubmitFunc Submit;              // empty: smtp::Send
  // Empty: AppendToSentFolder. A copy that fails is kept with the entry
  // and filed by FilePendingSentCopies once the server answers.
  FileSentCopyFunc FileSentCopy;
  // How often a running submission tells the store that it is still at
  // work (the store's stale-entry recovery looks at updated_at).
  std::chrono::milliseconds HeartbeatInterval = std::chrono::seconds(30);

  DeliveryResult Deliver(const Context& ctx, db::DB* store, imap::SessionPool* pool, int64_t id, bool immediate,
                         const std::function<Status()>& cleanupDraft, const config::AccountConfig& account) const;
  // Files the pending Sent copy of a sent entry, unless another process
  // has it in hand; a copy that an earlier try may have filed is looked
  // for by its Message-ID first, so it is never filed twice. Skipped
  // (true) when there was nothing to do.
  Status FilePendingSentCopy(db::DB& store, imap::SessionPool* pool, int64_t id, const config::AccountConfig& account,
                             bool* skipped = nullptr) const;
  // FilePendingSentCopy for every entry whose copy is pending and whose
  // account is configured (accountID, when not empty, limits it to one).
  SentCopyPass FilePendingSentCopies(db::DB& store, imap::SessionPool* pool, const config::Config& cfg,
                                     std::string_view accountID = {}) const;
};

DeliveryResult Deliver(const Context& ctx, db::DB* store, imap::SessionPool* pool, int64_t id, bool immediate,
                       const std::function<Status()>& cleanupDraft, const config::AccountConfig& account);

// Queues a prepared message; sendAt of the zero time means after the
// configured send delay. The message gets its Message-ID here and its Date
// at the first delivery attempt. `scheduled` marks a sendAt the user chose
// (a scheduled send) rather than the end of the undo window, which stays
// undoable across a restart (OutboxItem::Scheduled). The store's cache and
// map then hold pages of what was written (DB::ReleaseMemory lets them go).
Result<int64_t> Enqueue(db::DB& store, const config::Config& cfg, const config::AccountConfig& account,
                        smtp::OutgoingMessage m, db::Draft draft,
                        std::chrono::system_clock::time_point sendAt = {}, bool scheduled = false);

// When a retry comes, in words: "in 1 minute", "in 15 minutes", "in 2 hours"
// (rounded up to whole minutes, hours from two hours on); "now" for none.
std::string RetryWaitText(int64_t seconds);

// What is true of a send whose outcome is unknown, for this account: when
// its server files sent mail itself (Gmail) a delivered message shows in
// Sent; otherwise the Sent copy is filed only after a confirmed send, so
// Sent never holds it and a look there proves nothing.
std::string UncertainAdvice(const config::AccountConfig& account);
// The same for an account that is no longer configured.
std::string UncertainAdvice(const std::optional<config::AccountConfig>& account);

// What a message taken back into the drafts after a partial delivery says:
// "already delivered to a@x, b@y · left out of the recipients"; '' when
// nobody was reached.
std::string DeliveredNote(const std::vector<std::string>& deliveredTo);

// The store's recovery of interrupted sends (RecoverStaleOutbox: entries of
// a process that has ended, or silent for over 120 s, become uncertain), the
// text of each entry saying what is true for its account.
Status RecoverInterruptedSends(db::DB& store, const config::Config& cfg);

// The entry's message as stored, with the Date its first attempt gave it.
Result<smtp::OutgoingMessage> StoredOutboxMessage(const db::OutboxItem& item);
// The entry's message, with From set to the account's current sender.
Result<smtp::OutgoingMessage> OutboxMessage(const db::OutboxItem& item, const config::AccountConfig& account);

// The configured account an outbox entry was queued for, as the
// configuration holds it now (so that every attempt uses the current
// settings): the account with the entry's config id, else, for entries
// from before accounts had ids, the first whose name and user match.
std::optional<config::AccountConfig> OutboxAccount(const config::Config& cfg, const db::OutboxItem& item);

// Files the Sent copy. A store that does not know the account's Sent folder
// yet (a headless send on a fresh store) first learns the server's folder
// list. The message is taken over: its attachments go once its bytes are
// built, before they are sent (a message handed over with std::move holds
// them once, not twice, while the copy goes up).
Status AppendToSentFolder(db::DB* store, imap::SessionPool* pool, const config::AccountConfig& account,
                          smtp::OutgoingMessage m, bool mayBeFiled = false);
// Whether a send from the account gets a Sent copy from us: it has an IMAP
// server that does not file sent mail itself.
bool WantsSentCopy(const config::AccountConfig& account);
// The account's Sent folder in the store; when the store knows none, the
// account's row is added if missing and the folders the server lists are
// stored first. "sent mailbox not found" when there is still none.
Result<db::Mailbox> SentMailbox(db::DB& store, imap::SessionPool& pool, const config::AccountConfig& account);
bool ServerFilesSentMail(const config::AccountConfig& account);

}  // namespace lp::mailapp
