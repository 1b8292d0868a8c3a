// The cached reads: accounts list, messages list|search|read,
// outbox list|status. They never contact a server.
#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "base/gotext.h"
#include "base/ignore.h"
#include "cli/capability.h"
#include "cli/cli.h"
#include "cli/flags.h"
#include "cli/internal.h"
#include "cli/output.h"
#include "config/config.h"
#include "mime/address.h"
#include "db/db.h"
#include "db/drafts.h"
#include "db/outbox.h"
#include "mailapp/delivery.h"

namespace lp::cli {

using nlohmann::json;

namespace {

// Carries a failure out of MessagesRead and OutboxRead, which write nothing themselves;
// RunMailRead turns it into output and exit status in one place.
struct FailedRead {
  std::string Code;
  std::string Message;
  int Status;
};

}  // namespace

// The warnings are taken whether or not the open succeeded, and go to err so that they cannot mix
// with a JSON answer on out.
Result<std::shared_ptr<db::DB>> openStore(std::FILE* err) {
  auto store = db::Open();
  for (const auto& w : db::TakeOpenWarnings()) WriteAll(err, "warning: " + safeTerminal(w) + "\n");
  return store;
}

// Only a damaged or too new store adds its own account to the plain text; other open failures show
// the plain text alone, without their cause.
std::string storeOpenMessage(std::string_view plain, const Error& err) {
  if (!err.Is(db::kStoreDamaged) && !err.Is(db::kStoreTooNew)) return std::string(plain);
  std::string out(plain);
  // The full stop gives way to the colon, so "Cannot open the mail cache." becomes "Cannot open
  // the mail cache: " and the account.
  if (out.ends_with('.')) out.pop_back();
  // The store's account names no error chain: "open db: " is noise here.
  const Error* e = &err;
  while (e->cause() && !e->kind()) e = e->cause();
  // The walk down the causes has stopped at the first error that carries a kind, or at the last
  // one if none does.
  return out + ": " + e->text();
}

namespace {

// A store failure: a damaged file's account (its path, what is wrong and
// what to do) follows the command's own text.
FailedRead DBFailure(std::string_view message, const Error& err) {
  return FailedRead{"database_error", storeOpenMessage(message, err), kExitFailed};
}

// next_offset is where the next page starts, or null at the end. With a total of 120, offset 50
// and 50 items give 100, while offset 100 and 20 items reach 120 and give null. The size is taken
// before items is moved away.
json PageData(json items, int64_t limit, int64_t offset, int64_t total) {
  int64_t end = offset + static_cast<int64_t>(items.size());
  json page = json::object();
  page["items"] = std::move(items);
  page["limit"] = limit;
  page["offset"] = offset;
  page["total"] = total;
  page["next_offset"] = end < total ? json(end) : json(nullptr);
  return page;
}

// Falls back twice: to User when From is empty, and to From as written when no bare address comes
// out of it.
std::string AccountEmail(const config::AccountConfig& a) {
  if (a.From.empty()) return a.User;
  std::string addr = mime::BareAddress(a.From);
  return addr.empty() ? a.From : addr;
}

json AccountsPage(const config::Config& cfg, int64_t limit, int64_t offset) {
  auto def = cfg.DefaultAccount();
  int64_t n = static_cast<int64_t>(cfg.Accounts.size());
  // An offset past the end is held to n, so the loop runs zero times and the page is empty rather
  // than an error. With 3 accounts, limit 2 and offset 2, start is 2, end is 3 and one account is
  // listed. The page still reports the offset that was asked for.
  int64_t start = std::min(offset, n);
  int64_t end = std::min(n, start + limit);
  json items = json::array();
  for (int64_t i = start; i < end; ++i) {
    const auto& a = cfg.Accounts[static_cast<size_t>(i)];
    // The default is matched by ID; if there is no default account, each row says false.
    items.push_back({{"id", a.ID},
                     {"name", a.Name},
                     {"email", AccountEmail(a)},
                     {"default", def.has_value() && def->ID == a.ID}});
  }
  return PageData(std::move(items), limit, offset, n);
}

// AccountID is the account's ID from the configuration, not its key in the store, so it matches
// the ids of accounts list.
struct Identity {
  std::string AccountID, AccountName, Mailbox;
};

// The owning account and folder of messages, looked up once per folder.
class IdentityResolver {
 public:
  // Keeps a reference, so the store must outlive the resolver.
  explicit IdentityResolver(db::DB& store) : store_(store) {}

