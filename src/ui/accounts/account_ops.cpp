// The form's actions that reach outside it: saving (connect and list the
// folders first), the connection test, server lookup from the address and
// the graphical password dialog, with their result cases in the switch.
#include <fmt/format.h>

#include "base/ignore.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "imap/client.h"
#include "mailapp/connection_check.h"
#include "passprompt/passprompt.h"
#include "ui/accounts/account_manager.h"
#include "ui/accounts/account_text.h"
#include "ui/list/list_record.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/model/routes.h"

namespace lp::ui {

using namespace accounts_text;

namespace {

using namespace std::chrono_literals;

// One budget for a whole command, not per step: connectAndList spends it on connecting and listing
// together, and testAccountCmd on both servers.
constexpr auto kConnectLimit = 20s;
constexpr auto kLookupLimit = 10s;

// Connects, lists the folders and closes again.
Result<std::vector<imap::MailboxInfo>> connectAndList(const config::AccountConfig& cfg,
                                                      const auth::TokenSource& tokens) {
  // The deadline starts here, when the command runs. If connecting takes 12 s, the listing has 8 s
  // left.
  Context ctx = Context::Background().WithTimeout(kConnectLimit);
  auto client = std::make_unique<imap::Client>(cfg, nullptr, tokens);
  if (auto st = client->Connect(ctx); !st) return FailWrap("IMAP connect failed", st.error());
  auto list = client->ListMailboxes(ctx);
  // Closing comes before the check of list, so the connection is closed whether or not the listing
  // worked.
  LP_IGNORE(client->Close(), "the result is what counts; the logout is best effort");
  if (!list) return FailWrap("list mailboxes", list.error());
  return std::move(*list);
}

// The word for a server's encryption in the status line. For SMTP, port 465 reads "TLS" whatever
// the flag says; on 587 the flag gives "STARTTLS", and without it "NO TLS". For IMAP the port
// plays no part, and a cleared flag reads "STARTTLS".
std::string tlsWord(bool tls, int64_t port, bool smtp) {
  if (smtp) return tls ? (port == 465 ? "TLS" : "STARTTLS") : (port == 465 ? "TLS" : "NO TLS");
  return tls ? "TLS" : "STARTTLS";
}

}  // namespace

// Runs connectAndList and packs its result into an AccountSavedMsg; nothing is stored here. The
// arguments are moved into the closure, so the form may change while the command runs.
tui::Cmd saveAccountCmd(config::AccountConfig cfg, int64_t editID, std::string color, auth::TokenSource tokens) {
  return [cfg = std::move(cfg), editID, color = std::move(color), tokens = std::move(tokens)] {
    AccountSavedMsg out;
    out.AccountCfg = cfg;
    auto list = connectAndList(cfg, tokens);
    // On failure the message carries the configuration and the error only; EditID, Color and
    // MailboxInfo keep their defaults.
    if (!list) {
      out.Err = list.error();
      return tui::Msg(out);
    }
    out.EditID = editID;
    out.Color = color;
    for (auto& info : *list) {
      db::Mailbox mb;
      mb.Name = info.Name;
      mb.Delimiter = info.Delimiter;
      mb.Flags = info.Flags;
      out.MailboxInfo.push_back(std::move(mb));
    }
    return tui::Msg(out);
  };
}

// Both servers under one deadline: the IMAP side signs in and lists the
// folders, the submission side signs in as a send would; the error names the
// side that failed ("IMAP connect failed: ", "SMTP connect failed: ").
tui::Cmd testAccountCmd(config::AccountConfig cfg, auth::TokenSource tokens) {
  return [cfg = std::move(cfg), tokens = std::move(tokens)] {
    AccountTestedMsg out;
    mailapp::ConnectionCheck check =
        mailapp::CheckConnection(Context::Background().WithTimeout(kConnectLimit), cfg, tokens);
    // Copied even when the check failed; applyTested shows the count only if Err is unset.
    out.MailboxCount = check.MailboxCount;
    out.Err = std::move(check.Err);
    return tui::Msg(out);
  };
}

tui::Cmd discoverServersCmd(const AccountServices& services, std::string address, bool automatic) {
  // Copied out so that the closure holds no reference to services, which it could outlive.
  auto discover = services.discover;
  return [address = std::move(address), automatic, discover] {
    ServersDiscoveredMsg out;
    // The address travels back with the answer, so that applyDiscovery can tell whether the login
    // row still holds it.
    out.Email = address;
    out.Auto = automatic;
    auto r = discover(Context::Background().WithTimeout(kLookupLimit), address);
    if (r) out.Result = *r;
    else out.Err = r.error();
    return tui::Msg(out);
  };
}

namespace {

// The configuration the form describes when it passes validation; the
// failure is shown on its row otherwise.
std::optional<config::AccountConfig> validatedCfg(AccountManager& am) {
  config::AccountConfig cfg = am.buildCfg();
  FormFailure f = am.validateForm(cfg);
  if (!f.ok()) {
    am.rejectField(f);
    return std::nullopt;
  }
  // Removes the mark an earlier rejected attempt left on a row.
  am.clearInvalidField();
  return cfg;
}

}  // namespace

// Validates first: a rejected form returns an empty command with busy untouched. Otherwise busy is
// set before the command is handed out, so the form shows the wait from the start.
tui::Cmd AccountManager::submitForm() {
  auto built = validatedCfg(*this);
  if (!built) return {};
  config::AccountConfig cfg = std::move(*built);
  std::string color = accountColors()[colorIdx].hex;
  busy = true;
  busyMsg = "CONNECTING TO IMAP...";
  // A duplicate name is only warned about; the save goes ahead.
  statusMsg = duplicateNameWarning(cfg);
  return saveAccountCmd(std::move(cfg), editAccountID, std::move(color), auth::TokenSource{services.tokenCaches, {}});
}

// Takes the same validated configuration as submitForm but only tries it out. The answer returns
// as an AccountTestedMsg to applyTested, which ends the busy state set here.
tui::Cmd AccountManager::testForm() {
  auto built = validatedCfg(*this);
  if (!built) return {};
  busy = true;
  busyMsg = "TESTING ACCOUNT...";
  statusMsg.clear();
  return testAccountCmd(std::move(*built), auth::TokenSource{services.tokenCaches, {}});
}

void AccountManager::applyTested(const AccountTestedMsg& msg) {
  busy = false;
  busyMsg.clear();
  // Error text passes through redactSensitive before it reaches the screen.
  if (msg.Err) statusMsg = "TEST FAILED: " + redactSensitive(msg.Err->text());
  else statusMsg = fmt::format("CONNECTED: {} MAILBOXES", msg.MailboxCount);
}

// Only the host rows count, as the port and TLS rows hold defaults even in an untouched form. One
// typed host is enough to make this false.
bool AccountManager::hostRowsEmpty() const {
  return TrimSpace(imapHostInput.Value()).empty() && TrimSpace(smtpHostInput.Value()).empty();
}

// Starts a lookup for the login row's address. An automatic call that cannot proceed returns
// silently; one the user asked for explains why in the status.
tui::Cmd AccountManager::startDiscovery(bool automatic) {
  std::string address = removeSpace(userInput.Value());
  if (provider != "Custom") {
    if (!automatic) statusMsg = "SERVER LOOKUP IS FOR CUSTOM ACCOUNTS — THIS PROVIDER'S SERVERS ARE BUILT IN";
    return {};
  }
  if (!isEmailAddress(address)) {
    if (!automatic) statusMsg = "ENTER AN EMAIL ADDRESS IN THE EMAIL / LOGIN ROW TO LOOK UP ITS SERVERS";
    return {};
  }
  // An automatic lookup neither repeats for the same address nor competes with hosts already
  // typed. A requested one skips both tests.
  if (automatic && (address == discoveredFor || !hostRowsEmpty())) return {};
  // Set before the answer arrives, so a second automatic call for this address stops at the test
  // above. It also tells clearDiscoveredSettings that there is something to undo.
  discoveredFor = address;
  statusMsg = "LOOKING UP SERVERS FOR " + address + "…";
  return discoverServersCmd(services, address, automatic);
}

void AccountManager::applyDiscovery(const ServersDiscoveredMsg& msg) {
  if (mode != amModeAdd && mode != amModeEdit) return;
  // The address was edited while the lookup ran, so this answer belongs to another one.
  if (TrimSpace(userInput.Value()) != msg.Email) return;
  // Tested again because the user may have typed a host or picked a provider since startDiscovery.
  // Only the lookup's own waiting text is cleared; other messages stay.
  if (msg.Auto && (provider != "Custom" || !hostRowsEmpty())) {
    if (statusMsg.starts_with("LOOKING UP SERVERS")) statusMsg.clear();
    return;
  }
  size_t at = msg.Email.rfind('@');
  std::string domain = at == std::string::npos ? msg.Email : msg.Email.substr(at + 1);
  if (msg.Err) {
    // Matched by exact text, so rewording that error where it is raised would turn this case into
    // a plain lookup failure.
    if (msg.Err->text() == "no server settings published")
      statusMsg = "NO SERVER SETTINGS PUBLISHED FOR " + domain + " — ENTER THEM BELOW";
    else statusMsg = "SERVER LOOKUP FAILED: " + redactSensitiveWithAccounts(msg.Err->text(), {});
    return;
  }
  const autodiscover::Discovery& r = msg.Result;
  // A known provider is selected by name, and the host rows are not filled from the answer.
  if (!r.Preset.empty()) {
    discoveredResult = r;
    setProvider(r.Preset);
    statusMsg = fmt::format("FOUND: {} IS HOSTED BY {} — USING {} SETTINGS", domain,
                            ToUpperASCII(providerCompany(r.Preset)), ToUpperASCII(r.Preset));
    return;
  }
  // Kept so that clearDiscoveredSettings can later tell filled-in values from edited ones.
  discoveredResult = r;
  discoveredFrom = false;
  imapHostInput.SetValue(r.IMAPHost);
  imapPortInput.SetValue(std::to_string(r.IMAPPort));
  imapTLS = r.IMAPTLS;
  smtpHostInput.SetValue(r.SMTPHost);
  smtpPortInput.SetValue(std::to_string(r.SMTPPort));
  smtpTLS = r.SMTPTLS;
  // The band names each server's encryption, so an answer that turns TLS
  // off does not pass unseen.
  statusMsg = fmt::format("FOUND: {}:{} {} / {}:{} {}", r.IMAPHost, r.IMAPPort, tlsWord(r.IMAPTLS, r.IMAPPort, false),
                          r.SMTPHost, r.SMTPPort, tlsWord(r.SMTPTLS, r.SMTPPort, true));
  if (!r.Username.empty()) {
    userInput.SetValue(r.Username);
    if (TrimSpace(fromInput.Value()).empty()) {
      fromInput.SetValue(msg.Email);
      discoveredFrom = true;
    }
    statusMsg += ", LOGIN " + r.Username;
  }
}

// Undoes a lookup row by row, resetting only what still equals the discovered value. If the lookup
// gave port 143 and the user changed it to 1143, the host is emptied but 1143 stays.
void AccountManager::clearDiscoveredSettings() {
  if (discoveredFor.empty()) return;
  const autodiscover::Discovery& r = discoveredResult;
  if (!r.Preset.empty()) {
    if (provider == r.Preset) setProvider("Custom");
  } else if (!r.IMAPHost.empty()) {
    if (imapHostInput.Value() == r.IMAPHost) imapHostInput.SetValue("");
    if (imapPortInput.Value() == std::to_string(r.IMAPPort)) imapPortInput.SetValue("993");
    // Only a flag still equal to the answer returns to the default of true; one the user switched
    // off after a discovered true stays off.
    if (imapTLS == r.IMAPTLS) imapTLS = true;
    if (smtpHostInput.Value() == r.SMTPHost) smtpHostInput.SetValue("");
    if (smtpPortInput.Value() == std::to_string(r.SMTPPort)) smtpPortInput.SetValue("587");
    if (smtpTLS == r.SMTPTLS) smtpTLS = true;
  }
  // Compares with discoveredFor, so it must run before that is cleared below.
  if (discoveredFrom && fromInput.Value() == discoveredFor) fromInput.SetValue("");
  discoveredFor.clear();
  discoveredResult = {};
  discoveredFrom = false;
  // These prefixes must match the texts set by startDiscovery and applyDiscovery, or a stale
  // lookup message would stay. Unrelated messages are kept.
  for (const char* p : {"LOOKING UP SERVERS", "FOUND:", "NO SERVER SETTINGS PUBLISHED", "SERVER LOOKUP FAILED"}) {
    if (statusMsg.starts_with(p)) {
      statusMsg.clear();
      break;
    }
  }
}

tui::Cmd AccountManager::startPasswordDialog() {
  if (focusedField != amFieldPassword) return {};
  if (!services.passwordDialogAvailable()) {
    statusMsg = "NO GRAPHICAL PASSWORD DIALOG HERE — TYPE THE PASSWORD IN THE FIELD";
    return {};
  }
  std::string login = TrimSpace(userInput.Value());
  std::string prompt = login.empty() ? "Account password" : "Password for " + login;
  statusMsg = "WAITING FOR THE PASSWORD DIALOG…";
  auto ask = services.askPassword;
  // The dialog is opened when the command runs, not here; its answer comes back as a
  // PasswordDialogMsg.
  return [ask, prompt] {
    PasswordDialogMsg out;
    auto r = ask("LarkPost", prompt);
    if (r) out.Secret = *r;
    else out.Err = r.error();
    return tui::Msg(out);
  };
}

void AccountManager::applyPasswordDialog(const std::string& secret, const std::optional<Error>& err) {
  // An answer that arrives after the form was left is dropped, so the secret does not land in a
  // field no longer being edited.
  if (mode != amModeAdd && mode != amModeEdit) return;
  if (err) {
    statusMsg = err->Is(passprompt::kCanceled) ? "PASSWORD ENTRY CANCELED — NOTHING CHANGED"
                                               : "PASSWORD DIALOG FAILED — TYPE THE PASSWORD IN THE FIELD";
    return;
  }
  // Only fills the field; the account is saved when the user submits the form.
  passInput.SetValue(secret);
  statusMsg = "PASSWORD SET — PRESS CTRL+S TO SAVE THE ACCOUNT";
}

void addAccountManagerRoutes(MsgRoutes& r) {
  r.on<AccountTestedMsg>([](Model& m, const AccountTestedMsg& t) { m.accountManager->applyTested(t); });
  r.on<ServersDiscoveredMsg>([](Model& m, const ServersDiscoveredMsg& d) { m.accountManager->applyDiscovery(d); });
  r.on<PasswordDialogMsg>(
      [](Model& m, const PasswordDialogMsg& p) { m.accountManager->applyPasswordDialog(p.Secret, p.Err); });
}

}  // namespace lp::ui
