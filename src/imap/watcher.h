// A private IMAP connection parked in IDLE on one mailbox, signalling the
// screen whenever the server reports a change there. It reconnects by
// itself with a growing back-off and stops only when closed or when the
// server cannot IDLE.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "config/config.h"
#include "imap/client.h"

namespace lp::imap {

class Watcher {
 public:
  // The log function takes a finished line (the caller's fetch log adds
  // the date and time).
  using LogFn = std::function<void(const std::string& line)>;

  // Builds the watcher and starts its task at once. With start false the
  // task is not started (tests drive handleUpdate or set watchOnce first,
  // then call Start).
  // An OAuth account's access token comes from `tokens`.
  Watcher(config::AccountConfig cfg, std::string mailbox, LogFn logf, bool start = true,
          auth::TokenSource tokens = {});
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  void Start();

  // Takes the pending change signal, waiting up to `wait`; true when there
  // was one. At most one signal is ever pending.
  bool WaitEvent(std::chrono::milliseconds wait);
  // True once the watcher has stopped; WaitDone waits up to `wait`.
  bool Stopped();
  bool WaitDone(std::chrono::milliseconds wait);
  // Cancels the watcher and waits until its task ended. Idempotent.
  void Close();

  // One connect-and-idle cycle (connectAndIdle by default); replaceable.
  std::function<Status(const Context&)> watchOnce;
  // The delays between cycles (tests shorten them).
  std::chrono::milliseconds BaseDelay{std::chrono::seconds(30)};
  std::chrono::milliseconds MaxDelay{std::chrono::minutes(10)};
  std::chrono::milliseconds HealthyAfter{std::chrono::minutes(5)};
  std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(30)};
  // The IDLE is ended and begun again this often, and the server must
  // answer within IdleAnswer: a connection that stalled without a reset is
  // noticed within their sum.
  std::chrono::milliseconds KeepAlive{std::chrono::minutes(2)};
  std::chrono::milliseconds IdleAnswer{std::chrono::seconds(20)};
  // While it waits after a failure, the watcher checks whether the server's
  // port answers (every ProbeEvery, each check given ProbeTimeout): when it
  // answers again after it did not, or at once after a watch that held for
  // QuickRetryAfter or more was cut, the watcher reconnects without waiting
  // out the delay.
  std::chrono::milliseconds ProbeEvery{std::chrono::seconds(5)};
  std::chrono::milliseconds ProbeTimeout{std::chrono::seconds(3)};
  std::chrono::milliseconds QuickRetryAfter{std::chrono::seconds(30)};
  // Whether the server's port answers (replaceable, for tests).
  std::function<bool(const Context&)> probe;

  // True from a watch's end until the next one is in IDLE again: push is
  // reconnecting (the screen shows it with the account).
  bool Reconnecting() const { return reconnecting_.load(); }

  void handleUpdate(const MailboxUpdate& u);
  int64_t lastCount();
  Status connectAndIdle(const Context& ctx);

 private:
  void run();
  void notify();
  // Waits up to `delay` after a failed watch; true when the watcher was
  // closed meanwhile. Ends early when the server's port answers again.
  bool waitToRetry(std::chrono::milliseconds delay, bool quick);
  bool probeServer(const Context& ctx);

  config::AccountConfig cfg_;
  auth::TokenSource tokens_;
  std::string mailbox_;
  LogFn logf_;
  Context ctx_ = Context::Background();
  Context::CancelFunc cancel_;

  std::mutex ev_mu_;  // guards pending_, done_
  std::condition_variable ev_cv_;
  bool pending_ = false;
  bool done_ = false;

  std::mutex mu_;  // guards last_count_
  int64_t last_count_ = 0;

  std::atomic<bool> closing_{false};
  std::atomic<bool> reconnecting_{false};
  std::atomic<bool> established_{false};  // this cycle reached IDLE
  std::thread task_;
};

// "1m0s" style duration text used in log lines.
std::string WatchDelayText(std::chrono::milliseconds d);

}  // namespace lp::imap