  // Goes from folder to account, two store lookups that a page of messages from one folder needs
  // only once. A failed lookup is not cached.
  Result<const Identity*> Resolve(int64_t mailboxID) {
    if (auto it = cache_.find(mailboxID); it != cache_.end()) return &it->second;
    LP_ASSIGN(db::Mailbox mailbox, store_.GetMailbox(mailboxID));
    LP_ASSIGN(db::Account account, store_.GetAccount(mailbox.AccountID));
    Identity id;
    id.AccountID = account.ConfigID;
    id.AccountName = account.Name;
    id.Mailbox = mailbox.Name;
    // The pointer leads into the map, whose nodes stay in place as more folders are added. It
    // holds as long as the resolver lives, so callers use it at once and do not own it.
    return &cache_.emplace(mailboxID, std::move(id)).first->second;
  }

 private:
  db::DB& store_;
  std::map<int64_t, Identity> cache_;
};

// The id is text that readID takes back, such as "cache:42", and cache_id is the same 42 as a
// number. The bodies are left out here and added by the read subcommand alone, so that lists do
// not carry them.
json MessageItem(const db::Message& m, const Identity& id) {
  return json{{"id", "cache:" + std::to_string(m.ID)},
              {"cache_id", m.ID},
              {"account_id", id.AccountID},
              {"account_name", id.AccountName},
              {"mailbox_id", m.MailboxID},
              {"mailbox", id.Mailbox},
              {"uid", m.UID},
              {"message_id", m.MessageID},
              {"subject", m.Subject},
              {"from", m.From},
              {"to", m.To},
              {"cc", m.CC},
              {"date", db::FormatRFC3339(m.Date)},
              {"read", m.Read},
              {"starred", m.Starred},
              {"has_attachment", m.HasAttachment}};
}

// next_attempt is in Unix seconds, the unit processOutbox compares with the clock.
// sent_copy_pending is derived: it is true as long as the row still holds a SentCopy.
json OutboxItemData(const db::OutboxItem& o) {
  return json{{"id", o.ID},
              {"account_id", o.AccountConfigID},
              {"account_name", o.AccountName},
              {"subject", o.Subject},
              {"state", o.State},
              {"attempts", o.Attempts},
              {"max_attempts", o.MaxAttempts},
              {"next_attempt", o.NextAttempt},
              {"created_at", o.CreatedAt},
              {"updated_at", o.UpdatedAt},
              // Why the last attempt failed, or why the Sent copy still waits
              // (stored with the account's secrets redacted).
              {"last_error", o.LastError},
              {"sent_copy_pending", !o.SentCopy.empty()}};
}

// The sign tests come last, so text[0] is looked at only once the parser has accepted the text.
// "7" passes; "+7", "-7" and "0" do not.
bool ParsePositiveID(std::string_view text, int64_t& id) {
  return ParseIntText(text, id) && id >= 1 && text[0] != '+' && text[0] != '-';
}

// For every subcommand but list, Positional must hold exactly one word: the read functions take
// element 0 without a test and rely on the count check in RunMailRead.
struct ReadRequest {
  std::string Noun, Sub;
  std::vector<std::string> Positional;
  int64_t Limit = 50, Offset = 0;
  bool Unread = false;
};

// Serves read, list and search. Any subcommand other than read and list is run as a search, which
// is sound because RunMailRead has refused unknown words by then.
std::expected<json, FailedRead> MessagesRead(db::DB& store, const ReadRequest& rq) {
  IdentityResolver ids(store);
  if (rq.Sub == "read") {
    auto mid = readID(rq.Positional[0]);
    if (!mid) {
      return std::unexpected(FailedRead{"invalid_arguments",
                                         "Invalid message ID; use an ID from messages list.",
                                         kExitUsage});
    }
    auto m = store.GetMessage(*mid);
    if (!m) {
      // A missing row is an answer about the ID and gets its own code, not_found; other errors are
      // the store's and become database_error.
      if (m.error().Is(db::kNoRows)) {
        return std::unexpected(FailedRead{"not_found", "Cached message not found.", kExitFailed});
      }
      return std::unexpected(DBFailure("Cannot read cached message.", m.error()));
    }
    auto id = ids.Resolve(m->MailboxID);
    if (!id) return std::unexpected(DBFailure("Cannot resolve message identity.", id.error()));
    json item = MessageItem(*m, **id);
    item["body_text"] = m->BodyText;
    item["body_html"] = m->BodyHTML;
    return item;
  }
  auto page = rq.Sub == "list"
                  ? store.ListUnifiedInboxPage(rq.Unread, rq.Limit, rq.Offset)
                  : store.SearchAllMessagesPage(rq.Positional[0], rq.Unread, rq.Limit, rq.Offset);
  if (!page) return std::unexpected(DBFailure("Cannot query cached messages.", page.error()));
  json items = json::array();
  for (const auto& m : page->Messages) {
    if (rq.Unread && m.Read) continue;
    auto id = ids.Resolve(m.MailboxID);
    // One message whose folder or account cannot be resolved fails the whole page, so no row is
    // shown without its identity.
    if (!id) return std::unexpected(DBFailure("Cannot resolve message identity.", id.error()));
    items.push_back(MessageItem(m, **id));
  }
  return PageData(std::move(items), rq.Limit, rq.Offset, page->Total);
}

std::expected<json, FailedRead> OutboxRead(db::DB& store, const ReadRequest& rq) {
  if (rq.Sub == "status") {
    int64_t id = 0;
    if (!ParsePositiveID(rq.Positional[0], id)) {
      return std::unexpected(FailedRead{"invalid_arguments", "Invalid outbox ID.", kExitUsage});
    }
    auto item = store.GetOutbox(id);
    if (!item) {
      if (item.error().Is(db::kNoRows)) {
        return std::unexpected(FailedRead{"not_found", "Outbox item not found.", kExitFailed});
      }
      return std::unexpected(DBFailure("Cannot read outbox item.", item.error()));
    }
    return OutboxItemData(*item);
  }
  // ListOutboxRows gives one page only, so the full number is counted apart; PageData needs it to
  // tell whether a next page exists.
  auto total = store.CountOutbox();
  if (!total) return std::unexpected(DBFailure("Cannot count outbox items.", total.error()));
  auto rows = store.ListOutboxRows(rq.Limit, rq.Offset);
  if (!rows) return std::unexpected(DBFailure("Cannot list outbox.", rows.error()));
  json items = json::array();
  for (const auto& item : *rows) items.push_back(OutboxItemData(item));
  return PageData(std::move(items), rq.Limit, rq.Offset, *total);
}

// The noun is tested first: accounts and outbox have one capability each, whatever the subcommand.
// For messages, list is what remains and needs only the metadata capability.
std::string_view CapabilityFor(const ReadRequest& rq) {
  if (rq.Noun == "accounts") return kCapAccountsRead;
  if (rq.Noun == "outbox") return kCapOutboxRead;
  if (rq.Sub == "search") return kCapMessagesSearch;
  if (rq.Sub == "read") return kCapMessagesRead;
  return kCapMessagesMetadata;
}

}  // namespace

// Takes "cache:42" and "42" alike and gives 42. A bare "cache:" leaves nothing after the prefix
// and is refused; the error quotes the text as it was typed.
Result<int64_t> readID(std::string_view text) {
  std::string_view rest = text;
  if (rest.starts_with("cache:")) rest.remove_prefix(6);
  int64_t id = 0;
  if (rest.empty() || !ParsePositiveID(rest, id)) {
    return Fail("invalid message id " + Quote(text));
  }
  return id;
}

// Sorts the words into a ReadRequest, checks it, loads the configuration, checks the agent's
// capability and only then opens the store. Each failure goes through the fail lambda, which holds
// as_json by reference and so uses its latest value.
int RunMailRead(const std::string& noun, const std::vector<std::string>& args, std::FILE* out,
                std::FILE* err) {
  bool as_json = jsonPrescan(args);
  ReadRequest rq;
  rq.Noun = noun;
  size_t first = 0;
  // No words, or an option in first place, means list, so "messages --unread" lists the unread
  // messages.
  if (!args.empty() && !args[0].starts_with("-")) {
    rq.Sub = args[0];
    first = 1;
  } else {
    rq.Sub = "list";
  }
  auto fail = [&](const FailedRead& f) {
    return readFailure(out, err, as_json, f.Code, f.Message, f.Status);
  };

  bool help = hasHelpFlag(args);
  std::string usage = fmt::format(
      "Usage: larkpost {} {} [ID or query] [--json] [--agent] [--limit N] [--offset N]\n"
      "Cached reads do not synchronize with the server.\n"
      "Use --interactive for guided input, or --no-interactive to suppress prompts.\n",
      noun, rq.Sub);
  if (noun == "outbox") usage += "Use outbox process to deliver queued messages while the TUI is closed.\n";

  // A dash and digits is a (bad) id, not an option: "read -3" is told so.
  auto negativeNumber = [](std::string_view w) {
    return w.size() > 1 && w[0] == '-' &&
           std::all_of(w.begin() + 1, w.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::vector<std::string> option_words;
  // Options are split off first so that they may stand before or after the query. From "search
  // report --limit 5" the parser gets --limit and 5, and Positional gets report.
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w.starts_with("-") && !negativeNumber(w)) {
      option_words.push_back(w);
      // These two options take the next word along, whatever it looks like, so "--limit -5"
      // reaches the range check. A new option with a separate value must be named here too, or its
      // value would be counted as a positional word.
      if ((w == "--limit" || w == "--offset") && i + 1 < args.size()) {
        option_words.push_back(args[++i]);
      }
    } else {
      rq.Positional.push_back(w);
    }
  }
  FlagSet fs(noun + " " + rq.Sub);
  fs.SetUsage(usage);
  bool* json_flag = fs.Bool("json", "Print a versioned JSON envelope");
  bool* agent = fs.Bool("agent", "Enforce configured agent capabilities");
  int64_t* limit = fs.Int("limit", 50, "Maximum results (1–1000)");
  int64_t* offset = fs.Int("offset", 0, "Results to skip");
  bool* unread = fs.Bool("unread", "Only unread messages");
  switch (fs.Parse(option_words, help ? out : err, err)) {
    case FlagSet::Outcome::kHelp:
      return kExitOK;
    case FlagSet::Outcome::kError:
      return fail({"invalid_arguments", "Invalid command options; use --help.", kExitUsage});
    case FlagSet::Outcome::kOk:
      break;
  }
  // Words the parser leaves over join the positional ones, so the count check below sees them
  // instead of their being lost.
  for (const auto& w : fs.Args()) rq.Positional.push_back(w);
  as_json = as_json || *json_flag;
  rq.Limit = *limit;
  rq.Offset = *offset;
  rq.Unread = *unread;

  // Checked before any query, so AccountsPage and the store get a limit from 1 to 1000 and no
  // negative offset to index with.
  if (rq.Limit < 1 || rq.Limit > 1000 || rq.Offset < 0) {
    return fail({"invalid_arguments", "--limit must be 1–1000 and --offset must be nonnegative.",
                 kExitUsage});
  }
  std::string supports;
  if (noun == "accounts" && rq.Sub != "list") supports = "list";
  if (noun == "messages" && rq.Sub != "list" && rq.Sub != "search" && rq.Sub != "read") {
    supports = "list, search, or read";
  }
  if (noun == "outbox" && rq.Sub != "list" && rq.Sub != "status") supports = "list or status";
  if (!supports.empty()) {
    std::string msg = "Unknown subcommand " + Quote(rq.Sub) + "; " + noun + " supports " +
                      supports + ".";
    if (noun == "messages") msg += " Search with: larkpost messages search \"query\".";
    return fail({"invalid_arguments", msg, kExitUsage});
  }
  size_t want = rq.Sub == "list" ? 0 : 1;
  if (rq.Positional.size() != want) {
    return fail({"invalid_arguments",
                 "Provide exactly one ID or quoted search query for read, status, or search; "
                 "lists take no positional arguments.",
                 kExitUsage});
  }

  // Reads never connect: the keychain is left alone.
  auto loaded = loadCommandConfig(err, "Cannot load configuration; check config.toml.");
  if (!loaded) return fail({"config_error", loaded.error().text(), kExitFailed});
  const config::Config cfg = std::move(*loaded);
  // Needs the configuration, which holds the permissions, and comes before openStore, so a denied
  // read never opens the store.
  if (mailapp::AgentMode(*agent)) {
    std::string_view cap = CapabilityFor(rq);
    if (!capabilityAllowed(cfg, cap)) {
      return fail({"permission_denied",
                   "Agent capability " + std::string(cap) + " is not enabled in agent_permissions.",
                   kExitDenied});
    }
  }
  // Accounts come from the configuration alone, so this read works even when the store cannot be
  // opened.
  if (noun == "accounts") return readSuccess(out, as_json, AccountsPage(cfg, rq.Limit, rq.Offset));

  auto store = openStore(err);
  if (!store) return fail(DBFailure("Cannot open the mail cache.", store.error()));
  if (noun == "outbox") {
    // A send whose process has ended shows as what it is, uncertain, as the
    // client shows it; a failure here leaves the rows as they were.
    LP_IGNORE(mailapp::RecoverInterruptedSends(**store, cfg), "a failure leaves the rows as they were");
  }
  // The result is a finished value with no hold on the store, so the store is closed before the
  // outcome is looked at, after a failure as well.
  auto result = noun == "outbox" ? OutboxRead(**store, rq) : MessagesRead(**store, rq);
  LP_IGNORE((*store)->Close(), "a read has nothing to lose on close");
  if (!result) return fail(result.error());
  return readSuccess(out, as_json, *result);
}

}  // namespace lp::cli
