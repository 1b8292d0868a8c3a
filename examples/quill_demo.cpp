// quill_demo: the quill editor in a full-screen program.
//
//   quill_demo [--vim] [--word-wrap] [FILE]
//
// Edits the text of FILE (or a short sample) in a window-sized editor with
// a status line below it. ctrl+q quits; in vim mode ":wq" accepts the text
// and ":q" (or esc in NORMAL) leaves. The mouse places the cursor, drags
// select, a double click selects a word and the wheel scrolls. The text is
// printed when the editor is accepted.
#include <fmt/format.h>

#include <chrono>
#include <cstring>

#include "base/fs.h"
#include "quill/quill.h"
#include "tui/tui.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wraps the editor with a title row, a status row and mouse handling. The click and drag fields
// carry state from one mouse event to the next.
struct Demo {
  quill::Model editor;
  int width = 80, height = 24;
  bool submitted = false;
  std::string status = "ready";
  Clock::time_point lastClick{};
  // No cell has these coordinates, so the first press can't be taken for a double click.
  int lastClickX = -1, lastClickY = -1;
  bool dragging = false;

  tui::Cmd Init() { return {}; }

  // Two rows are kept for the title and the status line: a height of 24 gives the editor 22. It
  // gets at least one row, however small the window.
  void Resize() { editor.SetSize(width, std::max(1, height - 2)); }

  // Messages handled here return early and don't reach the editor. Everything else does, including
  // every key but ctrl+q, so typing and commands are left to it. Its submit and cancel messages
  // come back through this method, and only submit sets the flag that main checks after the run.
  tui::Cmd Update(const tui::Msg& msg) {
    if (auto* ws = msg.as<tui::WindowSizeMsg>()) {
      width = ws->Width;
      height = ws->Height;
      Resize();
      return {};
    }
    if (msg.is<quill::SubmitMsg>()) {
      submitted = true;
      return tui::QuitCmd();
    }
    if (msg.is<quill::CancelMsg>()) return tui::QuitCmd();
    if (auto* c = msg.as<quill::CopiedMsg>()) {
      status = c->Err ? "copy failed: " + c->Err->text() : "copied";
      return {};
    }
    if (auto* m = msg.as<tui::MouseMsg>()) return Mouse(*m);
    if (auto* k = msg.as<tui::KeyMsg>()) {
      if (k->String() == "ctrl+q") return tui::QuitCmd();
    }
    return editor.Update(msg);
  }

  tui::Cmd Mouse(const tui::MouseMsg& m) {
    // The title takes screen row 0, so editor row 0 is at Y = 1.
    int row = m.Y - 1, col = m.X;
    if (m.Button == tui::MouseButton::kWheelUp) {
      editor.ScrollRows(-3);
    } else if (m.Button == tui::MouseButton::kWheelDown) {
      editor.ScrollRows(3);
    } else if (m.Button == tui::MouseButton::kLeft && m.Action == tui::MouseAction::kPress) {
      auto now = Clock::now();
      // A double click is a second press on the same cell within 400 ms. Since the time is renewed
      // on every press, quick presses at 0, 300 and 600 ms make both the second and the third
      // count as double.
      bool twice = m.X == lastClickX && m.Y == lastClickY && now - lastClick < std::chrono::milliseconds(400);
      lastClick = now;
      lastClickX = m.X;
      lastClickY = m.Y;
      if (twice) {
        editor.SelectWordAt(row, col);
      } else {
        editor.PlaceCursor(row, col);
      }
      // A double click starts no drag, so moving the mouse before the release leaves the word
      // selection alone.
      dragging = !twice;
    } else if (m.Action == tui::MouseAction::kMotion && dragging) {
      editor.ExtendSelectionTo(row, col);
    } else if (m.Action == tui::MouseAction::kRelease) {
      // The button isn't checked, so any release that gets here ends the drag.
      dragging = false;
    }
    return {};
  }

  std::string View() const {
    auto title = tui::Style().Bold(true).Render("quill demo");
    quill::Options o;
    o.Cursor = tui::Style().Reverse(true).Render(" ");
    o.CursorRune = [](std::string_view ch) { return tui::Style().Reverse(true).Render(ch); };
    o.Selected = [](std::string_view t) { return tui::Style().Background("#45475a").Render(t); };
    o.Placeholder = [](std::string_view t) { return tui::Style().Faint(true).Render(t); };
    std::string body = editor.View(o);
    int lines = tui::Height(body);
    // Fills the body to height - 2 lines so that the status line stays on the bottom row. With 5
    // lines in a window of 24, 17 newlines make 22, and the title and status complete the screen.
    for (int i = lines; i < height - 2; ++i) body += "\n";
    std::string mode = editor.Mode().empty() ? "EDIT" : editor.Mode();
    std::string line = editor.CommandLine();
    auto st = editor.Search();
    std::string info = fmt::format("{} · {} bytes · cursor {}{}{}", mode, editor.Value().size(), editor.CursorIndex(),
                                   st.Message.empty() ? "" : " · " + st.Message, line.empty() ? "" : "  " + line);
    // Cut to the window width because a longer status line would not fit on its single row.
    return title + "\n" + body + "\n" + tui::Truncate(info, width);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Demo d;
  std::string text = "Dear reader,\n\nthis is the quill editor. Type, select with shift and the arrows,\n"
                     "find with ctrl+f, undo with ctrl+z.\n";
  bool vim = false, word = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--vim") == 0) {
      vim = true;
    } else if (std::strcmp(argv[i], "--word-wrap") == 0) {
      word = true;
    } else {
      // Any argument that isn't an option is read as a file, and a later file replaces the text of
      // an earlier one. A failed read ends the program before the full-screen part starts.
      auto content = lp::ReadFile(argv[i]);
      if (!content) {
        fmt::print(stderr, "quill_demo: {}\n", content.error().text());
        return 1;
      }
      text = *content;
    }
  }
  // Both clipboard functions hold a share of this string, so it lives as long as they do. Copied
  // text stays inside the process and doesn't reach the system clipboard.
  auto store = std::make_shared<std::string>();
  d.editor.SetClipboard(std::make_shared<quill::FuncClipboard>(
      [store]() -> lp::Result<std::string> { return *store; },
      [store](const std::string& t) -> lp::Result<void> {
        *store = t;
        return {};
      }));
  d.editor.SetWrapMode(word ? quill::WrapWord : quill::WrapChar);
  d.editor.SetRegexSearchEnabled(true);
  d.editor.SetPlaceholder("Write something...");
  d.editor.SetValue(text);
  if (vim) d.editor.SetInputMode(quill::InputVim);
  tui::ProgramOptions opts;
  // Reports motion while a button is held, which the drag selection in Mouse needs.
  opts.Mouse = tui::MouseMode::kCellMotion;
  tui::Program p(opts);
  // The demo is moved into the run, so the final text and the submitted flag are read from the
  // returned model, not from d.
  auto r = p.Run(std::move(d));
  if (!r) {
    fmt::print(stderr, "quill_demo: {}\n", r.error().text());
    return 1;
  }
  if (r->submitted) {
    fmt::print("quill_demo: accepted {} characters\n{}\n", r->editor.Value().size(), r->editor.Value());
  } else {
    fmt::print("quill_demo: left without accepting\n");
  }
  return 0;
}
