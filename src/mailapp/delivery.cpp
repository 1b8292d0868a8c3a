#include "mailapp/delivery.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/ignore.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "config/keychain.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/session_pool.h"
#include "mailapp/prepare.h"
#include "base/net/conn.h"
#include "smtp/smtp.h"

namespace lp::mailapp {

namespace {

constexpr auto kSentCopyLimit = std::chrono::seconds(20);
constexpr auto kFolderListLimit = std::chrono::seconds(30);

std::string redacted(const Error& err, const config::AccountConfig& account) {
  config::Config only;
  only.Accounts = {account};
  return config::RedactSecrets(err.text(), only);
}

// Keeps an entry's updated_at fresh while its submission runs, so that the
// store's recovery of stale "sending" entries does not turn a slow but live
// send uncertain (and invite a second send of the same message).
class Heartbeat {
 public:
  Heartbeat(db::DB& store, int64_t id, std::chrono::milliseconds interval) : store_(store), id_(id) {
    thread_ = std::thread([this, interval] {
      std::unique_lock lock(mu_);
      while (!cv_.wait_for(lock, interval, [this] { return stop_; })) {
        lock.unlock();
        LP_IGNORE(store_.TouchOutbox(id_), "a missed heartbeat is retried at the next interval");
        lock.lock();
      }
    });
  }
  ~Heartbeat() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  db::DB& store_;
  int64_t id_;
  std::mutex mu_;  // guards stop_
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// After a reply went out, the message it answers carries \Answered in every
// folder of the account that holds it, in the store and on the server, so
// other clients and webmail show it answered. A failure here leaves the
// reply as sent; the next sync reads the server's flags again.
void markRepliedTo(db::DB& store, imap::SessionPool* pool, const config::AccountConfig& account,
                   std::string_view inReplyTo) {
  const std::string messageID = TrimSpace(inReplyTo);
  if (messageID.empty()) return;
  auto accountID = store.AccountIDByConfigID(account.ID);
  if (!accountID) return;
  auto copies = store.MarkAnswered(*accountID, messageID);
  if (!copies || !pool || TrimSpace(account.IMAPHost).empty()) return;
  for (const auto& c : *copies) {
    if (c.UID == 0) continue;
    Context ctx = Context::Background().WithTimeout(kSentCopyLimit);
    if (auto v = store.MailboxUIDValidity(c.MailboxID); v && *v != 0) ctx = imap::WithUIDValidity(ctx, c.Mailbox, *v);
    LP_IGNORE(pool->Do(ctx, account, [&](imap::Client& cl) { return cl.MarkAnswered(ctx, c.Mailbox, c.UID); }),
              "the next sync reads the server's flags again");
  }
}

std::chrono::system_clock::time_point toTimePoint(const smtp::MessageDate& d) {
  if (d.IsZero()) return std::chrono::system_clock::now();
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(d.UnixNanos)));
}

}  // namespace

bool ServerFilesSentMail(const config::AccountConfig& account) {
  std::string host = ToLowerASCII(TrimSpace(account.SMTPHost));
  if (host == kGmailSubmissionHost || host == kGmailRelayHost) return true;
  return EqualFoldASCII(TrimSpace(account.Provider), "Gmail");
}

