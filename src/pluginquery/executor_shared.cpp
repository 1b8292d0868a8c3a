// The helpers the executor's query files share.
#include "pluginquery/internal/executor.h"

namespace lp::pluginquery::internal {

// Asks the zone for its offset at this very instant, so daylight saving is respected, then splits
// the shifted time into a day and a time of day.
std::string FormatInZone(db::Time t, const date::time_zone* zone) {
  auto info = zone->get_info(t);
  auto lt = date::local_seconds{t.time_since_epoch() + info.offset};
  auto day = date::floor<date::days>(lt);
  date::year_month_day ymd{day};
  // floor rounds down even before 1970, so the remainder is never negative.
  date::hh_mm_ss<seconds> hms{lt - day};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", int(ymd.year()), unsigned(ymd.month()),
                                unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  int64_t off = info.offset.count();
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is taken first and the digits come from the magnitude: -12600 gives 3 hours and 210 %
  // 60 = 30 minutes, hence "-03:30".
  off = std::abs(off);
  return out + fmt::format("{}{:02d}:{:02d}", sign, off / 3600, off / 60 % 60);
}

Error QErr(std::string_view code, std::string msg) { return ToError(QueryError{"", std::string(code), std::move(msg)}); }

std::string Hex(const unsigned char* d, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}

std::string Hash16(std::string_view text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  // Only the first 8 of the 32 digest bytes are used, which makes 16 hex digits.
  return Hex(d, 8);
}

bool FoldEq(std::string_view a, std::string_view b) { return ToLowerUnicode(a) == ToLowerUnicode(b); }

int64_t InstantUnix(const std::optional<Instant>& i) { return i ? i->Seconds : kZeroTimeUnixSeconds; }

// Message dates are whole seconds, so both bounds round up. With a bound of 10.5 s, a start
// becomes 11, the first second not before it; an exclusive end also becomes 11, which still lets
// second 10 in.
void SetBounds(db::HeaderQuery& hq, const std::optional<Instant>& from, const std::optional<Instant>& to) {
  if (from) hq.DateFrom = db::TimeFromUnix(from->Seconds + (from->Nanos > 0 ? 1 : 0));
  if (!to) return;
  int64_t end = to->Seconds + (to->Nanos > 0 ? 1 : 0);
  // DateTo stays unset in this branch, so the empty id list is what has to keep rows out when the
  // end is not after the epoch.
  if (end <= 0) hq.IDs = std::vector<int64_t>{};
  else hq.DateTo = db::TimeFromUnix(end);
}

QueryEnv env(const Executor& e, const ReportContext& rc) {
  QueryEnv out;
  out.Loc = e.Location;
  // The executor's own zone wins, then the context's, then the user's. locate_zone throws on a
  // name it does not know; catching that lets a bad name fall through to the user's zone.
  if (!out.Loc && !rc.Timezone.empty()) {
    try {
      out.Loc = date::locate_zone(rc.Timezone);
    } catch (...) {
      out.Loc = nullptr;
    }
  }
  if (!out.Loc) out.Loc = UserZone();
  // A missing or unreadable report time falls back to the system clock.
  auto t = rc.Now.empty() ? Result<RFC3339Time>(Fail("no time")) : ParseRFC3339(rc.Now);
  if (t) {
    out.NowInstant = Instant{t->UnixSeconds, t->Nanos};
  } else {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    out.NowInstant = Instant{ns.count() / 1000000000, ns.count() % 1000000000};
  }
  // Now is NowInstant without its nanoseconds, so both describe the same second.
  out.Now = db::Time{seconds(out.NowInstant.Seconds)};
  return out;
}

bool MailboxNamed(const db::MailboxInfo& mb, std::string_view name) {
  return FoldEq(mb.Name, name) || FoldEq(mb.DisplayName, name);
}

Result<Scope> scopeMailboxes(db::DB& d, const Query& q, const ReportContext& rc) {
  auto unavailable = [&](std::string_view what) {
    return Fail(QErr(kScopeUnavailable, fmt::format("{} needs {}, and the report was not started from one", q.Scope, what)));
  };
  // Tested before any folder is matched: comparing with an empty name would otherwise end in an
  // empty scope instead of an error that says what is missing.
  if (q.Scope == "current_account" && rc.AccountName.empty()) return unavailable("a current account");
  if (q.Scope == "current_mailbox" && (rc.AccountName.empty() || rc.MailboxName.empty())) {
    return unavailable("a current folder");
  }
  LP_ASSIGN(auto all, d.ListAllMailboxes());
  Scope s;
  for (auto& mb : all) {
    bool in = false;
    if (q.Scope == "inbox") in = db::IsInboxMailbox(mb);
    else if (q.Scope == "sent") in = db::IsSentMailbox(mb);
    else if (q.Scope == "all_cached") in = true;
    else if (q.Scope == "current_account") in = FoldEq(mb.AccountName, rc.AccountName);
    else if (q.Scope == "current_mailbox") in = FoldEq(mb.AccountName, rc.AccountName) && MailboxNamed(mb, rc.MailboxName);
    // The filters are tried only on folders the scope already took in, so they can narrow it but
    // not widen it.
    if (in && !q.Filters.Account.empty()) in = FoldEq(mb.AccountName, q.Filters.Account);
    if (in && !q.Filters.Mailbox.empty()) in = MailboxNamed(mb, q.Filters.Mailbox);
    if (!in) continue;
    s.Ids.push_back(mb.ID);
    // std::move is only a cast; the key is read before the assignment empties the source.
    s.ByID[mb.ID] = std::move(mb);
  }
  return s;
}

// Each folder ends up either in Ids and ByID or in LeftOut. Callers rely on this split to work out
// which rows a read of Ids did not cover.
Result<Scope> analyticsMailboxes(db::DB& d) {
  LP_ASSIGN(auto all, d.ListAllMailboxes());
  Scope s;
  for (auto& mb : all) {
    if (db::ExcludedFromWaiting(mb)) {
      s.LeftOut.push_back(mb.ID);
      continue;
    }
    s.Ids.push_back(mb.ID);
    s.ByID[mb.ID] = std::move(mb);
  }
  return s;
}

void* HugeBlock(size_t bytes) {
  constexpr size_t kHuge = size_t{2} << 20;
  // aligned_alloc wants a size that is a multiple of the alignment, so large blocks round up to 2
  // MiB steps: 3 MiB becomes 4 MiB. The mask works because kHuge is a power of two. Both kinds of
  // block are released with std::free.
  void* p = bytes >= kHuge ? std::aligned_alloc(kHuge, (bytes + kHuge - 1) & ~(kHuge - 1)) : std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  if (bytes >= kHuge) AdviseHugePages(p, bytes);
  return p;
}

// Passes on every row scanned, copies included, with the position of its message and whether this
// is the first row seen for it. Callers can thus keep one entry per message and still notice its
// copies.
Status scanDistinct(db::DB& d, const db::HeaderQuery& hq,
                    const std::function<void(const db::LeanRow&, size_t, bool)>& each) {
  DistinctRows at;
  return d.ScanLeanRows(hq, [&](const db::LeanRow& m) {
    auto [k, fresh] = at.Find(m);
    each(m, k, fresh);
  });
}

// The kept texts belong to the arena, so it has to outlive the rows built from it.
conversation::ThreadRow threadingRow(const db::LeanRow& m, TextArena& texts) {
  return {m.ID, m.MailboxID, m.UID, m.Date, m.Read, texts.Keep(m.MessageID), texts.Keep(m.InReplyTo),
          texts.Keep(m.References), m.ConversationID};
}

Result<int64_t> rowsBeside(db::DB& d, const std::vector<int64_t>& folders, std::optional<db::Time> from) {
  int64_t n = 0;
  for (int64_t f : folders) {
    LP_ASSIGN(int64_t in, d.CountMessages(f));
    n += in;
  }
  if (from) {
    LP_ASSIGN(int64_t after, d.CountMessagesFrom(*from));
    n += after;
  }
  return n;
}

// Turns off the threading, sender and recipient texts, leaving a cheap query for numbers. Callers
// may still add date bounds to the result.
db::HeaderQuery numbersOf(const std::vector<int64_t>& folders) {
  db::HeaderQuery hq;
  hq.MailboxIDs = folders;
  hq.Lean = true;
  hq.LeanThreading = hq.LeanSender = hq.LeanRecipients = false;
  return hq;
}

Result<std::vector<int64_t>> currentWaiting(Executor& e, db::Time now) {
  LP_ASSIGN(auto scope, analyticsMailboxes(*e.DB));
  LP_ASSIGN(auto stopped, e.DB->WaitingStopped());
  LP_ASSIGN(auto since, e.DB->WaitingSince());
  LP_ASSIGN(auto snoozes, e.DB->ListSnoozes());
  conversation::KeySet snoozed;
  for (const auto& s : snoozes) {
    // A snooze that ends exactly now no longer counts, and snoozes of single messages are passed
    // over.
    if (s.TargetType == db::kSnoozeThread && s.Until > now) snoozed.insert(s.TargetKey);
  }
  conversation::KeySet stop(stopped.begin(), stopped.end());
  db::HeaderQuery hq;
  hq.MailboxIDs = scope.Ids;
  hq.Lean = true;
  hq.LeanFlags = true;
  TextArena texts;
  std::vector<conversation::WaitingFacts, HugeAllocator<conversation::WaitingFacts>> rows;
  Senders senders(e.Me);
  DraftFlags draft;
  LP_TRY(e.DB->ScanLeanRows(hq, [&](const db::LeanRow& m) {
    const uint32_t from = senders.Number(m.From);
    const bool own = senders.Mine(from);
    // Recipients are kept only for the user's own messages; the other rows carry empty views,
    // which saves arena space.
    rows.push_back({threadingRow(m, texts), !draft(m.Flags) && senders.Meaningful(from), own,
                    own ? texts.Keep(m.To) : std::string_view(), own ? texts.Keep(m.CC) : std::string_view()});
  }));
  // Every row of the analytics folders was read; the others' are the rest.
  LP_ASSIGN(int64_t restRows, rowsBeside(*e.DB, scope.LeftOut, std::nullopt));
  // Copies were not merged in this scan, so each entry stands for exactly one stored row, unlike
  // in responseTimes, where an entry also counts its copies.
  LP_TRY(membersBeside(
      *e.DB, {numbersOf(scope.LeftOut)}, restRows, rows,
      [](conversation::WaitingFacts& r) -> conversation::ThreadRow& { return r.Thread; },
      [](size_t) { return int64_t{1}; }));
  std::vector<int64_t> out;
  for (size_t at : conversation::WaitingPositionsOf(rows, e.Me, stop, snoozed, since)) out.push_back(rows[at].Thread.ID);
  return out;
}


// Filters the given list rather than returning the rows read, so the caller's order and repeats
// survive: 7, 3, 7 with 3 gone gives 7, 7.
Result<std::vector<int64_t>> existingIDs(Executor& e, const std::vector<int64_t>& ids) {
  db::HeaderQuery hq;
  hq.IDs = ids;
  LP_ASSIGN(auto rows, e.DB->ListHeaders(hq));
  std::unordered_set<int64_t> found;
  for (const auto& m : rows) found.insert(m.ID);
  std::vector<int64_t> out;
  for (auto id : ids) {
    if (found.contains(id)) out.push_back(id);
  }
  return out;
}

// ByID gets an entry only for ids with an annotation or an override; None holds the result for a
// message with neither, for use when an id is absent.
Result<Classifications> effective(Executor& e, const std::vector<int64_t>& ids) {
  LP_ASSIGN(auto anns, e.DB->ListPluginAnnotationsForMessages(ids));
  LP_ASSIGN(auto ovs, e.DB->GetClassificationOverridesForMessages(ids));
  static const std::vector<db::PluginAnnotation> kNoAnns;
  static const std::map<std::string, db::ClassificationOverride> kNoOvs;
  Classifications out;
  out.None = attention::FromDB(kNoAnns, kNoOvs);
  auto add = [&](int64_t id) {
    // An id found in both maps is built once, from both, so the second loop adds only ids that
    // have overrides alone.
    if (out.ByID.contains(id)) return;
    auto a = anns.find(id);
    auto o = ovs.find(id);
    out.ByID.emplace(id, attention::FromDB(a == anns.end() ? kNoAnns : a->second, o == ovs.end() ? kNoOvs : o->second));
  };
  for (const auto& [id, _] : anns) add(id);
  for (const auto& [id, _] : ovs) add(id);
  return out;
}

// Builds one entry per distinct message. The first row seen supplies its id, date and sender;
// later copies add their ids to More. The entry's position must equal k, which holds because a
// fresh message is appended at once.
Result<std::deque<Counted>> analyticsRows(Executor& e, Senders& senders, const std::optional<Instant>& from,
                                          const std::optional<Instant>& to,
                                          const std::function<void(const db::LeanRow&, const Counted&)>& first,
                                          RowTexts texts) {
  LP_ASSIGN(auto scope, analyticsMailboxes(*e.DB));
  std::unordered_set<int64_t> sentBoxes;
  for (const auto& [id, mb] : scope.ByID) {
    if (db::IsSentMailbox(mb)) sentBoxes.insert(id);
  }
  db::HeaderQuery hq;
  hq.MailboxIDs = scope.Ids;
  SetBounds(hq, from, to);
  hq.Lean = true;
  hq.LeanThreading = texts.Threading;
  hq.LeanRecipients = texts.Recipients;
  hq.LeanFlags = texts.Flags;
  std::deque<Counted> out;
  LP_TRY(scanDistinct(*e.DB, hq, [&](const db::LeanRow& m, size_t k, bool fresh) {
    if (fresh) {
      Counted c;
      c.ID = m.ID;
      c.Date = m.Date;
      c.Sender = senders.Number(m.From);
      c.Sent = senders.Mine(c.Sender);
      out.push_back(std::move(c));
      // Runs before the folder check below, so the callback sees Sent set only by the sender's
      // address. Code that needs the final value has to read it after the scan.
      if (first) first(m, out.back());
    } else {
      out[k].More.push_back(m.ID);
    }
    // Stands outside the branches because any copy in a sent folder marks the message as sent,
    // even a later one and even from an address that is not in Me.
    if (!sentBoxes.empty() && sentBoxes.contains(m.MailboxID)) out[k].Sent = true;
  }));
  return out;
}

}  // namespace lp::pluginquery::internal
