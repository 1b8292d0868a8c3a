// The compose backdrop: panes, status line and their join, each kept in a
// single-slot cache keyed by what it is drawn from.
#include "ui/compose/backdrop.h"

#include <ctime>

#include "tui/style/color.h"
#include "tui/style/style.h"
#include "ui/compose/send_state.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/model/clamp.h"
#include "ui/model/hooks.h"
#include "ui/model/list_state.h"
#include "ui/model/model.h"
#include "ui/model/terminal.h"
#include "ui/reader/reader_state.h"
#include "ui/settings/update_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync_state.h"
#include "ui/triage/triage_state.h"

namespace lp::ui {

using std::chrono::system_clock;
using TimePt = system_clock::time_point;

namespace {

int64_t unixNanos(TimePt t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// A zero time point means no change is due, so it yields to a real one; two zeros give zero.
TimePt earliest(TimePt a, TimePt b) {
  if (a == TimePt{}) return b;
  if (b == TimePt{}) return a;
  return std::min(a, b);
}

// mktime normalises a day past the end of the month, so 31 January plus one becomes 1 February.
TimePt nextLocalMidnight(TimePt now) {
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_mday += 1;
  // The new date may lie on the other side of a clock change; -1 has mktime work out daylight
  // saving for it instead of keeping the flag of now.
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm));
}

// Null when the cursor lies outside the rows. The pointer leads into the sidebar's own vector, so
// use it before the rows change.
const SidebarRow* cursorRow(const Model& m) {
  const auto& rows = m.sidebar->sidebarRows;
  const int c = m.sidebar->sidebarCursor;
  if (c < 0 || c >= static_cast<int>(rows.size())) return nullptr;
  return &rows[static_cast<size_t>(c)];
}

const db::Mailbox* mailboxOf(const Model& m, int64_t id) {
  for (const auto& mb : m.sync->mailboxes)
    if (mb.ID == id) return &mb;
  return nullptr;
}

}  // namespace

// With the expiry cleared too, composePaneKey leaves the clock alone until the next pane rebuild
// sets a new one.
void ComposeBackdropCache::Invalidate() {
  valid = false;
  panes.clear();
  labelsExpire = {};
  paneStage.Invalidate();
  statusStage.Invalidate();
  backgroundStage.Invalidate();
  composite.prepared.Invalidate();
  finish.rows.clear();
}

// Finds when the label of t moves on to its next minute, hour, day or week. A t aged 5m30s gives t
// + 6m; one aged 9 days gives 9 / 7 + 1 = 2 weeks, so t + 14 days. From 28 days on the result is
// zero. A t in the future counts as less than a minute old.
TimePt nextRelativeLabelChange(TimePt t, TimePt now) {
  using namespace std::chrono;
  const auto age = now - t;
  if (age < minutes(1)) return t + minutes(1);
  if (age < hours(1)) return t + minutes(duration_cast<minutes>(age).count() + 1);
  if (age < hours(24)) return t + hours(duration_cast<hours>(age).count() + 1);
  const auto days = duration_cast<hours>(age).count() / 24;
  if (age < hours(24 * 7)) return t + hours(24 * (days + 1));
  if (age < hours(24 * 28)) return t + hours(24 * 7 * (days / 7 + 1));
  return {};
}

