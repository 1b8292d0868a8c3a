// send and draft create: one message from options, a body file, piped
// standard input or a template, then exactly one of: the compose wizard, a
// dry run, a saved draft, or a queued outbox row (delivered at once with
// --send-now). Nothing is queued without --yes on the command line.
#include <fmt/core.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/gotext.h"
#include "base/ignore.h"
#include "base/utf8.h"
#include "cli/capability.h"
#include "cli/cli.h"
#include "cli/flags.h"
#include "cli/internal.h"
#include "cli/output.h"
#include "cli/skill.h"
#include "cliform/attachment.h"
#include "config/config.h"
#include "config/keychain.h"
#include "db/db.h"
#include "db/outbox.h"
#include "imap/session_pool.h"
#include "mailapp/delivery.h"
#include "mailapp/prepare.h"
#include "mailtemplate/mailtemplate.h"
#include "smtp/outgoing.h"

namespace lp::cli {

using nlohmann::json;

namespace {

const char kSendUsage[] =
    "Usage: larkpost send [options]\n"
    "In a terminal, missing fields open the wizard. Complete scripted commands\n"
    "without --yes save a draft. Bodies come from one of\n"
    "--body, --file, --markdown, --template, or piped stdin. Queue processing: outbox process.\n";

// Standard input and files read by an agent run stop here.
constexpr int64_t kBodyLimit = 16 * 1024 * 1024;

struct Failure {
  int Status;
  std::string Code, Message;
};

// A header value typed by the caller: a line break or NUL would let it
// write headers of its own.
bool unsafeHeaderValue(std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) != v.npos; }

// Standard input to its end, at most kBodyLimit bytes.
std::optional<Failure> readStdin(std::FILE* in, std::string& body) {
  char buf[65536];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, in);
    body.append(buf, n);
    if (static_cast<int64_t>(body.size()) > kBodyLimit) {
      return Failure{kExitUsage, "body_too_large", "stdin body exceeds 16 MiB"};
    }
    if (n < sizeof buf) {
      if (std::ferror(in)) return Failure{kExitFailed, "body_read_error", "cannot read stdin"};
      return std::nullopt;
    }
  }
}

bool isTerminal(std::FILE* f) {
  if (f == nullptr) return false;
  int fd = ::fileno(f);
  return fd >= 0 && ::isatty(fd) == 1;
}

// The limits of files read for an agent: outside LarkPost's own and the
// keychain's folders, and no larger than a piped body.
cliform::LoadLimits agentLimits() {
  return {.MaxBytes = kBodyLimit, .allow = cliform::OutsideProtectedFolders};
}

std::string fileFailure(const Error& e, std::string_view what) {
  if (e.Is(cliform::kFileTooLarge)) return std::string(what) + " exceeds 16 MiB";
  return e.text();
}

json queuedData(const db::OutboxItem& row, const std::string& accountID) {
  return json{{"state", row.State}, {"id", row.ID}, {"account_id", accountID}, {"next_attempt", row.NextAttempt}};
}

// Where the Sent copy of a message sent by this run is: "filed" in the
// account's Sent folder, "server" when the provider's server files it,
// "none" for an account without IMAP, or "pending" with the reason (the
// IMAP server out of reach, say) in sent_copy_error: it is kept and filed
// by the client or `outbox process` once the server answers.
void addSentCopy(json& data, const config::AccountConfig& account, const mailapp::DeliveryResult& r) {
  if (r.SentCopyErr) {
    data["sent_copy"] = "pending";
    config::Config only;
    only.Accounts = {account};
    data["sent_copy_error"] = config::RedactSecrets(r.SentCopyErr->text(), only);
  } else if (TrimSpace(account.IMAPHost).empty()) {
    data["sent_copy"] = "none";
  } else if (mailapp::ServerFilesSentMail(account)) {
    data["sent_copy"] = "server";
  } else {
    data["sent_copy"] = "filed";
  }
}

}  // namespace

