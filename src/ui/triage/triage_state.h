// The triage state of the client's model: the mail-tag cache and the tag
// overlay, the classification correction overlay, the tag colour editor,
// Needs You, Waiting on Them and snoozes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "conversation/conversation.h"
#include "db/types.h"
#include "mailtag/mailtag.h"
#include "tui/widgets/textinput.h"
#include "ui/panels/overlay_ids.h"

namespace lp::ui {

// The tag overlay (33) and the target message of a server tag change.
struct mailTagEditor {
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

struct mailTagUI {
  // Every account's definitions in the store's order.
  std::vector<mailtag::Definition> definitions;
  mailTagEditor editor;
  bool busy = false;           // a server tag change is running
  uint64_t operation = 0;      // number of the last server change started
  uint64_t searchVersion = 0;  // tag data version search results must carry
};

// The classification correction overlay (32).
struct classificationEditor {
  int64_t messageID = 0;
  int field = 0;  // 0 needs reply, 1 urgency, 2 importance, 3 category
  int choice = 0;
  std::vector<std::string> choices;
  std::vector<mailtag::Definition> tags;  // the message's account's tags
  bool custom = false;                    // the custom-category input is open
  tui::TextInput input;
};

// The tag colour editor (30).
struct tagColorEditor {
  int cursor = 0;
  overlayMode origin = overlayNone;
};

struct needsYouState {
  int count = 0;
  bool loaded = false;
  std::vector<db::Message> messages;
};
struct waitingState {
  bool loaded = false;
  std::vector<conversation::WaitingThread> threads;
  std::vector<std::string> lastStopped;  // conversations last taken off, for ctrl+z
};
struct snoozeState {
  std::vector<db::Message> messages;
  std::function<void()> cancel;  // stops the snooze timer
  int cursor = 0;
  std::vector<int64_t> targets;
};

struct TriageState {
  needsYouState needsYou;
  waitingState waiting;
  snoozeState snooze;
  tagColorEditor tagColors;
  mailTagUI mailTags;
  classificationEditor classification;
  db::Message pendingUnsubscribe;
};

}  // namespace lp::ui
