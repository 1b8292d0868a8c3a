/*
 * Builds the client's model, hands the event loop its first batch of commands and stops the
 * long-lived work at exit. NewModel fills the record in dependency order: services and
 * configuration first, then what is made from them, then the store and what is read from it. Init
 * runs on the finished model and returns commands that answer later as messages, apart from the
 * update phase, which it sets at once. CloseSessions ends what NewModel and the running client
 * hold open, among it the snooze context and the session pool.
 */
#include "ui/model/model.h"
#include "ui/triage/snooze.h"

#include "auth/token_cache.h"
#include "base/ignore.h"
#include "config/keychain.h"
#include "db/db.h"
#include "imap/session_pool.h"
#include "omarchy/omarchy.h"
#include "ui/accounts/account_manager.h"
#include "ui/compose/backdrop.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/send_state.h"
#include "ui/contacts/contact_manager.h"
#include "ui/filters/ai_state.h"
#include "ui/filters/filter_state.h"
#include "ui/input/context_menu.h"
#include "ui/list/list_record.h"
#include "ui/model/config_save.h"
#include "ui/model/messages.h"
#include "ui/model/services.h"
#include "ui/model/settings_screen.h"
#include "ui/model/start_services.h"
#include "ui/model/update_flow.h"
#include "ui/model/wiring.h"
#include "ui/plugins/plugin_catalog.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/reader/pgp_state.h"
#include "ui/reader/reader_state.h"
#include "ui/settings/settings_state.h"
#include "ui/settings/update_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/idle.h"
#include "ui/sync/list_loads.h"
#include "ui/sync/sync_state.h"
#include "ui/theme/color_picker.h"
#include "ui/theme/theme_merge.h"
#include "ui/theme/theme_picker.h"
#include "ui/triage/triage_state.h"

