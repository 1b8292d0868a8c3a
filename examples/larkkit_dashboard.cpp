// larkkit_dashboard: the toolkit's dashboard widgets in a full-screen pane
// layout. Keys: tab cycles the five layout modes, m opens and closes a
// modal box (with its drop shadow), q quits.
//   larkkit_dashboard [--colors=truecolor|256|16|none] [--theme=NAME]
#include <fmt/format.h>

#include <string_view>

#include "examples/dashboard_frame.h"
#include "larkkit/themes.h"
#include "tui/tui.h"

namespace {

// The program's whole state. Update changes it and View only reads it, passing everything on to
// dashboard::Frame. The sample data is built once, so only the size, the mode and the modal flag
// alter the screen while it runs.
struct App {
  larkkit::Renderer renderer;
  dashboard::Data data = dashboard::SampleData();
  int width = 0, height = 0;
  int mode = 0;
  bool modal = false;

  tui::Cmd Init() { return {}; }

  tui::Cmd Update(const tui::Msg& msg) {
    if (auto* ws = msg.as<tui::WindowSizeMsg>()) {
      width = ws->Width;
      height = ws->Height;
      return {};
    }
    if (auto* k = msg.as<tui::KeyMsg>()) {
      const std::string key = k->String();
      if (key == "q" || key == "ctrl+c") return tui::QuitCmd();
      // Wraps from 4 back to 0. View casts this number straight to LayoutMode, so the 5 must match
      // the number of modes.
      if (key == "tab") mode = (mode + 1) % 5;
      if (key == "m") modal = !modal;
    }
    return {};
  }

  std::string View() const {
    return dashboard::Frame(renderer, data, width, height, static_cast<larkkit::LayoutMode>(mode), modal);
  }
};

}  // namespace

int main(int argc, char** argv) {
  larkkit::StyleOptions opts;
  opts.Theme = larkkit::BuiltinThemes().front();
  opts.ModalShadow = true;
  opts.PaneCorners = "round";
  for (int i = 1; i < argc; ++i) {
    // Arguments apply in order, so the last of several --colors or --theme options wins. An
    // unknown one ends the program with status 2 before the full-screen program starts.
    std::string_view a = argv[i];
    if (a == "--colors=truecolor") tui::SetColorProfile(tui::Profile::kTrueColor);
    else if (a == "--colors=256") tui::SetColorProfile(tui::Profile::kANSI256);
    else if (a == "--colors=16") tui::SetColorProfile(tui::Profile::kANSI);
    else if (a == "--colors=none") tui::SetColorProfile(tui::Profile::kAscii);
    else if (a.starts_with("--theme=")) {
      // 8 is the length of "--theme=", leaving just the name.
      opts.Theme = larkkit::BuiltinTheme(a.substr(8));
    } else {
      fmt::print(stderr, "usage: larkkit_dashboard [--colors=truecolor|256|16|none] [--theme=NAME]\n");
      return 2;
    }
  }
  App app;
  // Created only after the arguments are read, since the theme in opts may have been replaced by
  // then.
  app.renderer = larkkit::NewRenderer(opts);
  tui::Program p;
  auto r = p.Run(std::move(app));
  if (!r) {
    fmt::print(stderr, "larkkit_dashboard: {}\n", r.error().text());
    return 1;
  }
  fmt::print("larkkit_dashboard: bye\n");
  return 0;
}
