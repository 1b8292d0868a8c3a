// The message loop: Update, its housekeeping layer and dispatch. Every key,
// mouse event, timer and background result passes through here once: keys,
// mouse and the window size go to their handlers, every other message to
// its route (ui/model/routes.h), then to the open screen.
#include <algorithm>
#include <chrono>

#include "tui/widgets/spinner.h"
#include "ui/compose/backdrop.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/compose_open.h"
#include "ui/compose/compose_view.h"
#include "ui/input/feature_calls.h"
#include "ui/input/keys.h"
#include "ui/list/list_record.h"
#include "ui/model/hooks.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/model/routes.h"
#include "ui/model/services.h"
#include "ui/model/start_services.h"
#include "ui/model/wiring.h"
#include "ui/reader/images.h"
#include "ui/reader/mouse_selection.h"
#include "ui/reader/reader_state.h"
#include "ui/reader/source.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {

namespace {

// The new generation number lets ticks started for the old selection be told apart from those of
// the next one.
void clearReaderSelection(Model& m) {
  auto& rm = m.reader->readerMouse;
  rm.anchor = {};
  rm.end = {};
  rm.dragging = rm.moved = rm.pending = false;
  rm.x = rm.y = 0;
  ++rm.generation;
}

// Messages that change only what the reader shows: the other panes may be
// drawn from the cache.
bool readerOnlyNavigation(const Model& m, const tui::Msg& msg) {
  if (m.overlay != Overlay::kNone) return false;
  if (const auto* mm = msg.as<tui::MouseMsg>()) {
    // During a drag the pointer may leave the reader, yet mouse events still affect only the
    // selection there, so position isn't checked.
    if (m.reader->readerMouse.dragging) return true;
    // The reader lies right of the feeds pane, below the articles pane and above the end of the
    // main area.
    const bool overReader = mm->X >= m.feedsPaneWidth() && mm->Y >= m.articlesPaneOuterHeight() && mm->Y < m.mainHeight();
    if (!overReader) return false;
    if (mm->Action == tui::MouseAction::kPress && mm->Button == tui::MouseButton::kLeft) return true;
    return m.cfg.Display.MouseSupport && mm->IsWheel();
  }
  if (msg.is<ReaderSelectionTick>()) return true;
  // The same keys move other panes when those have the focus, so they count only while the reader
  // has it.
  if (m.focused != paneReader) return false;
  const auto* k = msg.as<tui::KeyMsg>();
  if (!k) return false;
  const KeyMap& keys = m.keys;
  return keyMatches(*k, keys.Up) || keyMatches(*k, keys.Down) || k->String() == "pgup" || k->String() == "pgdown" ||
         k->String() == " ";
}

}  // namespace

// The held message is checked after handling, because only then is it known whether the user has
// left it. It stays held while the reader shows it and either has the focus or lies under an
// overlay.
tui::Cmd Model::Update(const tui::Msg& msg) {
  tui::Cmd cmd = handleUpdate(msg);
  if (list->heldReadID != 0) {
    bool stillShown = reader->contentMessageID == list->heldReadID && (focused == paneReader || overlay != Overlay::kNone);
    if (!stillShown) cmd = tui::Batch(cmd, releaseHeldRead(*this));
  }
  return cmd;
}

// Invalidates caches and selection before dispatch, then does the work that depends on the state
// dispatch leaves behind. Moving a step across that call changes which state it sees.
tui::Cmd Model::handleUpdate(const tui::Msg& msg) {
  const auto* mouse = msg.as<tui::MouseMsg>();
  // Motion, release, wheel and selection ticks within a running drag can go on using the reader's
  // cached view. Every other message invalidates it, since its handling may change the text.
  bool dragContinues = overlay == Overlay::kNone && cfg.Display.MouseSupport && reader->readerMouse.dragging &&
                       ((mouse && (mouse->Action == tui::MouseAction::kMotion ||
                                   mouse->Action == tui::MouseAction::kRelease || mouse->IsWheel())) ||
                        msg.is<ReaderSelectionTick>());
  if (!dragContinues && reader->readerMouse.view) reader->readerMouse.view->valid = false;
  // A key or a resize drops the selection before it is handled. The exception is ctrl+c, whose
  // handler still finds the selection in place.
  if (const auto* k = msg.as<tui::KeyMsg>(); (k && k->String() != "ctrl+c") || msg.is<tui::WindowSizeMsg>()) {
    clearReaderSelection(*this);
  }
  if (readerPanes) {
    // Decided before dispatch, which may change the focus, overlay or drag state that the answer
    // depends on. The panes are only marked invalid here, never valid.
    readerPanes->navigationOnly = readerOnlyNavigation(*this, msg);
    if (!readerPanes->navigationOnly) readerPanes->valid = false;
  }
  tui::Cmd cmd = dispatch(msg);
  // Repeated after dispatch because the message itself may have opened an overlay or turned mouse
  // support off.
  if (overlay != Overlay::kNone || !cfg.Display.MouseSupport) clearReaderSelection(*this);
  // The compose window is sized again after each message while it is open. Once it isn't, a
  // backdrop that is still valid is invalidated.
  if (overlay == Overlay::kCompose) {
    sizeComposeModal(*this);
  } else if (composeBackdrop && composeBackdrop->valid) {
    composeBackdrop->Invalidate();
  }
  // Taken after dispatch so that uploads queued while handling this message go out with its
  // command.
  if (reader->images) {
    if (auto up = reader->images->takeUploadCmd()) cmd = tui::Batch(cmd, up);
  }
  return cmd;
}

