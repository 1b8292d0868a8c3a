// Access tokens for OAuth mail accounts, cached in memory per provider.
//
// A token is handed out until two minutes before it expires, then refreshed
// with the account's refresh token. One refresh per account runs at a time:
// concurrent requests for the account wait at its gate and then find the
// fresh token. A refresh token that the provider rotated is passed to the
// replaceable PersistRefreshToken hook; until that succeeds no access token
// is handed out for the account.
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

namespace lp::auth {

// Saves a rotated refresh token (account key, token). The default does
// nothing and succeeds; the full-screen client installs one that writes the
// keychain. It is called with the cache's lock held, so it must not call
// back into this package.
using PersistFunc = std::function<Status(const std::string& key, const std::string& refresh_token)>;
void SetPersistRefreshToken(PersistFunc fn);
Status PersistRefreshToken(const std::string& key, const std::string& refresh_token);

// The provider's refresh-token grant, at the endpoints the caller gave.
using RefreshFunc = std::function<Result<Token>(const Context& ctx, const std::string& client_id,
                                                const std::string& client_secret,
                                                const std::string& refresh_token, const Endpoints& ep)>;

class TokenCache {
 public:
  explicit TokenCache(RefreshFunc refresh) : refresh_(std::move(refresh)) {}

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
};

// The two process-wide caches, shared by the IMAP and SMTP clients. A
// refresh goes to the endpoints the caller gives (the providers' own by
// default; tests give a loopback server's).
TokenCache& GoogleCache();
TokenCache& MSCache();

Result<std::string> GoogleAccessToken(const Context& ctx, const std::string& client_id,
                                      const std::string& client_secret, const std::string& key,
                                      const std::string& refresh_token, const Endpoints& ep = {});
Result<std::string> MSAccessToken(const Context& ctx, const std::string& client_id, const std::string& key,
                                  const std::string& refresh_token, const Endpoints& ep = {});
void ForgetGoogleToken(const std::string& key);
void ForgetMSToken(const std::string& key);
// The rotated refresh token of the key (Google's cache first), if any.
std::optional<std::string> LatestRefreshToken(const std::string& key);

}  // namespace lp::auth
