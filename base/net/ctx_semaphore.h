// A one-slot semaphore whose wait ends with a context (its cancellation or
// its deadline). Used as the per-account lock of the IMAP session pool and
// the gate of the OAuth token cache.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/error.h"

namespace lp::net {

class CtxSemaphore : public std::enable_shared_from_this<CtxSemaphore> {
 public:
  static std::shared_ptr<CtxSemaphore> Make() { return std::shared_ptr<CtxSemaphore>(new CtxSemaphore()); }

  // Takes the slot, or fails with the context's error when it ends first.
  Status Acquire(const Context& ctx);
  // Takes the slot only when it is free.
  bool TryAcquire();
  void Release();

 private:
  CtxSemaphore() = default;
  std::mutex mu_;  // guards held_
  std::condition_variable cv_;
  bool held_ = false;
};

}  // namespace lp::net
