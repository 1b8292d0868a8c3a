// Saving and printing a plugin's report: the file name and folder of saved
// reports, the commands that write and print them off the event loop, and
// the status the outcomes show.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;

using TimePoint = std::chrono::system_clock::time_point;

// slug "-" yyyymmdd-hhmmss ".txt" in local time; the slug is the id in
// lower case with every run outside [a-z0-9._-] made one "-", "." and "-"
// trimmed from its ends, "report" when nothing is left.
std::string reportFilename(std::string_view pluginID, TimePoint t);
// ~/Downloads/larkpost-reports ("" when the home directory is unknown).
std::string reportsDir();

// Writes text as a new file of the directory (0600, made with its parents
// 0755). The file appears whole or not at all and never replaces one that
// exists: a second save in the same second fails with "file exists".
// Answers the path written (empty when no file was made) and the error.
std::pair<std::string, std::optional<Error>> saveReportTo(const std::string& dir, std::string_view pluginID,
                                                          std::string_view text, TimePoint now);
// Answers ReportSavedMsg; saves into reportsDir().
tui::Cmd saveReportCmd(std::string pluginID, std::string text);

// How long a print tool may run before it is killed.
inline constexpr std::chrono::seconds kPrintTimeout{15};

// A print routine: the text → the base name of the tool used ("lp" or
// "lpr"; empty when none was found) and the error.
using PrintFunc = std::function<std::pair<std::string, std::optional<Error>>(const std::string& text)>;
// lp, else lpr, from the search path, run without a shell or arguments with
// the text on its standard input, killed after timeout.
std::pair<std::string, std::optional<Error>> printWithSystemTool(const std::string& text,
                                                                 std::chrono::milliseconds timeout = kPrintTimeout);

// Where the export keys hand a report's text: the c key's clipboard copy and
// the p key's print routine. The client's Services hold one.
struct ReportExport {
  std::function<tui::Cmd(std::string text)> Copy;
  PrintFunc Print;
};
// The clipboard copy of the whole client and printWithSystemTool.
ReportExport defaultReportExport();

// Answers ReportPrintedMsg with what print did.
tui::Cmd printReportCmd(PrintFunc print, std::string text);

}  // namespace lp::ui