Result<int64_t> Enqueue(db::DB& store, const config::Config& cfg, const config::AccountConfig& account,
                        smtp::OutgoingMessage m, db::Draft draft, std::chrono::system_clock::time_point sendAt,
                        bool scheduled) {
  draft.AccountConfigID = account.ID;
  draft.AccountName = account.Name;
  draft.AccountUser = account.User;
  // The Message-ID is fixed now, once for every attempt; the Date only when
  // the first attempt leaves (Deliver), so that a scheduled message or one
  // that waited out the undo window is dated when it is sent.
  if (m.MessageID.empty()) m.MessageID = smtp::newMessageID(smtp::AccountSender(account));
  db::OutboxItem item;
  item.AccountConfigID = account.ID;
  item.AccountName = account.Name;
  item.AccountUser = account.User;
  item.DraftID = draft.ID;
  item.Subject = m.Subject;
  std::vector<std::string> shown = m.To;
  shown.insert(shown.end(), m.CC.begin(), m.CC.end());
  item.Recipients = Join(shown, ", ");
  item.MaxAttempts = std::clamp<int64_t>(cfg.Display.SendMaxAttempts, 1, 10);
  item.Scheduled = scheduled;
  if (sendAt == std::chrono::system_clock::time_point{}) {
    item.NextAttempt = db::NowUnix() + cfg.Display.SendDelaySeconds;
  } else {
    item.NextAttempt = std::chrono::duration_cast<std::chrono::seconds>(sendAt.time_since_epoch()).count();
  }
  // Each stored form is made as it is written and goes once it is: the two
  // each hold the attachments in Base64.
  return store.EnqueueOutbox(
      item,
      [&m] {
        std::string json = smtp::MarshalOutgoing(m);
        m.Attachments = {};
        return json;
      },
      [&draft] {
        std::string json = db::DraftToJSON(draft);
        draft.Attachments = {};
        return json;
      });
}

std::string RetryWaitText(int64_t seconds) {
  if (seconds <= 0) return "now";
  const int64_t minutes = (seconds + 59) / 60;
  if (minutes < 120) return minutes == 1 ? "in 1 minute" : fmt::format("in {} minutes", minutes);
  return fmt::format("in {} hours", (minutes + 59) / 60);
}

std::string UncertainAdvice(const config::AccountConfig& account) {
  if (ServerFilesSentMail(account)) return "Check Sent mail before retrying; delivery may have succeeded.";
  return "It may have been delivered, but Sent never holds a send that was not confirmed: ask a recipient "
         "before retrying.";
}

std::string UncertainAdvice(const std::optional<config::AccountConfig>& account) {
  if (account) return UncertainAdvice(*account);
  return "It may have been delivered: ask a recipient before retrying.";
}

std::string DeliveredNote(const std::vector<std::string>& deliveredTo) {
  if (deliveredTo.empty()) return "";
  return "already delivered to " + Join(deliveredTo, ", ") + " · left out of the recipients";
}

Status RecoverInterruptedSends(db::DB& store, const config::Config& cfg) {
  return store.RecoverStaleOutbox([&cfg](const db::OutboxItem& it) {
    if (db::InterruptedBeforeEndOfData(it)) {
      std::string text = "Delivery was interrupted before the message was handed over: it was not sent";
      if (!it.DeliveredTo.empty()) text += " to the other recipients (" + DeliveredNote(it.DeliveredTo) + ")";
      return text + ". Retry it from the Outbox.";
    }
    return "Delivery was interrupted. " + UncertainAdvice(OutboxAccount(cfg, it));
  });
}

Result<smtp::OutgoingMessage> StoredOutboxMessage(const db::OutboxItem& item) {
  LP_ASSIGN(auto m, smtp::UnmarshalOutgoing(item.MessageJSON));
  if (!item.MessageDate.empty()) {
    LP_ASSIGN_WRAP(m.Date, smtp::ParseStoredDate(item.MessageDate), "read message date");
  }
  return m;
}

Result<smtp::OutgoingMessage> OutboxMessage(const db::OutboxItem& item, const config::AccountConfig& account) {
  LP_ASSIGN(auto m, StoredOutboxMessage(item));
  m.From = smtp::AccountSender(account);
  return m;
}

std::optional<config::AccountConfig> OutboxAccount(const config::Config& cfg, const db::OutboxItem& item) {
  if (!item.AccountConfigID.empty()) return cfg.AccountByID(item.AccountConfigID);
  for (const auto& a : cfg.Accounts) {
    if (a.Name == item.AccountName && a.User == item.AccountUser) return a;
  }
  return std::nullopt;
}

