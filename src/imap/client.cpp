#include "imap/client.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "auth/token_cache.h"
#include "base/ignore.h"
#include "base/utf8.h"

namespace lp::imap {

Client::Client(config::AccountConfig cfg, UpdateFn on_update, auth::TokenSource tokens)
    : cfg_(std::move(cfg)), on_update_(std::move(on_update)), tokens_(std::move(tokens)) {}

Client::~Client() { LP_IGNORE(closeConn(false), "no LOGOUT; closing the socket cannot fail usefully"); }

net::Conn::Binding Client::applyDeadline(const Context& ctx) {
  if (!conn_ || !conn_->conn()) return {};
  return conn_->conn()->Bind(ctx);
}

Result<Reply> Client::Exec(const Command& cmd, bool deliver_updates) {
  if (!conn_) return Fail(kNotConnected);
  return followed(conn_->Execute(cmd, deliver_updates));
}

Result<Reply> Client::followed(Result<Reply> r) {
  if (!r) {
    // What a failed command's answers said of the open mailbox is lost.
    open_.reset();
    return r;
  }
  if (open_) {
    open_->Fresh = false;
    open_->StateRead = false;
    open_->FreshState.reset();
    for (const Response& u : r->Untagged) {
      if (u.IsStatus() && u.Status != "OK") {
        // A server's word against the open mailbox (Dovecot says NO when it
        // was deleted under the session): open it anew.
        open_.reset();
        break;
      }
      std::string name = u.NumberedName();
      if (name == "EXISTS") open_->Sel.Exists = static_cast<uint32_t>(*u.NumberedValue());
      if (name == "EXPUNGE" && open_->Sel.Exists > 0) --open_->Sel.Exists;
      // A message changed or went: a page fetched ahead may be out of date.
      if (name == "FETCH" || name == "EXPUNGE") open_->Ahead.reset();
    }
  }
  return r;
}

bool Client::HasCap(std::string_view cap) {
  if (!conn_) return false;
  if (!conn_->caps_known() && !conn_->EnsureCapabilities()) return false;
  return conn_->Has(cap);
}

std::vector<std::string> Client::Capabilities(const Context& ctx) {
  if (!conn_) return {};
  auto guard = applyDeadline(ctx);
  if (!conn_->EnsureCapabilities()) return {};
  return {conn_->capabilities().begin(), conn_->capabilities().end()};
}

Status Client::Connect(const Context& ctx) {
  bool oauth = cfg_.UsesGoogleOAuth2() || cfg_.UsesMicrosoftOAuth2();
  if (oauth && !cfg_.IMAPTLS) return Fail("OAuth requires an encrypted IMAP connection; enable IMAP TLS");
  if (conn_) LP_IGNORE(closeConn(false), "the old connection is abandoned");
  std::string addr = fmt::format("{}:{}", cfg_.IMAPHost, cfg_.IMAPPort);

  LP_ASSIGN_WRAP(std::unique_ptr<net::Conn> nc, net::Conn::Dial(ctx, cfg_.IMAPHost, static_cast<int>(cfg_.IMAPPort)),
                 fmt::format("dial {}", addr));
  net::TLSOptions tls{.ServerName = cfg_.IMAPHost, .ExtraCAFile = {}};
  if (cfg_.IMAPTLS) {
    if (auto st = nc->StartTLS(ctx, tls); !st) {
      nc->Close();
      return FailWrap(fmt::format("tls handshake {}", addr), st.error());
    }
  }
  auto proto = std::make_unique<Protocol>(std::move(nc));
  if (on_update_) proto->SetUpdateHandler(on_update_);
  auto drop = [&](std::string_view what, Error e) -> Status {
    if (proto->conn()) proto->conn()->Close();
    return FailWrap(what, std::move(e));
  };
  {
    auto guard = proto->conn()->Bind(ctx);
    auto greeting = proto->ReadGreeting();
    if (!greeting) {
      Error e = greeting.error();
      // A port that speaks TLS from the first byte waits in silence for the
      // client's hello, or answers plain text with TLS records: say so.
      if (!cfg_.IMAPTLS && e.text().find("server refused the connection") == std::string::npos) {
        e = Error(fmt::format("{} (port {} may expect TLS from the start: turn on IMAP TLS)", e.text(),
                              cfg_.IMAPPort),
                  e);
      }
      return drop(fmt::format("greeting {}", addr), std::move(e));
    }
    bool preauth = greeting->Status == "PREAUTH";
    if (!proto->conn()->IsTLS()) {
      // Without implicit TLS the connection is upgraded with STARTTLS, and
      // a server that cannot do that never sees the credentials.
      if (preauth) return drop("login", Error("server signed in without encryption; enable IMAP TLS"));
      if (auto st = proto->EnsureCapabilities(); !st) return drop(fmt::format("starttls {}", addr), st.error());
      if (!proto->Has("STARTTLS")) {
        return drop("login", Error(fmt::format(
                                 "server {} offers no STARTTLS; refusing to send credentials unencrypted", addr)));
      }
      if (auto r = proto->Execute(Command("STARTTLS"), false); !r) {
        return drop(fmt::format("starttls {}", addr), r.error());
      }
      // Anything sent before the handshake would be taken as coming from
      // the secured server: refuse it.
      if (proto->HasBuffered()) {
        return drop(fmt::format("starttls {}", addr), Error("imap: data after STARTTLS reply"));
      }
      if (auto st = proto->conn()->StartTLS(ctx, tls); !st) {
        return drop(fmt::format("tls handshake {}", addr), st.error());
      }
      proto->ForgetCapabilities();
    }
    if (preauth) {
      conn_ = std::move(proto);
      std::lock_guard lk(net_mu_);
      net_ = conn_->conn();
      return Ok();
    }
  }

  // Publish the connection so that interrupt() reaches the sign-in too.
  conn_ = std::move(proto);
  {
    std::lock_guard lk(net_mu_);
    net_ = conn_->conn();
  }
  std::string token;
  if (cfg_.UsesGoogleOAuth2() || cfg_.UsesMicrosoftOAuth2()) {
    auto t = tokens_.AccessToken(ctx, cfg_);
    if (!t) {
      LP_IGNORE(closeConn(false), "the login error is the one to report");
      return FailWrap("oauth2", t.error());
    }
    token = *t;
  }
  if (auto st = Login(ctx, token); !st) {
    LP_IGNORE(closeConn(false), "the login error is the one to report");
    return FailWrap("login", st.error());
  }
  return Ok();
}

Status Client::Login(const Context& ctx, const std::string& token) {
  auto guard = applyDeadline(ctx);
  if (!token.empty()) {
    std::string initial = "user=" + cfg_.User + "\x01" + "auth=Bearer " + token + "\x01\x01";
    auto r = conn_->Authenticate("XOAUTH2", initial, [](std::string_view challenge) -> Result<std::string> {
      return Fail(fmt::format("xoauth2 rejected: {}", SanitizeText(challenge)));
    });
    if (!r) return Fail(r.error());
    if (r->Status.Code != "CAPABILITY") conn_->ForgetCapabilities();
  } else {
    LP_TRY(conn_->EnsureCapabilities());
    auto r = conn_->Execute(Command("LOGIN").String(cfg_.User).String(cfg_.Password), false);
    if (!r) return Fail(r.error());
    if (r->Status.Code != "CAPABILITY") conn_->ForgetCapabilities();
    return Ok();
  }
  return Ok();
}

Status Client::Noop(const Context& ctx) {
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  LP_TRY(Exec(Command("NOOP")));
  return Ok();
}

void Client::interrupt() {
  std::lock_guard lk(net_mu_);
  if (net_) net_->Interrupt();
}

Status Client::closeConn(bool logout) {
  known_states_.clear();  // what a new connection reads owes nothing to this one
  open_.reset();
  selected_.clear();
  if (!conn_) return Ok();
  net::Conn* nc = conn_->conn();
  if (logout && nc && !conn_->broken()) {
    nc->SetDeadline(net::Conn::Clock::now() + std::chrono::seconds(2));
    LP_IGNORE(nc->Write("Z LOGOUT\r\n"), "the connection closes next either way");
  }
  {
    std::lock_guard lk(net_mu_);
    net_ = nullptr;
  }
  if (nc) nc->Close();
  conn_.reset();
  return Ok();
}

namespace {

// The UID and FLAGS answers of a state FETCH, in the server's order.
// With modseq given, the highest MODSEQ among them is taken into it.
Result<std::vector<ServerMessage>> ServerMessagesOf(const Reply& r, uint64_t* modseq = nullptr) {
  std::vector<ServerMessage> out;
  out.reserve(r.Untagged.size());
  for (const Response& u : r.Untagged) {
    LP_ASSIGN_WRAP(auto f, ParseFetch(u), "fetch state");
    if (!f || f->UID == 0) continue;
    if (modseq && f->ModSeq) *modseq = std::max(*modseq, *f->ModSeq);
    ServerMessage m;
    m.UID = f->UID;
    m.Modseq = f->ModSeq.value_or(0);
    m.Flags = std::move(f->Flags);
    for (const auto& fl : m.Flags) {
      if (fl == "\\Seen") m.Seen = true;
      if (fl == "\\Flagged") m.Flagged = true;
    }
    out.push_back(std::move(m));
  }
  return out;
}

// A remembered state's messages to bring up to date: taken when no
// answer shares them any more, copied otherwise.
std::vector<ServerMessage> TakeState(std::shared_ptr<std::vector<ServerMessage>>& state) {
  if (!state) return {};
  if (state.use_count() == 1) return std::move(*state);
  return *state;
}

}  // namespace

Command Client::selectCommand(const std::string& mailbox, bool read_only, bool condstore) {
  Command cmd(read_only ? "EXAMINE" : "SELECT");
  cmd.Mailbox(mailbox);
  if (condstore) cmd.Raw("(CONDSTORE)");
  return cmd;
}

Result<Client::Selection> Client::Select(const Context& ctx, const std::string& mailbox, bool read_only,
                                         bool condstore) {
  (void)ctx;
  if (!conn_) return Fail(kNotConnected);
  open_.reset();  // a selection closes the open mailbox, a failed one too
  selected_.clear();
  ++selections_;
  LP_ASSIGN_WRAP(auto r, Exec(selectCommand(mailbox, read_only, condstore), false), fmt::format("select {}", mailbox));
  return takeSelection(mailbox, r, read_only);
}

Client::Liveness Client::liveness() const {
  if (!conn_) return {};
  return Liveness{conn_->commands_sent(), conn_->replies_read(), conn_->turns(), conn_->last_reply(), conn_->broken()};
}

void Client::answerWithin(std::chrono::milliseconds d) {
  if (!conn_) return;
  conn_->AnswerBy(d.count() > 0 ? std::optional(std::chrono::steady_clock::now() + d) : std::nullopt);
}

Client::Selection Client::takeSelection(const std::string& mailbox, const Reply& r, bool read_only) {
  selected_ = mailbox;
  Selection sel;
  auto take = [&](const Response& resp) {
    if (resp.IsStatus()) {
      if (resp.Code == "UIDVALIDITY" && !resp.CodeArgs.empty()) {
        sel.Uidvalidity = static_cast<uint32_t>(resp.CodeArgs[0].Number().value_or(0));
      } else if (resp.Code == "UIDNEXT" && !resp.CodeArgs.empty()) {
        sel.Uidnext = static_cast<uint32_t>(resp.CodeArgs[0].Number().value_or(0));
      } else if (resp.Code == "HIGHESTMODSEQ" && !resp.CodeArgs.empty()) {
        sel.HighestModseq = resp.CodeArgs[0].Number().value_or(0);
      } else if (resp.Code == "PERMANENTFLAGS" && !resp.CodeArgs.empty() && resp.CodeArgs[0].IsList()) {
        sel.HasPermanentFlags = true;
        for (const Value& f : resp.CodeArgs[0].List) sel.PermanentFlags.push_back(f.Text);
      } else if (resp.Code == "READ-ONLY") {
        sel.ReadOnly = true;
      }
      return;
    }
    if (resp.NumberedName() == "EXISTS") sel.Exists = static_cast<uint32_t>(*resp.NumberedValue());
  };
  for (const Response& u : r.Untagged) take(u);
  take(r.Status);
  if (read_only) open_ = OpenMailbox{mailbox, sel, {}, std::nullopt, false, false, std::nullopt};
  return sel;
}

Result<Client::Selection> Client::examineWithState(const Context& ctx, const std::string& mailbox) {
  const bool condstore = HasCap("CONDSTORE");
  // A state this connection read of the mailbox before is brought up to
  // date by what changed since, which the selection has to tell first.
  if (std::any_of(known_states_.begin(), known_states_.end(), [&](const KnownState& k) { return k.Mailbox == mailbox; }))
    return Select(ctx, mailbox, true, condstore);
  open_.reset();  // a selection closes the open mailbox, a failed one too
  selected_.clear();
  ++selections_;
  // The server runs them in order: the FETCH reads the mailbox the
  // EXAMINE opened, or fails when it could not be opened.
  const std::string what = fmt::format("select {}", mailbox);
  LP_ASSIGN_WRAP(std::string selTag, conn_->Send(selectCommand(mailbox, true, condstore)), what);
  auto stateTag = conn_->Send(Command("FETCH").Raw("1:*").Raw(condstore ? "(UID FLAGS MODSEQ)" : "(UID FLAGS)"));
  auto selected = followed(conn_->Receive(selTag, false));
  // Read even when the selection failed, so that the stream stays in step.
  std::optional<Result<Reply>> read;
  if (stateTag) read = conn_->Receive(*stateTag);
  if (!selected) return FailWrap(what, selected.error());
  Selection sel = takeSelection(mailbox, *selected, true);
  if (!stateTag) return FailWrap("fetch state", stateTag.error());
  if (!*read) {
    // Refused (1:* of an empty mailbox, MODSEQ of a mailbox without it):
    // the state read asks on its own. A broken connection fails here.
    if (conn_->broken()) return FailWrap("fetch state", read->error());
    return sel;
  }
  Reply r = std::move(**read);
  auto state = ServerMessagesOf(r);
  // What the answer said of the mailbox (a message that came meanwhile)
  // is taken in as for any command.
  LP_IGNORE(followed(Result<Reply>(std::move(r))), "the reply was a success");
  // Kept for a mailbox with messages whose MODSEQ came as its selection
  // promised; otherwise the state read asks again as it would have.
  if (state && open_ && open_->Sel.Exists != 0 && (sel.HighestModseq != 0) == condstore)
    open_->FreshState = std::move(*state);
  return open_ ? open_->Sel : sel;
}

Result<Client::Selection> Client::ensureExamined(const Context& ctx, const std::string& mailbox, bool condstore) {
  if (open_ && open_->Mailbox == mailbox) return open_->Sel;
  return Select(ctx, mailbox, true, condstore);
}

Result<SharedServerState> Client::refreshOpenState(const std::string& mailbox, uint64_t& mark) {
  SharedServerState none;
  auto known = std::find_if(known_states_.begin(), known_states_.end(),
                            [&](const KnownState& k) { return k.Mailbox == mailbox; });
  if (!open_ || open_->Mailbox != mailbox || known == known_states_.end() || known->Modseq == 0 ||
      known->Uidvalidity != open_->Sel.Uidvalidity)
    return none;
  // The NOOP brings the open mailbox's view (and its count) up to date,
  // unless it was selected just now; CHANGEDSINCE then answers every change
  // the view holds since the known state, each with its MODSEQ, and any
  // later change gets a higher one.
  if (!std::exchange(open_->Fresh, false)) LP_TRY_WRAP(Exec(Command("NOOP")), "fetch state");
  if (!open_) return none;
  Selection sel = open_->Sel;
  // Taken out while it is brought up to date: a failure on the way leaves
  // nothing half merged for the next read.
  KnownState base = std::move(*known);
  known_states_.erase(known);
  std::vector<ServerMessage> state;
  uint64_t seen = base.Modseq;
  bool moved = base.Messages->size() != sel.Exists;
  if (sel.Exists != 0) {
    LP_ASSIGN(state, changedState(TakeState(base.Messages), base.Modseq, sel, true, &seen, &moved));
  }
  if (!open_) return none;  // the server spoke against the mailbox on the way
  sel.HighestModseq = seen;
  auto shared = std::make_shared<std::vector<ServerMessage>>(std::move(state));
  mark = rememberState(mailbox, sel, shared, moved ? 0 : base.Mark);
  // The page fetched ahead holds what the server holds only while nothing
  // changed since it was fetched.
  if (auto& ahead = open_->Ahead) {
    if (mark != 0 && ahead->Mark == mark) {
      ahead->Vouched = true;
    } else {
      ahead.reset();
    }
  }
  return SharedServerState(std::move(shared));
}

Status Client::ServerState(const Context& ctx, const std::string& mailbox, std::vector<ServerMessage>& out,
                           uint32_t& uidvalidity, uint64_t* mark) {
  out.clear();
  SharedServerState state;
  LP_TRY(ServerState(ctx, mailbox, state, uidvalidity, mark));
  out = *state;
  return Ok();
}

Status Client::ServerState(const Context& ctx, const std::string& mailbox, SharedServerState& out,
                           uint32_t& uidvalidity, uint64_t* mark) {
  out.reset();
  uidvalidity = 0;
  uint64_t ignored = 0;
  uint64_t& answered = mark ? *mark : ignored;
  answered = 0;
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  if (open_ && open_->Mailbox == mailbox) {
    uint32_t openValidity = open_->Sel.Uidvalidity;
    LP_ASSIGN(auto kept, refreshOpenState(mailbox, answered));
    if (kept) {
      uidvalidity = openValidity;
      out = std::move(kept);
      if (open_ && open_->Mailbox == mailbox) open_->StateRead = true;
      return Ok();
    }
  }
  // A selection made just before (the sync's own EXAMINE) is not made again.
  Selection sel;
  std::optional<std::vector<ServerMessage>> sent;
  if (open_ && open_->Mailbox == mailbox && open_->Fresh) {
    open_->Fresh = false;
    sel = open_->Sel;
    sent = std::exchange(open_->FreshState, std::nullopt);
  } else {
    LP_ASSIGN(sel, Select(ctx, mailbox, true, HasCap("CONDSTORE")));
  }
  uidvalidity = sel.Uidvalidity;
  auto known = std::find_if(known_states_.begin(), known_states_.end(), [&](const KnownState& k) {
    return k.Mailbox == mailbox && k.Uidvalidity == sel.Uidvalidity && k.Modseq != 0 && sel.HighestModseq != 0;
  });
  auto answer = [&](std::vector<ServerMessage> state, uint64_t keptMark) -> Status {
    auto shared = std::make_shared<std::vector<ServerMessage>>(std::move(state));
    out = shared;
    answered = rememberState(mailbox, sel, std::move(shared), keptMark);
    if (open_ && open_->Mailbox == mailbox) open_->StateRead = true;
    return Ok();
  };
  if (sel.Exists == 0) return answer({}, 0);
  // The state read that went right behind the selection.
  if (sent) return answer(std::move(*sent), 0);
  if (known != known_states_.end()) {
    // Taken out while it is brought up to date: a failure on the way
    // leaves nothing half merged for the next read.
    KnownState base = std::move(*known);
    known_states_.erase(known);
    bool moved = false;
    LP_ASSIGN(auto state, changedState(TakeState(base.Messages), base.Modseq, sel, false, nullptr, &moved));
    return answer(std::move(state), moved ? 0 : base.Mark);
  }
  // With CONDSTORE each message's MODSEQ comes too, so that a sync can tell
  // what changed after its folder's mark.
  LP_ASSIGN_WRAP(auto r, Exec(Command("FETCH").Raw("1:*").Raw(sel.HighestModseq != 0 ? "(UID FLAGS MODSEQ)" : "(UID FLAGS)")),
                 "fetch state");
  LP_ASSIGN(auto state, ServerMessagesOf(r));
  return answer(std::move(state), 0);
}

Result<std::vector<ServerMessage>> Client::changedState(std::vector<ServerMessage> state, uint64_t modseq,
                                                        const Selection& sel, bool ask, uint64_t* seen,
                                                        bool* moved) {
  auto byUID = [](const ServerMessage& m, uint32_t uid) { return m.UID < uid; };
  // What a message count says a command may have changed on the way.
  uint32_t exists = sel.Exists;
  auto follow = [&](const Reply& r) {
    for (const Response& u : r.Untagged) {
      if (u.NumberedName() == "EXISTS") exists = static_cast<uint32_t>(*u.NumberedValue());
      if (u.NumberedName() == "EXPUNGE" && exists > 0) --exists;
    }
  };
  if (ask || sel.HighestModseq != modseq) {
    LP_ASSIGN_WRAP(auto r,
                   Exec(Command("FETCH").Raw("1:*").Raw("(UID FLAGS)").Raw(
                       fmt::format("(CHANGEDSINCE {})", modseq))),
                   "fetch state");
    follow(r);
    LP_ASSIGN(auto changed, ServerMessagesOf(r, seen));
    if (moved && !changed.empty()) *moved = true;
    // A later answer for a UID replaces an earlier one.
    std::vector<ServerMessage> fresh;
    for (auto& m : changed) {
      auto it = std::lower_bound(state.begin(), state.end(), m.UID, byUID);
      if (it != state.end() && it->UID == m.UID) {
        *it = std::move(m);
      } else {
        fresh.push_back(std::move(m));
      }
    }
    auto ascending = [](const ServerMessage& a, const ServerMessage& b) { return a.UID < b.UID; };
    std::stable_sort(fresh.begin(), fresh.end(), ascending);
    auto known_end = static_cast<std::ptrdiff_t>(state.size());
    for (auto& m : fresh) {
      if (state.size() > static_cast<size_t>(known_end) && state.back().UID == m.UID) {
        state.back() = std::move(m);
      } else {
        state.push_back(std::move(m));
      }
    }
    std::inplace_merge(state.begin(), state.begin() + known_end, state.end(), ascending);
  }
  // Every message there is known or came as changed; with as many as the
  // server counts, none of the known ones vanished.
  if (state.size() != exists) {
    if (moved) *moved = true;
    LP_ASSIGN_WRAP(auto uids, UIDSearch("ALL"), "fetch state");
    std::sort(uids.begin(), uids.end());
    std::erase_if(state, [&](const ServerMessage& m) { return !std::binary_search(uids.begin(), uids.end(), m.UID); });
  }
  return state;
}

uint64_t Client::rememberState(const std::string& mailbox, const Selection& sel,
                               std::shared_ptr<std::vector<ServerMessage>> state, uint64_t mark) {
  // Marks are unique across connections, so no two answers that may differ
  // ever share one.
  static std::atomic<uint64_t> lastMark{0};
  std::erase_if(known_states_, [&](const KnownState& k) { return k.Mailbox == mailbox; });
  if (sel.HighestModseq == 0) return 0;
  if (mark == 0) mark = ++lastMark;
  if (known_states_.size() >= kKnownStates) known_states_.erase(known_states_.begin());
  known_states_.push_back(KnownState{mailbox, sel.Uidvalidity, sel.HighestModseq, std::move(state), mark});
  return mark;
}

bool SelectableFlags(const std::vector<std::string>& flags) {
  return std::none_of(flags.begin(), flags.end(), [](const std::string& f) {
    return EqualFoldASCII(f, "\\Noselect") || EqualFoldASCII(f, "\\NonExistent");
  });
}

Result<std::vector<MailboxInfo>> Client::ListMailboxes(const Context& ctx) {
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  LP_ASSIGN_WRAP(auto r, Exec(Command("LIST").Raw("\"\"").Raw("\"*\"")), "list mailboxes");
  std::vector<MailboxInfo> out;
  for (const Response& u : r.Untagged) {
    if (u.DataName() != "LIST" || u.Data.size() < 4) continue;
    MailboxInfo mi;
    if (u.Data[1].IsList()) {
      for (const Value& f : u.Data[1].List) mi.Flags.push_back(f.Text);
    }
    if (!u.Data[2].IsNil()) mi.Delimiter = u.Data[2].Text.substr(0, 1);
    mi.Name = DecodeMailboxName(u.Data[3].Text);
    out.push_back(std::move(mi));
  }
  return out;
}

Result<Namespaces> Client::ListNamespaces(const Context& ctx) {
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  Namespaces out;
  if (!HasCap("NAMESPACE") && !HasCap("IMAP4REV2")) return out;
  LP_ASSIGN_WRAP(auto r, Exec(Command("NAMESPACE")), "namespace");
  for (const Response& u : r.Untagged) {
    if (u.DataName() != "NAMESPACE" || u.Data.size() < 4) continue;
    std::vector<std::string>* kinds[] = {&out.Personal, &out.OtherUsers, &out.Shared};
    for (size_t k = 0; k < 3; ++k) {
      const Value& list = u.Data[k + 1];
      if (!list.IsList()) continue;
      for (const Value& ns : list.List) {
        if (ns.IsList() && !ns.List.empty()) kinds[k]->push_back(DecodeMailboxName(ns.List[0].Text));
      }
    }
  }
  return out;
}

Status Client::UnseenCounts(const Context& ctx, const std::vector<std::string>& mailboxes,
                            std::map<std::string, uint32_t>& out) {
  if (!conn_) return Fail(kNotConnected);
  for (const std::string& name : mailboxes) {
    {
      auto guard = applyDeadline(ctx);
      auto r = Exec(Command("STATUS").Mailbox(name).Raw("(UNSEEN)"));
      if (r) {
        for (const Response& u : r->Untagged) {
          if (u.DataName() != "STATUS" || u.Data.size() < 3 || !u.Data[2].IsList()) continue;
          const auto& items = u.Data[2].List;
          for (size_t i = 0; i + 1 < items.size(); i += 2) {
            if (items[i].AtomIs("UNSEEN")) {
              if (auto n = items[i + 1].Number()) out[name] = static_cast<uint32_t>(*n);
            }
          }
        }
      }
    }
    if (auto e = ctx.Err()) return Fail(*e);
    if (conn_->broken()) return Fail(*conn_->broken_error());
  }
  return Ok();
}

namespace {

// The values of "* STATUS name (...)" answers, by decoded mailbox name.
void takeStatuses(const Reply& r, std::map<std::string, FolderStatus>& out) {
  for (const Response& u : r.Untagged) {
    if (u.DataName() != "STATUS" || u.Data.size() < 3 || !u.Data[2].IsList()) continue;
    FolderStatus st;
    const auto& items = u.Data[2].List;
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
      auto n = items[i + 1].Number();
      if (!n) continue;
      if (items[i].AtomIs("MESSAGES")) st.Messages = static_cast<uint32_t>(*n);
      if (items[i].AtomIs("UIDNEXT")) st.UIDNext = static_cast<uint32_t>(*n);
      if (items[i].AtomIs("UIDVALIDITY")) st.UIDValidity = static_cast<uint32_t>(*n);
      if (items[i].AtomIs("UNSEEN")) st.Unseen = static_cast<uint32_t>(*n);
      if (items[i].AtomIs("HIGHESTMODSEQ")) st.HighestModseq = *n;
    }
    std::string name = DecodeMailboxName(u.Data[1].Text);
    if (EqualFoldASCII(name, "INBOX")) name = "INBOX";
    out[name] = st;
  }
}

}  // namespace