namespace lp::ui {

std::string Services::currentOmarchySignature() { return omarchy::CurrentSignature(); }

std::shared_ptr<Services> placeholderServices() { return std::make_shared<Services>(); }

tui::Spinner newSpinner(const std::string& themeName) {
  tui::SpinnerFrames frames;
  frames.Interval = std::chrono::milliseconds(100);
  if (themeName == "vt52") {
    frames.Frames = {"|", "/", "-", "\\"};
  } else {
    // Each dot frame ends in a space while a vt52 frame is a single character, so the two sets
    // differ in width.
    frames.Frames = {"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "};
  }
  return tui::Spinner(frames);
}

// ---- Construction ----

namespace {

tui::TextInput newInput(const std::string& placeholder) {
  tui::TextInput in;
  in.placeholder = placeholder;
  // The limit of 100 is shared by the search, command, find-in-message and help inputs.
  in.charLimit = 100;
  return in;
}


// The persisted update state: last check time and dismissed version, kept
// in the store. A setting that is missing or does not read is replaced by
// the values the configuration file supplied.
void loadUpdateState(Model& m) {
  // Without a store the configuration's own values stay in force.
  if (!m.db) return;
  if (auto raw = m.db->GetSetting(update::kStateSetting)) {
    if (auto saved = update::DecodePersistedState(*raw)) {
      m.cfg.Updates.LastCheckedUnix = saved->LastCheckedUnix;
      m.cfg.Updates.DismissedVersion = saved->DismissedVersion;
      return;
    }
  }
  // Reached only when nothing usable was stored: the values already in m.cfg are written out, and
  // a failed write does not stop the start.
  LP_IGNORE(saveUpdateState(m), "the next check runs again when the state is not remembered");
}

}  // namespace

Model::Model() = default;
// A copy duplicates the value in each Part but shares what the shared_ptr fields point to, such as
// the store, the session pool and the token caches.
Model::Model(const Model&) = default;
Model::Model(Model&&) = default;
Model& Model::operator=(const Model&) = default;
Model& Model::operator=(Model&&) = default;
Model::~Model() = default;

Model NewModel(std::shared_ptr<db::DB> store, std::string version, bool previewManualUpdate, config::Config cfg,
               std::shared_ptr<Services> services, std::shared_ptr<const ClientWiring> wiring) {
  Model m;
  // Set before anything below asks the services for the summarizer, the desktop signature or the
  // image store.
  m.services = services ? std::move(services) : placeholderServices();
  m.wiring = wiring ? std::move(wiring) : basicWiring();
  // The context lives until CloseSessions calls the cancel kept beside it.
  auto [snoozeCtx, snoozeCancel] = Context::Background().WithCancel();
  m.triage->snooze.ctx = snoozeCtx;
  m.triage->snooze.cancel = snoozeCancel;
  (void)config::ensureAccountIDs(cfg);
  // The ids are filled in before the move; from here on cfg is moved from and only m.cfg may be
  // read.
  m.cfg = std::move(cfg);
  auto [theme, index] = MergedThemeFromConfig(m.cfg);
  m.confirmedTheme = index;
  m.activeTheme = index;

  m.searchInput = newInput("search messages... (#tag for tags)");
  m.commandInput = newInput("type a command...");
  m.reader->contentSearchInput = newInput("find in message...");
  m.helpSearchInput = newInput("search help...");
  m.sync->spinner = newSpinner(m.cfg.Theme);

  m.ai->summarizer = m.services->newSummarizer(m.cfg.AI);
  // The callback captures nothing of the model, so the shared caches may outlive it. A keychain
  // that refuses the token is reported as a failed Status.
  m.tokenCaches = std::make_shared<auth::TokenCaches>([](const std::string& key, const std::string& token) -> Status {
    if (!config::StoreOAuth2RefreshToken(key, token)) return Fail("credential storage unavailable");
    return {};
  });
  // The pool's token source shares the caches made just above, so they must exist first.
  m.sessions = std::make_shared<imap::SessionPool>(auth::TokenSource{m.tokenCaches, {}});
  m.selfUpdate->updater = std::make_shared<update::Updater>(update::New());
  m.omarchySig = m.services->currentOmarchySignature();
  m.styles = BuildStyles(theme, m.cfg.Display.Density, m.cfg.Display.PaneCorners);
  m.reader->bodyCache = std::make_shared<MessageBodyCache>(64);
  m.reader->viewportCache = std::make_shared<ViewportContentCache>(24);
  m.reader->images = m.services->newImageStore(m.cfg.Display.Images);

  m.db = std::move(store);
  // The editors and the spell checker read the compose settings first.
  applyEditorSettings(m.cfg.Display);
  std::vector<std::string> spellWords;
  if (m.db) {
    // A failed read leaves the word list empty and the start goes on.
    if (auto words = m.db->ListSpellWords()) spellWords = std::move(*words);
  }
  setEditorSpell(m.cfg.Display.ComposeSpell, m.cfg.Display.ComposeSpellLang, spellWords);
  addSpellNames(accountSpellEntries(m.cfg));
  m.currentVersion = std::move(version);
  m.selfUpdate->previewManualUpdateUI = previewManualUpdate;
  m.list->showUnreadOnly = m.cfg.Display.DefaultUnreadOnly;
  m.list->starredFirst = m.cfg.Display.StarredFirst;
  m.reader->contentShowHeaders = m.cfg.Display.ShowHeaders;
  m.keys = defaultKeyMap();
  m.composeBackdrop = std::make_shared<ComposeBackdropCache>();
  m.readerPanes = std::make_shared<ReaderPaneCache>();
  m.accountManager = m.newAccountManager();

  // Needs both m.db and m.cfg in place, as it reads the one and overwrites fields of the other.
  loadUpdateState(m);
  // Cleared after the load, so an offered release named in the configuration is not carried into
  // this run; the last check time and the dismissed version are kept.
  m.cfg.Updates.AvailableVersion.clear();
  m.cfg.Updates.AvailableSummary.clear();
  m.cfg.Updates.AvailablePublished = 0;

  return m;
}

tui::Cmd Model::Init() {
  std::vector<tui::Cmd> cmds;
  cmds.push_back(reloadAccountsCmd(*this));
  // The commands are built on a copy (the spinner they start is marked
  // there only).
  Model scratch = *this;
  cmds.push_back(startSpinnerIfIdle(scratch));
  if (isMatchOmarchy(cfg.Theme)) cmds.push_back(omarchyWatchCmd(omarchyWatchGeneration));
  if (!selfUpdate->previewManualUpdateUI) {
    // The check is prepared on the copy, so a phase it sets there is lost; the real model's phase
    // is set below, and only when a command came back.
    if (tui::Cmd check = maybeCheckForUpdatesCmd(scratch, false)) {
      cmds.push_back(std::move(check));
      // The screens show the check as running from the first frame.
      selfUpdate->updateState = UpdatePhase::kChecking;
    }
  }
  // Tested after the check: a model that enters as kInstalling gets the tick if no check was
  // started, but if one was, the phase is now kChecking and no tick is queued.
  if (selfUpdate->updateState == UpdatePhase::kDownloading || selfUpdate->updateState == UpdatePhase::kInstalling) cmds.push_back(tickUpdateProgress());
  cmds.push_back(services->pluginEventListenCmd(*this));
  if (db) cmds.push_back(loadNeedsYouCountCmd(db));
  cmds.push_back(supportNudgeCmd(db, cfg.Display.SupportReminder, Clock::now()));
  if (db) cmds.push_back(expireSnoozesCmd(db, processSnoozeClock()));
  return tui::Batch(std::move(cmds));
}

void Model::CloseSessions() {
  stopIdleWatchers(*this);
  services->closePlugins(*this);
  // The guards on cancel and sessions let this run on a default-constructed Model, where NewModel
  // has not set them.
  if (triage->snooze.cancel) triage->snooze.cancel();
  if (sessions) sessions->Close();
}

}  // namespace lp::ui
