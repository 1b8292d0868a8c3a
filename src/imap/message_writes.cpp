// Message writes by UID: read state, stars, keywords, deletes and moves.
// Each selects its mailbox read-write afresh, honours the UIDVALIDITY the
// caller's UIDs belong to, and never expunges a message it was not asked
// to remove.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/ignore.h"
#include "base/utf8.h"
#include "imap/client.h"
#include "mailtag/mailtag.h"

namespace lp::imap {
namespace {

// UIDs mean something only together with the mailbox's UIDVALIDITY, so this pair travels in the
// Context from the caller to the select that precedes a write. A Value of 0 means nothing is known
// and turns the check off.
struct UIDValidityExpectation {
  std::string Mailbox;
  uint32_t Value = 0;
};
// Only the address serves as the Context key, so the value is irrelevant. Internal linkage keeps
// other source files from naming this key and storing some other type under it, which the any_cast
// in selectForUIDWrite would throw on.
const char kUIDValidityKey = 0;

// Needs both a NO status and "system error" in the text, in any letter case. A BAD answer or an
// error that did not come from the server is not transient.
bool IsTransient(const Error& e) {
  const ServerError* se = AsServerError(e);
  if (!se || se->Status != "NO") return false;
  return ToLowerASCII(e.text()).find("system error") != std::string::npos;
}

// Recognised by text alone, so rewording that message would silently stop the match.
bool IsCopyUIDParseFailure(const Error& e) { return e.text().find("resp-code-copy") != std::string::npos; }

std::string FlagList(const std::string& flag) { return "(" + flag + ")"; }

}  // namespace

bool IsServerRefusal(const Error& err) { return err.Is(kServerNo) || err.Is(kServerBad); }

Context WithUIDValidity(const Context& ctx, std::string mailbox, uint32_t uidvalidity) {
  return ctx.WithValue(&kUIDValidityKey, UIDValidityExpectation{std::move(mailbox), uidvalidity});
}

// The UIDVALIDITY check runs after the select and before any write, because a changed value means
// the same UIDs may now name other messages. With no expectation in the Context, or one for a
// different mailbox, the select is accepted as it is. The value is noted for the copy fallback in
// MoveMessages.
Status Client::selectForUIDWrite(const Context& ctx, const std::string& mailbox) {
  LP_ASSIGN(Selection sel, Select(ctx, mailbox, false));
  if (const std::any* v = ctx.Value(&kUIDValidityKey)) {
    const auto& exp = std::any_cast<const UIDValidityExpectation&>(*v);
    if (exp.Mailbox == mailbox && exp.Value != 0 && sel.Uidvalidity != exp.Value) return Fail(kMailboxChanged);
  }
  selected_uidvalidity_ = sel.Uidvalidity;
  return Ok();
}

// The flags must arrive as a parenthesised list, and the mailbox must already be selected
// read-write. SILENT asks the server not to echo the new flags, so success here says nothing about
// what was stored; SetKeyword reads them back for that reason.
Status Client::StoreFlags(const std::vector<uint32_t>& uids, bool add, const std::string& flags) {
  auto r = Exec(Command("UID STORE").Raw(FormatNumSet(uids)).Raw(add ? "+FLAGS.SILENT" : "-FLAGS.SILENT").Raw(flags));
  if (!r) return Fail(r.error());
  return Ok();
}

Status Client::MarkSeenUIDs(const Context& ctx, const std::string& mailbox, const std::vector<uint32_t>& uids,
                            bool seen) {
  if (uids.empty()) return Ok();
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  LP_TRY(selectForUIDWrite(ctx, mailbox));
  return StoreFlags(uids, seen, FlagList("\\Seen"));
}

Status Client::MarkFlagged(const Context& ctx, const std::string& mailbox, uint32_t uid, bool flagged) {
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  LP_TRY(selectForUIDWrite(ctx, mailbox));
  return StoreFlags({uid}, flagged, FlagList("\\Flagged"));
}

Status Client::MarkAllSeen(const Context& ctx, const std::string& mailbox) {
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  LP_TRY(selectForUIDWrite(ctx, mailbox));
  LP_ASSIGN_WRAP(const auto uids, UIDSearch("UNSEEN"), "search unread");
  // Batches keep each command bounded: 2500 unread messages go out as 1000, 1000 and 500. A
  // failure stops the loop, and the batches already sent stay marked as seen.
  for (size_t i = 0; i < uids.size(); i += 1000) {
    std::vector<uint32_t> chunk(uids.begin() + static_cast<std::ptrdiff_t>(i),
                                uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), i + 1000)));
    LP_TRY_WRAP(StoreFlags(chunk, true, FlagList("\\Seen")), "mark unread messages seen");
  }
  return Ok();
}

