// The account manager overlay: the configured accounts as cards (order,
// default sender, delete with a question) and the form that adds or edits
// one account: provider presets, validation, a connection test, saving,
// server lookup from the address, a graphical password dialog and OAuth
// sign-in with Google or Microsoft.
//
// The record is a value in the Model. Update takes a message and the key
// map and answers the new record, a command and whether the overlay closes;
// View draws the body. Changes to the configuration and the store come
// back to the model's routes as messages (AccountSavedMsg, ...).
//
//   AccountManager am = NewAccountManager(store);
//   am.setData(accounts, mailboxes, defaultID, configs, oauth);
//   auto [next, cmd, closed] = am.Update(msg, keys);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/oauth_signin.h"
#include "auth/token_cache.h"
#include "autodiscover/autodiscover.h"
#include "base/context.h"
#include "base/error.h"
#include "config/config.h"
#include "db/types.h"
#include "quill/quill.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "tui/widgets/textinput.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct KeyMap;
struct Styles;
struct ManagerChrome;
struct Model;
struct ClientWiring;
class MsgRoutes;

enum AmMode : int { amModeList = 0, amModeAdd = 1, amModeEdit = 2, amModeConfirmDelete = 3 };

enum AmField : int {
  amFieldLogin = 0,
  amFieldProvider,
  amFieldName,
  amFieldColor,
  amFieldIMAPHost,
  amFieldIMAPPort,
  amFieldIMAPTLS,
  amFieldSMTPHost,
  amFieldSMTPPort,
  amFieldSMTPTLS,
  amFieldAuth,
  amFieldPassword,
  amFieldSignIn,
  amFieldCode,
  amFieldFrom,
  amFieldSignature,
  amFieldRefresh,
  amFieldCount
};

// ---- Presets, colours ----

struct ProviderPreset {
  autodiscover::Servers Servers;
  std::string PassHint;
};
const std::vector<std::string>& providerNames();
// Preset of a provider; nullptr for "Custom" and unknown names.
const ProviderPreset* presetFor(std::string_view provider);
// "Google", "Microsoft", "Yahoo", "Apple"; "" otherwise.
std::string providerCompany(std::string_view provider);

struct AccountColorChoice {
  std::string name;
  std::string hex;  // "" for "None"
};
const std::vector<AccountColorChoice>& accountColors();
int colorIndexForHex(std::string_view hex);

// ---- Validation ----

struct FormFailure {
  AmField field = amFieldLogin;
  std::string message;
  bool ok() const { return message.empty(); }
};
std::optional<int64_t> parsePort(std::string_view text, int64_t def);
std::optional<int64_t> parseSyncMinutes(std::string_view text);
bool isEmailAddress(std::string_view text);
std::string hostFormatError(std::string_view label, std::string_view host);
std::string hashForAtError(std::string_view label, std::string_view text);
FormFailure validateAccountForConnect(const config::AccountConfig& cfg);

// ---- Result messages of the manager's commands ----

struct AccountTestedMsg {
  int MailboxCount = 0;
  std::optional<Error> Err;
};
struct ServersDiscoveredMsg {
  std::string Email;
  bool Auto = false;
  autodiscover::Discovery Result;
  std::optional<Error> Err;
};
struct PasswordDialogMsg {
  std::string Secret;
  std::optional<Error> Err;
};

// Sign-in results carry the attempt they belong to; a later attempt (or a
// cancelled one) makes them stale.
struct OAuth2DoneMsg {
  uint64_t attempt = 0;
  std::string RefreshToken;
  std::optional<Error> Err;
};
struct DeviceCodeMsg {
  uint64_t attempt = 0;
  std::string VerificationURL;
  std::string UserCode;
  std::optional<Error> Err;
  auth::DeviceAuth da;
};
struct GoogleBrowserReadyMsg {
  uint64_t attempt = 0;
  std::shared_ptr<auth::GoogleBrowserFlow> flow;
  std::optional<Error> err;
  std::optional<Error> browserErr;
};
struct GoogleSignInExpiredMsg {
  uint64_t attempt = 0;
};

// A pasted-code sign-in: the Google or Microsoft authorization-code flow.
class AuthCodeExchanger {
 public:
  virtual ~AuthCodeExchanger() = default;
  virtual Result<auth::Token> Exchange(const Context& ctx, std::string_view pasted) const = 0;
  virtual const std::string& AuthURL() const = 0;
};

