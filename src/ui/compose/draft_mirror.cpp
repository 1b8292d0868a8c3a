#include "ui/compose/draft_mirror.h"

#include <algorithm>
#include <chrono>

#include "base/utf8.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/session_pool.h"
#include "mime/address.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/draft_save.h"
#include "ui/compose/send_state.h"
#include "ui/list/list_record.h"
#include "ui/model/list_state.h"
#include "ui/model/model.h"
#include "ui/panels/overlays.h"
#include "ui/sync/accounts.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {

namespace {

constexpr auto kMirrorDeadline = std::chrono::seconds(45);

// The items of an address header as typed: each parsed address in its
// written form, else the whole text as one item (a half-typed list is kept).
std::vector<std::string> headerItems(const std::string& text) {
  const std::string t = TrimSpace(text);
  if (t.empty()) return {};
  auto list = mime::ParseAddressList(t);
  if (!list || list->empty()) return {t};
  std::vector<std::string> out;
  for (const auto& a : *list) out.push_back(mime::FormatAddress(a));
  return out;
}

std::string oneLine(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

const DraftMirrorTarget* targetOf(const std::vector<DraftMirrorTarget>& targets, const db::Draft& d) {
  for (const auto& t : targets) {
    if (!d.AccountConfigID.empty() ? t.account.ID == d.AccountConfigID
                                   : t.account.Name == d.AccountName && t.account.User == d.AccountUser)
      return &t;
  }
  return nullptr;
}

// The folder the draft's copy goes to: the one holding its copy now, else
// the account's Drafts folder.
std::optional<db::Mailbox> folderOf(const DraftMirrorTarget& t, const db::Draft& d) {
  if (d.MailboxID != 0) {
    for (const auto& mb : t.folders)
      if (mb.ID == d.MailboxID) return mb;
  }
  return t.drafts;
}

// A Message-ID as the message store keeps it: without its angle brackets
// (the form drafts imported from the server carry too).
std::string bareMessageID(std::string_view id) {
  std::string t = TrimSpace(id);
  if (t.size() >= 2 && t.front() == '<' && t.back() == '>') t = t.substr(1, t.size() - 2);
  return t;
}

bool composeHolds(const Model& m, int64_t draftID) {
  return (m.overlay == Overlay::kCompose || m.overlay == Overlay::kSaveDraftConfirm) && m.compose->draftID == draftID;
}

}  // namespace

std::vector<DraftMirrorTarget> draftMirrorTargets(const Model& m) {
  std::vector<DraftMirrorTarget> out;
  for (const auto& a : m.sync->accounts) {
    auto cfg = accountConfigFor(m.cfg.Accounts, a);
    if (!cfg || TrimSpace(cfg->IMAPHost).empty()) continue;
    DraftMirrorTarget t;
    t.account = *cfg;
    const auto flagged = [](const db::Mailbox& mb) {
      return std::any_of(mb.Flags.begin(), mb.Flags.end(),
                         [](const std::string& f) { return EqualFoldASCII(f, "\\Drafts"); });
    };
    for (const auto& mb : m.sync->mailboxes) {
      if (mb.AccountID != a.ID) continue;
      t.folders.push_back(mb);
      if (isDraftsMailbox(mb) && (!t.drafts || (flagged(mb) && !flagged(*t.drafts)))) t.drafts = mb;
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::string draftMirrorRaw(const config::AccountConfig& account, const db::Draft& d, const std::string& messageID,
                           const smtp::MessageDate& date) {
  smtp::OutgoingMessage om;
  om.To = headerItems(d.To);
  om.CC = headerItems(d.CC);
  om.Subject = oneLine(d.Subject);
  om.Body = d.BodyText;
  om.InReplyTo = d.InReplyTo;
  om.References = d.References;
  for (const auto& a : d.Attachments) om.Attachments.push_back({oneLine(a.Filename), a.Data, a.ContentType});
  om.Date = date;
  om.MessageID = messageID;
  std::string raw = smtp::BuildRaw(account, om);
  // A draft may have no recipient yet: no empty To field then.
  if (om.To.empty()) {
    if (size_t at = raw.find("\r\nTo: \r\n"); at != std::string::npos) raw.erase(at, 6);
  }
  return raw;
}

DraftMirroredMsg runDraftMirror(db::DB& store, imap::SessionPool& pool, int64_t draftID,
                                const std::vector<DraftMirrorTarget>& targets) {
  DraftMirroredMsg out;
  out.DraftID = draftID;
  auto d = store.GetDraft(draftID);
  if (!d) {
    if (d.error().Is(db::kDraftNotFound)) {
      out.Gone = true;
    } else {
      out.Err = d.error();
    }
    return out;
  }
  out.MailboxID = d->MailboxID;
  out.UID = d->RemoteUID;
  out.MessageID = d->RemoteMessageID;
  if (!d->Dirty) return out;
  const DraftMirrorTarget* target = targetOf(targets, *d);
  if (!target) return out;
  const std::optional<db::Mailbox> folder = folderOf(*target, *d);
  if (!folder) return out;
  const config::AccountConfig& account = target->account;

  auto messageID =
      store.ClaimDraftMessageID(draftID, bareMessageID(smtp::newMessageID(smtp::AccountSender(account))));
  if (!messageID) {
    if (messageID.error().Is(db::kDraftNotFound)) {
      out.Gone = true;
    } else {
      out.Err = messageID.error();
    }
    return out;
  }
  const smtp::MessageDate date = smtp::MessageDate::Now();
  *messageID = bareMessageID(*messageID);
  const std::string raw = draftMirrorRaw(account, *d, "<" + *messageID + ">", date);
  const uint32_t knownValidity = store.MailboxUIDValidity(folder->ID).value_or(0);
  // The copy the draft names now goes with the others once the new one is
  // in, but only while the folder's UIDs still mean what they meant then.
  const uint32_t oldUID = d->MailboxID == folder->ID ? d->RemoteUID : 0;

  const Context ctx = Context::Background().WithTimeout(kMirrorDeadline);
  uint32_t validity = 0;
  uint32_t newUID = 0;
  std::vector<uint32_t> replaced;
  std::optional<Error> cleanupErr;
  Status st = pool.Do(ctx, account, [&](imap::Client& c) -> Status {
    imap::AppendUID au;
    LP_TRY(c.AppendWithFlags(ctx, folder->Name, raw, std::chrono::system_clock::now(), {"\\Draft", "\\Seen"}, &au));
    // Every copy carries the draft's Message-ID: the newest (highest UID)
    // is the one just made, the others are earlier copies of this draft.
    auto found = c.UIDsWithHeader(ctx, folder->Name, "Message-ID", *messageID, validity);
    if (!found) {
      if (au.UID == 0) return std::unexpected(found.error());
      newUID = au.UID;
      cleanupErr = found.error();
      return {};
    }
    newUID = au.UID != 0 && au.UIDValidity == validity ? au.UID : (found->empty() ? 0 : found->back());
    if (newUID == 0) return Fail("the copy just appended is not in the folder");
    for (uint32_t u : *found)
      if (u != newUID) replaced.push_back(u);
    if (oldUID != 0 && oldUID != newUID && knownValidity == validity &&
        std::find(replaced.begin(), replaced.end(), oldUID) == replaced.end())
      replaced.push_back(oldUID);
    if (replaced.empty()) return {};
    if (auto del = c.DeleteMessages(imap::WithUIDValidity(ctx, folder->Name, validity), folder->Name, replaced);
        !del) {
      cleanupErr = del.error();
      replaced.clear();
    }
    return {};
  });
  if (!st) {
    // Without a copy, or without knowing which one it is, the draft stays
    // changed; a copy made all the same carries its Message-ID, so the next
    // copy replaces it and an import does not take it for another draft.
    out.Err = st.error();
    return out;
  }
  auto marked = store.MarkDraftMirrored(*d, folder->ID, newUID, *messageID);
  if (!marked) {
    out.Err = marked.error();
    return out;
  }
  if (!*marked) {
    // Sent or discarded during the copy: the copy goes too.
    out.Gone = true;
    Status del = pool.Do(ctx, account, [&](imap::Client& c) {
      return c.DeleteMessages(imap::WithUIDValidity(ctx, folder->Name, validity), folder->Name, {newUID});
    });
    if (!del) out.Err = del.error();
    return out;
  }
  for (uint32_t u : replaced) {
    if (auto del = store.DeleteMessageByUID(folder->ID, u); !del && !cleanupErr) cleanupErr = del.error();
  }
  out.MailboxID = folder->ID;
  out.UID = newUID;
  out.MessageID = *messageID;
  out.Err = cleanupErr;
  return out;
}

tui::Cmd mirrorDraftCmd(Model& m, int64_t draftID) {
  if (draftID == 0 || !m.db || !m.sessions) return {};
  auto& running = m.drafting->mirroring;
  if (auto it = running.find(draftID); it != running.end()) {
    it->second = true;
    return {};
  }
  running[draftID] = false;
  return [draftID, store = m.db, pool = m.sessions, targets = draftMirrorTargets(m)]() -> tui::Msg {
    return runDraftMirror(*store, *pool, draftID, targets);
  };
}

tui::Cmd mirrorChangedDraftsCmd(Model& m) {
  if (!m.db || !m.sessions) return {};
  return [store = m.db, targets = draftMirrorTargets(m)]() -> tui::Msg {
    DraftsChangedMsg out;
    for (const auto& t : targets) {
      if (!t.drafts) continue;
      auto list = store->ListDrafts(t.account.ID, t.account.Name, t.account.User);
      if (!list) {
        out.Err = list.error();
        continue;
      }
      for (const auto& d : *list)
        if (d.Dirty) out.DraftIDs.push_back(d.ID);
    }
    return out;
  };
}

tui::Cmd handleDraftsChanged(Model& m, const DraftsChangedMsg& r) {
  std::vector<tui::Cmd> cmds;
  for (int64_t id : r.DraftIDs) {
    // The draft open in compose is copied when compose closes.
    if (composeHolds(m, id) || m.drafting->mirroring.contains(id)) continue;
    cmds.push_back(mirrorDraftCmd(m, id));
  }
  return tui::Batch(std::move(cmds));
}

tui::Cmd handleDraftMirrored(Model& m, const DraftMirroredMsg& r) {
  bool again = false;
  if (auto it = m.drafting->mirroring.find(r.DraftID); it != m.drafting->mirroring.end()) {
    again = it->second;
    m.drafting->mirroring.erase(it);
  }
  // A compose reopened on the draft during the copy keeps the new copy's
  // link, so its saves do not name the replaced one.
  if (r.UID != 0 && !r.Gone && composeHolds(m, r.DraftID)) {
    m.compose->remoteMailboxID = r.MailboxID;
    m.compose->remoteUID = r.UID;
    m.compose->remoteMessageID = r.MessageID;
  }
  std::vector<tui::Cmd> cmds;
  if (again && !r.Gone) cmds.push_back(mirrorDraftCmd(m, r.DraftID));
  if (r.Err) cmds.push_back(m.statusAndClear("draft kept here; copying it to the server failed: " + r.Err->text(), true));
  m.refreshDraftCounts();
  if (m.selectedDraftsMailbox()) {
    if (const db::Mailbox* mb = m.selectedMailbox()) cmds.push_back(loadDraftsCmd(m, mb->ID));
  }
  return tui::Batch(std::move(cmds));
}

}  // namespace lp::ui
