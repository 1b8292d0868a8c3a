// Drawing the account form: one column of labelled rows in sections, hints
// under the value column, the sign-in rows and steps, a window that keeps
// the focused row in view, the status line and the key hints.
#include <algorithm>
#include <map>

#include "base/strings.h"
#include "base/utf8.h"
#include "richmail/text.h"
#include "tui/style/text.h"
#include "ui/accounts/account_manager.h"
#include "ui/accounts/account_text.h"
#include "ui/model/display_text.h"
#include "ui/panels/form_render.h"
#include "ui/panels/manager_chrome.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/theme/color.h"

namespace lp::ui {

using namespace accounts_text;

namespace {

// The first line of a window of `body` lines over `total` that keeps line
// `p` near the middle.
int scrollOffset(int p, int total, int body) {
  if (total <= body) return 0;
  int start = std::clamp(p, 0, total - 1) - body / 2;
  return std::clamp(start, 0, total - body);
}

struct FormPainter {
  const AccountManager& am;
  const ManagerChrome& c;
  int W, V, L;
  std::vector<std::string> pieces;
  std::map<AmField, int> rowStart;

  tui::Style on(std::string_view bg, std::string_view fg) const {
    return tui::Style().Background(std::string(bg)).Foreground(std::string(fg));
  }
  std::string blanks(int n, std::string_view bg) const { return on(bg, c.text).Render(std::string(std::max(n, 0), ' ')); }
  void gap() { pieces.push_back(blanks(W, c.baseBg)); }
  void mark(AmField f) { rowStart[f] = viewLineCount(pieces); }
  bool focused(AmField f) const { return am.focusedField == f; }

  std::string labelColour(AmField f) const {
    if (am.hasInvalidField && am.invalidField == f) return c.errorFg;
    return focused(f) ? c.text : c.muted;
  }
  // Rail and label cell, L cells per line; a long label wraps.
  std::vector<std::string> labelCell(std::string_view label, AmField f, bool rail) const {
    int cell = std::max(L - 2, 1);
    std::vector<std::string> out;
    auto lines = richmail::splitLinesOwned(tui::Wrap(std::string(label), std::max(cell - 2, 1)));
    for (const auto& l : lines) {
      std::string r = softRail(rail && focused(f), c.baseBg, c);
      out.push_back(r + on(c.baseBg, labelColour(f)).Render(" " + padRight(l, cell - 2) + " "));
    }
    return out;
  }
  // Label cell beside a one-line value; further label lines get blank values.
  void row(std::string_view label, AmField f, const std::string& value, int valueWidth) {
    mark(f);
    auto cells = labelCell(label, f, true);
    std::vector<std::string> lines;
    for (size_t i = 0; i < cells.size(); ++i) {
      std::string v = i == 0 ? value : blanks(valueWidth, c.baseBg);
      lines.push_back(padStyled(cells[i] + v, W, c.baseBg));
    }
    pieces.push_back(joinLines(lines));
  }
  void textRow(std::string_view label, AmField f, const tui::TextInput& in, bool masked) {
    row(label, f, renderTextInput(V, focused(f), masked, in, c), V);
  }
  void toggleRow(std::string_view label, AmField f, bool state) {
    row(label, f, blanks(1, c.baseBg) + renderSoftToggle(state, focused(f), c), V);
  }
  void choiceRow(std::string_view label, AmField f, const std::string& name, const std::string& swatch) {
    bool fo = focused(f);
    std::string chev = c.plainUI ? "<>" : "‹›";
    std::string v = on(c.baseBg, fo ? c.text : c.muted).Render(name) + swatch + blanks(2, c.baseBg) +
                    on(c.baseBg, fo ? c.accent : c.muted).Bold(fo).Render(chev);
    row(label, f, v, V);
  }
  void section(std::string_view title) {
    if (pieces.size() > 1) gap();
    pieces.push_back(padStyled(blanks(2, c.baseBg) + on(c.baseBg, c.accent).Bold(true).Render(" " + std::string(title) + " "),
                               W, c.baseBg));
  }
  void hint(std::string_view text) {
    int cell = std::max(V - 2, 1);
    for (const auto& l : richmail::splitLinesOwned(tui::Wrap(std::string(text), cell)))
      pieces.push_back(padStyled(blanks(L, c.baseBg) + on(c.baseBg, c.muted).Render(" " + padRight(l, cell) + " "), W,
                                 c.baseBg));
  }
  void signatureRow() {
    mark(amFieldSignature);
    bool fo = focused(amFieldSignature);
    std::string bg = fo ? c.fieldBg : c.surfaceBg;
    quill::Model area = am.sigArea;
    area.SetSize(V, 4);
    if (fo) area.Focus();
    else area.Blur();
    quill::Options opts;
    tui::Style text = on(bg, c.text);
    opts.Placeholder = [s = on(bg, c.muted)](std::string_view t) { return s.Render(t); };
    if (fo) {
      opts.CursorRune = [s = tui::Style().Background(c.accent).Foreground(accentReadableOn(c.text, c.accent, 4.5))](
                            std::string_view t) { return s.Render(t); };
    }
    auto areaLines = richmail::splitLinesOwned(area.View(opts));
    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i) {
      std::string label = softRail(fo, c.baseBg, c) +
                          on(c.baseBg, labelColour(amFieldSignature))
                              .Render(" " + padRight(i == 0 ? "Signature" : "", std::max(L - 4, 0)) + " ");
      std::string value = i < static_cast<int>(areaLines.size()) ? areaLines[i] : "";
      lines.push_back(padStyled(label + fillLineBg(value, V, text), W, c.baseBg));
    }
    pieces.push_back(joinLines(lines));
  }
};

// Lines a failure in the status line may take.
constexpr int kStatusLines = 3;

}  // namespace

