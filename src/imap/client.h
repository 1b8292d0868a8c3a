// One IMAP connection to one account's server.
//
// Connect dials, secures the connection (implicit TLS when the account says
// so, else STARTTLS; credentials never travel in the clear), and signs in
// with LOGIN or SASL XOAUTH2. Every command puts the context's deadline and
// cancellation on the socket for its own duration. A Client serves one
// thread at a time (the session pool's lock sees to that); only Interrupt
// may come from another thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/token_cache.h"
#include "base/context.h"
#include "base/error.h"
#include "config/config.h"
#include "db/types.h"
#include "imap/fetch_data.h"
#include "imap/protocol.h"

namespace lp::imap {

inline const ErrorKind kNotConnected{"not connected"};
// The write was refused because the mailbox was renumbered.
inline const ErrorKind kMailboxChanged{"mailbox changed on the server; sync before trying again"};
inline const ErrorKind kNoIdle{"server does not support IDLE"};

struct ServerMessage {
  uint32_t UID = 0;
  bool Seen = false;
  bool Flagged = false;
  std::vector<std::string> Flags;
  // The message's MODSEQ (CONDSTORE): higher than a folder mark's
  // HighestModseq when the message came or changed after that mark; 0 when
  // the server did not say.
  uint64_t Modseq = 0;
};
// A mailbox's server state, ascending UIDs. The client shares it with the
// state it remembers, so reading it costs no copy.
using SharedServerState = std::shared_ptr<const std::vector<ServerMessage>>;

// What a read-only selection tells of a mailbox. The same values as at an
// earlier selection, HIGHESTMODSEQ nonzero, say that nothing in the
// mailbox changed since: no message came, went or changed its flags.
struct MailboxStatus {
  uint32_t UIDValidity = 0;
  uint32_t UIDNext = 0;
  uint32_t Exists = 0;
  uint64_t HighestModseq = 0;  // 0 without CONDSTORE
  bool operator==(const MailboxStatus&) const = default;
};

// What STATUS tells of a mailbox without opening it. HighestModseq is 0
// when the server has no CONDSTORE.
struct FolderStatus {
  uint32_t UIDValidity = 0;
  uint32_t UIDNext = 0;
  uint32_t Messages = 0;
  uint32_t Unseen = 0;
  uint64_t HighestModseq = 0;
  bool operator==(const FolderStatus&) const = default;
};

// The prefixes of the server's namespaces (RFC 2342), decoded; all empty
// when the server has no NAMESPACE.
struct Namespaces {
  std::vector<std::string> Personal, OtherUsers, Shared;
};

struct MailboxInfo {
  std::string Name;       // the server's name (decoded from modified UTF-7)
  std::string Delimiter;  // one character, or empty when the server has none
  std::vector<std::string> Flags;
};

// Whether a folder of these LIST attributes can be opened: not a level of
// the server's tree that holds no mail (\Noselect, \NonExistent).
bool SelectableFlags(const std::vector<std::string>& flags);

// The message a move copied but could not confirm removed from the source.
struct PartialMoveError {
  std::string Target;
};

// A context carrying the UIDVALIDITY that the caller's UIDs of `mailbox`
// were read under; every UID write below it checks it.
Context WithUIDValidity(const Context& ctx, std::string mailbox, uint32_t uidvalidity);

// Whether the server itself refused a command (a tagged NO or BAD), rather
// than the connection, the session or the caller's context failing.
bool IsServerRefusal(const Error& err);

// What APPEND reported through APPENDUID (zeros when the server did not).
struct AppendUID {
  uint32_t UIDValidity = 0;
  uint32_t UID = 0;
};

class Client {
 public:
  using UpdateFn = std::function<void(const MailboxUpdate&)>;

