// Snoozes: a message or a Waiting on Them conversation hidden from the
// triage views until a wake time, kept only in the store. The picker
// (overlay 29) with its presets and custom time, applying and removing,
// the snooze state and the Snoozed view's rows, and the wake-up timer.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/annotations.h"
#include "db/needs_you.h"
#include "db/snoozes.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/input/command_items.h"
#include "ui/list/message_list.h"
#include "ui/triage/triage_state.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;

// The one clock of all snooze code: Now, and Wait, which returns true when
// the duration passed and false when the context was cancelled.
class SnoozeClock {
 public:
  virtual ~SnoozeClock() = default;
  virtual db::Time Now() = 0;
  virtual bool Wait(const Context& ctx, std::chrono::milliseconds d) = 0;
};

// The system clock. Its waits run in slices of at most a minute measured
// against the wall clock, so a machine that slept through a wake time
// notices within a minute of waking.
class RealSnoozeClock : public SnoozeClock {
 public:
  db::Time Now() override;
  bool Wait(const Context& ctx, std::chrono::milliseconds d) override;
};

// The process-wide clock (tests replace it).
std::shared_ptr<SnoozeClock>& processSnoozeClock();

struct SnoozeLoadedMsg {
  uint64_t ReadVersion = 0;
  std::vector<db::SnoozedMessage> Items;
  std::map<int64_t, std::vector<db::PluginAnnotation>> Annotations;
  std::map<int64_t, std::map<std::string, db::ClassificationOverride>> Overrides;
  db::Time Next{};
  bool HasNext = false;
  int64_t Expired = 0;
  std::optional<Error> Err;
};

struct SnoozeAppliedMsg {
  db::Time At{};
  bool Unsnooze = false;
  int Total = 0;
  int Failed = 0;
  std::string Reason;
};

struct SnoozeTickMsg {
  uint64_t gen = 0;
};


std::vector<SnoozePreset> snoozePresets(db::Time now);
Result<db::Time> parseCustomSnooze(const std::string& text, db::Time now);
std::string wakeLabel(db::Time at, db::Time now);

SnoozeLoadedMsg loadSnoozeState(const std::shared_ptr<db::DB>& store, const std::shared_ptr<SnoozeClock>& clock);
tui::Cmd loadSnoozeStateCmd(std::shared_ptr<db::DB> store, std::shared_ptr<SnoozeClock> clock, uint64_t readVersion);
tui::Cmd expireSnoozesCmd(std::shared_ptr<db::DB> store, std::shared_ptr<SnoozeClock> clock);
// The snooze state's reload with the model's store, clock and read version.
tui::Cmd snoozeReloadCmd(const Model& m);
tui::Cmd setSnoozesCmd(std::shared_ptr<db::DB> store, std::vector<SnoozeTarget> targets, db::Time at, bool unsnooze);

// Arms the wake-up wait for the deadline (disarms without `has`).
tui::Cmd scheduleSnoozeTimer(Model& m, db::Time deadline, bool has);
tui::Cmd handleSnoozeTick(Model& m, uint64_t gen);
tui::Cmd handleSnoozeMsg(Model& m, const SnoozeLoadedMsg& msg);
tui::Cmd handleSnoozeMsg(Model& m, const SnoozeAppliedMsg& msg);

bool selectedSnoozed(const Model& m);
std::vector<SnoozeTarget> snoozeTargets(const Model& m, std::string& title);
tui::Cmd openSnoozePicker(Model& m);
tui::Cmd handleSnoozeKey(Model& m, const tui::KeyMsg& k);
tui::Cmd unsnoozeCurrent(Model& m);
tui::Cmd executeSnoozeCommand(Model& m, const std::string& id);
std::vector<std::string> snoozeExplanationLines(const Model& m, int64_t id);
bool snoozedRowTime(const Model& m, const ListMessage& msg, std::string& text);
bool snoozedSender(const Model& m, const ListMessage& msg, std::string& text);
std::string renderSnoozePicker(const Model& m);

}  // namespace lp::ui
