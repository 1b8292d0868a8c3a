// The system keychain through `secret-tool` (Secret Service), and the
// redaction of secrets from texts that are shown or stored.
//
// Every item carries the label "larkpost" and the attributes
// application=larkpost and key=<family>:<id>. Whether the keychain can be
// used is decided once per process by a store-and-read-back self-test;
// LARKPOST_DISABLE_KEYRING (not empty, "0" or "false") turns it off per
// call. Callers never fail because of the keychain: stores report false,
// look-ups give the empty text. Secret values travel on the child's
// standard input only, never in an argument list or an error text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace lp::config {

bool keyringInstalled();
bool keyringDisabled();
bool keyringUsable();
// (usable, reason); the reason is empty when usable.
std::pair<bool, std::string> KeyringStatus();

// Runs secret-tool with args (3 s deadline) and returns its standard output.
Result<std::string> secretTool(const std::vector<std::string>& args);
Status storeSecret(const std::string& key, const std::string& value);
std::string lookupSecret(const std::string& key);
Status clearSecret(const std::string& key);

std::string accountPasswordKey(const std::string& id);
std::string oauth2RefreshKey(const std::string& id);
std::string oauth2SecretKey(const std::string& id);
using KeyFunc = std::string (*)(const std::string&);
std::string lookupWithLegacy(KeyFunc key, const std::string& id, const std::string& name);

bool StoreAccountPassword(const std::string& account_id, const std::string& password);
std::string GetAccountPassword(const std::string& account_id, const std::string& account_name);
void DeleteAccountPassword(const std::string& account_id, const std::string& account_name);
bool StoreOAuth2RefreshToken(const std::string& account_id, const std::string& token);
std::string GetOAuth2RefreshToken(const std::string& account_id, const std::string& account_name);
void DeleteOAuth2Secrets(const std::string& account_id, const std::string& account_name);
bool StoreAIKey(const std::string& provider, const std::string& key);
std::string GetAIKey(const std::string& provider);

Status StorePluginSecret(const std::string& plugin_id, const std::string& name, const std::string& value);
// (value, found); found only for a value of 6 or more characters (shorter ones
// could not be masked in plugin output, so StorePluginSecret refuses them).
std::pair<std::string, bool> GetPluginSecret(const std::string& plugin_id, const std::string& name);
Status DeletePluginSecret(const std::string& plugin_id, const std::string& name);

// Replaces every configured secret of cfg (AI keys, the Google client
// secret, account passwords, refresh tokens and client secrets) and every
// registered extra secret by "[redacted]", in the forms they take on the
// wire and in echoes too (IMAP-quoted or JSON-escaped, upper or lower case,
// hex, Base64 alone or at any place inside a longer run, an account's SASL
// PLAIN answer; see SecretForms). Secrets of any length are covered; a form
// of 7 bytes or fewer only where it stands as a word of its own, so that
// words around it stay whole.
std::string RedactSecrets(std::string_view text, const Config& cfg);
std::vector<std::string> secretValues(const Config& cfg);

// Secrets that live outside the configuration (OAuth access tokens, plugin
// secrets, values read from the keychain) are registered here so that
// RedactSecrets covers them too. Thread-safe; blank values are ignored.
void RegisterSecret(std::string_view value);
void ForgetSecret(std::string_view value);

// Forgets the self-test's outcome so that the next use tests again (tests).
void ResetKeyringStateForTesting();

}  // namespace lp::config
