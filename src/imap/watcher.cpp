/*
 * Runs a background task that connects, selects one mailbox read-only and idles, then turns each
 * server update into a signal for another thread. The loop in run calls watchOnce and, when that
 * ends, waitToRetry decides how long to stay away. Signals and the stopped flag share ev_mu_ and
 * one condition variable, while the message count has its own lock. Cancelling ctx_ is what ends
 * the loop from outside.
 */
#include "imap/watcher.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/ignore.h"
#include "base/net/conn.h"

namespace lp::imap {

std::string WatchDelayText(std::chrono::milliseconds d) { return FormatDuration(d); }

Watcher::Watcher(config::AccountConfig cfg, std::string mailbox, LogFn logf, bool start, auth::TokenSource tokens)
    : cfg_(std::move(cfg)), tokens_(std::move(tokens)), mailbox_(std::move(mailbox)), logf_(std::move(logf)) {
  // Calling an empty std::function throws, so a do-nothing logger spares the log calls a check.
  if (!logf_) logf_ = [](const std::string&) {};
  auto [ctx, cancel] = Context::Background().WithCancel();
  ctx_ = ctx;
  cancel_ = cancel;
  watchOnce = [this](const Context& c) { return connectAndIdle(c); };
  probe = [this](const Context& c) { return probeServer(c); };
  // The new thread reads watchOnce and probe at once, so replacing either needs start false and a
  // later Start.
  if (start) Start();
}

Watcher::~Watcher() { Close(); }

void Watcher::Start() {
  // Assigning to a std::thread that is still joinable terminates the program, so a second Start
  // does nothing.
  if (task_.joinable()) return;
  task_ = std::thread([this] { run(); });
}

void Watcher::notify() {
  {
    std::lock_guard lk(ev_mu_);
    // A flag, not a counter: three changes before the next WaitEvent give one wake-up.
    pending_ = true;
  }
  ev_cv_.notify_all();
}

bool Watcher::WaitEvent(std::chrono::milliseconds wait) {
  std::unique_lock lk(ev_mu_);
  if (!ev_cv_.wait_for(lk, wait, [this] { return pending_; })) return false;
  pending_ = false;
  return true;
}

bool Watcher::Stopped() {
  std::lock_guard lk(ev_mu_);
  return done_;
}

bool Watcher::WaitDone(std::chrono::milliseconds wait) {
  std::unique_lock lk(ev_mu_);
  return ev_cv_.wait_for(lk, wait, [this] { return done_; });
}

void Watcher::Close() {
  cancel_();
  // A thread cannot join itself. When the task itself gets here, it stays joinable and run sets
  // done_ on its way out.
  if (task_.joinable() && task_.get_id() != std::this_thread::get_id()) task_.join();
  if (!task_.joinable()) {
    // Never started: count as stopped.
    std::lock_guard lk(ev_mu_);
    done_ = true;
  }
  ev_cv_.notify_all();
}

int64_t Watcher::lastCount() {
  std::lock_guard lk(mu_);
  return last_count_;
}

void Watcher::run() {
  auto finish = [this] {
    {
      std::lock_guard lk(ev_mu_);
      done_ = true;
    }
    ev_cv_.notify_all();
  };
  std::chrono::milliseconds backoff = BaseDelay;
  for (;;) {
    auto started = std::chrono::steady_clock::now();
    established_ = false;
    Status st = watchOnce(ctx_);
    reconnecting_ = true;
    if (ctx_.Done()) return finish();
    if (!st && st.error().Is(kNoIdle)) {
      logf_(fmt::format("idle\taccount={} mailbox={} server lacks IDLE; falling back to interval polling", cfg_.Name,
                        mailbox_));
      reconnecting_ = false;
      return finish();
    }
    auto lasted = std::chrono::steady_clock::now() - started;
    // With the defaults, repeated quick failures wait 30 s, 1, 2, 4, 8 and then 10 minutes. A
    // watch that lasted five minutes starts the series again at 30 s.
    std::chrono::milliseconds delay = lasted >= HealthyAfter ? BaseDelay : backoff;
    std::string why = st ? "idle ended" : st.error().text();
    logf_(fmt::format("idle\taccount={} mailbox={} watch ended error={} retry={}", cfg_.Name, mailbox_, Quote(why),
                      FormatDuration(delay)));
    // A watch that held a while and was cut may come back at once; one cut
    // right after it began waits, so a server that drops every watch is
    // not signed in to again and again. A watch that outlived a renewal
    // (one found dead by it, say) held a while.
    const bool quick = established_ && lasted >= std::min(QuickRetryAfter, KeepAlive);
    if (waitToRetry(delay, quick)) return finish();
    backoff = std::min(delay * 2, MaxDelay);
  }
}

bool Watcher::probeServer(const Context& ctx) {
  auto conn = net::Conn::Dial(ctx, cfg_.IMAPHost, static_cast<int>(cfg_.IMAPPort));
  if (!conn) return false;
  (*conn)->Close();
  return true;
}

bool Watcher::waitToRetry(std::chrono::milliseconds delay, bool quick) {
  // The first probe comes before any sleep. With a 30 s delay, a port silent at first and
  // answering at the next check ends the wait after about 5 s. Once the delay is over the watch is
  // tried even if the port is still silent.
  const auto until = std::chrono::steady_clock::now() + delay;
  bool down = false;  // a check found the port silent
  bool checking = static_cast<bool>(probe);
  for (;;) {
    if (checking) {
      bool answers = probe(ctx_.WithTimeout(ProbeTimeout));
      if (ctx_.Done()) return true;
      if (answers && (down || quick)) {
        logf_(fmt::format("idle\taccount={} mailbox={} server answers again; reconnecting now", cfg_.Name, mailbox_));
        return false;
      }
      // Reachable but the watch failed (a refused sign-in, say): nothing
      // to wait for but the delay.
      if (answers) checking = false;
      down = down || !answers;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    auto step = checking ? std::min(std::chrono::duration_cast<std::chrono::milliseconds>(until - now), ProbeEvery)
                         : std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (ctx_.SleepFor(step)) return true;
  }
}

Status Watcher::connectAndIdle(const Context& ctx) {
  Client c(cfg_, [this](const MailboxUpdate& u) { handleUpdate(u); }, tokens_);
  Context setup = ctx.WithTimeout(ConnectTimeout);
  LP_TRY(c.Connect(setup));
  struct CloseAfter {
    Client& C;
    // Declared after the client, so it is destroyed first and closes a client that still exists,
    // on every return from here on.
    ~CloseAfter() { LP_IGNORE(C.closeConn(false), "the watch's own outcome is reported"); }
  } close_after{c};
  if (!c.SupportsIdle(setup)) return Fail(kNoIdle);
  LP_ASSIGN(uint32_t count, c.SelectReadOnly(setup, mailbox_));
  {
    std::lock_guard lk(mu_);
    last_count_ = count;
  }
  c.IdleRenew = KeepAlive;
  c.IdleAnswer = IdleAnswer;
  established_ = true;
  reconnecting_ = false;
  // Changes made while no watch was up bring no update of their own, so each new watch signals
  // once.
  notify();
  // Idling runs under ctx, not setup, or ConnectTimeout would cut every watch.
  return c.IdleWait(ctx);
}

void Watcher::handleUpdate(const MailboxUpdate& u) {
  if (u.Expunged) {
    {
      std::lock_guard lk(mu_);
      // No real count equals -1, so the next count is reported even if it matches the one before:
      // 10, an expunge, then 10 again still signals.
      last_count_ = -1;
    }
    logf_(fmt::format("idle\taccount={} event=expunge", cfg_.Name));
    notify();
    return;
  }
  int64_t old;
  {
    std::lock_guard lk(mu_);
    if (!u.NumMessages || static_cast<int64_t>(*u.NumMessages) == last_count_) return;
    old = last_count_;
    last_count_ = *u.NumMessages;
  }
  logf_(fmt::format("idle\taccount={} event=exists count={}->{}", cfg_.Name, old, *u.NumMessages));
  notify();
}

}  // namespace lp::imap
