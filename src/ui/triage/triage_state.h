// The triage state of the client's model: the mail-tag cache and the tag
// overlay, the classification correction overlay, the tag colour editor,
// Needs You, Waiting on Them and snoozes.
#pragma once

#include <cstdint>
#include <chrono>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "conversation/conversation.h"
#include "db/snoozes.h"
#include "db/types.h"
#include "mailtag/mailtag.h"
#include "tui/widgets/textinput.h"
#include "ui/panels/overlay_ids.h"

namespace lp::ui {

// The tag overlay (33) and the target message of a server tag change.
struct MailTagEditor {
  bool manager = false;   // opened as the tag manager, not for one message
  int accountIndex = 0;   // index into the model's accounts of the account shown
  int64_t accountID = 0;  // that account, or the target message's; 0 for none
  db::Message message;    // the target message
  int cursor = 0;
  bool form = false;  // the rename form is open
  std::string keyword;
  tui::TextInput input;
  std::string error;
};

struct MailTagUI {
  // Every account's definitions in the store's order.
  std::vector<mailtag::Definition> definitions;
  MailTagEditor editor;
  bool busy = false;           // a server tag change is running
  uint64_t operation = 0;      // number of the last server change started
  uint64_t searchVersion = 0;  // tag data version search results must carry
};

// The classification correction overlay (32).
struct ClassificationEditor {
  int64_t messageID = 0;
  int field = 0;  // 0 needs reply, 1 urgency, 2 importance, 3 category
  int choice = 0;
  std::vector<std::string> choices;
  std::vector<mailtag::Definition> tags;  // the message's account's tags
  bool custom = false;                    // the custom-category input is open
  tui::TextInput input;
};

// The tag colour editor (30).
struct TagColorEditor {
  int cursor = 0;
  Overlay origin = Overlay::kNone;
};

struct NeedsYouState {
  int count = 0;
  bool loaded = false;                  // a count has arrived at least once
  std::set<int64_t> messageIDs;         // in Needs You at the last count load
  std::set<int64_t> dismissed;          // dismissed at the last count load
  std::vector<int64_t> lastDismissed;   // the last successful dismissal, for ctrl+z
  bool dismissalPending = false;        // a dismissal or restore is on its way
};
// One waiting conversation: the user's latest message in it.
struct WaitingThread {
  db::Message message;  // header fields only
  std::string key;      // its message key, the conversation's waiting key
  db::Time since{};
  std::vector<std::string> waitingFor;  // display texts of the awaited people
};

struct WaitingState {
  std::vector<WaitingThread> threads;  // oldest first
  std::map<int64_t, WaitingThread> byID;
  std::map<int64_t, std::string> stopped;  // message id -> key of a stopped wait
  int64_t count = 0;
  bool loaded = false;
  bool inFlight = false;
  bool dirty = false;
  std::vector<std::string> lastStopped;  // conversations last taken off, for ctrl+z
};
// What one snooze applies to: a message ("message", its message key) or a
// Waiting on Them conversation ("thread", its waiting key).
struct SnoozeTarget {
  std::string typ;
  std::string key;
  bool operator==(const SnoozeTarget&) const = default;
};

struct SnoozePreset {
  std::string label;
  db::Time at{};
};

// The snooze picker (overlay 29).
struct SnoozePicker {
  std::vector<SnoozeTarget> targets;
  std::string title;
  std::vector<SnoozePreset> presets;
  int cursor = 0;  // presets.size() selects "Pick date/time"
  bool custom = false;
  tui::TextInput input;
};

struct SnoozeState {
  std::optional<Context> ctx;     // the root of every wake-up wait
  std::function<void()> cancel;   // cancels ctx at exit
  std::function<void()> timerCancel;  // the pending wait's own cancel
  uint64_t gen = 0;                   // waits armed so far
  std::chrono::seconds retryDelay{0};  // the back-off after a failed wake-up
  std::map<int64_t, db::Snooze> byMessageID;
  int64_t count = 0;
  bool loaded = false;
  std::vector<db::Message> messages;  // the snoozed messages of the last load
  SnoozePicker picker;
};

struct TriageState {
  NeedsYouState needsYou;
  WaitingState waiting;
  SnoozeState snooze;
  TagColorEditor tagColors;
  MailTagUI mailTags;
  ClassificationEditor classification;
  db::Message pendingUnsubscribe;
};

}  // namespace lp::ui
