// The full-screen client as the entry runs it: the client's model driven by
// the terminal program, answering the shutdown's questions afterwards.
#include <unistd.h>

#include "base/xdg.h"
#include "entry/terminal_program.h"
#include "ui/compose/compose_open.h"
#include "ui/compose/send.h"
#include "ui/compose/send_state.h"
#include "ui/list/destructive.h"
#include "ui/list/list_record.h"
#include "ui/model/model.h"
#include "ui/model/services.h"
#include "ui/model/startup_tables.h"
#include "ui/model/terminal.h"
#include "ui/model/update_flow.h"
#include "ui/model/wiring.h"
#include "ui/plugins/plugins.h"
#include "ui/reader/images.h"
#include "ui/reader/reader_state.h"

namespace lp::entry {

namespace {

class ModelProgram : public TerminalProgram<ui::Model> {
 public:
  explicit ModelProgram(ui::Model m) : TerminalProgram(std::move(m)) {}

  void CloseSessions() override { model_.CloseSessions(); }
  bool IsClientModel() const override { return true; }

  void ReleaseTerminalImages() override {
    if (model_.reader->images) model_.reader->images->clear();
  }
  std::string RestartExecPath() override { return model_.RestartExecPath(); }
  bool QuitActivated() override { return model_.QuitActivated(); }
  bool HasPendingDestructiveActions() override { return !model_.list->pendingDestructiveActions.empty(); }
  bool HasPendingSends() override { return !model_.outbox->pendingSends.empty(); }
  Status FlushPendingDestructiveActions() override { return ui::FlushPendingDestructiveActions(model_); }
  Status FlushPendingSends() override { return ui::FlushPendingSends(model_); }
  Status FlushComposeDraft() override { return ui::saveComposeDraftOnExit(model_); }

 private:
  tui::MouseMode mouseMode() const override {
    return model_.cfg.Display.MouseSupport ? tui::MouseMode::kCellMotion : tui::MouseMode::kNone;
  }
};

}  // namespace

bool clientHasTerminal() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1; }

std::pair<std::string, std::string> handOverTerminalColors(const std::string& theme, bool transparent) {
  if (!clientHasTerminal()) return {};
  return ui::TerminalColorSequences(theme, transparent);
}

Result<std::unique_ptr<ClientProgram>> handOverClient(const std::shared_ptr<db::DB>& store, const std::string& version,
                                                      const StartupFlags& flags, const config::Config& cfg) {
  if (!clientHasTerminal()) {
    return Fail("the full-screen client needs a terminal on standard input and output; run larkpost --help for the "
                "command line");
  }
  // The fixed tables exist before the model and before any other thread.
  if (auto st = ui::buildStartupTables(); !st) return Fail(st.error());
  auto wiring = ui::BuildClientWiring();
  if (!wiring) return Fail(wiring.error());
  // Either preview start mode fakes a release: no check reaches the feed.
  const bool preview = flags.PreviewManualUpdate || flags.PreviewUpdateProgress;
  ui::Model m = ui::NewModel(store, version, preview, cfg, nullptr, *wiring);
  // A shorter limit for each server step of archive, move and delete, in
  // whole seconds: the end-to-end tests reach the time-out with it.
  if (auto v = EnvNonEmpty("LARKPOST_SERVER_ACTION_SECONDS")) {
    if (auto limit = ui::parseDestructiveBatchDeadline(*v)) m.list->destructiveBatchDeadline = *limit;
  }
  ui::LoadPlugins(m);
  // The previews' settings screen shows the plugins just loaded.
  if (preview) ui::ApplyManualUpdatePreview(m);
  if (flags.PreviewUpdateProgress) ui::ApplyUpdateProgressPreview(m);
  return std::unique_ptr<ClientProgram>(std::make_unique<ModelProgram>(std::move(m)));
}

}  // namespace lp::entry