// The first match wins: keys, mouse, window size, registered routes, then the open overlay. Keys,
// mouse and window size messages never reach the routes.
tui::Cmd Model::dispatch(const tui::Msg& msg) {
  if (const auto* k = msg.as<tui::KeyMsg>()) return routeKey(*this, *k);
  if (const auto* mm = msg.as<tui::MouseMsg>()) {
    if (!cfg.Display.MouseSupport) return {};
    if (overlay == Overlay::kCompose) {
      handleComposeMouse(*this, *mm, std::chrono::system_clock::now());
      return {};
    }
    // Text selection sees the event first; routeMouse gets only what it leaves unhandled.
    if (auto [handled, c] = readerSelectionMouse(*this, *mm); handled) return c;
    return routeMouse(*this, *mm);
  }
  if (const auto* ws = msg.as<tui::WindowSizeMsg>()) {
    width = ws->Width;
    height = ws->Height;
    clampMessageListViewport();
    // The viewport is replaced by a fresh one below, so its offset and lines are saved first.
    int offset = reader->viewport.YOffset();
    auto lines = reader->viewport.Lines();
    reader->viewport = tui::Viewport();
    reader->viewport.width = contentBodyWidth();
    reader->viewport.height = contentBodyHeight();
    reader->viewport.SetLines(std::move(lines));
    // Both caches are emptied before the current row is laid out again, or it could be rebuilt
    // from entries made for the old image geometry.
    if (reader->images && reader->images->refreshGeometry()) {
      if (reader->bodyCache) reader->bodyCache->clear();
      if (reader->viewportCache) reader->viewportCache->clear();
    }
    if (messageListLength() > 0 && reader->contentMessageID != 0) {
      setViewportForCurrentRow();
      // Without a focused link the old scroll offset is put back, after setViewportForCurrentRow
      // has filled the viewport. With one, the link is brought into view instead, since the new
      // width may have moved it.
      if (reader->contentLinkIdx < 0) {
        reader->viewport.SetYOffset(offset);
        reconcileContentFocus(*this, 0);
      } else {
        revealContentLink(*this);
      }
    }
    clampSidebarOffset();
    if (overlay == Overlay::kHelp) resetHelpVP(*this);
    if (overlay == Overlay::kSource) layoutSource(*this);
    return {};
  }
  // The return value tells whether a route took the message. A route may take it and leave the
  // command empty, so c alone can't decide.
  if (tui::Cmd c; wiring->routes->route(*this, msg, c)) return c;
  switch (overlay) {
    case Overlay::kAccounts:
    case Overlay::kContacts:
    case Overlay::kSettings:
    // These four overlays receive messages that no route took; under any other state such a
    // message is dropped, and reported if the build flag is on.
    case Overlay::kCompose: return forwardToScreen(*this, msg);
    default:
      if constexpr (kReportUnroutedMessages) reportUnroutedMessage(*this, msg);
      return {};
  }
}

void addLoopRoutes(MsgRoutes& r) {
  r.onMsg<tui::SpinnerTickMsg>([](Model& m, const tui::Msg& msg) -> tui::Cmd {
    // Each tick asks for the next, so returning no command ends the chain. The flag is cleared
    // with it, or a later start would believe the spinner was still running.
    if (!spinnerWanted(m)) {
      m.sync->spinnerRunning = false;
      return {};
    }
    m.sync->spinnerRunning = true;
    return m.sync->spinner.Update(msg);
  });
  r.on<StatusClearMsg>([](Model& m, const StatusClearMsg& sc) {
    // Only the clear started for the status on screen empties it.
    if (sc.Generation != m.statusGeneration) return;
    m.compose->clearRoutedStatus();
    m.statusMsg.clear();
    m.statusErr = false;
    m.statusPill = false;
  });
  r.on<PillFadeTickMsg>([](Model& m, const PillFadeTickMsg& pf) { return m.pillFadeTick(pf.Generation); });
  r.on<ReaderSelectionTick>(
      [](Model& m, const ReaderSelectionTick& t) { return handleReaderSelectionTick(m, t.Generation); });
  r.on<ImageUploadMsg>(handleImageUpload);
  r.on<RemoteImagesLoadedMsg>(handleRemoteImagesLoaded);
  // A command that fails as a whole still shows its error in the status line.
  r.on<tui::CommandErrorMsg>(
      [](Model& m, const tui::CommandErrorMsg& ce) { return m.statusAndClear("error: " + ce.Text, true); });
}

}  // namespace lp::ui
