// The three one-screen prompts of the command line: pick one of several
// choices, type one line, read a text.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cliform/terminal.h"
#include "cliform/text.h"
#include "larkkit/scroller.h"
#include "tui/runtime/msg.h"
#include "tui/widgets/textinput.h"

namespace lp::cliform {

// The person backed out of a prompt (not a failure).
inline const ErrorKind ErrCanceled{"canceled"};

struct Choice {
  std::string ID;     // returned to the caller
  std::string Label;  // shown
};

enum class PromptMode { kChoice, kInput, kView };

struct PromptModel {
  std::string title;
  std::vector<Choice> choices;
  tui::TextInput input;
  std::string text;  // the typed line (input) or the text read (view)
  int cursor = 0;
  int width = 80, height = 24;
  PromptMode mode = PromptMode::kChoice;
  bool done = false;
  bool canceled = false;
  Appearance a;
  larkkit::PaneScroller scroll;

  tui::Cmd Init();
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;
};

// The prompts before their loop runs (the functions below run them).
PromptModel newSelect(std::string title, std::vector<Choice> choices);
PromptModel newInput(std::string title, std::string_view initial);
PromptModel newShow(std::string title, std::string text);

// The ID of the chosen entry, or ErrCanceled.
Result<std::string> Select(const Terminal& tty, std::string title, std::vector<Choice> choices);
// The typed line, or ErrCanceled.
Result<std::string> Input(const Terminal& tty, std::string title, std::string_view initial);
// Shows a text until the person leaves; only a failing loop is an error.
Status Show(const Terminal& tty, std::string title, std::string text);

}  // namespace lp::cliform
