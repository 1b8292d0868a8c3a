// The read side of the client: pages of whole messages, newest first.
#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/ignore.h"
#include "base/utf8.h"
#include "imap/client.h"
#include "imap/internal/message_parse.h"
#include "imap/message_parse.h"
#include "imap/wire.h"

namespace lp::imap {
namespace {

// "1-Jan-2006" for SEARCH SINCE (the server compares dates only).
std::string SearchDate(std::chrono::system_clock::time_point t) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return fmt::format("{}-{}-{}", tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900);
}

bool IsZero(std::chrono::system_clock::time_point t) { return t.time_since_epoch().count() == 0; }

// The longest set of cached UIDs a search leaves out (well inside the
// command line lengths servers accept).
constexpr size_t kMaxKnownSet = 4000;

// The UIDs of the SEARCH answers of a reply.
std::vector<uint32_t> SearchedUIDs(const Reply& r) {
  std::vector<uint32_t> out;
  for (const Response& u : r.Untagged) {
    if (u.DataName() != "SEARCH") continue;
    for (size_t i = 1; i < u.Data.size(); ++i) {
      if (auto n = u.Data[i].Number(); n && *n <= UINT32_MAX) out.push_back(static_cast<uint32_t>(*n));
    }
  }
  return out;
}

}  // namespace

Result<std::vector<uint32_t>> Client::UIDSearch(const std::string& criteria) {
  LP_ASSIGN(Reply r, Exec(Command("UID SEARCH").Raw(criteria)));
  return SearchedUIDs(r);
}

namespace {

// The header section and the envelope are read from the whole message;
// the server builds an envelope only for a header read here would not
// give as it does.
Command FetchCommand(const std::vector<uint32_t>& nums, bool uid) {
  Command cmd(uid ? "UID FETCH" : "FETCH");
  cmd.Raw(FormatNumSet(nums)).Raw("(UID FLAGS INTERNALDATE BODY[])");
  return cmd;
}

// Parsed on the calling thread. Split over several threads, one chunk's
// parse made the thread sanitizer report races inside GLib's and GMime's
// shared caches (charsets, content types, time zones), whose futex locks
// and atomics it cannot follow: a speed-up that could not be checked.
std::vector<db::Message> MessagesOf(const std::vector<FetchedMessage>& fetched) {
  std::vector<db::Message> out;
  out.reserve(fetched.size());
  for (const auto& f : fetched) out.push_back(parseIMAPMessage(f));
  return out;
}

}  // namespace

Result<std::vector<FetchedMessage>> Client::fetchedOf(const Reply& r, std::vector<uint32_t>& ask) {
  std::vector<FetchedMessage> fetched;
  fetched.reserve(r.Untagged.size());
  for (const Response& u : r.Untagged) {
    LP_ASSIGN_WRAP(auto f, ParseFetch(u), "fetch");
    // Unsolicited FETCH updates (flags only) carry no message.
    if (!f || (f->Sections.empty() && !f->Envelope)) continue;
    if (!f->Envelope) {
      auto whole = std::find_if(f->Sections.begin(), f->Sections.end(), [](const auto& s) { return s.first.empty(); });
      if (whole != f->Sections.end()) {
        f->Envelope = envelopeFromHeader(headerSection(whole->second));
        if (!f->Envelope) {
          if (auto repaired = repairHeaderBlock(whole->second)) f->Envelope = envelopeFromHeader(headerSection(*repaired));
        }
      }
      if (!f->Envelope) ask.push_back(f->UID);
    }
    fetched.push_back(std::move(*f));
  }
  return fetched;
}

Status Client::envelopeFetch(std::vector<FetchedMessage>& fetched, std::vector<uint32_t> ask) {
  if (ask.empty()) return Ok();
  std::sort(ask.begin(), ask.end());
  LP_ASSIGN_WRAP(auto er, Exec(Command("UID FETCH").Raw(FormatNumSet(ask)).Raw("(UID ENVELOPE)")), "fetch");
  std::map<uint32_t, RawEnvelope> envelopes;
  for (const Response& u : er.Untagged) {
    LP_ASSIGN_WRAP(auto f, ParseFetch(u), "fetch");
    if (f && f->Envelope) envelopes[f->UID] = std::move(*f->Envelope);
  }
  for (auto& f : fetched) {
    if (auto e = envelopes.find(f.UID); !f.Envelope && e != envelopes.end()) f.Envelope = std::move(e->second);
  }
  return Ok();
}

