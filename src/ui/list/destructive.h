// Undoable archive, move and delete: the messages leave the list at once,
// the action waits out a 6 s undo window, then runs on the server and in
// the store; the exit flush carries out what is still pending.
#pragma once

#include <string>

#include "ui/list/list_record.h"

namespace lp::ui {

struct Model;

// The verb of an action's prompt: in its undo window, or `working`.
std::string destructiveVerb(bool working, const pendingDestructiveAction& a);

}  // namespace lp::ui
