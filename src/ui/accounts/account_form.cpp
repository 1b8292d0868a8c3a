// The account form's model: provider presets, the colour palette, which
// rows take the focus, filling the form from an account and building one
// back, and the validation rules run before a save or a test.
#include <algorithm>
#include <charconv>
#include <map>

#include "base/strings.h"
#include "base/utf8.h"
#include "mime/address.h"
#include "ui/accounts/account_manager.h"
#include "ui/accounts/account_text.h"
#include "ui/list/list_record.h"
#include "ui/model/keymap.h"

namespace lp::ui {

using namespace accounts_text;

// ---- Presets and colours ----

const std::vector<std::string>& providerNames() {
  // "Custom" is the one name here without an entry in presetFor; the rest must be spelled exactly
  // as the keys there.
  static const std::vector<std::string> names{"Custom", "Gmail", "Outlook", "Yahoo", "iCloud"};
  return names;
}

// The map is static, so the returned pointer stays valid after the call. Null means the servers
// are the user's to fill in; the match is case-sensitive, so "gmail" gives null as "Custom" does.
const ProviderPreset* presetFor(std::string_view provider) {
  static const std::map<std::string, ProviderPreset, std::less<>> presets{
      {"Gmail", {{"imap.gmail.com", 993, true, "smtp.gmail.com", 587, true}, "App password"}},
      {"Outlook", {{"outlook.office365.com", 993, true, "smtp.office365.com", 587, true}, "M365 app password (rare)"}},
      {"Yahoo", {{"imap.mail.yahoo.com", 993, true, "smtp.mail.yahoo.com", 587, true}, "App password"}},
      {"iCloud", {{"imap.mail.me.com", 993, true, "smtp.mail.me.com", 587, true}, "App-specific password"}},
  };
  auto it = presets.find(provider);
  return it == presets.end() ? nullptr : &it->second;
}

std::string providerCompany(std::string_view provider) {
  if (provider == "Gmail") return "Google";
  if (provider == "Outlook") return "Microsoft";
  if (provider == "Yahoo") return "Yahoo";
  if (provider == "iCloud") return "Apple";
  return "";
}

const std::vector<AccountColorChoice>& accountColors() {
  static const std::vector<AccountColorChoice> colors{
      {"None", ""},           {"Blue", "#89b4fa"},      {"Green", "#a6e3a1"},     {"Red", "#f38ba8"},
      {"Purple", "#cba6f7"},  {"Orange", "#fab387"},    {"Teal", "#94e2d5"},      {"Pink", "#f5c2e7"},
      {"Yellow", "#f9e2af"},  {"Cyan", "#89dceb"},      {"Lavender", "#b4befe"},  {"Coral", "#eba0ac"},
      {"Mint", "#a6e3a1"},    {"Rosewater", "#f5e0dc"}, {"Flamingo", "#f2cdcd"},  {"Peach", "#fab387"},
      {"Maroon", "#eba0ac"},  {"Mauve", "#cba6f7"},     {"Sapphire", "#74c7ec"},  {"Sky", "#89dceb"},
      {"Crimson", "#ff3366"}, {"Electric Blue", "#3b82ff"}, {"Vivid Violet", "#8b5cf6"}, {"Emerald", "#00d084"},
      {"Hot Pink", "#ff4fd8"}, {"Aqua", "#00e5ff"},     {"Amber", "#ffb000"},     {"Lime", "#7CFC00"},
  };
  return colors;
}

// Some colours appear under two names, and the first one wins: "#a6e3a1" gives 2, Green, although
// Mint has the same value. A value not in the palette gives 0, the entry None.
int colorIndexForHex(std::string_view hex) {
  const auto& c = accountColors();
  for (size_t i = 0; i < c.size(); ++i) {
    if (c[i].hex == hex) return static_cast<int>(i);
  }
  return 0;
}

// ---- Rules of the form's state ----

bool AccountManager::googleOAuthDisabled() const { return provider == "Gmail" && oauthCfg.GoogleDisabled; }

bool AccountManager::providerSupportsOAuth() const {
  return (provider == "Gmail" && !googleOAuthDisabled()) || provider == "Outlook";
}

namespace {

// Only a starting choice. For Gmail it is true even while Google sign-in is switched off, because
// buildCfg asks providerSupportsOAuth as well before it uses the choice.
bool defaultUseOAuth(std::string_view provider, const config::OAuthConfig& o) {
  if (provider == "Gmail") return true;
  if (provider == "Outlook") return !o.MSClientID.empty();
  return false;
}

// A stored port of 0 is shown as an empty row, which buildCfg then reads as the default, 993 or
// 587.
std::string portFieldValue(int64_t port) { return port == 0 ? "" : std::to_string(port); }

bool isPreset(std::string_view provider) { return presetFor(provider) != nullptr; }

}  // namespace

// True for an account that was loaded as Gmail with OAuth while Google sign-in is now switched
// off, as long as the form still says Gmail and still holds the token.
bool AccountManager::pausedGoogleOAuthAccount() const {
  return googleOAuthDisabled() && origProvider == "Gmail" && origAuthMethod == "oauth2" && !oauthRefreshToken.empty();
}

// Typing a password is the way out of the paused state: buildCfg then saves a password account and
// drops the token.
bool AccountManager::keepsPausedGoogleOAuth() const {
  return pausedGoogleOAuthAccount() && TrimSpace(passInput.Value()).empty();
}

std::string AccountManager::userFieldLabel() const { return isPreset(provider) ? "Email" : "Email / login"; }

bool AccountManager::canFocus(AmField f) const {
  switch (f) {
    case amFieldIMAPHost:
    case amFieldIMAPPort:
    case amFieldIMAPTLS:
    case amFieldSMTPHost:
    case amFieldSMTPPort:
    // A preset's servers are fixed, and buildCfg overwrites these six values with them, so editing
    // the rows would have no effect.
    case amFieldSMTPTLS: return provider == "Custom";
    case amFieldAuth: return providerSupportsOAuth();
    // The password and sign-in rows exclude each other, and the code row joins the sign-in row
    // only while a code is awaited.
    case amFieldPassword: return !oauthInUse();
    case amFieldSignIn: return oauthInUse();
    case amFieldCode: return oauthInUse() && oauthAwaitingCode;
    default: return f >= amFieldLogin && f < amFieldCount;
  }
}

// formNavMatches relies on this: on a row listed here a printable key may act as a navigation key,
// while on the others it has to reach the text.
bool AccountManager::focusedIsTextInput() const {
  switch (focusedField) {
    case amFieldProvider:
    case amFieldColor:
    case amFieldIMAPTLS:
    case amFieldSMTPTLS:
    case amFieldAuth:
    case amFieldSignIn: return false;
    default: return true;
  }
}

// All inputs are blurred before one is focused, so no two take typing at once; for a toggle or a
// choice row all of them stay blurred. canFocus is not asked here; advanceField does that before
// it calls.
void AccountManager::focusField(AmField f) {
  focusedField = f;
  for (tui::TextInput* in : {&userInput, &nameInput, &imapHostInput, &imapPortInput, &smtpHostInput, &smtpPortInput,
                             &passInput, &oauthCodeInput, &fromInput, &syncInput})
    in->Blur();
  sigArea.Blur();
  switch (f) {
    case amFieldLogin: (void)userInput.Focus(); break;
    case amFieldName: (void)nameInput.Focus(); break;
    case amFieldIMAPHost: (void)imapHostInput.Focus(); break;
    case amFieldIMAPPort: (void)imapPortInput.Focus(); break;
    case amFieldSMTPHost: (void)smtpHostInput.Focus(); break;
    case amFieldSMTPPort: (void)smtpPortInput.Focus(); break;
    case amFieldPassword: (void)passInput.Focus(); break;
    case amFieldCode: (void)oauthCodeInput.Focus(); break;
    case amFieldFrom: (void)fromInput.Focus(); break;
    case amFieldSignature: sigArea.Focus(); break;
    case amFieldRefresh: (void)syncInput.Focus(); break;
    default: break;
  }
  // A row is entered with its cursor after its text: a position kept from an
  // earlier value (a preset's port replaced under it) would put typing in
  // the middle.
  for (tui::TextInput* in : {&userInput, &nameInput, &imapHostInput, &imapPortInput, &smtpHostInput, &smtpPortInput,
                             &passInput, &oauthCodeInput, &fromInput, &syncInput})
    if (in->Focused()) in->CursorEnd();
}

// The sign of step gives the direction. It must not be 0, since the search would then never leave
// a row that cannot take the focus.
void AccountManager::advanceField(int step) {
  int candidate = focusedField + step;
  while (candidate >= 0 && candidate < amFieldCount && !canFocus(static_cast<AmField>(candidate))) candidate += step;
  // Past either end the focus stays where it was; there is no wrapping round.
  if (candidate < 0 || candidate >= amFieldCount) return;
  focusField(static_cast<AmField>(candidate));
}

bool AccountManager::formNavMatches(const tui::KeyMsg& k, const tui::Binding& b) const {
  if (k.Type == tui::KeyType::kRunes && focusedIsTextInput()) return false;
  return keyMatches(k, b);
}

void AccountManager::populateFormFrom(const config::AccountConfig& cfg) {
  // A provider without a preset becomes "Custom", which keeps its stored servers editable and
  // stops buildCfg from replacing them.
  provider = isPreset(cfg.Provider) ? cfg.Provider : "Custom";
  editConfigID = cfg.ID;
  nameInput.SetValue(cfg.Name);
  imapHostInput.SetValue(cfg.IMAPHost);
  imapPortInput.SetValue(portFieldValue(cfg.IMAPPort));
  imapTLS = cfg.IMAPTLS;
  smtpHostInput.SetValue(cfg.SMTPHost);
  smtpPortInput.SetValue(portFieldValue(cfg.SMTPPort));
  smtpTLS = cfg.SMTPTLS;
  userInput.SetValue(cfg.User);
  passInput.SetValue(cfg.Password);
  fromInput.SetValue(cfg.From);
  syncInput.SetValue(std::to_string(cfg.SyncMinutes));
  sigArea.SetValue(cfg.Signature);
  useOAuth = cfg.AuthMethod == "oauth2";
  oauthRefreshToken = cfg.RefreshToken;
  // Signed in means no more than that a refresh token is held; nothing is asked of the provider.
  oauthSignedIn = !oauthRefreshToken.empty();
  oauthAwaitingCode = false;
  // The form keeps what was loaded so that setProvider can restore it. The provider is the name
  // settled above, not cfg.Provider, because setProvider compares it with the names the form uses.
  origProvider = provider;
  origAuthMethod = cfg.AuthMethod;
  origRefreshToken = cfg.RefreshToken;
}

config::AccountConfig AccountManager::buildCfg() const {
  config::AccountConfig c;
  c.ID = editConfigID;
  c.Name = TrimSpace(nameInput.Value());
  c.Provider = provider;
  c.IMAPHost = TrimSpace(imapHostInput.Value());
  // An empty row gives 993, and text that is no number gives 0, which validateAccountForConnect
  // refuses as out of range.
  c.IMAPPort = parsePort(imapPortInput.Value(), 993).value_or(0);
  c.IMAPTLS = imapTLS;
  c.SMTPHost = TrimSpace(smtpHostInput.Value());
  c.SMTPPort = parsePort(smtpPortInput.Value(), 587).value_or(0);
  c.SMTPTLS = smtpTLS;
  // The preset wins over whatever the server rows still hold from an earlier provider.
  if (const ProviderPreset* p = presetFor(provider)) {
    c.IMAPHost = p->Servers.IMAPHost;
    c.IMAPPort = p->Servers.IMAPPort;
    c.IMAPTLS = p->Servers.IMAPTLS;
    c.SMTPHost = p->Servers.SMTPHost;
    c.SMTPPort = p->Servers.SMTPPort;
    c.SMTPTLS = p->Servers.SMTPTLS;
  }
  c.User = TrimSpace(userInput.Value());
  // Taken as typed, unlike the other fields, because spaces may be part of a password.
  c.Password = passInput.Value();
  c.From = TrimSpace(fromInput.Value());
  c.SyncMinutes = parseSyncMinutes(syncInput.Value()).value_or(0);
  c.Signature = TrimSpace(sigArea.Value());
  // This case has to come first. With Google sign-in off, providerSupportsOAuth is false, so the
  // account would otherwise reach the last branch and lose its token on a mere change of name.
  if (keepsPausedGoogleOAuth()) {
    c.AuthMethod = "oauth2";
    c.RefreshToken = oauthRefreshToken;
    c.Password.clear();
  } else if (providerSupportsOAuth() && useOAuth && !oauthRefreshToken.empty()) {
    // Reached only with a token in hand. Choosing OAuth without having signed in falls to the
    // password branch, where an empty password makes validation ask for the sign-in.
    c.AuthMethod = "oauth2";
    c.RefreshToken = oauthRefreshToken;
    c.Password.clear();
    if (provider == "Outlook") {
      c.ClientID = oauthCfg.MSClientID;
    } else {
      c.ClientID = oauthCfg.GoogleClientID;
      c.ClientSecret = oauthCfg.GoogleClientSecret;
    }
  } else {
    c.AuthMethod = "password";
    c.RefreshToken.clear();
  }
  return c;
}

void AccountManager::setProvider(const std::string& name) {
  provider = name;
  // Runs before the token fields are set, so the values below are the ones that stay.
  cancelOAuth();
  // Going from Gmail to Yahoo and back restores the loaded method and token, since switching never
  // touches the orig values. For a new account origProvider is empty and the defaults apply.
  if (name == origProvider) {
    useOAuth = origAuthMethod == "oauth2";
    oauthRefreshToken = origRefreshToken;
    oauthSignedIn = !oauthRefreshToken.empty();
  } else {
    // A token belongs to the provider that issued it; if it were kept, buildCfg could save a
    // Google token in an Outlook account.
    oauthSignedIn = false;
    oauthRefreshToken.clear();
    useOAuth = defaultUseOAuth(name, oauthCfg);
  }
}

void AccountManager::resetForm() {
  editConfigID.clear();
  discoveredFor.clear();
  discoveredResult = {};
  discoveredFrom = false;
  provider = "Custom";
  colorIdx = 0;
  for (tui::TextInput* in : {&nameInput, &imapHostInput, &smtpHostInput, &userInput, &passInput, &fromInput}) {
    in->SetValue("");
    in->CursorStart();
  }
  // The same ports that parsePort falls back to in buildCfg, so clearing a row and leaving it
  // alone give the same account.
  imapPortInput.SetValue("993");
  smtpPortInput.SetValue("587");
  imapTLS = smtpTLS = true;
  sigArea.SetValue("");
  syncInput.SetValue("0");
  cancelOAuth();
  oauthSignedIn = false;
  oauthRefreshToken.clear();
  // With no original provider, setProvider treats each choice as a new one and
  // pausedGoogleOAuthAccount is false.
  origProvider.clear();
  origAuthMethod.clear();
  origRefreshToken.clear();
  useOAuth = defaultUseOAuth("Custom", oauthCfg);
  statusMsg.clear();
  busyMsg.clear();
  busy = false;
  hasInvalidField = false;
}

// ---- Validation ----

namespace {

std::optional<int64_t> parseInt(std::string_view t) {
  if (t.empty()) return std::nullopt;
  // from_chars takes a minus sign but no plus, so the plus is removed by hand. The second test
  // keeps "+-5" from being read as -5.
  if (t.front() == '+') {
    t.remove_prefix(1);
    if (t.empty() || t.front() == '-' || t.front() == '+') return std::nullopt;
  }
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be used up, so "993x" fails, and so does a number too large for 64 bits.
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

// Checks the form of the number and not its range: "70000" is returned as it is and refused later
// by validateAccountForConnect.
std::optional<int64_t> parsePort(std::string_view text, int64_t def) {
  std::string t = TrimSpace(text);
  if (t.empty()) return def;
  return parseInt(t);
}

std::optional<int64_t> parseSyncMinutes(std::string_view text) {
  std::string t = TrimSpace(text);
  if (t.empty()) return 0;
  auto v = parseInt(t);
  // -1 is the lowest valid value and stands for manual refresh; "-2" is refused, and an empty row
  // counts as 0.
  if (!v || *v < -1) return std::nullopt;
  return v;
}

bool isEmailAddress(std::string_view text) {
  auto list = mime::ParseAddressList(text);
  // Exactly one address: a list of two fails just as text that does not parse does.
  return list && list->size() == 1;
}

std::string hostFormatError(std::string_view label, std::string_view host) {
  std::string l(label);
  // The order picks the message. A URL also contains slashes and a colon, so it has to be
  // recognised before the path and port tests.
  if (host.find("://") != std::string_view::npos) return l + " IS A HOSTNAME, NOT A URL";
  if (host.find_first_of(" \t") != std::string_view::npos) return l + " CANNOT CONTAIN SPACES";
  if (host.find_first_of("/\\") != std::string_view::npos) return l + " IS A HOSTNAME, NOT A PATH";
  if (host.find('@') != std::string_view::npos) return l + " IS A HOSTNAME, NOT AN EMAIL ADDRESS";
  // An IPv6 literal in brackets is full of colons and still passes; "host:993" does not.
  if (host.find(':') != std::string_view::npos && !(host.starts_with("[") && host.ends_with("]")))
    return l + " TAKES NO PORT — USE THE PORT FIELD";
  return "";
}

std::string hashForAtError(std::string_view label, std::string_view text) {
  if (text.find('@') != std::string_view::npos) return "";
  // Only a # with text on both sides and a dot after it is reported: "user#mail.test" is, while
  // "team#1" may be a real login name.
  size_t h = text.rfind('#');
  if (h == std::string_view::npos || h == 0 || h + 1 == text.size()) return "";
  if (text.substr(h + 1).find('.') == std::string_view::npos) return "";
  return std::string(label) + " HAS # WHERE @ BELONGS";
}

// Stops at the first failure, so the order of the tests decides which row rejectField sends the
// user to. An empty result means that all of them passed.
FormFailure validateAccountForConnect(const config::AccountConfig& c) {
  if (c.Name.empty()) return {amFieldName, "NAME IS REQUIRED"};
  if (c.IMAPHost.empty()) return {amFieldIMAPHost, "IMAP HOST IS REQUIRED"};
  if (auto e = hostFormatError("IMAP HOST", c.IMAPHost); !e.empty()) return {amFieldIMAPHost, e};
  if (c.SMTPHost.empty()) return {amFieldSMTPHost, "SMTP HOST IS REQUIRED"};
  if (auto e = hostFormatError("SMTP HOST", c.SMTPHost); !e.empty()) return {amFieldSMTPHost, e};
  bool preset = isPreset(c.Provider);
  std::string label = preset ? "EMAIL" : "EMAIL / LOGIN";
  if (c.User.empty()) return {amFieldLogin, label + " IS REQUIRED"};
  if (auto e = hashForAtError(label, c.User); !e.empty()) return {amFieldLogin, e};
  bool userIsAddress = isEmailAddress(c.User);
  if (preset && !userIsAddress) return {amFieldLogin, "EMAIL MUST BE A FULL ADDRESS, LIKE YOU@EXAMPLE.COM"};
  if (c.IMAPPort < 1 || c.IMAPPort > 65535) return {amFieldIMAPPort, "IMAP PORT MUST BE 1-65535"};
  if (c.SMTPPort < 1 || c.SMTPPort > 65535) return {amFieldSMTPPort, "SMTP PORT MUST BE 1-65535"};
  // Either credential is enough, so a paused Google account passes here on its token alone.
  if ((c.Provider == "Gmail" || c.Provider == "Outlook") && c.Password.empty() && c.RefreshToken.empty()) {
    std::string vendor = c.Provider == "Outlook" ? "MICROSOFT" : "GOOGLE";
    return {amFieldAuth, "SIGN IN WITH " + vendor + " (CTRL+O) OR ENTER AN APP PASSWORD"};
  }
  if (!removeSpace(c.From).empty()) {
    if (auto e = hashForAtError("FROM", c.From); !e.empty()) return {amFieldFrom, e};
    if (!isEmailAddress(c.From)) return {amFieldFrom, "FROM NEEDS AN EMAIL ADDRESS, LIKE NAME <YOU@EXAMPLE.COM>"};
  }
  // Without a From the login has to serve as the sender's address, so only a login that is no
  // address makes From compulsory.
  if (c.From.empty() && !userIsAddress) return {amFieldFrom, "FROM ADDRESS IS REQUIRED WHEN THE LOGIN IS NOT AN ADDRESS"};
  return {};
}

FormFailure AccountManager::validateForm(const config::AccountConfig& cfg) const {
  // The raw text is read again because buildCfg has already turned unreadable text into 0. For the
  // refresh interval 0 is a valid choice, so a typing error would otherwise be saved as push.
  if (!parsePort(imapPortInput.Value(), 993)) return {amFieldIMAPPort, "IMAP PORT MUST BE A NUMBER"};
  if (!parsePort(smtpPortInput.Value(), 587)) return {amFieldSMTPPort, "SMTP PORT MUST BE A NUMBER"};
  if (!parseSyncMinutes(syncInput.Value()))
    return {amFieldRefresh, "REFRESH MUST BE -1 (MANUAL), 0 (PUSH), OR MINUTES"};
  FormFailure f = validateAccountForConnect(cfg);
  // While Google sign-in is off the auth row cannot take the focus, so the failure moves to the
  // password row with a message that fits it.
  if (!f.ok() && f.field == amFieldAuth && googleOAuthDisabled()) return {amFieldPassword, "ENTER A GOOGLE APP PASSWORD"};
  return f;
}

std::string AccountManager::duplicateNameWarning(const config::AccountConfig& cfg) const {
  std::string name = TrimSpace(cfg.Name);
  if (name.empty()) return "";
  std::string folded = ToLowerUnicode(name);
  for (const auto& c : configs) {
    // The account's own id is skipped, or saving it unchanged would warn about itself. Names are
    // compared without regard to case or outer spaces, so "Work" and " work" clash.
    if (c.ID != cfg.ID && ToLowerUnicode(TrimSpace(c.Name)) == folded)
      return "NOTE: ANOTHER ACCOUNT IS ALSO NAMED " + ToUpperASCII(name);
  }
  return "";
}

void AccountManager::rejectField(const FormFailure& f) {
  statusMsg = f.message;
  invalidField = f.field;
  // invalidField means something only while this flag is set; resetForm clears the flag and leaves
  // the field as it was.
  hasInvalidField = true;
  focusField(f.field);
}

}  // namespace lp::ui
