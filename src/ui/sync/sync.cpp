#include "ui/sync/sync.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

#include <pthread.h>
#include <unordered_map>
#include <unordered_set>

#include "base/context.h"
#include "base/ignore.h"
#include "base/strings.h"
#include "config/keychain.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/session_pool.h"
#include "ui/filters/ai_state.h"
#include "ui/filters/filter_runner.h"
#include "ui/model/display_text.h"
#include "ui/model/model.h"
#include "ui/settings/update_state.h"
#include "ui/sync/fetch_log.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {

namespace {
using steady = std::chrono::steady_clock;

std::chrono::milliseconds since(steady::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t);
}

// The error with the account's secrets taken out, for the fetch log (the
// status bar redacts again against the whole configuration).
Error redacted(const config::AccountConfig& account, const Error& err) {
  config::Config cfg;
  cfg.Accounts = {account};
  std::string text = config::RedactSecrets(err.text(), cfg);
  if (text == err.text()) return err;
  return Error(text);
}

// A failure found before the command runs: no fetch-log line, zero Total.
tui::Cmd failedBeforeRun(int64_t mailboxID, bool manual, bool passive, Error err, bool fill = false) {
  return [mailboxID, manual, passive, err = std::move(err), fill]() -> tui::Msg {
    MailboxSyncedMsg out;
    out.MailboxID = mailboxID;
    out.Manual = manual;
    out.Passive = passive;
    out.Fill = fill;
    out.Err = err;
    return out;
  };
}
}  // namespace

StoredPage storeFetchedMessages(db::DB& store, int64_t mailboxID, std::vector<db::Message> fetched, bool newMail) {
  StoredPage out;
  // The page is looked at first, at once (deleted here, cached before),
  // then written in one transaction. Should that fail, the writes are
  // repeated one by one, so the messages before the failing one stay
  // stored and the error is the failing message's own.
  for (auto& msg : fetched) msg.MailboxID = mailboxID;
  auto looked = store.LookUpFetched(mailboxID, fetched);
  if (!looked) {
    out.err = looked.error();
    return out;
  }
  std::vector<db::Message> keep;
  std::vector<bool> fresh;
  std::unordered_set<uint32_t> inPage;
  keep.reserve(fetched.size());
  for (size_t i = 0; i < fetched.size(); ++i) {
    if ((*looked)[i].DeletedLocally) continue;
    bool earlierCopy = !inPage.insert(fetched[i].UID).second;  // written just before, so cached by then
    fresh.push_back(!(*looked)[i].Cached && !earlierCopy && !fetched[i].Read);
    keep.push_back(std::move(fetched[i]));
  }
  auto collect = [&](size_t stored, const std::vector<int64_t>& ids) {
    for (size_t i = 0; i < stored; ++i) {
      if (!fresh[i]) continue;
      if (i < ids.size() && ids[i] != 0) {
        keep[i].ID = ids[i];
      } else if (auto id = store.MessageIDByUID(mailboxID, keep[i].UID)) {
        keep[i].ID = *id;
      }
      out.fresh.push_back(std::move(keep[i]));
    }
  };
  if (newMail) {
    std::vector<uint32_t> pending;
    for (size_t i = 0; i < keep.size(); ++i) {
      if (fresh[i]) pending.push_back(keep[i].UID);
    }
    if (auto st = store.MarkRulesPending(mailboxID, pending); !st) {
      out.err = st.error();
      return out;
    }
  }
  std::vector<int64_t> ids;
  if (!store.UpsertMessages(keep, ids)) {
    ids.clear();
    for (size_t i = 0; i < keep.size(); ++i) {
      if (auto st = store.UpsertMessage(keep[i]); !st) {
        collect(i, ids);
        out.err = st.error();
        return out;
      }
    }
  }
  collect(keep.size(), ids);
  return out;
}

