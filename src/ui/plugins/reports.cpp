/*
 * Takes a report from the plugin list to a stored result, and from there to the export keys.
 * startPluginReport claims the one run slot, plugins->running, notes the overlay it began in and
 * gives runPluginReportCmd all that the run needs, so the command itself holds no Model. Its
 * PluginReportMsg goes to handlePluginReport, which frees the slot, fills plugins->result and
 * opens the overlay if the user is still somewhere it may appear. handleReportExportKey later
 * works from that stored result, so it can export nothing until a run has finished.
 */
#include "ui/plugins/reports.h"

#include <cstdlib>
#include <ctime>

#include <date/tz.h>
#include <fmt/format.h>

#include "base/gotext.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "base/utf8.h"
#include "tui/style/text.h"
#include "ui/input/feature_calls.h"
#include "ui/model/model.h"
#include "ui/model/plugin_msgs.h"
#include "ui/model/services.h"
#include "ui/panels/manager_chrome.h"
#include "ui/plugins/cards.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/report_export.h"
#include "ui/plugins/report_view.h"
#include "ui/plugins/sanitize.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync_state.h"
#include "ui/triage/waiting.h"

namespace lp::ui {

namespace {

// The time in the user's zone (TZ first), as the report's `now`.
std::string localNow(std::time_t secs) {
  // Seconds east of UTC at this very instant, so daylight saving is taken into account. With 7200,
  // 10:00 UTC is written as 12:00 with +02:00. Without a user zone the C library's local time
  // supplies the offset.
  int offset = 0;
  if (const date::time_zone* z = pluginquery::UserZone()) {
    offset = static_cast<int>(z->get_info(date::sys_seconds{std::chrono::seconds(secs)}).offset.count());
  } else {
    std::tm tm{};
    localtime_r(&secs, &tm);
    offset = static_cast<int>(tm.tm_gmtoff);
  }
  return FormatRFC3339(static_cast<int64_t>(secs), 0, offset);
}

std::string localStamp(const char* layout) {
  const std::time_t secs = std::time(nullptr);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  return std::string(buf, std::strftime(buf, sizeof buf, layout, &tm));
}

std::string plural(int n, std::string_view one, std::string_view many) {
  return n == 1 ? fmt::format("1 {}", one) : fmt::format("{} {}", n, many);
}

}  // namespace

pluginquery::ReportContext reportContext(const Model& m) {
  pluginquery::ReportContext rc;
  rc.Now = localNow(std::time(nullptr));
  rc.Timezone = pluginquery::UserZoneName();
  auto accountName = [&](int64_t id) -> std::string {
    for (const auto& a : m.sync->accounts) {
      if (a.ID == id) return a.Name;
    }
    return "";
  };
  const SidebarRow* row = m.selectedSidebarRow();
  // With no row selected the context still carries time and zone. A folder row adds both names, an
  // account row just the account's, and other kinds leave both empty.
  if (!row) return rc;
  if (row->kind == SidebarRowKind::kFolder) {
    if (const db::Mailbox* mb = m.mailboxByID(row->mailboxID)) {
      rc.MailboxName = mb->Name;
      rc.AccountName = accountName(mb->AccountID);
    }
  } else if (row->kind == SidebarRowKind::kAccount) {
    rc.AccountName = accountName(row->accountID);
  }
  return rc;
}

// One round and three queries read "report: 1 round, 3 queries"; zero takes the plural.
std::string reportHeading(int rounds, int queries) {
  return "report: " + plural(rounds, "round", "rounds") + ", " + plural(queries, "query", "queries");
}

tui::Cmd startPluginReport(Model& m, const std::string& pluginID) {
  // The slot is shared with single-message runs, whose handler clears the same field, so a report
  // cannot start while one of those is going either.
  if (!m.plugins->running.empty()) return m.statusAndClear("a plugin is already running", true);
  m.plugins->running = pluginID;
  // Kept for handlePluginReport, which returns to Settings only if the run began there.
  m.plugins->reportOrigin = m.overlay;
  m.setStatus("Running report " + pluginDisplayName(m, pluginID) + "…", false);
  // A fresh executor for this run, shared so that the command can keep it alive after this
  // function returns.
  auto exec = std::make_shared<pluginquery::Executor>();
  exec->DB = m.db;
  exec->Me = myAddresses(m.cfg.Accounts);
  exec->Location = pluginquery::UserZone();
  return runPluginReportCmd(m.db, pluginID, m.plugins->manager, m.plugins->ctx, reportContext(m), std::move(exec));
}

tui::Cmd runPluginReportCmd(std::shared_ptr<db::DB> store, std::string pluginID,
                            std::shared_ptr<const plugin::Manager> manager, Context ctx,
                            pluginquery::ReportContext rc, std::shared_ptr<pluginquery::Executor> exec) {
  return [store = std::move(store), id = std::move(pluginID), manager = std::move(manager), ctx = std::move(ctx),
          rc = std::move(rc), exec = std::move(exec)]() -> tui::Msg {
    // The steady clock keeps Elapsed right when the wall clock is set during a run.
    const auto start = std::chrono::steady_clock::now();
    PluginReportMsg out;
    // Set before the early returns, because the handler frees the run slot by comparing this id;
    // an answer without it would leave the slot taken.
    out.PluginID = id;
    if (!store) {
      out.Err = Error(fmt::format("plugin {}: no mail cache", Quote(id)));
      return out;
    }
    if (!manager) {
      out.Err = Error(fmt::format("{} {}", plugin::ErrUnknownPlugin.Text, Quote(id)));
      return out;
    }
    auto r = pluginquery::Report(*manager, ctx, id, rc, exec.get());
    out.Elapsed = std::chrono::round<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (r) {
      out.Result = std::move(*r);
    } else {
      out.Err = r.error();
    }
    return out;
  };
}

tui::Cmd handlePluginReport(Model& m, const PluginReportMsg& r) {
  auto& p = *m.plugins;
  // An answer for some other plugin leaves the slot alone.
  if (p.running == r.PluginID) p.running.clear();
  // All three must hold: Settings is open now, it shows the plugins section, and the run was
  // started from Settings. Someone who moved to another section meanwhile is not interrupted.
  const bool overSettings =
      m.overlay == Overlay::kSettings && m.settings->activeSection == SettingsSection::kPlugins && p.reportOrigin == Overlay::kSettings;
  const bool opens = m.overlay == Overlay::kNone || m.overlay == Overlay::kPlugins || overSettings;
  p.resultOrigin = opens && overSettings ? Overlay::kSettings : Overlay::kNone;
  const std::string name = pluginDisplayName(m, r.PluginID);
  // Called after p.result is replaced, so the overlay opens on the new result, scrolled to its
  // top.
  auto open = [&] {
    if (!opens) return;
    p.scroll = 0;
    m.overlay = Overlay::kPluginResult;
  };
  if (r.Err) {
    ResultCard card = errorCard(name, *r.Err);
    // Titles that speak of a timeout or a cancellation say more than the general one, so they are
    // kept.
    if (card.title.find("timed out") == std::string::npos && card.title.find("cancelled") == std::string::npos) {
      card.title = name + " could not create its report";
    }
    PluginResult res;
    res.pluginID = r.PluginID;
    res.pluginName = name;
    res.details = pluginIdentityLines(m, r.PluginID);
    res.details.emplace_back();
    res.details.emplace_back("Error:");
    for (const auto& l : displayPluginErrorLines(p.dir, *r.Err)) res.details.push_back("  " + l);
    // Copied now, because the card is moved into the result on the next line.
    const std::string status = card.title;
    res.card = std::move(card);
    p.result = std::move(res);
    open();
    return m.statusAndClear(status, true);
  }
  PluginResult res;
  res.pluginID = r.PluginID;
  res.pluginName = sanitizePluginLine(name);
  res.heading = reportHeading(r.Result.Rounds, r.Result.Queries);
  res.body = formatPluginData(r.Result.Report);
  if (r.Result.View) res.view = std::make_shared<const pluginquery::View>(*r.Result.View);
  p.result = std::move(res);
  std::string status = fmt::format("report {} completed ({})", r.PluginID, FormatDuration(r.Elapsed));
  if (opens) {
    open();
  } else {
    status += "; open Plugins to view the result";
  }
  return m.statusAndClear(status, false);
}

// ---- Export ----

bool exportable(const PluginResult& r) {
  if (r.card || r.showDetails) return false;
  return r.view || !TrimSpace(r.body).empty();
}

std::string pluginResultPlainText(const Model& m, const PluginResult& r) {
  std::string out = sanitizePluginLine(r.pluginName) + "\n";
  if (!r.heading.empty()) out += sanitizePluginLine(r.heading) + "\n";
  out += localStamp("%Y-%m-%d %H:%M") + "\n\n";
  if (r.view) {
    const ManagerChrome chrome = newManagerChrome(80, true, m.styles.Theme);
    for (const std::string& line : pluginViewLines(m, *r.view, 80, chrome)) {
      // Even plain lines can carry bold, so escapes are stripped before trailing blanks are cut.
      // On a line of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, which erases the
      // whole line.
      std::string plain = tui::Strip(line);
      plain.erase(plain.find_last_not_of(' ') + 1);
      out += plain + "\n";
    }
  } else {
    out += sanitizePluginText(r.body) + "\n";
  }
  return out;
}

std::optional<tui::Cmd> handleReportExportKey(Model& m, const tui::KeyMsg& k) {
  // This also turns away an empty optional, so the dereference below always has a result. The
  // nullopt leaves the key to the caller.
  if (!exportable(m.plugins->result)) return std::nullopt;
  const std::string key = k.String();
  if (key != "c" && key != "s" && key != "p") return std::nullopt;
  const PluginResult& r = *m.plugins->result;
  // The text is built at once and moved into the command, so a later run that replaces the result
  // cannot change what is exported.
  std::string text = pluginResultPlainText(m, r);
  const ReportExport& to = m.services->reportExport;
  if (key == "c") return to.Copy(std::move(text));
  if (key == "p") {
    // Printing can take until the tool's timeout, so a status is shown before the command starts.
    m.setStatus("printing…", false);
    return printReportCmd(to.Print, std::move(text));
  }
  return saveReportCmd(r.pluginID, std::move(text));
}

}  // namespace lp::ui
