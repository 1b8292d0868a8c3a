/*
 * Builds the background loads and writes for the Needs You view and applies their results to
 * m.triage->needsYou, along with the view's palette commands and explanation text. The load and
 * dismissal commands capture the store and their arguments by value, so they hold no reference to
 * the model, and answer with a message that carries the result or an error. A dismissal, an undo
 * and a restore go through setDismissedCmd and share one dismissalPending flag: it is set before
 * the command is returned and cleared when NeedsYouDismissMsg arrives. That message then starts a
 * refresh of the count and, where the view is showing, the list.
 */
#include "ui/triage/needs_you.h"

#include <set>

#include "db/db.h"
#include "ui/input/feature_calls.h"
#include "ui/input/keys.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/list_loads.h"
#include "ui/triage/mail_tags.h"
#include "ui/triage/snooze.h"
#include "ui/triage/tags.h"
#include "ui/triage/triage_state.h"
#include "ui/triage/waiting.h"

namespace lp::ui {

bool selectedNeedsYou(const Model& m) {
  const SidebarRow* r = m.selectedSidebarRow();
  return r && r->kind == SidebarRowKind::kNeedsYou;
}

// A null store yields an empty list without an error. readVersion is taken when the command is
// built and travels back unchanged in the message, whatever has happened to the model in the
// meantime.
tui::Cmd loadNeedsYouCmd(std::shared_ptr<db::DB> store, uint64_t readVersion, bool unreadOnly) {
  return [store = std::move(store), readVersion, unreadOnly]() -> tui::Msg {
    MessagesLoadedMsg out;
    out.ReadVersion = readVersion;
    out.NeedsYou = true;
    if (!store) return out;
    auto r = store->ListNeedsYou(unreadOnly);
    if (!r) {
      out.Err = r.error();
      return out;
    }
    out.Messages = std::move(*r);
    std::tie(out.Annotations, out.Overrides) = loadMessageClassification(store, out.Messages);
    return out;
  };
}

// Waiting and snoozed rows go through their own reload commands because those also refresh cached
// state, not just a list. No row, or a row of another kind, gives an empty command.
tui::Cmd virtualViewCmd(Model& m) {
  const SidebarRow* r = m.selectedSidebarRow();
  if (!r) return {};
  switch (r->kind) {
    case SidebarRowKind::kUnified: return loadMailboxMessagesCmd(m.db, 0, m.cfg.Display.UnreadFirst, m.list->readVersion);
    case SidebarRowKind::kNeedsYou: return loadNeedsYouCmd(m.db, m.list->readVersion, m.list->showUnreadOnly);
    case SidebarRowKind::kWaiting: return requestWaitingRefresh(m);
    case SidebarRowKind::kSnoozed: return snoozeReloadCmd(m);
    default: return {};
  }
}

tui::Cmd needsYouRefreshCmd(const Model& m) {
  tui::Cmd count = loadNeedsYouCountCmd(m.db);
  tui::Cmd list = selectedNeedsYou(m) && !m.searchMode ? loadNeedsYouCmd(m.db, m.list->readVersion, m.list->showUnreadOnly)
                                                         : tui::Cmd{};
  // Batches only when both commands exist; otherwise the one that is set is returned as it is, or
  // an empty command.
  if (count && list) return tui::Batch(count, list);
  return count ? count : list;
}

tui::Cmd handleNeedsYouMsg(Model& m, const NeedsYouCountMsg& msg) {
  // A failed count keeps the last known numbers instead of showing zero.
  if (msg.Err) return {};
  auto& ny = m.triage->needsYou;
  ny.count = msg.Count;
  ny.messageIDs = msg.MessageIDs;
  ny.dismissed = msg.Dismissed;
  ny.loaded = true;
  return {};
}

tui::Cmd handleNeedsYouMsg(Model& m, const NeedsYouDismissMsg& msg) {
  auto& ny = m.triage->needsYou;
  // Cleared before the error check, so a failed write does not block later dismissals. On an error
  // lastDismissed also stays as it was, which lets a failed undo be tried again.
  ny.dismissalPending = false;
  if (msg.Err) return m.statusAndClear("Needs You: " + msg.Err->text(), true);
  if (msg.Dismissed) {
    ny.lastDismissed = msg.MessageIDs;
    m.setStatus(std::string("dismissed from Needs You") + (m.styles.PlainUI ? " | " : " · ") + "ctrl+z undo", false);
  } else {
    // Every successful restore ends the undo, whether it came from the undo itself or from the
    // palette, so ctrl+z cannot restore the same messages twice.
    ny.lastDismissed.clear();
    m.setStatus("restored to Needs You", false);
  }
  return tui::Batch(needsYouRefreshCmd(m), m.clearStatusCmd());
}

// The ids are copied into the answer so that the handler can remember them for undo. The whole
// batch has one result: any store error is reported for all of the ids.
tui::Cmd setDismissedCmd(std::shared_ptr<db::DB> store, std::vector<int64_t> ids, bool dismissed) {
  return [store = std::move(store), ids = std::move(ids), dismissed]() -> tui::Msg {
    NeedsYouDismissMsg out{ids, dismissed, std::nullopt};
    if (!store) {
      out.Err = Error("no database");
    } else if (auto st = store->SetNeedsYouDismissedBatch(ids, dismissed); !st) {
      out.Err = st.error();
    }
    return out;
  };
}

tui::Cmd dismissCurrent(Model& m) {
  const ListMessage* msg = rowMessage(m, m.list->messageCursor);
  auto& ny = m.triage->needsYou;
  // A second dismissal is ignored while a write is pending, since each answer overwrites
  // lastDismissed and the pending flag covers only one write.
  if (!msg || ny.dismissalPending) return {};
  ny.dismissalPending = true;
  return setDismissedCmd(m.db, {msg->ID}, true);
}

// Returns nullopt when there is nothing to undo here, and an empty command when an undo applies
// but a write is still running, so the caller can tell the two apart. lastDismissed is left in
// place until the restore is confirmed.
std::optional<tui::Cmd> undoNeedsYouDismissal(Model& m) {
  auto& ny = m.triage->needsYou;
  if (!selectedNeedsYou(m) || ny.lastDismissed.empty()) return std::nullopt;
  if (ny.dismissalPending) return tui::Cmd{};
  ny.dismissalPending = true;
  return setDismissedCmd(m.db, ny.lastDismissed, false);
}

std::vector<CommandItem> needsYouCommandItems(const Model& m) {
  const ListMessage* msg = commandMessage(m);
  if (!msg) return {};
  std::vector<CommandItem> out;
  if (selectedNeedsYou(m)) {
    out.push_back({"needs-you-why", "Why is this in Needs You?", true});
    out.push_back({"needs-you-dismiss", "Dismiss from Needs You", true});
  }
  // Restore depends on the dismissed set alone, so it is offered in other views too, where a
  // dismissed message can still be found.
  if (m.triage->needsYou.dismissed.contains(msg->ID)) out.push_back({"needs-you-restore", "Restore to Needs You", true});
  return out;
}

tui::Cmd executeNeedsYouCommand(Model& m, const std::string& id) {
  const ListMessage* msg = commandMessage(m);
  if (!msg) return {};
  if (id == "needs-you-why") return openAnnotationsView(m, msg->ID);
  if (id == "needs-you-dismiss") return dismissCurrent(m);
  if (id == "needs-you-restore") {
    auto& ny = m.triage->needsYou;
    if (ny.dismissalPending) return {};
    ny.dismissalPending = true;
    return setDismissedCmd(m.db, {msg->ID}, false);
  }
  return {};
}

// Routes by id prefix. Ids without a Needs You or waiting prefix go to the snooze commands,
// because the plain id "snooze" has no prefix to test; unknown ids end there as an empty command.
tui::Cmd executeTriageCommand(Model& m, const std::string& id) {
  if (id.starts_with("needs-you-")) return executeNeedsYouCommand(m, id);
  if (id.starts_with("waiting-")) return executeWaitingCommand(m, id);
  return executeSnoozeCommand(m, id);
}

std::vector<std::string> needsYouReasons(const Model& m, int64_t id) {
  const auto ec = effectiveClassificationOf(m, id);
  const bool icons = m.cfg.Display.Icons && !m.styles.PlainUI;
  std::vector<std::string> out;
  if (ec.NeedsReply) out.push_back(std::string(icons ? "↩" : "R") + " needs reply");
  if (ec.Urgent) out.push_back("! urgent");
  if (ec.Important) out.push_back(std::string(icons ? "◆" : "^") + " important");
  return out;
}

// Returns no lines when the classification gives no reason, so the caller gets no heading without
// content. A dismissed message still has its reasons listed, under a different heading.
std::vector<std::string> needsYouExplanationLines(const Model& m, int64_t id, const ManagerChrome& chrome) {
  const auto reasons = needsYouReasons(m, id);
  if (reasons.empty()) return {};
  const tui::Style text = tui::Style().Background(chrome.surfaceBg).Foreground(chrome.text);
  const tui::Style muted = tui::Style().Background(chrome.surfaceBg).Foreground(chrome.muted);
  std::vector<std::string> out;
  out.push_back(text.Bold(true).Render(m.triage->needsYou.dismissed.contains(id)
                                           ? "Would be in Needs You (dismissed) because:"
                                           : "Needs You because:"));
  for (const auto& r : reasons) out.push_back(text.Render("  " + r));
  if (auto it = m.plugins->overrides.find(id); it != m.plugins->overrides.end()) {
    for (const char* key : {"needs_reply", "urgency", "importance", "category"}) {
      auto o = it->second.find(key);
      // The value "plugin" is not shown as a user override; the other stored values are.
      if (o == it->second.end() || o->second.Value == "plugin") continue;
      out.push_back(muted.Render(std::string("  user override: ") + key + " → " + sanitizePluginLine(o->second.Value)));
    }
  }
  out.push_back("");
  return out;
}

tui::Cmd openAnnotationsView(Model& m, int64_t messageID) {
  // Scroll and cursor are reset because they belong to the message shown before.
  m.plugins->annotationsFor = messageID;
  m.plugins->scroll = 0;
  m.plugins->annCursor = 0;
  m.overlay = Overlay::kAnnotations;
  return {};
}

tui::Cmd installViewList(Model& m, MessagesLoadedMsg list) { return m.dispatch(tui::Msg(std::move(list))); }

// Lowers the stored count only for ids that are in it, and once per id. With a count of 5 over ids
// 1 to 5, id 2 in the delete cache and ids 2, 3 and 9 in a pending action, the result is 3: the
// second 2 is already taken and 9 was not counted.
int64_t needsYouShownCount(const Model& m) {
  const auto& ny = m.triage->needsYou;
  int64_t n = ny.count;
  std::set<int64_t> taken;
  auto take = [&](int64_t id) {
    if (ny.messageIDs.contains(id) && taken.insert(id).second) --n;
  };
  for (const auto& [id, ref] : m.list->confirmedDeleteCache) take(id);
  for (const auto& a : m.list->pendingDestructiveActions) {
    for (const auto& e : a.Entries) take(e.Message.ID);
  }
  return n;
}

}  // namespace lp::ui