std::vector<uint32_t> missingUIDs(const std::vector<imap::ServerMessage>& server,
                                  const std::vector<uint32_t>& knownAscending, const std::vector<uint32_t>& page) {
  std::unordered_set<uint32_t> inPage(page.begin(), page.end());
  std::vector<uint32_t> out;
  for (auto it = server.rbegin(); it != server.rend(); ++it) {
    if (it->UID == 0 || inPage.contains(it->UID)) continue;
    if (std::binary_search(knownAscending.begin(), knownAscending.end(), it->UID)) continue;
    out.push_back(it->UID);
  }
  return out;
}

namespace {

FolderServerMark markOf(const imap::MailboxStatus& st) {
  return FolderServerMark{st.UIDValidity, st.UIDNext, st.Exists, st.HighestModseq};
}

// The UIDs known before a page with those the page stored, ascending.
std::shared_ptr<const std::vector<uint32_t>> knownAfter(const std::vector<uint32_t>& before,
                                                        std::vector<uint32_t> stored) {
  std::sort(stored.begin(), stored.end());
  auto out = std::make_shared<std::vector<uint32_t>>();
  out->reserve(before.size() + stored.size());
  std::set_union(before.begin(), before.end(), stored.begin(), stored.end(), std::back_inserter(*out));
  return out;
}

// Stores a page's chunks in their order on a thread of its own, so that
// the session reads and parses the next chunks meanwhile. Chunks that came
// while the one before was being stored are written together, in one
// transaction: a page stored more slowly than it is parsed costs fewer
// commits and index segments. At most kMaxQueued messages wait; after a
// chunk failed nothing more is stored.
class ChunkStorer {
 public:
  ChunkStorer(db::DB& store, int64_t mailboxID) : store_(store), mailboxID_(mailboxID) {}
  ~ChunkStorer() {
    {
      std::lock_guard lk(mu_);
      closing_ = true;
    }
    cv_.notify_all();
  }
  ChunkStorer(const ChunkStorer&) = delete;
  ChunkStorer& operator=(const ChunkStorer&) = delete;

  // Hands a chunk on; the error of a chunk before it, which this one then
  // is not stored after. New mail's fresh messages are kept.
  Status put(std::vector<db::Message> chunk, bool newMail) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return err_ || queuedMessages_ < kMaxQueued; });
    if (err_) return Fail(*err_);
    queuedMessages_ += chunk.size();
    queue_.push_back({std::move(chunk), newMail});
    if (!worker_.joinable()) {
      worker_ = std::jthread([this] {
        // Named so that a profile or /proc tells the store's share apart.
        pthread_setname_np(pthread_self(), "lp-store");
        run();
      });
    }
    lk.unlock();
    cv_.notify_all();
    return Ok();
  }
  // Waits until the chunks handed on are stored; the first error.
  Status finish() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return queue_.empty() && !storing_; });
    if (err_) return Fail(*err_);
    return Ok();
  }
  // The fresh messages stored so far; after finish.
  std::vector<db::Message>& fresh() { return fresh_; }

 private:
  static constexpr size_t kMaxQueued = 4 * kFetchChunk;
  struct Chunk {
    std::vector<db::Message> messages;
    bool newMail = false;
  };

  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      // Every waiting chunk of the same kind, in order.
      bool newMail = queue_.front().newMail;
      std::vector<db::Message> batch = std::move(queue_.front().messages);
      queue_.pop_front();
      while (!queue_.empty() && queue_.front().newMail == newMail) {
        auto& next = queue_.front().messages;
        batch.insert(batch.end(), std::make_move_iterator(next.begin()), std::make_move_iterator(next.end()));
        queue_.pop_front();
      }
      queuedMessages_ = 0;
      for (const auto& c : queue_) queuedMessages_ += c.messages.size();
      storing_ = true;
      lk.unlock();
      cv_.notify_all();
      auto stored = storeFetchedMessages(store_, mailboxID_, std::move(batch), newMail);
      lk.lock();
      storing_ = false;
      if (newMail) {
        for (auto& msg : stored.fresh) fresh_.push_back(std::move(msg));
      }
      if (stored.err && !err_) {
        err_ = std::move(stored.err);
        queue_.clear();
        queuedMessages_ = 0;
      }
      cv_.notify_all();
    }
  }

  db::DB& store_;
  int64_t mailboxID_;
  std::mutex mu_;  // guards everything below but the worker
  std::condition_variable cv_;
  std::deque<Chunk> queue_;
  size_t queuedMessages_ = 0;
  bool storing_ = false;
  bool closing_ = false;
  std::optional<Error> err_;
  std::vector<db::Message> fresh_;
  std::jthread worker_;  // last: joined before the state it works on goes
};

}  // namespace

