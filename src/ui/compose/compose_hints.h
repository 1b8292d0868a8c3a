// The bottom block of the compose overlay: the state line (vim mode,
// status, PGP switches, signature hint) over the key hints, or the find
// footer while the body's find bar is open.
#pragma once

#include <string>
#include <vector>

#include "ui/compose/compose_model.h"
#include "ui/panels/manager_chrome.h"

namespace lp::ui {

struct ComposeModel;

struct ComposeHint {
  std::string key;
  std::string label;
  int prio = 0;
  bool fixed = false;
};

std::string composeHints(const ComposeModel& c, int w, const ManagerChrome& ch);
std::string composeStateLine(const ComposeModel& c, int w, const ManagerChrome& ch);
std::string composeSearchFooter(const ComposeModel& c, int w, const ManagerChrome& ch);
std::vector<ComposeHint> composeBodyHints(const std::string& mode);
// The left text, cut with "…" when it must be, and the right items (then
// the signature hint) at the right edge; the hint and the right items go
// first when room runs out.
std::string composeSplitLine(std::string left, std::vector<std::string> right, std::string sig, int w,
                             const ManagerChrome& ch);
std::string composeDetailRow(const std::string& prefix, const std::string& message, int w, const ManagerChrome& ch);
// A panel's lines with its first line replaced by the state line while an
// application status routed into compose is current.
std::string withRoutedStatus(const ComposeModel& c, const std::string& panel, int w, const ManagerChrome& ch);
// One control of the find bar (a toggle, or a button that is enabled when on).
std::string composeSearchCell(const std::string& text, bool focused, bool on, bool toggle, const ManagerChrome& ch);
std::string composeKeyHint(const std::string& key, const std::string& label, const ManagerChrome& ch);
// One line per row; hints are dropped (not fixed first, then by priority)
// until every row fits the width.
std::string composeKeyGrid(std::vector<std::vector<ComposeHint>> rows, int w, const ManagerChrome& ch);

}  // namespace lp::ui
