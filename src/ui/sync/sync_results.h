// The routes of the accounts load, folder syncs, the sync timers and
// folder-list refreshes.
#pragma once

#include "tui/runtime/msg.h"

namespace lp::ui {

class MsgRoutes;

void addSyncRoutes(MsgRoutes& r);

}  // namespace lp::ui