// Takes the earliest change among the visible list rows, the sync time of the mailbox under the
// sidebar cursor and the outbox. It looks at the same model state as the pane rebuild that calls
// it, so the result belongs to the panes being drawn.
TimePt composeLabelExpiry(const Model& m, TimePt now) {
  TimePt out{};
  const SidebarRow* row = cursorRow(m);
  // Set ahead of the date format check, so a snoozed view expires at midnight even with absolute
  // dates or none.
  if (row && row->kind == SidebarRowKind::kSnoozed) out = nextLocalMidnight(now);
  const std::string& format = m.cfg.Display.DateFormat;
  if (format == "absolute" || format == "none") return out;
  const auto fold = [&](db::Time t) {
    if (db::IsUnset(t)) return;
    out = earliest(out, nextRelativeLabelChange(std::chrono::time_point_cast<system_clock::duration>(t), now));
  };
  const db::Mailbox* mb = row && row->mailboxID != 0 ? mailboxOf(m, row->mailboxID) : nullptr;
  // Rows scrolled out of view add no expiry; a negative offset or row count is taken as 0.
  const int first = std::max(m.list->listOffset, 0);
  const int shown = std::max(m.articleRowsVisible(), 0);
  if (mb && isDraftsMailbox(*mb)) {
    const auto& drafts = m.drafting->drafts;
    for (int i = first; i < first + shown && i < static_cast<int>(drafts.size()); ++i)
      fold(drafts[static_cast<size_t>(i)].UpdatedAt);
  } else {
    const int rows = visibleRowCount(m);
    for (int i = first; i < first + shown && i < rows; ++i)
      if (const ListMessage* msg = rowMessage(m, i)) fold(msg->Date);
  }
  if (mb) fold(mb->LastSynced);
  // Outbox rows that need attention or wait for a retry show their age.
  int64_t outboxLatest = 0;
  for (const auto& item : m.outbox->outboxItems) {
    const bool trouble = item.State == db::kOutboxFailed || item.State == db::kOutboxUncertain ||
                         (item.State == db::kOutboxQueued && item.Attempts > 0);
    if (trouble) outboxLatest = std::max(outboxLatest, item.UpdatedAt);
  }
  // With no such item this is Unix time 0, far older than 28 days, so it adds no expiry.
  fold(db::TimeFromUnix(outboxLatest));
  return out;
}

// An expired label moves the clock on, which makes the key differ from the stored one, so the pane
// stage draws again. This writes through the model's cache pointer although the model is const.
// Clearing the expiry makes it happen once per expiry: a second call with the same state gives the
// same clock.
DisplayKey composePaneKey(const Model& m, TimePt now) {
  ComposeBackdropCache* cache = m.composeBackdrop.get();
  if (cache && cache->labelsExpire != TimePt{} && now >= cache->labelsExpire) {
    ++cache->clockRevision;
    cache->labelsExpire = {};
  }
  DisplayKey k;
  k.initialLoading = m.sync->initialLoading;
  k.needsYouLoaded = m.triage->needsYou.loaded;
  k.waitingLoaded = m.triage->waiting.loaded;
  k.snoozeLoaded = !m.triage->snooze.messages.empty();
  k.selectedCount = static_cast<int>(m.list->selectedMessages.size());
  k.expandedCount = m.list->expandedMessages ? static_cast<int>(m.list->expandedMessages->size()) : 0;
  k.revision = m.composeDisplayRevision;
  k.clock = cache ? cache->clockRevision : 0;
  k.width = m.width;
  k.height = m.height;
  k.focused = m.focused;
  k.sidebarCursor = m.sidebar->sidebarCursor;
  k.sidebarOffset = m.sidebar->sidebarOffset;
  k.messageCursor = m.list->messageCursor;
  k.listOffset = m.list->listOffset;
  k.viewportOffset = m.reader->viewport.YOffset();
  k.viewportWidth = m.reader->viewport.width;
  k.viewportHeight = m.reader->viewport.height;
  k.contentFocus = m.reader->contentFocusLine;
  k.contentLink = m.reader->contentLinkIdx;
  k.searchIndex = m.reader->contentSearchIdx;
  k.selectionAnchor = m.reader->contentSelectionAnchor;
  k.contentPending = m.reader->contentFocusPending;
  k.selection = m.reader->contentSelectionActive;
  k.selectionAll = m.reader->contentSelectionAll;
  k.searchMode = m.searchMode;
  k.searchEditing = m.searchEditing;
  k.unread = m.list->showUnreadOnly;
  k.starred = m.list->starredFirst;
  k.searchQuery = m.list->searchQuery;
  k.searchInput = m.searchInput.Value();
  k.spinner = m.sync->spinner.View();
  k.readFrame = m.list->readAnimationFrame;
  k.pendingReads = static_cast<int>(m.list->pendingReads.size());
  k.pendingBulkReads = static_cast<int>(m.list->pendingBulkReads.size());
  k.syncCount = static_cast<int>(m.sync->syncVisible.size());
  k.needsYou = m.triage->needsYou.count;
  k.waiting = static_cast<int>(m.triage->waiting.threads.size());
  k.snoozed = static_cast<int>(m.triage->snooze.messages.size());
  // The same styles render to different escape sequences under another colour profile, so a change
  // of profile must redraw.
  k.profile = static_cast<int>(tui::ColorProfile());
  k.bg = m.styles.Theme.Bg;
  // While destructive actions are pending, the time itself is in the key and a new instant redraws
  // the panes; otherwise 0 keeps the key steady.
  k.animation = m.list->pendingDestructiveActions.empty() ? 0 : unixNanos(now);
  return k;
}

