// The compose session's drafts: every change saved in the background one
// save at a time (late results of an older session or save are dropped),
// closing with the draft kept or discarded, a send parked behind a running
// save, and the drafts of a Drafts folder listed and imported from the
// server copy.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "base/error.h"
#include "db/drafts.h"
#include "db/types.h"
#include "tui/runtime/msg.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;
struct SendQueuedMsg;
struct DraftsLoadedMsg;

struct DraftSavedMsg {
  uint64_t Session = 0;
  uint64_t Revision = 0;
  int64_t DraftID = 0;
  std::optional<Error> Err;
};

// The wait after a failed draft save (a full disk, say) has ended: the
// session's edits are saved again, whether or not more came meanwhile.
struct DraftSaveRetryMsg {
  uint64_t Session = 0;
  int Failures = 0;
};

// Where one compose session's draft is written: the row id and the newest
// revision stored. Save commands and the flush at shutdown write under its
// lock, so whichever comes second updates the row the first one made, and a
// save older than what is stored writes nothing.
struct DraftSaveSlot {
  std::mutex mu;  // guards id and revision
  int64_t id = 0;
  uint64_t revision = 0;
};

// Writes the record as `revision` of the session's draft (a record without
// an id takes the slot's). A revision not newer than the stored one is
// skipped; the answer is then the stored row's id.
Result<int64_t> saveDraftInSlot(db::DB& store, DraftSaveSlot& slot, db::Draft record, uint64_t revision);

// The next compose session id of the process (never 0).
uint64_t nextDraftSession();

// Asks for a save of the open compose session; none while one runs (its
// result starts the save of the newest revision).
tui::Cmd saveDraftCmd(Model& m);
tui::Cmd startDraftSave(Model& m);
tui::Cmd handleDraftSaved(Model& m, const DraftSavedMsg& r);
tui::Cmd handleDraftSaveRetry(Model& m, const DraftSaveRetryMsg& r);
tui::Cmd closeComposeSavingDraft(Model& m);
tui::Cmd discardComposeDraft(Model& m);
// A send that arrived while a save of its session runs waits for it.
// True when it was parked.
bool parkSendBehindSave(Model& m, const SendQueuedMsg& msg);

// The account a Drafts folder's drafts are stored under: (configuration
// id, account name, account user).
std::tuple<std::string, std::string, std::string> draftIdentity(const Model& m, int64_t mailboxID);
int64_t draftsSidebarCount(const Model& m, const db::Mailbox& mb);
tui::Cmd loadDraftsCmd(Model& m, int64_t mailboxID);
// Imports the server's drafts of the folder (once per UID) and lists them.
tui::Cmd importRemoteDraftsCmd(Model& m, int64_t mailboxID);
tui::Cmd handleDraftsLoaded(Model& m, const DraftsLoadedMsg& r);
// A server draft's body: its text, else its HTML as Markdown.
std::string draftBodyText(const db::Message& msg);

}  // namespace lp::ui
