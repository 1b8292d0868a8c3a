// The theme picker overlay on its own: a stand-in for the client's main
// screen that shows the theme in force, opens the picker with "T" and
// saves a confirmed theme to a file. Driven under tmux by the end-to-end
// test.
//
//   ui_theme_picker_demo [--theme NAME] [--save FILE]
#include <cstdio>
#include <string>

#include "base/fs.h"
#include "config/config.h"
#include "larkkit/layout.h"
#include "tui/runtime/program.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/theme/theme_picker.h"
#include "ui/theme/themes.h"

namespace {

using namespace lp;

// The client's side of the picker's contract: messages go to ThemeState first, and its answer says
// whether the message is used up and whether the configuration must be saved.
struct Demo {
  config::Config cfg;
  std::string savePath;
  ui::ThemeState theme;
  ui::ThemePickerKeys keys;
  int width = 80, height = 24;
  std::string status = "press T for the theme picker, q to quit";

  tui::Cmd Init() { return theme.Init(cfg); }

  // The order matters. Sizes are kept here for View and go no further; then the theme state gets
  // its turn, and a key it handles never reaches the "T" and "q" checks below.
  tui::Cmd Update(const tui::Msg& msg) {
    if (auto* ws = msg.as<tui::WindowSizeMsg>()) {
      width = ws->Width, height = ws->Height;
      return {};
    }
    ui::ThemeUpdate u = theme.Update(msg, cfg, keys);
    if (u.handled) {
      if (u.saveConfig) save();
      return u.cmd;
    }
    auto* k = msg.as<tui::KeyMsg>();
    if (!k) return {};
    std::string name = k->String();
    if (name == "T") return theme.openThemePicker();
    if (name == "q" || name == "ctrl+c") return tui::QuitCmd();
    return {};
  }

  // Stores just the theme name and a newline. A failed write is reported in the status line and
  // the program goes on.
  void save() {
    auto st = WriteFileAtomic(savePath, cfg.Theme + "\n", 0644);
    status = st ? "saved theme " + cfg.Theme : "couldn't save settings: " + st.error().text();
  }

  std::string View() const {
    const ui::Styles& s = theme.styles;
    const std::string bg = s.Theme.Bg;
    std::string view;
    if (theme.pickerOpen) {
      view = tui::Place(width, height, tui::Center, tui::Center, theme.View(width, height),
                        tui::Style().Background(bg));
    } else {
      // This name can differ from the one shown: match-omarchy without a desktop palette resolves
      // to the default theme, which keeps its own name.
      std::string confirmed = ui::pickableThemeNameAt(theme.confirmedTheme);
      view = s.PaneHeaderActive.Width(std::max(width, 0)).Render("larkpost theme demo") + "\n" +
             s.ContentBody.Render("shown: " + s.Theme.Name + "  confirmed: " + confirmed) + "\n" +
             s.StatusBar.Render(status);
    }
    return larkkit::clampView(view, width, height, bg);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Demo d;
  d.savePath = "/dev/null";
  // Flags are read in pairs, so a last flag without a value is ignored: with "--theme nord
  // --save", argc is 4 and the loop ends at i = 3.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--theme") d.cfg.Theme = argv[i + 1];
    if (a == "--save") d.savePath = argv[i + 1];
  }
  // Built after the flags are read, so that it starts from the --theme value.
  d.theme = ui::ThemeState::New(d.cfg);
  tui::Program p;
  auto r = p.Run(std::move(d));
  if (!r) {
    std::fprintf(stderr, "ui_theme_picker_demo: %s\n", r.error().text().c_str());
    return 1;
  }
  return 0;
}
