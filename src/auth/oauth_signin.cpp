/*
 * Obtains OAuth tokens in three ways: a sign-in URL whose result is pasted back, a browser flow
 * caught by a loopback server, and a Microsoft device code that is polled. The code flows put the
 * hash of a random verifier into the sign-in URL and send the verifier itself with the code. The
 * browser flow wraps the Google paste-back flow and runs two threads, one serving the callback and
 * one waiting for the text to exchange. They share codes_ and result_ under mu_, while the atomic
 * submitted_ lets a single answer through. Wait hands out the result once, and destroying the flow
 * cancels it and joins both threads.
 */
#include "auth/oauth_signin.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/internal/json_seconds.h"
#include "auth/loopback_server.h"
#include "base/base64.h"
#include "http/http.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "config/keychain.h"

namespace lp::auth {

namespace {

constexpr auto kBrowserFlowLimit = std::chrono::seconds(300);
constexpr auto kExchangeLimit = std::chrono::seconds(45);
constexpr auto kRetryPause = std::chrono::milliseconds(1500);
constexpr auto kHeaderLimit = std::chrono::seconds(5);

// Unpadded URL-safe Base64 can stand in a query without escaping, and it is the form PKCE
// requires.
std::string base64URL(const unsigned char* p, size_t n) {
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(p), n), {.URL = true, .Pad = false});
}

std::string buildURL(const std::string& base, std::vector<std::pair<std::string, std::string>> params) {
  // Sorting by name makes the order of parameters independent of how the caller lists them.
  std::sort(params.begin(), params.end());
  return base + (base.find('?') == std::string::npos ? "?" : "&") + http::EncodeForm(params);
}

// A plus sign means a space in query fields but is literal in paths and fragments, hence the flag.
// A '%' without two hex digits after it fails the whole string.
Result<std::string> unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || HexDigitValue(s[i + 1]) < 0 || HexDigitValue(s[i + 2]) < 0) {
        return Fail(fmt::format("invalid URL escape {}", std::string(s.substr(i, 3))));
      }
      out += static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Query fields with their first values; `err` holds the first parse error.
struct Query {
  std::map<std::string, std::string> First;
  std::optional<Error> Err;
  // A missing field and an empty one both give "", so callers treat them alike.
  std::string Get(const std::string& k) const {
    auto it = First.find(k);
    return it == First.end() ? "" : it->second;
  }
};

// Bad fields are skipped and the rest are still read, so one query can yield both values and an
// error. Callers decide whether Err matters: queryValue refuses such a query, while a lookup
// through Get alone ignores it.
Query parseQuery(std::string_view raw) {
  Query q;
  for (const QueryField& f : SplitQuery(raw)) {
    if (f.Name.empty() && !f.HasValue) continue;
    if (f.Name.find(';') != std::string_view::npos || f.Value.find(';') != std::string_view::npos) {
      if (!q.Err) q.Err = Error("invalid semicolon separator in query");
      continue;
    }
    auto k = unescape(f.Name, true);
    auto v = unescape(f.Value, true);
    if (!k || !v) {
      if (!q.Err) q.Err = !k ? k.error() : v.error();
      continue;
    }
    // emplace does not overwrite, so "code=a&code=b" gives "a".
    q.First.emplace(*k, *v);
  }
  return q;
}

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool isNetworkError(const Error& e) {
  // An OAuth error is the server's own verdict, so asking again is pointless even if the error
  // also matches a transport kind.
  if (e.Is(kOAuthError)) return false;
  return e.Is(http::kTransport) || e.Is(http::kTimeout) || e.Is(http::kStalled);
}

// Runs step until it succeeds, fails for good, or ctx ends; network
// failures are tried again every 1.5 s.
Result<Token> retryExchange(const Context& ctx, const std::function<Result<Token>(const Context&)>& step) {
  while (true) {
    auto r = step(ctx);
    if (r || !isNetworkError(r.error()) || ctx.Done()) return r;
    // SleepFor returns true when the context ended during the pause; the last network error is
    // then returned, which says more than a plain cancellation.
    if (ctx.SleepFor(kRetryPause)) return r;
  }
}

