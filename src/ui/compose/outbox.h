// The outbox screen (overlay 18): the stored outbox rows with their state
// and tries, retry, take back into compose, clear sent rows; and what keeps
// the pending sends in step with the rows: rebuilding a pending send from a
// queued row, the start-up recovery, and every delivery's result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/outbox.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/send_state.h"
#include "ui/panels/manager_chrome.h"

namespace lp::ui {

struct Model;

struct OutboxSummary {
  int failed = 0, uncertain = 0, retrying = 0;
  int sentCopyPending = 0;  // sent rows whose Sent copy waits for the IMAP server
  TimePoint latest{};
};

void refreshOutbox(Model& m);
OutboxSummary summarizeOutbox(const Model& m);
tui::Cmd openOutbox(Model& m);
tui::Cmd scheduleOutbox(Model& m, int64_t id);
tui::Cmd resumeOutbox(Model& m);
tui::Cmd handleOutboxSent(Model& m, const MessageSentMsg& r);
tui::Cmd handleOutboxKey(Model& m, const tui::KeyMsg& k);
tui::Cmd retryOutbox(Model& m, int64_t id);
// Files the Sent copies still pending for an account (its configuration
// id; '' for every account) in the background; no command when none is
// pending. The sync timer and the start-up recovery call it.
tui::Cmd fileSentCopiesCmd(Model& m, const std::string& accountConfigID);
tui::Cmd handleSentCopiesFiled(Model& m, const SentCopiesFiledMsg& r);
std::string renderOutbox(const Model& m, int width, int height, const ManagerChrome& chrome);

// The configured sender of a row as the configuration holds it now: by
// configuration id, else name and user (mailapp::OutboxAccount).
std::optional<config::AccountConfig> outboxSender(const Model& m, const db::OutboxItem& row);
// The PGP switches a queued message was protected with.
void restorePGPSwitches(ComposeModel& c, const smtp::OutgoingMessage& msg);

}  // namespace lp::ui
