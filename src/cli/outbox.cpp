// outbox process | retry | cancel: drive the durable outbox while the
// full-screen client is closed.
#include <fmt/core.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "cli/capability.h"
#include "cli/cli.h"
#include "cli/flags.h"
#include "cli/internal.h"
#include "cli/output.h"
#include "config/config.h"
#include "config/keychain.h"
#include "db/db.h"
#include "db/outbox.h"
#include "imap/session_pool.h"
#include "mailapp/delivery.h"
#include "base/ignore.h"

namespace lp::cli {

using nlohmann::json;

namespace {

// The attempt limit of a retried row: send_max_attempts held to 1..10.
int64_t AttemptLimit(const config::Config& cfg) {
  // A configured 0 gives a limit of 1 and 50 gives 10.
  return std::clamp<int64_t>(cfg.Display.SendMaxAttempts, 1, 10);
}

// Recovers interrupted sends, delivers the due rows one after another, then files pending Sent
// copies. A row that fails is counted and the loop goes on; the count decides the exit status at
// the end. The caller loads the secrets into cfg first.
int processOutbox(db::DB& store, const config::Config& cfg, bool as_json, std::FILE* out,
                  std::FILE* err) {
  imap::SessionPool pool;
  // Closes the pool on each return path, early failures included. It is declared after pool, so it
  // is destroyed first, while pool still exists.
  struct PoolCloser {
    imap::SessionPool& P;
    ~PoolCloser() { P.Close(); }
  } pool_closer{pool};
  auto failure = [&](const char* code, const std::string& message) {
    return mailResult(out, err, as_json, json(), kExitFailed, code, message);
  };
  if (!mailapp::RecoverInterruptedSends(store, cfg)) {
    return failure("recovery_error", "cannot recover interrupted sends");
  }
  auto rows = store.ListOutbox();
  if (!rows) return failure("outbox_error", "cannot list outbox");

  int64_t processed = 0, failed = 0;
  for (const auto& row : *rows) {
    // A row whose NextAttempt equals the current second is due. Later ones wait for another run,
    // since this loop neither sleeps nor lists again.
    if (row.State != db::kOutboxQueued || row.NextAttempt > db::NowUnix()) continue;
    auto account = mailapp::OutboxAccount(cfg, row);
    // Without an account there is nothing to send with. The row counts as failed even when the
    // mark cannot be stored, so the exit status still tells of it.
    if (!account) {
      if (!store.FailQueuedOutbox(row.ID, "Account is no longer configured.")) {
        WriteAll(err, "warning: cannot mark outbox entry failed\n");
      }
      ++failed;
      continue;
    }
    mailapp::DeliveryResult r =
        mailapp::Deliver(Context::Background(), &store, &pool, row.ID, false, nullptr, *account);
    // Both cases only warn; failed depends on r.Err alone. A pending Sent copy takes precedence
    // and hides a cleanup error of the same row.
    if (r.SentCopyErr) {
      WriteAll(err, "warning: delivery recorded; the Sent copy is pending and is filed when the IMAP server "
                    "answers\n");
    } else if (r.CleanupErr) {
      WriteAll(err, "warning: delivery recorded; Sent copy or draft cleanup failed\n");
    }
    // The counters overlap: three rows tried with one error give processed 3 and failed 1. A
    // skipped row is left out of processed.
    if (!r.Skipped) ++processed;
    if (r.Err) ++failed;
  }
  // Sent copies that could not be filed when their messages left (the
  // IMAP server was out of reach) are filed now, each once.
  mailapp::SentCopyPass copies = mailapp::Delivery{}.FilePendingSentCopies(store, &pool, cfg);
  if (copies.Pending > 0) {
    WriteAll(err, fmt::format("warning: {} Sent {} still pending: {}\n", copies.Pending,
                              copies.Pending == 1 ? "copy" : "copies",
                              config::RedactSecrets(copies.Err ? copies.Err->text() : "", cfg)));
  }
  if (failed == 0) {
    json data{{"processed", processed}};
    if (copies.Filed + copies.Pending > 0) {
      data["sent_copies_filed"] = copies.Filed;
      data["sent_copies_pending"] = copies.Pending;
    }
    return mailResult(out, err, as_json, data, kExitOK, "", "");
  }
  // mailResult drops data on a failure, so the counts go into the message text.
  return failure("processing_failed",
                 fmt::format("processed {} queue entries; {} failed; inspect outbox list", processed,
                             failed));
}

}  // namespace

// Words, configuration, permission, approval and ID are all checked before the store is opened, so
// a refused command leaves the outbox untouched.
int runOutboxAction(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  std::string action = args.empty() ? "" : args[0];
  size_t first = 1;
  std::string id_word;
  bool has_id = false;
  // The ID counts only directly after the action. A plain word further on stays in words, and what
  // the parser leaves over is refused below as unexpected.
  if (args.size() > 1 && !args[1].starts_with("-")) {
    id_word = args[1];
    has_id = true;
    first = 2;
  }
  // The min keeps the start inside an empty args, where first is 1. For "retry 7 --yes" first is 2
  // and words holds --yes alone.
  std::vector<std::string> words(args.begin() + static_cast<long>(std::min(first, args.size())),
                                 args.end());
  // Read ahead of the parser, so that a parse error can already be reported as JSON. The result
  // lambda holds as_json by reference and so follows the parsed value set later.
  bool as_json = jsonPrescan(words);
  auto result = [&](int status, const char* code, const std::string& message,
                    const json& data = json()) {
    return mailResult(out, err, as_json, data, status, code, message);
  };

  FlagSet fs("outbox " + action);
  fs.SetUsage(fmt::format(
      "Usage: larkpost outbox {} [ID] [--yes] [--json] [--agent]\n"
      "process sends due queue entries and exits; run periodically.\n"
      "retry requires --yes; inspect Sent before retrying uncertain delivery.\n",
      action));
  fs.OmitOptionList();
  bool* json_flag = fs.Bool("json", "versioned JSON", as_json);
  bool* yes = fs.Bool("yes", "authorize explicit retry or processing");
  bool* agent = fs.Bool("agent", "enforce agent permissions");
  switch (fs.Parse(words, hasHelpFlag(words) ? out : err, err)) {
    case FlagSet::Outcome::kHelp:
      return kExitOK;
    case FlagSet::Outcome::kError:
      return result(kExitUsage, "invalid_arguments", "invalid command options; use --help");
    case FlagSet::Outcome::kOk:
      break;
  }
  as_json = *json_flag;
  if (!fs.Args().empty()) return result(kExitUsage, "invalid_arguments", "unexpected arguments");
  if (action == "process" && has_id) {
    return result(kExitUsage, "invalid_arguments", "process does not accept an ID");
  }

  // Secrets are read only for a send (process), not for a retry or edit.
  auto loaded = loadCommandConfig(err, "cannot load configuration");
  if (!loaded) return result(kExitFailed, "config_error", loaded.error().text());
  config::Config cfg = std::move(*loaded);
  bool agent_mode = mailapp::AgentMode(*agent);
  if (agent_mode && !capabilityAllowed(cfg, kCapMailSend)) {
    return result(kExitDenied, "permission_denied",
                  "agent capability denied: " + std::string(kCapMailSend));
  }
  // Agent mode needs --yes for every action; outside it, process and cancel run without.
  if ((action == "retry" || agent_mode) && !*yes) {
    return result(kExitDenied, "approval_required", "explicit --yes authorization is required");
  }
  int64_t id = 0;
  // The sign tests refuse a written plus or minus, so +7 is no ID although the number itself would
  // be in range.
  if (action != "process" && (!has_id || !ParseIntText(id_word, id) || id < 1 ||
                              id_word[0] == '+' || id_word[0] == '-')) {
    return result(kExitUsage, "invalid_id", "provide a positive outbox ID");
  }

  auto store = openStore(err);
  if (!store) return result(kExitFailed, "database_error", storeOpenMessage("cannot open database", store.error()));
  std::shared_ptr<db::DB> handle = *store;
  struct Closer {
    std::shared_ptr<db::DB>& H;
    ~Closer() { LP_IGNORE(H->Close(), "the command's own outcome is reported"); }
  } closer{handle};

  if (action == "process") {
    config::LoadSecrets(cfg);
    return processOutbox(*handle, cfg, as_json, out, err);
  }

  // A send whose process has ended is uncertain, and can then be retried or
  // cancelled; a failure here leaves the rows as they were.
  LP_IGNORE(mailapp::RecoverInterruptedSends(*handle, cfg), "a failure leaves the rows as they were");
  // Recipients a partial delivery reached: a retry leaves them out, and so
  // does the draft a cancel gives back.
  std::vector<std::string> delivered;
  // Read before the row is changed below. If this read fails, the list stays empty and only the
  // note about earlier recipients is lost.
  if (auto row = handle->GetOutbox(id)) delivered = row->DeliveredTo;
  bool done = action == "retry" ? handle->RetryOutbox(id, AttemptLimit(cfg)).has_value()
                               : handle->EditOutbox(id).has_value();
  if (!done) return result(kExitFailed, "outbox_error", "operation failed; inspect outbox status");
  json data{{"state", action == "retry" ? "queued" : "drafted"}, {"id", id}};
  // The plain form of mailResult shows only state and id, as in "queued 7", so the recipients go
  // to err as a note; JSON carries them in data.
  if (!delivered.empty()) {
    data["already_delivered"] = delivered;
    if (!as_json) WriteAll(err, "note: " + safeTerminal(mailapp::DeliveredNote(delivered)) + "\n");
  }
  return result(kExitOK, "", "", data);
}

}  // namespace lp::cli
