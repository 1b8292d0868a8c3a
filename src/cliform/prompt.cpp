/*
 * Drives three kinds of full-screen prompt with one model, whose mode selects both the key
 * handling and the drawing. A builder fills the model, then run feeds it messages through Update
 * and draws View until Update returns the quit command. The finished model comes back by value,
 * and its done and canceled flags tell a real answer from a withdrawal. Select and Input turn a
 * withdrawal into ErrCanceled, while Show ignores the flags.
 */
#include "cliform/prompt.h"

#include <algorithm>

#include "tui/runtime/key.h"
#include "tui/style/text.h"

namespace lp::cliform {

namespace {

// Body rows per page: 24 rows give 18. frame adds four rows around the body (title, two blanks,
// help), so a page of this size leaves the help line visible.
int pageRows(int height) { return std::max(height - 6, 1); }

// The view prompt's text as it is drawn: safe, wrapped to the width.
std::vector<std::string> viewLines(const std::string& text, int width) {
  // Update and View both count lines through this function, so the scroll limit and the drawn text
  // agree on the wrapping.
  std::string wrapped = tui::Wrap(safe(text), std::max(width, 1));  // outlives the views into it
  std::vector<std::string> out;
  for (auto l : tui::SplitLines(wrapped)) out.emplace_back(l);
  return out;
}

}  // namespace

// The focus command must be returned from here for the loop to run it; the one newInput gets is
// discarded.
tui::Cmd PromptModel::Init() { return mode == PromptMode::kInput ? input.Focus() : tui::Cmd(); }

tui::Cmd PromptModel::Update(const tui::Msg& msg) {
  tui::Cmd cmd;
  if (auto* ws = msg.as<tui::WindowSizeMsg>()) {
    width = ws->Width;
    height = ws->Height;
    input.width = std::max(width - 4, 1);
  } else if (auto* k = msg.as<tui::KeyMsg>()) {
    std::string key = k->String();
    // An empty list gives -1; the outer max in the "down" case then keeps the cursor at 0.
    int last = static_cast<int>(choices.size()) - 1;
    // "q" cancels only a choice: in an input it is a letter to type, and in a view it is the
    // normal way out.
    if (key == "ctrl+c" || key == "esc" || (key == "q" && mode == PromptMode::kChoice)) {
      canceled = true;
      return tui::QuitCmd();
    }
    switch (mode) {
      case PromptMode::kChoice:
        // Enter does nothing on an empty list, so done implies that the cursor points at an entry.
        if (key == "enter" && !choices.empty()) {
          done = true;
          return tui::QuitCmd();
        }
        if (key == "j" || key == "down") cursor = std::max(std::min(cursor + 1, last), 0);
        if (key == "k" || key == "up") cursor = std::max(cursor - 1, 0);
        break;
      case PromptMode::kInput:
        if (key == "enter") {
          text = input.Value();
          done = true;
          return tui::QuitCmd();
        }
        cmd = input.Update(msg);
        break;
      case PromptMode::kView:
        if (key == "q" || key == "enter") {
          done = true;
          return tui::QuitCmd();
        }
        if (key == "j" || key == "down") scroll.ScrollDown(1);
        if (key == "k" || key == "up") scroll.ScrollUp(1);
        if (key == "pgdown") scroll.ScrollDown(pageRows(height));
        if (key == "pgup") scroll.ScrollUp(pageRows(height));
        break;
    }
  } else if (mode == PromptMode::kInput) {
    // The input field also needs messages that are not keys, such as those behind its cursor
    // blink.
    cmd = input.Update(msg);
  }
  // Runs after every message, because a resize rewraps the text and can leave the old offset past
  // the new end.
  if (mode == PromptMode::kView) {
    scroll.ClampTo(static_cast<int>(viewLines(text, width).size()), pageRows(height));
  }
  return cmd;
}

std::string PromptModel::View() const {
  std::string body, help;
  bool wide = width >= 50;
  switch (mode) {
    case PromptMode::kChoice: {
      int visible = pageRows(height);
      // The window moves only once the cursor passes its last row: with 18 rows, cursor 17 starts
      // at 0 and cursor 18 starts at 1.
      int start = std::max(cursor - visible + 1, 0);
      int end = std::min(start + visible, static_cast<int>(choices.size()));
      for (int i = start; i < end; ++i) {
        // A line feed inside a label would take a second row and break the one-row-per-choice
        // count.
        std::string label = oneLine(choices[static_cast<size_t>(i)].Label);
        body += i == cursor ? a.Accent.Render("> " + label) : "  " + label;
        body += '\n';
      }
      help = wide ? "↑/↓ choose  enter continue  q quit" : "↑/↓ choose  enter  q quit";
      break;
    }
    case PromptMode::kInput:
      body = input.View();
      help = wide ? "enter continue  esc back" : "enter next  esc back";
      break;
    case PromptMode::kView: {
      auto lines = viewLines(text, width);
      int from = std::min(scroll.Offset(), static_cast<int>(lines.size()));
      int to = std::min(from + pageRows(height), static_cast<int>(lines.size()));
      for (int i = from; i < to; ++i) body += lines[static_cast<size_t>(i)] + "\n";
      help = wide ? "↑/↓ scroll  enter or q back" : "↑/↓ scroll  enter back";
      break;
    }
  }
  // The trailing line feed has to go, since frame puts its own blank line between body and help.
  return frame(title, trimTrailingNewlines(std::move(body)), help, width, height, a);
}

PromptModel newSelect(std::string title, std::vector<Choice> choices) {
  PromptModel m;
  m.mode = PromptMode::kChoice;
  m.title = std::move(title);
  m.choices = std::move(choices);
  m.a = styles();
  return m;
}

PromptModel newInput(std::string title, std::string_view initial) {
  PromptModel m;
  m.mode = PromptMode::kInput;
  m.title = std::move(title);
  m.a = styles();
  m.input.SetValue(initial);
  // Holds until the first window size message replaces it with the terminal width less 4.
  m.input.width = 70;
  (void)m.input.Focus();  // the blink starts from Init
  return m;
}

PromptModel newShow(std::string title, std::string text) {
  PromptModel m;
  m.mode = PromptMode::kView;
  m.title = std::move(title);
  m.text = std::move(text);
  m.a = styles();
  return m;
}

Result<std::string> Select(const Terminal& tty, std::string title, std::vector<Choice> choices) {
  LP_ASSIGN(PromptModel m, run(newSelect(std::move(title), std::move(choices)), tty));
  // Checking for an empty list here also protects the index below.
  if (!m.done || m.canceled || m.choices.empty()) return Fail(ErrCanceled);
  return m.choices[static_cast<size_t>(m.cursor)].ID;
}

Result<std::string> Input(const Terminal& tty, std::string title, std::string_view initial) {
  LP_ASSIGN(PromptModel m, run(newInput(std::move(title), initial), tty));
  if (!m.done || m.canceled) return Fail(ErrCanceled);
  return m.text;
}

Status Show(const Terminal& tty, std::string title, std::string text) {
  LP_TRY(run(newShow(std::move(title), std::move(text)), tty));
  return Ok();
}

}  // namespace lp::cliform
