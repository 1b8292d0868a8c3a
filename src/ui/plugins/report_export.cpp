/*
 * Turns a report's finished text into a file, a print job or a clipboard copy, and words the
 * outcome for the status line. The slow work sits in commands: saveReportCmd and printReportCmd
 * return closures that own their text and, when run, answer a message carrying the path or tool
 * name next to an optional error. handleReportSaved and handleReportPrinted take those same two
 * values and test the error first. File names come from the plugin id and the local time to the
 * second, so two saves of one plugin within a second ask for the same path.
 */
#include "ui/plugins/report_export.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/context.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "base/xdg.h"
#include "ui/input/feature_calls.h"
#include "ui/model/model.h"
#include "ui/model/plugin_msgs.h"
#include "ui/plugins/sanitize.h"

namespace lp::ui {

namespace {

using namespace std::chrono_literals;


std::string localStamp(TimePoint t, const char* layout) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // localtime_r fills the caller's own tm, so a command running off the event loop shares no
  // static buffer with other callers.
  localtime_r(&secs, &tm);
  char buf[64];
  // strftime answers 0 when the text does not fit, so a layout too long for buf gives an empty
  // string, not a cut one.
  const size_t n = std::strftime(buf, sizeof buf, layout, &tm);
  return std::string(buf, n);
}

// Upper-case letters are refused here, so the caller must lower the text first.
bool slugChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'; }

}  // namespace

ReportExport defaultReportExport() {
  // The lambda for Print leaves out the timeout, which lets printWithSystemTool use its default;
  // PrintFunc has room for the text alone.
  return {.Copy = [](std::string text) { return copyToClipboardCmd(std::move(text)); },
          .Print = [](const std::string& text) { return printWithSystemTool(text); }};
}

std::string reportFilename(std::string_view pluginID, TimePoint t) {
  const std::string lower = ToLowerASCII(pluginID);
  std::string slug;
  bool run = false;
  // "Mail Stats!! v2." is lowered and becomes "mail-stats-v2.", as run lets "!! " add a single
  // dash; the trim below then drops the last dot. The bytes of a non-ASCII letter all fail
  // slugChar and merge into one dash too.
  for (char c : lower) {
    if (slugChar(c)) {
      slug += c;
      run = false;
    } else if (!run) {
      slug += '-';
      run = true;
    }
  }
  const size_t first = slug.find_first_not_of(".-");
  // With nothing but dots and dashes first is npos, and substr from there would throw, hence the
  // separate case.
  slug = first == std::string::npos ? "" : slug.substr(first, slug.find_last_not_of(".-") - first + 1);
  if (slug.empty()) slug = "report";
  return slug + "-" + localStamp(t, "%Y%m%d-%H%M%S") + ".txt";
}

std::string reportsDir() {
  const std::string home = HomeDir();
  if (home.empty()) return "";
  return JoinPath(JoinPath(home, "Downloads"), "larkpost-reports");
}

std::pair<std::string, std::optional<Error>> saveReportTo(const std::string& dir, std::string_view pluginID,
                                                          std::string_view text, TimePoint now) {
  if (auto st = EnsureDir(dir, 0755); !st) return {"", st.error()};
  // The file name is a slug of [a-z0-9._-] that starts with neither "."
  // nor "-", so the path cannot leave the directory.
  const std::string path = JoinPath(dir, reportFilename(pluginID, now));
  // Created exclusively: an existing report is never replaced, and a file
  // that cannot be written whole is removed again.
  if (auto st = WriteFileExclusive(path, text, 0600); !st) return {"", st.error()};
  return {path, std::nullopt};
}

tui::Cmd saveReportCmd(std::string pluginID, std::string text) {
  return [pluginID = std::move(pluginID), text = std::move(text)]() -> tui::Msg {
    // Folder and time are worked out when the command runs, so the stamp is that of the save and
    // not of the key press.
    const std::string dir = reportsDir();
    if (dir.empty()) return ReportSavedMsg{"", Error("home dir: the home directory is not known")};
    auto [path, err] = saveReportTo(dir, pluginID, text, std::chrono::system_clock::now());
    return ReportSavedMsg{std::move(path), std::move(err)};
  };
}

std::pair<std::string, std::optional<Error>> printWithSystemTool(const std::string& text,
                                                                 std::chrono::milliseconds timeout) {
  std::string path;
  for (const char* tool : {"lp", "lpr"}) {
    if (auto found = LookPath(tool)) {
      path = *found;
      break;
    }
  }
  if (path.empty()) return {"", Error("no lp or lpr found; press s to save the report and print the file")};
  const std::string tool = BaseName(path);
  RunOptions opts;
  opts.StdinData = text;
  opts.MaxOutput = 64 << 10;
  auto run = RunCommand(Context::Background().WithTimeout(timeout), {path}, opts);
  // The reasons go from no run at all to the tool's own words, then the signal, then the bare exit
  // status, such as "lp: exit status 1". The tool's error output is sanitized because it ends up
  // in the status line.
  if (!run) return {tool, run.error()};
  if (run->ok()) return {tool, std::nullopt};
  if (const std::string stderrText = TrimSpace(run->Err); !stderrText.empty()) {
    return {tool, Error(sanitizePluginLine(stderrText))};
  }
  if (run->Signal != 0) return {tool, Error(tool + ": signal: " + std::to_string(run->Signal))};
  return {tool, Error(tool + ": exit status " + std::to_string(run->ExitCode))};
}

tui::Cmd printReportCmd(PrintFunc print, std::string text) {
  return [print = std::move(print), text = std::move(text)]() -> tui::Msg {
    auto [tool, err] = print(text);
    return ReportPrintedMsg{std::move(tool), std::move(err)};
  };
}

tui::Cmd handleReportSaved(Model& m, const std::string& path, const std::optional<Error>& err) {
  // The error is sanitized here as well, since it can come from a print routine or file call that
  // did not do so.
  if (err) return m.statusAndClear("couldn't save report: " + sanitizePluginLine(err->text()), true);
  return m.statusAndClear("saved report to " + path, false);
}

tui::Cmd handleReportPrinted(Model& m, const std::string& tool, const std::optional<Error>& err) {
  if (err) return m.statusAndClear("print failed: " + sanitizePluginLine(err->text()), true);
  return m.statusAndClear("sent report to the printer (" + tool + ")", false);
}

}  // namespace lp::ui