namespace {

// The account's store row: found by its config id, or added when the store
// has none for it and no row of the same name waits to be linked (the
// client's account load links those).
Result<int64_t> accountRow(db::DB& store, const config::AccountConfig& account) {
  auto id = store.AccountIDByConfigID(account.ID);
  if (id || !id.error().Is(db::kNoRows)) return id;
  LP_ASSIGN(auto rows, store.ListAccounts());
  const std::string name = TrimSpace(account.Name);
  for (const auto& r : rows) {
    if (r.ConfigID.empty() && r.Name == name) return id;
  }
  return store.AddAccount(account.ID, name.empty() ? account.User : name, "");
}

// Stores the server's folders that the store does not know yet (a fresh
// store that no sync has filled); the folders it knows are left as they
// are for the client's own refresh.
Status addServerFolders(db::DB& store, imap::SessionPool& pool, const config::AccountConfig& account,
                        int64_t accountID) {
  LP_ASSIGN(auto stored, store.ListMailboxes(accountID));
  std::set<std::string> known;
  for (const auto& mb : stored) known.insert(mb.Name);
  auto ctx = Context::Background().WithTimeout(kFolderListLimit);
  return pool.Do(ctx, account, [&](imap::Client& c) -> Status {
    LP_ASSIGN(auto listed, c.ListMailboxes(ctx));
    for (const auto& info : listed) {
      if (known.contains(info.Name) || !imap::SelectableFlags(info.Flags)) continue;
      db::Mailbox mb;
      mb.AccountID = accountID;
      mb.Name = info.Name;
      mb.DisplayName = info.Name;
      mb.Delimiter = info.Delimiter;
      mb.Flags = info.Flags;
      LP_TRY(store.UpsertMailbox(mb));
    }
    return Ok();
  });
}

}  // namespace

Result<db::Mailbox> SentMailbox(db::DB& store, imap::SessionPool& pool, const config::AccountConfig& account) {
  LP_ASSIGN(int64_t accountID, accountRow(store, account));
  if (auto sent = store.FindSentMailbox(accountID)) return sent;
  LP_TRY_WRAP(addServerFolders(store, pool, account, accountID), "refresh folder list");
  return store.FindSentMailbox(accountID);
}

bool WantsSentCopy(const config::AccountConfig& account) {
  return !TrimSpace(account.IMAPHost).empty() && !ServerFilesSentMail(account);
}

Status AppendToSentFolder(db::DB* store, imap::SessionPool* pool, const config::AccountConfig& account,
                          smtp::OutgoingMessage m, bool mayBeFiled) {
  if (!store || !pool || !WantsSentCopy(account)) return Ok();
  LP_ASSIGN(db::Mailbox sent, SentMailbox(*store, *pool, account));
  const std::string raw = smtp::BuildRaw(account, m);
  m.Attachments = {};  // in raw now; only the identity is read below
  m.Protected.reset();
  const auto date = toTimePoint(m.Date);
  auto ctx = Context::Background().WithTimeout(kSentCopyLimit);
  return pool->Do(ctx, account, [&](imap::Client& c) -> Status {
    // An earlier try may have got through and lost only its answer.
    if (mayBeFiled && !m.MessageID.empty()) {
      uint32_t uidvalidity = 0;
      LP_ASSIGN_WRAP(auto found, c.UIDsWithHeader(ctx, sent.Name, "Message-ID", m.MessageID, uidvalidity),
                     "look for the Sent copy");
      if (!found.empty()) return Ok();
    }
    return c.AppendWithFlags(ctx, sent.Name, raw, date, {"\\Seen"});
  });
}

