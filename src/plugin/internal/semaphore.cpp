/*
 * Hands out counted units; a free unit wins over an ended context.
 */
#include "plugin/internal/semaphore.h"

namespace lp::plugin::internal {

Status Semaphore::Acquire(const Context& ctx) {
  auto token = ctx.OnCancel([this] {
    // Taking mu_ keeps a cancellation from falling between a waiter's check of ctx.Err() and its
    // wait, where the notification would be lost.
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  Status st = Ok();
  {
    std::unique_lock lock(mu_);
    while (free_ == 0) {
      if (auto e = ctx.Err()) {
        st = Fail(*e);
        break;
      }
      if (auto rem = ctx.Remaining()) {
        cv_.wait_for(lock, *rem);
      } else {
        cv_.wait(lock);
      }
    }
    if (st) --free_;
  }
  ctx.RemoveOnCancel(token);
  return st;
}

void Semaphore::Release() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  cv_.notify_all();
}

}  // namespace lp::plugin::internal
