#include "imap/watcher.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/ignore.h"

namespace lp::imap {

std::string WatchDelayText(std::chrono::milliseconds d) { return FormatDuration(d); }

Watcher::Watcher(config::AccountConfig cfg, std::string mailbox, LogFn logf, bool start, auth::TokenSource tokens)
    : cfg_(std::move(cfg)), tokens_(std::move(tokens)), mailbox_(std::move(mailbox)), logf_(std::move(logf)) {
  if (!logf_) logf_ = [](const std::string&) {};
  auto [ctx, cancel] = Context::Background().WithCancel();
  ctx_ = ctx;
  cancel_ = cancel;
  watchOnce = [this](const Context& c) { return connectAndIdle(c); };
  if (start) Start();
}

Watcher::~Watcher() { Close(); }

void Watcher::Start() {
  if (task_.joinable()) return;
  task_ = std::thread([this] { run(); });
}

void Watcher::notify() {
  {
    std::lock_guard lk(ev_mu_);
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
    Status st = watchOnce(ctx_);
    if (ctx_.Done()) return finish();
    if (!st && st.error().Is(kNoIdle)) {
      logf_(fmt::format("idle\taccount={} mailbox={} server lacks IDLE; falling back to interval polling", cfg_.Name,
                        mailbox_));
      return finish();
    }
    auto lasted = std::chrono::steady_clock::now() - started;
    std::chrono::milliseconds delay = lasted >= HealthyAfter ? BaseDelay : backoff;
    std::string why = st ? "idle ended" : st.error().text();
    logf_(fmt::format("idle\taccount={} mailbox={} watch ended error={} retry={}", cfg_.Name, mailbox_, Quote(why),
                      FormatDuration(delay)));
    if (ctx_.SleepFor(delay)) return finish();
    backoff = std::min(delay * 2, MaxDelay);
  }
}

Status Watcher::connectAndIdle(const Context& ctx) {
  Client c(cfg_, [this](const MailboxUpdate& u) { handleUpdate(u); }, tokens_);
  Context setup = ctx.WithTimeout(ConnectTimeout);
  LP_TRY(c.Connect(setup));
  struct CloseAfter {
    Client& C;
    ~CloseAfter() { LP_IGNORE(C.closeConn(false), "the watch's own outcome is reported"); }
  } close_after{c};
  if (!c.SupportsIdle(setup)) return Fail(kNoIdle);
  LP_ASSIGN(uint32_t count, c.SelectReadOnly(setup, mailbox_));
  {
    std::lock_guard lk(mu_);
    last_count_ = count;
  }
  notify();
  return c.IdleWait(ctx);
}

void Watcher::handleUpdate(const MailboxUpdate& u) {
  if (u.Expunged) {
    {
      std::lock_guard lk(mu_);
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
