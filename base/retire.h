// Objects that are done with, destroyed on a thread of their own.
//
//   lp::Retire(std::exchange(list.rows, std::move(fresh)));
//
// Tearing down a list of 100,000 rows (their shared records, flag lists and
// text blocks) takes milliseconds; handed over, it costs the caller a move.
// The object must own all it holds and nothing may use it any more. One
// thread destroys them in the order they came. What is still waiting when
// the process ends stays reachable and is not destroyed.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace lp {

namespace internal {

struct RetiredBase {
  virtual ~RetiredBase() = default;
};

template <class T>
struct Retired final : RetiredBase {
  explicit Retired(T&& v) : value(std::move(v)) {}
  T value;
};

// Queues it; destroys it at once when no thread can take it.
void RetireBox(std::unique_ptr<RetiredBase> box);

}  // namespace internal

template <class T>
  requires(!std::is_lvalue_reference_v<T>)
void Retire(T&& value) {
  internal::RetireBox(std::make_unique<internal::Retired<std::remove_cvref_t<T>>>(std::move(value)));
}

// Returns once everything retired before the call is destroyed.
void RetireWait();

}  // namespace lp
