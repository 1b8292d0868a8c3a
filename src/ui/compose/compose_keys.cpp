// The compose overlay's message handler: the open panel first, then the
// compose keys in their fixed order, then the focused field.
#include <algorithm>

#include "ui/compose/compose_model.h"
#include "ui/compose/compose_panels.h"
#include "ui/model/keymap.h"

namespace lp::ui {

namespace {

// An index past the end becomes the last one: 7 among 3 entries gives 2. An empty list gives 0,
// which is no valid index, so both callers check the size first.
int clampIndex(int i, size_t n) {
  if (i < 0 || n == 0) return 0;
  return std::min(i, static_cast<int>(n) - 1);
}

std::string homeOrRoot() {
  const char* h = std::getenv("HOME");
  return h && *h ? std::string(h) : std::string("/");
}

}  // namespace

tui::Cmd ComposeModel::updateFocused(const tui::Msg& msg) {
  switch (focusedField) {
    case fieldTo: return toInput.Update(msg);
    case fieldCC: return ccInput.Update(msg);
    case fieldBCC: return bccInput.Update(msg);
    case fieldSubject: return subjectInput.Update(msg);
    case fieldBody: return bodyInput.Update(msg);
    default: return {};
  }
}

// Messages pass through a fixed chain and the first taker ends it. close is reset at the start and
// set only by a CancelMsg or by a Cancel key that no panel, find bar, suggestion list or editor
// took first.
tui::Cmd ComposeModel::Update(const tui::Msg& msg, const KeyMap& km, bool& close) {
  close = false;
  // Read results come before the busy test, so one that arrives during a send still reaches
  // attachRead.
  if (const auto* r = msg.as<AttachmentReadMsg>()) {
    attachRead(*r);
    return {};
  }
  // While a send runs, keys, cancel and submit are dropped, so a second ctrl+s cannot send twice.
  if (busy) return {};
  if (msg.as<quill::CancelMsg>()) {
    close = true;
    return {};
  }
  if (msg.as<quill::SubmitMsg>()) return send();
  const tui::KeyMsg* k = msg.as<tui::KeyMsg>();
  if (!k) {
    if (tmplOpen && tmplEditing) return tmplEd.Update(msg);
    return updateFocused(msg);
  }
  if (picker.active) return updatePicker(*k, km);
  if (senderPickerOpen) {
    updateSenderPicker(*k, km);
    return {};
  }
  if (spellOpen) return updateSpell(*this, *k, km);
  if (tmplOpen) return updateTemplates(*this, *k, km);
  const std::string name = k->String();
  const bool sendKey = name == "ctrl+s" || name == "ctrl+d";
  // An open find bar gets the body's keys first, Cancel and Tab included; only the two send keys
  // pass it by.
  if (focusedField == fieldBody && bodyInput.ed.SearchActive() && !sendKey) return bodyInput.Update(msg);

  const auto is = [&](const tui::Binding& b) { return keyMatches(*k, b); };
  if (is(km.Cancel)) {
    // Cancel peels one layer at a time: it hides a visible list, else goes to the body editor if
    // vim() holds, and only otherwise closes the overlay.
    if (suggestionsVisible()) {
      suggestDismissed = true;
      return {};
    }
    if (focusedField == fieldBody && bodyInput.vim()) return bodyInput.Update(msg);
    close = true;
    return {};
  }
  if (sendKey) return send();
  if (is(km.SpellCheck)) return openSpell(*this);
  if (is(km.Templates)) return openTemplates(*this);
  if (is(km.PGPSign)) {
    togglePGP("sign");
    return {};
  }
  if (is(km.PGPEncrypt)) {
    togglePGP("encrypt");
    return {};
  }
  if (is(km.Tab)) {
    // Accepting must come first, because advanceField clears the suggestions and moves the focus.
    if (suggestionsVisible()) acceptSuggestion();
    advanceField(+1);
    return {};
  }
  if (name == "shift+tab") {
    advanceField(-1);
    return {};
  }
  if ((is(km.Confirm) || is(km.Space)) && focusedField == fieldFrom) {
    openSenderPicker();
    return {};
  }
  const int n = static_cast<int>(suggestions.size());
  if ((name == "down" || name == "ctrl+n") && suggestionsVisible()) {
    // suggestionsVisible() implies a non-empty list, so n is at least 1 and the modulo is defined.
    suggestCursor = (suggestCursor + 1) % n;
    return {};
  }
  if ((name == "up" || name == "ctrl+p") && suggestionsVisible()) {
    suggestCursor = (suggestCursor + n - 1) % n;
    return {};
  }
  if (name == "down" && focusedField != fieldBody) {
    advanceField(+1);
    return {};
  }
  if (name == "up" && focusedField != fieldBody) {
    // Up stops at the first header field, while down and shift+tab go through advanceField, which
    // wraps.
    if (focusedField != firstHeaderField()) advanceField(-1);
    return {};
  }
  if (is(km.AttachFile)) {
    openPicker(homeOrRoot());
    return {};
  }
  if (is(km.RemoveAttach)) {
    if (!attachments.empty()) {
      const std::string gone = attachments.back().Name;
      attachments.pop_back();
      setStatus("removed: " + gone, false);
    }
    return {};
  }
  if (is(km.CycleSender)) {
    if (accounts.size() >= 2) {
      accountIndex = (accountIndex + 1) % static_cast<int>(accounts.size());
      // The index can come from a stored draft, and % keeps the sign: -5 with 3 accounts gives -4
      // % 3 = -1, which is put back to 0.
      if (accountIndex < 0) accountIndex = 0;
      setStatus("sender: " + selectedAccountLabel(), false);
    }
    return {};
  }
  switch (focusedField) {
    case fieldTo:
    case fieldCC:
    case fieldBCC: {
      if (is(km.Confirm)) {
        if (suggestionsVisible()) {
          acceptSuggestion();
        } else {
          advanceField(+1);
        }
        return {};
      }
      tui::TextInput* in = focusedRecipientInput();
      // The value before the key lets refreshSuggestions tell an edit from a mere cursor move.
      const std::string before = in->Value();
      tui::Cmd cmd = in->Update(msg);
      refreshSuggestions(in->Value(), before);
      return cmd;
    }
    case fieldSubject:
      if (is(km.Confirm)) {
        advanceField(+1);
        return {};
      }
      return subjectInput.Update(msg);
    case fieldBody: return bodyInput.Update(msg);
    default: return {};
  }
}

void ComposeModel::advanceField(int dir) {
  senderPickerOpen = false;
  suggestions.clear();
  suggestCursor = 0;
  suggestDismissed = false;
  int f = focusedField;
  do {
    // Adding 6 keeps a step back in range: 0 - 1 gives -1, then 5. From is passed over with fewer
    // than two accounts, as there is no sender to choose.
    f = ((f + dir) % 6 + 6) % 6;
  } while (f == fieldFrom && accounts.size() < 2);
  focusedField = f;
  toInput.Blur();
  ccInput.Blur();
  bccInput.Blur();
  subjectInput.Blur();
  bodyInput.Blur();
  // The inputs' cursors are steady: focusing starts no blink.
  switch (f) {
    case fieldTo: (void)toInput.Focus(); break;
    case fieldCC: (void)ccInput.Focus(); break;
    case fieldBCC: (void)bccInput.Focus(); break;
    case fieldSubject: (void)subjectInput.Focus(); break;
    case fieldBody:
      bodyInput.Focus();
      bodyInput.EnterInsert();
      break;
    default: break;
  }
}

void ComposeModel::openSenderPicker() {
  if (accounts.size() < 2) return;
  senderCursor = clampIndex(accountIndex, accounts.size());
  senderPickerOpen = true;
}

// Only Confirm writes accountIndex, so Cancel leaves the sender as it was.
void ComposeModel::updateSenderPicker(const tui::KeyMsg& k, const KeyMap& km) {
  const int n = static_cast<int>(accounts.size());
  if (n < 2) {
    senderPickerOpen = false;
    return;
  }
  if (keyMatches(k, km.Cancel)) {
    senderPickerOpen = false;
  } else if (keyMatches(k, km.Up)) {
    senderCursor = ((senderCursor + n - 1) % n + n) % n;
  } else if (keyMatches(k, km.Down)) {
    senderCursor = ((senderCursor + 1) % n + n) % n;
  } else if (keyMatches(k, km.Confirm)) {
    accountIndex = clampIndex(senderCursor, accounts.size());
    senderPickerOpen = false;
    setStatus("sender: " + selectedAccountLabel(), false);
  }
}

}  // namespace lp::ui