std::vector<db::Message> Client::keptFromCut() {
  if (!conn_) return {};
  Reply partial;
  partial.Untagged = conn_->TakeCutShort();
  if (partial.Untagged.empty()) return {};
  std::vector<uint32_t> lacking;
  auto fetched = fetchedOf(partial, lacking);
  if (!fetched) return {};
  std::sort(lacking.begin(), lacking.end());
  std::erase_if(*fetched, [&](const FetchedMessage& f) { return std::binary_search(lacking.begin(), lacking.end(), f.UID); });
  return MessagesOf(*fetched);
}

Result<std::vector<db::Message>> Client::fetchNumSet(const std::vector<uint32_t>& nums, bool uid,
                                                     std::vector<db::Message>* cut) {
  if (nums.empty()) return std::vector<db::Message>{};
  auto answer = Exec(FetchCommand(nums, uid));
  if (!answer) {
    if (cut) *cut = keptFromCut();
    return FailWrap("fetch", answer.error());
  }
  Reply r = std::move(*answer);
  std::vector<uint32_t> ask;
  LP_ASSIGN(auto fetched, fetchedOf(r, ask));
  LP_TRY(envelopeFetch(fetched, std::move(ask)));
  return MessagesOf(fetched);
}

Status Client::FetchUIDsStreamed(const Context& ctx, const std::string& mailbox, const std::vector<uint32_t>& uids,
                                 size_t chunk, const ChunkFn& take, const std::function<bool()>& yield,
                                 size_t& asked) {
  asked = 0;
  if (!conn_) return Fail(kNotConnected);
  if (uids.empty()) return Ok();
  chunk = std::max<size_t>(chunk, 1);
  auto guard = applyDeadline(ctx);
  LP_TRY(ensureExamined(ctx, mailbox));
  // Up to six commands out at a time, the next one sent as soon as an
  // answer is read: while that answer is parsed and stored, the server
  // works on the others, and a link with a long round trip stays busy (two
  // kept a 50 ms link idle half the time). What is on the wire is also kept
  // to about a second of answers at the pace they came so far, so that a
  // run that yields (a fill page at its time, the user's own command
  // waiting) ends soon on a slow link too: six chunks took ten seconds
  // through 24 KB/s. The first answer sets the pace; two go out before it.
  constexpr size_t kInFlight = 6;
  constexpr auto kOnTheWire = std::chrono::milliseconds(1000);
  size_t window = 2;
  std::optional<std::chrono::steady_clock::time_point> lastAnswer;
  std::chrono::steady_clock::duration pace{};
  std::deque<std::string> tags;
  std::deque<std::chrono::steady_clock::time_point> sentAt;
  auto sendNext = [&]() -> Status {
    std::vector<uint32_t> part(uids.begin() + static_cast<std::ptrdiff_t>(asked),
                               uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), asked + chunk)));
    std::sort(part.begin(), part.end());
    if (open_) open_->StateRead = false;
    LP_ASSIGN_WRAP(auto tag, conn_->Send(FetchCommand(part, true)), "fetch");
    asked += part.size();
    tags.push_back(std::move(tag));
    sentAt.push_back(std::chrono::steady_clock::now());
    return Ok();
  };
  // An answer's time: since the one before it, or since its own command
  // when the wire was idle in between. The pace follows it by halves.
  auto answered = [&](std::chrono::steady_clock::time_point sent) {
    auto now = std::chrono::steady_clock::now();
    auto took = now - (lastAnswer && *lastAnswer > sent ? *lastAnswer : sent);
    lastAnswer = now;
    pace = pace == std::chrono::steady_clock::duration{} ? took : (pace + took) / 2;
    const auto perChunk = std::max<std::chrono::steady_clock::duration>(pace, std::chrono::milliseconds(1));
    window = std::clamp<size_t>(static_cast<size_t>(kOnTheWire / perChunk), 1, kInFlight);
  };
  // Messages whose envelope takes a command of its own wait for the end.
  std::vector<FetchedMessage> late;
  std::vector<uint32_t> ask;
  std::optional<Error> failed;
  bool stopped = false;
  auto topUp = [&] {
    while (!failed && !stopped && asked < uids.size() && tags.size() < window) {
      if (asked > 0 && yield && yield()) {
        stopped = true;
        break;
      }
      if (auto st = sendNext(); !st) failed = st.error();
    }
  };
  while (!tags.empty() || (!stopped && asked < uids.size())) {
    topUp();
    if (tags.empty()) break;
    std::string tag = std::move(tags.front());
    tags.pop_front();
    const auto sent = sentAt.front();
    sentAt.pop_front();
    // After a failure the answers still due are read (and dropped), so the
    // connection stays in step for the next command.
    auto r = followed(conn_->Receive(tag));
    answered(sent);
    if (failed) continue;
    if (!r) {
      failed = Error::Wrap("fetch", r.error());
      // What arrived whole before a cut is kept.
      if (auto kept = keptFromCut(); !kept.empty()) LP_IGNORE(take(std::move(kept)), "the fetch's failure is the one reported");
      continue;
    }
    topUp();
    size_t before = ask.size();
    auto fetched = fetchedOf(*r, ask);
    if (!fetched) {
      failed = fetched.error();
      continue;
    }
    if (ask.size() != before) {
      std::vector<uint32_t> later(ask.begin() + static_cast<std::ptrdiff_t>(before), ask.end());
      std::sort(later.begin(), later.end());
      std::erase_if(*fetched, [&](FetchedMessage& f) {
        if (!std::binary_search(later.begin(), later.end(), f.UID)) return false;
        late.push_back(std::move(f));
        return true;
      });
    }
    if (auto st = take(MessagesOf(*fetched)); !st) failed = st.error();
  }
  if (failed) return Fail(*failed);
  if (late.empty()) return Ok();
  LP_TRY(envelopeFetch(late, std::move(ask)));
  return take(MessagesOf(late));
}

