// Access tokens for OAuth mail accounts, cached in memory per provider.
//
// A token is handed out until two minutes before it expires, then refreshed
// with the account's refresh token. One refresh per account runs at a time:
// concurrent requests for the account wait at its gate and then find the
// fresh token. A refresh token that the provider rotated is passed to the
// cache's writer; until that succeeds no access token is handed out for the
// account. The full-screen client makes its own pair of caches whose writer
// stores the keychain; other callers share a pair that keeps a rotated token
// in memory only.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/token_refresh.h"
#include "base/context.h"
#include "base/error.h"
#include "config/config.h"

namespace lp::auth {

// Saves a rotated refresh token (account key, token). It is called with the
// cache's lock held, so it must not call back into its cache.
using PersistFunc = std::function<Status(const std::string& key, const std::string& refresh_token)>;

// The provider's refresh-token grant, at the endpoints the caller gave.
using RefreshFunc = std::function<Result<Token>(const Context& ctx, const std::string& client_id,
                                                const std::string& client_secret,
                                                const std::string& refresh_token, const Endpoints& ep)>;

class TokenCache {
 public:
  // Without a writer a rotated refresh token is kept in memory only.
  explicit TokenCache(RefreshFunc refresh, PersistFunc persist = {})
      : refresh_(std::move(refresh)), persist_(std::move(persist)) {}

  // A refresh it needs goes to `ep`.
  Result<std::string> AccessToken(const Context& ctx, const std::string& client_id,
                                  const std::string& client_secret, const std::string& key,
                                  const std::string& refresh_token, const Endpoints& ep = {});
  // The refresh token in use for the key, when one is held.
  std::optional<std::string> Latest(const std::string& key);
  // Drops the key's state and cancels a refresh in progress.
  void Forget(const std::string& key);

  // The clock (tests move it).
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

 private:
  struct State;
  Status PersistLocked(const std::string& key, State& st);

  std::mutex mu_;  // guards states_ and every State's fields
  std::map<std::string, std::shared_ptr<State>> states_;
  RefreshFunc refresh_;
  PersistFunc persist_;
};

// Google's and Microsoft's caches, saving rotated refresh tokens through one
// writer.
class TokenCaches {
 public:
  explicit TokenCaches(PersistFunc persist = {});

  // The account's access token from its provider's cache (Google's for a
  // Gmail account, Microsoft's otherwise); a refresh it needs goes to `ep`.
  Result<std::string> AccessToken(const Context& ctx, const config::AccountConfig& account, const Endpoints& ep = {});
  // The rotated refresh token of the key (Google's cache first), if any.
  std::optional<std::string> Latest(const std::string& key);
  // Drops the key from the provider's cache ("Outlook": Microsoft's, else Google's).
  void Forget(const std::string& provider, const std::string& key);

  TokenCache Google;
  TokenCache MS;
};

// Where an OAuth account's access token comes from: a pair of caches (none:
// the shared pair, which keeps rotated tokens in memory only) and the
// endpoints a refresh goes to (the providers' own by default; tests give a
// loopback server's).
struct TokenSource {
  std::shared_ptr<TokenCaches> Caches;
  Endpoints At;

  Result<std::string> AccessToken(const Context& ctx, const config::AccountConfig& account) const;
};

}  // namespace lp::auth
