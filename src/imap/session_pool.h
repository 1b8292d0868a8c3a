// At most one live IMAP connection per account, lent to one caller at a
// time (and one for each background lane the account's background work
// asks for). Do runs a function with a client that has just answered NOOP
// or was just signed in; a reaper closes connections idle for three minutes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "config/config.h"
#include "imap/client.h"

namespace lp::imap {

inline const ErrorKind kPoolClosed{"imap: session pool closed"};

class SessionPool {
 public:
  using ConnectFn = std::function<Result<std::shared_ptr<Client>>(const Context&, const config::AccountConfig&)>;
  using ValidateFn = std::function<Status(const Context&, Client&)>;

  // Starts the reaper (every 60 s; idle_after 180 s). Its clients take an
  // OAuth account's access token from `tokens`.
  explicit SessionPool(auth::TokenSource tokens = {});
  ~SessionPool();
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;

  // ctx bounds everything: the wait for the account's lock, the NOOP, the
  // sign-in and every command fn sends. fn must not keep the client.
  Status Do(const Context& ctx, const config::AccountConfig& cfg, const std::function<Status(Client&)>& fn);
  // Do for work nobody waits on: it takes the session only while no Do of
  // the account is waiting for it or running, so the user's own commands
  // go first; a Do that comes while it waits goes ahead of it again.
  // A connection that answered within FreshFor is lent without the NOOP
  // check (a chain of background work pays no round trip between its
  // steps); should it have died since, so that fn's commands got no answer
  // at all, it is replaced and fn runs once more on the new one. fn must
  // be safe to run again after such a run (the sync's reads are).
  // lane > 0 runs fn on another connection of the account, one of its
  // own for each lane, which only background work uses (so the lane waits
  // for no Do): background work of one account side by side. When the
  // lane's connection cannot be had, fn runs on the account's own session
  // instead, and so does the lane's work for LaneRefusedFor after.
  Status DoBackground(const Context& ctx, const config::AccountConfig& cfg,
                      const std::function<Status(Client&)>& fn, int lane = 0);
  // Whether a Do of the account waits for the session or holds it:
  // background work running in the session checks it to hand the session
  // over early.
  bool ForegroundWaiting(const config::AccountConfig& cfg);
  void Close();

  // Closes clients of sessions not used for more than the idle limit whose
  // lock is free. The reaper calls it every tick.
  void reapIdle(std::chrono::steady_clock::time_point now);

  // Replaceable for tests (set before the first Do).
  ConnectFn Connect;
  ValidateFn Validate;
  std::chrono::steady_clock::duration IdleLimit = std::chrono::seconds(180);
  // How long the NOOP check of a kept connection may take. A connection
  // whose path died without a reset (a NAT's time-out, a changed network)
  // never answers: the check gives up after this, well inside the caller's
  // deadline, so the same Do still has the time to connect anew.
  std::chrono::milliseconds ValidateTimeout{std::chrono::seconds(10)};
  // How recent a kept connection's last answer must be for DoBackground
  // to lend it without the NOOP check; zero checks every time.
  std::chrono::milliseconds FreshFor{2000};
  std::chrono::milliseconds LaneRefusedFor{std::chrono::minutes(5)};
  // Runs of DoBackground's fn repeated on a new connection so far.
  uint64_t rerunsOnNewConnection() const { return reruns_.load(); }

 private:
  struct Session;
  void reapLoop();
  std::shared_ptr<Session> session(const config::AccountConfig& cfg, int lane = 0);
  // The part of Do after the session's lock is taken.
  // background: a connection that answered just now goes without the
  // NOOP check (see DoBackground).
  // ran, when given, is set once fn is about to run.
  Status runLocked(Session& s, const Context& ctx, const config::AccountConfig& cfg,
                   const std::function<Status(Client&)>& fn, bool background = false, bool* ran = nullptr);
  // DoBackground on the given lane's session alone.
  Status runBackground(const Context& ctx, const config::AccountConfig& cfg, const std::function<Status(Client&)>& fn,
                       int lane, bool* ran = nullptr);

  std::mutex mu_;  // guards entries_
  std::map<std::string, std::shared_ptr<Session>> entries_;
  std::atomic<bool> closed_{false};
  std::atomic<uint64_t> reruns_{0};
  std::mutex stop_mu_;  // guards stop_
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::jthread reaper_;
};

}  // namespace lp::imap