Status Client::FetchSincePage(const Context& ctx, const std::string& mailbox,
                              std::chrono::system_clock::time_point since, int limit,
                              const std::vector<uint32_t>& known, std::vector<db::Message>& out, bool& more) {
  out.clear();
  more = false;
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  // Both read in the mailbox the state read left open: by UID, or, for the
  // newest page, by message numbers, which the open selection's count
  // follows (every EXISTS and EXPUNGE answered since is taken in). The
  // newest page counts on a count as current as a new selection's: one just
  // made or just brought up to date by the state read; a selection left
  // open since an earlier command may have missed what another session
  // removed, so it is made anew.
  const bool current = open_ && open_->Mailbox == mailbox && (open_->Fresh || open_->StateRead);
  LP_ASSIGN(Selection sel, IsZero(since) && !current ? Select(ctx, mailbox, true) : ensureExamined(ctx, mailbox));
  if (sel.Exists == 0) return Ok();
  if (IsZero(since)) {
    uint32_t n = sel.Exists;
    uint32_t first = (limit > 0 && static_cast<uint32_t>(limit) < n) ? n - static_cast<uint32_t>(limit) + 1 : 1;
    std::vector<uint32_t> seqs;
    seqs.reserve(n - first + 1);
    for (uint32_t s = first; s <= n; ++s) seqs.push_back(s);
    LP_ASSIGN(out, fetchNumSet(seqs, false, &out));
    return Ok();
  }
  LP_ASSIGN(auto uids, searchNew(since, known));
  size_t page = limit < 1 ? 100 : static_cast<size_t>(limit);
  std::vector<uint32_t> following;
  if (uids.size() > page) {
    more = true;
    following.assign(uids.begin() + static_cast<std::ptrdiff_t>(page),
                     uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), 2 * page)));
    uids.resize(page);
  }
  if (open_) {
    // Taken after the search: news of changed messages in its answer
    // have dropped a page fetched ahead by then.
    std::optional<OpenMailbox::PageAhead> ahead = std::exchange(open_->Ahead, std::nullopt);
    open_->NextPage = std::move(following);
    if (ahead && ahead->Vouched && ahead->Uids == uids && ahead->Messages.size() == uids.size()) {
      out = std::move(ahead->Messages);
      ++pages_fetched_ahead_;
      return Ok();
    }
  }
  if (uids.empty()) return Ok();
  LP_ASSIGN(out, fetchNumSet(uids, true, &out));
  if (more && out.empty()) return Fail("incremental page made no progress");
  return Ok();
}

