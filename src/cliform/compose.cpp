/*
 * Runs a terminal wizard that takes one message from sender account to saved draft, validated
 * message or delivery. The model is a state machine: Update receives a message, handleKey or a
 * result branch moves the step through setStep, and View draws the current step. Slow work leaves
 * the model as a command holding its own copies and comes back as a result message such as
 * SavedDraft, Enqueued or Delivered. The draft holds the text between steps, so a field must be
 * stored before the step changes. RunCompose turns the model's last state into the outcome for the
 * caller.
 */
#include "cliform/compose.h"

#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/context.h"
#include "base/utf8.h"
#include "clipboard/clipboard.h"
#include "cliform/attachment.h"
#include "db/db.h"
#include "imap/session_pool.h"
#include "mailapp/agent.h"
#include "mailapp/prepare.h"
#include "tui/style/text.h"

namespace lp::cliform {

namespace {

// Indexed directly by step, so the order must follow the step constants. The first nine, up to the
// review, are the numbered pages of heading.
const char* const kTitles[] = {"Sender account", "To",      "CC (optional)",     "BCC (optional)", "Subject",
                               "Message body",   "Signature", "Attachments",     "Review",
                               "Leave this draft?", "Working", "Queued",          "Sending",        "Delivery status"};

// 16777216 bytes. A file of exactly this size is still accepted, because the loader refuses only
// what exceeds it.
constexpr int64_t kAgentFileLimit = 16 * 1024 * 1024;

// Counts q as a leave key, so use it only where no text is typed; handleKey tests q separately for
// the text steps.
bool isLeaveKey(const std::string& key) { return key == "ctrl+c" || key == "esc" || key == "q"; }
// During the countdown the leave keys undo as well, so a reflexive Esc or Ctrl+C pulls the message
// back instead of leaving it queued.
bool isUndoKey(const std::string& key) { return key == "u" || key == "ctrl+z" || isLeaveKey(key); }

}  // namespace

Result<std::string> ComposeClipboard::Read() { return clipboard::Read(); }

// Writes to the wizard's own terminal descriptor and fails when that terminal is not valid.
Result<void> ComposeClipboard::Write(const std::string& text) {
  if (!tty_.valid()) return Fail("clipboard terminal unavailable");
  int fd = tty_.fd();
  return clipboard::CopyTo(text, [fd](std::string_view bytes) -> Status {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      // Zero counts as a failure too: with nothing written the loop would never get shorter.
      if (n <= 0) return Fail("clipboard terminal write failed");
      // A terminal may take only part of the bytes. If 4 of 10 are accepted, the next round sends
      // the remaining 6.
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return Ok();
  });
}

// Binds the wizard's operations to the real store and session pool. The closures share ownership
// of both, so a command still running keeps them alive; tests or callers with other needs can hand
// newCompose different functions.
Operations serviceOperations(std::shared_ptr<db::DB> store, config::Config cfg,
                             std::shared_ptr<imap::SessionPool> pool) {
  Operations ops;
  ops.save = [store](const config::AccountConfig& acct, const db::Draft& d) {
    return mailapp::SaveDraft(*store, acct, d);
  };
  // The configuration is moved into this closure alone and stays as it was when the wizard
  // started. The due time comes from the caller, so the send delay is not applied here.
  ops.enqueue = [store, cfg = std::move(cfg)](const config::AccountConfig& acct, const smtp::OutgoingMessage& m,
                                              const db::Draft& d, Clock::time_point due) {
    return mailapp::Enqueue(*store, cfg, acct, m, d, due);
  };
  ops.cancel = [store](int64_t id) { return store->EditOutbox(id); };
  ops.deliver = [store, pool](int64_t id, const config::AccountConfig& acct) {
    // Not immediate: the row is claimed only once it is due.
    return mailapp::Deliver(Context::Background(), store.get(), pool.get(), id, false, nullptr, acct);
  };
  ops.status = [store](int64_t id) { return store->GetOutbox(id); };
  return ops;
}

// Falls back to 0 when the account is not in the list, and also when the list is empty, so a
// caller must check for an empty list before using the result as an index. With duplicate ids the
// last one wins.
int ComposeModel::accountPosition() const {
  int pos = 0;
  for (size_t i = 0; i < cfg.Accounts.size(); ++i) {
    if (cfg.Accounts[i].ID == account.ID) pos = static_cast<int>(i);
  }
  return pos;
}

tui::Cmd ComposeModel::quit() { return tui::QuitCmd(); }

// Enters a step and loads its widget from the draft. It does not save the step being left: callers
// run storeField first where text may have changed. It also clears err, so an error meant for the
// new step has to be set after this call.
tui::Cmd ComposeModel::setStep(int s) {
  step = s;
  cursor = 0;
  err.clear();
  scroll.ScrollToTop();
  input.Blur();
  editor.Blur();
  tui::Cmd cmd;
  switch (s) {
    case stepAccount:
      cursor = accountPosition();
      break;
    case stepTo:
    case stepCC:
    case stepBCC:
    case stepSubject: {
      // Relies on the To, CC, BCC and Subject steps being consecutive and in this order: BCC is
      // two after To and picks index 2.
      const std::string* fields[] = {&draft.To, &draft.CC, &draft.BCC, &draft.Subject};
      input.SetValue(*fields[s - stepTo]);
      input.CursorEnd();
      cmd = input.Focus();
      break;
    }
    case stepBody:
      // The editor keeps its own text between steps and is not reloaded here, so code that
      // replaces the draft's body must also call SetValue on the editor.
      editor.Focus();
      editor.StartInsert();
      break;
    case stepSignature:
      cursor = opts.Signature ? 0 : 1;
      break;
    case stepReview:
      // The text is a snapshot taken on entry. Edits happen in other steps, so coming back here
      // always builds it afresh.
      buildReview();
      break;
    default:
      break;
  }
  return cmd;
}

// Copies the text of the current step into the draft; on steps without a text field it does
// nothing.
void ComposeModel::storeField() {
  std::string* field = nullptr;
  switch (step) {
    case stepTo: field = &draft.To; break;
    case stepCC: field = &draft.CC; break;
    case stepBCC: field = &draft.BCC; break;
    case stepSubject: field = &draft.Subject; break;
    default: break;
  }
  std::string value;
  if (field) {
    value = input.Value();
  } else if (step == stepBody) {
    field = &draft.BodyText;
    value = editor.Value();
  }
  // Only a real difference marks the draft dirty, so stepping through untouched fields does not
  // cause a question on leaving.
  if (field && *field != value) {
    *field = std::move(value);
    dirty = true;
  }
}

// The review may be skipped only when the result can still be taken back: a saved draft, or a send
// with a delay that leaves time to undo. A delay of 10 seconds qualifies, while a delay of 0 or
// SendNow does not. Dry runs and agent runs always stop at the review.
bool ComposeModel::canSkipReview() const {
  if (!opts.SkipReview || opts.DryRun || opts.Agent) return false;
  return opts.DraftOnly || (!opts.SendNow && cfg.Display.SendDelaySeconds > 0);
}

// Checks the current step and moves to the next. The field is stored before it is checked, so a
// rejected recipient list stays in place for correction.
tui::Cmd ComposeModel::advance() {
  storeField();
  if (step >= stepTo && step <= stepBCC) {
    const std::string& list = step == stepTo ? draft.To : step == stepCC ? draft.CC : draft.BCC;
    // The flag is true only for the To field of a message that is not restricted to a draft; CC
    // and BCC pass false.
    if (auto ok = mailapp::ValidateRecipients(list, step == stepTo && !opts.DraftOnly); !ok) {
      err = ok.error().text();
      return {};
    }
  }
  if (step == stepAccount) {
    if (cfg.Accounts.empty()) {
      err = "Add an account in the inbox first.";
      return {};
    }
    // The cursor is a valid index here because the empty list was turned away above.
    account = cfg.Accounts[static_cast<size_t>(cursor)];
  }
  if (step == stepSignature) opts.Signature = cursor == 0;
  tui::Cmd cmd = setStep(step + 1);
  // The review step is entered before the skip, so when save or send refuses, its error appears on
  // a fully built review page.
  if (step == stepReview && canSkipReview()) return opts.DraftOnly ? save() : send();
  return cmd;
}

// Remembers the step so that the leave question can return to it. An unchanged draft ends at once
// without asking.
tui::Cmd ComposeModel::leave() {
  storeField();
  previous = step;
  if (dirty) return setStep(stepLeave);
  return endCanceled();
}

// Fills in a state before quitting, because RunCompose takes an empty state for an interrupted
// wizard.
tui::Cmd ComposeModel::endCanceled() {
  outcome = Outcome{};
  outcome.State = "canceled";
  outcome.Canceled = true;
  step = stepStatus;
  return quit();
}

// Checks, then hands the save to a command. The leave question offers saving even in a dry run,
// which is why the refusal sits here and not only in the list of review choices.
tui::Cmd ComposeModel::save() {
  if (opts.Agent && !mailapp::Allowed(cfg, mailapp::kCapDraftsCreate)) {
    err = "Agent capability denied: drafts.create";
    return {};
  }
  if (opts.DryRun) {
    err = "Dry run cannot save a draft.";
    return {};
  }
  (void)setStep(stepWorking);
  // Captures copies and not the model, so what gets saved is the draft as it was when the person
  // chose to save.
  return [save = ops.save, acct = account, d = draft]() -> tui::Msg {
    auto id = save(acct, d);
    if (!id) return SavedDraft{0, id.error()};
    return SavedDraft{*id, std::nullopt};
  };
}

// Prepares and checks the message, then queues it in a command. Nothing is delivered here:
// delivery begins from Update, after the row has been stored.
tui::Cmd ComposeModel::send() {
  if (opts.Agent && !mailapp::Allowed(cfg, mailapp::kCapMailSend)) {
    err = "Agent capability denied: mail.send";
    return {};
  }
  auto m = mailapp::Prepare(account, draft, opts.Signature);
  if (!m) {
    err = m.error().text();
    return {};
  }
  // The body test looks at the draft's own text and not at the prepared body, so a signature alone
  // does not count as content. An attachment makes up for an empty body, but not for an empty
  // subject.
  if (TrimSpace(m->Subject).empty() || (TrimSpace(draft.BodyText).empty() && m->Attachments.empty())) {
    err = "Sending requires a subject and body or attachment.";
    return {};
  }
  // With a delay of 10 seconds a message sent at 12:00:00 is due at 12:00:10. SendNow leaves the
  // due time at the present moment, and a negative delay counts as 0.
  Clock::time_point at = now();
  if (!opts.SendNow) at += std::chrono::seconds(std::max<int64_t>(cfg.Display.SendDelaySeconds, 0));
  (void)setStep(stepWorking);
  // The due time travels back with the result, so the countdown on screen uses the same moment as
  // the stored row.
  return [enqueue = ops.enqueue, acct = account, msg = std::move(*m), d = draft, at]() -> tui::Msg {
    auto id = enqueue(acct, msg, d, at);
    if (!id) return Enqueued{0, at, id.error()};
    return Enqueued{*id, at, std::nullopt};
  };
}

// Builds the complete raw message to report its size and attachment count, and uses none of the
// operations, so nothing is saved or queued.
tui::Cmd ComposeModel::validate() {
  auto m = mailapp::Prepare(account, draft, opts.Signature);
  if (!m) {
    err = m.error().text();
    return {};
  }
  // Must come before BuildRaw, so that the raw message is built from one whose identity is already
  // set.
  m->EnsureIdentity(smtp::senderAddress(account, *m));
  std::string raw = smtp::BuildRaw(account, *m);
  outcome = Outcome{};
  outcome.State = "validated";
  outcome.MIMEBytes = static_cast<int64_t>(raw.size());
  outcome.Attachments = static_cast<int64_t>(m->Attachments.size());
  outcome.AccountID = account.ID;
  step = stepStatus;
  return quit();
}

// Needs outcome.ID to be set already. The row is read again after the attempt because the recorded
// state, not the returned result, decides what is reported.
tui::Cmd ComposeModel::deliver() {
  return [deliver = ops.deliver, status = ops.status, id = outcome.ID, acct = account]() -> tui::Msg {
    Delivered d;
    d.Result = deliver(id, acct);
    auto row = status(id);
    if (row) d.Row = std::move(*row);
    else d.RowErr = row.error();
    return d;
  };
}

// Update asks for a further tick after each one while the message stays queued; without that the
// countdown would stand still and delivery would never start.
tui::Cmd ComposeModel::tick() const {
  return tui::Tick(std::chrono::seconds(1), [](Clock::time_point t) -> tui::Msg { return CountdownTick{t}; });
}

// Takes over a path chosen in the picker and loads it in a command. Files are compared by resolved
// path, so choosing a link to an attached file is caught as well; attachments without a path are
// skipped in that comparison.
tui::Cmd ComposeModel::picked(const std::string& path) {
  picking = false;
  for (const auto& att : draft.Attachments) {
    if (!att.Path.empty() && sameFile(att.Path, path)) {
      err = "That file is already attached.";
      return {};
    }
  }
  (void)setStep(stepWorking);
  LoadLimits limits;
  // Outside agent runs the limits keep their defaults, meaning no size limit and no folder check.
  if (opts.Agent) limits = {.MaxBytes = kAgentFileLimit, .allow = OutsideProtectedFolders};
  return [path, limits]() -> tui::Msg {
    auto att = LoadAttachment(path, limits);
    if (!att) return AttachmentLoaded{{}, att.error()};
    return AttachmentLoaded{std::move(*att), std::nullopt};
  };
}

// The labels double as the action names that review compares. Rename one here alone and its choice
// falls through to leave.
std::vector<std::string> ComposeModel::reviewChoices() const {
  if (opts.DryRun) return {"Validate only", "Edit", "Cancel"};
  if (opts.DraftOnly) return {"Save draft", "Edit", "Cancel"};
  return {"Save draft", "Send email", "Edit", "Cancel"};
}

// Must agree with the number of labels that body draws for the same step, since the cursor is
// limited by it.
int ComposeModel::choiceCount() const {
  switch (step) {
    case stepAccount: return static_cast<int>(cfg.Accounts.size());
    case stepSignature: return 2;
    case stepLeave: return 3;
    case stepReview: return static_cast<int>(reviewChoices().size());
    default: return 0;
  }
}

// Cancel has no test of its own: it is what remains after the others, and it still asks before
// dropping a changed draft.
tui::Cmd ComposeModel::review() {
  std::string choice = reviewChoices()[static_cast<size_t>(cursor)];
  if (choice == "Validate only") return validate();
  if (choice == "Save draft") return save();
  if (choice == "Send email") return send();
  if (choice == "Edit") return setStep(stepAccount);
  return leave();
}

void ComposeModel::buildReview() {
  std::string shownBody;
  // Shows the prepared body when there is one. If preparing fails, the draft text with the
  // signature below it is shown instead, so the page still has content to correct.
  if (auto m = mailapp::Prepare(account, draft, opts.Signature)) {
    shownBody = m->Body;
  } else {
    shownBody = draft.BodyText;
    if (opts.Signature && !account.Signature.empty()) shownBody += "\n\nSignature:\n" + account.Signature;
  }
  reviewText = fmt::format("Account: {} [{}]\nFrom: {}\nTo: {}\nCC: {}\nBCC: {}\nSubject: {}\n\n{}",
                           oneLine(account.Name), oneLine(account.ID), oneLine(smtp::AccountSender(account)),
                           oneLine(draft.To), oneLine(draft.CC), oneLine(draft.BCC), oneLine(draft.Subject),
                           safe(shownBody));
  for (const auto& att : draft.Attachments) {
    reviewText += fmt::format("\nAttachment: {} ({} bytes)", oneLine(att.Filename), att.Data.size());
  }
  reviewText += "\n\n";
}

// Wraps anew on each call, so the text follows a resized window. The width is kept at 1 or more
// for the time before a size is known.
std::vector<std::string> ComposeModel::reviewLines() const {
  std::vector<std::string> out;
  std::string wrapped = tui::Wrap(reviewText, std::max(width, 1));  // outlives the views into it
  for (auto l : tui::SplitLines(wrapped)) out.emplace_back(l);
  return out;
}

// Handles a key for the current step. Setting consumed to false hands the key on to the focused
// widget in Update. The order of the checks matters: the waiting steps come first so that no key
// can change a message in progress, then the picker, then the general leave and back keys.
tui::Cmd ComposeModel::handleKey(const tui::KeyMsg& k, bool& consumed) {
  consumed = true;
  const std::string key = k.String();
  if (step == stepWorking || step == stepSending) {
    if (isLeaveKey(key)) err = "Please wait. Once delivery starts, cancellation cannot guarantee stopping it.";
    return {};
  }
  if (step == stepQueued) {
    if (isUndoKey(key)) {
      (void)setStep(stepWorking);
      return [cancel = ops.cancel, id = outcome.ID]() -> tui::Msg {
        auto d = cancel(id);
        if (!d) return Undone{{}, d.error()};
        return Undone{std::move(*d), std::nullopt};
      };
    }
    // Enter sends only after a failed undo. During a normal countdown it is ignored, so a stray
    // press cannot cut the delay short.
    if (undoFailed && key == "enter") {
      undoFailed = false;
      (void)setStep(stepSending);
      return deliver();
    }
    return {};
  }
  if (step == stepStatus) return quit();
  if (picking) {
    // Inside the picker a leave key closes only the picker, not the wizard.
    if (isLeaveKey(key)) {
      picking = false;
      return {};
    }
    if (key == ".") {
      picker.showHidden = !picker.showHidden;
      picker.Read();
      return {};
    }
    tui::Cmd cmd = picker.Update(k);
    if (auto path = picker.TakeSelected()) return picked(*path);
    return cmd;
  }
  // In Vim mode Esc belongs to the editor, so it must be passed on before the general leave check
  // below sees it. Ctrl+C still leaves.
  if (step == stepBody && editor.GetInputMode() == quill::InputVim && key == "esc") {
    consumed = false;
    return {};
  }
  // On the text steps q is an ordinary letter; elsewhere it leaves.
  bool typed = step >= stepTo && step <= stepBody;
  if (key == "ctrl+c" || key == "esc" || (key == "q" && !typed)) {
    // A leave key on the leave question resumes editing and does not discard anything.
    if (step == stepLeave) return setStep(previous);
    return leave();
  }
  if (key == "shift+tab" && step >= stepTo && step <= stepReview) {
    // setStep refills the input from the draft, so without storing first the latest typing would
    // be lost.
    storeField();
    return setStep(step - 1);
  }
  const int n = choiceCount();
  switch (step) {
    case stepAccount:
    case stepSignature:
    case stepReview:
    case stepLeave:
      if (key == "j" || key == "down") {
        // Stops at the ends without wrapping. With no accounts n is 0, the inner minimum is -1,
        // and the outer maximum brings the cursor back to 0.
        cursor = std::max(std::min(cursor + 1, n - 1), 0);
        return {};
      }
      if (key == "k" || key == "up") {
        cursor = std::max(cursor - 1, 0);
        return {};
      }
      break;
    default:
      break;
  }
  switch (step) {
    case stepAccount:
    case stepSignature:
      if (key == "enter") return advance();
      return {};
    case stepReview: {
      int page = std::max(height - 10, 1);
      if (key == "pgdown") scroll.ScrollDown(page);
      if (key == "pgup") scroll.ScrollUp(page);
      if (key == "enter") return review();
      return {};
    }
    case stepLeave:
      if (key == "enter") {
        // The numbers follow the order of the labels in body: resume, save, discard.
        if (cursor == 0) return setStep(previous);
        if (cursor == 1) return save();
        return endCanceled();
      }
      return {};
    case stepBody:
      // Plain Enter is left to the editor as a new line, so moving on needs a key of its own.
      if (key == "ctrl+s" || key == "ctrl+enter") return advance();
      consumed = false;
      return {};
    case stepAttachments: {
      int count = static_cast<int>(draft.Attachments.size());
      if (key == "a") {
        picking = true;
        // Reads the folder again on each opening, so files created in the meantime appear.
        picker.Read();
        return {};
      }
      if ((key == "d" || key == "delete" || key == "backspace") && count > 0) {
        draft.Attachments.erase(draft.Attachments.begin() + attachmentCursor);
        // count is the number before the removal, so the last valid index is now count - 2. With
        // three files and the cursor on index 2, removal leaves it on 1; removing the only file
        // leaves it on 0.
        attachmentCursor = std::max(std::min(attachmentCursor, count - 2), 0);
        dirty = true;
        return {};
      }
      if (key == "j" || key == "down") attachmentCursor = std::max(std::min(attachmentCursor + 1, count - 1), 0);
      if (key == "k" || key == "up") attachmentCursor = std::max(attachmentCursor - 1, 0);
      if (key == "enter" || key == "ctrl+s") return advance();
      return {};
    }
    case stepTo:
    case stepCC:
    case stepBCC:
    case stepSubject:
      if (key == "enter") return advance();
      consumed = false;
      return {};
    default:
      return {};
  }
}

// Applies one message to the model and returns the follow-up command. Result messages are finished
// here, while keys that handleKey did not consume and messages of unknown type go on to the widget
// in use.
tui::Cmd ComposeModel::Update(const tui::Msg& msg) {
  tui::Cmd cmd;
  bool forward = true;
  if (auto* ws = msg.as<tui::WindowSizeMsg>()) {
    width = ws->Width;
    height = ws->Height;
    input.width = std::max(width - 4, 1);
    editor.SetSize(std::max(width - 2, 1), std::max(height - 7, 1));
    picker.height = std::max(height - 8, 1);
    forward = false;
  } else if (auto* k = msg.as<tui::KeyMsg>()) {
    bool consumed = false;
    cmd = handleKey(*k, consumed);
    forward = !consumed;
  } else if (auto* r = msg.as<SavedDraft>()) {
    forward = false;
    if (r->Err) {
      (void)setStep(stepReview);
      // Set after the step change, which would otherwise clear it. The draft is still in the
      // model, so the person can try again.
      err = "Could not save the draft.";
    } else {
      outcome = Outcome{};
      outcome.State = "drafted";
      outcome.ID = r->ID;
      outcome.AccountID = account.ID;
      step = stepStatus;
      cmd = quit();
    }
  } else if (auto* r = msg.as<Enqueued>()) {
    forward = false;
    if (r->Err) {
      (void)setStep(stepReview);
      err = "Could not persist the send. Your message is still here.";
    } else {
      outcome = Outcome{};
      outcome.State = "queued";
      outcome.ID = r->ID;
      outcome.AccountID = account.ID;
      due = r->Due;
      // A send without a delay is already due by now and skips the countdown.
      if (now() < due) {
        (void)setStep(stepQueued);
        cmd = tick();
      } else {
        (void)setStep(stepSending);
        cmd = deliver();
      }
    }
  } else if (auto* r = msg.as<Undone>()) {
    forward = false;
    if (!r->Err) {
      undoFailed = false;
      // The cancel operation returns the draft to go on with, and it replaces the model's copy.
      // The editor is filled separately because setStep does not load the body.
      draft = r->Draft;
      editor.SetValue(draft.BodyText);
      outcome = Outcome{};
      (void)setStep(stepReview);
      err = "Send undone. The message is saved as a draft.";
    } else if (r->Err->Is(db::kOutboxUnavailable)) {
      // Delivery took the row: deliver (a no-op when another process holds
      // it) and report what was recorded.
      (void)setStep(stepSending);
      err = "Delivery has started; undo is no longer available.";
      cmd = deliver();
    } else {
      // Any other failure leaves the row queued: say so and let the person
      // try again. The wizard itself starts no delivery after this.
      undoFailed = true;
      (void)setStep(stepQueued);
      err = "Could not undo the send: " + r->Err->text() +
            "\nThe message is still queued. Press u to try again, or Enter to send it now.";
      cmd = tick();
    }
  } else if (auto* r = msg.as<Delivered>()) {
    forward = false;
    if (r->RowErr) {
      // The attempt was made but its result cannot be read, so the state stays open and the error
      // names the outbox row to inspect.
      outcome.State = "sending";
      outcome.Err = Error(fmt::format("cannot read delivery status; inspect outbox {}", outcome.ID));
    } else {
      outcome.State = r->Row.State;
      outcome.NextAttempt = r->Row.NextAttempt;
      if (r->Row.State == db::kOutboxFailed || r->Row.State == db::kOutboxUncertain) {
        outcome.Err = Error(fmt::format("delivery is {}; inspect outbox status before retrying", r->Row.State));
      }
    }
    // A cleanup or Sent copy problem is only a warning beside the recorded state. Unlike a saved
    // draft, this branch does not quit: the status stays on screen until a key is pressed.
    outcome.Warning = r->Result.CleanupErr.has_value() || r->Result.SentCopyErr.has_value();
    (void)setStep(stepStatus);
  } else if (auto* r = msg.as<AttachmentLoaded>()) {
    forward = false;
    (void)setStep(stepAttachments);
    if (r->Err) {
      err = r->Err->text();
    } else {
      draft.Attachments.push_back(r->Attachment);
      dirty = true;
    }
  } else if (auto* t = msg.as<CountdownTick>()) {
    forward = false;
    // A tick requested before an undo can arrive after it; this test drops it, so it cannot start
    // a delivery of a message that was taken back.
    if (step == stepQueued) {
      // After a failed undo the ticks go on past the due time without delivering, which leaves the
      // decision to the person.
      if (t->At < due || undoFailed) {
        cmd = tick();  // keeps the seconds on screen current
      } else {
        (void)setStep(stepSending);
        cmd = deliver();
      }
    }
  } else if (msg.is<quill::SubmitMsg>() || msg.is<quill::CancelMsg>()) {
    forward = false;
    // The editor reports its own submit and cancel as messages; one that arrives after the body
    // step has been left is ignored.
    if (step == stepBody) cmd = msg.is<quill::SubmitMsg>() ? advance() : leave();
  }

  if (step == stepReview) {
    // Runs after each message on this page, because a wider window or a shorter text can leave the
    // offset beyond the end. The 11 rows kept free must match those in body.
    scroll.ClampTo(static_cast<int>(reviewLines().size()), std::max(height - 11, 1));
  }
  if (forward) {
    tui::Cmd widget;
    if (picking) {
      widget = picker.Update(msg);
      // Picks up a file selected through a message other than a key; handleKey covers the keys.
      if (auto path = picker.TakeSelected()) widget = tui::Batch(widget, picked(*path));
    } else if (step == stepBody) {
      widget = editor.Update(msg);
    } else if (step >= stepTo && step <= stepSubject) {
      widget = input.Update(msg);
    }
    cmd = tui::Batch(cmd, widget);
  }
  return cmd;
}

// Step indexes start at 0, so the attachments page at index 7 reads 8/9. Pages after the review
// carry no number.
std::string ComposeModel::heading() const {
  if (picking) return "Pick an attachment";
  if (step <= stepReview) return fmt::format("{}/9  {}", step + 1, kTitles[step]);
  return kTitles[step];
}

std::string ComposeModel::choicesView(const std::vector<std::string>& labels) const {
  std::string out;
  for (size_t i = 0; i < labels.size(); ++i) {
    out += static_cast<int>(i) == cursor ? a.Accent.Render("> " + labels[i]) : "  " + labels[i];
    out += '\n';
  }
  return out;
}

std::string ComposeModel::body() const {
  if (picking) return a.Muted.Render(oneLine(picker.currentDirectory)) + "\n" + picker.View();
  switch (step) {
    case stepAccount: {
      if (cfg.Accounts.empty()) return "No configured accounts. Add one in the inbox.";
      int window = std::max(height - 6, 1);
      // Keeps the cursor on the last visible row once the list is longer than the window. With a
      // height of 16 the window is 10 rows, and a cursor at 12 shows entries 3 to 12.
      int start = std::max(cursor - window + 1, 0);
      int end = std::min(start + window, static_cast<int>(cfg.Accounts.size()));
      std::string out;
      for (int i = start; i < end; ++i) {
        const auto& acct = cfg.Accounts[static_cast<size_t>(i)];
        std::string line = oneLine(acct.Name) + "  " + oneLine(smtp::AccountSender(acct));
        out += i == cursor ? a.Accent.Render("> " + line) : "  " + line;
        out += '\n';
      }
      return out;
    }
    case stepTo:
    case stepCC:
    case stepBCC:
    case stepSubject:
      return input.View();
    case stepBody: {
      quill::Options o;
      o.Cursor = a.Accent.Reverse(true).Render(" ");
      // The block shows the character under it (the placeholder's first letter too).
      o.CursorRune = [s = a.Accent.Reverse(true)](std::string_view t) { return s.Render(t); };
      o.Selected = [s = a.Accent.Reverse(true)](std::string_view t) { return s.Render(t); };
      o.Placeholder = [s = a.Muted](std::string_view t) { return s.Render(t); };
      return editor.View(o);
    }
    case stepSignature: {
      std::string out = account.Signature.empty()
                            ? "No signature is configured for this account.\n\n"
                            : "Configured signature:\n" + safe(account.Signature) + "\n\n";
      return out + choicesView({"Include configured signature", "No signature"});
    }
    case stepAttachments: {
      if (draft.Attachments.empty()) return "No attachments. Press a to browse, or Enter to skip.";
      int window = std::max(height - 8, 1);
      int start = std::max(attachmentCursor - window + 1, 0);
      int end = std::min(start + window, static_cast<int>(draft.Attachments.size()));
      std::string out;
      for (int i = start; i < end; ++i) {
        const auto& att = draft.Attachments[static_cast<size_t>(i)];
        out += fmt::format("{}{}  ({} bytes)\n", i == attachmentCursor ? "> " : "  ", oneLine(att.Filename),
                           att.Data.size());
      }
      return out;
    }
    case stepReview: {
      auto lines = reviewLines();
      int from = std::min(scroll.Offset(), static_cast<int>(lines.size()));
      int to = std::min(from + std::max(height - 11, 1), static_cast<int>(lines.size()));
      std::string out;
      for (int i = from; i < to; ++i) out += lines[static_cast<size_t>(i)] + "\n";
      return out + "\n" + choicesView(reviewChoices());
    }
    case stepLeave:
      return "Your message has not been sent.\n\n" +
             choicesView({"Resume editing", "Save draft and leave", "Discard and leave"});
    case stepWorking:
      return "Working… Your message stays here until it is saved.";
    case stepQueued: {
      double left = std::chrono::duration<double>(due - now()).count();
      // Adding 1 before rounding down shows a started second as a whole one: 9.4 seconds left
      // reads 10 and 0.3 reads 1. Once the due time is past, as after a failed undo, the number
      // stays at 0.
      int64_t seconds = std::max<int64_t>(static_cast<int64_t>(std::floor(left + 1)), 0);
      return fmt::format(
          "Outbox {} is queued. Sending in {} seconds.\n\nPress u or Ctrl+Z to undo and return to the draft.",
          outcome.ID, seconds);
    }
    case stepSending:
      return "Submitting mail…\n\nOnce delivery starts, cancellation cannot guarantee stopping it.";
    default: {
      std::string out = fmt::format("Outbox {}: {}", outcome.ID, outcome.State);
      // Still queued after an attempt means that another one is recorded for later; this wizard
      // does not wait for it.
      if (outcome.State == db::kOutboxQueued) {
        out += "\nA retry is queued. Use the inbox or outbox process to deliver it.";
      }
      if (outcome.Err) out += "\n" + safe(outcome.Err->text());
      if (outcome.Warning) out += "\nDelivery status was recorded, but cleanup or the Sent copy needs attention.";
      return out;
    }
  }
}

std::string ComposeModel::help() const {
  bool narrow = width < 50;
  if (picking) {
    return narrow ? "arrows browse  enter pick  esc back"
                  : "↑/↓ move  →/enter open or select  ← parent  . hidden  esc back";
  }
  const char* shortNav = "enter next  shift+tab back  esc exit";
  switch (step) {
    case stepAccount: return narrow ? shortNav : "↑/↓ account  enter next  q quit";
    case stepTo:
    case stepSubject: return narrow ? shortNav : "enter next  shift+tab back  esc leave";
    case stepCC:
    case stepBCC: return narrow ? shortNav : "enter skip or continue  shift+tab back  esc leave";
    case stepBody: return narrow ? "ctrl+s next  shift+tab back" : "enter newline  ctrl+s next  shift+tab back  esc leave";
    case stepSignature: return narrow ? shortNav : "enter next  shift+tab back  esc leave";
    case stepAttachments: return narrow ? "a add  d remove  enter next" : "a add file  d remove  ↑/↓ select  enter next  q quit";
    case stepReview: return narrow ? "↑/↓ choose  enter  pgup/pgdn scroll" : "↑/↓ action  pgup/pgdn review  enter choose  q quit";
    case stepLeave: return "↑/↓ choose  enter confirm  esc resume";
    case stepWorking: return "enter next  shift+tab back  esc leave";
    case stepQueued: return undoFailed ? "u / ctrl+z undo  enter send now" : "u / ctrl+z undo";
    case stepSending: return "Please wait for the recorded delivery status.";
    default: return "enter close";
  }
}

// The error goes below the body of whichever step is shown, so it is visible until the next step
// change clears it.
std::string ComposeModel::View() const {
  std::string b = body();
  if (!err.empty()) b += "\n" + a.Danger.Render(safe(err));
  return frame(heading(), trimTrailingNewlines(std::move(b)), help(), width, height, a);
}

// Builds the model on the account step. The order inside matters: the editor and the dirty flag
// read the draft before it is moved, and accountPosition needs the configuration and account
// already in place.
ComposeModel newCompose(const Terminal& tty, config::Config cfg, config::AccountConfig account, db::Draft draft,
                        Operations ops, ComposeOptions opts) {
  ComposeModel m;
  m.a = styles();
  m.input.width = 70;
  m.editor.SetClipboard(std::make_shared<ComposeClipboard>(tty));
  // Starting size only; the first window size message replaces it.
  m.editor.SetSize(78, 17);
  m.editor.SetValue(draft.BodyText);
  m.editor.SetPlaceholder("Write your email. Enter adds a new line.");
  m.editor.SetWrapMode(cfg.Display.ComposeWordWrap ? quill::WrapWord : quill::WrapChar);
  m.editor.SetInputMode(cfg.Display.ComposeVim ? quill::InputVim : quill::InputPlain);
  char buf[PATH_MAX];
  m.picker.currentDirectory = ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : ".";
  m.picker.cursorStyle = m.a.Accent;
  m.picker.dirStyle = m.a.Title;
  m.picker.fileStyle = m.a.Muted;
  // A draft that arrives with content counts as changed, so leaving asks first even if nothing was
  // typed here.
  m.dirty = !draft.To.empty() || !draft.CC.empty() || !draft.BCC.empty() || !draft.Subject.empty() ||
            !draft.BodyText.empty() || !draft.Attachments.empty();
  m.cfg = std::move(cfg);
  m.account = std::move(account);
  m.draft = std::move(draft);
  m.ops = std::move(ops);
  m.opts = opts;
  m.step = stepAccount;
  m.cursor = m.accountPosition();
  return m;
}

// Runs the wizard to its end and maps how it ended to an outcome, including an end in the middle
// of an operation.
Result<Outcome> RunCompose(const Terminal& tty, const config::Config& cfg, const config::AccountConfig& account,
                           const db::Draft& draft, std::shared_ptr<db::DB> store, ComposeOptions opts) {
  auto pool = std::make_shared<imap::SessionPool>();
  // Closes the pool on every way out of the function. It is declared after the pool it refers to,
  // so it is destroyed first.
  struct PoolCloser {
    std::shared_ptr<imap::SessionPool>& P;
    ~PoolCloser() { P->Close(); }
  } closer{pool};
  Operations ops;
  // Without a store the operations stay unset. A dry run does not reach them, because save refuses
  // and the review offers only validation.
  if (store) ops = serviceOperations(store, cfg, pool);
  auto final = run(newCompose(tty, cfg, account, draft, std::move(ops), opts), tty);
  if (!final) return Fail(final.error());
  const ComposeModel& m = *final;
  // An empty state means that nothing was queued, saved, validated or canceled, for example when
  // the wizard stops while a first save is running.
  if (m.outcome.State.empty()) return Fail("editor interrupted before completion");
  // The state was already set, so a queued row exists and an undo or a delivery was under way. Its
  // result is unknown, and the caller gets the row's id with an error in place of a plain queued
  // state.
  if (m.step == stepWorking || m.step == stepSending) {
    Outcome o;
    o.State = "sending";
    o.ID = m.outcome.ID;
    o.AccountID = m.account.ID;
    o.Err = Error("editor interrupted; inspect outbox status before retrying");
    return o;
  }
  return m.outcome;
}

}  // namespace lp::cliform
