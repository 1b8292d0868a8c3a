#include "auth/token_refresh.h"
#include "auth/internal/json_seconds.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/gotext.h"
#include "base/strings.h"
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

}  // namespace

std::vector<std::string> FormSecrets(const std::vector<std::pair<std::string, std::string>>& form) {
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

namespace {

// How much of an answer is looked at for quoting: far more than is quoted,
// and it keeps the redaction below linear in practice.
constexpr size_t kMaxExamined = 16 * 1024;

// Characters an echo may carry inside a secret without changing what a
// reader takes it for: control characters (NUL, tab, line feed, ...), white
// space and the invisible format characters.
bool Ignorable(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || IsSpaceRune(cp) || cp == 0xad || (cp >= 0x200b && cp <= 0x200f) ||
         (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xfeff;
}

// Replaces every occurrence of sec in text, also one with ignorable
// characters between its characters.
void RedactSpread(std::string& text, std::string_view sec) {
  for (size_t i = 0; i + sec.size() <= text.size(); i++) {
    if (text[i] != sec[0]) continue;
    size_t j = i, k = 0, skipped = 0;
    while (k < sec.size() && j < text.size()) {
      if (text[j] == sec[k]) {
        j++;
        k++;
        continue;
      }
      auto [cp, len] = DecodeRune(std::string_view(text).substr(j));
      if (!Ignorable(cp) || ++skipped > 8 * sec.size()) break;
      j += len;
    }
    if (k == sec.size()) text.replace(i, j - i, "[redacted]");
  }
}

// One layer of JSON string escapes undone (\uXXXX with surrogate pairs, \n,
// \/, ...); anything that is not a whole escape stays as it is.
std::string DecodeJSONEscapes(std::string_view s) {
  auto hex4 = [&](size_t pos) -> int {
    if (pos + 4 > s.size()) return -1;
    int v = 0;
    for (size_t i = pos; i < pos + 4; i++) {
      char c = s[i];
      int d = HexDigitValue(c);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char e = s[i + 1];
    const char* simple = nullptr;
    switch (e) {
      case '"': simple = "\""; break;
      case '\\': simple = "\\"; break;
      case '/': simple = "/"; break;
      case 'b': simple = "\b"; break;
      case 'f': simple = "\f"; break;
      case 'n': simple = "\n"; break;
      case 'r': simple = "\r"; break;
      case 't': simple = "\t"; break;
      default: break;
    }
    if (simple) {
      out += simple;
      i++;
      continue;
    }
    int cp = e == 'u' ? hex4(i + 2) : -1;
    if (cp < 0) {
      out += s[i];
      continue;
    }
    size_t used = 6;
    if (cp >= 0xD800 && cp < 0xDC00 && i + 12 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
      int lo = hex4(i + 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        used = 12;
      }
    }
    AppendRune(out, static_cast<char32_t>(cp));
    i += used - 1;
  }
  return out;
}

// An endpoint's text made fit to quote: every secret of the request
// replaced, after each decoding an echo may have put it through (JSON
// escapes, once or more) and also where control characters or white space
// were slipped between its characters; then control characters dropped and
// the text cut to kMaxQuoted bytes (after the replacing, so no cut-off secret
// remains).
std::string quotable(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(TruncateBytes(text, kMaxExamined));
  auto redact = [&] {
    for (const auto& sec : secrets) RedactSpread(out, sec);
  };
  for (int layer = 0; layer < 4; layer++) {
    redact();
    std::string decoded = DecodeJSONEscapes(out);
    if (decoded == out) break;
    out = std::move(decoded);
  }
  redact();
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
  const std::vector<std::string> secrets = FormSecrets(form);
  for (const auto& sec : secrets) config::RegisterSecret(sec);
  auto req = http::Request::PostForm(url, form, {{"Accept", "application/json"}});
  LP_ASSIGN(http::Response resp, client.Do(ctx, req));
  LP_ASSIGN(Token t, ParseTokenAnswer(resp.Status, resp.Body, secrets, sent_refresh));
  config::RegisterSecret(t.AccessToken);
  config::RegisterSecret(t.RefreshToken);
  return t;
}

Result<Token> ParseTokenAnswer(int status, std::string_view answer, const std::vector<std::string>& secrets,
                               const std::string& sent_refresh) {
  nlohmann::json body = nlohmann::json::parse(answer, nullptr, false);
  if (status < 200 || status > 299) {
    if (body.is_object() && body.contains("error") && body["error"].is_string()) {
      OAuthError oe;
      oe.Code = quotable(body["error"].get<std::string>(), secrets);
      if (body.contains("error_description") && body["error_description"].is_string()) {
        oe.Description = quotable(body["error_description"].get<std::string>(), secrets);
      }
      oe.HTTPStatus = status;
      std::string text = "oauth2: " + Quote(oe.Code);
      if (!oe.Description.empty()) text += " " + Quote(oe.Description);
      Error e(kOAuthError, text);
      e.WithDetail(oe);
      return Fail(e);
    }
    return Fail(fmt::format("oauth2: cannot fetch token: {} response: {}", status, quotable(answer, secrets)));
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
    if (auto secs = JSONSeconds(*it); secs && *secs > 0) {
      t.Expiry = std::chrono::system_clock::now() + std::chrono::seconds(*secs);
    }
  }
  if (t.AccessToken.empty()) return Fail("oauth2: server response missing access_token");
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
