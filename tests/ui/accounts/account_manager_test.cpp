// The account manager: loading and lookups, the status band and its
// redaction, the form model and its validation, the form's keys, server
// lookup, the password dialog, the list's order, default and delete, and
// the drawing of cards and form.
#include <gtest/gtest.h>

#include "config/config.h"
#include "passprompt/passprompt.h"
#include "tui/style/text.h"
#include "model_support.h"
#include "ui/accounts/account_manager.h"
#include "ui/input/feature_calls.h"
#include "ui/model/keymap.h"
#include "ui/model/messages.h"
#include "ui/panels/manager_chrome.h"
#include "ui/theme/styles.h"

namespace lp::ui {
namespace {

using test::Plain;

// Builds an account that passes validation once it has an email address as its user, so a test can
// spoil one field at a time. The password stays empty.
config::AccountConfig acct(std::string id, std::string name, std::string user = "") {
  config::AccountConfig a;
  a.ID = std::move(id);
  a.Name = std::move(name);
  a.User = std::move(user);
  a.Provider = "Custom";
  a.IMAPHost = "imap.example.com";
  a.IMAPPort = 993;
  a.IMAPTLS = true;
  a.SMTPHost = "smtp.example.com";
  a.SMTPPort = 587;
  a.SMTPTLS = true;
  return a;
}

// Builds the database side of an account. An empty cfgID stands for a row not linked to any
// configured account, which the lookups treat differently from an id that matches nothing.
db::Account stored(int64_t id, std::string cfgID, std::string name, std::string color = "") {
  db::Account a;
  a.ID = id;
  a.ConfigID = std::move(cfgID);
  a.Name = std::move(name);
  a.Color = std::move(color);
  return a;
}

// A manager driven the way the model drives it.
struct Manager {
  AccountManager am = NewAccountManager(nullptr);
  tui::Cmd last;
  Manager() = default;
  // Loads through setData, the same call that delivers a reload, so sorting and cursor clamping
  // apply to the test data too.
  Manager(std::vector<db::Account> accounts, std::vector<config::AccountConfig> configs, std::string def = "") {
    am.setData(std::move(accounts), {}, std::move(def), std::move(configs), {});
  }
  // Update hands back the changed manager instead of altering this one, so the copy must be stored
  // or the key has no effect. The command is overwritten on each call: an empty `last` means that
  // the latest message started nothing, not that nothing was ever started.
  AccountManager::UpdateResult Send(const tui::Msg& msg) {
    auto r = am.Update(msg, defaultKeyMap());
    am = r.manager;
    last = r.cmd;
    return r;
  }
  AccountManager::UpdateResult Key(const std::string& name) { return Send(tui::KeyFromName(name)); }
  // One key per byte, so ASCII text only. The text goes to whichever row has the focus, and on a
  // choice row the letters act as keys.
  void Type(const std::string& text) {
    for (char c : text) Key(std::string(1, c));
  }
  // A failed ASSERT leaves just this helper; the calling test would carry on with the manager
  // still in the list.
  void Add() {
    Key("a");
    ASSERT_EQ(am.mode, amModeAdd);
  }
  // Returns the drawing without escape sequences, for text searches. The height matters: a form
  // taller than h is scrolled, and rows outside the window are not in the result.
  std::string Screen(int w = 74, int h = 40) {
    Styles st = BuildStyles(larkkit::Theme{}, "comfortable", "square");
    return Plain(am.View(w, h, st));
  }
};

// A discovery service that records the addresses asked for, given to one
// manager.
struct FakeServices {
  std::vector<std::string> lookups;
  bool dialog = false;
  Result<std::string> answer = std::string("pw");
  // The callbacks keep a pointer to this object, and the manager carries them along through its
  // copies. The fake must stay in place for as long as commands of that manager are run.
  explicit FakeServices(AccountManager& am) {
    // Records the address and then fails, so running a lookup shows that it was asked for but
    // never supplies servers. Tests that need an answer with servers build the message by hand.
    am.services.discover = [this](const Context&, const std::string& a) -> Result<autodiscover::Discovery> {
      lookups.push_back(a);
      return Fail("no server settings published");
    };
    // Reads the flag at call time, so a test may switch the dialog on after the fake has been
    // installed.
    am.services.passwordDialogAvailable = [this] { return dialog; };
    am.services.askPassword = [this](const std::string&, const std::string&) { return answer; };
    am.services.copyToClipboard = [](std::string_view) { return Status(Fail("no clipboard")); };
  }
};

// ---- Loading and lookups ----

TEST(AccountManagerData, LookupsCursorAndOrder) {
  Manager m({stored(1, "b", "Bee"), stored(2, "a", "Ay"), stored(3, "", "Named"), stored(4, "gone", "Named")},
            {acct("a", "Ay"), acct("b", "Bee"), acct("n", "Named")});
  // Sorted by configuration order; rows without a configuration last.
  ASSERT_EQ(m.am.accounts.size(), 4u);
  EXPECT_EQ(m.am.accounts[0].Name, "Ay");
  EXPECT_EQ(m.am.accounts[1].Name, "Bee");
  // A ConfigID that names nothing finds nothing, even with a namesake.
  EXPECT_FALSE(m.am.configForAccount(stored(4, "gone", "Named")));
  // Without a ConfigID, exactly one configured namesake matches.
  EXPECT_EQ(m.am.configForAccount(stored(3, "", "Named"))->ID, "n");
  m.am.configs.push_back(acct("n2", "Named"));
  EXPECT_FALSE(m.am.configForAccount(stored(3, "", "Named")));

  m.am.focusConfigID("b");
  EXPECT_EQ(m.am.cursor, 1);
  // An unknown id leaves the cursor where it was, on Bee.
  m.am.focusConfigID("none");
  EXPECT_EQ(m.am.cursor, 1);
  // The cursor points at the last of four rows, and the reload then leaves one. It has to be
  // pulled back into range, and with no rows it rests at 0 while the selection is null.
  m.am.cursor = 3;
  m.am.setData({stored(1, "a", "Ay")}, {}, "", {acct("a", "Ay")}, {});
  EXPECT_EQ(m.am.cursor, 0);
  m.am.setData({}, {}, "", {}, {});
  EXPECT_EQ(m.am.cursor, 0);
  EXPECT_EQ(m.am.selectedAccount(), nullptr);
}

// ---- Status band ----

TEST(AccountManagerStatus, ClassesAndRedaction) {
  Manager m;
  ManagerChrome c = newManagerChrome(74, false, larkkit::Theme{});
  // Three distinct colours, so that a message put in the wrong class cannot pass by accident.
  c.successFg = "#00ff00";
  c.muted = "#888888";
  c.errorFg = "#ff0000";
  struct Case {
    std::string text, colour;
    bool failure;
  } cases[] = {
      {"default sender: Work", c.successFg, false},
      {"  deleted account", c.successFg, false},
      {"FOUND: a:1 / b:2", c.successFg, false},
      {"LOOKING UP SERVERS FOR x@y…", c.muted, false},
      {"IMAP HOST IS REQUIRED", c.errorFg, true},
      {"NOTE: ANOTHER ACCOUNT IS ALSO NAMED W", c.errorFg, false},
      {"SERVER LOOKUP FAILED: boom", c.errorFg, false},
  };
  // Colour and failure are judged separately, both from the text alone: the namesake note and the
  // failed lookup take the error colour without counting as failures. Rewording a message can
  // therefore change its class.
  for (const auto& k : cases) {
    m.am.statusMsg = k.text;
    EXPECT_EQ(m.am.statusForeground(c), k.colour) << k.text;
    EXPECT_EQ(m.am.statusIsFailure(c), k.failure) << k.text;
  }
  m.am.statusMsg.clear();
  // An empty message draws no band at all, not a blank one.
  EXPECT_EQ(m.am.renderStatusBar(74, c), "");

  // Typed secrets leave the band, short ones included, before any save.
  m.am.passInput.SetValue("pw1");
  m.am.oauthRefreshToken = "refresh-token-xyz";
  m.am.statusMsg = "TEST FAILED: login pw1 refused for refresh-token-xyz";
  std::string band = Plain(m.am.renderStatusBar(74, c));
  EXPECT_EQ(band.find("pw1"), std::string::npos) << band;
  EXPECT_EQ(band.find("refresh-token-xyz"), std::string::npos) << band;
  EXPECT_NE(band.find("[redacted]"), std::string::npos) << band;
  // The width is measured after the replacement: "[redacted]" is longer than "pw1", yet the band
  // must still fill exactly the panel.
  EXPECT_EQ(tui::Width(m.am.renderStatusBar(74, c)), 74);
}

// A short password leaves the band where it stands as a word, and the
// words that merely hold its letters stay whole (and so do earlier marks).
TEST(AccountManagerStatus, ShortSecretsAreRedactedWithoutBreakingWords) {
  config::Config cfg;
  cfg.Accounts.push_back(acct("x", "X"));
  cfg.Accounts[0].Password = "re";  // also inside "[redacted]" and "here"
  cfg.Accounts.push_back(acct("y", "Y"));
  cfg.Accounts[1].Password = "long-secret-value";
  cfg.Accounts.push_back(acct("z", "Z"));
  cfg.Accounts[2].Password = "ai";
  EXPECT_EQ(redactAllSecrets("a long-secret-value and re here", cfg), "a [redacted] and [redacted] here");
  // "ai" also sits inside "failed", which has to stay readable; just the last word is the password
  // on its own.
  EXPECT_EQ(redactAllSecrets("TEST FAILED: IMAP connect failed: login: imap: NO [AUTHENTICATIONFAILED] ai", cfg),
            "TEST FAILED: IMAP connect failed: login: imap: NO [AUTHENTICATIONFAILED] [redacted]");
}

// ---- Form model ----

TEST(AccountForm, BuildsBackWhatItWasFilledWith) {
  Manager m;
  config::AccountConfig a = acct("id1", "Work", "me@example.com");
  // A provider name that is not known falls back to Custom.
  a.Provider = "Nonsense";
  // Port 0 means unset: it is shown as an empty row, and building the account from an empty row
  // gives the default, 993.
  a.IMAPPort = 0;
  // Blanks in a password may be part of it, so they survive the round trip, while the name below
  // is trimmed.
  a.Password = "  spaced  ";
  a.SyncMinutes = 15;
  m.am.populateFormFrom(a);
  EXPECT_EQ(m.am.provider, "Custom");
  EXPECT_EQ(m.am.imapPortInput.Value(), "");
  config::AccountConfig b = m.am.buildCfg();
  EXPECT_EQ(b.Provider, "Custom");
  EXPECT_EQ(b.IMAPPort, 993);
  EXPECT_EQ(b.Password, "  spaced  ");
  EXPECT_EQ(b.SyncMinutes, 15);
  EXPECT_EQ(b.AuthMethod, "password");

  // Text that is no number becomes port 0 instead of the default, so the mistake is not hidden
  // behind a working port. An empty sync row likewise becomes 0.
  m.am.smtpPortInput.SetValue("abc");
  m.am.nameInput.SetValue("  Work  ");
  m.am.syncInput.SetValue("");
  b = m.am.buildCfg();
  EXPECT_EQ(b.SMTPPort, 0);
  EXPECT_EQ(b.Name, "Work");
  EXPECT_EQ(b.SyncMinutes, 0);

  // A preset's servers win over whatever the hidden rows hold.
  m.am.setProvider("Yahoo");
  b = m.am.buildCfg();
  // The rows still hold imap.example.com and "abc" from before the switch; neither may reach the
  // built account.
  EXPECT_EQ(b.IMAPHost, presetFor("Yahoo")->Servers.IMAPHost);
  EXPECT_EQ(b.SMTPPort, 587);
}

TEST(AccountForm, ProviderSwitchRestoresTheLoadedSignIn) {
  Manager m;
  m.am.oauthCfg.MSClientID = "ms";
  m.am.oauthCfg.GoogleClientID = "g";
  config::AccountConfig a = acct("id1", "Mail", "me@gmail.com");
  a.Provider = "Gmail";
  a.AuthMethod = "oauth2";
  a.RefreshToken = "rt-kept";
  m.am.populateFormFrom(a);
  EXPECT_EQ(m.am.buildCfg().AuthMethod, "oauth2");
  // Leaving Gmail turns OAuth off and keeps the token out of the built account, but the form still
  // remembers it, so switching back brings the loaded sign-in back.
  m.am.setProvider("Custom");
  EXPECT_FALSE(m.am.useOAuth);
  EXPECT_EQ(m.am.buildCfg().RefreshToken, "");
  m.am.setProvider("Gmail");
  EXPECT_TRUE(m.am.useOAuth);
  EXPECT_EQ(m.am.buildCfg().RefreshToken, "rt-kept");
  // The loaded account had no client id; this one comes from the OAuth settings for the chosen
  // provider.
  EXPECT_EQ(m.am.buildCfg().ClientID, "g");

  // Paused Google sign-in keeps the token while no password is typed.
  m.am.oauthCfg.GoogleDisabled = true;
  EXPECT_EQ(m.am.buildCfg().AuthMethod, "oauth2");
  // A typed password is the sign that the user gives up the old sign-in: the method changes and
  // the token is no longer written.
  m.am.passInput.SetValue("app-password");
  EXPECT_EQ(m.am.buildCfg().AuthMethod, "password");
  EXPECT_EQ(m.am.buildCfg().RefreshToken, "");

  Manager fresh;
  fresh.am.oauthCfg.MSClientID = "ms";
  // With a Microsoft client id present, choosing Outlook on an untouched form selects OAuth by
  // itself.
  fresh.am.setProvider("Outlook");
  EXPECT_TRUE(fresh.am.useOAuth);
  // OAuth chosen but no token yet: a password sign-in.
  EXPECT_EQ(fresh.am.buildCfg().AuthMethod, "password");
}

TEST(AccountForm, FocusSkipsRowsThatCannotTakeIt) {
  Manager m;
  m.am.oauthCfg.MSClientID = "ms";
  m.am.setProvider("Yahoo");
  m.am.focusField(amFieldPassword);
  // Going back from the password row lands on the colour row: the rows in between do not take the
  // focus for a Yahoo account.
  m.am.advanceField(-1);
  EXPECT_EQ(m.am.focusedField, amFieldColor);
  m.am.setProvider("Outlook");
  m.am.focusField(amFieldAuth);
  m.am.advanceField(1);
  EXPECT_EQ(m.am.focusedField, amFieldSignIn);
  m.am.advanceField(1);
  EXPECT_EQ(m.am.focusedField, amFieldFrom);  // no code row without a pending code
  m.am.focusField(amFieldRefresh);
  // The focus does not wrap: forward from the last row and back from the first both stay put.
  m.am.advanceField(1);
  EXPECT_EQ(m.am.focusedField, amFieldRefresh);
  m.am.focusField(amFieldLogin);
  m.am.advanceField(-1);
  EXPECT_EQ(m.am.focusedField, amFieldLogin);
  EXPECT_EQ(accountColors().size(), 28u);
  EXPECT_EQ(colorIndexForHex("#a6e3a1"), 2);  // Mint reopens as Green
}

// ---- Validation ----

TEST(AccountValidation, RulesInOrder) {
  struct Case {
    std::string name;
    std::function<void(config::AccountConfig&)> edit;
    AmField field;
    std::string message;
  } cases[] = {
      {"ok", [](auto&) {}, amFieldLogin, ""},
      {"no name", [](auto& a) { a.Name = ""; a.User = ""; }, amFieldName, "NAME IS REQUIRED"},
      {"url", [](auto& a) { a.IMAPHost = "https://imap.x/y"; }, amFieldIMAPHost, "IMAP HOST IS A HOSTNAME, NOT A URL"},
      {"space", [](auto& a) { a.IMAPHost = "imap x"; }, amFieldIMAPHost, "IMAP HOST CANNOT CONTAIN SPACES"},
      {"port", [](auto& a) { a.SMTPHost = "smtp.x:587"; }, amFieldSMTPHost, "SMTP HOST TAKES NO PORT — USE THE PORT FIELD"},
      {"ipv6", [](auto& a) { a.IMAPHost = "[::1]"; }, amFieldLogin, ""},
      {"bare ipv6", [](auto& a) { a.IMAPHost = "::1"; }, amFieldIMAPHost, "IMAP HOST TAKES NO PORT — USE THE PORT FIELD"},
      {"hash", [](auto& a) { a.User = "me#example.com"; }, amFieldLogin, "EMAIL / LOGIN HAS # WHERE @ BELONGS"},
      {"hash end", [](auto& a) { a.User = "me#"; a.From = "Me <me@x.org>"; }, amFieldLogin, ""},
      {"range", [](auto& a) { a.IMAPPort = 70000; }, amFieldIMAPPort, "IMAP PORT MUST BE 1-65535"},
      {"from", [](auto& a) { a.From = "nobody"; }, amFieldFrom, "FROM NEEDS AN EMAIL ADDRESS, LIKE NAME <YOU@EXAMPLE.COM>"},
      {"from needed", [](auto& a) { a.User = "plainuser"; }, amFieldFrom,
       "FROM ADDRESS IS REQUIRED WHEN THE LOGIN IS NOT AN ADDRESS"},
      {"gmail", [](auto& a) { a.Provider = "Gmail"; }, amFieldAuth,
       "SIGN IN WITH GOOGLE (CTRL+O) OR ENTER AN APP PASSWORD"},
      {"preset user", [](auto& a) { a.Provider = "Yahoo"; a.User = "plain"; }, amFieldLogin,
       "EMAIL MUST BE A FULL ADDRESS, LIKE YOU@EXAMPLE.COM"},
  };
  for (const auto& k : cases) {
    config::AccountConfig a = acct("x", "Work", "me@example.com");
    k.edit(a);
    // Returns a single failure, the first rule broken. With name and login both blank, for
    // instance, the name is the one reported.
    FormFailure f = validateAccountForConnect(a);
    EXPECT_EQ(f.message, k.message) << k.name;
    // An empty message means that the account passed; the field then has no meaning and is not
    // compared.
    if (!k.message.empty()) {
      EXPECT_EQ(f.field, k.field) << k.name;
    }
  }
  // A leading plus is accepted, a blank gives the fallback passed in, and other text gives no
  // value at all, so callers can tell "unset" from "wrong".
  EXPECT_EQ(parsePort("+993", 1), 993);
  EXPECT_EQ(parsePort(" ", 587), 587);
  EXPECT_FALSE(parsePort("abc", 1));
  // -1 is the lowest interval accepted, an empty row is allowed, and a unit such as "5m" is
  // refused.
  for (const char* ok : {"-1", "0", "15", ""}) EXPECT_TRUE(parseSyncMinutes(ok)) << ok;
  for (const char* bad : {"-2", "5m"}) EXPECT_FALSE(parseSyncMinutes(bad)) << bad;
}

TEST(AccountValidation, FormRowsAndNamesakes) {
  Manager m({}, {acct("w1", "Work")});
  m.Add();
  m.am.imapPortInput.SetValue("abc");
  m.am.setProvider("Gmail");  // the hidden row still counts
  // Checks the text of the rows besides the built account: there "abc" has already become 0, and
  // the more precise message would be lost.
  FormFailure f = m.am.validateForm(m.am.buildCfg());
  EXPECT_EQ(f.message, "IMAP PORT MUST BE A NUMBER");
  m.am.imapPortInput.SetValue("993");
  m.am.oauthCfg.GoogleDisabled = true;
  m.am.nameInput.SetValue("Mail");
  m.am.userInput.SetValue("me@gmail.com");
  // With Google sign-in paused the failure points to the password row, not to the sign-in row,
  // since that way in is not on offer.
  f = m.am.validateForm(m.am.buildCfg());
  EXPECT_EQ(f.field, amFieldPassword);
  EXPECT_EQ(f.message, "ENTER A GOOGLE APP PASSWORD");

  // Names are compared trimmed and without regard to case, so " work " collides with "Work".
  m.am.nameInput.SetValue(" work ");
  EXPECT_EQ(m.am.duplicateNameWarning(m.am.buildCfg()), "NOTE: ANOTHER ACCOUNT IS ALSO NAMED WORK");
  // Now the form edits w1 itself, and an account is not its own namesake.
  m.am.editConfigID = "w1";
  EXPECT_EQ(m.am.duplicateNameWarning(m.am.buildCfg()), "");
}

// ---- Keys of the form ----

TEST(AccountFormKeys, LettersTypeOnTextRowsAndMoveOnChoiceRows) {
  Manager m;
  m.Add();
  // A new form starts on the login row, so letters that move the cursor elsewhere are plain text
  // here.
  m.Type("jk");
  EXPECT_EQ(m.am.userInput.Value(), "jk");
  m.Key("tab");
  EXPECT_EQ(m.am.focusedField, amFieldProvider);
  // The provider row takes no text, so j moves down one row, to the name.
  m.Key("j");
  EXPECT_EQ(m.am.focusedField, amFieldName);
  m.Key("k");  // types on a text row
  EXPECT_EQ(m.am.nameInput.Value(), "k");
  m.Key("up");
  std::vector<std::string> seen;
  // Starts at Custom and goes once round the five providers, ending where it began.
  for (int i = 0; i < 5; ++i) {
    m.Key("right");
    seen.push_back(m.am.provider);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Gmail", "Outlook", "Yahoo", "iCloud", "Custom"}));
  m.Key("left");
  EXPECT_EQ(m.am.provider, "iCloud");
  // Returns to Custom, whose form has the IMAP TLS row used further down.
  m.Key("right");
  m.am.focusField(amFieldColor);
  // The colours wrap as well: left of 0 is the last of the 28, index 27.
  m.Key("left");
  EXPECT_EQ(m.am.colorIdx, 27);
  m.Key("right");
  EXPECT_EQ(m.am.colorIdx, 0);
  m.Key(" ");  // nothing on the colour row
  EXPECT_EQ(m.am.colorIdx, 0);
  m.am.focusField(amFieldIMAPTLS);
  m.Key(" ");
  EXPECT_FALSE(m.am.imapTLS);
  m.am.focusField(amFieldName);
  m.Key(" ");
  EXPECT_EQ(m.am.nameInput.Value(), "k ");
  // Enter moves on, inside the signature it starts a line.
  m.Key("enter");
  EXPECT_EQ(m.am.focusedField, amFieldColor);
  m.am.focusField(amFieldSignature);
  m.Type("a");
  m.Key("enter");
  m.Type("b");
  m.Key("enter");
  m.Type("c");
  EXPECT_EQ(m.am.sigArea.Value(), "a\nb\nc");
  // The cursor is on the third line of the signature. Two steps up stay inside the text; a step
  // leaves the row only from its edge, as the third "down" below does.
  m.Key("up");
  m.Key("up");
  EXPECT_EQ(m.am.focusedField, amFieldSignature);
  m.Key("down");
  m.Key("down");
  EXPECT_EQ(m.am.focusedField, amFieldSignature);
  m.Key("down");
  EXPECT_EQ(m.am.focusedField, amFieldRefresh);
  m.Key("esc");
  EXPECT_EQ(m.am.mode, amModeList);
}

TEST(AccountFormKeys, SaveValidatesAndBusyIgnoresKeys) {
  Manager m;
  m.Add();
  // The form is empty. A refused save marks the faulty row, moves the focus there and starts no
  // command.
  m.Key("ctrl+s");
  EXPECT_EQ(m.am.statusMsg, "NAME IS REQUIRED");
  EXPECT_TRUE(m.am.hasInvalidField);
  EXPECT_EQ(m.am.focusedField, amFieldName);
  EXPECT_FALSE(m.last);
  m.Type("W");  // typing into the marked row clears the mark
  EXPECT_FALSE(m.am.hasInvalidField);
  m.am.imapHostInput.SetValue("imap.example.com");
  m.am.smtpHostInput.SetValue("smtp.example.com");
  m.am.userInput.SetValue("me@example.com");
  m.am.focusField(amFieldRefresh);
  m.Key("enter");  // enter on the last row saves
  EXPECT_TRUE(m.am.busy);
  EXPECT_EQ(m.am.busyMsg, "CONNECTING TO IMAP...");
  // The command is there but the test never runs it, so nothing connects and the manager stays
  // busy for the checks below.
  EXPECT_TRUE(m.last);
  AccountManager before = m.am;
  // While busy neither leaving, saving again, typing nor moving may act; a second save would start
  // a second connection.
  for (const char* k : {"esc", "ctrl+s", "x", "tab"}) {
    m.Key(k);
    EXPECT_EQ(m.am.mode, amModeAdd) << k;
    EXPECT_EQ(m.am.focusedField, before.focusedField) << k;
    EXPECT_FALSE(m.last) << k;
  }
}

// A row is entered with its cursor after its text; a port row takes what is
// typed, and a save tells what is wrong with it.
TEST(AccountFormKeys, PortRowsStartAtTheEndAndAreCheckedOnSave) {
  Manager m;
  m.Add();
  m.am.smtpPortInput.SetValue("993");    // the cursor after "993"
  // Setting a value leaves the cursor alone, which sets up the case: from column 3, backspaces
  // would remove "234" and leave "65". Entering the row with tab must first move the cursor to 5,
  // so that five presses empty it.
  m.am.smtpPortInput.SetValue("23465");  // ... stays at column 3
  m.am.focusField(amFieldSMTPHost);
  m.Key("tab");
  ASSERT_EQ(m.am.focusedField, amFieldSMTPPort);
  for (int i = 0; i < 5; ++i) m.Key("backspace");
  m.Type("5x87");
  EXPECT_EQ(m.am.smtpPortInput.Value(), "5x87");
  // The name is empty too, yet the port is reported: unreadable rows are checked before the rules
  // for the account as a whole.
  m.Key("ctrl+s");
  EXPECT_EQ(m.am.statusMsg, "SMTP PORT MUST BE A NUMBER");
  EXPECT_EQ(m.am.focusedField, amFieldSMTPPort);
  // "+587" reads as 587, so the IMAP port is the sole unreadable row left.
  m.am.smtpPortInput.SetValue("+587");
  m.am.focusField(amFieldIMAPPort);
  m.Key("ctrl+u");
  // The key name is only a starting point; its runes are replaced, and the paste flag makes the
  // text arrive as one piece. The blank stays in the row and makes the number unreadable.
  tui::KeyMsg paste = tui::KeyFromName("a");
  paste.Runes = U"99 3";
  paste.Paste = true;
  m.Send(paste);
  EXPECT_EQ(m.am.imapPortInput.Value(), "99 3");
  m.Key("ctrl+s");
  EXPECT_EQ(m.am.statusMsg, "IMAP PORT MUST BE A NUMBER");
  EXPECT_EQ(m.am.focusedField, amFieldIMAPPort);
}

// A server's answer that does not fit one line is wrapped, not cut, and the
// form keeps its height.
TEST(AccountFormView, AFailureIsShownWhole) {
  Manager m;
  m.Add();
  // The same form without a message gives the line count to compare with: the wrapped band must
  // take its extra lines from the form, not add them.
  const std::string plain = m.Screen(74, 40);
  m.am.statusMsg = "TEST FAILED: IMAP connect failed: login: NO [AUTHENTICATIONFAILED] Authentication failed. "
                   "Check the user name and the app password of this account";
  const std::string screen = m.Screen(74, 40);
  EXPECT_NE(screen.find("[AUTHENTICATIONFAILED]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("this account"), std::string::npos) << screen;
  EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), std::count(plain.begin(), plain.end(), '\n'));
}

// ---- Server lookup ----

TEST(AccountLookup, LeavingTheLoginStartsOneLookupPerAddress) {
  Manager m;
  FakeServices fake(m.am);
  m.Add();
  m.Type("me@corp.example");
  m.Key("tab");
  // Leaving the row only creates the command; the service is asked when the command is run, which
  // the test does itself.
  ASSERT_TRUE(m.last);
  EXPECT_EQ(m.am.statusMsg, "LOOKING UP SERVERS FOR me@corp.example…");
  (void)test::Fixture::Run(m.last);
  EXPECT_EQ(fake.lookups, (std::vector<std::string>{"me@corp.example"}));
  // Back and away again with the same address: no second lookup.
  m.Key("shift+tab");
  m.am.focusField(amFieldLogin);
  m.Key("tab");
  EXPECT_FALSE(m.last);
}

// A lookup for me@corp.example has run; `found` is its answer.
class AccountLookupAnswer : public ::testing::Test {
 protected:
  // Goes through the keys so that the form is in the state of a real lookup, with the address in
  // the login row. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    m.Add();
    m.Type("me@corp.example");
    m.Key("tab");
    ASSERT_TRUE(m.last);
    (void)test::Fixture::Run(m.last);
    // An answer counts only for the address it was asked for, so this must equal the text of the
    // login row.
    found.Email = "me@corp.example";
    found.Auto = true;
    found.Result.IMAPHost = "mail.corp.example";
    found.Result.IMAPPort = 143;
    found.Result.IMAPTLS = false;
    found.Result.SMTPHost = "mail.corp.example";
    found.Result.SMTPPort = 587;
    found.Result.SMTPTLS = false;
    // A login that differs from the address: it replaces the text of the login row, and the
    // address itself has to move to the From row.
    found.Result.Username = "corp\\me";
  }
  Manager m;
  // Declared after the manager because it needs the manager to install its callbacks in.
  FakeServices fake{m.am};
  ServersDiscoveredMsg found;
};

TEST_F(AccountLookupAnswer, FillsTheRowsAndNamesEachServersTLSMode) {
  // Both TLS flags are false yet mean different things: for IMAP on 143 the band says STARTTLS,
  // for SMTP on 587 NO TLS.
  m.am.applyDiscovery(found);
  // The TLS mode of each server is named, so a plain answer is visible.
  EXPECT_EQ(m.am.statusMsg, "FOUND: mail.corp.example:143 STARTTLS / mail.corp.example:587 NO TLS, LOGIN corp\\me");
  EXPECT_EQ(m.am.imapHostInput.Value(), "mail.corp.example");
  EXPECT_EQ(m.am.userInput.Value(), "corp\\me");
  EXPECT_EQ(m.am.fromInput.Value(), "me@corp.example");
}

TEST_F(AccountLookupAnswer, ForAnAddressNoLongerInTheRowIsDropped) {
  m.am.applyDiscovery(found);
  // The first answer has put "corp\me" in the login row, so the same address no longer matches it
  // and this copy must change nothing.
  ServersDiscoveredMsg stale = found;
  stale.Result.IMAPHost = "other";
  m.am.applyDiscovery(stale);
  EXPECT_EQ(m.am.imapHostInput.Value(), "mail.corp.example");
}

TEST_F(AccountLookupAnswer, IsWithdrawnWhenTheLoginChanges) {
  m.am.applyDiscovery(found);
  m.am.focusField(amFieldLogin);
  // The filled values belonged to the old login. One typed letter puts the server rows back to
  // those of a new form, port 993 with TLS, and clears From and the band.
  m.Key("x");
  EXPECT_EQ(m.am.imapHostInput.Value(), "");
  EXPECT_EQ(m.am.imapPortInput.Value(), "993");
  EXPECT_TRUE(m.am.imapTLS);
  EXPECT_EQ(m.am.fromInput.Value(), "");
  EXPECT_EQ(m.am.statusMsg, "");
}

TEST(AccountLookup, RequestedLookupRemarks) {
  Manager m;
  FakeServices fake(m.am);
  m.Add();
  m.Key("ctrl+l");
  EXPECT_EQ(m.am.statusMsg, "ENTER AN EMAIL ADDRESS IN THE EMAIL / LOGIN ROW TO LOOK UP ITS SERVERS");
  m.am.setProvider("Gmail");
  m.Key("ctrl+l");
  EXPECT_EQ(m.am.statusMsg, "SERVER LOOKUP IS FOR CUSTOM ACCOUNTS — THIS PROVIDER'S SERVERS ARE BUILT IN");
  m.am.setProvider("Custom");
  m.Type("me@x.example");
  m.am.imapHostInput.SetValue("typed.example");
  m.Key("ctrl+l");  // a requested lookup runs over typed servers
  ASSERT_TRUE(m.last);
  auto msgs = test::Fixture::Run(m.last);
  // A failed lookup still sends one message; the error travels inside it and becomes the remark in
  // the band.
  ASSERT_EQ(msgs.size(), 1u);
  m.am.applyDiscovery(*msgs[0].as<ServersDiscoveredMsg>());
  EXPECT_EQ(m.am.statusMsg, "NO SERVER SETTINGS PUBLISHED FOR x.example — ENTER THEM BELOW");

  ServersDiscoveredMsg preset;
  preset.Email = "me@x.example";
  // An answer can name a known provider instead of servers; the form then switches to that
  // provider and takes its built-in settings.
  preset.Result.Preset = "Gmail";
  m.am.applyDiscovery(preset);
  EXPECT_EQ(m.am.provider, "Gmail");
  EXPECT_EQ(m.am.statusMsg, "FOUND: x.example IS HOSTED BY GOOGLE — USING GMAIL SETTINGS");
}

// ---- Password dialog ----

TEST(AccountPasswordDialog, OnlyOnThePasswordRow) {
  Manager m;
  FakeServices fake(m.am);
  m.Add();
  m.am.focusField(amFieldName);
  // On another row the key does nothing at all, not even a remark.
  m.Key("alt+p");
  EXPECT_EQ(m.am.statusMsg, "");
  EXPECT_FALSE(m.last);
  m.am.focusField(amFieldPassword);
  m.Key("alt+p");
  EXPECT_EQ(m.am.statusMsg, "NO GRAPHICAL PASSWORD DIALOG HERE — TYPE THE PASSWORD IN THE FIELD");
}

// The dialog was opened on the password row of a new account and answered "pw".
class AccountPasswordDialogAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before the key is pressed, or the form reports that there is no dialog.
    fake.dialog = true;
    m.Add();
    m.am.focusField(amFieldPassword);
    m.Key("alt+p");
    EXPECT_EQ(m.am.statusMsg, "WAITING FOR THE PASSWORD DIALOG…");
    // Runs the command, which gets "pw" from the fake, then hands the result to the manager by
    // hand, since no client loop is there to deliver it.
    auto msgs = test::Fixture::Run(m.last);
    ASSERT_EQ(msgs.size(), 1u);
    const auto* r = msgs[0].as<PasswordDialogMsg>();
    ASSERT_NE(r, nullptr);
    m.am.applyPasswordDialog(r->Secret, r->Err);
  }
  Manager m;
  FakeServices fake{m.am};
};

