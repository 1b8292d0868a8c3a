// The whole screen: accounts pane, messages pane over the reader, status
// bar, the open overlay on top; the pane headers and key hints.
#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.h"
#include "db/db.h"
#include "tui/style/text.h"
#include "ui/accounts/account_manager.h"
#include "ui/compose/backdrop.h"
#include "ui/compose/compose_model.h"
#include "ui/list/list_record.h"
#include "ui/model/clamp.h"
#include "ui/model/display_text.h"
#include "ui/model/hooks.h"
#include "ui/model/list_state.h"
#include "ui/model/model.h"
#include "ui/model/services.h"
#include "ui/model/terminal.h"
#include "ui/reader/content.h"
#include "ui/reader/images.h"
#include "ui/reader/mouse_selection.h"
#include "ui/reader/pgp_reader.h"
#include "ui/reader/reader_state.h"
#include "ui/settings/settings_state.h"
#include "ui/sidebar/sidebar_state.h"

namespace lp::ui {

// ---- Hints ----

std::string Model::keyHint(const tui::Binding& b) const {
  // A binding without a key text shows as "?", so the hint strings keep their shape.
  std::string k = TrimSpace(b.Help().Key);
  return k.empty() ? "?" : k;
}

namespace {

// A conversation of more than one message headed by the cursor row.
bool cursorHeadsConversation(const Model& m) {
  // Without threading no row heads a conversation. ThreadIndex is used unchecked below, so
  // messageRows must have been built from the current messageThreads.
  if (!m.threadingInEffect()) return false;
  int i = m.list->messageCursor;
  if (i < 0 || i >= static_cast<int>(m.list->messageRows.size())) return false;
  const auto& r = m.list->messageRows[static_cast<size_t>(i)];
  if (r.MessageIndex != 0) return false;
  return m.list->messageThreads[static_cast<size_t>(r.ThreadIndex)].Messages.size() > 1;
}

}  // namespace

// Key names come from the current bindings through keyHint, so most hints follow a remapped key;
// "y/ctrl+c" is fixed text. Both the pane headers and the status bar use the result.
std::string Model::renderPaneHint(int pane) const {
  const KeyMap& k = keys;
  auto h = [&](const tui::Binding& b) { return keyHint(b); };
  switch (pane) {
    case paneAccounts: {
      std::string s = h(k.Up) + "/" + h(k.Down) + " move  " + h(k.Enter) + " toggle/sync  " + h(k.Sync) + " sync";
      // Folder commands are offered only on a folder row whose mailbox can still be looked up by
      // its ID.
      if (const SidebarRow* row = selectedSidebarRow(); row && row->kind == SidebarRowKind::kFolder && mailboxByID(row->mailboxID)) {
        s += "  " + h(k.NewFolder) + " new  " + h(k.RenameFolder) + " rename  " + h(k.DeleteFolder) + " delete  " +
             h(k.HideFolder) + " hide";
      }
      return s;
    }
    case paneMessages: {
      // The Outbox row is not a message, so the message actions are left out altogether.
      if (selectedOutboxRow()) return h(k.Enter) + " open Outbox  " + h(k.Command) + " command";
      std::string s = h(k.Up) + "/" + h(k.Down) + " move  " + h(k.Space) + " select  " + h(k.EditTags) + " tags  " +
                      h(k.MarkRead) + " read  " + h(k.ToggleStar) + " star  " + h(k.Archive) + " archive  " +
                      h(k.Move) + " move  " + h(k.Delete) + " delete  " + h(k.Sync) + " sync  " + h(k.Command) +
                      " command";
      if (cursorHeadsConversation(*this)) s = h(k.Enter) + " expand/collapse  " + h(k.Right) + " read  " + s;
      if (pgpHintApplies(*this)) s += "  " + h(k.PGPDecode) + " decrypt";
      return s;
    }
    case paneReader: {
      std::string s;
      int lines = reader->viewport.TotalLineCount();
      if (lines > 0) {
        // Measures the last visible line, not the first: offset 60 and height 40 in 200 lines give
        // 50%. A text shorter than the pane would exceed 100 (10 lines in a height of 40 give
        // 400), hence the cap. The check above keeps an empty reader from dividing by zero.
        int pct = std::min(100, (reader->viewport.YOffset() + reader->viewport.height) * 100 / lines);
        s = fmt::format("{}%  ", pct);
      }
      s += h(k.Up) + "/" + h(k.Down) + " line  " + h(k.VisualSelect) + "/" + h(k.VisualLine) + " select  " +
           h(k.EditTags) + " tags  y/ctrl+c copy  " + h(k.Reply) + " reply  " + h(k.ReplyAll) + " all  " +
           h(k.Forward) + " fwd  " + h(k.Search) + " find  " + h(k.ToggleHeaders) + " headers  " + h(k.ViewSource) +
           " source  " + h(k.Back) + " back";
      // The toggle needs all three: images not switched off in the config, an image state, and a
      // terminal that can draw graphics.
      if (cfg.Display.Images != "off" && reader->images && reader->images->graphicsAvailable())
        s += "  " + h(k.ToggleImages) + " images";
      if (cfg.Display.ActionableLinks && !reader->contentLinks.empty())
        s += "  " + h(k.PrevLink) + "/" + h(k.NextLink) + " links";
      if (pgpHintApplies(*this)) s += "  " + h(k.PGPDecode) + " decrypt";
      return s;
    }
    default: return "";
  }
}

// Empty parts are skipped and a separator is added only once there is text before it, so {"A", "",
// "B"} gives A and B with a single separator. Callers can pass optional parts without checking
// them.
std::string Model::statusBarJoin(const std::vector<std::string>& parts) const {
  std::string sep = styles.StatusBarJoiner.Render(StatusBarSepText(styles));
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// Drops the style's padding, since the joiner already provides the space between parts.
std::string Model::statusBarInlineText(const std::string& text, const tui::Style& style) const {
  if (text.empty()) return "";
  return style.UnsetPadding().Render(text);
}

// Accounts and settings are listed only when screenAvailable says the model can open them; decrypt
// comes first when it applies to the current message.
std::string Model::statusBarKeyHintStrip() const {
  std::vector<std::string> entries;
  auto entry = [&](const tui::Binding& b) {
    entries.push_back(styles.StatusHint.Render(keyHint(b) + " " + TrimSpace(b.Help().Desc)));
  };
  if (pgpHintApplies(*this)) entry(keys.PGPDecode);
  entry(keys.Command);
  if (screenAvailable(*this, Overlay::kAccounts)) entry(keys.AccountManager);
  if (screenAvailable(*this, Overlay::kSettings)) entry(keys.Settings);
  entry(keys.Search);
  entry(keys.Help);
  return statusBarJoin(entries);
}

// With pane headers on, each header already carries its pane's hints, so the bar shows just the
// general keys. Without them the bar takes over that job: search help while the query is edited,
// otherwise the focused pane's name and hints.
std::string Model::statusBarContextHintStrip() const {
  if (cfg.Display.ShowPaneHeaders) return statusBarKeyHintStrip();
  if (searchMode && searchEditing) {
    return statusBarJoin({statusBarInlineText("Search", styles.StatusBar),
                          styles.StatusHint.Render("type search  enter finish  esc exit  backspace erase")});
  }
  std::string name = focused == paneAccounts   ? "Accounts"
                     : focused == paneMessages ? messagesPaneTitle()
                     : focused == paneReader   ? "Content"
                                               : "";
  std::vector<std::string> parts = {statusBarInlineText(name, styles.StatusBar),
                                    styles.StatusHint.Render(renderPaneHint(focused))};
  if (focused == paneAccounts) parts.push_back(statusBarKeyHintStrip());
  return statusBarJoin(parts);
}

// ---- Pane headers ----

std::string Model::renderPaneHeaderWithAccent(int pane, const std::string& label, bool isFocused, int w,
                                              const tui::Style& accent) const {
  // Puts the label on the left and the pane's hint on the right of a row of exactly w cells; a
  // label that fills the row leaves no hint.
  if (w <= 0) return "";
  tui::Style st = isFocused ? accent : styles.PaneHeaderInactive;
  // The row is measured to w cells below, so padding or a fixed width in the style would throw
  // that off.
  st = st.UnsetPadding().UnsetWidth();
  std::string leftPart = (isFocused ? "> " : "    ") + label;
  std::string hint = renderPaneHint(pane);
  int lw = tui::Width(leftPart);
  std::string row;
  if (lw >= w) {
    row = truncate(leftPart, w);
  } else {
    // One cell is kept free so label and hint never touch. With w 40, a label part of 7 and a hint
    // of 20, room is 32 and 13 blanks go between them. The hint is cut to the room, never the
    // label.
    int room = w - lw - 1;
    std::string cut = room > 0 ? truncate(hint, room) : "";
    int hw = tui::Width(cut);
    row = leftPart + std::string(static_cast<size_t>(std::max(w - lw - hw, 0)), ' ') + cut;
  }
  return st.Render(padRight(row, w));
}

// ---- Panes ----

namespace {

// The status bar under the clamped panes, whose lines are all `width`
// cells: when the bar's lines are too, the vertical join would pad none.
std::string stackExact(const std::string& panes, const std::string& bar, int width) {
  // Only the bar is measured; the panes' lines rely on the caller having clamped them to width.
  // One bar line of another width sends everything to the slower join.
  const auto lines = tui::SplitLines(bar);
  if (!std::all_of(lines.begin(), lines.end(), [&](std::string_view l) { return tui::Width(l) == width; }))
    return tui::JoinVertical(tui::Left, {panes, bar});
  std::string out;
  out.reserve(panes.size() + bar.size() + 1);
  out += panes;
  out += '\n';
  out += bar;
  return out;
}

std::string framePane(const Model& m, bool isFocused, const std::vector<std::string>& lines, int outerW, int outerH) {
  // The frame takes a cell on each side, so an outer 80 by 24 leaves 78 by 22 for the text. At
  // least one cell remains.
  int iw = std::max(outerW - 2, 1), ih = std::max(outerH - 2, 1);
  std::string body;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) body.push_back('\n');
    body += lines[i];
  }
  // Clamped before framing, so a long line or too many lines can't push the border out of place.
  body = clampView(body, iw, ih, m.styles.Theme.Bg);
  return m.styles.PaneFrame(isFocused).Render(body);
}

// In place of the panes once the store file showed damage: what is wrong
// with it and what to do, never an empty client that looks like a fresh
// start (no accounts, no messages).
std::string storeDamagedScreen(const Model& m, const Error& damage) {
  // Leaves the two-cell indent added below and as much on the right; the floor of 10 keeps
  // wrapping workable on a very narrow screen.
  const int w = std::max(m.width - 4, 10);
  std::string body = m.styles.StatusError.Render("The mail cache cannot be used") + "\n\n" + tui::Wrap(damage.text(), w) +
                     "\n\nNothing more is written to it. q quits.";
  std::string out;
  for (std::string_view line : tui::SplitLines(body)) {
    // Every line gets an indent, even a blank one, so out is empty only before the first line.
    if (!out.empty()) out += '\n';
    out += "  ";
    out += line;
  }
  return clampView(out, m.width, std::max(m.height, 1), m.styles.Theme.Bg);
}

}  // namespace

