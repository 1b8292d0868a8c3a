/*
 * Builds the prompt text for pending archive, move and delete actions. Both prompt builders search
 * the list's pending actions from the back, one for the last that is not yet committing and the
 * other for the last that is, and take the wording from destructiveVerb. With no match they return
 * an empty string.
 */
#include <fmt/format.h>

#include "ui/list/destructive.h"
#include "ui/list/list_record.h"
#include "ui/list/read_state.h"
#include "ui/model/display_text.h"
#include "ui/model/list_state.h"
#include "ui/model/model.h"

namespace lp::ui {

std::string destructiveVerb(bool working, const PendingDestructiveAction& a) {
  std::string word;
  if (a.Kind == "archive") {
    word = working ? "archiving" : "archived";
  } else if (a.Kind == "move") {
    word = working ? "moving" : "moved";
  } else {
    word = working ? "deleting" : "delete pending";
  }
  const size_t n = a.Entries.size();
  // The first entry's target names the folder for the whole action: one message reads "moved to
  // X", three read "moved 3 to X".
  if (a.Kind == "move" && n >= 1) {
    const auto& t = a.Entries.front().Target;
    std::string name = folderDisplayName(t);
    if (n == 1) return word + " to " + name;
    return fmt::format("{} {} to {}", word, n, name);
  }
  if (n <= 1) return word;
  return fmt::format("{} {}", word, n);
}

std::string destructiveUndoPrompt(const Model& m) {
  const auto& acts = m.list->pendingDestructiveActions;
  for (auto it = acts.rbegin(); it != acts.rend(); ++it) {
    if (!it->Committing) return destructiveVerb(false, *it) + " · ctrl+z undo";
  }
  return "";
}

std::string destructiveWorkingPrompt(const Model& m) {
  const auto& acts = m.list->pendingDestructiveActions;
  for (auto it = acts.rbegin(); it != acts.rend(); ++it) {
    if (!it->Committing) continue;
    if (m.styles.PlainUI) return destructiveVerb(true, *it) + "…";
    return destructiveVerb(true, *it) + " " + readAnimationFrameText(m);
  }
  return "";
}

}  // namespace lp::ui
