/*
 * Turns the model's overlay field into a panel over the base screen, and applies the colour
 * picker's keys to the model. The renderer and some bodies are first stored in the client's
 * wiring; a draw then switches on the open overlay, takes a body from that wiring or builds one
 * here, frames it unless it brings its own frame, and composites it. An unset body leaves the
 * panel empty. Drawing gets a const model, so widgets are copied before they are styled, and
 * larger views receive a record built for the draw. Answers about the install location are kept
 * for the whole run.
 */
#include "ui/panels/overlays.h"

#include "ui/compose/compose_open.h"

#include <algorithm>
#include <ctime>
#include <mutex>

#include "base/ignore.h"
#include "base/utf8.h"
#include "clipboard/clipboard.h"
#include "fmt/format.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/accounts/account_manager.h"
#include "ui/compose/backdrop.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/send_state.h"
#include "ui/contacts/contact_manager.h"
#include "ui/filters/ai_state.h"
#include "ui/filters/filter_state.h"
#include "ui/input/context_menu.h"
#include "ui/input/help.h"
#include "ui/input/keys.h"
#include "ui/model/hooks.h"
#include "ui/model/keymap.h"
#include "ui/model/model.h"
#include "ui/model/services.h"
#include "ui/model/wiring.h"
#include "ui/panels/compositing.h"
#include "ui/panels/form_render.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/reader/attachments_save.h"
#include "ui/reader/source.h"
#include "ui/settings/settings_model.h"
#include "ui/settings/settings_state.h"
#include "ui/settings/update_state.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/sync_state.h"
#include "ui/theme/color.h"
#include "ui/theme/color_picker.h"
#include "ui/triage/triage_state.h"
#include "update/update.h"

