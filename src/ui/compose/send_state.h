// What the model keeps of outgoing mail: the outbox rows and the pending
// sends waiting out their undo window or schedule, the schedule dialog,
// the drafts list, the grammar preview and the personal dictionary.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "db/drafts.h"
#include "db/outbox.h"
#include "smtp/outgoing.h"
#include "tui/runtime/msg.h"
#include "tui/widgets/list.h"
#include "tui/widgets/textinput.h"
#include "tui/widgets/viewport.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/compose_send_msg.h"
#include "ui/model/records.h"

namespace lp::ui {

// The due tick of a pending send (its outbox row id).
struct CommitSendMsg {
  int64_t ID = 0;
};
// A pass over the Sent copies still to be filed (the IMAP server was out of
// reach when their messages left).
struct SentCopiesFiledMsg {
  int Filed = 0;
  int Pending = 0;
  std::string AccountConfigID;  // the account whose copies were filed; '' for all
};

// One delivery's outcome.
struct MessageSentMsg {
  bool Skipped = false;
  std::optional<Error> CleanupErr;
  std::optional<Error> Err;
  int64_t DraftID = 0;
  int64_t PendingID = 0;
  std::optional<Error> SentCopyErr;
};

// The one delivery of a pending send. Every copy of the model shares it, so
// the due tick and the quit-time flush meet here and the row is submitted
// once: a second caller waits for the first and gets the same result.
struct SendRuntime {
  std::function<MessageSentMsg()> command;
  MessageSentMsg run();

 private:
  std::once_flag once_;
  MessageSentMsg result_;
};

struct PendingSend {
  int64_t ID = 0;  // the outbox row
  config::AccountConfig Account;
  int64_t DraftID = 0;
  ComposeModel Compose;  // the session as queued; undo restores it
  int64_t Attempts = 0;
  int64_t DueAt = 0;  // Unix seconds
  bool Scheduled = false;
  bool Committing = false;
  std::shared_ptr<SendRuntime> Runtime;
};

struct OutboxState {
  std::vector<db::OutboxItem> outboxItems;
  int outboxCursor = 0;
  std::string outboxStatus;
  int64_t outboxConfirmID = 0;
  bool outboxConfirmEdit = false;  // the question is about editing, not retrying
  // A sent row whose Sent copy is not filed yet, waiting for the answer to
  // "clear anyway?"; 0 for none.
  int64_t outboxClearConfirmID = 0;
  std::vector<PendingSend> pendingSends;
  // The schedule dialog.
  tui::TextInput scheduleSendInput;
  std::string scheduleError;  // under the time field
  tui::List schedulePicker;
  bool scheduleCustom = false;
  TimePoint scheduleCalendar{};
  TimePoint scheduleDate{};
};

struct SpellDictState {
  std::vector<std::string> words;
  int cursor = 0;
  bool adding = false;
  tui::TextInput input;
  std::string message;
};

struct DraftingState {
  std::vector<db::Draft> drafts;
  // Drafts being copied to the server → whether a copy was asked for again
  // meanwhile (it runs once the one in flight is done).
  std::map<int64_t, bool> mirroring;
  std::vector<std::string> addressBook;
  // What the running or last grammar check left unchecked (put back after
  // the corrected text), and its result.
  std::string grammarChecked;
  std::string grammarRest;
  std::string grammarCorrected;
  std::string grammarQuoteSuffix;
  tui::Viewport grammarVP;
  SpellDictState spellDict;
};

}  // namespace lp::ui
