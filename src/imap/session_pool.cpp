#include "imap/session_pool.h"

#include <vector>

#include <fmt/format.h>

#include "base/ignore.h"
#include "base/net/ctx_semaphore.h"

namespace lp::imap {

struct SessionPool::Session {
  std::shared_ptr<net::CtxSemaphore> lock = net::CtxSemaphore::Make();
  std::shared_ptr<Client> client;  // guarded by lock
  std::mutex active_mu;            // guards active (read by Close from another thread)
  std::shared_ptr<Client> active;
  config::AccountConfig cfg;                   // guarded by lock
  std::chrono::steady_clock::time_point lastUsed;  // guarded by lock
  // A background lane's: until when its work goes to the account's own
  // session, its connection having failed.
  std::atomic<std::chrono::steady_clock::time_point> laneRefusedUntil{};
  // Calls of Do waiting for the lock or holding it; background work waits
  // for none.
  std::mutex foreground_mu;
  std::condition_variable foreground_cv;
  int foreground = 0;  // guarded by foreground_mu

  void SetActive(std::shared_ptr<Client> c) {
    std::lock_guard lk(active_mu);
    active = std::move(c);
  }
  std::shared_ptr<Client> Active() {
    std::lock_guard lk(active_mu);
    return active;
  }
};

SessionPool::SessionPool(auth::TokenSource tokens) {
  Connect = [tokens = std::move(tokens)](const Context& ctx,
                                         const config::AccountConfig& cfg) -> Result<std::shared_ptr<Client>> {
    auto c = std::make_shared<Client>(cfg, nullptr, tokens);
    LP_TRY(c->Connect(ctx));
    return c;
  };
  Validate = [](const Context& ctx, Client& c) { return c.Noop(ctx); };
  reaper_ = std::jthread([this] { reapLoop(); });
}

SessionPool::~SessionPool() { Close(); }

std::shared_ptr<SessionPool::Session> SessionPool::session(const config::AccountConfig& cfg, int lane) {
  std::lock_guard lk(mu_);
  // A lane's key holds a character no trimmed account key ends with.
  auto& slot = entries_[lane > 0 ? fmt::format("{}\n{}", cfg.SessionKey(), lane) : cfg.SessionKey()];
  if (!slot) slot = std::make_shared<Session>();
  return slot;
}

Status SessionPool::Do(const Context& ctx, const config::AccountConfig& cfg,
                       const std::function<Status(Client&)>& fn) {
  // A context that is already over does no server work, even when a free
  // session would let the call through without waiting.
  if (auto e = ctx.Err()) return Fail(*e);
  std::shared_ptr<Session> s = session(cfg);
  {
    std::lock_guard lk(s->foreground_mu);
    ++s->foreground;
  }
  struct Done {
    Session* S;
    ~Done() {
      {
        std::lock_guard lk(S->foreground_mu);
        --S->foreground;
      }
      S->foreground_cv.notify_all();
    }
  } done{s.get()};
  LP_TRY(s->lock->Acquire(ctx));
  struct Unlock {
    net::CtxSemaphore* L;
    ~Unlock() { L->Release(); }
  } unlock{s->lock.get()};
  return runLocked(*s, ctx, cfg, fn);
}

Status SessionPool::DoBackground(const Context& ctx, const config::AccountConfig& cfg,
                                 const std::function<Status(Client&)>& fn, int lane) {
  if (lane <= 0) return runBackground(ctx, cfg, fn, 0);
  std::shared_ptr<Session> s = session(cfg, lane);
  const auto now = std::chrono::steady_clock::now();
  // A lane whose connection could not be had lately (a server that takes
  // only so many connections of a user, a link that is down) leaves its
  // work to the account's own session meanwhile.
  if (now < s->laneRefusedUntil.load()) return runBackground(ctx, cfg, fn, 0);
  bool ran = false;
  Status st = runBackground(ctx, cfg, fn, lane, &ran);
  if (st || ran || ctx.Err() || closed_.load()) return st;
  s->laneRefusedUntil = now + LaneRefusedFor;
  return runBackground(ctx, cfg, fn, 0);
}

Status SessionPool::runBackground(const Context& ctx, const config::AccountConfig& cfg,
                                  const std::function<Status(Client&)>& fn, int lane, bool* ran) {
  if (auto e = ctx.Err()) return Fail(*e);
  std::shared_ptr<Session> s = session(cfg, lane);
  for (;;) {
    {
      std::unique_lock lk(s->foreground_mu);
      while (s->foreground > 0) {
        if (closed_.load()) return Fail(kPoolClosed);
        if (auto e = ctx.Err()) return Fail(*e);
        s->foreground_cv.wait_for(lk, std::chrono::milliseconds(20));
      }
    }
    LP_TRY(s->lock->Acquire(ctx));
    struct Unlock {
      net::CtxSemaphore* L;
      ~Unlock() { L->Release(); }
    } unlock{s->lock.get()};
    {
      // A Do that came while the lock was being taken goes first.
      std::lock_guard lk(s->foreground_mu);
      if (s->foreground > 0) continue;
    }
    return runLocked(*s, ctx, cfg, fn, true, ran);
  }
}

bool SessionPool::ForegroundWaiting(const config::AccountConfig& cfg) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lk(mu_);
    auto it = entries_.find(cfg.SessionKey());
    if (it == entries_.end()) return false;
    s = it->second;
  }
  std::lock_guard lk(s->foreground_mu);
  return s->foreground > 0;
}