  // An OAuth account's access token comes from `tokens` (the shared caches
  // and the providers' endpoints by default).
  explicit Client(config::AccountConfig cfg, UpdateFn on_update = nullptr, auth::TokenSource tokens = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  static std::unique_ptr<Client> New(config::AccountConfig cfg) { return std::make_unique<Client>(std::move(cfg)); }
  static std::unique_ptr<Client> NewWithUpdates(config::AccountConfig cfg, UpdateFn fn) {
    return std::make_unique<Client>(std::move(cfg), std::move(fn));
  }

  const config::AccountConfig& cfg() const { return cfg_; }
  bool connected() const { return conn_ != nullptr; }

  // Every command below fails with kNotConnected before Connect or after
  // Close, kServerNo or kServerBad (the server's code and text) when the
  // server refuses, kMalformed for a reply it cannot read, the
  // connection's kinds (net::kTimeout, kEOF, kClosed, kTLS) or ctx's
  // (kCanceled, kDeadlineExceeded); the UID writes also with kMailboxChanged.
  // Connect: a dial, TLS or sign-in failure (plain errors naming the step,
  // the server's refusal as kServerNo).
  Status Connect(const Context& ctx);
  // LOGOUT (bounded to 2 s, reply not awaited) and close.
  // Never fails: a session that is gone is closed all the same.
  Status Close() { return closeConn(true); }
  Status Noop(const Context& ctx);

  // Mailbox level.
  // With mark given, it receives the answer's mark: the same nonzero mark
  // means the very same answer as before (same connection, nothing changed
  // on the server since); 0 when the answer cannot be vouched for so.
  Status ServerState(const Context& ctx, const std::string& mailbox, std::vector<ServerMessage>& out,
                     uint32_t& uidvalidity, uint64_t* mark = nullptr);
  // The same answer, shared (never null on success). The next read brings
  // the remembered state up to date in place when nobody holds the answer
  // any more, so a caller drops it before reading again.
  Status ServerState(const Context& ctx, const std::string& mailbox, SharedServerState& out, uint32_t& uidvalidity,
                     uint64_t* mark = nullptr);
  Result<std::vector<MailboxInfo>> ListMailboxes(const Context& ctx);
  Result<Namespaces> ListNamespaces(const Context& ctx);
  // Unseen counts of the mailboxes; failing mailboxes are left out. When the
  // context ends midway, the counts so far and the context's error.
  Status UnseenCounts(const Context& ctx, const std::vector<std::string>& mailboxes,
                      std::map<std::string, uint32_t>& out);
  // STATUS of every mailbox (MESSAGES, UIDNEXT, UIDVALIDITY, UNSEEN, and
  // HIGHESTMODSEQ where the server has CONDSTORE): for more than one where
  // the server offers LIST-STATUS, one LIST "" "*" RETURN (STATUS ...);
  // otherwise all STATUS commands on the wire before the first answer is
  // read. One round trip for the lot either way.
  // Mailboxes the server refuses are left out; a connection failure
  // fails, with what was read so far in out.
  Status FolderStatuses(const Context& ctx, const std::vector<std::string>& mailboxes,
                        std::map<std::string, FolderStatus>& out);
  Status CreateMailbox(const Context& ctx, const std::string& name);
  Status RenameMailbox(const Context& ctx, const std::string& from, const std::string& to);
  Status DeleteMailbox(const Context& ctx, const std::string& name);
  // A plain error for an empty message.
  Status AppendWithFlags(const Context& ctx, const std::string& mailbox, std::string_view raw,
                         std::chrono::system_clock::time_point date, const std::vector<std::string>& flags,
                         AppendUID* uid = nullptr);
  Status AppendSent(const Context& ctx, const std::string& mailbox, std::string_view raw,
                    std::chrono::system_clock::time_point date) {
    return AppendWithFlags(ctx, mailbox, raw, date, {"\\Seen"});
  }

  // Fetch (pages of whole messages, newest first).
  // known: the UIDs the cache holds (or wants left out), ascending.
  // A failed page leaves in `out` the messages that came whole before the
  // connection failed (see FetchUIDsStreamed).
  Status FetchSincePage(const Context& ctx, const std::string& mailbox, std::chrono::system_clock::time_point since,
                        int limit, const std::vector<uint32_t>& known, std::vector<db::Message>& out, bool& more);
  // After a warm page that reported more: fetches the page that would come
  // next (the following UIDs of the same search) and keeps it in the open
  // mailbox, so that it can be fetched while the caller stores the page
  // before. The next FetchSincePage of the mailbox takes it from there when
  // it picks the very same UIDs and a state read in between kept the
  // state's mark (nothing changed on the server since); otherwise it is
  // dropped and the page fetched as usual. Nothing to fetch is no error; a
  // failure only leaves the page to be fetched in its turn.
  Status PrefetchNextPage(const Context& ctx);
  // The UIDs a warm FetchSincePage would page through, all of them, newest
  // first: those not in `known` (ascending) that arrived since `since` or
  // lie at or above the lowest known UID.
  Result<std::vector<uint32_t>> NewUIDs(const Context& ctx, const std::string& mailbox,
                                        std::chrono::system_clock::time_point since,
                                        const std::vector<uint32_t>& known);
  // A fresh read-only selection of the mailbox (with CONDSTORE when the
  // server offers it), which stays open for the reads that follow; the
  // next ServerState of that mailbox, when no command comes between,
  // reads from it rather than selecting the mailbox again.
  // With state set, the state read goes on the wire right behind the
  // selection (one round trip for both, the usual case of a folder that
  // this connection read no state of yet), and the next ServerState of the
  // mailbox answers from it.
  Result<MailboxStatus> Examine(const Context& ctx, const std::string& mailbox, bool state = false);
  // Pages FetchSincePage took from PrefetchNextPage so far.
  uint64_t pagesFetchedAhead() const { return pages_fetched_ahead_; }
  // SELECT and EXAMINE commands sent on this client so far.
  uint64_t selections() const { return selections_; }
  // The connection's signs of life: commands sent and tagged replies read
  // on it so far, when the last reply came, and whether it is still in
  // step (no connection: nothing sent, broken).
  struct Liveness {
    uint64_t Sent = 0;
    uint64_t Replies = 0;
    uint64_t Turns = 0;  // writes after a read (Protocol::turns)
    std::chrono::steady_clock::time_point LastReply{};
    bool Broken = true;
  };
  Liveness liveness() const;
  // The next answer of the server must come within `d` (Protocol::AnswerBy);
  // zero lifts that bound.
  void answerWithin(std::chrono::milliseconds d);
  Result<std::vector<db::Message>> FetchOlderThan(const Context& ctx, const std::string& mailbox, uint32_t before_uid,
                                                  int limit);
  // A plain error when the server has no message of that UID.
  Result<db::Message> FetchByUID(const Context& ctx, const std::string& mailbox, uint32_t uid);
  // FetchUIDs for many UIDs, in chunks of `chunk` in the order given: the
  // next chunks' commands go out before a chunk's answer is read, so the
  // server keeps working while `take` stores a chunk. Before each further
  // chunk `yield` (when given) may end the run early; the chunks already
  // asked for (about a second of answers at the link's pace) are still read
  // and taken. `asked` receives how many of the
  // UIDs were asked for. A failing `take` ends the run with its error. When
  // the connection fails in the middle of an answer, the messages that
  // came whole before it are still taken, then the failure is returned.
  using ChunkFn = std::function<Status(std::vector<db::Message>)>;
  Status FetchUIDsStreamed(const Context& ctx, const std::string& mailbox, const std::vector<uint32_t>& uids,
                           size_t chunk, const ChunkFn& take, const std::function<bool()>& yield, size_t& asked);
  // The messages of the given UIDs (those the server still has), in the
  // mailbox a state read left open or in a fresh read-only selection.
  Result<std::vector<db::Message>> FetchUIDs(const Context& ctx, const std::string& mailbox,
                                             const std::vector<uint32_t>& uids);
  // A plain error when the server has no message of that UID.
  Result<std::string> FetchRaw(const Context& ctx, const std::string& mailbox, uint32_t uid);
  Result<std::vector<db::Message>> SearchText(const Context& ctx, const std::string& mailbox,
                                              const std::string& query, int limit);
  // The UIDs of the mailbox's messages whose header field holds the text
  // (SEARCH HEADER), ascending, and the mailbox's UIDVALIDITY.
  Result<std::vector<uint32_t>> UIDsWithHeader(const Context& ctx, const std::string& mailbox,
                                               const std::string& field, const std::string& text,
                                               uint32_t& uidvalidity);
  Result<std::vector<db::Message>> FetchMessages(const Context& ctx, const std::string& mailbox, int limit);
  Result<std::vector<db::Message>> FetchSince(const Context& ctx, const std::string& mailbox,
                                              std::chrono::system_clock::time_point since);
  Result<std::vector<db::Message>> FetchSinceLimit(const Context& ctx, const std::string& mailbox,
                                                   std::chrono::system_clock::time_point since, int limit);

  // Message writes by UID.
  Status MarkSeenUIDs(const Context& ctx, const std::string& mailbox, const std::vector<uint32_t>& uids, bool seen);
  Status MarkSeen(const Context& ctx, const std::string& mailbox, uint32_t uid, bool seen) {
    return MarkSeenUIDs(ctx, mailbox, {uid}, seen);
  }
  Status MarkFlagged(const Context& ctx, const std::string& mailbox, uint32_t uid, bool flagged);
  Status MarkAnswered(const Context& ctx, const std::string& mailbox, uint32_t uid);
  Status MarkAllSeen(const Context& ctx, const std::string& mailbox);
  // Plain errors when the UIDVALIDITY is unknown or changed, the mailbox refuses the keyword or the change did not hold.
  Result<std::vector<std::string>> SetKeyword(const Context& ctx, const std::string& mailbox, uint32_t uid,
                                              uint32_t uidvalidity, const std::string& keyword, bool add);
  Status DeleteMessages(const Context& ctx, const std::string& mailbox, const std::vector<uint32_t>& uids);
  Status DeleteMessage(const Context& ctx, const std::string& mailbox, uint32_t uid) {
    return DeleteMessages(ctx, mailbox, {uid});
  }
  // A copy that could not be confirmed removed from the source fails with
  // a PartialMoveError detail (its cause kMailboxChanged when the source's
  // UIDVALIDITY was not known).
  Status MoveMessages(const Context& ctx, const std::string& source, const std::vector<uint32_t>& uids,
                      const std::string& target);
  Status MoveMessage(const Context& ctx, const std::string& source, uint32_t uid, const std::string& target) {
    return MoveMessages(ctx, source, {uid}, target);
  }
  Status CopyMessages(const Context& ctx, const std::string& source, const std::vector<uint32_t>& uids,
                      const std::string& target);

  // IDLE.
  bool SupportsIdle(const Context& ctx);
  Result<uint32_t> SelectReadOnly(const Context& ctx, const std::string& mailbox);
  // Waits in IDLE until the server ends it, the connection fails or ctx
  // ends; always returns an error. Renews the IDLE every 28 minutes.
  // The server ending it gives a plain "idle ended"; the rest as above.
  Status IdleWait(const Context& ctx);

  // From another thread: make a blocked command fail at once.
  void interrupt();
  Status closeConn(bool logout);
  // Leaves the selected mailbox (UNSELECT, else CLOSE) when it is name or
  // may lie under it: a rename or delete of it could end the session.
  Status leaveSelectionUnder(const std::string& name);

  uint32_t selectedUIDValidity() const { return selected_uidvalidity_; }
  // The capability list (after sign-in), upper case.
  std::vector<std::string> Capabilities(const Context& ctx);

  // The move retry delays (500 ms and 1.5 s); tests shorten them.
  std::vector<std::chrono::milliseconds> MoveRetryDelays{std::chrono::milliseconds(500),
                                                           std::chrono::milliseconds(1500)};
  // IDLE renewal interval, and how long the server may take to answer the
  // end of an IDLE (a connection that stalled fails the wait then).
  std::chrono::milliseconds IdleRenew{std::chrono::minutes(28)};
  std::chrono::milliseconds IdleAnswer{std::chrono::seconds(30)};

 private:
  struct Selection {
    uint32_t Exists = 0;
    uint32_t Uidvalidity = 0;
    uint32_t Uidnext = 0;
    uint64_t HighestModseq = 0;  // 0 without CONDSTORE or for a NOMODSEQ mailbox
    std::vector<std::string> PermanentFlags;
    bool HasPermanentFlags = false;
    bool ReadOnly = false;
  };

  // The mailbox this connection has open read-only, kept between calls so
  // that the next read of it works in the open mailbox instead of opening
  // it again (a server pays for every re-opening). Its message count
  // follows the EXISTS and EXPUNGE answers of every command; any other
  // selection, a failed command, IDLE or a new connection forgets it.
  struct OpenMailbox {
    std::string Mailbox;
    Selection Sel;
    // The UIDs the page after the last warm page would take.
    std::vector<uint32_t> NextPage;
    // That page fetched ahead, under the known state's mark it was fetched
    // with; vouched once a later state read kept that mark. FETCH or
    // EXPUNGE news in any later answer drops it.
    struct PageAhead {
      std::vector<uint32_t> Uids;
      std::vector<db::Message> Messages;
      uint64_t Mark = 0;
      bool Vouched = false;
    };
    std::optional<PageAhead> Ahead;
    // Opened by Examine and no command went since: the next state read
    // takes this selection as its own (once) instead of selecting again.
    bool Fresh = false;
    // Its state was just read and no command went since: its message count
    // is as current as a new selection's.
    bool StateRead = false;
    // The state read sent right behind the fresh selection (Examine with
    // state), held for the next state read while the selection is fresh.
    std::optional<std::vector<ServerMessage>> FreshState;
  };

  net::Conn::Binding applyDeadline(const Context& ctx);
  // The open mailbox when it is this one, else a read-only selection of it.
  Result<Selection> ensureExamined(const Context& ctx, const std::string& mailbox, bool condstore = false);
  // The known state of an open mailbox brought up to date without opening
  // it again; null when that cannot be vouched for (then the caller
  // opens the mailbox anew).
  Result<SharedServerState> refreshOpenState(const std::string& mailbox, uint64_t& mark);
  Result<Reply> Exec(const Command& cmd, bool deliver_updates = true);
  // What a command's answer tells of the open mailbox, taken in.
  Result<Reply> followed(Result<Reply> r);
  // With condstore set (the server offers CONDSTORE) the selection asks
  // for the mailbox's HIGHESTMODSEQ, which turns CONDSTORE on for the rest
  // of the connection.
  Result<Selection> Select(const Context& ctx, const std::string& mailbox, bool read_only, bool condstore = false);
  // The two halves of Select: the command, and what its reply says (the
  // open mailbox taken in for a read-only one).
  static Command selectCommand(const std::string& mailbox, bool read_only, bool condstore);
  Selection takeSelection(const std::string& mailbox, const Reply& r, bool read_only);
  // A read-only selection (with CONDSTORE where offered) with the state
  // read sent right behind it; the state is kept in the open mailbox for
  // the next state read. Without a pipelined state read (this connection
  // knows a state of the mailbox already) a plain selection.
  Result<Selection> examineWithState(const Context& ctx, const std::string& mailbox);
  Status selectForUIDWrite(const Context& ctx, const std::string& mailbox);
  Result<std::vector<uint32_t>> UIDSearch(const std::string& criteria);
  // The search of FetchSincePage in the open mailbox, newest first.
  Result<std::vector<uint32_t>> searchNew(std::chrono::system_clock::time_point since,
                                          const std::vector<uint32_t>& known);
  // `cut`, when given, receives on a failure what came whole before it.
  Result<std::vector<db::Message>> fetchNumSet(const std::vector<uint32_t>& nums, bool uid,
                                               std::vector<db::Message>* cut = nullptr);
  // The messages of a FETCH answer; those whose envelope the header did
  // not give are listed in `ask` for envelopeFetch.
  Result<std::vector<FetchedMessage>> fetchedOf(const Reply& r, std::vector<uint32_t>& ask);
  Status envelopeFetch(std::vector<FetchedMessage>& fetched, std::vector<uint32_t> ask);
  // The messages that arrived whole before the connection failed under a
  // FETCH (a link cut in the middle of a long answer), those whose
  // envelope would take a command of its own left out.
  std::vector<db::Message> keptFromCut();
  Status markDeletedAndExpunge(const std::vector<uint32_t>& uids);
  Status StoreFlags(const std::vector<uint32_t>& uids, bool add, const std::string& flags);
  Result<std::vector<std::string>> keywordFlags(uint32_t uid);
  bool HasCap(std::string_view cap);
  Status Login(const Context& ctx, const std::string& token);

  // The whole server state of a mailbox as last read on this connection,
  // at the HIGHESTMODSEQ its EXAMINE reported. The next ServerState of that
  // mailbox asks only for what changed since (CHANGEDSINCE) and, when the
  // count then disagrees, for the UIDs; everything after that EXAMINE is
  // reported again next time, so the merged answer is the full one.
  struct KnownState {
    std::string Mailbox;
    uint32_t Uidvalidity = 0;
    uint64_t Modseq = 0;
    // Ascending UIDs, the server's order; shared with the last answer.
    std::shared_ptr<std::vector<ServerMessage>> Messages;
    uint64_t Mark = 0;                    // unique to these messages, kept while they stay as they are
  };
  // Mailboxes remembered, the most recent kept: the folders of a usual
  // account, so that a sync of every folder reads only what changed.
  static constexpr size_t kKnownStates = 32;
  // The known state (read at modseq) brought up to the selection's. The
  // changes are asked for when the selection's HIGHESTMODSEQ differs, or
  // always with ask; seen takes the highest MODSEQ answered; moved is set
  // when any message came, changed or vanished.
  Result<std::vector<ServerMessage>> changedState(std::vector<ServerMessage> state, uint64_t modseq,
                                                  const Selection& sel, bool ask = false, uint64_t* seen = nullptr,
                                                  bool* moved = nullptr);
  // Remembers the state under the given mark (0: a new one); the mark
  // remembered, 0 when nothing was.
  uint64_t rememberState(const std::string& mailbox, const Selection& sel,
                         std::shared_ptr<std::vector<ServerMessage>> state, uint64_t mark = 0);

  config::AccountConfig cfg_;
  UpdateFn on_update_;
  auth::TokenSource tokens_;
  std::vector<KnownState> known_states_;  // oldest first
  std::optional<OpenMailbox> open_;
  uint64_t pages_fetched_ahead_ = 0;
  uint64_t selections_ = 0;
  std::unique_ptr<Protocol> conn_;
  uint32_t selected_uidvalidity_ = 0;
  // The mailbox the session has selected (SELECT or EXAMINE), empty for none.
  std::string selected_;
  std::mutex net_mu_;  // guards net_ against interrupt() from another thread
  net::Conn* net_ = nullptr;
};

}  // namespace lp::imap
