// The Filters screen (overlay 17): the stored rules in evaluation order,
// on/off, reorder, delete, test and run, and new rules written by the AI
// provider from an English description, reviewed before they are saved.
//
// What the provider answers is only ever shown: a generated rule acts on
// mail once the user saves (and runs) it from the review.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "tui/runtime/msg.h"
#include "ui/filters/filter_state.h"
#include "ui/panels/manager_chrome.h"

namespace lp::ui {

struct Model;
struct ClientWiring;

FilterManager newFilterManager(const Model& m);
// Re-reads the rules; the cursor is clamped and kept in view.
Status reloadFilterRules(Model& m);
tui::Cmd handleFilterManager(Model& m, const tui::Msg& msg);
std::string renderFilterManager(const Model& m, int width, int height, const ManagerChrome& chrome);
// Sets the overlay renderer's body for overlay 17.
void addFilterOverlay(ClientWiring& wiring);

// ---- Generation and saving ----

tui::Cmd generateFilterCmd(const Model& m, const std::string& english, int64_t accountID);
std::vector<std::string> allAccountFolderNames(const Model& m);
std::string filterFolderCreationNotice(const Model& m);
tui::Cmd beginSaveDraftRule(Model& m, int intent);
tui::Cmd prepareFilterFoldersCmd(Model& m, int intent);
tui::Cmd finishSaveDraftRule(Model& m, int intent);
Result<int64_t> saveDraftRule(Model& m);
std::vector<int64_t> filterRunMailboxIDs(const Model& m, const db::RuleRecord& rule);

// ---- Helpers of the keys and the drawing ----

int64_t filterScopeAccountID(const Model& m);
int defaultAcctCursor(const Model& m);
void reorderRule(Model& m, int delta);
tui::Cmd runSelectedRule(Model& m, bool dryRun);
// Rule rows the list body has room for at the screen's size.
int filterListBodyHeight(const Model& m);
std::string ruleLabel(const db::RuleRecord& r);

}  // namespace lp::ui
