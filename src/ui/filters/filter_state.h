// The Filters screen's state (overlay 17) and the results of the rule
// runs and rule generation that report back to the loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/types.h"
#include "filter/filter.h"
#include "tui/widgets/textinput.h"

namespace lp::ui {

// Modes of the Filters screen.
enum FilterMode : int { filterModeList = 0, filterModePickAccount = 1, filterModeInput = 2, filterModeReview = 3 };

struct FilterManager {
  int mode = filterModeList;
  std::vector<db::RuleRecord> rules;  // every account's rules, in store order
  int cursor = 0;
  int offset = 0;  // first rule row drawn, so the cursor stays in view
  tui::TextInput input;
  filter::Rule draft;
  std::string draftEn;
  int64_t draftAcct = 0;  // 0: all accounts
  int acctCursor = 0;     // 0 "All accounts", i the i-th loaded account
  std::string status;
  bool saving = false;
};

// The end of a rule test or run.
struct FilterRunMsg {
  int Matched = 0;
  int Applied = 0;
  bool DryRun = false;
  std::optional<Error> Err;
};

// A rule written by the AI provider from an English description.
struct FilterGeneratedMsg {
  std::string English;
  filter::Rule Rule;
  std::optional<Error> Err;
};

// What a save does after storing the rule.
enum FilterSaveIntent : int { filterSaveOnly = 0, filterSaveRunInbox = 1, filterSaveRunAll = 2 };

// The destination folder of a move rule, found or created in each
// account in scope (up to a failure).
struct FilterFoldersPreparedMsg {
  int Intent = filterSaveOnly;
  std::vector<db::Mailbox> Mailboxes;
  std::optional<Error> Err;
};

}  // namespace lp::ui
