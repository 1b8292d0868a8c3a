// OAuth 2.0 token records and the refresh-token grant (RFC 6749 section 6)
// against the Google and Microsoft token endpoints.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace lp::auth {

// The answer of a token endpoint.
struct Token {
  std::string AccessToken;
  std::string TokenType;
  std::string RefreshToken;
  // When the access token ends; the zero time when the answer gave none.
  std::chrono::system_clock::time_point Expiry{};
};

// A token endpoint refused the request with an OAuth error answer.
inline const ErrorKind kOAuthError{"auth: token endpoint refused the request"};
struct OAuthError {
  std::string Code;         // "invalid_grant", ...
  std::string Description;  // error_description, may be empty
  int HTTPStatus = 0;
};

// The providers' OAuth endpoints and what a sign-in asks for. The defaults
// are the providers' published values; tests point them at a loopback server.
struct Endpoints {
  std::string GoogleAuthURL = "https://accounts.google.com/o/oauth2/auth";
  std::string GoogleTokenURL = "https://oauth2.googleapis.com/token";
  std::string GoogleMailScope = "https://mail.google.com/";
  std::string MSAuthURL = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
  std::string MSTokenURL = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
  std::string MSDeviceCodeURL = "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode";
  std::vector<std::string> MSScopes = {"https://outlook.office.com/IMAP.AccessAsUser.All",
                                       "https://outlook.office.com/SMTP.Send", "offline_access"};
  std::string MSRedirectURI = "https://localhost";
  // A CA file trusted for these endpoints besides the system store.
  std::string ExtraCAFile;
};

// POSTs a form to a token endpoint and reads the answer. The refresh token
// of the result is the answer's, else `sent_refresh`.
Result<Token> RequestToken(const Context& ctx, const std::string& url,
                           const std::vector<std::pair<std::string, std::string>>& form,
                           const std::string& sent_refresh, const std::string& extra_ca_file = "");

// The secrets of a token request's form (client secret, refresh token,
// code, verifier, device code), also in their form-escaped spelling.
std::vector<std::string> FormSecrets(const std::vector<std::pair<std::string, std::string>>& form);
// Reads a token endpoint's answer (HTTP status and body). An error answer
// becomes an error whose text quotes the endpoint's words with `secrets`
// redacted; a lifetime beyond a day counts as a day.
Result<Token> ParseTokenAnswer(int status, std::string_view answer, const std::vector<std::string>& secrets,
                               const std::string& sent_refresh);

// The refresh-token grant. Failures read "auth: refresh token: <cause>".
Result<Token> RefreshGoogleToken(const Context& ctx, const std::string& client_id,
                                 const std::string& client_secret, const std::string& refresh_token,
                                 const Endpoints& ep = {});
Result<Token> RefreshMSToken(const Context& ctx, const std::string& client_id, const std::string& refresh_token,
                             const Endpoints& ep = {});

// Whether an error means the sign-in itself failed (wrong password, refused
// or revoked grant), as opposed to a network or server fault.
bool IsAuthFailure(const Error* err);
// Whether an error means the refresh token was revoked or expired.
bool IsTokenRevoked(const Error* err);

}  // namespace lp::auth
