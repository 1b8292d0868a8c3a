#include "base/retire.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace lp {

namespace {

class Retirer {
 public:
  // False when no thread could be started: the caller destroys it.
  bool Take(std::unique_ptr<internal::RetiredBase>& box) {
    std::lock_guard lk(mu_);
    if (!started_ && !startThread()) return false;
    queue_.push_back(std::move(box));
    ++queued_;
    wake_.notify_one();
    return true;
  }

  void Wait() {
    std::unique_lock lk(mu_);
    const uint64_t upTo = queued_;
    done_.wait(lk, [&] { return destroyed_ >= upTo; });
  }

 private:
  bool startThread() {
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    started_ = true;
    return true;
  }

  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      wake_.wait(lk, [&] { return !queue_.empty(); });
      auto box = std::move(queue_.front());
      queue_.pop_front();
      lk.unlock();
      box.reset();
      lk.lock();
      ++destroyed_;
      done_.notify_all();
    }
  }

  std::mutex mu_;  // guards all below
  std::condition_variable wake_, done_;
  std::deque<std::unique_ptr<internal::RetiredBase>> queue_;
  uint64_t queued_ = 0, destroyed_ = 0;
  bool started_ = false;
};

// Never destroyed: its thread may still be at work when the process ends.
Retirer& theRetirer() {
  static Retirer* r = new Retirer;
  return *r;
}

}  // namespace

void internal::RetireBox(std::unique_ptr<RetiredBase> box) {
  if (!theRetirer().Take(box)) box.reset();
}

void RetireWait() { theRetirer().Wait(); }

}  // namespace lp
