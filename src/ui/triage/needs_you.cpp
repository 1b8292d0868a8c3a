#include "ui/triage/needs_you.h"

#include "ui/input/feature_calls.h"
#include "ui/model/model.h"
#include "ui/sync/list_loads.h"

namespace lp::ui {

tui::Cmd needsYouRefreshCmd(const Model& m) {
  tui::Cmd count = loadNeedsYouCountCmd(m.db);
  const sidebarRow* r = m.selectedSidebarRow();
  if (r && r->kind == sidebarNeedsYou && !m.searchMode) return tui::Batch(count, m.visibleMessagesCmd());
  return count;
}

}  // namespace lp::ui