Status Client::FolderStatuses(const Context& ctx, const std::vector<std::string>& mailboxes,
                              std::map<std::string, FolderStatus>& out) {
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  const char* items = HasCap("CONDSTORE") ? "(MESSAGES UIDNEXT UIDVALIDITY UNSEEN HIGHESTMODSEQ)"
                                          : "(MESSAGES UIDNEXT UIDVALIDITY UNSEEN)";
  // Where the server lists with STATUS (RFC 5819), one LIST answers for
  // every folder at once: one command instead of one a folder. A folder it
  // does not answer for (gone, in a namespace "*" does not reach) is asked
  // on its own below.
  std::vector<std::string> rest;
  const std::vector<std::string>* ask = &mailboxes;
  if (mailboxes.size() > 1 && HasCap("LIST-STATUS")) {
    auto r = Exec(Command("LIST").Raw("\"\"").Raw("\"*\"").Raw("RETURN").Raw(std::string("(STATUS ") + items + ")"));
    if (r) {
      std::map<std::string, FolderStatus> all;
      takeStatuses(*r, all);
      for (const std::string& name : mailboxes) {
        auto it = all.find(EqualFoldASCII(name, "INBOX") ? std::string("INBOX") : name);
        if (it != all.end()) {
          out[name] = it->second;
        } else {
          rest.push_back(name);
        }
      }
      ask = &rest;
    } else if (!r.error().Is(kServerNo) && !r.error().Is(kServerBad)) {
      // A server that refuses the form it offers is asked folder by folder.
      return Fail(Error::Wrap("list status", r.error()));
    }
  }
  // A refused mailbox (gone since the list was read) is left out; any
  // other failure ends the run.
  auto take = [&](Result<Reply> r) -> Status {
    if (r) {
      takeStatuses(*r, out);
      return Ok();
    }
    if (r.error().Is(kServerNo) || r.error().Is(kServerBad)) return Ok();
    return Fail(r.error());
  };
  std::vector<std::string> tags;
  std::vector<const std::string*> alone;  // names that need a literal: sent one at a time
  for (const std::string& name : *ask) {
    Command cmd = Command("STATUS").Mailbox(name).Raw(items);
    if (std::any_of(cmd.pieces().begin(), cmd.pieces().end(), [](const auto& p) { return p.HasLiteral; })) {
      alone.push_back(&name);
      continue;
    }
    if (open_) open_->StateRead = false;
    LP_ASSIGN_WRAP(auto tag, conn_->Send(cmd), "status");
    tags.push_back(std::move(tag));
  }
  for (const auto& tag : tags) LP_TRY_WRAP(take(followed(conn_->Receive(tag))), "status");
  for (const std::string* name : alone) LP_TRY_WRAP(take(Exec(Command("STATUS").Mailbox(*name).Raw(items))), "status");
  return Ok();
}

