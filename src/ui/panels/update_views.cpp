/*
 * Turns one UpdateView into the text of the update overlay. renderUpdateConfirmOverlay chooses the
 * screen from updateState first and manualUpdateRequired second; apart from the progress screen,
 * each choice fills an UpdatePanel that renderUpdatePanel draws. The view is only read, so
 * starting, restarting or copying has to be handled by whoever receives the keys named in the
 * hints.
 */
#include "ui/panels/update_views.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/panels/shell_command.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/settings/update_state.h"

namespace lp::ui {

namespace {


}  // namespace

// The division rounds down, so the bar is full only at 100 percent: width 30 at 45 percent gives
// 1350 / 100 = 13 done cells and 17 left.
std::string updateProgressBar(int percent, int width, const ManagerChrome& chrome) {
  const int w = std::max(width, 1);
  const int p = std::clamp(percent, 0, 100);
  const int filled = std::clamp(w * p / 100, 0, w);
  std::string done, rest;
  for (int i = 0; i < filled; ++i) done += "█";
  for (int i = filled; i < w; ++i) rest += "░";
  const tui::Style on = tui::Style().Background(chrome.baseBg);
  // A part without cells is left out instead of being rendered empty.
  return (filled ? on.Foreground(chrome.accent).Render(done) : "") +
         (filled < w ? on.Foreground(chrome.muted).Render(rest) : "");
}

// A preview owner wins and spares the package lookup. owningPackage is tested before the call
// because calling an empty std::function throws. With an owner the reason is one line; the
// location is given only without one.
std::vector<std::string> manualUpdateReason(const UpdateView& v) {
  std::optional<update::PackageInstall> owner = v.previewPackageOwner;
  if (!owner && v.owningPackage) owner = v.owningPackage();
  if (owner)
    return {"LarkPost was installed by " + owner->Manager + " as " + owner->Package +
            ", so it cannot replace its own binary."};
  std::vector<std::string> out{"LarkPost cannot write to its install location, so it cannot replace its own binary."};
  if (!TrimSpace(v.executable).empty()) {
    out.push_back("");
    out.push_back("Location: " + outsideText(v.executable));
  }
  return out;
}

std::string renderUpdatePanel(int width, const ManagerChrome& chrome, const UpdatePanel& panel) {
  // Two cells of padding on each side: at width 60 the text wraps at 56 and the command box gets
  // 54.
  const int g = std::max(width - 4, 1);
  const tui::Style on = tui::Style().Background(chrome.baseBg).Width(std::max(width, 0));
  std::vector<std::string> text{panel.title};
  for (const auto& l : panel.lines) {
    // Blank entries are spacing, so they skip the wrapping and go in as empty lines.
    if (TrimSpace(l).empty()) {
      text.emplace_back();
      continue;
    }
    for (auto& w : wrapShellCommand(l, g)) text.push_back(std::move(w));
  }
  std::vector<std::string> blocks{on.Foreground(chrome.text).Padding(1, 2, 0, 2).Render(Join(text, "\n"))};
  // The command, the note and the hints each add a block only when they have content, so a panel
  // without them shows no empty box.
  if (std::string cmd = TrimSpace(panel.command); !cmd.empty())
    blocks.push_back(on.Padding(1, 2, 0, 2).Render(renderShellCommandBox(std::max(g - 2, 1), cmd, false, chrome)));
  if (std::string note = TrimSpace(panel.note); !note.empty())
    blocks.push_back(on.Foreground(chrome.muted).Padding(1, 2).Render(Join(wrapShellCommand(note, g), "\n")));
  if (!panel.hints.empty()) blocks.push_back(renderSoftHints(width, panel.hints, chrome));
  return tui::JoinVertical(tui::Left, blocks);
}

std::string renderUpdateConfirmOverlay(const UpdateView& v, int width, const ManagerChrome& chrome) {
  const std::string version = outsideText(v.updateInfo.Version);
  // The installed, downloading and installing states return from inside the switch, so a
  // manualUpdateRequired flag cannot replace a running or finished update. The other states fall
  // through to the checks below.
  switch (v.updateState) {
    case UpdatePhase::kInstalled: {
      UpdatePanel p;
      p.title = "Updated LarkPost to " + outsideText(v.updateInstall.Version) + ".";
      p.hints = {"enter", "restart", "esc", "close"};
      // An older copy earlier on PATH would still be the one that starts, so the panel adds a
      // command to remove it and puts the copy key in front of the hints.
      if (std::string shadowed = TrimSpace(v.updateInstall.ShadowedPath); !shadowed.empty()) {
        shadowed = outsideText(shadowed);
        p.lines = {"", shadowed + " is still earlier on PATH.", "Remove it so larkpost starts this version:"};
        // A command supplied with the install result takes precedence; the rm line is built only
        // when there is none.
        std::string cmd = TrimSpace(v.updateInstall.ShadowedCommand);
        // The path goes into a command the user pastes into a shell: quoted.
        p.command = cmd.empty() ? "rm -f " + update::ShellQuote(shadowed) : outsideText(cmd);
        p.hints = {"C", "copy", "enter", "restart", "esc", "close"};
      }
      return renderUpdatePanel(width, chrome, p);
    }
    case UpdatePhase::kDownloading:
    case UpdatePhase::kInstalling: {
      std::string line = std::string(v.updateState == UpdatePhase::kDownloading ? "Downloading" : "Installing") + " LarkPost " + version +
                         "... " + std::to_string(v.updateProgress) + "%";
      // Drawn without an UpdatePanel, as there is no command or key to offer. The bar is 4 cells
      // narrower than the overlay to match the padding.
      return tui::Style()
          .Background(chrome.baseBg)
          .Foreground(chrome.text)
          .Width(std::max(width, 0))
          .Padding(1, 2)
          .Render(line + "\n\n" + updateProgressBar(v.updateProgress, std::max(width - 4, 1), chrome));
    }
    default:
      break;
  }
  // Two ways lead here: the download is done but the target is not writable, or it is known
  // beforehand that the program cannot replace itself. kManual is tested first inside, so it
  // decides the title when both hold. The command and the keys are the same for both.
  if (v.updateState == UpdatePhase::kManual || v.manualUpdateRequired) {
    UpdatePanel p;
    std::vector<std::string> reason;
    if (v.updateState == UpdatePhase::kManual) {
      p.title = "Update downloaded, but it cannot be installed here.";
      reason = {"The install target is not writable."};
    } else {
      p.title = "Update available: " + version;
      reason = manualUpdateReason(v);
    }
    p.lines.emplace_back();
    p.lines.insert(p.lines.end(), reason.begin(), reason.end());
    p.lines.emplace_back();
    p.lines.emplace_back("Run this outside LarkPost:");
    p.command = outsideText(v.manualCommand);
    p.hints = {"C", "copy", "esc", "close"};
    return renderUpdatePanel(width, chrome, p);
  }
  UpdatePanel p;
  p.title = "Install LarkPost " + version + "?";
  if (std::string summary = TrimSpace(v.updateInfo.Summary); !summary.empty()) {
    p.lines.emplace_back();
    // outsideText turns line feeds into blanks here, so a summary of several lines becomes one
    // entry that renderUpdatePanel wraps.
    p.lines.push_back("What's new: " + outsideText(summary));
  }
  p.lines.emplace_back();
  // The suffix is added here, so AssetName has to come without it.
  p.lines.push_back("Asset: " + outsideText(v.updateInfo.AssetName) + ".tar.gz");
  p.lines.push_back("Target: " + outsideText(v.executable));
  p.lines.emplace_back();
  p.lines.emplace_back("The update will download first, then replace the current binary if the install path is writable.");
  p.note = "Also available in Settings > Updates";
  p.hints = {"enter", "install", "esc", "cancel"};
  return renderUpdatePanel(width, chrome, p);
}

}  // namespace lp::ui
