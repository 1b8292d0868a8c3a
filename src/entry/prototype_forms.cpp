// The form preview as the entry runs it: the panels' mock screens in the
// terminal program, with none of the client's shutdown work afterwards.
#include "entry/terminal_program.h"
#include "ui/panels/prototype_forms.h"

namespace lp::entry {

namespace {

class PrototypeFormsProgram : public TerminalProgram<ui::PrototypeFormsModel> {
 public:
  explicit PrototypeFormsProgram(ui::PrototypeFormsModel m) : TerminalProgram(std::move(m)) {}

  void CloseSessions() override {}
  bool IsClientModel() const override { return false; }

  void ReleaseTerminalImages() override {}
  std::string RestartExecPath() override { return ""; }
  bool QuitActivated() override { return true; }
  bool HasPendingDestructiveActions() override { return false; }
  bool HasPendingSends() override { return false; }
  Status FlushPendingDestructiveActions() override { return {}; }
  Status FlushPendingSends() override { return {}; }
};

}  // namespace

Result<std::unique_ptr<ClientProgram>> handOverPrototypeForms(const config::Config& cfg) {
  if (!clientHasTerminal())
    return Fail("the form preview needs a terminal on standard input and output");
  return std::unique_ptr<ClientProgram>(std::make_unique<PrototypeFormsProgram>(ui::newPrototypeFormsModel(cfg)));
}

}  // namespace lp::entry
