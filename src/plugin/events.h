// Automatic processing of new mail by the plugins that subscribe to the
// event "message.received" and hold the message_metadata permission.
//
// Each selected plugin has a bounded queue and one worker; all workers share
// a few concurrent calls; each plugin may start only so many calls per
// sliding window; a plugin that fails several times in a row is paused
// until Resume. A plugin starts disabled; SetEnabled switches it on.
// Finished runs come back as EventUpdate values on Updates().
//
// Every method may be called from any thread. One mutex guards the plugin
// state; it is never held during a plugin call or while waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "plugin/metadata.h"

namespace lp::plugin {

struct EventOptions {
  // Zero or below takes the default.
  int QueueLimit = 0;                       // 50: messages waiting per plugin
  int GlobalLimit = 0;                      // 3: event calls at once over all plugins
  int RateLimit = 0;                        // 30: calls one plugin may start per window
  std::chrono::nanoseconds RateWindow{0};   // 60 s
  int FailureLimit = 0;                     // 3: consecutive failures that pause a plugin
};

using EventTime = std::chrono::system_clock::time_point;
// The current time; the system clock unless a test gives its own.
using EventClock = std::function<EventTime()>;
// Runs one event (normally messageEvent of a registry with a store).
using EventRunFunc =
    std::function<Result<MessageMetadataResult>(const Context&, const std::string& plugin_id, const MessageMetadata&)>;

struct EventUpdate {
  std::string PluginID;
  int64_t MessageID = 0;
  MessageMetadataResult Result;
  std::optional<lp::Error> Err;  // the run error
  bool Failed = false;           // the run counted as a failure
  bool Paused = false;           // this failure paused the plugin
};

struct RuntimeStatus {
  bool Enabled = false;
  int Queued = 0;  // waiting; a message being processed is not counted
  bool Running = false;
  int ConsecutiveFailures = 0;
  uint64_t Dropped = 0;
  bool Paused = false;
  std::string LastError;
  EventTime LastRun{}, LastSuccess{}, LastFailure{};  // zero until they happen
};

// Finished runs, oldest first; holds at most 64, after which workers wait.
class EventUpdates {
 public:
  // The next update; nullopt when ctx ends first, or has ended already
  // (the update then stays queued).
  std::optional<EventUpdate> Receive(const Context& ctx);
  std::optional<EventUpdate> TryReceive();

  // Adds one, waiting while full; false when ctx ends first.
  bool Send(const Context& ctx, EventUpdate u);

 private:
  static constexpr size_t kCapacity = 64;
  std::mutex mu_;  // guards q_
  std::condition_variable cv_;
  std::deque<EventUpdate> q_;
};

class EventManager {
 public:
  ~EventManager();
  EventManager(const EventManager&) = delete;
  EventManager& operator=(const EventManager&) = delete;

  std::shared_ptr<EventUpdates> Updates() const;
  // An unknown id does nothing. Off empties the plugin's queue (a running
  // message still finishes); on does not bring back what arrived meanwhile.
  void SetEnabled(const std::string& id, bool on);
  // Queues each message for every enabled plugin: an id already queued or
  // running is skipped; a paused plugin or a full queue counts it dropped.
  void Enqueue(std::span<const MessageMetadata> metas);
  void Enqueue(const MessageMetadata& meta) { Enqueue(std::span<const MessageMetadata>(&meta, 1)); }
  // Unpauses and clears the failure count; dropped messages are not replayed.
  void Resume(const std::string& id);
  std::map<std::string, RuntimeStatus> Status() const;
  std::vector<std::string> PluginIDs() const;
  // Stops every worker; true when they all stopped within the grace. A run
  // still in progress is abandoned: never recorded or reported. Updates
  // already sent stay readable.
  bool Close(std::chrono::nanoseconds grace);

  struct State;

 private:
  friend std::shared_ptr<EventManager> NewEventManagerFor(const Context&, std::vector<std::string>, EventRunFunc,
                                                       EventOptions, EventClock);
  explicit EventManager(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// True when the manifest lists the event "message.received" and grants
// message_metadata: only such plugins take part in automatic processing.
bool EventCapable(const Manifest& m);

// Selects the registry's plugins that are EventCapable (none without a
// registry) and runs them through messageEvent with the store (may be
// null: runs then report "no annotation store").
std::shared_ptr<EventManager> NewEventManager(const Context& ctx, std::shared_ptr<const Manager> registry,
                                              std::shared_ptr<AnnotationStore> store, EventOptions opts = {},
                                              EventClock now = {});

// The constructor proper, for any run function.
std::shared_ptr<EventManager> NewEventManagerFor(const Context& ctx, std::vector<std::string> plugin_ids,
                                              EventRunFunc call, EventOptions opts = {}, EventClock now = {});

namespace internal {
// How long a plugin must wait before its next call: nothing when fewer than
// `limit` of `calls` (dropping those at or before now - window) remain, else
// until the oldest leaves the window, plus 1 ms. Drops the old calls.
std::optional<std::chrono::nanoseconds> rateWait(std::deque<EventTime>& calls, EventTime now,
                                                 std::chrono::nanoseconds window, int limit);
}  // namespace internal

}  // namespace lp::plugin
