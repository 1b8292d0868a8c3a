// The account form's keys: sign-in results first, then the busy state,
// then the bindings and rows in a fixed order, and last the focused widget.
#include <algorithm>

#include "base/utf8.h"
#include "ui/accounts/account_manager.h"
#include "ui/model/keymap.h"

namespace lp::ui {

namespace {

// The signature's cursor line and its number of lines.
std::pair<int, int> signatureLines(const quill::Model& area) {
  std::u32string text;
  std::string v = area.Value();
  int line = 0, lines = 1;
  int64_t idx = 0, cursor = area.CursorIndex();
  size_t i = 0;
  while (i < v.size()) {
    auto [cp, n] = DecodeRune(std::string_view(v).substr(i));
    if (cp == U'\n') {
      ++lines;
      if (idx < cursor) ++line;
    }
    ++idx;
    i += std::max<size_t>(n, 1);
  }
  return {line, lines};
}

}  // namespace

tui::Cmd AccountManager::updateFocusedInput(const tui::Msg& msg) {
  if (hasInvalidField && invalidField == focusedField) clearInvalidField();
  switch (focusedField) {
    case amFieldLogin: {
      std::string before = userInput.Value();
      tui::Cmd cmd = userInput.Update(msg);
      std::string after = userInput.Value();
      if (after != before && TrimSpace(after) != discoveredFor) clearDiscoveredSettings();
      return cmd;
    }
    case amFieldName: return nameInput.Update(msg);
    case amFieldIMAPHost: return imapHostInput.Update(msg);
    case amFieldIMAPPort: return imapPortInput.Update(msg);
    case amFieldSMTPHost: return smtpHostInput.Update(msg);
    case amFieldSMTPPort: return smtpPortInput.Update(msg);
    case amFieldPassword: return passInput.Update(msg);
    case amFieldCode: return oauthCodeInput.Update(msg);
    case amFieldFrom: return fromInput.Update(msg);
    case amFieldSignature: {
      tui::Cmd cmd = sigArea.Update(msg);
      // The area keeps at most 2048 characters.
      std::string v = sigArea.Value();
      if (RuneCount(v) > 2048) {
        size_t cut = 0, n = 0;
        while (cut < v.size() && n < 2048) {
          cut += std::max<size_t>(DecodeRune(std::string_view(v).substr(cut)).second, 1);
          ++n;
        }
        sigArea.SetValue(v.substr(0, cut));
      }
      return cmd;
    }
    case amFieldRefresh: return syncInput.Update(msg);
    default: return {};
  }
}

AccountManager::UpdateResult AccountManager::updateForm(const tui::Msg& msg, const KeyMap& keys) const {
  AccountManager am = *this;
  bool handled = false;
  tui::Cmd oauthCmd = am.handleOAuthResult(msg, handled);
  if (handled) return {std::move(am), std::move(oauthCmd), false};

  const auto* k = msg.as<tui::KeyMsg>();
  if (am.busy) {
    if (k && k->String() == "ctrl+p" && am.oauthBrowserFlow) {
      am.enableGoogleManualEntry();
    } else if (k && keyMatches(*k, keys.Cancel) && am.oauthActive) {
      am.cancelOAuth();
      am.statusMsg = "SIGN-IN CANCELLED";
      am.focusField(amFieldSignIn);
    } else {
      return {*this, {}, false};
    }
    return {std::move(am), {}, false};
  }
  if (!k) {
    tui::Cmd cmd = am.updateFocusedInput(msg);
    return {std::move(am), std::move(cmd), false};
  }
  auto done = [&](tui::Cmd cmd = {}) -> UpdateResult { return {std::move(am), std::move(cmd), false}; };
  if (keyMatches(*k, keys.Cancel)) {
    if (am.oauthAwaitingCode) {
      am.cancelOAuth();
      am.statusMsg = "SIGN-IN CANCELLED";
      am.focusField(amFieldSignIn);
    } else {
      am.mode = amModeList;
      am.statusMsg.clear();
    }
    return done();
  }
  if (keyMatches(*k, keys.TestAccount)) return done(am.testForm());
  if (keyMatches(*k, keys.Save)) return done(am.submitForm());
  if (keyMatches(*k, keys.OAuthSignIn)) {
    if (am.providerSupportsOAuth()) return done(am.startOAuthSignIn());
    return done();
  }
  if (keyMatches(*k, keys.Tab)) {
    am.advanceField(1);
    return done();
  }
  if (am.formNavMatches(*k, keys.Down)) {
    if (am.focusedField == amFieldSignature) {
      auto [line, lines] = signatureLines(am.sigArea);
      if (line < lines - 1) return done(am.updateFocusedInput(msg));
    }
    am.advanceField(1);
    return done();
  }
  if (am.formNavMatches(*k, keys.Up)) {
    if (am.focusedField == amFieldSignature && signatureLines(am.sigArea).first > 0)
      return done(am.updateFocusedInput(msg));
    am.advanceField(-1);
    return done();
  }
  bool left = keyMatches(*k, keys.Left), right = keyMatches(*k, keys.Right);
  if (am.focusedField == amFieldProvider && (left || right)) {
    const auto& names = providerNames();
    auto it = std::find(names.begin(), names.end(), am.provider);
    if (it != names.end()) {
      int n = static_cast<int>(names.size());
      int i = static_cast<int>(it - names.begin());
      am.setProvider(names[(i + (right ? 1 : n - 1)) % n]);
    }
    return done();
  }
  if (keyMatches(*k, keys.DiscoverServers)) return done(am.startDiscovery(false));
  if (keyMatches(*k, keys.PasswordDialog)) return done(am.startPasswordDialog());
  if (am.focusedField == amFieldColor && (left || right)) {
    int n = static_cast<int>(accountColors().size());
    am.colorIdx = (am.colorIdx + (right ? 1 : n - 1)) % n;
    return done();
  }
  if (am.focusedField == amFieldAuth && (left || right)) {
    bool was = am.useOAuth;
    am.useOAuth = !am.useOAuth;
    if (was) am.cancelOAuth();
    return done();
  }
  if (k->String() == " " || k->Type == tui::KeyType::kSpace) {
    if (am.focusedField == amFieldIMAPTLS) {
      am.imapTLS = !am.imapTLS;
      return done();
    }
    if (am.focusedField == amFieldSMTPTLS) {
      am.smtpTLS = !am.smtpTLS;
      return done();
    }
    if (am.focusedField == amFieldSignIn) return done(am.startOAuthSignIn());
  }
  if (keyMatches(*k, keys.Confirm)) {
    switch (am.focusedField) {
      case amFieldSignature: return done(am.updateFocusedInput(msg));
      case amFieldSignIn: return done(am.startOAuthSignIn());
      case amFieldCode: return done(am.submitOAuthCode());
      case amFieldRefresh: return done(am.submitForm());
      default: am.advanceField(1); return done();
    }
  }
  return done(am.updateFocusedInput(msg));
}

}  // namespace lp::ui
