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
std::string renderOutbox(const Model& m, int width, int height, const ManagerChrome& chrome);

// The configured sender of a row as the configuration holds it now: by
// configuration id, else name and user (mailapp::OutboxAccount).
std::optional<config::AccountConfig> outboxSender(const Model& m, const db::OutboxItem& row);
// The PGP switches a queued message was protected with.
void restorePGPSwitches(ComposeModel& c, const smtp::OutgoingMessage& msg);

}  // namespace lp::ui
