// A counting semaphore whose waits end when a context is cancelled or its
// deadline passes.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/context.h"
#include "base/error.h"

namespace lp::plugin::internal {

class Semaphore {
 public:
  explicit Semaphore(int n) : free_(n) {}
  // Takes one unit, waiting as long as ctx allows; the context's error
  // when it ends first.
  Status Acquire(const Context& ctx);
  void Release();

 private:
  std::mutex mu_;  // guards free_
  std::condition_variable cv_;
  int free_;
};

}  // namespace lp::plugin::internal