std::string Model::renderContentPane() const {
  // Takes what the accounts pane leaves in width and the messages pane in height. The minimum of 3
  // gives framePane one inner cell.
  int outerW = std::max(width - feedsPaneWidth(), 3);
  int outerH = std::max(mainHeight() - articlesPaneOuterHeight(), 3);
  bool isFocused = focused == paneReader;
  std::vector<std::string> lines = contentPaneLines(*this);
  return framePane(*this, isFocused, lines, outerW, outerH);
}

// ---- The screen ----

std::string Model::View() const {
  // The order of the early returns matters: each case below takes the screen over from those after
  // it. A width of 0 leaves nothing to lay out.
  if (width == 0) return "";
  if (readerSelectionViewActive(*this)) return renderReaderSelectionView(*this);
  const std::string& bg = styles.Theme.Bg;
  if (db) {
    // Asked before the compose and cached-pane paths, so none of them can draw over a damaged
    // store as if it were usable.
    if (auto damage = db->Damaged()) {
      std::string base = storeDamagedScreen(*this, *damage);
      // A window open over it (the quit question, a compose) still shows.
      if (overlay != Overlay::kNone) base = drawOverlay(*this, base);
      return finishView(*this, base);
    }
  }
  // A maximized compose window is drawn on an empty base, which saves rendering the panes behind
  // it.
  if (overlay == Overlay::kCompose && compose->maximized) {
    return finishView(*this, drawOverlay(*this, ""));
  }
  if (overlay == Overlay::kCompose && composeBackdrop) return viewCachedCompose(*this, Clock::now());
  // The accounts and messages panes are reused while the reader has focus or only navigation is
  // going on, with no overlay open. This method is const but fills the cache through readerPanes.
  // It only ever sets valid, so code that changes what those two panes show has to clear it.
  bool mayCache = overlay == Overlay::kNone && readerPanes && (focused == paneReader || readerPanes->navigationOnly);
  std::string accounts, messages;
  if (mayCache && readerPanes->valid) {
    accounts = readerPanes->accounts;
    messages = readerPanes->messages;
  } else {
    accounts = renderAccountsPane();
    messages = renderMessagesPane();
    if (mayCache) {
      readerPanes->accounts = accounts;
      readerPanes->messages = messages;
      readerPanes->valid = true;
    }
  }
  // The content pane is rendered afresh even when its neighbours come from the cache, so scrolling
  // in the reader shows at once.
  std::string right = tui::JoinVertical(tui::Left, {messages, renderContentPane()});
  std::string top = tui::JoinHorizontal(tui::Top, {accounts, right});
  // Keeps the last row for the status bar.
  top = clampView(top, width, std::max(height - 1, 0), bg);
  std::string bar = renderStatusBar();
  // The shortcut holds only if the bar is one line of exactly the screen's width; a wrapped or
  // shorter bar, or an open overlay, takes the general path below.
  if (height > 1 && overlay == Overlay::kNone && bar.find('\n') == std::string::npos && tui::Width(bar) == width) {
    // The clamped panes and a bar of one line of the screen's width fill
    // the screen exactly.
    top += '\n';
    top += bar;
    return finishExactView(*this, top);
  }
  // On a screen one row high the bar is all that is shown.
  std::string base = height > 1 ? stackExact(top, bar, width) : bar;
  if (overlay != Overlay::kNone) base = drawOverlay(*this, base);
  return finishView(*this, base);
}

}  // namespace lp::ui