Result<Token> exchangeCode(const Context& ctx, const std::string& tokenURL, const std::string& extraCAFile,
                           std::vector<std::pair<std::string, std::string>> form) {
  LP_ASSIGN_WRAP(Token t, RequestToken(ctx, tokenURL, form, "", extraCAFile), "auth: code exchange");
  return t;
}

}  // namespace

// ---- signals ----

void Signal::Close() {
  std::lock_guard lock(mu_);
  // Stays set for good, so a waiter that arrives after the close returns at once.
  closed_ = true;
  cv_.notify_all();
}
bool Signal::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}
bool Signal::WaitFor(std::chrono::milliseconds d) const {
  std::unique_lock lock(mu_);
  // The predicate guards against spurious wake-ups, and the result is false when the time ran out
  // first.
  return cv_.wait_for(lock, d, [&] { return closed_; });
}

// ---- helpers ----

std::string randomURLToken() {
  // 32 bytes become 43 characters, the shortest length PKCE allows for a verifier. The same
  // generator also supplies the Google state.
  unsigned char b[32];
  if (RAND_bytes(b, sizeof b) != 1) {
    // The random source failing is fatal for a sign-in: fall back to a
    // digest of the clock would be guessable, so draw from OpenSSL's
    // private generator instead.
    RAND_priv_bytes(b, sizeof b);
  }
  return base64URL(b, sizeof b);
}

// This is the S256 method: SHA-256 over the verifier's characters, not over the random bytes
// behind them. The token endpoint repeats the calculation on the verifier it receives, so both
// must use the same string.
std::string pkceChallenge(std::string_view verifier) {
  unsigned char d[32];
  unsigned int len = 0;
  EVP_Digest(verifier.data(), verifier.size(), d, &len, EVP_sha256(), nullptr);
  return base64URL(d, 32);
}

