// The account manager's record: construction, loading, the lookups every
// mode shares, dispatch by mode, the status band and secret redaction.
#include "ui/accounts/account_manager.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "clipboard/clipboard.h"
#include "config/keychain.h"
#include "passprompt/passprompt.h"
#include "richmail/text.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/accounts/account_text.h"
#include "ui/model/keymap.h"
#include "ui/panels/form_render.h"
#include "ui/panels/manager_chrome.h"
#include "ui/panels/text.h"
#include "ui/sync/accounts.h"
#include "ui/theme/color.h"
#include "ui/theme/styles.h"

namespace lp::ui {

namespace {

tui::TextInput newAMInput(const std::string& placeholder) {
  tui::TextInput in;
  in.placeholder = placeholder;
  in.charLimit = 256;
  in.prompt = "";
  return in;
}

quill::Model newAMSigArea() {
  quill::Model area;
  area.SetPlaceholder("signature (enter for a new line)");
  area.SetHeight(4);
  area.Blur();
  return area;
}

}  // namespace

AccountServices defaultAccountServices() {
  AccountServices s;
  s.passwordDialogAvailable = [] { return passprompt::find().has_value(); };
  s.askPassword = [](const std::string& title, const std::string& prompt) { return passprompt::Ask(title, prompt); };
  s.copyToClipboard = [](std::string_view text) { return clipboard::Copy(text); };
  s.discover = [](const Context& ctx, const std::string& address) { return autodiscover::Discover(ctx, address); };
  s.startGoogleBrowserFlow = [](const Context& ctx, std::string id, std::string secret, const auth::Endpoints& ep) {
    return auth::StartGoogleBrowserFlow(ctx, std::move(id), std::move(secret), ep);
  };
  s.startMSDeviceFlow = [](const Context& ctx, const std::string& id, const auth::Endpoints& ep) {
    return auth::StartMSDeviceFlow(ctx, id, ep);
  };
  s.pollMSDeviceToken = [](const Context& ctx, const std::string& id, const auth::DeviceAuth& da,
                           const auth::Endpoints& ep) { return auth::PollMSDeviceToken(ctx, id, da, ep); };
  return s;
}

AccountManager NewAccountManager(std::shared_ptr<db::DB> store) {
  AccountManager am;
  am.db = std::move(store);
  am.nameInput = newAMInput("display name");
  am.imapHostInput = newAMInput("imap.example.com");
  am.imapPortInput = newAMInput("993");
  am.smtpHostInput = newAMInput("smtp.example.com");
  am.smtpPortInput = newAMInput("587");
  am.userInput = newAMInput("you@example.com");
  am.passInput = newAMInput("password");
  am.passInput.echoMode = tui::EchoMode::kPassword;
  am.fromInput = newAMInput("Your Name <you@example.com>");
  am.syncInput = newAMInput("0 = push");
  am.sigArea = newAMSigArea();
  am.oauthCodeInput = newAMInput("code, or full browser redirect URL");
  // A pasted redirect URL can be far longer than the 256 characters newAMInput allows, so this
  // field gets its own limit.
  am.oauthCodeInput.charLimit = 2048;
  return am;
}

void AccountManager::setData(std::vector<db::Account> accts, std::vector<db::Mailbox> mbs, std::string defaultID,
                             std::vector<config::AccountConfig> cfgs, config::OAuthConfig oauth) {
  // Sorting reads cfgs, so it has to come before cfgs is moved into configs below.
  accounts = sortAccountsByConfigOrder(std::move(accts), cfgs);
  mailboxes = std::move(mbs);
  configs = std::move(cfgs);
  oauthCfg = std::move(oauth);
  defaultConfigID = std::move(defaultID);
  int n = static_cast<int>(accounts.size());
  // The cursor keeps its row number, not its account: with the cursor on 4 and three accounts left
  // it lands on 2. An empty list is handled apart because std::clamp needs a lower bound that does
  // not exceed the upper one, and n - 1 would be -1.
  cursor = n == 0 ? 0 : std::clamp(cursor, 0, n - 1);
}

// Returns nullptr when the list is empty or the cursor is out of range. The pointer refers into
// this record's accounts, so it must not be kept past a setData call or the life of this copy.
const db::Account* AccountManager::selectedAccount() const {
  if (cursor < 0 || cursor >= static_cast<int>(accounts.size())) return nullptr;
  return &accounts[cursor];
}

// A stored ConfigID is decisive: if no configuration carries it, the answer is nullopt and the
// name is not tried. Only an account without an ID is matched by name, and only when exactly one
// configuration has that name; two called "Work" give nullopt instead of a guess.
std::optional<config::AccountConfig> AccountManager::configForAccount(const db::Account& a) const {
  if (!a.ConfigID.empty()) {
    for (const auto& c : configs) {
      if (c.ID == a.ConfigID) return c;
    }
    return std::nullopt;
  }
  const config::AccountConfig* found = nullptr;
  int matches = 0;
  for (const auto& c : configs) {
    if (c.Name == a.Name) {
      found = &c;
      ++matches;
    }
  }
  if (matches == 1) return *found;
  return std::nullopt;
}

// Goes through configForAccount, so an account without a ConfigID can still be found by its unique
// name. An empty or unmatched id leaves the cursor where it was.
void AccountManager::focusConfigID(std::string_view id) {
  if (id.empty()) return;
  for (size_t i = 0; i < accounts.size(); ++i) {
    auto c = configForAccount(accounts[i]);
    if (c && c->ID == id) {
      cursor = static_cast<int>(i);
      return;
    }
  }
}

AccountManager::UpdateResult AccountManager::Update(const tui::Msg& msg, const KeyMap& keys) const {
  switch (mode) {
    case amModeList: return updateList(msg, keys);
    case amModeAdd:
    case amModeEdit: {
      // Taken from the old record, because the comparison below needs the field that had the focus
      // before the message was handled.
      AmField before = focusedField;
      UpdateResult r = updateForm(msg, keys);
      AccountManager& am = r.manager;
      // Leaving the login field starts a server lookup, but only while the form is still open; the
      // same message may have switched to another mode.
      if (before == amFieldLogin && am.focusedField != amFieldLogin &&
          (am.mode == amModeAdd || am.mode == amModeEdit)) {
        // Runs on the record being returned, not on *this, so that the changes the lookup makes to
        // its state are kept. Batch then carries the form's own command along with it.
        tui::Cmd lookup = am.startDiscovery(true);
        r.cmd = tui::Batch(std::move(r.cmd), std::move(lookup));
      }
      return r;
    }
    case amModeConfirmDelete: return updateConfirmDelete(msg, keys);
  }
  return {*this, {}, false};
}

std::string AccountManager::View(int width, int height, const Styles& styles) const {
  ManagerChrome c = newManagerChrome(width, styles.PlainUI, styles.Theme);
  switch (mode) {
    case amModeAdd:
    case amModeEdit: return viewForm(width, height, c);
    case amModeConfirmDelete: return viewConfirmDelete(width, c);
    default: return viewList(width, height, c, styles);
  }
}

// ---- The status band ----

namespace {

std::string upperTrimmed(std::string_view s) { return ToUpperASCII(TrimSpace(s)); }

bool startsWithAny(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes) {
    if (s.starts_with(p)) return true;
  }
  return false;
}

bool isDiscoveryRemark(std::string_view upper) {
  return startsWithAny(upper, {"LOOKING UP SERVERS", "NO SERVER SETTINGS PUBLISHED", "SERVER LOOKUP IS FOR CUSTOM",
                               "ENTER AN EMAIL ADDRESS IN THE"});
}

}  // namespace

