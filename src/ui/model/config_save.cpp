// Writing the configuration from the screen.
#include <utility>

#include "auth/token_cache.h"
#include "base/utf8.h"
#include "db/db.h"
#include "ui/model/config_save.h"
#include "ui/model/model.h"
#include "ui/settings/update_state.h"

namespace lp::ui {

namespace {

// What the latest write had to say (takeSaveWarnings).
std::string& latestSaveWarnings() {
  static std::string text;
  return text;
}

}  // namespace

std::function<Status(config::Config&)>& configSaver() {
  static std::function<Status(config::Config&)> save = [](config::Config& c) { return config::Save(c); };
  return save;
}

Status saveUpdateState(const Model& m) {
  if (!m.db) return Fail("no database to keep update state in");
  update::PersistedState s{m.cfg.Updates.LastCheckedUnix, m.cfg.Updates.DismissedVersion};
  return m.db->SetSetting(update::kStateSetting, update::EncodePersistedState(s));
}

Status persistConfig(const Model& m, config::Config c) {
  for (auto& a : c.Accounts) {
    std::string key = TrimSpace(a.ID);
    if (key.empty()) key = a.User + "@" + a.IMAPHost;
    if (auto tok = m.tokenCaches ? m.tokenCaches->Latest(key) : std::nullopt) a.RefreshToken = *tok;
  }
  if (saveUpdateState(m)) {
    c.Updates.LastCheckedUnix = 0;
    c.Updates.DismissedVersion.clear();
    c.Updates.AvailableVersion.clear();
    c.Updates.AvailableSummary.clear();
    c.Updates.AvailablePublished = 0;
  }
  // Only this write's warnings are kept for takeSaveWarnings: the queue is
  // emptied first, so that nothing said earlier is said again.
  (void)config::TakePendingWarnings();
  Status st = configSaver()(c);
  std::string said;
  for (const auto& w : config::TakePendingWarnings()) said += (said.empty() ? "" : "; ") + w;
  latestSaveWarnings() = std::move(said);
  return st;
}

std::string takeSaveWarnings() { return std::exchange(latestSaveWarnings(), {}); }

Status Model::saveConfig() {
  auto st = persistConfig(*this, cfg);
  if (!st) setStatus("couldn't save settings: " + st.error().text(), true);
  return st;
}

}  // namespace lp::ui