// Splits from the outside in: fragment, scheme, query, authority, then path. Path and fragment
// come back decoded, while the query stays raw so that an escaped '&' is not taken for a
// separator.
Result<ParsedURL> parseRedirectURL(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return Fail("net/url: invalid control character in URL");
  }
  ParsedURL u;
  std::string_view rest = s;
  // The fragment goes first, so a '?' inside it does not start a query.
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    LP_ASSIGN(u.Fragment, unescape(rest.substr(h + 1), false));
    rest = rest.substr(0, h);
  }
  // Scheme.
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      u.Scheme = ToLowerASCII(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (u.Scheme.empty() && !rest.starts_with("/")) {
    auto slash = rest.find('/');
    if (rest.substr(0, slash).find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last '@' divides user information from host, so "a@b@c" has the host "c". Callers see
    // HasUserinfo and can refuse such a URL.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.HasUserinfo = true;
      u.Userinfo = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    for (char c : authority) {
      if (c == ' ' || c == '%' ) return Fail("net/url: invalid character in host name");
    }
    // The port stays part of Host, so comparing hosts also compares ports.
    u.Host = ToLowerASCII(authority);
  }
  LP_ASSIGN(u.Path, unescape(rest, false));
  return u;
}

Result<std::string> queryValue(std::string_view raw_query, std::string_view name) {
  Query q = parseQuery(raw_query);
  if (q.Err) return Fail(*q.Err);
  return q.Get(std::string(name));
}

std::string ExtractAuthCode(std::string_view text) {
  std::string t = TrimSpace(text);
  if (auto u = parseRedirectURL(t)) {
    std::string code = parseQuery(u->RawQuery).Get("code");
    if (!code.empty()) return code;
    Query frag = parseQuery(u->Fragment);
    if (!frag.Err && !frag.Get("code").empty()) return frag.Get("code");
  }
  // Text with a space, line break or query character is not a bare code, so a URL without a code
  // is not sent off as one.
  if (t.find_first_of(" \n?&=") == std::string::npos) return t;
  return "";
}

// ---- Google paste-back ----

GoogleAuthCodeFlow NewGoogleAuthCodeFlow(std::string clientID, std::string clientSecret, std::string redirectURI,
                                         const Endpoints& ep) {
  GoogleAuthCodeFlow f;
  f.ep_ = ep;
  f.clientID_ = std::move(clientID);
  f.clientSecret_ = std::move(clientSecret);
  config::RegisterSecret(f.clientSecret_);
  f.verifier_ = randomURLToken();
  f.state_ = randomURLToken();
  // Kept because Exchange must send the same redirect URI that the sign-in URL carried; the token
  // endpoint compares the two.
  f.redirectURI_ = std::move(redirectURI);
  // Offline access asks Google for a refresh token, and the consent prompt makes it issue one
  // again for an account that has agreed before.
  f.AuthURL = buildURL(ep.GoogleAuthURL, {{"response_type", "code"},
                                          {"client_id", f.clientID_},
                                          {"redirect_uri", f.redirectURI_},
                                          {"scope", ep.GoogleMailScope},
                                          {"state", f.state_},
                                          {"access_type", "offline"},
                                          {"code_challenge_method", "S256"},
                                          {"code_challenge", pkceChallenge(f.verifier_)},
                                          {"prompt", "consent"}});
  return f;
}

GoogleAuthCodeFlow NewGoogleAuthCodeFlow(std::string clientID, std::string clientSecret) {
  return NewGoogleAuthCodeFlow(std::move(clientID), std::move(clientSecret), "http://127.0.0.1");
}

// Text without "://" is treated as a bare code, which carries no state to compare. A full URL has
// to match this attempt's redirect address and state before its error or code is looked at.
Result<std::string> GoogleAuthCodeFlow::authorizationCode(std::string_view pasted) const {
  std::string t = TrimSpace(pasted);
  if (t.find("://") == std::string::npos) {
    std::string code = ExtractAuthCode(t);
    if (!code.empty()) return code;
    return Fail("auth: no authorization code in pasted text");
  }
  auto u = parseRedirectURL(t);
  auto want = parseRedirectURL(redirectURI_);
  const Error wrong("auth: paste the redirect URL from this sign-in attempt");
  if (!u || !want || u->Scheme != want->Scheme || u->Host != want->Host ||
      trimSlashes(u->Path) != trimSlashes(want->Path) || !u->Fragment.empty() || t.find('#') != std::string::npos ||
      u->HasUserinfo) {
    return Fail(wrong);
  }
  Query q = parseQuery(u->RawQuery);
  if (q.Get("state") != state_) return Fail("auth: sign-in state does not match; use the current sign-in URL");
  if (!q.Get("error").empty()) return Fail("auth: Google access was denied; press Ctrl+O to try again");
  std::string code = q.Get("code");
  if (code.empty()) return Fail("auth: no authorization code in redirect URL");
  return code;
}

Result<Token> GoogleAuthCodeFlow::Exchange(const Context& ctx, std::string_view pasted) const {
  LP_ASSIGN(std::string code, authorizationCode(pasted));
  return exchangeCode(ctx, ep_.GoogleTokenURL, ep_.ExtraCAFile,
                      {{"grant_type", "authorization_code"},
                       {"code", code},
                       {"redirect_uri", redirectURI_},
                       {"client_id", clientID_},
                       {"client_secret", clientSecret_},
                       {"code_verifier", verifier_}});
}

// ---- Microsoft paste-back ----

MSAuthCodeFlow NewMSAuthCodeFlow(std::string clientID, const Endpoints& ep) {
  MSAuthCodeFlow f;
  f.ep_ = ep;
  f.clientID_ = std::move(clientID);
  f.verifier_ = randomURLToken();
  f.AuthURL = buildURL(ep.MSAuthURL, {{"response_type", "code"},
                                      {"client_id", f.clientID_},
                                      {"redirect_uri", ep.MSRedirectURI},
                                      {"scope", Join(ep.MSScopes, " ")},
                                      {"state", "larkpost"},
                                      {"code_challenge_method", "S256"},
                                      {"code_challenge", pkceChallenge(f.verifier_)},
                                      {"prompt", "select_account"}});
  return f;
}

// The form has no client secret; the verifier is what ties the code to this flow.
Result<Token> MSAuthCodeFlow::Exchange(const Context& ctx, std::string_view pasted) const {
  std::string code = ExtractAuthCode(pasted);
  if (code.empty()) return Fail("auth: no authorization code in pasted text");
  return exchangeCode(ctx, ep_.MSTokenURL, ep_.ExtraCAFile,
                      {{"grant_type", "authorization_code"},
                       {"code", code},
                       {"redirect_uri", ep_.MSRedirectURI},
                       {"client_id", clientID_},
                       {"code_verifier", verifier_}});
}

// ---- Google browser flow ----

struct GoogleBrowserFlow::Reply {
  int Status;
  std::string Text;
};

Result<std::unique_ptr<GoogleBrowserFlow>> StartGoogleBrowserFlow(const Context& ctx, std::string clientID,
                                                                   std::string clientSecret, const Endpoints& ep) {
  // Listening comes first, because the port the system picks is part of the redirect URI and so of
  // the sign-in URL.
  LP_ASSIGN_WRAP(auto server, LoopbackServer::Listen(), "auth: cannot listen for browser sign-in");
  std::unique_ptr<GoogleBrowserFlow> f(new GoogleBrowserFlow());
  auto [fctx, cancel] = ctx.WithTimeout(kBrowserFlowLimit).WithCancel();
  f->ctx_ = fctx;
  f->cancel_ = cancel;
  f->server_ = std::move(server);
  f->flow_ = NewGoogleAuthCodeFlow(std::move(clientID), std::move(clientSecret),
                                   fmt::format("http://127.0.0.1:{}/oauth/callback", f->server_->port()), ep);
  // Wake the exchange task when the flow's context is cancelled.
  GoogleBrowserFlow* self = f.get();
  f->ctx_.OnCancel([self] {
    std::lock_guard lock(self->mu_);
    self->cv_.notify_all();
  });
  f->serving_ = std::thread([self] {
    auto s = self->server_->Serve(
        [self](const CallbackRequest& req) {
          auto r = self->callback(req.Method, req.Path, req.RawQuery);
          CallbackResponse resp;
          resp.Status = r.Status;
          resp.Headers = {{"Cache-Control", "no-store"},
                          {"Referrer-Policy", "no-referrer"},
                          {"Content-Type", "text/plain; charset=utf-8"}};
          resp.Body = r.Text + "\n";
          return resp;
        },
        kHeaderLimit);
    // kServerClosed is the normal end. After another error no callback can arrive, so the flow is
    // cancelled instead of waiting out its time limit.
    if (!s && !s.error().Is(kServerClosed)) self->cancel_();
  });
  // Started last, since it uses the server and the flow set up above.
  f->exchanging_ = std::thread([self] { self->exchangeTask(); });
  return f;
}

GoogleBrowserFlow::Reply GoogleBrowserFlow::callback(const std::string& method, const std::string& path,
                                                     const std::string& raw_query) {
  if (method != "GET" || path != "/oauth/callback") return {404, "404 page not found"};
  Query q = parseQuery(raw_query);
  // Checked before error and code, so a request that does not belong to this sign-in cannot end it
  // or use up its one submission.
  if (q.Get("state") != flow_.state()) {
    return {400, "Sign-in state does not match. Return to LarkPost and use the current sign-in link."};
  }
  // Rebuilt as a full URL so that a browser callback passes the same checks as a pasted one.
  const std::string url = flow_.redirectURI() + "?" + raw_query;
  if (!q.Get("error").empty()) {
    bool expected = false;
    if (!submitted_.compare_exchange_strong(expected, true)) return {409, "This sign-in has already been received."};
    {
      std::lock_guard lock(mu_);
      // A denial is handed on like a code. exchangeTask gives the URL to Exchange, where
      // authorizationCode turns it into the access-denied error that Wait returns.
      codes_ = url;
      cv_.notify_all();
    }
    return {200, "Google access was denied. Return to LarkPost and try signing in again."};
  }
  auto s = Submit(url);
  if (!s) return {400, s.error().text()};
  // received_ marks an accepted browser callback; neither a paste through Submit nor a denial
  // closes it.
  std::call_once(recvOnce_, [this] { received_.Close(); });
  return {200, "Authorization received. Return to LarkPost to finish adding your account. You can close this tab."};
}

// Takes an answer from the browser callback or from a paste, whichever comes first, and leaves the
// exchange to the other thread. Success means that the text was accepted, not that a token was
// obtained.
Status GoogleBrowserFlow::Submit(std::string_view pasted) {
  if (auto e = ctx_.Err()) return Fail(*e);
  // Validated before the submission is claimed, so a mistyped paste leaves the flow open for
  // another try.
  LP_TRY(flow_.authorizationCode(pasted));
  bool expected = false;
  // The atomic swap decides a race between browser and paste: the first turns false into true, the
  // second finds true and is refused.
  if (!submitted_.compare_exchange_strong(expected, true)) return Fail("auth: this sign-in has already been received");
  std::lock_guard lock(mu_);
  codes_ = std::string(pasted);
  cv_.notify_all();
  return Ok();
}

void GoogleBrowserFlow::exchangeTask() {
  std::optional<std::string> text;
  {
    std::unique_lock lock(mu_);
    // Woken by a submission or a cancel, and at the latest after 200 ms, so the end of the context
    // is noticed even without a notification.
    while (!codes_ && !ctx_.Done()) {
      auto rem = ctx_.Remaining();
      if (rem) {
        cv_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(*rem, std::chrono::milliseconds(200)));
      } else {
        cv_.wait_for(lock, std::chrono::milliseconds(200));
      }
    }
    // Copied so that the network exchange runs without holding mu_, which the callback and Wait
    // also need.
    if (codes_) text = codes_;
  }
  Result<Token> result = Fail("auth: browser sign-in ended");
  if (text) {
    auto ectx = ctx_.WithTimeout(kExchangeLimit);
    result = retryExchange(ectx, [&](const Context& c) { return flow_.Exchange(c, *text); });
  } else {
    // Without text the loop can have ended just because the context is done, so Err is expected to
    // hold a value here.
    result = Fail(*ctx_.Err());
  }
  // The browser may still be receiving its answer, so it gets up to one second before the
  // connection is cut.
  if (!server_->Shutdown(std::chrono::seconds(1))) server_->Close();
  {
    std::lock_guard lock(mu_);
    result_ = std::move(result);
  }
  // Closed after result_ is stored, because Wait reads the result as soon as this wakes it.
  done_.Close();
  // Comes last: the outcome is already stored, so this cancel cannot replace it.
  cancel_();
}