int runComposeCLI(bool draftOnly, const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                  std::FILE* err) {
  bool as_json = jsonPrescan(args);
  auto fail = [&](const Failure& f) { return mailResult(out, err, as_json, json(), f.Status, f.Code, f.Message); };

  FlagSet fs(draftOnly ? "draft create" : "send");
  fs.SetUsage(kSendUsage);
  std::string* account = fs.String("account", "", "stable account ID or unambiguous name");
  std::string* to = fs.String("to", "", "comma-separated recipients");
  std::string* cc = fs.String("cc", "", "CC recipients");
  std::string* bcc = fs.String("bcc", "", "BCC recipients");
  std::string* subject = fs.String("subject", "", "subject");
  std::string* body = fs.String("body", "", "message body");
  std::string* file = fs.String("file", "", "body file");
  std::string* bodyFile = fs.String("body-file", "", "body file");
  std::string* markdown = fs.String("markdown", "", "Markdown body file");
  std::string* templ = fs.String("template", "", "fill the body from a template (see: larkpost templates list)");
  std::vector<std::string>* attach = fs.Strings("attach", "attachment path, repeatable");
  bool* signature = fs.Bool("signature", "append configured signature", true);
  bool* noSignature = fs.Bool("no-signature", "omit signature");
  bool* yes = fs.Bool("yes", "authorize sending this invocation");
  bool* sendNow = fs.Bool("send-now", "bypass configured delay");
  bool* jsonFlag = fs.Bool("json", "versioned JSON result", as_json);
  bool* dryRun = fs.Bool("dry-run", "validate and build without saving");
  bool* preview = fs.Bool("preview", "open the editable review wizard through /dev/tty");
  bool* agentFlag = fs.Bool("agent", "enforce configured agent permissions");
  bool* interactive = fs.Bool("interactive", "open the compose wizard through the controlling terminal");
  bool* noInteractive = fs.Bool("no-interactive", "never open automatic prompts");

  // 1-5: the command line alone.
  switch (fs.Parse(args, hasHelpFlag(args) ? out : err, err)) {
    case FlagSet::Outcome::kHelp:
      return kExitOK;
    case FlagSet::Outcome::kError:
      return fail({kExitUsage, "invalid_arguments", "invalid command options; use --help"});
    case FlagSet::Outcome::kOk:
      break;
  }
  as_json = *jsonFlag;
  if (!fs.Args().empty()) return fail({kExitUsage, "invalid_arguments", "unexpected positional arguments"});
  int sources = 0;
  for (const char* name : {"body", "file", "body-file", "markdown", "template"}) sources += fs.Given(name) ? 1 : 0;
  if (sources > 1) return fail({kExitUsage, "body_conflict", "choose one body source"});
  if (*noInteractive && (*interactive || *preview)) {
    return fail({kExitUsage, "invalid_arguments", "interactive options conflict with --no-interactive"});
  }
  if (draftOnly && (*yes || *sendNow || *preview)) {
    return fail({kExitUsage, "invalid_arguments", "draft create cannot authorize delivery"});
  }
  if (!draftOnly && *preview && *dryRun) return fail({kExitUsage, "invalid_arguments", "choose --preview or --dry-run"});
  for (const std::string* v : {to, cc, bcc, subject}) {
    if (unsafeHeaderValue(*v)) {
      return fail({kExitUsage, "invalid_message", "header values cannot contain line breaks or NUL"});
    }
  }
  const bool agent = mailapp::AgentMode(*agentFlag);

  // 6-8: configuration, account, capability.
  auto loaded = loadCommandConfig(err, "cannot load config; check larkpost configuration");
  if (!loaded) return fail({kExitFailed, "config_error", loaded.error().text()});
  config::Config cfg = std::move(*loaded);
  auto resolved = mailapp::ResolveAccount(cfg, *account);
  if (!resolved) return fail({kExitUsage, "account_error", resolved.error().text()});
  const config::AccountConfig acct = *resolved;
  const bool sending = !draftOnly && (*yes || *preview);
  std::string_view cap = sending ? kCapMailSend : kCapDraftsCreate;
  if (agent && !*interactive && !*preview && !capabilityAllowed(cfg, cap)) {
    return fail({kExitDenied, "permission_denied", "agent capability denied: " + std::string(cap)});
  }

  // 9-10: the body.
  std::string text;
  const cliform::LoadLimits limits = agent ? agentLimits() : cliform::LoadLimits{};
  if (sources == 1 && !fs.Given("template") && !fs.Given("body")) {
    const std::string& path = fs.Given("markdown") ? *markdown : (fs.Given("file") ? *file : *bodyFile);
    if (!path.empty()) {
      auto content = cliform::ReadRegularFile(path, limits);
      if (!content) {
        if (content.error().Is(cliform::kFileTooLarge)) {
          return fail({kExitUsage, "body_too_large", "body file exceeds 16 MiB"});
        }
        if (content.error().Is(cliform::kFileRefused)) {
          return fail({kExitFailed, "body_read_error", "cannot read body file: " + content.error().text()});
        }
        return fail({kExitFailed, "body_read_error", "cannot read body file"});
      }
      text = std::move(*content);
    }
  } else if (fs.Given("body")) {
    text = *body;
  } else if (sources == 0 && in != nullptr && !isTerminal(in)) {
    if (auto f = readStdin(in, text)) return fail(*f);
  }
  std::string subj = *subject;
  if (fs.Given("template")) {
    auto t = findTemplate(*templ);
    if (!t) {
      return fail({kExitUsage, "template_not_found",
                   fmt::format("no template named {}; run: larkpost templates list", Quote(TrimSpace(*templ)))});
    }
    auto vars = mailtemplate::Vars(*to, acct.Name, std::chrono::system_clock::now());
    text = mailtemplate::Fill(t->Body, vars);
    if (TrimSpace(subj).empty()) subj = mailtemplate::Fill(t->Subject, vars);
  }

  // 11: the draft record and its attachments.
  db::Draft draft;
  draft.To = *to;
  draft.CC = *cc;
  draft.BCC = *bcc;
  draft.Subject = subj;
  draft.BodyText = text;
  for (const auto& path : *attach) {
    auto a = cliform::LoadAttachment(path, limits);
    if (!a) return fail({kExitFailed, "attachment_error", fileFailure(a.error(), "attachment")});
    draft.Attachments.push_back(std::move(*a));
  }

  // 12: hand the message to a person.
  bool missing = TrimSpace(draft.To).empty() || TrimSpace(draft.Subject).empty() ||
                 (TrimSpace(draft.BodyText).empty() && draft.Attachments.empty());
  bool automatic = missing && !*noInteractive && !*yes && !as_json && !agent && !*dryRun && terminalIO(in, out);
  if (*interactive || *preview || automatic) {
    ComposeHandOver h;
    h.Opts.DraftOnly = draftOnly;
    h.Opts.DryRun = *dryRun;
    h.Opts.SendNow = *sendNow;
    h.Opts.Agent = agent;
    h.Opts.Signature = (fs.Given("signature") || fs.Given("no-signature")) ? (*signature && !*noSignature)
                                                                           : cfg.Display.CLISignature;
    h.Opts.SkipReview = cfg.Display.CLISkipReview;
    if (!*dryRun) config::LoadSecrets(cfg);
    h.Cfg = cfg;
    h.Account = cfg.AccountByID(acct.ID).value_or(acct);
    h.Draft = std::move(draft);
    return composeInteractive(h, out, as_json, err);
  }

  // 13-15: build the message; a dry run ends here.
  auto prepared = mailapp::Prepare(acct, draft, *signature && !*noSignature);
  if (!prepared) return fail({kExitUsage, "invalid_message", prepared.error().text()});
  smtp::OutgoingMessage m = std::move(*prepared);
  if (!draftOnly && *yes && (TrimSpace(m.Subject).empty() || (TrimSpace(draft.BodyText).empty() && m.Attachments.empty()))) {
    return fail({kExitUsage, "incomplete_message", "sending requires a subject and body or attachment"});
  }
  if (*dryRun) {
    m.EnsureIdentity(smtp::senderAddress(acct, m));
    std::string raw = smtp::BuildRaw(acct, m);
    json data{{"id", nullptr},
              {"state", "validated"},
              {"account_id", acct.ID},
              {"mime_bytes", static_cast<int64_t>(raw.size())},
              {"attachments", static_cast<int64_t>(m.Attachments.size())}};
    return mailResult(out, err, as_json, data, kExitOK, "", "");
  }

  // 16-17: the store; a draft unless sending was authorized.
  auto opened = openStore(err);
  if (!opened) return fail({kExitFailed, "database_error", storeOpenMessage("cannot open mail cache", opened.error())});
  std::shared_ptr<db::DB> store = *opened;
  struct Closer {
    std::shared_ptr<db::DB>& S;
    ~Closer() { LP_IGNORE(S->Close(), "the command's own outcome is reported"); }
  } closer{store};
  if (draftOnly || !*yes) {
    auto id = mailapp::SaveDraft(*store, acct, draft);
    if (!id) return fail({kExitFailed, "draft_error", "cannot save draft"});
    return mailResult(out, err, as_json, json{{"state", "drafted"}, {"id", *id}, {"account_id", acct.ID}}, kExitOK,
                      "", "");
  }

  // 18-22: queue, deliver with --send-now, report the recorded state.
  auto now = std::chrono::system_clock::now();
  auto due = *sendNow ? now : now + std::chrono::seconds(std::max<int64_t>(cfg.Display.SendDelaySeconds, 0));
  // Handed over, not copied: with large attachments each copy is tens of megabytes.
  auto id = mailapp::Enqueue(*store, cfg, acct, std::move(m), std::move(draft), due);
  if (!id) return fail({kExitFailed, "queue_error", "cannot persist outgoing message"});
  std::optional<mailapp::DeliveryResult> delivered;
  config::AccountConfig withSecrets = acct;
  if (*sendNow) {
    config::LoadSecrets(cfg);
    withSecrets = cfg.AccountByID(acct.ID).value_or(acct);
    imap::SessionPool pool;
    delivered = mailapp::Delivery{}.Deliver(Context::Background(), store.get(), &pool, *id, false, nullptr, withSecrets);
    pool.Close();
    if (delivered->SentCopyErr) {
      WriteAll(err, "warning: delivery recorded; the Sent copy is pending and is filed when the IMAP server "
                    "answers (outbox process)\n");
    } else if (delivered->CleanupErr) {
      WriteAll(err, "warning: delivery recorded; Sent copy or draft cleanup failed\n");
    }
  }
  auto row = store->GetOutbox(*id);
  if (!row) return fail({kExitFailed, "outbox_error", "cannot read delivery status"});
  if (row->State == db::kOutboxFailed || row->State == db::kOutboxUncertain) {
    std::string code = "delivery_" + row->State;
    if (as_json) {
      json data{{"state", row->State}, {"id", row->ID}, {"account_id", acct.ID}, {"last_error", row->LastError}};
      WriteAll(out, EnvelopeError(code, "inspect outbox status before retrying", data));
      return kExitFailed;
    }
    return mailResult(out, err, false, json(), kExitFailed, code,
                      fmt::format("outbox {} is {}; inspect outbox status: {}", row->ID, row->State, row->LastError));
  }
  json data = queuedData(*row, acct.ID);
  // --send-now that did not get through this time: the row waits for its
  // retry, which is no failure of the command (a script that sent again
  // would send twice); the data says why and when the next try is.
  if (delivered && delivered->Err && row->State == db::kOutboxQueued) {
    data["last_error"] = row->LastError;
    data["next_try"] = mailapp::RetryWaitText(row->NextAttempt - db::NowUnix());
    if (!as_json) {
      WriteAll(err, safeTerminal(fmt::format("note: delivery failed and was queued for retry {}: {}",
                                             data["next_try"].get<std::string>(), row->LastError)) +
                        "\n");
    }
  }
  if (delivered && row->State == db::kOutboxSent) addSentCopy(data, withSecrets, *delivered);
  return mailResult(out, err, as_json, data, kExitOK, "", "");
}

}  // namespace lp::cli