// Expects the mailbox to be selected by the caller. UID EXPUNGE can be limited to the given UIDs,
// but plain EXPUNGE takes every message flagged \Deleted, so without the extension the others must
// lose that flag for the duration.
Status Client::markDeletedAndExpunge(const std::vector<uint32_t>& uids) {
  LP_TRY_WRAP(StoreFlags(uids, true, FlagList("\\Deleted")), "mark deleted");
  if (HasCap("UIDPLUS") || HasCap("IMAP4REV2")) {
    LP_TRY_WRAP(Exec(Command("UID EXPUNGE").Raw(FormatNumSet(uids))), "expunge");
    return Ok();
  }
  LP_ASSIGN_WRAP(auto found, UIDSearch("DELETED"), "find other deleted messages");
  std::set<uint32_t> mine(uids.begin(), uids.end());
  std::vector<uint32_t> others;
  // With uids {5, 7} and a search that finds {3, 5, 7}, others is {3}: message 3 is unflagged, 5
  // and 7 are expunged, then 3 gets its flag back.
  for (uint32_t u : found) {
    if (!mine.count(u)) others.push_back(u);
  }
  if (!others.empty()) {
    LP_TRY_WRAP(StoreFlags(others, false, FlagList("\\Deleted")), "protect other deleted messages");
  }
  auto ex = Exec(Command("EXPUNGE"));
  // Restoring comes before the expunge result is examined, so a failed EXPUNGE does not leave the
  // other messages without their flag. If both fail, the expunge error is the one reported.
  Status restore = Ok();
  if (!others.empty()) restore = StoreFlags(others, true, FlagList("\\Deleted"));
  if (!ex) return FailWrap("expunge", ex.error());
  if (!restore) return FailWrap("restore other deleted messages", restore.error());
  return Ok();
}

Status Client::DeleteMessages(const Context& ctx, const std::string& mailbox, const std::vector<uint32_t>& uids) {
  if (!conn_) return Fail(kNotConnected);
  if (uids.empty()) return Ok();
  auto guard = applyDeadline(ctx);
  LP_TRY(selectForUIDWrite(ctx, mailbox));
  return markDeletedAndExpunge(uids);
}

Status Client::CopyMessages(const Context& ctx, const std::string& source, const std::vector<uint32_t>& uids,
                            const std::string& target) {
  if (!conn_) return Fail(kNotConnected);
  if (uids.empty()) return Ok();
  auto guard = applyDeadline(ctx);
  LP_TRY(selectForUIDWrite(ctx, source));
  LP_TRY_WRAP(Exec(Command("UID COPY").Raw(FormatNumSet(uids)).Mailbox(target)), fmt::format("copy to {}", target));
  return Ok();
}

Status Client::MoveMessages(const Context& ctx, const std::string& source, const std::vector<uint32_t>& uids,
                            const std::string& target) {
  if (!conn_) return Fail(kNotConnected);
  if (uids.empty()) return Ok();
  auto guard = applyDeadline(ctx);
  LP_TRY(selectForUIDWrite(ctx, source));
  std::string set = FormatNumSet(uids);
  bool has_move = HasCap("MOVE") || HasCap("IMAP4REV2");
  bool has_uidplus = HasCap("UIDPLUS");

  if (has_move || has_uidplus) {
    // MOVE is preferred as a single command. The substitute stops at its first failure, so nothing
    // is flagged or expunged after a failed copy.
    auto attempt = [&]() -> Status {
      if (has_move) {
        if (auto r = Exec(Command("UID MOVE").Raw(set).Mailbox(target)); !r) return Fail(r.error());
        return Ok();
      }
      if (auto r = Exec(Command("UID COPY").Raw(set).Mailbox(target)); !r) return Fail(r.error());
      LP_TRY(StoreFlags(uids, true, FlagList("\\Deleted")));
      if (auto r = Exec(Command("UID EXPUNGE").Raw(set)); !r) return Fail(r.error());
      return Ok();
    };
    for (size_t i = 0;; ++i) {
      auto st = attempt();
      if (st || IsCopyUIDParseFailure(st.error())) return Ok();
      const Error& err = st.error();
      if (conn_->broken()) return FailWrap(fmt::format("move to {}", target), err);
      bool transient = IsTransient(err);
      // A first failure that is not transient is final. After a retry even such an error goes on
      // to the search below, since an earlier attempt may already have moved the messages.
      if (i == 0 && !transient) return FailWrap(fmt::format("move to {}", target), err);
      auto left = UIDSearch("UID " + set);
      if (!left) return FailWrap(fmt::format("move to {}", target), err);
      std::set<uint32_t> mine(uids.begin(), uids.end());
      bool remain = std::any_of(left->begin(), left->end(), [&](uint32_t u) { return mine.count(u) > 0; });
      // None of the requested UIDs being left in the source counts as a completed move, despite
      // the error.
      if (!remain) return Ok();
      // Each delay allows one more attempt, so three delays would give at most four. Giving up
      // reports the server's error, also when the wait itself is cut short.
      if (!transient || i >= MoveRetryDelays.size()) return FailWrap(fmt::format("move to {}", target), err);
      if (ctx.SleepFor(MoveRetryDelays[i])) return FailWrap(fmt::format("move to {}", target), err);
    }
  }

  // Neither MOVE nor UIDPLUS: copy, then the protected expunge.
  uint32_t noted = selected_uidvalidity_;
  auto copied = Exec(Command("UID COPY").Raw(set).Mailbox(target));
  if (copied) return markDeletedAndExpunge(uids);
  if (!IsCopyUIDParseFailure(copied.error())) return FailWrap(fmt::format("copy to {}", target), copied.error());
  // The messages are in the target but may also remain in the source. The detail lets a caller
  // tell this from a plain failure, where repeating the move would not risk duplicates.
  auto partial = [&](Error cause) -> Status {
    Error e(fmt::format("copied to {}; source cleanup unconfirmed: {}", target, cause.text()), cause);
    e.WithDetail(PartialMoveError{target});
    return Fail(e);
  };
  // Zero would disable the UIDVALIDITY check on the second connection, so the cleanup is not
  // attempted.
  if (noted == 0) return partial(Error(kMailboxChanged));
  // Cleanup continues on a new connection, whose select must find the UIDVALIDITY noted on the
  // first one; otherwise the UIDs could delete unrelated messages.
  Client second(cfg_);
  if (auto st = second.Connect(ctx); !st) return partial(st.error());
  Context exp = WithUIDValidity(ctx, source, noted);
  Status result = [&]() -> Status {
    auto g2 = second.applyDeadline(exp);
    if (auto st = second.selectForUIDWrite(exp, source); !st) return partial(st.error());
    if (auto st = second.markDeletedAndExpunge(uids); !st) return partial(st.error());
    return Ok();
  }();
  LP_IGNORE(second.Close(), "the expunge outcome is what counts; a failed LOGOUT changes nothing");
  return result;
}

