// The event loop: model, update, view.
//
//   struct Counter {
//     int n = 0;
//     tui::Cmd Init() { return {}; }
//     tui::Cmd Update(const tui::Msg& msg) {
//       if (auto* k = msg.as<tui::KeyMsg>(); k && k->String() == "q") return tui::QuitCmd();
//       ++n;
//       return {};
//     }
//     std::string View() const { return fmt::format("{} messages", n); }
//   };
//   tui::Program p;
//   lp::Result<Counter> final = p.Run(Counter{});
//
// The loop owns the model. Update runs on the calling thread for one
// message at a time; the command it returns runs on a worker thread and its
// message comes back through Update. Timers (Tick, Repeat) fire on the loop
// itself. View is called at most `Fps` times a second after messages
// changed something, and the renderer writes only the changed lines. The
// program starts with a WindowSizeMsg and sends one on every resize.
//
// A model that also has `tui::CursorPlacement Cursor() const` places the
// terminal's own cursor after every frame (for input methods and screen
// readers); without it the cursor stays hidden.
//
// The terminal is put in raw mode (no signals from ctrl+c/ctrl+z/ctrl+\,
// no flow control from ctrl+s/ctrl+q, no ctrl+v/ctrl+o line editing, no
// CR→LF), switched to the alternate screen, with the cursor hidden,
// autowrap off, bracketed paste on and mouse reporting as asked. Each of
// these changes registers its own undo as it is made, and the undos run in
// reverse order. The terminal is restored on every
// way out: a return, an error, an exception from Update or View, SIGINT,
// SIGTERM or SIGHUP (which end the loop like QuitMsg), and crash signals
// (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, restored then re-raised).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "tui/runtime/renderer.h"
#include "tui/runtime/terminal.h"

namespace tui {

struct ProgramOptions {
  bool AltScreen = true;
  MouseMode Mouse = MouseMode::kNone;
  bool BracketedPaste = true;
  int Fps = 60;
  // Where keys come from: -1 takes standard input when it is a terminal,
  // else /dev/tty. A descriptor that is not a terminal (a pipe in tests)
  // is read as it is, without raw mode.
  int InputFd = -1;
  // Where the screen goes; null writes to standard output.
  std::shared_ptr<TerminalWriter> Output;
  // End the loop on SIGINT/SIGTERM/SIGHUP and restore the terminal on
  // crash signals.
  bool HandleSignals = true;
};

template <class M>
concept PlacesCursor = requires(const M m) {
  { m.Cursor() } -> std::convertible_to<CursorPlacement>;
};

template <class M>
concept ModelType = requires(M m, const Msg& msg) {
  { m.Init() } -> std::convertible_to<Cmd>;
  { m.Update(msg) } -> std::convertible_to<Cmd>;
  { m.View() } -> std::convertible_to<std::string>;
};

class Program {
 public:
  explicit Program(ProgramOptions opts = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs the loop until QuitMsg (or a signal) and returns the final model.
  // Fails when the terminal cannot be set up or Update/View throws.
  template <ModelType M>
  lp::Result<M> Run(M model) {
    Hooks h{[&] { return Cmd(model.Init()); }, [&](const Msg& m) { return Cmd(model.Update(m)); },
            [&] { return std::string(model.View()); }, {}};
    if constexpr (PlacesCursor<M>) h.cursor = [&] { return CursorPlacement(model.Cursor()); };
    auto st = RunLoop(h);
    if (!st) return std::unexpected(st.error());
    return model;
  }

  // Posts a message to the loop from any thread.
  void Send(Msg m);
  // Asks the loop to end.
  void Quit() { Send(QuitMsg{}); }
  // The signal that ended the last run, or 0.
  int ExitSignal() const;
  // The writer all output goes through (share it with other writers).
  std::shared_ptr<TerminalWriter> Writer() const;

  struct State;  // internal: the queue and the worker pool
  struct Hooks {  // internal: the model's functions
    std::function<Cmd()> init;
    std::function<Cmd(const Msg&)> update;
    std::function<std::string()> view;
    std::function<CursorPlacement()> cursor;  // empty: the cursor stays hidden
  };

 private:
  lp::Status RunLoop(Hooks& h);
  std::unique_ptr<State> st_;
  ProgramOptions opts_;
};

}  // namespace tui
