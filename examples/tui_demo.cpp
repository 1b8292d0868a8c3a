// tui_demo: a small full-screen program on the terminal layer.
//
// It shows the window size, the last key and mouse event, a text input and
// a scrolling viewport. Keys: tab switches between the input and the
// viewport; q or ctrl+c quits (outside the input); o opens and closes a
// modal box with a drop shadow over the screen; m turns mouse reporting
// on and off; ! aborts the process (to see the terminal restored after a
// crash); x throws from Update (an error return).
#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>

#include "tui/tui.h"

namespace {

struct Demo {
  int width = 0, height = 0;
  std::string lastKey = "none", lastMouse = "none";
  int keys = 0;
  bool mouse = true;
  bool inputFocused = true;
  bool modal = false;
  tui::TextInput input;
  tui::Viewport viewport;
  tui::Spinner spinner{tui::LineSpinner()};

  Demo() {
    input.placeholder = "type here";
    input.prompt = "> ";
    input.charLimit = 40;
    std::string text;
    for (int i = 1; i <= 100; ++i) text += fmt::format("line {:03d} 日本語 😀 👍🏽 text\n", i);
    text.pop_back();
    viewport.SetContent(text);
  }

  tui::Cmd Init() { return tui::Batch(input.Focus(), spinner.Tick()); }

  tui::Cmd Update(const tui::Msg& msg) {
    if (auto* ws = msg.as<tui::WindowSizeMsg>()) {
      width = ws->Width;
      height = ws->Height;
      viewport.width = std::max(10, width - 2);
      viewport.height = std::max(3, height - 9);
      return {};
    }
    if (auto* m = msg.as<tui::MouseMsg>()) {
      lastMouse = fmt::format("{} at {},{}", m->String(), m->X, m->Y);
      return viewport.Update(msg);
    }
    if (msg.is<tui::SpinnerTickMsg>()) return spinner.Update(msg);
    if (auto* k = msg.as<tui::KeyMsg>()) {
      ++keys;
      lastKey = k->String();
      std::string name = k->String();
      if (name == "ctrl+c") return tui::QuitCmd();
      if (name == "tab") {
        inputFocused = !inputFocused;
        if (inputFocused) return input.Focus();
        input.Blur();
        return {};
      }
      if (inputFocused) return input.Update(msg);
      if (name == "q") return tui::QuitCmd();
      if (name == "!") std::abort();
      if (name == "x") throw std::runtime_error("demo failure");
      if (name == "o") {
        modal = !modal;
        return {};
      }
      if (name == "m") {
        mouse = !mouse;
        return mouse ? tui::EnableMouseCellMotion() : tui::DisableMouse();
      }
      return viewport.Update(msg);
    }
    return input.Update(msg);
  }

  std::string View() const {
    auto title = tui::Style().Bold(true).Foreground("#89b4fa").Render("tui demo");
    auto info = fmt::format("size {}x{}  keys {}  key [{}]  mouse [{}]  {}", width, height, keys, lastKey, lastMouse,
                            spinner.View());
    auto box = tui::Style().Border(tui::RoundedBorder()).BorderForeground("#585b70").Width(std::max(10, width - 2));
    auto focus = inputFocused ? "input" : "viewport";
    std::string body = tui::JoinVertical(
        tui::Left, {title, tui::Truncate(info, width), box.Render(input.View()),
                    fmt::format("focus: {}  offset {}", focus, viewport.YOffset()), viewport.View()});
    if (!modal) return body;
    return WithModal(body);
  }

  // The modal box centred over the screen, its shadow darkening the cells
  // one to the right and one below it.
  std::string WithModal(const std::string& screen) const {
    std::string box = tui::Style()
                          .Border(tui::RoundedBorder())
                          .BorderForeground("#89b4fa")
                          .Background("#313244")
                          .Foreground("#cdd6f4")
                          .Padding(0, 1)
                          .Render("Modal box\n日本語 wide text\nemoji 😀 👍🏽 ❤️ 🇩🇪\npress o to close");
    auto g = tui::CellGrid::Parse(screen, width, height);
    int w = tui::Width(box), h = tui::Height(box);
    int x = std::max(0, (width - w) / 2), y = std::max(0, (height - h) / 2);
    g.Restyle(x + 1, y + 1, w, h, [](tui::CellStyle s) {
      s.Bg = tui::CellColor::RGB(17, 17, 27);
      if (!s.Fg.IsDefault()) s.Fg = tui::CellColor::RGB(108, 112, 134);
      return s;
    });
    g.Draw(x, y, box);
    return g.Render();
  }
};

}  // namespace

int main() {
  tui::ProgramOptions opts;
  opts.Mouse = tui::MouseMode::kCellMotion;
  tui::Program p(opts);
  auto r = p.Run(Demo{});
  if (!r) {
    fmt::print(stderr, "tui_demo: {}\n", r.error().text());
    return 1;
  }
  fmt::print("tui_demo: bye after {} keys, last {}\n", r->keys, r->lastKey);
  return 0;
}