namespace lp::ui {

// Fills the slots whose functions are named here and leaves the others as they were, for their own
// features to set. It has to run before the first draw, since the renderer itself is reached
// through the wiring.
void addOverlayRenderer(ClientWiring& wiring) {
  auto& b = wiring.bodies;
  // The input package's lists and menu.
  b.commandItems = filteredCommandItems;
  b.helpSectionsFiltered = helpSectionsFiltered;
  b.ContextMenu = renderContextMenu;
  b.syncAllConfirmText = syncAllConfirmText;
  b.source = renderSourceOverlay;
  b.saveAttachPicker = renderSaveAttachPicker;
  // The theme picker is a method of the model, so a lambda gives it the plain function shape of
  // the slot.
  b.themePicker = [](const Model& m, int width, int height) { return m.renderThemePicker(width, height); };
  wiring.overlay = renderOverlay;
}

namespace {

// Counts the last line although no newline ends it: "a\nb" gives 2 and an empty string gives 1, so
// the result is never 0.
int lineCount(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')) + 1; }

// The width goes into the title bar style alone; the colours are the same at every width. Body and
// frame should still share one palette, made for the panel's width.
ManagerChrome chromeFor(const Model& m, int w) { return newManagerChrome(w, m.styles.PlainUI, m.styles.Theme); }

// Fitted to w (unless told not to) and framed "larkpost · title".
std::string framed(const std::string& body, int w, const std::string& title, const ManagerChrome& chrome,
                   bool fit = true) {
  // The height passed is the body's own line count, so the clamp acts on the width and drops no
  // rows.
  std::string b = fit ? clampView(body, w, lineCount(body), chrome.baseBg) : body;
  return renderSoftPanelBox(b, w, "larkpost", title, chrome);
}

// Panels are set on the base with the screen size, theme background and shadow setting taken from
// the model. An empty panel comes through here too, when nothing is open or a body is unset.
std::string place(const Model& m, const std::string& base, const std::string& panel) {
  return overlayOnBase(base, panel, m.width, m.height, m.styles.Theme.Bg, m.cfg.Display.Shadow);
}

// The question is drawn as it comes. Text from a message or folder has to go through outsideText
// in the caller first, as the unsubscribe and folder cases do.
std::string confirmation(const Model& m, int n, const std::string& question, const std::vector<std::string>& hints,
                         const std::string& title) {
  const ManagerChrome chrome = chromeFor(m, n);
  std::string q = tui::Style().Background(chrome.baseBg).Foreground(chrome.text).Width(n).Padding(1, 2).Render(question);
  return framed(tui::JoinVertical(tui::Left, {q, renderSoftHints(n, hints, chrome)}), n, title, chrome);
}

tui::Style inputOn(const ManagerChrome& chrome) { return tui::Style().Background(chrome.baseBg); }

// Restyles the input it is given, so callers pass a copy of the model's input. Colours are set
// again on each draw and therefore follow a theme change at once.
void styleInput(tui::TextInput& in, const ManagerChrome& chrome, bool boldPrompt) {
  const tui::Style on = inputOn(chrome);
  in.promptStyle = on.Foreground(chrome.accent).Bold(boldPrompt);
  in.textStyle = on.Foreground(chrome.text);
  in.placeholderStyle = on.Foreground(chrome.muted);
  in.cursor.style = tui::Style().Background(chrome.accent).Foreground(accentReadableOn(chrome.text, chrome.accent, 4.5));
}

std::string helpPanel(const Model& m) {
  const int w = std::max(std::min(m.width - 6, 104), 30);
  // Four rows are kept for the screen edge and four more for what surrounds the columns: a
  // terminal 30 rows high gives 22 and a tall one stops at 34.
  const int L = std::max(std::min(m.height - 4, 38) - 4, 1);
  const int catW = w < 70 ? 18 : 24;
  const ManagerChrome chrome = chromeFor(m, w);
  const tui::Style on = inputOn(chrome);

  // The viewport's size and lines are used as they stand in the model; just the background is set
  // here. Whoever fills it has to size it for the column beside the categories.
  tui::Viewport vp = m.helpVP;
  vp.style = on;

  std::string footer;
  if (m.helpSearchActive) {
    tui::TextInput in = m.helpSearchInput;
    // Two blanks, the two-cell prompt, w - 6 cells of value and the cursor come to w - 1 cells,
    // and padStyled fills the last one. Width 0 is for an empty value, which shows the
    // placeholder.
    in.width = in.Value().empty() ? 0 : w - 6;
    in.prompt = "/ ";
    styleInput(in, chrome, true);
    footer = padStyled(on.Render("  ") + inputViewWithCursor(true, in), w, chrome.baseBg);
  } else if (!m.helpSearchInput.Value().empty()) {
    footer = renderSoftHints(
        w, {"/", "edit search", "esc", "clear", "?/q", "close", "↑↓", "choose/scroll", "←→", "pane"}, chrome);
  } else {
    footer = renderSoftHints(w, {"/", "search", "esc/?/q", "close", "↑↓", "choose/scroll", "←→", "pane"}, chrome);
  }

  std::vector<HelpSection> sections;
  if (const auto& filtered = m.wiring->bodies.helpSectionsFiltered) sections = filtered(m);
  std::string rule;
  // The newline goes before each row but the first. One at the end would make the rule a row
  // taller than the category list beside it.
  for (int i = 0; i < L; ++i) rule += (i ? "\n" : "") + on.Foreground(chrome.muted).Render("│");
  std::string columns = tui::JoinHorizontal(
      tui::Top, {renderHelpCategories(sections, m.helpCat, !m.helpRight, catW, L, chrome), rule, vp.View()});
  return framed(tui::JoinVertical(tui::Left, {columns, "", footer}), w, "help", chrome);
}

std::string dayText(TimePoint t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%A, %B ", &tm);
  // The day is added as a plain number because %d would pad it: the fifth reads "March 5", not
  // "March 05".
  return std::string(buf) + std::to_string(tm.tm_mday);
}

// One dialog with three steps, told apart by state alone: the list of times until a custom one is
// asked for, the calendar while the date is still the zero TimePoint, then the time input.
// Clearing the date therefore leads back to the calendar.
std::string schedulePanel(const Model& m) {
  const int w = std::min(m.width - 6, 56);
  const ManagerChrome chrome = chromeFor(m, w);
  const tui::Style block = tui::Style().Background(chrome.baseBg).Foreground(chrome.text).Width(std::max(w, 0)).Padding(1, 2);
  const auto& o = *m.outbox;
  std::string top;
  std::vector<std::string> hints;
  if (!o.scheduleCustom) {
    tui::List list = o.schedulePicker;
    list.width = std::max(w - 4, 1);
    list.height = 4;
    top = block.Render(list.View());
    hints = {"↑↓", "choose time", "enter", "continue", "esc", "cancel"};
  } else if (o.scheduleDate == TimePoint{}) {
    const auto& cal = m.wiring->bodies.scheduleCalendar;
    // Without a calendar there is no way to choose a date, so the whole panel is left out, hints
    // included.
    if (!cal) return "";
    top = cal(o.scheduleCalendar, w, chrome);
    hints = {"←→/↑↓", "choose date", "pgup/pgdown", "month", "enter", "choose", "esc", "cancel"};
  } else {
    tui::TextInput in = o.scheduleSendInput;
    // The block's padding takes four cells and the prompt two; two more stay free for the cursor
    // and a margin. At w = 56 the value gets 48.
    in.width = std::max(w - 8, 1);
    in.prompt = "  ";
    styleInput(in, chrome, false);
    std::string text = "Send on " + dayText(o.scheduleDate) + " at (local time)\n\n" + in.View() + "\n\nFormat: 3:04 PM";
    if (!o.scheduleError.empty())
      text += "\n" + tui::Style().Background(chrome.baseBg).Foreground(chrome.errorFg).Padding(0, 2).Render(o.scheduleError);
    top = block.Render(text);
    hints = {"enter", "schedule", "esc", "cancel"};
  }
  return framed(tui::JoinVertical(tui::Left, {top, renderSoftHints(w, hints, chrome)}), w, "schedule send", chrome);
}

// The order decides when several states hold at once: the file picker covers the message, so it
// names the panel first, and a draft that answers a message is a reply even if it is also marked
// as a forward.
std::string composeTitle(const ComposeModel& c) {
  if (c.picker.active) return "attach file";
  if (!c.inReplyTo.empty()) return "reply";
  if (c.isForward) return "forward";
  return "compose";
}

// Modes 1 to 3 are the forms the account and contact managers have in common. Any other value, a
// new mode too, gets the list title until it has a case here.
std::string managerTitle(int mode, const char* what, const char* list) {
  switch (mode) {
    case 1: return std::string("add ") + what;
    case 2: return std::string("edit ") + what;
    case 3: return std::string("delete ") + what + "?";
    default: return list;
  }
}

// Modes 4 and 5 exist for contacts alone and must be caught here, or the shared function would
// title them as the plain list.
std::string contactTitle(const ContactManager& c) {
  if (c.mode == 4) return "add from mail";
  if (c.mode == 5) return c.importing ? "import contacts" : "export contacts";
  return managerTitle(c.mode, "contact", "contacts");
}

// Draws a framed overlay from a body function; nothing when the feature
// has not set one.
template <class Fn>
std::string framedFrom(const Model& m, const Fn& fn, int w, int h, const std::string& title, bool fit = true) {
  if (!fn) return "";
  // The same palette goes to the body and the frame, so their backgrounds meet without a seam.
  const ManagerChrome chrome = chromeFor(m, w);
  return framed(fn(m, w, h, chrome), w, title, chrome, fit);
}

// Whether the install location is known to be read-only: asked once, as it
// does not change while the program runs.
bool installTargetReadOnly() {
  static std::once_flag once;
  static bool readOnly = false;
  std::call_once(once, [] {
    auto [writable, err] = update::InstallDestinationWritable();
    // True just when the check worked and said no. A check that failed counts as writable, so an
    // unknown state does not force the manual route.
    readOnly = !writable && !err;
  });
  return readOnly;
}

// Looks up the owner on the first call and keeps the answer, an empty one too. Later calls return
// a copy.
std::optional<update::PackageInstall> owningPackageOnce() {
  static std::once_flag once;
  static std::optional<update::PackageInstall> owner;
  std::call_once(once, [] { owner = update::OwningPackageInstall(); });
  return owner;
}

// Empty means no manual update is called for. A command reported by an install attempt wins over
// everything, even a dismissed update; otherwise it takes a known, undismissed, newer version and
// a read-only install location. The preview flag skips the last two tests but still needs a
// version.
std::string effectiveManualCommand(const Model& m) {
  const auto& u = *m.selfUpdate;
  if (!u.updateInstall.ManualCommand.empty()) return u.updateInstall.ManualCommand;
  const std::string& v = u.updateInfo.Version;
  if (u.updateDismissed || v.empty()) return "";
  if (!u.previewManualUpdateUI && !update::IsNewerVersion(v, m.currentVersion)) return "";
  // Tested last, so the install location is not probed until a newer version is known.
  if (!u.previewManualUpdateUI && !installTargetReadOnly()) return "";
  return update::ManualUpdateCommand();
}

}  // namespace

// ---- The model's views ----

bool manualUpdateRequired(const Model& m) { return !TrimSpace(effectiveManualCommand(m)).empty(); }

// Never empty, unlike the function it asks: when no manual command applies it falls back to
// running the install script. To learn whether a manual update is needed, call
// manualUpdateRequired instead.
std::string updateManualCommand(const Model& m) {
  std::string cmd = TrimSpace(effectiveManualCommand(m));
  if (!cmd.empty()) return cmd;
  return "curl -fsSL " + update::InstallScriptURL() + " | sh";
}

// The phase decides first, and the manual test is reached just for phases not named above it. An
// install under way thus keeps its title even if a manual command is known.
std::string updateOverlayTitle(const Model& m) {
  const UpdatePhase s = m.selfUpdate->updateState;
  if (s == UpdatePhase::kInstalled) return "update installed";
  if (s == UpdatePhase::kManual) return "manual update";
  // A running install (the progress preview too) is titled as one.
  if (s == UpdatePhase::kDownloading || s == UpdatePhase::kInstalling) return "installing update";
  if (manualUpdateRequired(m)) return "manual update";
  return "install update?";
}

UpdateView updateViewOf(const Model& m) {
  UpdateView v;
  const auto& u = *m.selfUpdate;
  v.updateState = u.updateState;
  v.updateInfo = u.updateInfo;
  v.updateInstall = u.updateInstall;
  v.updateProgress = u.updateProgress;
  v.previewPackageOwner = u.previewPackageOwner;
  v.manualUpdateRequired = manualUpdateRequired(m);
  // The phase can be manual while no command is known; updateManualCommand then supplies the
  // install script line, so the panel has something to show.
  if (v.manualUpdateRequired || v.updateState == UpdatePhase::kManual) v.manualCommand = updateManualCommand(m);
  // On failure the field keeps its default and the view is still built.
  if (auto exe = update::ExecutablePath()) v.executable = *exe;
  // Stores the function, not its result, so building the view does not start the package lookup.
  v.owningPackage = owningPackageOnce;
  return v;
}

CommandPaletteView commandPaletteViewOf(const Model& m) {
  CommandPaletteView v;
  v.input = m.commandInput;
  v.cursor = m.commandCursor;
  // The panel is its rows and seven more lines (frame, padding, input,
  // the blank line, hints): on a short screen it shows fewer rows, never
  // loses its footer.
  v.maxRows = std::clamp(m.height - 7, 1, 8);
  // The list is already filtered, while the cursor is copied unchecked; renderCommandPalette
  // brings it into range.
  if (const auto& items = m.wiring->bodies.commandItems) v.items = items(m);
  return v;
}

SummaryView summaryViewOf(const Model& m) {
  SummaryView v;
  v.generating = m.ai->summaryGenerating;
  v.spinner = m.sync->spinner.View();
  v.err = m.ai->summaryErr;
  // A summary stored on the message goes before the loose text, which serves when the message has
  // none.
  v.summary = m.ai->summaryMessage.Summary.empty() ? m.ai->summaryText : m.ai->summaryMessage.Summary;
  // Without a summarizer the name stays unset, and the footer shows no provider.
  if (m.ai->summarizer) v.providerName = m.ai->summarizer->ProviderName();
  v.plainUI = m.styles.PlainUI;
  return v;
}

LogViewerView logViewerViewOf(const Model& m) {
  LogViewerView v;
  v.entries.reserve(m.logBuffer.size());
  // Keeps the buffer's order, oldest first, which the log view relies on when it walks backwards.
  for (const auto& e : m.logBuffer) v.entries.push_back({e.Time, e.Message, e.IsError});
  // The log scrolls with the same viewport as the help screen, so an offset left by one is seen by
  // the other unless it is reset when an overlay opens.
  v.scroll = m.helpVP;
  v.theme = m.styles.Theme;
  v.plainUI = m.styles.PlainUI;
  return v;
}

// ---- The renderer ----

std::string renderOverlay(const Model& m, const std::string& base) {
  const int W = m.width, H = m.height;
  const auto& bodies = m.wiring->bodies;
  // The menu places itself, so it gets the base and returns the whole screen. Sending its result
  // through place would composite it a second time.
  if (m.overlay == Overlay::kContextMenu) return bodies.ContextMenu ? bodies.ContextMenu(m, base) : place(m, base, "");

  std::string panel;
  // A case either sets the panel or leaves it empty, then breaks to the shared place call at the
  // end. Compose is the exception and can return a finished screen itself.
  switch (m.overlay) {
    case Overlay::kQuitConfirm:
      panel = confirmation(m, 40, "Exit Lark now?", {"y", "quit", "esc", "cancel"}, "quit lark?");
      break;
    case Overlay::kThemePicker:
      // The limits are the smaller of the free screen and a fixed size: a terminal of 100 by 24
      // gives the picker 46 by 20.
      if (bodies.themePicker) panel = bodies.themePicker(m, std::min(W - 4, 46), std::min(H - 4, 26));
      break;
    case Overlay::kAccounts:
      if (bodies.accountManager) {
        const int w = std::min(W - 4, 74);
        panel = framed(bodies.accountManager(m, w, std::min(H - 4, 40), m.styles), w,
                       managerTitle(m.accountManager->mode, "account", "accounts"), chromeFor(m, w));
      }
      break;
    case Overlay::kContacts:
      if (bodies.contactManager) {
        const int w = std::min(W - 4, 74);
        panel = framed(bodies.contactManager(m, w, std::min(H - 4, 40), m.styles), w, contactTitle(m.contactManager),
                       chromeFor(m, w));
      }
      break;
    case Overlay::kHelp:
      panel = helpPanel(m);
      break;
    case Overlay::kSettings:
      if (bodies.settings) {
        const int w = std::min(W - 4, 96);
        const ManagerChrome chrome = chromeFor(m, w);
        // Stays empty outside the plugins section, which is how the settings body can tell that
        // there is no pane to draw.
        OverlayBodyFunctions::Detail detail;
        if (m.settings->activeSection == SettingsSection::kPlugins && bodies.settingsPluginPane)
          detail = [&m, chrome, pane = bodies.settingsPluginPane](int pw, int ph) { return pane(m, pw, ph, chrome); };
        // The detail function holds the model by reference, so the settings body may call it
        // during this draw but must not keep it.
        panel = framed(bodies.settings(m, w, std::min(H - 4, 36), detail, chrome), w, "settings", chrome);
      }
      break;
    case Overlay::kUpdate: {
      const int w = std::min(W - 8, 72);
      const ManagerChrome chrome = chromeFor(m, w);
      panel = framed(renderUpdateConfirmOverlay(updateViewOf(m), w, chrome), w, updateOverlayTitle(m), chrome);
      break;
    }
    case Overlay::kSummary: {
      const int w = std::min(W - 8, 76);
      const ManagerChrome chrome = chromeFor(m, w);
      panel = framed(renderSummaryOverlay(summaryViewOf(m), w, std::min(H - 6, 20), chrome), w, "ai summary", chrome);
      break;
    }
    case Overlay::kCompose: {
      if (!bodies.compose) break;
      const bool max = m.compose->maximized;
      // On a screen of 200 by 60 the normal panel gets 110 by 48 and the maximized one 198 by 58.
      // The floor of 1 keeps the sizes positive on a tiny terminal.
      const int w = max ? std::max(W - 2, 1) : std::max(std::min(W - 4, 110), 1);
      const int h = max ? std::max(H - 2, 1) : std::max(std::min(H - 4, 48), 1);
      panel = framed(bodies.compose(m, w, h, m.styles), w, composeTitle(m.compose), chromeFor(m, w));
      // A maximized compose covers the screen, so the base is not drawn at all and the panel is
      // cut or filled to exactly the terminal's size.
      if (max) return clampView(panel, W, H, m.styles.Theme.Bg);
      // While a backdrop is held, its own composite does the work of place; without one the panel
      // goes the common way below.
      if (m.composeBackdrop)
        return m.composeBackdrop->composite.View(base, panel, W, H, m.styles.Theme.Bg, m.cfg.Display.Shadow);
      break;
    }
    case Overlay::kCommandPalette: {
      const int w = std::min(W - 6, 72);
      const ManagerChrome chrome = chromeFor(m, w);
      panel = framed(renderCommandPalette(commandPaletteViewOf(m), w, chrome), w, "command", chrome);
      break;
    }
    case Overlay::kSaveAttachments:
      panel = framedFrom(m, bodies.saveAttachPicker, std::min(W - 4, 74), std::min(H - 4, 36), "save attachments");
      break;
    case Overlay::kMovePicker:
      panel = framedFrom(m, bodies.movePicker, std::min(W - 4, 74), std::min(H - 4, 36), "move to");
      break;
    case Overlay::kGrammarPreview:
      if (bodies.grammarPreview) panel = bodies.grammarPreview(m);
      break;
    case Overlay::kLogViewer:
      // Not passed through framed, because the log view draws its own border and title.
      panel = renderLogViewer(logViewerViewOf(m), std::min(W - 6, 90), std::min(H - 4, 38));
      break;
    case Overlay::kFilters:
      panel = framedFrom(m, bodies.filterManager, std::min(W - 4, 78), std::min(H - 4, 32), "filters");
      break;
    case Overlay::kOutbox:
      // The final false turns off the clamp in framed, as the outbox body fits itself to the
      // width.
      panel = framedFrom(m, bodies.outbox, std::max(std::min(W - 4, 90), 1), std::max(std::min(H - 4, 28), 1),
                         "outbox", false);
      break;
    case Overlay::kSaveDraftConfirm:
      panel = confirmation(m, 48, "Save this draft before closing compose?",
                           {"y/enter", "save", "d", "discard", "esc", "cancel"}, "save draft?");
      break;
    case Overlay::kDeleteMessagesConfirm:
      panel = confirmation(m, 48, fmt::format("Delete {} selected messages?", m.pendingBulkDelete.size()),
                           {"y/enter", "delete", "esc", "cancel"}, "delete messages?");
      break;
    case Overlay::kUnsubscribeConfirm:
      if (bodies.unsubscribeHost) {
        const auto& msg = m.triage->pendingUnsubscribe;
        // With no predicate set this is false, and the question then speaks of the browser page.
        const bool oneClick = bodies.oneClickUnsubscribe && bodies.oneClickUnsubscribe(msg);
        panel = confirmation(m, 52,
                             "Unsubscribe via " + outsideText(bodies.unsubscribeHost(msg)) + "?\n(" +
                                 (oneClick ? "one-click, handled by larkpost" : "opens the list's page in your browser") +
                                 ")",
                             {"y/enter", "unsubscribe", "esc", "cancel"}, "unsubscribe?");
      }
      break;
    case Overlay::kScheduleSend:
      panel = schedulePanel(m);
      break;
    case Overlay::kPlugins:
    case Overlay::kRunPlugin:
    case Overlay::kPluginResult:
    case Overlay::kAnnotations:
    case Overlay::kPluginConfirm:
    case Overlay::kPluginSettings:
      // Six overlays share one body that receives nothing but the model, so it has to read from
      // there which of them is open.
      if (bodies.pluginOverlay) panel = bodies.pluginOverlay(m);
      break;
    case Overlay::kSnooze:
      if (bodies.SnoozePicker) panel = bodies.SnoozePicker(m);
      break;
    case Overlay::kTagColors:
      if (bodies.tagColors) panel = bodies.tagColors(m);
      break;
    case Overlay::kColorPicker:
      panel = renderColorPicker(m);
      break;
    case Overlay::kClassification:
      if (bodies.classification) panel = bodies.classification(m);
      break;
    case Overlay::kMailTags:
      if (bodies.mailTags) panel = bodies.mailTags(m);
      break;
    case Overlay::kSyncAllConfirm:
      if (bodies.syncAllConfirmText)
        panel = confirmation(m, 52, bodies.syncAllConfirmText(m), {"y/enter", "sync", "esc", "cancel"}, "sync all?");
      break;
    case Overlay::kDeleteFolderConfirm:
      if (bodies.folderDeleteConfirmText)
        panel = confirmation(m, 56, outsideText(bodies.folderDeleteConfirmText(m), true),
                             {"y/enter", "delete", "esc", "cancel"}, "delete folder?");
      break;
    case Overlay::kDictionary:
      if (bodies.spellDictionary) {
        const int w = std::min(W - 6, 56);
        const ManagerChrome chrome = chromeFor(m, w);
        panel = framed(bodies.spellDictionary(m, w, chrome), w, "personal dictionary", chrome);
      }
      break;
    case Overlay::kCatalog:
      if (bodies.pluginCatalog) {
        const int w = std::min(W - 6, 78);
        const ManagerChrome chrome = chromeFor(m, w);
        panel = framed(bodies.pluginCatalog(m, w, chrome), w, "available plugins", chrome);
      }
      break;
    case Overlay::kSource:
      if (bodies.source) panel = bodies.source(m);
      break;
    default:  // none, 2, find (the reader draws its line) and unknown ids
      break;
  }
  return place(m, base, panel);
}

// ---- The colour picker in the model ----

std::string renderColorPicker(const Model& m) {
  // The four arguments select the other overload, the one that draws from picker state without
  // needing a model.
  return renderColorPicker(m.ColorPicker, m.width, m.styles.PlainUI, m.styles.Theme);
}

// Sets one half of a key's colour pair and saves the configuration. An empty hex clears that half,
// and when both halves are empty the entry goes: clearing "fg" on a pair with no background
// removes the key. Any other field name changes neither half.
Status setTagColor(Model& m, const std::string& key, const std::string& field, const std::string& hex) {
  auto table = m.cfg.Display.TagColors;
  // The count test comes first because operator[] would add an empty entry for an unknown key.
  config::TagColor pair = table.count(key) ? table[key] : config::TagColor{};
  if (field == "bg") pair.Bg = hex;
  if (field == "fg") pair.Fg = hex;
  if (pair.Fg.empty() && pair.Bg.empty())
    table.erase(key);
  else
    table[key] = pair;
  // The new table is in place before the save, since saveConfig is called on the model itself. It
  // stays in use for this session even when the save returns an error.
  m.cfg.Display.TagColors = std::move(table);
  return m.saveConfig();
}

// Joins the model to the picker's own key handler, which sees just the bindings and two save
// actions. The actions hold the model by reference and are meant for this one call.
tui::Cmd handleColorPickerKey(Model& m, const tui::KeyMsg& key) {
  ColorPickerKeys keys;
  keys.Cancel = m.keys.Cancel;
  keys.Back = m.keys.Back;
  keys.Confirm = m.keys.Confirm;
  keys.Left = m.keys.Left;
  keys.Right = m.keys.Right;
  keys.Up = m.keys.Up;
  keys.Down = m.keys.Down;
  ColorPickerActions actions;
  actions.setTagColor = [&m](const std::string& k, const std::string& f, const std::string& hex) {
    LP_IGNORE(setTagColor(m, k, f, hex), "a failed save has already shown its error in the status bar");
  };
  // Unlike the tag colour action above, this one hands its status back to the picker. With no save
  // function set, the result is a failure, not a silent success.
  actions.saveMailTagColor = [&m](const std::string& k, const std::string& hex) -> Status {
    if (const auto& save = m.wiring->bodies.saveMailTagColor) return save(m, k, hex);
    return Fail("tag mapping no longer exists");
  };
  auto res = handleColorPickerKey(m.ColorPicker, key, keys, actions);
  // Closing goes back to the overlay the picker was opened from. The origin is read after the
  // handler returns, so the handler must leave the picker's state alive when it reports closed.
  if (res.closed) m.overlay = m.ColorPicker->origin;
  return res.cmd;
}

}  // namespace lp::ui
