/*
 * Finds the conversations that wait for an answer and keeps them in the model's waiting state,
 * from which the list, the palette items, the explanation and the sender column read. A refresh
 * request makes a command that reads the store and computes the threads; its message comes back to
 * a handler that replaces the state and, when the view is open, the list. Stopping and resuming
 * only write to the store and then ask for a refresh, so the threads on display change through a
 * load and not directly. One in-flight flag and one dirty flag keep the loads from overlapping.
 */
#include "ui/triage/waiting.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "db/db.h"
#include "ui/input/feature_calls.h"
#include "ui/input/keys.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/model/display_text.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/list_loads.h"
#include "ui/sync/sync.h"
#include "ui/triage/mail_tags.h"
#include "ui/triage/needs_you.h"
#include "ui/triage/snooze.h"
#include "ui/triage/tags.h"
#include "ui/triage/triage_msgs.h"
#include "ui/triage/triage_state.h"

namespace lp::ui {

// Each account gives both its User and its From text, unfiltered and possibly repeated;
// MyAddresses makes the set from them.
conversation::AddressSet myAddresses(const std::vector<config::AccountConfig>& accounts) {
  std::vector<std::string> texts;
  for (const auto& a : accounts) {
    texts.push_back(a.User);
    texts.push_back(a.From);
  }
  return conversation::MyAddresses(texts);
}

std::string displayParticipant(const std::string& name, const std::string& addr) {
  // Unescaping comes first, so that whatever it brings out still passes the sanitizer. A name of
  // which nothing is left gives way to the address, which is sanitized as well.
  std::string s = sanitizePluginLine(unescapeDisplayText(name));
  return s.empty() ? sanitizePluginLine(addr) : s;
}

namespace {
std::vector<std::string> waitingForOf(const std::vector<conversation::Participant>& people) {
  std::vector<std::string> out;
  for (const auto& p : people) out.push_back(displayParticipant(p.Name, p.Addr));
  return out;
}
}  // namespace

// Works on full messages: each result already carries its message, which is moved out. The
// overload over rows has to look its message up by position instead.
ComputedWaiting computeWaitingWithSnoozes(const std::vector<db::Message>& candidates,
                                          const conversation::AddressSet& own, const conversation::KeySet& stopped,
                                          const conversation::KeySet& snoozed, db::Time since) {
  auto r = conversation::ComputeWaiting(candidates, own, stopped, snoozed, since);
  ComputedWaiting out;
  for (auto& w : r.Waiting)
    out.threads.push_back({std::move(w.Message), std::move(w.Key), w.Since, waitingForOf(w.WaitingFor)});
  out.stopped = std::move(r.Stopped);
  out.wake = std::move(r.StaleSnoozes);
  return out;
}

ComputedWaiting computeWaitingWithSnoozes(const db::ListRows& candidates, const conversation::AddressSet& own,
                                          const conversation::KeySet& stopped, const conversation::KeySet& snoozed,
                                          db::Time since) {
  ComputedWaiting out;
  // Without own addresses nobody can be recognised as the user, so the result is wholly empty: no
  // threads, no stopped entries and, for the load command, no snoozes to delete.
  if (own.empty()) return out;
  std::vector<conversation::WaitingRow> rows;
  rows.reserve(candidates.Rows.size());
  // One entry per candidate, in the same order: Position in the result is used below as an index
  // into candidates.Rows. Skipping or sorting rows here would pair threads with the wrong
  // messages.
  for (const auto& m : candidates.Rows) {
    rows.push_back({{m.ID, m.MailboxID, m.UID, m.Date, m.Read, m.MessageID, m.InReplyTo, m.References,
                     m.ConversationID, m.ConversationMembers},
                    conversation::HasDraftFlag(m.Flags), m.From, m.To, m.CC});
  }
  auto r = conversation::ComputeWaiting(std::span<const conversation::WaitingRow>(rows), own, stopped, snoozed, since);
  for (auto& w : r.Waiting)
    out.threads.push_back({db::MessageOf(candidates.Rows[w.Position]), std::move(w.Key), w.Since, waitingForOf(w.WaitingFor)});
  out.stopped = std::move(r.Stopped);
  out.wake = std::move(r.StaleSnoozes);
  return out;
}

// The selected row can be null, which counts as another view.
bool selectedWaiting(const Model& m) {
  const SidebarRow* r = m.selectedSidebarRow();
  return r && r->kind == SidebarRowKind::kWaiting;
}

tui::Cmd loadWaitingCmd(const Model& m) {
  // The command captures copies and the store's shared pointer, not the model, so it can run while
  // the model changes. The read version is the one at the time of the request and travels back
  // with the result.
  return [store = m.db, own = myAddresses(m.cfg.Accounts), readVersion = m.list->readVersion]() -> tui::Msg {
    WaitingLoadedMsg out;
    out.ReadVersion = readVersion;
    if (!store) return out;
    // A failure answers with a fresh message that holds just the read version and the error, so no
    // half-filled result reaches the handler.
    auto fail = [&](const Error& e) {
      WaitingLoadedMsg f;
      f.ReadVersion = readVersion;
      f.Err = e;
      return f;
    };
    auto candidates = store->ListWaitingCandidateRows();
    if (!candidates) return fail(candidates.error());
    auto stoppedKeys = store->WaitingStopped();
    if (!stoppedKeys) return fail(stoppedKeys.error());
    auto since = store->WaitingSince();
    if (!since) return fail(since.error());
    auto snoozes = store->ListSnoozes();
    if (!snoozes) return fail(snoozes.error());
    conversation::KeySet snoozed;
    // Snoozes of other target types have no bearing on conversations here.
    for (const auto& s : *snoozes) {
      if (s.TargetType == db::kSnoozeThread) snoozed.insert(s.TargetKey);
    }
    conversation::KeySet stopped(stoppedKeys->begin(), stoppedKeys->end());
    auto computed = computeWaitingWithSnoozes(*candidates, own, stopped, snoozed, *since);
    // True only when there was a snooze to wake; the handler then reloads the snoozes.
    bool woke = !computed.wake.empty();
    for (const auto& key : computed.wake) {
      if (!store->DeleteSnooze(db::kSnoozeThread, key)) {
        woke = false;  // a failed removal is not reported
        break;
      }
    }
    // The candidate rows are slim, so the records for the list are read again by ID, one for each
    // waiting thread.
    std::vector<int64_t> ids;
    for (const auto& t : computed.threads) ids.push_back(t.message.ID);
    auto rows = store->ListMessagesByIDs(ids);
    if (!rows) return fail(rows.error());
    out.SnoozesChanged = woke;
    out.Threads = std::move(computed.threads);
    out.Stopped = std::move(computed.stopped);
    out.Messages = std::move(*rows);
    // Must follow the move into out.Messages, since the annotations and overrides are looked up
    // for exactly those messages.
    std::tie(out.Annotations, out.Overrides) = loadMessageClassification(store, out.Messages);
    return out;
  };
}

tui::Cmd requestWaitingRefresh(Model& m) {
  auto& w = m.triage->waiting;
  if (!m.db) return {};
  // A flag and not a counter: five requests during one load lead to one further load. The running
  // load may have read the store before the change that caused the request, hence the repeat.
  if (w.inFlight) {
    w.dirty = true;
    return {};
  }
  w.inFlight = true;
  return loadWaitingCmd(m);
}

tui::Cmd handleWaitingMsg(Model& m, const WaitingLoadedMsg& msg) {
  auto& w = m.triage->waiting;
  // Cleared before the request below; otherwise that request would find a load in flight, set
  // dirty again and start nothing.
  w.inFlight = false;
  std::vector<tui::Cmd> cmds;
  if (w.dirty) {
    w.dirty = false;
    cmds.push_back(requestWaitingRefresh(m));
  }
  // It read every cached message: once the syncs are over, the store's
  // map goes a little after the last such read rather than before it.
  cmds.push_back(releaseStoreMapWhenSyncsAreOver(m));
  // After a failed load the earlier threads, count and maps stay as they are, while a follow-up
  // load queued above still runs.
  if (msg.Err) return tui::Batch(std::move(cmds));
  if (msg.SnoozesChanged && m.db) cmds.push_back(snoozeReloadCmd(m));
  w.threads = msg.Threads;
  w.stopped = msg.Stopped;
  w.count = static_cast<int64_t>(w.threads.size());
  w.loaded = true;
  // Rebuilt from scratch, so that conversations which no longer wait drop out of the lookups by
  // message ID.
  w.byID.clear();
  for (const auto& t : w.threads) w.byID[t.message.ID] = t;
  // The selection may have moved while the load ran. In another view or during a search only the
  // state above is updated and the list on screen is left alone.
  if (selectedWaiting(m) && !m.searchMode) {
    MessagesLoadedMsg list;
    list.ReadVersion = msg.ReadVersion;
    list.Messages = msg.Messages;
    list.Annotations = msg.Annotations;
    list.Overrides = msg.Overrides;
    list.Waiting = true;
    cmds.push_back(installViewList(m, std::move(list)));
  }
  return tui::Batch(std::move(cmds));
}

tui::Cmd setWaitingStoppedCmd(std::shared_ptr<db::DB> store, std::vector<std::string> keys, bool stopped) {
  return [store = std::move(store), keys = std::move(keys), stopped]() -> tui::Msg {
    // The keys and the direction go back with the result, so the handler knows what was done
    // without looking at the model.
    WaitingStopMsg out{keys, stopped, std::nullopt};
    if (!store) {
      out.Err = Error("no database");
    } else if (auto st = store->SetWaitingStopped(keys, stopped); !st) {
      out.Err = st.error();
    }
    return out;
  };
}

tui::Cmd setWaitingStoppedCmd(Model& m, std::vector<std::string> keys, bool stopped) {
  return setWaitingStoppedCmd(m.db, std::move(keys), stopped);
}

tui::Cmd handleWaitingMsg(Model& m, const WaitingStopMsg& msg) {
  if (msg.Err) return m.statusAndClear("Waiting on Them: " + msg.Err->text(), true);
  auto& w = m.triage->waiting;
  if (msg.Stopped) {
    // Keeps the keys of the latest stop for the undo that the status line offers. A resume clears
    // them, and a failed write has returned above without touching them.
    w.lastStopped = msg.Keys;
    m.setStatus(std::string("stopped waiting") + (m.styles.PlainUI ? " | " : " · ") + "ctrl+z undo", false);
  } else {
    w.lastStopped.clear();
    m.setStatus("resumed waiting", false);
  }
  return tui::Batch(requestWaitingRefresh(m), m.clearStatusCmd());
}

tui::Cmd stopWaitingCurrent(Model& m) {
  const ListMessage* msg = rowMessage(m, m.list->messageCursor);
  if (!msg) return {};
  // Turns the row's message ID into the conversation key that the store expects. A row that is not
  // a waiting thread's message does nothing.
  auto it = m.triage->waiting.byID.find(msg->ID);
  if (it == m.triage->waiting.byID.end()) return {};
  return setWaitingStoppedCmd(m.db, {it->second.key}, true);
}

std::vector<CommandItem> waitingCommandItems(const Model& m) {
  const ListMessage* msg = commandMessage(m);
  if (!msg) return {};
  std::vector<CommandItem> out;
  if (selectedWaiting(m) && m.triage->waiting.byID.contains(msg->ID)) {
    out.push_back({"waiting-why", "Why is this in Waiting on Them?", true});
    out.push_back({"waiting-stop", "Stop waiting", true});
  }
  // Offered in every view, unlike the two items above: a stopped conversation is no longer among
  // the waiting ones, so it has to be reachable from elsewhere.
  if (m.triage->waiting.stopped.contains(msg->ID)) out.push_back({"waiting-resume", "Resume waiting", true});
  return out;
}

tui::Cmd executeWaitingCommand(Model& m, const std::string& id) {
  const ListMessage* msg = commandMessage(m);
  if (!msg) return {};
  if (id == "waiting-why") return openAnnotationsView(m, msg->ID);
  if (id == "waiting-stop") return stopWaitingCurrent(m);
  if (id == "waiting-resume") {
    // Looked up again, because the state may have been reloaded since the item was offered. The
    // map leads from message ID to conversation key.
    auto it = m.triage->waiting.stopped.find(msg->ID);
    if (it == m.triage->waiting.stopped.end()) return {};
    return setWaitingStoppedCmd(m.db, {it->second}, false);
  }
  return {};
}

std::string agoText(std::chrono::seconds d) {
  using namespace std::chrono;
  // Also catches negative spans, so a message dated in the future reads "just now".
  if (d < 60s) return "just now";
  int64_t n = 0;
  std::string unit;
  if (d < 1h) {
    n = duration_cast<minutes>(d).count();
    unit = "minute";
  } else if (d >= 24h) {
    // Units are cut off, not rounded: 47 hours give 47 / 24 = 1, hence "1 day ago", and 5400
    // seconds give "1 hour ago".
    n = duration_cast<hours>(d).count() / 24;
    unit = "day";
  } else {
    n = duration_cast<hours>(d).count();
    unit = "hour";
  }
  return n == 1 ? "1 " + unit + " ago" : fmt::format("{} {}s ago", n, unit);
}

std::string summarizeNames(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  // Up to two names are written out; with four names A, B, C and D the result is "A, B +2".
  if (names.size() <= 2) return names.size() == 1 ? names[0] : names[0] + ", " + names[1];
  return fmt::format("{}, {} +{}", names[0], names[1], names.size() - 2);
}

std::vector<std::string> waitingExplanationLines(const Model& m, int64_t id, db::Time now) {
  auto it = m.triage->waiting.byID.find(id);
  if (it == m.triage->waiting.byID.end()) return {};
  const auto ago = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.since);
  return {"Waiting on Them because:", "  You sent the latest message " + agoText(ago) + ".",
          "  Waiting for: " + summarizeNames(it->second.waitingFor)};
}

// The text is written only when the result is true; on false the caller's value is untouched.
bool waitingSender(const Model& m, const ListMessage& msg, std::string& text) {
  if (!selectedWaiting(m)) return false;
  auto it = m.triage->waiting.byID.find(msg.ID);
  if (it == m.triage->waiting.byID.end()) return false;
  // The arrow needs icons switched on and a styled interface; otherwise plain ASCII is used.
  text = std::string(m.cfg.Display.Icons && !m.styles.PlainUI ? "↗ " : "> ") + summarizeNames(it->second.waitingFor);
  return true;
}

}  // namespace lp::ui
