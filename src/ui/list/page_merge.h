// Joining a page of older messages to the loaded list in place, instead of
// reading the whole list again.
#pragma once

#include <cstdint>

namespace lp::ui {

struct Model;
struct OlderPageRows;

// Merges the page's rows into the loaded list of mailboxID's view (a folder,
// or the unified inbox for an inbox) in the list's order, refreshes the
// conversation member counts of the conversations the page joins and adds
// the rows' plugin annotations; the cursor and the offset stay on the same
// message. False, with the list untouched, when the join could not give what
// a reload gives (another view shown, conversations the page changed, a list
// out of its stored order): the caller reads the list again.
bool joinOlderPage(Model& m, int64_t mailboxID, bool unifiedView, const OlderPageRows& page);

}  // namespace lp::ui
