// Drafts copied to the server's Drafts folder. A draft changed since its
// last copy is appended there (flagged \Draft and \Seen) under one
// Message-ID that all its copies share; the copies it replaces are removed
// and the local draft learns the new copy's UID. A failure leaves the local
// draft as it is, still marked changed, so a later pass copies it again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "db/drafts.h"
#include "db/types.h"
#include "smtp/outgoing.h"
#include "tui/runtime/msg.h"

namespace lp::db {
class DB;
}
namespace lp::imap {
class SessionPool;
}

namespace lp::ui {

struct Model;

struct DraftMirroredMsg {
  int64_t DraftID = 0;
  int64_t MailboxID = 0;  // the folder of the draft's copy (0: none made)
  uint32_t UID = 0;
  std::string MessageID;
  bool Gone = false;  // the draft was deleted during the copy; the copy went with it
  std::optional<Error> Err;
};

// The changed drafts found by a pass over the accounts.
struct DraftsChangedMsg {
  std::vector<int64_t> DraftIDs;
  std::optional<Error> Err;
};

// Where one account's drafts are copied: its settings, its Drafts folder
// (the one flagged \Drafts first) and all its folders (a draft keeps the
// folder its copy is in).
struct DraftMirrorTarget {
  config::AccountConfig account;
  std::optional<db::Mailbox> drafts;
  std::vector<db::Mailbox> folders;
};
std::vector<DraftMirrorTarget> draftMirrorTargets(const Model& m);

// The server message of a draft: From the account, the draft's To, Cc,
// subject, references, text and attachments, the given Message-ID and date.
std::string draftMirrorRaw(const config::AccountConfig& account, const db::Draft& d, const std::string& messageID,
                           const smtp::MessageDate& date);

// The copy itself, off the loop: nothing when the draft is unchanged since
// its last copy or its account has no Drafts folder.
DraftMirroredMsg runDraftMirror(db::DB& store, imap::SessionPool& pool, int64_t draftID,
                                const std::vector<DraftMirrorTarget>& targets);

// Copies the draft when it changed; one copy of a draft at a time (asked
// again during one, it runs once more after it).
tui::Cmd mirrorDraftCmd(Model& m, int64_t draftID);
// Looks for every changed draft of the accounts and copies each.
tui::Cmd mirrorChangedDraftsCmd(Model& m);
tui::Cmd handleDraftMirrored(Model& m, const DraftMirroredMsg& r);
tui::Cmd handleDraftsChanged(Model& m, const DraftsChangedMsg& r);

}  // namespace lp::ui