// The colour is chosen from the opening words of the message alone, ignoring case and outer
// spaces: "Connected: 12 mailboxes" gets the success colour. Text that matches none of the listed
// openings is coloured as an error, so a new success or neutral message needs its opening added to
// one of the lists.
std::string AccountManager::statusForeground(const ManagerChrome& c) const {
  std::string s = upperTrimmed(statusMsg);
  if (startsWithAny(s, {"CONNECTED:", "SAVED:", "DELETED", "SIGNED IN", "SIGN-IN URL", "DEFAULT SENDER", "FOUND:"}))
    return c.successFg;
  if (isDiscoveryRemark(s)) return c.muted;
  return c.errorFg;
}

// Messages opening with "NOTE:" or "SERVER LOOKUP FAILED" keep the error colour but do not count
// as failures, so renderStatusBar draws them as an ordinary band instead of a wrapped pill.
bool AccountManager::statusIsFailure(const ManagerChrome& c) const {
  std::string s = upperTrimmed(statusMsg);
  return statusForeground(c) == c.errorFg && !s.starts_with("NOTE:") && !s.starts_with("SERVER LOOKUP FAILED");
}

std::string AccountManager::renderStatusBar(int width, const ManagerChrome& c, int maxLines) const {
  if (statusMsg.empty()) return "";
  // Redaction comes before wrapping and cutting, since a secret split over two lines or truncated
  // would no longer match as a whole.
  std::string text = redactSensitive(statusMsg);
  if (!statusIsFailure(c)) return statusBand(width, statusForeground(c), text, c);
  std::string fg = luminance(c.errorFg) < 0.179 ? "#ffffff" : "#000000";
  // The pill adds one space on each side of the text, and two more columns stay free for the gap:
  // a width of 80 leaves 76 for text and a pill of at most 78.
  const int room = std::max(width - 4, 1);
  const std::string wrapped = tui::Wrap(text, room);
  std::vector<std::string> lines = richmail::splitLinesOwned(wrapped);
  if (lines.empty()) lines.push_back("");
  const size_t keep = static_cast<size_t>(std::max(maxLines, 1));
  // The surplus lines are joined onto the last one kept, so the later truncate cuts at the right
  // edge and not at a wrap point. With four lines and keep at 2, lines two to four become the
  // second line.
  if (lines.size() > keep) {
    std::string rest;
    for (size_t i = keep - 1; i < lines.size(); ++i) rest += (rest.empty() ? "" : " ") + TrimSpace(lines[i]);
    lines.resize(keep);
    lines.back() = rest;
  }
  int pillWidth = 0;
  // The width is measured after truncation, over the widest line. That keeps the padding count
  // below from going negative and gives the lines one common pill width.
  for (auto& l : lines) {
    l = truncate(l, room);
    pillWidth = std::max(pillWidth, tui::Width(l));
  }
  const tui::Style pill = tui::Style().Bold(true).Background(c.errorFg).Foreground(fg);
  const tui::Style gap = tui::Style().Background(c.statusBg);
  const int pw = pillWidth + 2;
  // Centres the pill, with an odd column going to the right: width 80 and pw 23 give 28 on the
  // left and 29 on the right.
  const int left = std::max((width - pw) / 2, 0);
  const int right = std::max(width - pw - left, 0);
  std::vector<std::string> out;
  for (const auto& l : lines) {
    const std::string padded = " " + l + std::string(static_cast<size_t>(pillWidth - tui::Width(l)), ' ') + " ";
    out.push_back(gap.Render(std::string(left, ' ')) + pill.Render(padded) + gap.Render(std::string(right, ' ')));
  }
  return accounts_text::joinLines(out);
}

