#include "ui/model/start_services.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "base/ignore.h"
#include "browser/browser.h"
#include "db/db.h"
#include "ui/model/hooks.h"
#include "ui/filters/ai_state.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/model/services.h"
#include "ui/settings/settings_state.h"
#include "ui/settings/update_state.h"
#include "ui/sync/sync_state.h"
#include "update/update.h"

namespace lp::ui {

bool spinnerWanted(const Model& m) {
  return m.sync->initialLoading || !m.sync->syncVisible.empty() || !m.sync->filling.empty() ||
         m.selfUpdate->updateState == UpdatePhase::kChecking ||
         m.ai->summaryGenerating;
}

tui::Cmd startSpinnerIfIdle(Model& m) {
  if (m.sync->spinnerRunning || !spinnerWanted(m)) return {};
  m.sync->spinnerRunning = true;
  return m.sync->spinner.Tick();
}

tui::Cmd openBrowserCmd(const Model& m, const std::string& url) {
  return [browser = m.cfg.Display.Browser, launcher = m.services->browser, url]() -> tui::Msg {
    BrowserOpenedMsg out;
    out.URL = url;
    if (auto st = browser::Open(browser, url, launcher); !st) out.Err = st.error();
    return out;
  };
}

// ---- Release check ----

tui::Cmd checkForUpdatesCmd(Model& m, bool manual) {
  m.selfUpdate->updateState = UpdatePhase::kChecking;
  // The command holds its own references, never the model.
  std::shared_ptr<update::Updater> updater = m.selfUpdate->updater;
  std::string current = m.currentVersion;
  tui::Cmd check = [updater, current, manual]() -> tui::Msg {
    UpdateCheckedMsg out;
    out.Manual = manual;
    if (!updater) {
      out.Err = Error("no release feed configured");
      return out;
    }
    auto r = updater->Check(current);
    if (r) out.Result = std::move(*r);
    else out.Err = r.error();
    return out;
  };
  return tui::Batch(std::move(check), startSpinnerIfIdle(m));
}

tui::Cmd maybeCheckForUpdatesCmd(Model& m, bool manual) {
  if (!manual && !m.cfg.Updates.CheckOnStartup) return {};
  return checkForUpdatesCmd(m, manual);
}

tui::Cmd tickUpdateProgress() {
  return tui::Tick(std::chrono::milliseconds(120), [](TimePoint) -> tui::Msg { return UpdateProgressTickMsg{}; });
}

// ---- Support note ----

namespace {

constexpr auto kNudgeWait = std::chrono::seconds(120);
constexpr int64_t kNudgeAfterSeconds = 7 * 24 * 3600;

tui::Cmd nudgeTick() {
  return tui::Tick(kNudgeWait, [](TimePoint) -> tui::Msg { return SupportNudgeMsg{}; });
}

bool parseUnixSeconds(const std::string& s, int64_t& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 10);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

tui::Cmd supportNudgeCmd(const std::shared_ptr<db::DB>& store, bool enabled, TimePoint now) {
  if (!store || !enabled) return {};
  if (auto shown = store->GetSetting("support.nudged"); shown && *shown == "1") return {};
  auto first = store->GetSetting("support.first_seen");
  if (!first) return {};
  int64_t nowUnix = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  int64_t seen = 0;
  if (parseUnixSeconds(*first, seen)) {
    // A time in the future gives a negative age: not yet.
    if (nowUnix - seen >= kNudgeAfterSeconds) return nudgeTick();
    return {};
  }
  // Missing or unreadable: the seven days start now. A failed write only
  // means the next start tries again.
  LP_IGNORE(store->SetSetting("support.first_seen", std::to_string(nowUnix)),
            "a failed write only means the next start tries again");
  return {};
}

tui::Cmd handleSupportNudge(Model& m) {
  if (!m.cfg.Display.SupportReminder) return {};
  // The note points at the settings screen's SUPPORT section; without that
  // screen it waits, unshown, for a build that has it.
  if (!screenAvailable(m, Overlay::kSettings)) return {};
  if (m.overlay != Overlay::kNone) return nudgeTick();
  m.setStatus("Enjoying LarkPost? You can support it in Settings (" + m.keyHint(m.keys.Settings) +
                  ") → Support. This note won't show again.",
              false);
  // A failed write lets the note come back after a later start.
  if (m.db) {
    LP_IGNORE(m.db->SetSetting("support.nudged", "1"), "a failed write lets the note come back after a later start");
  }
  return m.clearStatusCmd();
}

}  // namespace lp::ui
