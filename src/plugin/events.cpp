/*
 * Runs plugin calls for queued messages in the background, with one detached worker thread per
 * plugin. Enqueue copies a message into the queue of each enabled plugin and nudges its worker,
 * which takes it through State::next, waits for a slot of the shared semaphore, makes the call
 * without the lock, records the outcome and sends an EventUpdate. Manager and workers share
 * ownership of State, so it outlives a manager dropped during a call. Cancelling the context is
 * the stop signal, and Close waits for the workers to leave. Someone must drain the updates, since
 * a full queue holds the workers back.
 */
#include "plugin/events.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <set>
#include <thread>

#include "plugin/internal/semaphore.h"

namespace lp::plugin {

namespace {

// One plugin's queue, counters and worker signal. Its worker keeps a reference to it for the life
// of the thread, so it must not move or be erased.
struct EventPlugin {
  bool enabled = false;
  bool paused = false;
  std::deque<MessageMetadata> queue;
  std::set<int64_t> pending;  // queued or being processed
  bool running = false;
  int failures = 0;
  uint64_t dropped = 0;
  std::string lastErr;
  EventTime lastRun{}, lastSuccess{}, lastFailure{};
  std::deque<EventTime> calls;  // start times inside the rate window
  bool wake = false;            // a nudge is waiting
  std::condition_variable cv;   // the worker waits here for a nudge
};

// The failure text of a run; nothing for a success.
std::optional<std::string> failureText(const Result<MessageMetadataResult>& r) {
  if (!r) return r.error().text();
  // The call itself succeeded here, but annotations that were refused or not saved still count
  // towards the pause.
  if (r->Outcome == AnnotationsRejected || r->Outcome == AnnotationsNotSaved) {
    if (r->AnnotationErr) return "annotations: " + r->AnnotationErr->text();
    return std::string("annotations were not stored");
  }
  return std::nullopt;
}

}  // namespace

struct EventManager::State {
  EventOptions opts;
  EventRunFunc call;
  EventClock now;
  Context ctx;
  Context::CancelFunc cancel;
  internal::Semaphore sem;
  std::shared_ptr<EventUpdates> updates = std::make_shared<EventUpdates>();

  mutable std::mutex mu;  // guards plugins and every EventPlugin field, and `live`
  std::map<std::string, std::unique_ptr<EventPlugin>> plugins;
  int live = 0;  // workers still running
  std::condition_variable all_done;
  std::uint64_t cancel_token = 0;

  // The semaphore takes its size from the options, so the defaults must be filled in before a
  // State is built.
  State(EventOptions o, EventRunFunc c, EventClock n, std::pair<Context, Context::CancelFunc> cc)
      : opts(o), call(std::move(c)), now(std::move(n)), ctx(cc.first), cancel(cc.second), sem(o.GlobalLimit) {}

  // Forgets only the ids still in the queue. The id of a message being processed stays pending
  // until its worker finishes, so it cannot be queued a second time meanwhile.
  static void clearQueue(EventPlugin& p) {
    for (const auto& m : p.queue) p.pending.erase(m.ID);
    p.queue.clear();
  }
  static void signal(EventPlugin& p) {
    p.wake = true;
    p.cv.notify_all();
  }

  // Under mu: the next message of p, or how long to wait (nothing: until nudged).
  std::pair<std::optional<MessageMetadata>, std::optional<std::chrono::nanoseconds>> next(EventPlugin& p) {
    if (!p.enabled || p.paused || p.queue.empty()) return {};
    // Checked before the message is taken, so a plugin over its rate keeps the message queued,
    // where switching it off can still clear it.
    if (auto wait = internal::rateWait(p.calls, now(), opts.RateWindow, opts.RateLimit)) return {std::nullopt, wait};
    MessageMetadata m = std::move(p.queue.front());
    p.queue.pop_front();
    // Set before the worker has a semaphore slot, so a status shows the plugin as running while it
    // still waits for one.
    p.running = true;
    return {std::move(m), std::nullopt};
  }

