// Opening a message in the desktop browser: its HTML part, sanitised, is
// written to a private file in a per-user directory that only this user
// owns, and handed to the browser opener. Files older than an hour are
// removed at start-up and before each export.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "browser/browser.h"
#include "db/types.h"
#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;
struct EmailBrowserOpenedMsg;

inline constexpr std::chrono::hours kEmailExportMaxAge{1};

// $TMPDIR (or /tmp)/larkpost-browser-<uid>, created 0700; an error unless it
// is a directory (not a link) owned by this user and closed to others.
Result<std::string> emailExportDir();
void PruneEmailExports(const std::string& dir, std::chrono::system_clock::time_point now,
                       std::chrono::system_clock::duration maxAge);
void PruneEmailExports();
// What an export left out: remote images a second export with consent
// loads, and those no export loads (the address guard refuses them).
struct ExportedImages {
  int blocked = 0;
  int refused = 0;
  bool operator==(const ExportedImages&) const = default;
};
// Writes the sanitised HTML of a raw message and opens it.
Result<ExportedImages> openEmailHTML(std::string_view raw, const std::string& browserCommand, bool allowRemote,
                          const browser::Launcher& launcher = {});

tui::Cmd openEmailInBrowser(Model& m, bool allowRemote, const db::Message& msg);
tui::Cmd handleEmailBrowserOpened(Model& m, const EmailBrowserOpenedMsg& r);

}  // namespace lp::ui