Status Client::leaveSelectionUnder(const std::string& name) {
  if (selected_.size() < name.size() || name.empty()) return Ok();
  // A server may end the session when the mailbox it has selected is
  // deleted or renamed, or one above it is (Dovecot: "Selected mailbox was
  // deleted, have to disconnect"; after a rename every later command gets
  // "IMAP session state is inconsistent"): leave it first. Any name the
  // selected one begins with counts, whatever the delimiter and letter case
  // (INBOX has none): leaving a selection that could have stayed costs one
  // round trip, the next command selects again.
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (size_t i = 0; i < name.size(); ++i)
    if (fold(static_cast<unsigned char>(selected_[i])) != fold(static_cast<unsigned char>(name[i]))) return Ok();
  bool examined = open_ && open_->Mailbox == selected_;
  open_.reset();
  if (HasCap("UNSELECT")) {
    LP_TRY(Exec(Command("UNSELECT")));  // expunges nothing
  } else {
    // CLOSE expunges what a read-write selection holds marked deleted, and
    // a renamed mailbox keeps those messages: examine it first (a change
    // of selection expunges nothing), then CLOSE the read-only selection.
    if (!examined) LP_TRY(Exec(Command("EXAMINE").Mailbox(selected_)));
    LP_TRY(Exec(Command("CLOSE")));
  }
  selected_.clear();
  return Ok();
}