  void worker(const std::string& id, EventPlugin& p) {
    std::unique_lock lk(mu);
    while (!ctx.Done()) {
      // Cleared under the same hold of mu that covers next and the start of the wait, so a nudge
      // cannot fall between the check and the wait and be lost.
      p.wake = false;
      auto [msg, wait] = next(p);
      if (!msg) {
        auto woken = [&] { return p.wake || ctx.Done(); };
        // Whether a nudge, a cancel or the timeout ends the wait, the loop starts over and asks
        // next again, since the plugin may have been paused or switched off.
        if (wait) p.cv.wait_for(lk, *wait, woken);
        else p.cv.wait(lk, woken);
        continue;
      }
      lk.unlock();
      // Waited for without mu, so other threads can queue messages and read the status. On a
      // cancel the loop ends with mu released, which the code after the loop allows for.
      if (!sem.Acquire(ctx)) break;
      lk.lock();
      // Taken once the slot is held, so time spent waiting for it does not use up the rate window.
      EventTime started = now();
      p.calls.push_back(started);
      p.lastRun = started;
      lk.unlock();
      auto r = call(ctx, id, *msg);
      sem.Release();
      // The slot is given back first, then a run that ended after the cancel is left unrecorded
      // and unreported.
      if (ctx.Done()) break;
      lk.lock();
      EventUpdate u;
      u.PluginID = id;
      u.MessageID = msg->ID;
      p.running = false;
      // From here on the same message id may be queued again.
      p.pending.erase(msg->ID);
      if (auto failure = failureText(r)) {
        u.Failed = true;
        ++p.failures;
        p.lastErr = *failure;
        p.lastFailure = now();
        // Only failures in a row count, as a success sets the count to 0. With a limit of 3, fail,
        // fail, success, fail leaves it at 1 and the plugin goes on.
        if (p.failures >= opts.FailureLimit && !p.paused) {
          p.paused = true;
          u.Paused = true;
          clearQueue(p);
        }
      } else {
        p.failures = 0;
        p.lastErr.clear();
        p.lastSuccess = now();
      }
      lk.unlock();
      if (r) u.Result = std::move(*r);
      else u.Err = r.error();
      // Sent without mu because Send can block on a full queue; holding mu here would stall
      // Enqueue, Status and the other workers.
      if (!updates->Send(ctx, std::move(u))) break;
      lk.lock();
    }
    // The thread is detached and may outlive its report below by a moment:
    // what the crypto library keeps for this thread (the request ids' random
    // source) is given back now, not by a thread that is still ending when
    // the process exits.
    if (lk.owns_lock()) lk.unlock();
    OPENSSL_thread_stop();
    lk.lock();
    // Changed and signalled under mu, so Close cannot miss the last worker leaving.
    if (--live == 0) all_done.notify_all();
  }
};

namespace internal {

std::optional<std::chrono::nanoseconds> rateWait(std::deque<EventTime>& calls, EventTime now,
                                                 std::chrono::nanoseconds window, int limit) {
  // With a 60 s window, a call started at 0 s is dropped once now reaches 60 s.
  EventTime floor = now - std::chrono::duration_cast<EventTime::duration>(window);
  while (!calls.empty() && calls.front() <= floor) calls.pop_front();
  if (static_cast<int>(calls.size()) < limit) return std::nullopt;
  // The calls are in start order, so the front one leaves first: started at 10 s with a 60 s
  // window and now at 40 s, the wait is 30 s plus the extra millisecond. The limit must be at
  // least 1, or calls could be empty here.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(calls.front() + window - now) +
         std::chrono::milliseconds(1);
}

}  // namespace internal

std::optional<EventUpdate> EventUpdates::Receive(const Context& ctx) {
  // The callback locks mu_ so that its notify cannot fall between a receiver's check of ctx and
  // its wait. Each registration is removed again before returning, as the callback refers to this
  // object.
  auto token = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::optional<EventUpdate> out;
  {
    std::unique_lock lock(mu_);
    while (q_.empty() && !ctx.Done()) {
      if (auto rem = ctx.Remaining()) cv_.wait_for(lock, *rem);
      else cv_.wait(lock);
    }
    // A receiver whose context has ended takes nothing: what it took would
    // go to no one, and the update stays for the next live receiver.
    if (!q_.empty() && !ctx.Done()) {
      out = std::move(q_.front());
      q_.pop_front();
      // Senders waiting for room and receivers waiting for an update share one condition variable,
      // so all are woken; waking a single thread could pick one of the wrong kind.
      cv_.notify_all();
    }
  }
  ctx.RemoveOnCancel(token);
  return out;
}

std::optional<EventUpdate> EventUpdates::TryReceive() {
  std::lock_guard lock(mu_);
  if (q_.empty()) return std::nullopt;
  EventUpdate u = std::move(q_.front());
  q_.pop_front();
  cv_.notify_all();
  return u;
}

bool EventUpdates::Send(const Context& ctx, EventUpdate u) {
  auto token = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  bool sent = false;
  {
    std::unique_lock lock(mu_);
    while (q_.size() >= kCapacity && !ctx.Done()) cv_.wait(lock);
    // Room decides, not the context: with space in the queue the update is stored even if ctx has
    // ended.
    if (q_.size() < kCapacity) {
      q_.push_back(std::move(u));
      sent = true;
      cv_.notify_all();
    }
  }
  ctx.RemoveOnCancel(token);
  return sent;
}

std::shared_ptr<EventManager> NewEventManagerFor(const Context& ctx, std::vector<std::string> plugin_ids,
                                              EventRunFunc call, EventOptions opts, EventClock now) {
  if (opts.QueueLimit <= 0) opts.QueueLimit = 50;
  if (opts.GlobalLimit <= 0) opts.GlobalLimit = 3;
  if (opts.RateLimit <= 0) opts.RateLimit = 30;
  if (opts.RateWindow <= std::chrono::nanoseconds::zero()) opts.RateWindow = std::chrono::seconds(60);
  if (opts.FailureLimit <= 0) opts.FailureLimit = 3;
  if (!now) now = [] { return std::chrono::system_clock::now(); };
  auto s = std::make_shared<EventManager::State>(opts, std::move(call), std::move(now), ctx.WithCancel());
  // A cancel wakes every waiting worker.
  s->cancel_token = s->ctx.OnCancel([raw = s.get()] {
    std::lock_guard lock(raw->mu);
    for (auto& [id, p] : raw->plugins) p->cv.notify_all();
  });
  // Held until every plugin is in the map; a worker that starts early waits for it at the top of
  // its function.
  std::lock_guard lock(s->mu);
  for (const auto& id : plugin_ids) {
    // A repeated id is skipped, since replacing the entry would destroy an EventPlugin that a
    // worker already refers to.
    if (s->plugins.count(id)) continue;
    EventPlugin& p = *(s->plugins[id] = std::make_unique<EventPlugin>());
    // Counted here and not in the thread, so a Close right after construction also waits for
    // workers that have not yet begun.
    ++s->live;
    // The captured s keeps the State, and with it p, alive for as long as the detached thread
    // runs.
    std::thread([s, id, &p] { s->worker(id, p); }).detach();
  }
  return std::shared_ptr<EventManager>(new EventManager(s));
}

bool EventCapable(const Manifest& m) {
  return m.WantsEvent(kEventMessageReceived) && m.Permissions.MessageMetadata;
}

std::shared_ptr<EventManager> NewEventManager(const Context& ctx, std::shared_ptr<const Manager> registry,
                                              std::shared_ptr<AnnotationStore> store, EventOptions opts,
                                              EventClock now) {
  std::vector<std::string> ids;
  if (registry) {
    for (const auto& p : registry->Plugins()) {
      if (EventCapable(p.Manifest)) ids.push_back(p.Manifest.ID);
    }
  }
  // Captures both shared pointers, so registry and store live as long as the State. Without a
  // registry there are no ids and so no workers, and the dereference is never reached.
  EventRunFunc run = [registry, store](const Context& c, const std::string& id, const MessageMetadata& m) {
    return messageEvent(*registry, c, id, m, store.get());
  };
  return NewEventManagerFor(ctx, std::move(ids), std::move(run), opts, std::move(now));
}

// Cancels without waiting for the workers; call Close first when they must have finished.
EventManager::~EventManager() {
  s_->cancel();
  s_->ctx.RemoveOnCancel(s_->cancel_token);
}

std::shared_ptr<EventUpdates> EventManager::Updates() const { return s_->updates; }

void EventManager::SetEnabled(const std::string& id, bool on) {
  std::lock_guard lock(s_->mu);
  auto it = s_->plugins.find(id);
  if (it == s_->plugins.end()) return;
  EventPlugin& p = *it->second;
  p.enabled = on;
  if (!on) State::clearQueue(p);
  State::signal(p);
}

void EventManager::Enqueue(std::span<const MessageMetadata> metas) {
  if (metas.empty()) return;
  std::lock_guard lock(s_->mu);
  for (auto& [id, pp] : s_->plugins) {
    EventPlugin& p = *pp;
    if (!p.enabled) continue;
    for (const auto& m : metas) {
      // Tested before the pause and the limit, so a message already waiting or running is not
      // counted as dropped.
      if (p.pending.count(m.ID)) continue;
      if (p.paused || static_cast<int>(p.queue.size()) >= s_->opts.QueueLimit) {
        ++p.dropped;
        continue;
      }
      p.queue.push_back(m);
      p.pending.insert(m.ID);
    }
    State::signal(p);
  }
}

void EventManager::Resume(const std::string& id) {
  std::lock_guard lock(s_->mu);
  auto it = s_->plugins.find(id);
  if (it == s_->plugins.end()) return;
  EventPlugin& p = *it->second;
  // The recorded call times stay, so a resumed plugin is still bound by its rate window.
  p.paused = false;
  p.failures = 0;
  p.lastErr.clear();
  State::signal(p);
}

std::map<std::string, RuntimeStatus> EventManager::Status() const {
  std::lock_guard lock(s_->mu);
  std::map<std::string, RuntimeStatus> out;
  for (const auto& [id, pp] : s_->plugins) {
    const EventPlugin& p = *pp;
    // Filled by position, so the order must match the fields of RuntimeStatus.
    out[id] = RuntimeStatus{p.enabled, static_cast<int>(p.queue.size()), p.running, p.failures, p.dropped,
                            p.paused, p.lastErr, p.lastRun, p.lastSuccess, p.lastFailure};
  }
  return out;
}

std::vector<std::string> EventManager::PluginIDs() const {
  std::lock_guard lock(s_->mu);
  std::vector<std::string> ids;
  for (const auto& [id, p] : s_->plugins) ids.push_back(id);
  return ids;  // the map keeps them sorted
}

bool EventManager::Close(std::chrono::nanoseconds grace) {
  // Cancelled before mu is taken, because the cancel callback locks mu itself. With no workers
  // left the wait returns true at once, so a repeated Close does no harm.
  s_->cancel();
  std::unique_lock lock(s_->mu);
  return s_->all_done.wait_for(lock, grace, [this] { return s_->live == 0; });
}

}  // namespace lp::plugin