TEST_F(AccountPasswordDialogAnswer, FillsThePasswordRow) {
  EXPECT_EQ(m.am.passInput.Value(), "pw");
  EXPECT_EQ(m.am.statusMsg, "PASSWORD SET — PRESS CTRL+S TO SAVE THE ACCOUNT");
}

TEST_F(AccountPasswordDialogAnswer, ACancelledDialogChangesNothing) {
  // Cancelling arrives as an error with an empty secret. The empty text must not overwrite the
  // password already in the row.
  m.am.applyPasswordDialog("", Error(passprompt::kCanceled));
  EXPECT_EQ(m.am.passInput.Value(), "pw");
  EXPECT_EQ(m.am.statusMsg, "PASSWORD ENTRY CANCELED — NOTHING CHANGED");
}

TEST_F(AccountPasswordDialogAnswer, AnAnswerAfterTheFormClosedIsDropped) {
  // Closing the form leaves "pw" in the hidden input, so the check below shows that the late
  // answer was not written over it.
  m.Key("esc");
  m.am.applyPasswordDialog("late", std::nullopt);
  EXPECT_EQ(m.am.passInput.Value(), "pw");
}

// ---- The list ----

TEST(AccountList, OrderDefaultAndMoves) {
  Manager m({stored(1, "a", "Ay"), stored(2, "b", "Bee"), stored(3, "", "Orphan")},
            {acct("a", "Ay"), acct("b", "Bee")}, "a");
  m.Key("K");  // the first card cannot move up
  EXPECT_FALSE(m.last);
  EXPECT_EQ(m.am.statusMsg, "");
  // Swaps Ay with Bee at once and lets the cursor follow the moved card; the command only reports
  // the new order. The orphan has no configuration id and is left out of it.
  m.Key("J");
  ASSERT_TRUE(m.last);
  auto msgs = test::Fixture::Run(m.last);
  const auto* order = msgs.at(0).as<AccountOrderChangedMsg>();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->OrderedIDs, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(order->FocusConfigID, "a");
  EXPECT_EQ(m.am.accounts[1].Name, "Ay");
  EXPECT_EQ(m.am.cursor, 1);
  m.Key("K");
  EXPECT_EQ(m.am.orderedConfigIDs(), (std::vector<std::string>{"a", "b"}));
  // A neighbour without settings stops the move.
  m.Key("down");
  // The cursor is on Bee and the neighbour below is the orphan. Its place cannot be expressed in
  // the configured order, so the swap is refused with a remark.
  m.Key("J");
  EXPECT_EQ(m.am.statusMsg, "no settings for this account — re-enter its server details");
  EXPECT_EQ(m.am.orderedConfigIDs(), (std::vector<std::string>{"a", "b"}));

  m.am.cursor = 0;
  // Choosing the present default again must not start a command.
  m.Key(" ");  // already the default
  EXPECT_FALSE(m.last);
  m.Key("down");
  m.Key(" ");
  EXPECT_EQ(m.am.defaultConfigID, "b");
  EXPECT_EQ(m.am.statusMsg, "default sender: Bee");
  msgs = test::Fixture::Run(m.last);
  EXPECT_EQ(msgs.at(0).as<AccountDefaultChangedMsg>()->ConfigID, "b");
  std::string screen = m.Screen();
  EXPECT_NE(screen.find("Bee ★ [default]"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Ay ★"), std::string::npos) << screen;
  m.Key("enter");  // nothing in the list
  EXPECT_EQ(m.am.mode, amModeList);
  // In the list, esc ends the whole manager, which the caller learns from this flag; in the form
  // it merely returned to the list.
  EXPECT_TRUE(m.Key("esc").closed);
}

TEST(AccountList, DeleteQuestionWaitsWhileADeletionRuns) {
  Manager m({stored(7, "a", "")}, {acct("a", "")});
  m.Key("d");
  ASSERT_EQ(m.am.mode, amModeConfirmDelete);
  // An account without a name is asked about with empty quotes.
  EXPECT_NE(m.Screen().find("Delete \"\"? All mailboxes and messages will be removed."), std::string::npos);
  m.Key("n");
  EXPECT_EQ(m.am.mode, amModeList);
  m.Key("d");
  m.Key("enter");
  EXPECT_TRUE(m.am.busy);
  // The message is looked at but not fed back, so the deletion counts as still running below.
  auto msgs = test::Fixture::Run(m.last);
  const auto* del = msgs.at(0).as<AccountDeletedMsg>();
  ASSERT_NE(del, nullptr);
  // Both ids are needed: one names the database row, the other the entry in the configuration.
  EXPECT_EQ(del->AccountID, 7);
  EXPECT_EQ(del->ConfigID, "a");
  // A second answer while the first runs does nothing.
  for (const char* k : {"y", "esc", "n"}) {
    m.Key(k);
    EXPECT_EQ(m.am.mode, amModeConfirmDelete) << k;
    EXPECT_FALSE(m.last) << k;
  }
}

TEST(AccountList, Cards) {
  Manager m({stored(7, "a", "", "#89b4fa"), stored(8, "b", "Home")}, {acct("a", "", "me@example.com"), acct("b", "Home")});
  m.am.configs[1].SMTPHost.clear();
  m.am.mailboxes = {db::Mailbox{}, db::Mailbox{}};
  m.am.mailboxes[0].AccountID = 7;
  // This mailbox belongs to an account with no card, so it is counted nowhere: the cards show 1
  // and 0, which also covers singular and plural.
  m.am.mailboxes[1].AccountID = 99;
  std::string s = m.Screen();
  // With no name to show, the card falls back to the account's number; the dot stands for its
  // colour.
  EXPECT_NE(s.find("Account 7 ●"), std::string::npos) << s;
  EXPECT_NE(s.find("me@example.com"), std::string::npos) << s;
  EXPECT_NE(s.find("1 mailbox"), std::string::npos) << s;
  EXPECT_NE(s.find("0 mailboxes"), std::string::npos) << s;
  EXPECT_NE(s.find("imap.example.com:993  TLS on · smtp.example.com:587  STARTTLS on"), std::string::npos) << s;
  EXPECT_NE(s.find("not configured"), std::string::npos) << s;
  EXPECT_EQ(compactServer("", 993, true, "TLS"), "not configured");
  // Port 0 and TLS off are left out, so only the host remains.
  EXPECT_EQ(compactServer("h", 0, false, "TLS"), "h");
  Manager none;
  EXPECT_NE(none.Screen().find("No accounts. Press a to add one."), std::string::npos);
}

TEST(AccountList, EditFillsTheFormFromTheAccount) {
  config::AccountConfig a = acct("cfg-a", "Work", "me@example.com");
  a.Password = "pw";
  Manager m({stored(5, "cfg-a", "Work", "#a6e3a1"), stored(6, "", "Loose")}, {a});
  m.Key("e");
  ASSERT_EQ(m.am.mode, amModeEdit);
  EXPECT_EQ(m.am.editAccountID, 5);
  EXPECT_EQ(m.am.editConfigID, "cfg-a");
  EXPECT_EQ(m.am.userInput.Value(), "me@example.com");
  EXPECT_EQ(m.am.colorIdx, 2);  // the colour comes from the stored account
  EXPECT_EQ(m.am.focusedField, amFieldLogin);
  m.Key("esc");
  m.Key("down");
  m.Key("e");  // no configuration: a fresh id and the stored name
  EXPECT_EQ(m.am.nameInput.Value(), "Loose");
  // The row has no configuration id, so a new one of 32 characters is made for the save to use.
  EXPECT_EQ(m.am.editConfigID.size(), 32u);
  // Nothing from the account edited before may linger in the form.
  EXPECT_EQ(m.am.userInput.Value(), "");
}

// ---- Drawing the form ----

TEST(AccountFormView, RowsFollowTheProvider) {
  Manager m;
  m.Add();
  // High enough for the complete form, so a row that is not found is really absent and not
  // scrolled away.
  std::string s = m.Screen(74, 80);
  for (const char* want : {"Email / login", "Incoming mail", "IMAP Host", "SMTP TLS", "Credentials", "Password",
                           "From address", "Refresh", "^s save"})
    EXPECT_NE(s.find(want), std::string::npos) << want << "\n" << s;
  m.am.oauthCfg.GoogleDisabled = true;
  m.am.setProvider("Gmail");
  s = m.Screen(74, 80);
  EXPECT_EQ(s.find("Incoming mail"), std::string::npos);
  EXPECT_NE(s.find("Email "), std::string::npos);
  EXPECT_NE(s.find("App password"), std::string::npos) << s;  // the preset's placeholder
  EXPECT_NE(s.find("Google OAuth is waiting for Google's approval."), std::string::npos) << s;
  // Every line is as wide as the panel, and the form is as high.
  std::string raw = m.am.View(74, 40, BuildStyles(larkkit::Theme{}, "comfortable", "square"));
  // Starts at one because newlines separate the lines and none follows the last.
  int lines = 1;
  for (char ch : raw) lines += ch == '\n';
  EXPECT_EQ(lines, 40);
  // A busy form shows the running operation and no key hints.
  m.am.busy = true;
  m.am.busyMsg = "TESTING ACCOUNT...";
  s = m.Screen(74, 40);
  EXPECT_NE(s.find("TESTING ACCOUNT..."), std::string::npos);
  EXPECT_EQ(s.find("^s save"), std::string::npos);
}

TEST(AccountFormView, FocusedRowStaysInView) {
  Manager m;
  m.Add();
  m.am.focusField(amFieldRefresh);
  // Too low for the whole form: it scrolls to the focused last row, and the first row leaves the
  // window.
  std::string s = m.Screen(74, 20);
  EXPECT_NE(s.find("Refresh"), std::string::npos) << s;
  EXPECT_EQ(s.find("Email / login"), std::string::npos) << s;
  m.am.passInput.SetValue("abcd");
  m.am.focusField(amFieldName);
  s = m.Screen(74, 60);
  EXPECT_NE(s.find("****"), std::string::npos) << s;
}

// ---- In the client ----

TEST(AccountManagerClient, OpensFromTheKeyAndClosesWithAReload) {
  test::Fixture f;
  // Cleared first, so that the overlay seen below can come only from opening the manager.
  f.m.overlay = Overlay::kNone;
  (void)openAccountManager(f.m);
  EXPECT_EQ(f.m.overlay, Overlay::kAccounts);
  tui::Cmd c = handleAccountManager(f.m, tui::KeyFromName("a"));
  EXPECT_EQ(f.m.accountManager->mode, amModeAdd);
  EXPECT_EQ(f.m.accountManager->editConfigID.size(), 32u);
  (void)handleAccountManager(f.m, tui::KeyFromName("esc"));
  EXPECT_EQ(f.m.accountManager->mode, amModeList);
  // The first esc left the form, this one leaves the manager; the command returned is the reload.
  c = handleAccountManager(f.m, tui::KeyFromName("esc"));
  EXPECT_EQ(f.m.overlay, Overlay::kNone);
  EXPECT_TRUE(c);
}

TEST(AccountManagerClient, TestResultsReachTheBandWhateverIsOpen) {
  test::Fixture f;
  // The manager exists but its overlay is not opened: the result has to reach it through the
  // client's Update all the same, and end the busy state.
  f.m.accountManager = f.m.newAccountManager();
  f.m.accountManager->busy = true;
  AccountTestedMsg ok;
  ok.MailboxCount = 12;
  (void)f.m.Update(ok);
  EXPECT_FALSE(f.m.accountManager->busy);
  EXPECT_EQ(f.m.accountManager->statusMsg, "CONNECTED: 12 MAILBOXES");
  // The failure text repeats the password just typed, and even two letters must be replaced before
  // the message is stored.
  f.m.accountManager->passInput.SetValue("pw");
  AccountTestedMsg bad;
  bad.Err = Error("login: pw rejected");
  (void)f.m.Update(bad);
  EXPECT_EQ(f.m.accountManager->statusMsg, "TEST FAILED: login: [redacted] rejected");
}

}  // namespace
}  // namespace lp::ui