// ---- Redaction ----

std::string redactAllSecrets(std::string_view text, const config::Config& cfg) {
  // The configuration's redaction covers secrets of every length, short
  // ones as whole words only, so the band's words stay whole.
  return config::RedactSecrets(text, cfg);
}

// Gathers the saved accounts, the extras and the secrets still being typed into one temporary
// configuration, so that a single redaction pass covers them all. The form's password and refresh
// token enter as otherwise blank accounts; the record itself is not changed.
std::string AccountManager::redactSensitiveWithAccounts(std::string_view text,
                                                        const std::vector<config::AccountConfig>& extra) const {
  config::Config cfg = config::DefaultConfig();
  for (const auto& a : configs) cfg.Accounts.push_back(a);
  for (const auto& a : extra) cfg.Accounts.push_back(a);
  std::string pass = passInput.Value();
  // Trimming only decides whether there is a password at all; the value is added as typed, outer
  // spaces included.
  if (!TrimSpace(pass).empty()) {
    config::AccountConfig p;
    p.Password = pass;
    cfg.Accounts.push_back(std::move(p));
  }
  std::string token = TrimSpace(oauthRefreshToken);
  if (!token.empty()) {
    config::AccountConfig t;
    t.RefreshToken = token;
    cfg.Accounts.push_back(std::move(t));
  }
  return redactAllSecrets(text, cfg);
}

std::string AccountManager::redactSensitive(std::string_view text) const { return redactSensitiveWithAccounts(text, {}); }

}  // namespace lp::ui
