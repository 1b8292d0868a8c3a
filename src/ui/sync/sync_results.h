// The routes of the accounts load, folder syncs, the sync timers and
// folder-list refreshes.
#pragma once

#include "tui/runtime/msg.h"

namespace lp::ui {

class MsgRoutes;

struct Model;

void addSyncRoutes(MsgRoutes& r);

// Waiting on Them and the address book read again when a chain of sync
// pages changed what they show: at once when no other sync is in flight,
// else at most once every few seconds and when the burst of syncs ends.
tui::Cmd storeWideLoads(Model& m);

}  // namespace lp::ui