Result<std::vector<std::string>> Client::keywordFlags(uint32_t uid) {
  LP_ASSIGN(Reply r, Exec(Command("UID FETCH").Raw(std::to_string(uid)).Raw("(UID FLAGS)")));
  std::vector<FetchedMessage> got;
  for (const Response& u : r.Untagged) {
    LP_ASSIGN(auto f, ParseFetch(u));
    // Flag news about other messages may arrive with the answer.
    if (f && f->UID == uid) got.push_back(std::move(*f));
  }
  // Anything but exactly one matching answer is an error, including none at all, which is how a
  // vanished message shows up.
  if (got.size() != 1) return Fail("message is no longer in this mailbox");
  return got[0].Flags;
}

Result<std::vector<std::string>> Client::SetKeyword(const Context& ctx, const std::string& mailbox, uint32_t uid,
                                                    uint32_t uidvalidity, const std::string& keyword, bool add) {
  LP_TRY(mailtag::ValidateKeyword(keyword));
  if (uid == 0 || uidvalidity == 0) return Fail("sync this mailbox before editing tags");
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  auto sel = Select(ctx, mailbox, false);
  if (!sel) {
    // Puts the inner cause, when there is one, under the new prefix in place of the select error's
    // own wording.
    const Error* cause = sel.error().cause() ? sel.error().cause() : &sel.error();
    return FailWrap(fmt::format("select {} for writing", mailbox), *cause);
  }
  if (sel->Uidvalidity != uidvalidity) return Fail("mailbox identifiers changed; sync before editing tags");
  // The server lists \* when clients may create new keywords; otherwise the keyword itself must be
  // listed, compared without regard to case.
  bool writable = std::any_of(sel->PermanentFlags.begin(), sel->PermanentFlags.end(), [&](const std::string& f) {
    return f == "\\*" || EqualFoldASCII(f, keyword);
  });
  if (!writable) return Fail(fmt::format("this mailbox does not allow saving keyword {} (it may be read-only)", Quote(keyword)));
  // UID STORE ignores a UID that does not exist without reporting an error, so the message's
  // presence is checked first.
  LP_TRY(keywordFlags(uid));
  LP_TRY_WRAP(StoreFlags({uid}, add, "(" + keyword + ")"), "tag change was not confirmed; sync to check its state");
  auto after = keywordFlags(uid);
  if (!after) return FailWrap("tag change was not confirmed; sync to check its state", after.error());
  bool present = std::any_of(after->begin(), after->end(), [&](const std::string& f) { return EqualFoldASCII(f, keyword); });
  // Covers both directions: an added keyword that is absent and a removed one that is still there.
  if (present != add) return Fail("server did not save the tag change");
  return after;
}

}  // namespace lp::imap
