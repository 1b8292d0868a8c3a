// Drafts: the draft delete (server copy first, then the local rows), the
// Drafts-folder names, and the compose session rebuilt from a stored draft.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/drafts.h"
#include "smtp/outgoing.h"
#include "tui/runtime/msg.h"
#include "ui/compose/compose_model.h"
#include "ui/model/records.h"

namespace lp::ui {

struct Model;

struct DraftDeletedMsg {
  int64_t DraftID = 0;
  std::optional<Error> Err;
};
struct DraftsLoadedMsg {
  int64_t MailboxID = 0;
  std::vector<db::Draft> Drafts;
  std::optional<Error> Err;
};

// Deletes the draft: its server copy (when it mirrors one, 45 s limit) and
// then the local row; a failure leaves the local draft. Answers
// DraftDeletedMsg; a draft that no longer exists counts as deleted.
tui::Cmd deleteDraftCmd(Model& m, int64_t draftID);
bool isCommonDraftsName(std::string_view name);

// The compose session of a stored draft; with the queued message, its PGP
// switches come back as they were.
ComposeModel composeRestored(const Model& m, const db::Draft& d, const smtp::OutgoingMessage* queued);

// The draft record of a compose session (what an outbox row keeps to give
// the message back to compose).
db::Draft composeDraftRecord(const Model& m, const ComposeModel& c);

// The Sent folder of the configured account synced after a send (none when
// it has no Sent folder loaded).
tui::Cmd syncSentAfterSendCmd(Model& m, const std::string& accountConfigID);

}  // namespace lp::ui
