// Pane sizes: the accounts pane on the left, the messages pane over the
// reader on the right, one status line at the bottom.
#include <algorithm>

#include "base/ignore.h"
#include "ui/compose/send_state.h"
#include "ui/list/list_record.h"
#include "ui/model/model.h"
#include "ui/reader/reader_state.h"

namespace lp::ui {

namespace {
// A stored value of zero or less counts as unset and takes the default; anything else is held in
// the range. For the accounts pane 0 gives 28, 5 gives 15 and 90 gives 50.
int effectivePercent(int64_t stored, int def, int lo, int hi) {
  int64_t v = stored <= 0 ? def : stored;
  return static_cast<int>(std::clamp<int64_t>(v, lo, hi));
}
}  // namespace

int Model::effectiveAccountsPercent() const {
  return effectivePercent(cfg.Display.AccountsWidthPercent, 28, 15, 50);
}

int Model::effectiveMessagesPercent() const {
  return effectivePercent(cfg.Display.MessagesHeightPercent, 40, 20, 75);
}

// Integer division rounds down, so 28 percent of 3 columns is 0 and becomes 1. The upper bound
// leaves one column for the right side whenever the width is at least 2.
int Model::feedsPaneWidth() const {
  int a = effectiveAccountsPercent() * width / 100;
  if (a <= 0) return 1;
  return std::min(a, std::max(width - 1, 1));
}

int Model::messagesPaneContentWidth() const { return std::max(width - feedsPaneWidth() - 2, 1); }

// The percentage applies to the height without the status line: at height 25 and 40 percent, 24
// rows give 9. With 6 rows or fewer the floor of 3 is given up, as it would take too much of the
// screen.
int Model::articlesPaneOuterHeight() const {
  int r = height - 1;
  int h = effectiveMessagesPercent() * r / 100;
  if (r <= 6) return std::max(h, 1);
  if (h < 3) return 3;
  return std::min(h, height - 4);
}

// Can return 0 in a short window, which is why callers that scroll by this number raise it to at
// least 1.
int Model::articleRowsVisible() const {
  int l = std::max(articlesPaneOuterHeight() - 2, 2);
  if (cfg.Display.ShowPaneHeaders) --l;
  if (searchMode) --l;
  l = std::max(l, 0);
  return l / styles.ListItemLineStride();
}

int Model::contentBodyHeight() const {
  int b = std::max(height - articlesPaneOuterHeight() - 1, 3);
  if (cfg.Display.ShowPaneHeaders) --b;
  return std::max(b - 2, 1);
}

// The configured reading width can only narrow the text; zero, or a value wider than the pane,
// leaves the pane's width.
int Model::contentBodyWidth() const {
  int w = contentPaneContentWidth();
  if (cfg.Display.ReadingWidth > 0 && cfg.Display.ReadingWidth < w) return static_cast<int>(cfg.Display.ReadingWidth);
  return w;
}

int Model::messageListLength() const {
  if (selectedDraftsMailbox()) return static_cast<int>(drafting->drafts.size());
  if (threadingInEffect()) return static_cast<int>(list->messageRows.size());
  return static_cast<int>(list->filteredMessages.size());
}

// The cursor is settled first because the offset then follows it. With 10 rows, 4 visible, cursor
// 9 and offset 2, the offset becomes 6. An empty list ends with both at 0.
void Model::clampMessageListViewport() {
  int n = messageListLength();
  int v = std::max(articleRowsVisible(), 1);
  list->messageCursor = std::clamp(list->messageCursor, 0, std::max(n - 1, 0));
  list->listOffset = std::clamp(list->listOffset, 0, std::max(n - v, 0));
  list->listOffset = std::min(list->listOffset, list->messageCursor);
  if (list->messageCursor >= list->listOffset + v) list->listOffset = list->messageCursor - v + 1;
}

// The step starts from the effective share, so an unset 0 with a step of 5 stores 33, not 5.
void Model::resizeAccountsPane(int step) {
  cfg.Display.AccountsWidthPercent = std::clamp(effectiveAccountsPercent() + step, 15, 50);
  refreshContentAfterPaneResize();
  setStatus("pane layout saved", false);
  LP_IGNORE(saveConfig(), "a failure shows its own status");
}

void Model::resizeMessagesPane(int step) {
  cfg.Display.MessagesHeightPercent = std::clamp(effectiveMessagesPercent() + step, 20, 75);
  refreshContentAfterPaneResize();
  setStatus("pane layout saved", false);
  LP_IGNORE(saveConfig(), "a failure shows its own status");
}

// The viewport gets its new size before the current row is set again, so the text is laid out for
// that size.
void Model::refreshContentAfterPaneResize() {
  reader->viewport.width = contentBodyWidth();
  reader->viewport.height = contentBodyHeight();
  int rows = threadingInEffect() ? static_cast<int>(list->messageRows.size())
                                 : static_cast<int>(list->filteredMessages.size());
  if ((reader->contentDraftID != 0 && !drafting->drafts.empty()) || (reader->contentMessageID != 0 && rows > 0)) {
    setViewportForCurrentRow();
  }
}

}  // namespace lp::ui