ReconcileWrites planReconcileWrites(const std::vector<imap::ServerMessage>& server,
                                const std::vector<uint32_t>& knownAscending,
                                std::unordered_map<uint32_t, std::vector<std::string>>& pageFlags,
                                const FolderServerMark& mark, uint32_t uidvalidity, bool fresh) {
  ReconcileWrites w;
  // Since the mark the cache changed only by the server's own data (a
  // local write clears the mark): the messages the server changed after it
  // are all it can lack, and a message can only have gone when fewer of
  // those below the mark's UIDNEXT are left than the mark counted, or one
  // the cache took after it is gone.
  bool sinceMark = !fresh && mark.HighestModseq != 0 && mark.UIDValidity == uidvalidity && uidvalidity != 0;
  auto isKnown = [&](uint32_t uid) { return std::binary_search(knownAscending.begin(), knownAscending.end(), uid); };
  if (sinceMark) {
    size_t below = 0;
    for (const auto& s : server) {
      if (s.Modseq == 0) {
        sinceMark = false;
        break;
      }
      if (s.UID < mark.UIDNext) ++below;
      if (s.Modseq <= mark.HighestModseq || !isKnown(s.UID)) continue;
      w.seen[s.UID] = s.Seen;
      w.flagged[s.UID] = s.Flagged;
      w.flags[s.UID] = s.Flags;
    }
    if (sinceMark) {
      auto byUID = [](const imap::ServerMessage& m, uint32_t uid) { return m.UID < uid; };
      bool gone = below != mark.Exists;
      for (auto it = std::lower_bound(knownAscending.begin(), knownAscending.end(), mark.UIDNext);
           !gone && it != knownAscending.end(); ++it) {
        auto at = std::lower_bound(server.begin(), server.end(), *it, byUID);
        gone = at == server.end() || at->UID != *it;
      }
      w.vanishedCheck = gone;
    }
  }
  if (!sinceMark) {
    w = ReconcileWrites{};
    w.vanishedCheck = true;
    for (const auto& s : server) {
      w.seen[s.UID] = s.Seen;
      w.flagged[s.UID] = s.Flagged;
      w.flags[s.UID] = s.Flags;
    }
  }
  if (w.vanishedCheck) {
    w.uids.reserve(server.size() + pageFlags.size());
    for (const auto& s : server) w.uids.push_back(s.UID);
    for (const auto& [uid, f] : pageFlags) w.uids.push_back(uid);
  }
  // Whole, the page's own messages go with the flags they were fetched
  // with, which are newer than the state's; since the mark they are not
  // written again (the page stored them with those flags).
  if (!sinceMark) {
    for (auto& [uid, f] : pageFlags) w.flags[uid] = std::move(f);
  }
  return w;
}

