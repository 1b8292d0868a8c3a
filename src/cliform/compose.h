// The compose wizard on the terminal device: one question per screen, then
// a saved draft, a queued send with an undo countdown, or a dry run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "cliform/terminal.h"
#include "cliform/text.h"
#include "config/config.h"
#include "db/drafts.h"
#include "db/outbox.h"
#include "larkkit/scroller.h"
#include "mailapp/delivery.h"
#include "quill/quill.h"
#include "smtp/outgoing.h"
#include "tui/widgets/filepicker.h"
#include "tui/widgets/textinput.h"

namespace lp::db {
class DB;
}
namespace lp::imap {
class SessionPool;
}

namespace lp::cliform {

struct ComposeOptions {
  bool DraftOnly = false;   // draft create: the review saves, never sends
  bool DryRun = false;      // validate only: nothing saved or queued
  bool SendNow = false;     // no undo window
  bool Signature = false;   // append the account's signature
  bool Agent = false;       // saving needs drafts.create, sending mail.send
  bool SkipReview = false;  // skip the review screen where that is allowed
};

struct Outcome {
  int64_t MIMEBytes = 0;    // dry run only
  int64_t Attachments = 0;  // dry run only
  std::string State;        // validated, drafted, queued, sending, canceled, or the row's state
  int64_t ID = 0;           // draft id or outbox id
  std::string AccountID;
  int64_t NextAttempt = 0;
  std::optional<Error> Err;  // what the person must know after a finished run
  bool Warning = false;      // delivered, but clean-up or the Sent copy failed
  bool Canceled = false;
};

using Clock = std::chrono::system_clock;

// The store and delivery work of the wizard; all empty in a dry run.
struct Operations {
  std::function<Result<int64_t>(const config::AccountConfig&, const db::Draft&)> save;
  std::function<Result<int64_t>(const config::AccountConfig&, const smtp::OutgoingMessage&, const db::Draft&,
                                Clock::time_point due)>
      enqueue;
  // Takes a still-queued row back into a draft.
  std::function<Result<db::Draft>(int64_t id)> cancel;
  std::function<mailapp::DeliveryResult(int64_t id, const config::AccountConfig&)> deliver;
  std::function<Result<db::OutboxItem>(int64_t id)> status;
};
Operations serviceOperations(std::shared_ptr<db::DB> store, config::Config cfg,
                             std::shared_ptr<imap::SessionPool> pool);

// Results of the wizard's commands.
struct SavedDraft {
  int64_t ID = 0;
  std::optional<Error> Err;
};
struct Enqueued {
  int64_t ID = 0;
  Clock::time_point Due;
  std::optional<Error> Err;
};
struct Undone {
  db::Draft Draft;
  std::optional<Error> Err;
};
struct Delivered {
  mailapp::DeliveryResult Result;
  db::OutboxItem Row;
  std::optional<Error> RowErr;
};
struct AttachmentLoaded {
  db::DraftAttachment Attachment;
  std::optional<Error> Err;
};
struct CountdownTick {
  Clock::time_point At;
};

enum ComposeStep : int {
  stepAccount = 0,
  stepTo = 1,
  stepCC = 2,
  stepBCC = 3,
  stepSubject = 4,
  stepBody = 5,
  stepSignature = 6,
  stepAttachments = 7,
  stepReview = 8,
  stepLeave = 9,
  stepWorking = 10,
  stepQueued = 11,
  stepSending = 12,
  stepStatus = 13,
};

// The editor's clipboard: the system clipboard, with the terminal
// sequence fallback written to the wizard's terminal.
class ComposeClipboard : public quill::Clipboard {
 public:
  explicit ComposeClipboard(Terminal tty) : tty_(std::move(tty)) {}
  Result<std::string> Read() override;
  Result<void> Write(const std::string& text) override;

 private:
  Terminal tty_;
};

class ComposeModel {
 public:
  config::Config cfg;
  db::Draft draft;
  config::AccountConfig account;
  ComposeOptions opts;
  Operations ops;
  int step = stepAccount;
  int previous = stepAccount;
  int cursor = 0;
  int attachmentCursor = 0;
  int width = 80, height = 24;
  tui::TextInput input;
  quill::Model editor;
  tui::FilePicker picker;
  bool picking = false;
  std::string err;
  std::string reviewText;
  larkkit::PaneScroller scroll;
  Appearance a;
  Clock::time_point due;
  Outcome outcome;
  bool dirty = false;
  // The last undo failed for a reason other than delivery having started:
  // the wizard does not start the delivery itself until the person retries
  // the undo or asks to send.
  bool undoFailed = false;
  // The clock (tests set it).
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  tui::Cmd Init() { return {}; }
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  // The steps' operations (public for tests).
  tui::Cmd setStep(int s);
  void storeField();
  tui::Cmd advance();
  tui::Cmd leave();
  tui::Cmd save();
  tui::Cmd send();
  void buildReview();
  bool canSkipReview() const;
  // The sender's position in the configured accounts (the last with its id).
  int accountPosition() const;

 private:
  tui::Cmd handleKey(const tui::KeyMsg& k, bool& consumed);
  tui::Cmd review();
  tui::Cmd validate();
  tui::Cmd deliver();
  tui::Cmd tick() const;
  tui::Cmd picked(const std::string& path);
  tui::Cmd quit();
  tui::Cmd endCanceled();  // the person left without saving
  int choiceCount() const;
  std::vector<std::string> reviewChoices() const;
  std::vector<std::string> reviewLines() const;
  std::string heading() const;
  std::string body() const;
  std::string help() const;
  std::string choicesView(const std::vector<std::string>& labels) const;
};

ComposeModel newCompose(const Terminal& tty, config::Config cfg, config::AccountConfig account, db::Draft draft,
                        Operations ops, ComposeOptions opts);

// Runs the wizard; store is null exactly in a dry run.
Result<Outcome> RunCompose(const Terminal& tty, const config::Config& cfg, const config::AccountConfig& account,
                           const db::Draft& draft, std::shared_ptr<db::DB> store, ComposeOptions opts);

}  // namespace lp::cliform
