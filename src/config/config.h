// The user's configuration: one record read from config.toml over the
// built-in defaults, with the helpers the rest of the program uses on it.
//
// The record is a plain value: copies are independent, so a screen that
// changes its copy never changes another one. Loading, fix-ups and the
// atomic save live in load.cpp; secrets move to the system keychain through
// keychain.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace lp::config {

// Colour overrides of a retro theme; an empty text keeps the theme's colour.
struct RetroTerminalTweak {
  std::string Bg;
  std::string Fg;
  std::string Accent;
  bool operator==(const RetroTerminalTweak&) const = default;
};

struct TagColor {
  std::string Fg;
  std::string Bg;
  bool operator==(const TagColor&) const = default;
};

struct DisplayConfig {
  bool Icons = true;
  bool ShowPaneHeaders = true;
  bool ShowMessageTagsInHeader = true;
  bool ShowNeedsYou = true;
  bool ShowWaiting = true;
  std::string DateFormat = "relative";
  bool MarkReadOnOpen = true;
  bool MarkReadOnFocus = false;
  bool FocusLine = true;
  bool SupportReminder = true;
  bool DefaultUnreadOnly = false;
  bool ActionableLinks = false;
  bool MouseSupport = false;
  bool FilterLinks = false;
  bool ShowSender = true;
  bool ThreadedConversations = false;
  int64_t ReadingWidth = 0;
  int64_t AccountsWidthPercent = 28;
  int64_t MessagesHeightPercent = 40;
  bool ConfirmQuit = true;
  bool ShowHeaders = true;
  bool UnreadFirst = false;
  bool StarredFirst = false;
  bool Notifications = true;
  std::string Browser;
  std::string Density = "compact";
  std::string PaneCorners = "square";
  bool Shadow = true;
  bool Transparent = false;
  bool ComposeVim = false;
  bool ComposeSearchRegex = false;
  bool ComposeWordWrap = true;
  bool ComposeSpell = false;
  std::string ComposeSpellLang;
  bool CLIQuitAfterSend = false;
  bool CLISkipReview = false;
  bool CLISignature = true;
  int64_t SendMaxAttempts = 3;
  int64_t SendDelaySeconds = 5;
  std::string Images = "auto";
  RetroTerminalTweak VT52;
  RetroTerminalTweak VT100;
  std::string TagStyle = "pills";
  std::string TagEnds = "square";
  std::map<std::string, TagColor> TagColors;  // written only when not empty
  bool operator==(const DisplayConfig&) const = default;
};

struct FeedConfig {
  int64_t MaxBodyMiB = 10;
  bool operator==(const FeedConfig&) const = default;
};

struct UpdatesConfig {
  bool CheckOnStartup = true;
  int64_t CheckIntervalHours = 24;
  int64_t LastCheckedUnix = 0;
  std::string DismissedVersion;
  std::string AvailableVersion;
  std::string AvailableSummary;
  int64_t AvailablePublished = 0;
  bool operator==(const UpdatesConfig&) const = default;
};

inline constexpr std::string_view kDefaultOllamaURL = "http://localhost:11434";

struct AIConfig {
  std::string Provider;
  std::string OpenAIKey;
  std::string OpenAIModel;
  std::string ClaudeKey;
  std::string ClaudeModel;
  std::string GeminiKey;
  std::string GeminiModel;
  std::string OllamaURL{kDefaultOllamaURL};
  std::string OllamaModel = "llama3.2";
  std::string SavePath = "~/";
  bool MarkReadOnSummarize = false;
  bool operator==(const AIConfig&) const = default;
};

struct OAuthConfig {
  std::string GoogleClientID;
  std::string GoogleClientSecret;
  std::string MSClientID;
  bool GoogleDisabled = false;  // in memory only: set at start-up
  bool operator==(const OAuthConfig&) const = default;
};

struct AccountConfig {
  std::string ID;
  std::string Name;
  std::string Provider;
  std::string AuthMethod;
  std::string IMAPHost;
  int64_t IMAPPort = 0;
  bool IMAPTLS = false;
  std::string SMTPHost;
  int64_t SMTPPort = 0;
  bool SMTPTLS = false;
  std::string User;
  std::string Password;
  std::string From;
  int64_t SyncMinutes = 0;
  std::string Signature;
  std::string RefreshToken;
  // The authserv-id the receiving server writes in Authentication-Results:
  // its fields count wherever they stand. Empty: only those it added on
  // delivery count (above its Received field).
  std::string AuthServID;
  std::string ClientID;      // in memory only: filled at load
  std::string ClientSecret;  // in memory only: filled at load

  // The id trimmed when not blank, else "user@imap_host": the account's
  // name in the IMAP session pool and the OAuth token cache.
  std::string SessionKey() const;
  bool UsesOAuth2() const { return AuthMethod == "oauth2"; }
  bool UsesGoogleOAuth2() const { return UsesOAuth2() && Provider == "Gmail"; }
  bool UsesMicrosoftOAuth2() const { return UsesOAuth2() && Provider == "Outlook"; }
  bool operator==(const AccountConfig&) const = default;
};

// A stored plugin setting: the file keeps text and boolean values only.
using PluginValue = std::variant<std::string, bool>;

struct PluginSettings {
  bool AutoEvents = false;
  std::optional<std::map<std::string, PluginValue>> Settings;
  bool operator==(const PluginSettings&) const = default;
};

using PluginSettingsMap = std::map<std::string, PluginSettings>;

struct Config {
  // Absent: agents get the command line's default capability set; present
  // (even empty): exactly these.
  std::optional<std::vector<std::string>> AgentPermissions;
  std::string Theme = "catppuccin-mocha";
  std::string DefaultAccountID;
  DisplayConfig Display;
  FeedConfig Feed;
  UpdatesConfig Updates;
  AIConfig AI;
  OAuthConfig OAuth;
  std::vector<AccountConfig> Accounts;
  PluginSettingsMap Plugins;