// Holds the whole pane key, so a change there also redraws the status line.
ComposeStatusState composeStatusKey(const Model& m, const DisplayKey& panes, TimePt now) {
  ComposeStatusState k;
  k.panes = panes;
  k.message = m.statusMsg;
  k.isErr = m.statusErr;
  k.pill = m.statusPill;
  k.dismissed = m.selfUpdate->updateDismissed;
  k.fadeStart = m.pillFadeStart;
  k.fadeFill = m.pillFadeFrom.fill;
  k.fadeText = m.pillFadeFrom.text;
  k.update = static_cast<int>(m.selfUpdate->updateState);
  k.updateVersion = m.selfUpdate->updateInfo.Version;
  k.installedVersion = m.currentVersion;
  // The time enters the key for the first 400 ms of a fade: at 250 ms a new now redraws the line;
  // from 400 ms on the key settles at 0, after one last redraw in the final colours.
  const bool fading = m.pillFadeStart != TimePt{} && now - m.pillFadeStart < std::chrono::milliseconds(400);
  k.animation = !m.list->pendingDestructiveActions.empty() || fading ? unixNanos(now) : 0;
  return k;
}

// Needs m.composeBackdrop to be set. The pane key comes first, as it may raise the clock and is
// also part of the status key.
std::string viewCachedCompose(const Model& m, TimePt now) {
  ComposeBackdropCache& cache = *m.composeBackdrop;
  const DisplayKey paneKey = composePaneKey(m, now);
  const std::string& bg = m.styles.Theme.Bg;
  const std::string& panes = cache.paneStage.Get(paneKey, [&] {
    // Renewed with each rebuild, since composePaneKey clears an expiry that has passed.
    cache.labelsExpire = composeLabelExpiry(m, now);
    const std::string right = tui::JoinVertical(tui::Left, {m.renderMessagesPane(), m.renderContentPane()});
    std::string top = tui::JoinHorizontal(tui::Top, {m.renderAccountsPane(), right});
    // One row is left free for the status line.
    return clampView(top, m.width, std::max(m.height - 1, 0), bg);
  });
  cache.panes = panes;
  cache.valid = true;
  const std::string& status =
      cache.statusStage.Get(composeStatusKey(m, paneKey, now), [&] { return m.renderStatusBar(); });
  // Keyed by the two texts rather than by state, so a status line redrawn to the same text causes
  // no new join.
  const std::string& background = cache.backgroundStage.Get({panes, status}, [&] {
    // A screen of one row has no room for panes and shows the status line alone.
    return m.height > 1 ? tui::JoinVertical(tui::Left, {panes, status}) : status;
  });
  // The overlay is drawn on each call, outside the three stages above.
  std::string out = cache.finish.View(drawOverlay(m, background), m.width, m.height, bg);
  if (m.cfg.Display.Transparent) out = transparentBackground(out, bg);
  return out;
}

}  // namespace lp::ui