// What the manager asks of the desktop and the network. Each manager holds
// its own, so a test gives its manager fakes; the defaults use the password
// prompt, the clipboard, server discovery, the browser and the sign-in
// package.
struct AccountServices {
  std::function<bool()> passwordDialogAvailable;
  std::function<Result<std::string>(const std::string& title, const std::string& prompt)> askPassword;
  std::function<Status(std::string_view)> copyToClipboard;
  std::function<Result<autodiscover::Discovery>(const Context&, const std::string& address)> discover;
  std::function<Result<std::unique_ptr<auth::GoogleBrowserFlow>>(const Context&, std::string, std::string,
                                                                   const auth::Endpoints&)>
      startGoogleBrowserFlow;
  std::function<Result<auth::DeviceAuth>(const Context&, const std::string&, const auth::Endpoints&)>
      startMSDeviceFlow;
  std::function<Result<auth::Token>(const Context&, const std::string&, const auth::DeviceAuth&,
                                    const auth::Endpoints&)>
      pollMSDeviceToken;
  // Where the sign-in flows reach the providers.
  auth::Endpoints oauthEndpoints;
  // The client's OAuth token caches (none: the shared ones).
  std::shared_ptr<auth::TokenCaches> tokenCaches;
};
AccountServices defaultAccountServices();

// ---- The record ----

struct AccountManager {
  std::shared_ptr<db::DB> db;
  std::vector<db::Account> accounts;  // in configuration order
  std::vector<db::Mailbox> mailboxes;
  std::vector<config::AccountConfig> configs;
  int cursor = 0;
  AmMode mode = amModeList;

  tui::TextInput nameInput, imapHostInput, imapPortInput;
  bool imapTLS = true;
  tui::TextInput smtpHostInput, smtpPortInput;
  bool smtpTLS = true;
  tui::TextInput userInput, passInput, fromInput, syncInput;
  quill::Model sigArea;
  std::string provider = "Custom";
  AmField focusedField = amFieldLogin;
  int64_t editAccountID = 0;
  std::string editConfigID;
  int colorIdx = 0;

  config::OAuthConfig oauthCfg;
  std::string oauthBrowser;
  std::shared_ptr<auth::GoogleBrowserFlow> oauthBrowserFlow;
  bool useOAuth = false;
  bool oauthSignedIn = false;
  std::string oauthRefreshToken;
  std::string origProvider, origAuthMethod, origRefreshToken;
  bool oauthActive = false;
  bool oauthAwaitingCode = false;
  std::shared_ptr<const AuthCodeExchanger> oauthFlow;
  std::string oauthFlowURL;
  bool oauthURLCopied = false;
  tui::TextInput oauthCodeInput;
  // The running attempt: its context, its cancel function and the number
  // that its result messages carry.
  Context oauthCtx = Context::Background();
  Context::CancelFunc oauthCancel;
  uint64_t oauthAttempt = 0;

  std::string defaultConfigID;
  // The desktop and network steps this manager takes.
  AccountServices services = defaultAccountServices();

  bool busy = false;
  std::string busyMsg;
  std::string statusMsg;
  std::string discoveredFor;
  autodiscover::Discovery discoveredResult;
  bool discoveredFrom = false;
  AmField invalidField = amFieldLogin;
  bool hasInvalidField = false;

  // ---- State, dispatch and status band ----
  void setData(std::vector<db::Account> accts, std::vector<db::Mailbox> mbs, std::string defaultID,
               std::vector<config::AccountConfig> cfgs, config::OAuthConfig oauth);
  void focusConfigID(std::string_view id);
  const db::Account* selectedAccount() const;
  std::optional<config::AccountConfig> configForAccount(const db::Account& a) const;

  struct UpdateResult;
  UpdateResult Update(const tui::Msg& msg, const KeyMap& keys) const;
  std::string View(int width, int height, const Styles& styles) const;

  std::string statusForeground(const ManagerChrome& c) const;
  bool statusIsFailure(const ManagerChrome& c) const;
  // A failure wraps onto up to maxLines lines (the last one cut) so that a
  // server's answer is read whole.
  std::string renderStatusBar(int width, const ManagerChrome& c, int maxLines = 1) const;
  std::string redactSensitive(std::string_view text) const;
  std::string redactSensitiveWithAccounts(std::string_view text,
                                          const std::vector<config::AccountConfig>& extra) const;

