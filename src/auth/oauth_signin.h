// First sign-in of OAuth mail accounts: the Google browser flow (a loopback
// callback, or a pasted redirect while it waits), the Google and Microsoft
// paste-back flows (authorization code with PKCE) and the Microsoft
// device-code flow. A flow yields a token record; the account keeps only its
// refresh token.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "auth/token_refresh.h"
#include "base/context.h"
#include "base/error.h"

namespace lp::auth {

class LoopbackServer;

// A signal that is closed once and can be waited for.
class Signal {
 public:
  void Close();
  bool Closed() const;
  // True when closed before the time-out.
  bool WaitFor(std::chrono::milliseconds d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

class GoogleAuthCodeFlow {
 public:
  std::string AuthURL;
  Result<Token> Exchange(const Context& ctx, std::string_view pasted) const;
  // The authorization code in pasted text (redirect URL checked against
  // this attempt, or a bare code).
  Result<std::string> authorizationCode(std::string_view pasted) const;

  const std::string& state() const { return state_; }
  const std::string& redirectURI() const { return redirectURI_; }
  const std::string& verifier() const { return verifier_; }

 private:
  friend GoogleAuthCodeFlow NewGoogleAuthCodeFlow(std::string, std::string, std::string, const Endpoints&);
  std::string clientID_, clientSecret_, verifier_, state_, redirectURI_;
  Endpoints ep_;
};

// The redirect URI is http://127.0.0.1 unless given.
GoogleAuthCodeFlow NewGoogleAuthCodeFlow(std::string clientID, std::string clientSecret);
GoogleAuthCodeFlow NewGoogleAuthCodeFlow(std::string clientID, std::string clientSecret, std::string redirectURI,
                                         const Endpoints& ep = {});

class MSAuthCodeFlow {
 public:
  std::string AuthURL;
  Result<Token> Exchange(const Context& ctx, std::string_view pasted) const;
  const std::string& verifier() const { return verifier_; }

 private:
  friend MSAuthCodeFlow NewMSAuthCodeFlow(std::string, const Endpoints&);
  std::string clientID_, verifier_;
  Endpoints ep_;
};

MSAuthCodeFlow NewMSAuthCodeFlow(std::string clientID, const Endpoints& ep = {});

// The browser flow: a listener on 127.0.0.1 receives the redirect; Submit
// takes a pasted URL meanwhile. Exactly one code (or denial) is accepted.
class GoogleBrowserFlow {
 public:
  ~GoogleBrowserFlow();
  const std::string& AuthURL() const { return flow_.AuthURL; }
  const GoogleAuthCodeFlow& flow() const { return flow_; }
  Status Submit(std::string_view pasted);
  // The one result; call once.
  Result<Token> Wait();
  const Signal& Received() const { return received_; }
  const Signal& Done() const { return done_; }
  void Close();

 private:
  friend Result<std::unique_ptr<GoogleBrowserFlow>> StartGoogleBrowserFlow(const Context&, std::string, std::string,
                                                                          const Endpoints&);
  GoogleBrowserFlow() = default;
  void exchangeTask();
  struct Reply;
  Reply callback(const std::string& method, const std::string& path, const std::string& raw_query);

  GoogleAuthCodeFlow flow_;
  Context ctx_ = Context::Background();
  Context::CancelFunc cancel_;
  std::unique_ptr<LoopbackServer> server_;
  std::atomic<bool> submitted_{false};
  std::mutex mu_;  // guards codes_ and result_
  std::condition_variable cv_;
  std::optional<std::string> codes_;
  std::optional<Result<Token>> result_;
  bool waited_ = false;
  Signal received_;
  Signal done_;
  std::once_flag recvOnce_;
  std::thread serving_, exchanging_;
};

Result<std::unique_ptr<GoogleBrowserFlow>> StartGoogleBrowserFlow(const Context& ctx, std::string clientID,
                                                                   std::string clientSecret, const Endpoints& ep = {});

struct DeviceAuth {
  std::string DeviceCode;
  std::string UserCode;
  std::string VerificationURI;
  std::string VerificationURIComplete;
  std::chrono::system_clock::time_point Expiry{};
  int64_t Interval = 0;  // seconds; 0 means the default of 5
};

// The longest wait between two polls of a device sign-in: a server asking
// for more is polled this often (it can still answer "slow_down").
inline constexpr int64_t kMaxPollInterval = 60;
// Reads a device authorization answer (HTTP status and body); an expiry
// beyond a day counts as a day.
Result<DeviceAuth> ParseDeviceAuthAnswer(int status, std::string_view answer);
Result<DeviceAuth> StartMSDeviceFlow(const Context& ctx, const std::string& clientID, const Endpoints& ep = {});
Result<Token> PollMSDeviceToken(const Context& ctx, const std::string& clientID, const DeviceAuth& da,
                                const Endpoints& ep = {});

std::string ExtractAuthCode(std::string_view text);

// PKCE and state values: 32 random bytes, URL-safe base64 without padding.
std::string randomURLToken();
std::string pkceChallenge(std::string_view verifier);

// A parsed URL, enough for comparing redirect URLs.
struct ParsedURL {
  std::string Scheme, Userinfo, Host, Path, RawQuery, Fragment;
  bool HasUserinfo = false;
};
Result<ParsedURL> parseRedirectURL(std::string_view s);
// The first value of a query field (decoded); error for a malformed query.
Result<std::string> queryValue(std::string_view raw_query, std::string_view name);

}  // namespace lp::auth