Result<Token> GoogleBrowserFlow::Wait() {
  // The year stands for no limit. exchangeTask closes done_ after success, failure and
  // cancellation alike, so the flow's own time limits end the wait.
  done_.WaitFor(std::chrono::hours(24 * 365));
  std::lock_guard lock(mu_);
  // The result is moved out, so a second call gets an error instead of an emptied token.
  if (waited_ || !result_) return Fail("auth: sign-in result already taken");
  waited_ = true;
  return std::move(*result_);
}

// Requests the end without waiting for the threads; a Wait in progress still gets its result from
// exchangeTask.
void GoogleBrowserFlow::Close() {
  cancel_();
  server_->Close();
}

GoogleBrowserFlow::~GoogleBrowserFlow() {
  // Cancels before joining, as the exchange thread could otherwise wait for a code until the
  // flow's limit.
  Close();
  if (exchanging_.joinable()) exchanging_.join();
  if (serving_.joinable()) serving_.join();
}

// ---- Microsoft device flow ----

Result<DeviceAuth> ParseDeviceAuthAnswer(int status, std::string_view answer) {
  // With exceptions off, unreadable JSON gives a discarded value, which fails the is_object tests
  // below.
  auto body = nlohmann::json::parse(answer, nullptr, false);
  if (status < 200 || status > 299) {
    // The server's error code is preferred to the bare status, since it says why the request was
    // refused.
    std::string code = body.is_object() && body.contains("error") && body["error"].is_string()
                           ? body["error"].get<std::string>()
                           : std::string();
    if (!code.empty()) return Fail(fmt::format("oauth2: device authorization failed: {}", code));
    return Fail(fmt::format("oauth2: device authorization failed: {} response", status));
  }
  if (!body.is_object()) return Fail("oauth2: cannot parse device authorization answer");
  auto str = [&](const char* k) {
    auto it = body.find(k);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // A missing or unreadable number becomes 0, which means "not given" for both fields. Larger
  // values are cut to max: an expires_in of 100000 becomes 86400.
  auto secs = [&](const char* k, int64_t max) -> int64_t {
    auto it = body.find(k);
    return it == body.end() ? 0 : JSONSeconds(*it, max).value_or(0);
  };
  DeviceAuth da;
  da.DeviceCode = str("device_code");
  da.UserCode = str("user_code");
  da.VerificationURI = str("verification_uri");
  da.VerificationURIComplete = str("verification_uri_complete");
  da.Interval = secs("interval", kMaxPollInterval);
  // Without a positive lifetime Expiry keeps its default, and PollMSDeviceToken then skips its
  // expiry check.
  if (int64_t e = secs("expires_in", kMaxAnswerSeconds); e > 0) {
    da.Expiry = std::chrono::system_clock::now() + std::chrono::seconds(e);
  }
  // Polling is impossible without the device code, so this field alone is required; other missing
  // texts stay empty.
  if (da.DeviceCode.empty()) return Fail("oauth2: device authorization answer without device_code");
  return da;
}

Result<DeviceAuth> StartMSDeviceFlow(const Context& ctx, const std::string& clientID, const Endpoints& ep) {
  // The lambda gathers the failure paths so that they get the same prefix in one place below.
  auto run = [&]() -> Result<DeviceAuth> {
    http::Options opts;
    opts.MaxRedirects = 0;
    opts.MaxBody = 1 << 20;
    opts.ExtraCAFile = ep.ExtraCAFile;
    http::Client client(opts);
    LP_ASSIGN(http::Response resp,
              client.Do(ctx, http::Request::PostForm(ep.MSDeviceCodeURL,
                                                     {{"client_id", clientID}, {"scope", Join(ep.MSScopes, " ")}},
                                                     {{"Accept", "application/json"}})));
    return ParseDeviceAuthAnswer(resp.Status, resp.Body);
  };
  auto r = run();
  if (!r) return FailWrap("auth: device code request", r.error());
  return r;
}

// Blocks until the user has finished signing in elsewhere, the code expires, the context ends or
// the server gives a final error.
Result<Token> PollMSDeviceToken(const Context& ctx, const std::string& clientID, const DeviceAuth& da,
                                const Endpoints& ep) {
  auto run = [&]() -> Result<Token> {
    // Five seconds is the standard's default when the answer named no interval.
    int64_t interval = da.Interval > 0 ? da.Interval : 5;
    while (true) {
      // The pause comes before the first request too, as the user needs time to enter the code.
      if (ctx.SleepFor(std::chrono::seconds(interval))) return Fail(*ctx.Err());
      // The default time point means that no expiry was given, so it must not count as already
      // past.
      if (da.Expiry != std::chrono::system_clock::time_point{} && std::chrono::system_clock::now() > da.Expiry) {
        return Fail("oauth2: device code expired");
      }
      auto t = RequestToken(ctx, ep.MSTokenURL,
                            {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                             {"device_code", da.DeviceCode},
                             {"client_id", clientID}},
                            "", ep.ExtraCAFile);
      if (t) return t;
      // Null when the failure was not an OAuth answer, such as a network error; that falls through
      // and ends the polling.
      const OAuthError* oe = t.error().As<OAuthError>();
      if (oe && oe->Code == "authorization_pending") continue;
      if (oe && oe->Code == "slow_down") {
        // The longer pause lasts for the rest of the polling: from 5 seconds, two such answers
        // lead to 15.
        interval += 5;
        continue;
      }
      return t;
    }
  };
  auto r = run();
  if (!r) return FailWrap("auth: device sign-in", r.error());
  return r;
}

}  // namespace lp::auth