MailboxSyncedMsg syncMailboxPage(const Context& ctx, db::DB& store, imap::Client& client, const MailboxSyncJob& job,
                                 steady::time_point started, steady::time_point connectStarted,
                                 const std::function<bool()>& yield) {
  const db::Mailbox& box = job.mailbox;
  auto connect = since(connectStarted);
  MailboxSyncedMsg out;
  out.MailboxID = box.ID;
  out.Manual = job.manual;
  out.Passive = job.passive;
  out.Fill = job.fill;
  auto fail = [&](Error err, int msgs, std::chrono::milliseconds fetch) {
    out.Total = since(started);
    out.Err = redacted(job.cfg, err);
    out.Changed = msgs > 0;  // what was stored before the failure stays
    out.Known.reset();
    logFetch(job.account.Name, box.Name, msgs, connect, fetch, out.Total, out.Err);
    return out;
  };
  auto finishLastSynced = [&]() -> OptError {
    db::Time startedAt = db::NowSeconds() - std::chrono::duration_cast<std::chrono::seconds>(since(started));
    if (auto st = store.SetMailboxLastSynced(box.ID, startedAt); !st) return st.error();
    out.SyncedAt = startedAt;
    return std::nullopt;
  };
  db::Time searchDate = box.LastSynced;

  // The folder's mark of its last complete sync and its local changes so
  // far; a mark recorded at the end vouches for the cache only when no
  // local write came in between (SetFolderMark checks).
  auto storedMark = store.FolderMark(box.ID);
  const db::StoredFolderMark lastMark = storedMark ? *storedMark : db::StoredFolderMark{};

  // The folder as the server has it now; the very mark of its last
  // complete sync says nothing came, went or changed since.
  // A page in the middle of a fill records no mark at its end (the
  // folder still lacks mail after it), so it takes no fresh selection for
  // one: the state read below brings the selection the previous page left
  // open up to date, or selects the folder itself.
  const bool midFill =
      job.fill && job.appliedState != 0 && box.Uncached > static_cast<int64_t>(job.fillPage);
  std::optional<imap::MailboxStatus> examined;
  if (!midFill) {
    // The fill reads the state whatever the selection says: both go out
    // together.
    if (auto r = client.Examine(ctx, box.Name, job.fill)) examined = std::move(*r);
  }
  if (examined && examined->HighestModseq != 0 && !job.fill && markOf(*examined) == lastMark.Mark) {
    out.Unchanged = true;
    out.ServerMark = lastMark.Mark;
    out.Err = finishLastSynced();
    out.Total = since(started);
    logFetch(job.account.Name, box.Name, 0, connect, {}, out.Total, out.Err);
    return out;
  }

  // A folder the cache holds nothing of has nothing for the state read to
  // reconcile, and the newest page brings its own messages' flags: that
  // page comes first, out of the selection just made, and the chain's next
  // page reads the state. The selection's UIDVALIDITY is checked the same.
  bool stateLater = false;
  if (examined && !job.fill && examined->UIDValidity != 0 && examined->Exists >= job.stateAfterColdPageFrom) {
    if (auto n = store.CountMessages(box.ID); n && *n == 0) stateLater = true;
  }

  imap::SharedServerState server;
  uint32_t uidvalidity = stateLater ? examined->UIDValidity : 0;
  uint64_t stateMark = 0;
  bool haveState = !stateLater && static_cast<bool>(client.ServerState(ctx, box.Name, server, uidvalidity, &stateMark));
  bool renumbered = false;
  if ((haveState || stateLater) && uidvalidity != 0) {
    auto stored = store.MailboxUIDValidity(box.ID);
    if (!stored) return fail(Error::Wrap("read UIDVALIDITY", stored.error()), 0, {});
    if (*stored != 0 && *stored != uidvalidity) {
      // The server renumbered the folder: what the cache holds under the old
      // UIDs belongs to other messages now. Only a cleared cache may take
      // the new value, or later writes would address the wrong messages.
      if (auto st = store.ResetMailboxCache(box.ID); !st)
        return fail(Error::Wrap("reset cache after UIDVALIDITY change", st.error()), 0, {});
      searchDate = {};
      renumbered = true;
    }
    if (*stored != uidvalidity) {
      if (auto st = store.SetMailboxUIDValidity(box.ID, uidvalidity); !st)
        return fail(Error::Wrap("store UIDVALIDITY", st.error()), 0, {});
    }
  }

  int pageSize = 100;
  if (auto n = stateLater ? Result<int64_t>(0) : store.CountMessages(box.ID); n && *n == 0) {
    out.Cold = true;
    searchDate = {};
    pageSize = isInboxMailbox(box) ? 100 : 25;
  }

  auto fetchStarted = steady::now();
  // A chain's later page goes on from what its previous page knew.
  std::shared_ptr<const std::vector<uint32_t>> knownList = job.known;
  if (!knownList || renumbered || out.Cold) {
    auto knownSet = store.KnownMessageUIDs(box.ID);
    if (!knownSet) return fail(knownSet.error(), 0, {});
    auto sorted = std::make_shared<std::vector<uint32_t>>(knownSet->begin(), knownSet->end());
    std::sort(sorted->begin(), sorted->end());
    knownList = std::move(sorted);
  }
  const std::vector<uint32_t>& known = *knownList;

  std::unordered_map<uint32_t, std::vector<std::string>> flags;
  std::vector<uint32_t> storedUIDs;
  int pageCount = 0;
  ChunkStorer storer(store, box.ID);
  // Stores a chunk as it comes.
  auto storeChunk = [&](std::vector<db::Message> chunk, bool newMail) -> Status {
    pageCount += static_cast<int>(chunk.size());
    for (const auto& msg : chunk) {
      flags[msg.UID] = msg.Flags;
      storedUIDs.push_back(msg.UID);
    }
    return storer.put(std::move(chunk), newMail);
  };
  // A fetch's own error, else the error of storing what it fetched.
  auto fetchedAndStored = [&](Status fetched) -> Status {
    Status stored = storer.finish();
    if (!fetched) return fetched;
    return stored;
  };

  bool more = false;
  std::vector<uint32_t> pageUIDs;
  // A fill's first page of an empty cache takes the newest messages as new
  // mail and the older ones after them in one stream of fetches, so that
  // the folder costs no round trip of its own for its first page.
  bool coldFill = out.Cold && job.fill && haveState && !server->empty();
  size_t coldTaken = 0;
  if (coldFill) {
    std::vector<uint32_t> newest;
    for (auto it = server->rbegin(); it != server->rend() && newest.size() < static_cast<size_t>(pageSize); ++it) {
      if (it->UID != 0) newest.push_back(it->UID);
    }
    std::vector<uint32_t> older = missingUIDs(*server, known, newest);
    const size_t coldCount = newest.size();
    std::vector<uint32_t> want = std::move(newest);
    want.insert(want.end(), older.begin(),
                older.begin() + static_cast<std::ptrdiff_t>(std::min(older.size(), job.fillPage)));
    const std::unordered_set<uint32_t> fresh(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(coldCount));
    size_t asked = 0;
    auto st = fetchedAndStored(client.FetchUIDsStreamed(
        ctx, box.Name, want, kFetchChunk,
        [&](std::vector<db::Message> chunk) -> Status {
          std::vector<db::Message> newMail, history;
          for (auto& msg : chunk) (fresh.contains(msg.UID) ? newMail : history).push_back(std::move(msg));
          coldTaken += history.size();
          if (!newMail.empty()) LP_TRY(storeChunk(std::move(newMail), true));
          if (!history.empty()) LP_TRY(storeChunk(std::move(history), false));
          return Ok();
        },
        yield, asked));
    if (!st) return fail(st.error(), pageCount, since(fetchStarted));
    // Cut short before any older message was asked for: the chain goes on.
    if (asked < want.size() && asked <= coldCount) more = true;
    pageUIDs.assign(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(asked));
  } else if (out.Cold) {
    // The newest of an empty cache, by message number.
    std::vector<db::Message> page;
    auto fetched = client.FetchSincePage(ctx, box.Name, {}, pageSize, known, page, more);
    if (!fetched) {
      // The messages that came whole before a cut are stored all the same.
      if (!page.empty()) LP_IGNORE(fetchedAndStored(storeChunk(std::move(page), true)), "the fetch's failure is reported");
      return fail(fetched.error(), pageCount, since(fetchStarted));
    }
    for (const auto& msg : page) pageUIDs.push_back(msg.UID);
    if (auto st = fetchedAndStored(storeChunk(std::move(page), true)); !st)
      return fail(st.error(), pageCount, since(fetchStarted));
  } else if (job.newMailTaken && haveState && stateMark != 0 && stateMark == job.appliedState && !renumbered) {
    // The server holds just what it held for the chain's previous page,
    // whose search found the new mail and took it whole: a search now
    // finds nothing more (what the cache lacks below is the fill's).
  } else {
    auto found = client.NewUIDs(ctx, box.Name, searchDate, known);
    if (!found) return fail(found.error(), 0, since(fetchStarted));
    std::vector<uint32_t> want = std::move(*found);
    if (want.size() > job.newMailPage) {
      want.resize(job.newMailPage);
      more = true;
    }
    size_t asked = 0;
    auto st = fetchedAndStored(client.FetchUIDsStreamed(
        ctx, box.Name, want, kFetchChunk, [&](std::vector<db::Message> chunk) { return storeChunk(std::move(chunk), true); },
        yield, asked));
    if (!st) return fail(st.error(), pageCount, since(fetchStarted));
    if (asked < want.size()) more = true;
    pageUIDs.assign(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(asked));
  }
  auto fetchTime = since(fetchStarted);
  // The history fill: once no new mail is left, the newest of the
  // server's messages the cache lacks (older mail, or a gap a cut left).
  // They are stored like the page but are not new mail.
  std::vector<uint32_t> missing;
  if (haveState) {
    missing = missingUIDs(*server, known, pageUIDs);
    if (coldFill) {
      out.FillTook = static_cast<int>(coldTaken);
    } else if (job.fill && !more && !missing.empty()) {
      std::vector<uint32_t> want(missing.begin(),
                                 missing.begin() + static_cast<std::ptrdiff_t>(std::min(missing.size(), job.fillPage)));
      size_t asked = 0;
      int before = pageCount;
      auto st = fetchedAndStored(client.FetchUIDsStreamed(
          ctx, box.Name, want, kFetchChunk,
          [&](std::vector<db::Message> chunk) { return storeChunk(std::move(chunk), false); }, yield, asked));
      fetchTime = since(fetchStarted);
      if (!st) return fail(st.error(), pageCount, fetchTime);
      // What was asked for is stored now or gone from the server (the
      // next state read shows it gone), so it is not counted as lacking.
      missing.erase(missing.begin(), missing.begin() + static_cast<std::ptrdiff_t>(asked));
      out.FillTook = pageCount - before;
    }
  }

  // A state the chain's previous page applied whole, unchanged on the
  // server since, has nothing more to tell the cache: this page's messages
  // were stored with the flags it holds for them.
  bool applied = haveState && stateMark != 0 && stateMark == job.appliedState && !renumbered && !out.Cold;
  if (haveState && !applied) {
    ReconcileWrites w = planReconcileWrites(*server, known, flags, lastMark.Mark, uidvalidity, renumbered || out.Cold);
    // The reconcile and the read/star writes are best effort: the next
    // sync repeats them.
    bool whole = true;
    if (w.vanishedCheck) {
      auto removed = store.ReconcileMailboxUIDs(box.ID, w.uids);
      whole = static_cast<bool>(removed);
      out.Changed = removed && *removed > 0;
    }
    if (auto st = store.ApplyServerFlags(box.ID, w.flags); !st) {
      MailboxSyncedMsg flagFail;
      flagFail.MailboxID = box.ID;
      flagFail.Manual = job.manual;
      flagFail.Passive = job.passive;
      flagFail.Err = st.error();
      return flagFail;
    }
    whole = static_cast<bool>(store.ApplyServerReadStates(box.ID, w.seen)) && whole;
    whole = static_cast<bool>(store.ApplyServerStarredStates(box.ID, w.flagged)) && whole;
    applied = whole;
  }
  if (applied) out.AppliedState = stateMark;

  // Rules act on the new mail inside this session; what they consumed
  // (moved, deleted, marked read) is not announced as new.
  auto arrival = applyRulesOnArrival(ctx, store, client, std::move(storer.fresh()), box);
  if (arrival.err) out.Warning = redacted(job.cfg, *arrival.err);
  out.NewMessages = std::move(arrival.kept);
  out.NewCount = static_cast<int>(out.NewMessages.size());
  out.More = more;
  out.Changed = out.Changed || pageCount > 0;
  OptError lastSyncedErr, unreadErr;
  if (haveState) {
    // The server's own counts: the badge counts the unseen messages the
    // cache does not hold yet with the unread ones it does.
    db::ServerCounts counts;
    counts.Messages = static_cast<int64_t>(server->size());
    std::unordered_set<uint32_t> lacking(missing.begin(), missing.end());
    for (const auto& s : *server) {
      if (s.Seen) continue;
      ++counts.Unseen;
      if (lacking.contains(s.UID)) ++counts.UncachedUnseen;
    }
    counts.Uncached = static_cast<int64_t>(missing.size());
    if (auto st = store.SetMailboxServerCounts(box.ID, counts); !st) unreadErr = st.error();
    out.Uncached = counts.Uncached;
    out.ServerMessages = counts.Messages;
  }
  auto unread = store.FolderUnreadCount(box.ID);
  if (!more) lastSyncedErr = finishLastSynced();
  if (unread && !unreadErr) {
    if (auto st = store.SetMailboxUnreadCount(box.ID, *unread); !st) unreadErr = st.error();
  }
  if (unreadErr) {
    out.Err = unreadErr;
  } else if (lastSyncedErr) {
    out.Err = lastSyncedErr;
  }
  // The folder is whole and as the server had it at the selection above:
  // its mark lets the next sync see that nothing changed, or read only what
  // changed since. Otherwise the mark of the last complete sync stays: the
  // cache moved only towards the server's later state since.
  // Without CONDSTORE the mark (HIGHESTMODSEQ 0) serves only the check of
  // every folder, beside the unseen count stored above.
  if (examined && storedMark && !out.Err && !more && applied && !renumbered &&
      missing.empty() && out.Warning == std::nullopt) {
    FolderServerMark mark = markOf(*examined);
    if (auto kept = store.SetFolderMark(box.ID, mark, lastMark.LocalChanges); kept && *kept) out.ServerMark = mark;
  }
  out.StateDue = stateLater;
  if (more || job.fill || out.StateDue) out.Known = knownAfter(known, std::move(storedUIDs));
  // A large page read much of the store through its map: let go of it.
  if (pageCount >= kReleaseMapAfter) store.ReleaseMappedPages();
  out.Total = since(started);
  logFetch(job.account.Name, box.Name, pageCount, connect, fetchTime, out.Total, out.Err);
  return out;
}