DeliveryResult Delivery::Deliver(const Context& ctx, db::DB* store, imap::SessionPool* pool, int64_t id,
                                 bool immediate, const std::function<Status()>& cleanupDraft,
                                 const config::AccountConfig& account) const {
  DeliveryResult res;
  if (!store) {
    res.Err = Error("deliver: no store");
    return res;
  }
  // 1-3: read and decode; the entry stays queued and unclaimed on failure.
  auto item = store->GetOutboxMessage(id);
  if (!item) {
    res.Err = item.error();
    return res;
  }
  if (item->State != db::kOutboxQueued) {
    res.Skipped = true;
    return res;
  }
  // The pages the stored form was read through go before it is decoded.
  store->ReleaseMemory();
  auto decoded = OutboxMessage(*item, account);
  if (!decoded) {
    res.Err = decoded.error();
    return res;
  }
  smtp::OutgoingMessage m = std::move(*decoded);
  // The stored form is not read again: its bytes go now (an assignment
  // would keep them).
  std::string().swap(item->MessageJSON);
  // 4: the claim decides who sends.
  auto claimed = immediate ? store->ClaimOutbox(id) : store->ClaimDueOutbox(id);
  if (!claimed) {
    res.Err = claimed.error();
    return res;
  }
  if (!*claimed) {
    res.Skipped = true;
    return res;
  }
  // 5: check the message against the current account.
  {
    db::Draft check;
    check.To = Join(m.To, ", ");
    check.CC = Join(m.CC, ", ");
    check.BCC = Join(m.BCC, ", ");
    check.Subject = m.Subject;
    check.InReplyTo = m.InReplyTo;
    check.References = m.References;
    auto prepared = Prepare(account, check, false);
    if (!prepared) {
      auto rec = store->FinishOutbox(id, db::kOutboxFailed, prepared.error().text(), 0);
      res.Err = prepared.error();
      if (!rec) res.CleanupErr = rec.error();
      return res;
    }
  }
  // 6: Date and Message-ID go to disk before the message leaves; a retry
  // finds them there and keeps them. The Message-ID is fixed when the
  // message is queued, so only the Date is written, unless the message
  // came without one.
  const bool hadMessageID = !m.MessageID.empty();
  m.EnsureIdentity(m.From);
  {
    auto upd = hadMessageID ? store->SetSendingOutboxDate(id, smtp::StoredDateText(m.Date))
                            : store->SetSendingOutboxMessage(id, smtp::MarshalOutgoing(m));
    if (!upd) {
      LP_IGNORE(store->FinishOutbox(id, db::kOutboxFailed, "Cannot persist message identity", 0),
                "the row stays sending and recovery makes it uncertain; the first error is reported");
      res.Err = upd.error();
      return res;
    }
  }
  // 7: submit, with the entry kept fresh while it runs. Recipients an
  // earlier attempt reached are left out; each transaction's recipients
  // are on disk as soon as the server confirms it.
  Status sent;
  std::vector<std::string> delivered = item->DeliveredTo;
  {
    Heartbeat beat(*store, id, HeartbeatInterval);
    auto sctx = ctx.WithTimeout(kSubmitLimit);
    smtp::Envelope env;
    env.Skip = item->DeliveredTo;
    env.Delivered = [&](const std::vector<std::string>& reached) {
      delivered.insert(delivered.end(), reached.begin(), reached.end());
      LP_IGNORE(store->SetOutboxDelivered(id, delivered),
                "a recipient not recorded is at worst sent the message again by a retry");
      LP_IGNORE(store->SetOutboxDataEnding(id, false),
                "a mark left on says only that the next transaction may have been delivered");
    };
    // The end of the data goes only once the entry says it may have gone:
    // an attempt cut off before it was surely not delivered.
    env.EndingData = [&]() -> Status { return store->SetOutboxDataEnding(id, true); };
    sent = Submit ? Submit(sctx, account, m, env) : smtp::Send(sctx, account, m, {}, env);
  }
  // 8: the outcome.
  std::string state = db::kOutboxSent, text;
  int64_t next = 0;
  if (!sent) {
    res.Err = sent.error();
    text = redacted(sent.error(), account);
    if (!delivered.empty()) {
      text += " · already delivered to " + Join(delivered, ", ");
    }
    if (sent.error().Is(smtp::kDeliveryNotConfirmed)) {
      state = db::kOutboxUncertain;
      // The error's own advice (look in Sent) holds only where the server
      // files sent mail; the stored text says what holds for this account.
      const std::string prefix = std::string(smtp::kDeliveryNotConfirmed.Text) + ": ";
      if (!ServerFilesSentMail(account) && text.starts_with(prefix)) {
        text = "delivery not confirmed (" + text.substr(prefix.size()) + "). " + UncertainAdvice(account);
      }
    } else if (smtp::CanRetry(sent.error()) && item->Attempts + 1 < item->MaxAttempts) {
      // Retried a minute later, as long as the entry's attempts last; the
      // limit is the user's (send_max_attempts), kept as it was queued.
      state = db::kOutboxQueued;
      next = db::NowUnix() + kRetryDelay.count();
    } else {
      state = db::kOutboxFailed;
    }
  }
  // 9: record it. A sent entry keeps its message while its Sent copy is
  // still to be filed.
  const bool copyDue = FileSentCopy ? true : pool != nullptr && WantsSentCopy(account);
  Status rec = sent && copyDue ? store->FinishOutboxSent(id, true) : store->FinishOutbox(id, state, text, next);
  if (!rec) {
    if (!sent) {
      res.Err = Error(fmt::format("{}; save delivery status: {}", sent.error().text(), rec.error().text()), rec.error());
    } else {
      res.CleanupErr = Error::Wrap("record sent status", rec.error());
    }
    return res;
  }
  if (!sent) return res;
  store->ReleaseMemory();  // the draft's payload was dropped through the map
  const std::string inReplyTo = m.InReplyTo;  // the Sent copy takes the message over
  // 10: the Sent copy and the draft. A copy that fails stays pending with
  // the entry, for FilePendingSentCopies.
  if (copyDue) {
    Status copy = FileSentCopy ? FileSentCopy(store, pool, account, m, false)
                               : AppendToSentFolder(store, pool, account, std::move(m), false);
    if (!copy) res.SentCopyErr = copy.error();
    LP_IGNORE(store->FinishSentCopy(id, copy ? "" : redacted(copy.error(), account)),
              "a copy left marked as being filed is taken up again after two minutes");
  }
  if (item->DraftID != 0) {
    Status clean = cleanupDraft ? cleanupDraft() : store->DeleteDraft(item->DraftID);
    if (!clean) res.CleanupErr = clean.error();
  }
  // Dropping the stored payloads and the draft walked their pages through
  // the store's map.
  store->ReleaseMemory();
  // 11: a reply marks the message it answers, whichever face delivered it.
  markRepliedTo(*store, pool, account, inReplyTo);
  return res;
}

