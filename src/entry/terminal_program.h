// The part every full-screen program the entry hands over to shares: one
// model driven by the terminal program on the alternate screen, quit from
// another thread by Cancel.
#pragma once

#include <memory>

#include "entry/handover.h"
#include "tui/runtime/program.h"
#include "ui/model/terminal.h"

namespace lp::entry {

template <class M>
class TerminalProgram : public ClientProgram {
 public:
  Status Run() override {
    tui::ProgramOptions opts;
    opts.AltScreen = true;
    opts.Mouse = mouseMode();
    opts.Output = ui::terminalOutput();
    program_ = std::make_unique<tui::Program>(opts);
    auto final = program_->Run(std::move(model_));
    if (!final) return std::unexpected(final.error());
    model_ = std::move(*final);
    return {};
  }
  void Cancel() override {
    if (program_) program_->Quit();
  }

 protected:
  explicit TerminalProgram(M m) : model_(std::move(m)) {}
  virtual tui::MouseMode mouseMode() const { return tui::MouseMode::kNone; }

  M model_;

 private:
  std::unique_ptr<tui::Program> program_;
};

}  // namespace lp::entry