Status SessionPool::runLocked(Session& session, const Context& ctx, const config::AccountConfig& cfg,
                              const std::function<Status(Client&)>& fn, bool background, bool* ran) {
  Session* s = &session;
  if (closed_.load()) return Fail(kPoolClosed);
  if (s->client && !(s->cfg == cfg)) {
    LP_IGNORE(s->client->Close(), "the session is discarded either way");
    s->client.reset();
  }
  // Background work that follows on the heels of a command this
  // connection answered skips the check.
  bool unchecked = false;
  if (s->client && background && FreshFor.count() > 0) {
    Client::Liveness live = s->client->liveness();
    unchecked = !live.Broken && live.Replies > 0 && std::chrono::steady_clock::now() - live.LastReply < FreshFor;
  }
  if (s->client && !unchecked) {
    // Bounded apart from the caller's deadline: a silent connection must
    // not take all of it (the connection after it would then fail at once
    // with the deadline passed).
    if (!Validate(ctx.WithTimeout(ValidateTimeout), *s->client)) {
      LP_IGNORE(s->client->Close(), "the session is discarded either way");
      s->client.reset();
      if (auto e = ctx.Err()) return Fail(*e);
    }
  }
  for (;;) {
    if (!s->client) {
      LP_ASSIGN(s->client, Connect(ctx, cfg));
      s->cfg = cfg;
    }
    s->lastUsed = std::chrono::steady_clock::now();
    s->SetActive(s->client);
    if (closed_.load()) {
      s->SetActive(nullptr);
      return Fail(kPoolClosed);
    }
    Client::Liveness before = s->client->liveness();
    if (ran) *ran = true;
    // Unchecked, its first answer takes no longer than the check's would:
    // a connection gone silent fails fn's first command in that time.
    if (unchecked) s->client->answerWithin(ValidateTimeout);
    Status result = fn(*s->client);
    s->SetActive(nullptr);
    if (!unchecked) return result;
    s->client->answerWithin({});
    unchecked = false;
    // The unchecked connection took commands and answered none: it was
    // dead. A new one, and fn once more (what the NOOP check would have
    // done before it).
    Client::Liveness after = s->client->liveness();
    if (after.Sent == before.Sent || after.Replies != before.Replies || !after.Broken || ctx.Err() ||
        closed_.load())
      return result;
    LP_IGNORE(s->client->Close(), "the session is discarded either way");
    s->client.reset();
    ++reruns_;
  }
}

void SessionPool::reapLoop() {
  std::unique_lock lk(stop_mu_);
  while (!stop_) {
    if (stop_cv_.wait_for(lk, std::chrono::seconds(60), [this] { return stop_; })) break;
    lk.unlock();
    reapIdle(std::chrono::steady_clock::now());
    lk.lock();
  }
}

void SessionPool::reapIdle(std::chrono::steady_clock::time_point now) {
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lk(mu_);
    for (auto& [_, s] : entries_) sessions.push_back(s);
  }
  for (auto& s : sessions) {
    if (!s->lock->TryAcquire()) continue;
    if (s->client && now - s->lastUsed > IdleLimit) {
      LP_IGNORE(s->client->Close(), "the session is discarded either way");
      s->client.reset();
    }
    s->lock->Release();
  }
}

void SessionPool::Close() {
  if (closed_.exchange(true)) return;
  {
    std::lock_guard lk(stop_mu_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lk(mu_);
    for (auto& [_, s] : entries_) sessions.push_back(s);
  }
  std::vector<std::jthread> tasks;
  for (auto& s : sessions) {
    tasks.emplace_back([s] {
      if (auto a = s->Active()) a->interrupt();
      LP_IGNORE(s->lock->Acquire(Context::Background()), "a background context only fails once the lock is gone");
      if (s->client) {
        LP_IGNORE(s->client->Close(), "the session is discarded either way");
        s->client.reset();
      }
      s->lock->Release();
    });
  }
  tasks.clear();  // joins
  if (reaper_.joinable() && reaper_.get_id() != std::this_thread::get_id()) reaper_.join();
}

}  // namespace lp::imap