Result<std::vector<uint32_t>> Client::searchNew(std::chrono::system_clock::time_point since,
                                                const std::vector<uint32_t>& known) {
  // UID 0 (a message the server never numbered) sorts first.
  auto have = std::upper_bound(known.begin(), known.end(), 0u);
  std::string crit = "SINCE " + SearchDate(since);
  if (have != known.end()) crit = fmt::format("OR (SINCE {}) (UID {}:*)", SearchDate(since), *have);
  // The server leaves out what is cached when that takes a short set (the
  // cache usually holds runs of UIDs); the answer is filtered below anyway.
  if (have != known.end()) {
    if (std::string set = FormatNumSet(std::vector<uint32_t>(have, known.end())); set.size() <= kMaxKnownSet)
      crit += " NOT UID " + set;
  }
  LP_ASSIGN_WRAP(auto found, UIDSearch(crit), "uid search");
  std::vector<uint32_t> uids;
  for (uint32_t u : found) {
    if (!std::binary_search(have, known.end(), u)) uids.push_back(u);
  }
  std::sort(uids.begin(), uids.end(), std::greater<>());
  return uids;
}

Result<std::vector<uint32_t>> Client::NewUIDs(const Context& ctx, const std::string& mailbox,
                                              std::chrono::system_clock::time_point since,
                                              const std::vector<uint32_t>& known) {
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  LP_ASSIGN(Selection sel, ensureExamined(ctx, mailbox));
  if (sel.Exists == 0) return std::vector<uint32_t>{};
  if (open_) open_->NextPage.clear();
  return searchNew(since, known);
}

Result<MailboxStatus> Client::Examine(const Context& ctx, const std::string& mailbox, bool state) {
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  LP_ASSIGN(Selection sel, state ? examineWithState(ctx, mailbox) : Select(ctx, mailbox, true, HasCap("CONDSTORE")));
  // The sync reads the state next: from this selection, not a new one.
  if (open_) open_->Fresh = true;
  return MailboxStatus{sel.Uidvalidity, sel.Uidnext, sel.Exists, sel.HighestModseq};
}

Status Client::PrefetchNextPage(const Context& ctx) {
  if (!conn_) return Fail(kNotConnected);
  if (auto e = ctx.Err()) return Fail(*e);  // the sync ends: nothing more to fetch for it
  if (!open_ || open_->NextPage.empty()) return Ok();
  auto known = std::find_if(known_states_.begin(), known_states_.end(), [&](const KnownState& k) {
    return k.Mailbox == open_->Mailbox && k.Uidvalidity == open_->Sel.Uidvalidity;
  });
  // Without a mark no later state read could vouch for the page.
  if (known == known_states_.end() || known->Mark == 0) return Ok();
  uint64_t mark = known->Mark;
  std::vector<uint32_t> uids = std::exchange(open_->NextPage, {});
  auto guard = applyDeadline(ctx);
  LP_ASSIGN(auto messages, fetchNumSet(uids, true));
  if (!open_) return Ok();  // the server spoke against the mailbox on the way
  open_->Ahead = OpenMailbox::PageAhead{std::move(uids), std::move(messages), mark, false};
  return Ok();
}

Result<std::vector<db::Message>> Client::FetchOlderThan(const Context& ctx, const std::string& mailbox,
                                                        uint32_t before_uid, int limit) {
  if (!conn_) return Fail(kNotConnected);
  if (before_uid <= 1 || limit <= 0) return std::vector<db::Message>{};
  auto guard = applyDeadline(ctx);
  LP_TRY(Select(ctx, mailbox, true));
  LP_ASSIGN_WRAP(auto found, UIDSearch(fmt::format("UID 1:{}", before_uid - 1)), "uid search");
  // A server answers "UID 1:n" with the highest UID even when it is above n.
  std::vector<uint32_t> uids;
  for (uint32_t u : found) {
    if (u < before_uid) uids.push_back(u);
  }
  if (uids.empty()) return std::vector<db::Message>{};
  if (uids.size() > static_cast<size_t>(limit)) uids.erase(uids.begin(), uids.end() - limit);
  return fetchNumSet(uids, true);
}