std::string AccountManager::viewForm(int width, int height, const ManagerChrome& c) const {
  int W = width;
  int V = std::max(W - 20, 12);
  int L = std::max(W - V - 2, 10);
  // The status line, a failure wrapped onto up to three lines; the body
  // gives up the rows it takes beyond one.
  std::string status;
  if (!busyMsg.empty()) status = statusBand(W, c.pendingFg, redactSensitiveWithAccounts(busyMsg, {}), c);
  else status = renderStatusBar(W, c, kStatusLines);
  const int statusRows = status.empty() ? 1 : static_cast<int>(richmail::splitLinesOwned(status).size());
  int B = std::max(height - 2 - statusRows, 1);
  FormPainter p{*this, c, W, V, L, {}, {}};
  p.gap();
  const ProviderPreset* preset = presetFor(provider);

  p.section("Account");
  p.textRow(userFieldLabel(), amFieldLogin, userInput, false);
  const auto& names = providerNames();
  std::string providerShown = std::find(names.begin(), names.end(), provider) != names.end() ? provider : names[0];
  p.choiceRow("Provider", amFieldProvider, providerShown, "");
  p.gap();
  p.textRow("Name", amFieldName, nameInput, false);
  const AccountColorChoice& col = accountColors()[std::clamp(colorIdx, 0, static_cast<int>(accountColors().size()) - 1)];
  std::string swatch = col.hex.empty() ? "" : p.on(c.baseBg, col.hex).Render(c.plainUI ? " *" : " ●");
  p.choiceRow("Color", amFieldColor, col.name, swatch);
  if (provider == "Custom") {
    p.section("Incoming mail");
    p.textRow("IMAP Host", amFieldIMAPHost, imapHostInput, false);
    p.textRow("IMAP Port", amFieldIMAPPort, imapPortInput, false);
    p.toggleRow("IMAP TLS", amFieldIMAPTLS, imapTLS);
    p.section("Outgoing mail");
    p.textRow("SMTP Host", amFieldSMTPHost, smtpHostInput, false);
    p.textRow("SMTP Port", amFieldSMTPPort, smtpPortInput, false);
    p.toggleRow("SMTP TLS", amFieldSMTPTLS, smtpTLS);
  }

  p.section("Credentials");
  tui::TextInput pass = passInput;
  if (preset) pass.placeholder = preset->PassHint;
  std::string vendor = oauthVendor();
  if (!providerSupportsOAuth()) {
    p.textRow("Password", amFieldPassword, pass, true);
    if (pausedGoogleOAuthAccount()) {
      p.hint("This account uses Google sign-in, which is paused.");
      p.hint("Enter a Google App Password to switch.");
    } else if (googleOAuthDisabled()) {
      p.hint("Google OAuth is waiting for Google's approval.");
      p.hint("Use a Google App Password instead.");
    }
  } else {
    p.choiceRow("Auth", amFieldAuth, useOAuth ? "OAuth · sign in with " + vendor : "App password", "");
    p.gap();
    bool hints = focusedField == amFieldAuth || focusedField == amFieldPassword || focusedField == amFieldSignIn ||
                 focusedField == amFieldCode;
    if (useOAuth) {
      bool fo = p.focused(amFieldSignIn);
      std::string text, colour = fo ? c.accent : c.text;
      if (oauthAwaitingCode) {
        text = "… waiting for pasted code (esc cancels)";
      } else if (oauthActive && provider == "Gmail") {
        text = "… waiting for Google approval";
      } else if (oauthSignedIn) {
        text = "✓ signed in with " + vendor + (fo ? "  (enter re-links)" : "");
        colour = c.successFg;
      } else {
        text = "[ Sign in with " + vendor + " ]  (ctrl+o)";
      }
      p.row("", amFieldSignIn, p.on(c.baseBg, colour).Render(" " + truncate(text, std::max(V - 2, 1)) + " "), V);
      if (oauthAwaitingCode) p.textRow("Code", amFieldCode, oauthCodeInput, false);
      if (hints && oauthAwaitingCode) {
        p.hint("Finish signing in from your browser:");
        p.hint(oauthURLCopied ? "1. Open the sign-in URL from your clipboard" : "1. Open the sign-in URL shown below");
        p.hint("2. Sign in and approve access");
        p.hint("3. Copy the URL it redirects you to");
        p.hint("4. Paste that here and press enter");
        if (provider == "Gmail") p.hint("A connection error on the redirect is OK for manual entry.");
        if (!oauthURLCopied || provider == "Gmail") {
          p.pieces.push_back(p.blanks(W, c.baseBg));
          p.hint("Sign-in URL:");
          for (const auto& l : richmail::splitLinesOwned(tui::HardWrap(oauthFlowURL, std::max(V - 4, 8)))) p.hint(l);
        }
      } else if (hints && provider == "Outlook") {
        p.hint("Enter or ctrl+o starts browser sign-in.");
        p.hint("You paste the result URL back.");
        p.hint("Set LARKPOST_MS_CLIENT_ID for a device code.");
        p.hint("‹ / › switches to an App Password.");
      } else if (hints) {
        p.hint("Enter or ctrl+o opens Google in your browser.");
        p.hint("Approve access, then return here and save with ctrl+s.");
        p.hint("While signing in: ctrl+p for manual entry (SSH).");
        p.hint("‹ / › switches to an App Password.");
      }
    } else {
      p.textRow("Password", amFieldPassword, pass, true);
      if (hints && provider == "Outlook") {
        p.hint("Outlook.com dropped password login.");
        p.hint("Switch to OAuth with ‹ / ›.");
        p.hint("A password works only for some M365 tenants.");
      } else if (hints) {
        p.hint("Gmail: use an App Password, not your login.");
        p.hint("Create it under 2-Step Verification.");
        p.hint("‹ / › switches to OAuth sign-in.");
      }
    }
  }

  p.section("Sending identity");
  p.textRow("From address", amFieldFrom, fromInput, false);
  p.hint("Format: Name <you@example.com>");
  std::string login = TrimSpace(userInput.Value());
  p.hint(login.empty() || isEmailAddress(login) ? "Blank sends as the username" : "Required: the login is not an address");
  p.signatureRow();
  for (const auto& l : richmail::splitLinesOwned(tui::Wrap("A ⁂ symbol will mark signature placement. The signature is inserted on "
                                            "send. Delete it to send without a signature.",
                                            std::max(V - 4, 8))))
    p.hint(l);
  p.section("Sync");
  p.textRow("Refresh", amFieldRefresh, syncInput, false);
  p.hint("0 = push (IMAP IDLE) · -1 = manual only");
  p.hint("N = poll every N minutes");

  std::vector<std::string> lines = richmail::splitLinesOwned(joinLines(p.pieces));
  int total = static_cast<int>(lines.size());
  auto it = p.rowStart.find(focusedField);
  int start = it == p.rowStart.end() ? 0 : scrollOffset(it->second, total, B);
  int end = std::min(total, start + B);
  std::vector<std::string> shown(lines.begin() + start, lines.begin() + end);
  int count = static_cast<int>(shown.size());

  if (status.empty()) status = p.blanks(W, c.baseBg);

  std::vector<std::string> hints;
  if (!busy) {
    if (focusedField == amFieldPassword && services.passwordDialogAvailable()) hints = {"alt+p", "dialog"};
    for (const char* s : {"↑↓", "move", "^s", "save", "^t", "test", "space", "toggle", "esc", "cancel"})
      hints.push_back(s);
  }
  std::vector<std::string> out{clampView(joinLines(shown), W, count, c.baseBg), p.blanks(W, c.baseBg), status};
  for (int i = count; i < B; ++i) out.push_back(p.blanks(W, c.baseBg));
  out.push_back(renderSoftHints(W, hints, c));
  return joinLines(out);
}

}  // namespace lp::ui