Status Delivery::FilePendingSentCopy(db::DB& store, imap::SessionPool* pool, int64_t id,
                                     const config::AccountConfig& account, bool* skipped) const {
  if (skipped) *skipped = true;
  LP_ASSIGN(bool claimed, store.ClaimSentCopy(id));
  if (!claimed) return Ok();
  if (skipped) *skipped = false;
  Status copy = [&]() -> Status {
    LP_ASSIGN(db::OutboxItem item, store.GetOutboxMessage(id));
    LP_ASSIGN_WRAP(smtp::OutgoingMessage m, StoredOutboxMessage(item), "read saved message");
    return FileSentCopy ? FileSentCopy(&store, pool, account, m, true)
                        : AppendToSentFolder(&store, pool, account, std::move(m), true);
  }();
  LP_TRY(store.FinishSentCopy(id, copy ? "" : redacted(copy.error(), account)));
  return copy;
}

SentCopyPass Delivery::FilePendingSentCopies(db::DB& store, imap::SessionPool* pool, const config::Config& cfg,
                                             std::string_view accountID) const {
  SentCopyPass pass;
  auto rows = store.ListOutbox();
  if (!rows) {
    pass.Err = rows.error();
    return pass;
  }
  for (const auto& row : *rows) {
    if (row.State != db::kOutboxSent || row.SentCopy.empty()) continue;
    auto account = OutboxAccount(cfg, row);
    if (!account || (!accountID.empty() && account->ID != accountID)) continue;
    bool skipped = true;
    Status st = FilePendingSentCopy(store, pool, row.ID, *account, &skipped);
    if (skipped) continue;
    if (st) {
      ++pass.Filed;
    } else {
      ++pass.Pending;
      pass.Err = st.error();
    }
  }
  return pass;
}

DeliveryResult Deliver(const Context& ctx, db::DB* store, imap::SessionPool* pool, int64_t id, bool immediate,
                       const std::function<Status()>& cleanupDraft, const config::AccountConfig& account) {
  return Delivery{}.Deliver(ctx, store, pool, id, immediate, cleanupDraft, account);
}

}  // namespace lp::mailapp
