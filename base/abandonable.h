// Blocking calls that cannot be interrupted (getaddrinfo, res_nquery), run
// within a context's deadline and cancellation.
//
//   auto r = lp::CallAbandonable<Answer>(ctx, "lookup " + name, [=] { return Query(name); });
//
// The call runs on a thread of its own while the caller waits for its
// answer, the context's deadline or its cancellation, whichever comes first.
// A caller that stops waiting abandons the call: the thread finishes on its
// own and drops the answer, so the call must own everything it uses (capture
// by value).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "base/context.h"
#include "base/error.h"

namespace lp {

// Fails with "<what>: <the context's error>" when the context ends first,
// and with "<what>: cannot start ..." when no thread can be started.
template <class T>
Result<T> CallAbandonable(const Context& ctx, const std::string& what, std::function<Result<T>()> call) {
  auto ended = [&](Error e) { return Fail(Error::Wrap(what, std::move(e))); };
  if (auto e = ctx.Err()) return ended(*e);
  // Shared by the waiting caller and the thread, which may outlive the wait.
  struct Pending {
    std::mutex mu;  // guards answer
    std::condition_variable cv;
    std::optional<Result<T>> answer;
  };
  auto pending = std::make_shared<Pending>();
  try {
    std::thread([pending, call = std::move(call)] {
      auto r = call();
      std::lock_guard lk(pending->mu);
      pending->answer = std::move(r);
      pending->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return Fail(what + ": cannot start the look-up thread: " + e.what());
  }
  auto token = ctx.OnCancel([pending] {
    std::lock_guard lk(pending->mu);
    pending->cv.notify_all();
  });
  std::unique_lock lk(pending->mu);
  auto deadline = ctx.Deadline();
  while (!pending->answer && !ctx.Done()) {
    if (deadline) {
      pending->cv.wait_until(lk, *deadline);
    } else {
      pending->cv.wait(lk);
    }
  }
  std::optional<Result<T>> answer = std::move(pending->answer);
  lk.unlock();
  ctx.RemoveOnCancel(token);
  if (!answer) return ended(ctx.Err().value_or(Error(kCanceled)));
  return std::move(*answer);
}

}  // namespace lp
