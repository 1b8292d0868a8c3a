#include "base/context.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace lp {

struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;  // effective: the earliest in the chain
  const void* key = nullptr;
  std::any value;
  // The nearest cancellable state in the chain (this one for WithCancel
  // children); null for contexts that can never be cancelled.
  State* canceller = nullptr;
  // Our registration on the parent's canceller, removed when we die.
  State* registered_on = nullptr;
  std::uint64_t registration = 0;

  std::mutex mu;  // guards cancelled, callbacks, next_token, running, running_on
  // Signals the end of the cancellation (sleepers) and the end of each
  // callback (RemoveOnCancel waiting for a running one).
  std::condition_variable cv;
  bool cancelled = false;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t next_token = 1;
  // The callback being run by Cancel (0: none) and the thread running it.
  std::uint64_t running = 0;
  std::thread::id running_on;

  ~State() {
    if (registered_on) {
      std::lock_guard lk(registered_on->mu);
      registered_on->callbacks.erase(registration);
    }
  }

  // Runs the callbacks one at a time, each outside the lock (a callback may
  // cancel or destroy other contexts), while `running` tells RemoveOnCancel
  // which one it must wait for.
  void Cancel() {
    std::unique_lock lk(mu);
    if (cancelled) return;
    cancelled = true;
    cv.notify_all();
    while (!callbacks.empty()) {
      auto it = callbacks.begin();
      std::function<void()> fn = std::move(it->second);
      running = it->first;
      running_on = std::this_thread::get_id();
      callbacks.erase(it);
      lk.unlock();
      fn();
      fn = nullptr;  // its captures die outside the lock too
      lk.lock();
      running = 0;
      cv.notify_all();
    }
  }

  // Forgets a callback; when Cancel is running it on another thread, waits
  // until it has returned, so the caller may free what it touches.
  void Remove(std::uint64_t token) {
    std::unique_lock lk(mu);
    if (callbacks.erase(token) > 0) return;
    if (running_on == std::this_thread::get_id()) return;  // removed from inside a callback
    cv.wait(lk, [&] { return running != token; });
  }
};

Context Context::Background() {
  static const std::shared_ptr<State> root = std::make_shared<State>();
  return Context(root);
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  s->deadline = state_->deadline ? std::min(*state_->deadline, deadline) : deadline;
  s->canceller = state_->canceller;
  return Context(s);
}

Context Context::WithValue(const void* key, std::any value) const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  s->deadline = state_->deadline;
  s->key = key;
  s->value = std::move(value);
  s->canceller = state_->canceller;
  return Context(s);
}

std::pair<Context, Context::CancelFunc> Context::WithCancel() const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  s->deadline = state_->deadline;
  s->canceller = s.get();
  if (State* up = state_->canceller) {
    std::weak_ptr<State> weak = s;
    bool already = false;
    {
      std::lock_guard lk(up->mu);
      if (up->cancelled) {
        already = true;
      } else {
        s->registered_on = up;  // kept alive by s->parent
        s->registration = up->next_token++;
        up->callbacks[s->registration] = [weak] {
          if (auto p = weak.lock()) p->Cancel();
        };
      }
    }
    if (already) s->Cancel();
  }
  std::weak_ptr<State> weak = s;
  CancelFunc cancel = [weak] {
    if (auto p = weak.lock()) p->Cancel();
  };
  return {Context(s), cancel};
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return state_->deadline; }

std::optional<Context::Clock::duration> Context::Remaining() const {
  if (!state_->deadline) return std::nullopt;
  auto left = *state_->deadline - Clock::now();
  return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

bool Context::Cancelled() const {
  State* c = state_->canceller;
  if (!c) return false;
  std::lock_guard lk(c->mu);
  return c->cancelled;
}

bool Context::Done() const {
  if (Cancelled()) return true;
  return state_->deadline && Clock::now() >= *state_->deadline;
}

std::optional<Error> Context::Err() const {
  if (Cancelled()) return Error(kCanceled);
  if (state_->deadline && Clock::now() >= *state_->deadline) return Error(kDeadlineExceeded);
  return std::nullopt;
}

const std::any* Context::Value(const void* key) const {
  for (const State* s = state_.get(); s; s = s->parent.get()) {
    if (s->key == key) return &s->value;
  }
  return nullptr;
}

std::uint64_t Context::OnCancel(std::function<void()> fn) const {
  State* c = state_->canceller;
  if (!c) return 0;
  {
    std::lock_guard lk(c->mu);
    if (!c->cancelled) {
      auto token = c->next_token++;
      c->callbacks[token] = std::move(fn);
      return token;
    }
  }
  fn();
  return 0;
}

void Context::RemoveOnCancel(std::uint64_t token) const {
  State* c = state_->canceller;
  if (!c || token == 0) return;
  c->Remove(token);
}

bool Context::SleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  State* c = state_->canceller;
  if (!c) {
    std::this_thread::sleep_until(until);
  } else {
    std::unique_lock lk(c->mu);
    c->cv.wait_until(lk, until, [c] { return c->cancelled; });
  }
  return Done();
}

}  // namespace lp
