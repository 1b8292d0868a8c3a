// The compose wizard on the terminal device: one question per screen, then
// a saved draft, a queued send with an undo countdown, or a dry run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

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

}  // namespace lp::cliform
