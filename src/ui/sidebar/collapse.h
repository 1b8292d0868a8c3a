// The collapse state of the accounts pane (accounts, sections, folder
// subtrees), kept in the store's settings rows "collapsed_accounts" and
// "collapsed_sections" as JSON objects of booleans.
#pragma once

namespace lp::ui {

struct Model;

// Merges the stored state into the model's; unreadable or undecodable
// values are skipped. Nothing without a store.
void loadCollapseState(Model& m);
// Writes the model's state; failures are ignored (collapsing still works for
// the run).
void saveCollapseState(Model& m);

}  // namespace lp::ui