Result<std::vector<db::Message>> Client::FetchUIDs(const Context& ctx, const std::string& mailbox,
                                                   const std::vector<uint32_t>& uids) {
  if (!conn_) return Fail(kNotConnected);
  if (uids.empty()) return std::vector<db::Message>{};
  auto guard = applyDeadline(ctx);
  LP_TRY(ensureExamined(ctx, mailbox));
  std::vector<uint32_t> sorted = uids;
  std::sort(sorted.begin(), sorted.end());
  return fetchNumSet(sorted, true);
}

Result<db::Message> Client::FetchByUID(const Context& ctx, const std::string& mailbox, uint32_t uid) {
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  LP_TRY(Select(ctx, mailbox, true));
  LP_ASSIGN(auto list, fetchNumSet({uid}, true));
  for (auto& m : list) {
    if (m.UID == uid) return std::move(m);
  }
  return Fail(fmt::format("message uid {} not found", uid));
}

Result<std::string> Client::FetchRaw(const Context& ctx, const std::string& mailbox, uint32_t uid) {
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  LP_TRY(Select(ctx, mailbox, true));
  LP_ASSIGN_WRAP(auto r, Exec(Command("UID FETCH").Raw(std::to_string(uid)).Raw("(UID BODY.PEEK[])")), "fetch");
  for (const Response& u : r.Untagged) {
    LP_ASSIGN_WRAP(auto f, ParseFetch(u), "fetch");
    if (!f || f->UID != uid) continue;
    for (auto& [name, bytes] : f->Sections) {
      if (!bytes.empty()) return bytes;
    }
  }
  return Fail(fmt::format("message uid {} not found", uid));
}

Result<std::vector<db::Message>> Client::SearchText(const Context& ctx, const std::string& mailbox,
                                                    const std::string& query, int limit) {
  if (!conn_) return Fail(kNotConnected);
  if (TrimSpace(query).empty() || limit <= 0) return std::vector<db::Message>{};
  auto guard = applyDeadline(ctx);
  LP_TRY(Select(ctx, mailbox, true));
  // The query goes as one string argument (CHARSET UTF-8 for 8-bit text).
  Command cmd("UID SEARCH");
  bool ascii = std::all_of(query.begin(), query.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) cmd.Raw("CHARSET UTF-8");
  cmd.Raw("TEXT").String(query);
  LP_ASSIGN_WRAP(auto r, Exec(cmd), "uid search");
  std::vector<uint32_t> uids = SearchedUIDs(r);
  if (uids.empty()) return std::vector<db::Message>{};
  std::sort(uids.begin(), uids.end(), std::greater<>());
  if (uids.size() > static_cast<size_t>(limit)) uids.resize(static_cast<size_t>(limit));
  return fetchNumSet(uids, true);
}

Result<std::vector<uint32_t>> Client::UIDsWithHeader(const Context& ctx, const std::string& mailbox,
                                                     const std::string& field, const std::string& text,
                                                     uint32_t& uidvalidity) {
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  LP_ASSIGN(Selection sel, Select(ctx, mailbox, true));
  uidvalidity = sel.Uidvalidity;
  Command cmd("UID SEARCH");
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) cmd.Raw("CHARSET UTF-8");
  cmd.Raw("HEADER").String(field).String(text);
  LP_ASSIGN_WRAP(auto r, Exec(cmd), "uid search");
  std::vector<uint32_t> uids = SearchedUIDs(r);
  std::sort(uids.begin(), uids.end());
  return uids;
}

Result<std::vector<db::Message>> Client::FetchMessages(const Context& ctx, const std::string& mailbox, int limit) {
  std::vector<db::Message> out;
  bool more = false;
  LP_TRY(FetchSincePage(ctx, mailbox, {}, limit, {}, out, more));
  return out;
}

Result<std::vector<db::Message>> Client::FetchSince(const Context& ctx, const std::string& mailbox,
                                                    std::chrono::system_clock::time_point since) {
  return FetchSinceLimit(ctx, mailbox, since, 100);
}

Result<std::vector<db::Message>> Client::FetchSinceLimit(const Context& ctx, const std::string& mailbox,
                                                         std::chrono::system_clock::time_point since, int limit) {
  std::vector<db::Message> out;
  bool more = false;
  LP_TRY(FetchSincePage(ctx, mailbox, since, limit <= 0 ? 100 : limit, {}, out, more));
  return out;
}

}  // namespace lp::imap