  // The first account whose id equals id exactly; not found for a blank id.
  std::optional<AccountConfig> AccountByID(std::string_view id) const;
  // The default account, else the first one; nullopt without accounts.
  std::optional<AccountConfig> DefaultAccount() const;
  std::string ExplicitDefaultAccountID() const;
  void SetDefaultAccount(std::string_view id);
  // Puts the accounts in the order of the given ids; accounts not named
  // keep their relative order after the named ones.
  void ReorderAccounts(const std::vector<std::string>& ids);

  bool PluginAutoEvents(const std::string& plugin_id) const;
  void SetPluginAutoEvents(const std::string& plugin_id, bool on);
  // A copy of the plugin's stored settings (empty when it has none).
  std::map<std::string, PluginValue> PluginStoredSettings(const std::string& plugin_id) const;
  void SetPluginSetting(const std::string& plugin_id, const std::string& key, PluginValue value);

  bool operator==(const Config&) const = default;
};

// The registered Microsoft application (client) id used when neither the
// file nor LARKPOST_MS_CLIENT_ID names one.
inline constexpr std::string_view kBuiltinMSClientID = "5c1b4f9e-2a7d-4e83-9b61-0d3f8a2c7e54";
// The built-in Google client credentials: none are shipped.
inline constexpr std::string_view kBuiltinGoogleClientID = "";
inline constexpr std::string_view kBuiltinGoogleClientSecret = "";

// The built-in defaults, with the OAuth section resolved against the
// environment.
Config DefaultConfig();
// Environment over file over built-in defaults.
OAuthConfig resolveOAuth(std::string google_id, std::string google_secret, std::string ms_id,
                         bool google_disabled);

// 32 lower-case hex digits from the system's random source.
std::string newAccountID();

std::string NormalizeDisplayDensity(std::string_view v);
std::string NormalizePaneCorners(std::string_view v);
std::string NormalizeTagStyle(std::string_view v);
std::string NormalizeTagEnds(std::string_view v);
bool IsRetroTerminalTheme(std::string_view theme);
// "#rgb" or "#rrggbb" (blanks around allowed) as lower-case "#rrggbb".
std::optional<std::string> NormalizeTagHex(std::string_view v);

// ---- The file on disk (load.cpp) ----

// Where config.toml lives: $XDG_CONFIG_HOME/larkpost or ~/.config/larkpost.
// Fails when the home folder is unknown (a plain error, as are all below:
// none carries a kind).
Result<std::string> configPath();
Result<std::string> LogPath();      // fails as configPath
Result<std::string> PluginDir();    // fails as configPath
Result<std::string> TemplatesDir(); // fails as configPath

inline constexpr std::string_view kBackupName = "config.toml.pre-account-ids.bak";

// Reads config.toml over the defaults and fixes it up. `cfg` always receives
// a usable record (the defaults, or the loaded record when only the
// migration's backup or save failed); an error means the load failed.
struct LoadOptions {
  // false: the keychain is not read (no passwords, tokens or API keys, and
  // the sign-in method is not migrated), for commands that never connect.
  bool Secrets = true;
};
// Fails on an unreadable file or folder (the system call's text), TOML
// that does not parse ("toml: line L, column C: …") or does not fit the
// record; a missing file is no failure.
Status Load(Config& cfg, LoadOptions opts = {});
// Reads what a load without secrets left out: the sign-in method migration
// and the secrets from the keychain.
void LoadSecrets(Config& cfg);

// Writes cfg to config.toml atomically (mode 0600 in a folder of mode 0700),
// with secrets moved to the keychain where it accepts them. Account ids it
// has to assign are set in cfg too; cfg keeps its secrets. A secret the
// keychain did not take stays in the file: that is reported through
// `warnings` when given, else queued for TakePendingWarnings.
// Fails when the folder or file cannot be made, written or renamed (the
// system call's text); the old file then stays as it was.
Status Save(Config& cfg, std::vector<std::string>* warnings = nullptr);

// Warnings about the permissions of the file and of its folder (one that
// others may write), followed by any queued save warnings. An error only
// when the file's status cannot be read.
Result<std::vector<std::string>> SecurityWarnings();
// Warnings queued by saves made without a warnings list; clears the queue.
std::vector<std::string> TakePendingWarnings();

// Decodes TOML text over cfg (keys present replace fields). Keys that were
// present but not decoded into the record are appended to `undecoded` as
// dotted paths when given.
// Fails on TOML that does not parse or a value of the wrong type for its key.
Status DecodeTOML(std::string_view text, Config& cfg, std::vector<std::string>* undecoded = nullptr);
// The file form of cfg, nested tables indented by two spaces.
std::string EncodeTOML(const Config& cfg);

// The text of a config.toml with every secret value (passwords, refresh
// tokens, client secrets, AI keys) that `live` does not hold as well written
// as an empty string; the rest stays byte for byte. nullopt when either text
// does not parse (or the result would not).
std::optional<std::string> BlankSecretsNotIn(std::string_view text, std::string_view live);

// Fix-ups of a load (exposed for the model and for tests).
bool ensureAccountIDs(Config& cfg);
using SecretLookup = std::string (*)(const std::string& id, const std::string& name);
void migrateAuthMethod(Config& cfg, SecretLookup password_lookup, SecretLookup refresh_lookup);
void fillSecrets(Config& cfg);
// Moves secrets of cfg into the keychain; returns how many moved. Names
// the secrets that stayed in `kept` when given.
int stripSecrets(Config& cfg, std::vector<std::string>* kept = nullptr);

}  // namespace lp::config