Status Client::CreateMailbox(const Context& ctx, const std::string& name) {
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  LP_TRY_WRAP(Exec(Command("CREATE").Mailbox(name)), fmt::format("create {}", name));
  return Ok();
}

Status Client::RenameMailbox(const Context& ctx, const std::string& from, const std::string& to) {
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  LP_TRY_WRAP(leaveSelectionUnder(from), fmt::format("rename {}", from));
  LP_TRY_WRAP(Exec(Command("RENAME").Mailbox(from).Mailbox(to)), fmt::format("rename {}", from));
  return Ok();
}

Status Client::DeleteMailbox(const Context& ctx, const std::string& name) {
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  LP_TRY_WRAP(leaveSelectionUnder(name), fmt::format("delete {}", name));
  LP_TRY_WRAP(Exec(Command("DELETE").Mailbox(name)), fmt::format("delete {}", name));
  return Ok();
}

Status Client::AppendWithFlags(const Context& ctx, const std::string& mailbox, std::string_view raw,
                               std::chrono::system_clock::time_point date, const std::vector<std::string>& flags,
                               AppendUID* uid) {
  if (!conn_) return Fail(kNotConnected);
  if (raw.empty()) return Fail("empty message");
  auto guard = applyDeadline(ctx);
  Command cmd("APPEND");
  cmd.Mailbox(mailbox);
  std::string fl = "(";
  for (size_t i = 0; i < flags.size(); ++i) {
    if (i) fl += ' ';
    fl += flags[i];
  }
  fl += ')';
  cmd.Raw(fl);
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
  if (secs > 0) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm local{};
    localtime_r(&t, &local);
    cmd.Raw(Quote(FormatInternalDate(secs, static_cast<int>(local.tm_gmtoff / 60))));
  }
  cmd.LiteralInPlace(raw);
  LP_ASSIGN_WRAP(auto r, Exec(cmd), fmt::format("append {}", mailbox));
  if (uid && r.Status.Code == "APPENDUID" && r.Status.CodeArgs.size() >= 2) {
    uid->UIDValidity = static_cast<uint32_t>(r.Status.CodeArgs[0].Number().value_or(0));
    uid->UID = static_cast<uint32_t>(r.Status.CodeArgs[1].Number().value_or(0));
  }
  return Ok();
}

