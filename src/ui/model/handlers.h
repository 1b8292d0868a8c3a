// The routes of the list loads and the address book.
#pragma once

#include <vector>

#include "db/types.h"
#include "tui/runtime/msg.h"
#include "ui/list/list_model.h"

namespace lp::ui {

class MsgRoutes;

void addListLoadRoutes(MsgRoutes& r);

}  // namespace lp::ui
