// The form preview as the entry runs it: the panels' mock screens in the
// terminal program, with none of the client's shutdown work afterwards.
#include "entry/handover.h"
#include "tui/runtime/program.h"
#include "ui/model/terminal.h"
#include "ui/panels/prototype_forms.h"

namespace lp::entry {

namespace {

class PrototypeFormsProgram : public ClientProgram {
 public:
  explicit PrototypeFormsProgram(ui::PrototypeFormsModel m) : model_(std::move(m)) {}

  Status Run() override {
    tui::ProgramOptions opts;
    opts.altScreen = true;
    opts.output = ui::terminalOutput();
    program_ = std::make_unique<tui::Program>(opts);
    auto final = program_->Run(std::move(model_));
    if (!final) return std::unexpected(final.error());
    model_ = std::move(*final);
    return {};
  }
  void Cancel() override {
    if (program_) program_->Quit();
  }
  void CloseSessions() override {}
  bool IsClientModel() const override { return false; }

  void ReleaseTerminalImages() override {}
  std::string RestartExecPath() override { return ""; }
  bool QuitActivated() override { return true; }
  bool HasPendingDestructiveActions() override { return false; }
  bool HasPendingSends() override { return false; }
  Status FlushPendingDestructiveActions() override { return {}; }
  Status FlushPendingSends() override { return {}; }

 private:
  ui::PrototypeFormsModel model_;
  std::unique_ptr<tui::Program> program_;
};

}  // namespace

Result<std::unique_ptr<ClientProgram>> handOverPrototypeForms(const config::Config& cfg) {
  if (!clientHasTerminal())
    return Fail("the form preview needs a terminal on standard input and output");
  return std::unique_ptr<ClientProgram>(std::make_unique<PrototypeFormsProgram>(ui::newPrototypeFormsModel(cfg)));
}

}  // namespace lp::entry