bool Client::SupportsIdle(const Context& ctx) {
  if (!conn_) return false;
  auto guard = applyDeadline(ctx);
  return HasCap("IDLE") || HasCap("IMAP4REV2");
}

Result<uint32_t> Client::SelectReadOnly(const Context& ctx, const std::string& mailbox) {
  if (!conn_) return Fail(kNotConnected);
  auto guard = applyDeadline(ctx);
  LP_ASSIGN(Selection sel, Select(ctx, mailbox, true));
  return sel.Exists;
}

Status Client::IdleWait(const Context& ctx) {
  if (!conn_) return Fail(kNotConnected);
  open_.reset();  // the count changes under IDLE without this client following it
  for (;;) {
    // One round lasts until the renewal time; the caller's context (its
    // cancellation, its deadline if any) ends the wait at once.
    Context round = ctx.WithTimeout(IdleRenew);
    Result<Response> r = Fail("idle ended");
    {
      auto guard = applyDeadline(round);
      if (auto st = conn_->StartIdle(); !st) {
        if (auto e = ctx.Err()) return Fail(*e);
        return FailWrap("idle", st.error());
      }
      r = conn_->ReadIdleReply(true);
    }
    if (r) return Fail("idle ended");
    if (auto e = ctx.Err()) {
      // Closed by the owner: end the IDLE without waiting for its reply.
      conn_->MarkBroken(*e);
      if (net::Conn* nc = conn_->conn()) {
        nc->SetDeadline(net::Conn::Clock::now() + std::chrono::milliseconds(200));
        LP_IGNORE(nc->Write("DONE\r\n"), "the connection is already broken; the first error is reported");
        nc->SetDeadline(std::nullopt);
      }
      return Fail(*e);
    }
    if (r.error().Is(net::kTimeout) && !conn_->broken()) {
      // Renewal: end this IDLE, take its reply, start the next one.
      Context renew = ctx.WithTimeout(IdleAnswer);
      auto guard = applyDeadline(renew);
      if (auto st = conn_->SendDone(); !st) return Fail(st.error());
      if (auto fin = conn_->ReadIdleReply(false); !fin) return Fail(fin.error());
      continue;
    }
    return Fail(r.error());
  }
}

}  // namespace lp::imap
