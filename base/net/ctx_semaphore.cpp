/*
 * Hands one slot to one holder at a time. Acquire sleeps on the condition variable until Release
 * or a cancelled context wakes it, then checks both again under mu_.
 */
#include "base/net/ctx_semaphore.h"

#include <algorithm>
#include <chrono>

namespace lp::net {

Status CtxSemaphore::Acquire(const Context& ctx) {
  if (TryAcquire()) return Ok();
  if (auto e = ctx.Err()) return Fail(*e);
  // The waker keeps its own reference: it may run after we returned.
  std::weak_ptr<CtxSemaphore> weak = weak_from_this();
  auto token = ctx.OnCancel([weak] {
    if (auto self = weak.lock()) {
      // Taking the lock prevents a lost wake-up between a waiter's context check and its sleep.
      std::lock_guard g(self->mu_);
      self->cv_.notify_all();
    }
  });
  Status result = Ok();
  {
    std::unique_lock lk(mu_);
    while (held_) {
      if (auto e = ctx.Err()) {
        result = Fail(*e);
        break;
      }
      // Sleeps last one second at most, or less when the deadline is nearer.
      auto wait = std::chrono::steady_clock::duration(std::chrono::seconds(1));
      if (auto left = ctx.Remaining()) wait = std::min(wait, *left);
      cv_.wait_for(lk, wait);
    }
    if (result) held_ = true;
  }
  ctx.RemoveOnCancel(token);
  return result;
}

bool CtxSemaphore::TryAcquire() {
  std::lock_guard lk(mu_);
  if (held_) return false;
  held_ = true;
  return true;
}

void CtxSemaphore::Release() {
  {
    std::lock_guard lk(mu_);
    held_ = false;
  }
  cv_.notify_one();
}

}  // namespace lp::net
