// Context: a deadline and a cancel signal handed down through every network
// and child-process operation, in the manner of a request context.
//
//   auto ctx = lp::Context::Background().WithTimeout(60s);
//   auto [child, cancel] = ctx.WithCancel();
//
// Cancelling a context cancels every context derived from it. Blocking code
// polls Done()/Remaining() or registers a waker with OnCancel() (a wake pipe,
// a condition variable) so that a cancel interrupts a wait at once.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace lp {

inline const ErrorKind kCanceled{"context canceled"};
inline const ErrorKind kDeadlineExceeded{"context deadline exceeded"};

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using CancelFunc = std::function<void()>;

  // The root context: no deadline, never cancelled.
  static Context Background();

  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration d) const { return WithDeadline(Clock::now() + d); }
  // A child that is cancelled when the returned function is called (or the
  // parent is cancelled).
  std::pair<Context, CancelFunc> WithCancel() const;
  // A child carrying a value under a key (compare keys by address of a
  // static object, as with error kinds).
  Context WithValue(const void* key, std::any value) const;

  // The earliest deadline in the chain, if any.
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline (zero when passed); nullopt without one.
  std::optional<Clock::duration> Remaining() const;
  bool Cancelled() const;  // cancelled explicitly (not by the deadline)
  bool Done() const;       // cancelled or past the deadline
  // Why the context is done: kCanceled or kDeadlineExceeded; nullopt when not done.
  std::optional<Error> Err() const;
  // The value stored under key in this context or an ancestor.
  const std::any* Value(const void* key) const;

  // Registers fn to run once when this context is cancelled (explicitly or
  // through a parent). If it already is, fn runs at once. Deadlines do not
  // fire callbacks: waiters compute their own time-outs from Remaining().
  // Returns a token for RemoveOnCancel.
  std::uint64_t OnCancel(std::function<void()> fn) const;
  // Unregisters fn. When a cancel on another thread is running fn right
  // now, waits until it has returned: afterwards fn never runs and nothing
  // it captured is touched again, so its resources may be freed.
  void RemoveOnCancel(std::uint64_t token) const;

  // Blocks the calling thread until the context is done or d has passed.
  // Returns true when the context is done.
  bool SleepFor(Clock::duration d) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace lp
