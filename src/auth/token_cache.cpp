/*
 * Hands out access tokens per account key, refreshing one when the cached token is missing or
 * about to end. A request finds or creates the key's state under the cache lock, then takes that
 * state's gate, so a second request for the key waits and reuses the first one's result. The lock
 * is dropped during the network call, and the state is checked again afterwards because Forget may
 * have removed it. One pair of caches serves both providers.
 */
#include "auth/token_cache.h"

#include "base/net/ctx_semaphore.h"

#include <fmt/format.h>

namespace lp::auth {
namespace {

const ErrorKind kCredentialsChanged{"auth: account credentials changed"};

}  // namespace

struct TokenCache::State {
  std::string access;
  std::chrono::system_clock::time_point expiry{};
  std::string refresh;
  bool pendingPersist = false;
  std::shared_ptr<net::CtxSemaphore> gate;
  Context::CancelFunc cancel;
};

// Needs mu_ held. A failed write leaves pendingPersist set, so the next AccessToken call tries
// again before it returns even a cached token.
Status TokenCache::PersistLocked(const std::string& key, State& st) {
  if (persist_ && !persist_(key, st.refresh)) {
    return Fail(fmt::format(
        "auth: could not save refreshed credentials for {}; restore credential storage and retry", key));
  }
  st.pendingPersist = false;
  return Ok();
}

Result<std::string> TokenCache::AccessToken(const Context& ctx, const std::string& client_id,
                                            const std::string& client_secret, const std::string& key,
                                            const std::string& refresh_token, const Endpoints& ep) {
  std::shared_ptr<State> st;
  std::shared_ptr<net::CtxSemaphore> gate;
  {
    std::lock_guard lk(mu_);
    auto& slot = states_[key];
    if (!slot) {
      slot = std::make_shared<State>();
      // The caller's refresh token only seeds a new state; a different one passed later is ignored
      // until Forget drops the key.
      slot->refresh = refresh_token;
    }
    if (!slot->gate) slot->gate = net::CtxSemaphore::Make();
    st = slot;
    gate = slot->gate;
  }
  LP_TRY(gate->Acquire(ctx));
  struct Release {
    net::CtxSemaphore* G;
    // Runs after lk, declared later, has unlocked; the local gate pointer keeps the semaphore
    // alive if the state is gone.
    ~Release() { G->Release(); }
  } release{gate.get()};

  std::unique_lock lk(mu_);
  // Compares pointers, not just keys: after Forget, another request may have made a new state
  // under the same key.
  auto same = [&] {
    auto it = states_.find(key);
    return it != states_.end() && it->second == st;
  };
  if (!same()) return Fail(kCredentialsChanged);
  if (st->pendingPersist) LP_TRY(PersistLocked(key, *st));
  // With expiry 12:00:00 a token is fresh at 11:57:59 but not at 11:58:00. A zero expiry is never
  // fresh, so each call refreshes.
  bool fresh = !st->access.empty() && now() < st->expiry - std::chrono::minutes(2);
  if (!fresh) {
    if (st->refresh.empty()) return Fail(fmt::format("auth: no refresh token for {}", key));
    auto [child, cancel] = ctx.WithCancel();
    st->cancel = cancel;
    std::string refresh = st->refresh;
    // Forget needs mu_ to cancel this refresh, and other keys must not wait for the network.
    lk.unlock();
    auto tok = refresh_(child, client_id, client_secret, refresh, ep);
    cancel();
    lk.lock();
    st->cancel = nullptr;
    // Checked before the refresh error, so a refresh cancelled by Forget reports changed
    // credentials.
    if (!same()) return Fail(kCredentialsChanged);
    if (!tok) return Fail(tok.error());
    st->access = tok->AccessToken;
    st->expiry = tok->Expiry;
    if (!tok->RefreshToken.empty() && tok->RefreshToken != st->refresh) {
      st->refresh = tok->RefreshToken;
      st->pendingPersist = true;
      LP_TRY(PersistLocked(key, *st));
    }
  }
  return st->access;
}

std::optional<std::string> TokenCache::Latest(const std::string& key) {
  std::lock_guard lk(mu_);
  auto it = states_.find(key);
  if (it == states_.end() || it->second->refresh.empty()) return std::nullopt;
  return it->second->refresh;
}

void TokenCache::Forget(const std::string& key) {
  std::lock_guard lk(mu_);
  auto it = states_.find(key);
  if (it == states_.end()) return;
  if (it->second->cancel) it->second->cancel();
  states_.erase(it);
}

// Each cache gets its own copy of the writer and has its own lock, so both may call it at the same
// time.
TokenCaches::TokenCaches(PersistFunc persist)
    : Google(
          [](const Context& ctx, const std::string& id, const std::string& secret, const std::string& refresh,
             const Endpoints& ep) { return RefreshGoogleToken(ctx, id, secret, refresh, ep); },
          persist),
      MS([](const Context& ctx, const std::string& id, const std::string&, const std::string& refresh,
            const Endpoints& ep) { return RefreshMSToken(ctx, id, refresh, ep); },
         persist) {}

Result<std::string> TokenCaches::AccessToken(const Context& ctx, const config::AccountConfig& account,
                                             const Endpoints& ep) {
  if (account.UsesGoogleOAuth2()) {
    return Google.AccessToken(ctx, account.ClientID, account.ClientSecret, account.SessionKey(),
                              account.RefreshToken, ep);
  }
  return MS.AccessToken(ctx, account.ClientID, "", account.SessionKey(), account.RefreshToken, ep);
}

std::optional<std::string> TokenCaches::Latest(const std::string& key) {
  if (auto t = Google.Latest(key)) return t;
  return MS.Latest(key);
}

void TokenCaches::Forget(const std::string& provider, const std::string& key) {
  if (provider == "Outlook") MS.Forget(key);
  else Google.Forget(key);
}

Result<std::string> TokenSource::AccessToken(const Context& ctx, const config::AccountConfig& account) const {
  static TokenCaches shared;
  return (Caches ? *Caches : shared).AccessToken(ctx, account, At);
}

}  // namespace lp::auth