  // ---- The form model ----
  bool googleOAuthDisabled() const;
  bool providerSupportsOAuth() const;
  bool oauthInUse() const { return providerSupportsOAuth() && useOAuth; }
  bool pausedGoogleOAuthAccount() const;
  bool keepsPausedGoogleOAuth() const;
  std::string userFieldLabel() const;
  bool canFocus(AmField f) const;
  bool focusedIsTextInput() const;
  void focusField(AmField f);
  void advanceField(int step);
  bool formNavMatches(const tui::KeyMsg& k, const tui::Binding& b) const;
  void populateFormFrom(const config::AccountConfig& cfg);
  config::AccountConfig buildCfg() const;
  void setProvider(const std::string& name);
  void resetForm();

  // ---- Validation ----
  FormFailure validateForm(const config::AccountConfig& cfg) const;
  std::string duplicateNameWarning(const config::AccountConfig& cfg) const;
  void rejectField(const FormFailure& f);
  void clearInvalidField() { hasInvalidField = false; }

  // ---- Save, connection test, server lookup, password dialog ----
  tui::Cmd submitForm();
  tui::Cmd testForm();
  tui::Cmd startDiscovery(bool automatic);
  void applyDiscovery(const ServersDiscoveredMsg& msg);
  void clearDiscoveredSettings();
  bool hostRowsEmpty() const;
  tui::Cmd startPasswordDialog();
  void applyPasswordDialog(const std::string& secret, const std::optional<Error>& err);
  void applyTested(const AccountTestedMsg& msg);

  // ---- OAuth sign-in ----
  tui::Cmd startOAuthSignIn();
  tui::Cmd startGoogleBrowserSignIn();
  tui::Cmd googleBrowserReady(const GoogleBrowserReadyMsg& msg);
  void enableGoogleManualEntry();
  tui::Cmd startAuthCodeFlow();
  tui::Cmd submitOAuthCode();
  void cancelOAuth();
  tui::Cmd handleOAuthResult(const tui::Msg& msg, bool& handled);
  std::string oauthClientID() const;
  std::string oauthVendor() const;
  bool oauthDeviceCapable() const;

  // ---- Keys ----
  UpdateResult updateForm(const tui::Msg& msg, const KeyMap& keys) const;
  tui::Cmd updateFocusedInput(const tui::Msg& msg);

  // ---- Drawing ----
  std::string viewForm(int width, int height, const ManagerChrome& c) const;

  // ---- The account list ----
  UpdateResult updateList(const tui::Msg& msg, const KeyMap& keys) const;
  UpdateResult moveSelected(int step) const;
  UpdateResult setSelectedDefault() const;
  std::vector<std::string> orderedConfigIDs() const;
  UpdateResult updateConfirmDelete(const tui::Msg& msg, const KeyMap& keys) const;
  std::string viewList(int width, int height, const ManagerChrome& c, const Styles& styles) const;
  std::string viewConfirmDelete(int width, const ManagerChrome& c) const;
};

struct AccountManager::UpdateResult {
  AccountManager manager;
  tui::Cmd cmd;
  bool closed = false;
};

AccountManager NewAccountManager(std::shared_ptr<db::DB> store);

// ---- Commands ----

tui::Cmd saveAccountCmd(config::AccountConfig cfg, int64_t editID, std::string color, auth::TokenSource tokens);
tui::Cmd testAccountCmd(config::AccountConfig cfg, auth::TokenSource tokens);
tui::Cmd discoverServersCmd(const AccountServices& services, std::string address, bool automatic);
tui::Cmd deleteAccountCmd(int64_t accountID, std::string configID, std::string name);
// Starts the browser command (or xdg-open) with the address as its one
// argument: an error when it cannot start or exits with failure within
// two seconds; a browser still running then counts as opened.
Status launchSignInBrowser(const Context& ctx, const std::string& browser, const std::string& url);
std::string googleSignInError(const Error& err);
void forgetOAuthToken(const AccountServices& services, std::string_view provider, const std::string& sessionKey);
// "host:port TLS" style summary of a card.
std::string compactServer(std::string_view host, int64_t port, bool tls, std::string_view label);

// Every secret the configuration and the extras hold, whatever its length,
// replaced by "[redacted]" (longest first).
std::string redactAllSecrets(std::string_view text, const config::Config& cfg);

// ---- The client's side ----

// The form's own results (test, lookup, password dialog).
void addAccountManagerRoutes(MsgRoutes& r);
// Adds the account manager's body to the overlay renderer.
void addAccountOverlay(ClientWiring& wiring);

}  // namespace lp::ui