namespace {
tui::Cmd syncPageCmd(Model& m, int64_t mailboxID, bool manual, bool passive, uint64_t appliedState,
                     bool fill = false, std::shared_ptr<const std::vector<uint32_t>> known = nullptr,
                     bool newMailTaken = false) {
  // A level of the server's tree that cannot be opened is never synced on
  // its own accord (a timer, sync all, the fill).
  if (const db::Mailbox* loaded = m.mailboxByID(mailboxID); !manual && loaded && !selectableMailbox(*loaded)) return {};
  if (m.sync->syncing.contains(mailboxID)) {
    if (manual) return m.statusAndClear("sync already in progress", false);
    return {};
  }
  m.sync->syncing.insert(mailboxID);
  if (manual) {
    m.sync->syncVisible.insert(mailboxID);
    ++m.composeDisplayRevision;
  }
  if (!m.db) return failedBeforeRun(mailboxID, manual, passive, Error("load mailbox: database unavailable"), fill);
  auto mb = m.db->GetMailbox(mailboxID);
  if (!mb) return failedBeforeRun(mailboxID, manual, passive, Error::Wrap("load mailbox", mb.error()), fill);
  auto account = m.db->GetAccount(mb->AccountID);
  if (!account) return failedBeforeRun(mailboxID, manual, passive, Error::Wrap("load account", account.error()), fill);
  auto ac = accountConfigFor(m.cfg.Accounts, *account);
  if (!ac) return failedBeforeRun(mailboxID, manual, passive, ac.error(), fill);
  if (!m.sessions) return failedBeforeRun(mailboxID, manual, passive, Error(imap::kPoolClosed), fill);

  // A fill page's time includes its waits for the user's own commands.
  auto timeout = std::chrono::seconds(db::IsUnset(mb->LastSynced) || fill ? 300 : 60);
  MailboxSyncJob job{*mb, *account, *ac, manual, passive, appliedState, fill, std::move(known)};
  job.newMailTaken = newMailTaken;
  if (fill && mb->Uncached >= kBigFillFrom) job.fillPage = kBigFillPage;
  if (auto lane = m.sync->fillLanes.find(mailboxID); fill && lane != m.sync->fillLanes.end()) job.lane = lane->second;
  tui::Cmd run = [store = m.db, pool = m.sessions, job = std::move(job), timeout]() -> tui::Msg {
    auto started = steady::now();
    auto ctx = Context::Background().WithTimeout(timeout);
    auto connectStarted = steady::now();
    std::optional<MailboxSyncedMsg> result;
    // A fill page hands the session over early when the user's own
    // command waits for it (a sync's own page is bounded by its size).
    std::function<bool()> yield;
    // It also ends after kFillPageTime, so that its count on the status
    // bar moves on however slow the link is.
    // (Only the account's own connection serves the user's commands.)
    if (job.fill) {
      yield = [&pool, &job, ends = started + kFillPageTime] {
        return (job.lane == 0 && pool->ForegroundWaiting(job.cfg)) || steady::now() > ends;
      };
    }
    auto body = [&](imap::Client& c) -> Status {
      result = syncMailboxPage(ctx, *store, c, job, started, connectStarted, yield);
      return {};
    };
    auto st = job.fill ? pool->DoBackground(ctx, job.cfg, body, job.lane) : pool->Do(ctx, job.cfg, body);
    if (!st) {
      MailboxSyncedMsg out;
      out.MailboxID = job.mailbox.ID;
      out.Manual = job.manual;
      out.Passive = job.passive;
      out.Fill = job.fill;
      out.Total = since(started);
      out.Err = redacted(job.cfg, st.error());
      logFetch(job.account.Name, job.mailbox.Name, 0, since(connectStarted), {}, out.Total, out.Err);
      return out;
    }
    return *result;
  };
  if (!manual) return run;
  tui::Cmd spin;
  bool visibleWork = m.sync->initialLoading || !m.sync->syncVisible.empty() || m.selfUpdate->updateState == UpdatePhase::kChecking ||
                     m.ai->summaryGenerating;
  if (!m.sync->spinnerRunning && visibleWork) {
    m.sync->spinnerRunning = true;
    spin = m.sync->spinner.Tick();
  }
  return tui::Batch(std::move(run), std::move(spin));
}

}  // namespace

tui::Cmd syncMailboxCmdWithMode(Model& m, int64_t mailboxID, bool manual, bool passive) {
  return syncPageCmd(m, mailboxID, manual, passive, 0);
}

tui::Cmd syncNextPageCmd(Model& m, int64_t mailboxID, uint64_t appliedState, bool fill,
                         std::shared_ptr<const std::vector<uint32_t>> known) {
  return syncPageCmd(m, mailboxID, false, false, appliedState, fill, std::move(known));
}

tui::Cmd syncFillPageCmd(Model& m, int64_t mailboxID, uint64_t appliedState,
                         std::shared_ptr<const std::vector<uint32_t>> known) {
  // A fill chain goes on from a page that took the whole new mail.
  return syncPageCmd(m, mailboxID, false, false, appliedState, true, std::move(known), appliedState != 0);
}

tui::Cmd syncMailboxCmd(Model& m, int64_t mailboxID, bool manual) {
  return syncMailboxCmdWithMode(m, mailboxID, manual, false);
}

tui::Cmd syncPassiveFolderCmd(Model& m, int64_t mailboxID) { return syncMailboxCmdWithMode(m, mailboxID, false, true); }

}  // namespace lp::ui
