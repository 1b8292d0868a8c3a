#include "auth/token_refresh.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/gotext.h"
#include "config/keychain.h"
#include "http/http.h"
#include "base/utf8.h"

namespace lp::auth {

namespace {

// The form fields whose values must never be shown.
constexpr std::string_view kSecretFields[] = {"client_secret", "refresh_token", "code", "code_verifier",
                                              "device_code"};
// How much of an endpoint's own words an error quotes.
constexpr size_t kMaxQuoted = 200;
// Secrets shorter than this are left alone, as RedactSecrets does.
constexpr size_t kMinSecret = 8;

std::vector<std::string> secretsOf(const std::vector<std::pair<std::string, std::string>>& form) {
  std::vector<std::string> out;
  for (const auto& [k, v] : form) {
    if (std::find(std::begin(kSecretFields), std::end(kSecretFields), k) == std::end(kSecretFields)) continue;
    std::string t = TrimSpace(v);
    if (t.size() < kMinSecret) continue;
    out.push_back(t);
    std::string escaped = http::QueryEscape(t);
    if (escaped != t) out.push_back(std::move(escaped));
  }
  return out;
}

// An endpoint's text made fit to quote: every secret of the request
// replaced, control characters dropped, cut to kMaxQuoted bytes (after the
// replacing, so no cut-off secret remains).
std::string quotable(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const auto& sec : secrets) {
    for (size_t pos = 0; (pos = out.find(sec, pos)) != std::string::npos; pos += 10) {
      out.replace(pos, sec.size(), "[redacted]");
    }
  }
  return std::string(TruncateBytes(SanitizeText(out), kMaxQuoted));
}

}  // namespace

Result<Token> RequestToken(const Context& ctx, const std::string& url,
                           const std::vector<std::pair<std::string, std::string>>& form,
                           const std::string& sent_refresh, const std::string& extra_ca_file) {
  http::Options opts;
  opts.MaxRedirects = 0;
  opts.MaxBody = 1 << 20;
  opts.ExtraCAFile = extra_ca_file;
  http::Client client(opts);
  // Whatever the flow was given may come back in an answer (an endpoint
  // that echoes the request): keep it out of error texts here, and let the
  // program's redaction know it for every other text.
  const std::vector<std::string> secrets = secretsOf(form);
  for (const auto& sec : secrets) config::RegisterSecret(sec);
  auto req = http::Request::PostForm(url, form, {{"Accept", "application/json"}});
  LP_ASSIGN(http::Response resp, client.Do(ctx, req));

  nlohmann::json body = nlohmann::json::parse(resp.Body, nullptr, false);
  if (resp.Status < 200 || resp.Status > 299) {
    if (body.is_object() && body.contains("error") && body["error"].is_string()) {
      OAuthError oe;
      oe.Code = quotable(body["error"].get<std::string>(), secrets);
      if (body.contains("error_description") && body["error_description"].is_string()) {
        oe.Description = quotable(body["error_description"].get<std::string>(), secrets);
      }
      oe.HTTPStatus = resp.Status;
      std::string text = "oauth2: " + Quote(oe.Code);
      if (!oe.Description.empty()) text += " " + Quote(oe.Description);
      Error e(kOAuthError, text);
      e.WithDetail(oe);
      return Fail(e);
    }
    return Fail(fmt::format("oauth2: cannot fetch token: {} response: {}", resp.Status, quotable(resp.Body, secrets)));
  }
  if (!body.is_object()) return Fail("oauth2: cannot parse token answer");
  Token t;
  auto str = [&](const char* k) -> std::string {
    auto it = body.find(k);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  t.AccessToken = str("access_token");
  t.TokenType = str("token_type");
  t.RefreshToken = str("refresh_token");
  if (t.RefreshToken.empty()) t.RefreshToken = sent_refresh;
  if (auto it = body.find("expires_in"); it != body.end()) {
    int64_t secs = 0;
    if (it->is_number_integer()) secs = it->get<int64_t>();
    else if (it->is_number()) secs = static_cast<int64_t>(it->get<double>());
    else if (it->is_string()) secs = std::strtoll(it->get<std::string>().c_str(), nullptr, 10);
    if (secs > 0) t.Expiry = std::chrono::system_clock::now() + std::chrono::seconds(secs);
  }
  if (t.AccessToken.empty()) return Fail("oauth2: server response missing access_token");
  config::RegisterSecret(t.AccessToken);
  config::RegisterSecret(t.RefreshToken);
  return t;
}

Result<Token> RefreshGoogleToken(const Context& ctx, const std::string& client_id,
                                 const std::string& client_secret, const std::string& refresh_token,
                                 const Endpoints& ep) {
  auto t = RequestToken(ctx, ep.GoogleTokenURL,
                        {{"grant_type", "refresh_token"},
                         {"refresh_token", refresh_token},
                         {"client_id", client_id},
                         {"client_secret", client_secret}},
                        refresh_token, ep.ExtraCAFile);
  LP_TRY_WRAP(t, "auth: refresh token");
  return t;
}

Result<Token> RefreshMSToken(const Context& ctx, const std::string& client_id, const std::string& refresh_token,
                             const Endpoints& ep) {
  auto t = RequestToken(ctx, ep.MSTokenURL,
                        {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", client_id}},
                        refresh_token, ep.ExtraCAFile);
  LP_TRY_WRAP(t, "auth: refresh token");
  return t;
}

bool IsAuthFailure(const Error* err) {
  if (!err) return false;
  std::string t = ToLowerASCII(err->text());
  for (const char* needle : {"authenticationfailed", "authenticate failed", "invalid credentials",
                             "username and password not accepted", "invalid_grant", "expired or revoked",
                             "aadsts70008", "aadsts700082", "aadsts50173", "no refresh token"}) {
    if (t.find(needle) != std::string::npos) return true;
  }
  return false;
}

bool IsTokenRevoked(const Error* err) {
  if (!err) return false;
  if (const OAuthError* oe = err->As<OAuthError>(); oe && oe->Code == "invalid_grant") return true;
  std::string t = ToLowerASCII(err->text());
  return t.find("invalid_grant") != std::string::npos || t.find("expired or revoked") != std::string::npos;
}

}  // namespace lp::auth
