#include "mailapp/delivery.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "base/ignore.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "config/keychain.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/session_pool.h"
#include "mailapp/prepare.h"
#include "smtp/smtp.h"

namespace lp::mailapp {

namespace {

constexpr auto kSentCopyLimit = std::chrono::seconds(20);
constexpr auto kFolderListLimit = std::chrono::seconds(30);
constexpr int64_t kRetryDelaySeconds = 60;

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
  item.MessageJSON = smtp::MarshalOutgoing(m);
  m.Attachments = {};  // stored now: their bytes go back before the draft's copy is encoded
  item.DraftJSON = db::DraftToJSON(draft);
  draft.Attachments = {};
  item.MaxAttempts = std::clamp<int64_t>(cfg.Display.SendMaxAttempts, 1, 10);
  item.Scheduled = scheduled;
  if (sendAt == std::chrono::system_clock::time_point{}) {
    item.NextAttempt = db::NowUnix() + cfg.Display.SendDelaySeconds;
  } else {
    item.NextAttempt = std::chrono::duration_cast<std::chrono::seconds>(sendAt.time_since_epoch()).count();
  }
  return store.EnqueueOutbox(item);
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

Status RecoverInterruptedSends(db::DB& store, const config::Config& cfg) {
  return store.RecoverStaleOutbox([&cfg](const db::OutboxItem& it) {
    return "Delivery was interrupted. " + UncertainAdvice(OutboxAccount(cfg, it));
  });
}

Result<smtp::OutgoingMessage> OutboxMessage(const db::OutboxItem& item, const config::AccountConfig& account) {
  LP_ASSIGN(auto m, smtp::UnmarshalOutgoing(item.MessageJSON));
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

bool selectable(const std::vector<std::string>& flags) {
  return std::none_of(flags.begin(), flags.end(), [](const std::string& f) {
    return EqualFoldASCII(f, "\\Noselect") || EqualFoldASCII(f, "\\NonExistent");
  });
}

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
      if (known.contains(info.Name) || !selectable(info.Flags)) continue;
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

Status AppendToSentFolder(db::DB* store, imap::SessionPool* pool, const config::AccountConfig& account,
                          const smtp::OutgoingMessage& m) {
  if (!store || !pool || TrimSpace(account.IMAPHost).empty() || ServerFilesSentMail(account)) return Ok();
  LP_ASSIGN(db::Mailbox sent, SentMailbox(*store, *pool, account));
  const std::string raw = smtp::BuildRaw(account, m);
  const auto date = toTimePoint(m.Date);
  auto ctx = Context::Background().WithTimeout(kSentCopyLimit);
  return pool->Do(ctx, account, [&](imap::Client& c) { return c.AppendWithFlags(ctx, sent.Name, raw, date, {"\\Seen"}); });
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
  auto item = store->GetOutbox(id);
  if (!item) {
    res.Err = item.error();
    return res;
  }
  if (item->State != db::kOutboxQueued) {
    res.Skipped = true;
    return res;
  }
  auto decoded = OutboxMessage(*item, account);
  if (!decoded) {
    res.Err = decoded.error();
    return res;
  }
  smtp::OutgoingMessage m = std::move(*decoded);
  // The stored forms are not read again; a large message holds them twice.
  item->MessageJSON = {};
  item->DraftJSON = {};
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
  // finds them there and keeps them.
  m.EnsureIdentity(m.From);
  {
    auto upd = store->SetSendingOutboxMessage(id, smtp::MarshalOutgoing(m));
    if (!upd) {
      LP_IGNORE(store->FinishOutbox(id, db::kOutboxFailed, "Cannot persist message identity", 0),
                "the row stays sending and recovery makes it uncertain; the first error is reported");
      res.Err = upd.error();
      return res;
    }
  }
  // 7: submit, with the entry kept fresh while it runs.
  Status sent;
  {
    Heartbeat beat(*store, id, HeartbeatInterval);
    auto sctx = ctx.WithTimeout(kSubmitLimit);
    sent = Submit ? Submit(sctx, account, m) : smtp::Send(sctx, account, m);
  }
  // 8: the outcome.
  std::string state = db::kOutboxSent, text;
  int64_t next = 0;
  if (!sent) {
    res.Err = sent.error();
    config::Config only;
    only.Accounts = {account};
    text = config::RedactSecrets(sent.error().text(), only);
    if (sent.error().Is(smtp::kDeliveryNotConfirmed)) {
      state = db::kOutboxUncertain;
      // The error's own advice (look in Sent) holds only where the server
      // files sent mail; the stored text says what holds for this account.
      const std::string prefix = std::string(smtp::kDeliveryNotConfirmed.Text) + ": ";
      if (!ServerFilesSentMail(account) && text.starts_with(prefix)) {
        text = "delivery not confirmed (" + text.substr(prefix.size()) + "). " + UncertainAdvice(account);
      }
    } else if (smtp::CanRetry(sent.error()) && item->Attempts + 1 < item->MaxAttempts) {
      state = db::kOutboxQueued;
      next = db::NowUnix() + kRetryDelaySeconds;
    } else {
      state = db::kOutboxFailed;
    }
  }
  // 9: record it.
  if (auto rec = store->FinishOutbox(id, state, text, next); !rec) {
    if (!sent) {
      res.Err = Error(fmt::format("{}; save delivery status: {}", sent.error().text(), rec.error().text()), rec.error());
    } else {
      res.CleanupErr = Error::Wrap("record sent status", rec.error());
    }
    return res;
  }
  if (!sent) return res;
  // 10: the Sent copy and the draft.
  Status copy = FileSentCopy ? FileSentCopy(store, pool, account, m) : AppendToSentFolder(store, pool, account, m);
  if (!copy) res.SentCopyErr = copy.error();
  if (item->DraftID != 0) {
    Status clean = cleanupDraft ? cleanupDraft() : store->DeleteDraft(item->DraftID);
    if (!clean) res.CleanupErr = clean.error();
  }
  return res;
}

DeliveryResult Deliver(const Context& ctx, db::DB* store, imap::SessionPool* pool, int64_t id, bool immediate,
                       const std::function<Status()>& cleanupDraft, const config::AccountConfig& account) {
  return Delivery{}.Deliver(ctx, store, pool, id, immediate, cleanupDraft, account);
}

}  // namespace lp::mailapp
