// plugin test [options] <plugin-dir|plugin.toml>: protocol checks against
// sample data, and a whole report against a synthetic mailbox.
#include <chrono>
#include <cstdlib>
#include <optional>

#include <date/tz.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/fs.h"
#include "base/gotext.h"
#include "base/ignore.h"
#include "base/strings.h"
#include "base/xdg.h"
#include "conversation/conversation.h"
#include "db/db.h"
#include "plugin/annotations.h"
#include "plugin/json.h"
#include "plugin/manager.h"
#include "plugin/presentation.h"
#include "plugin/protocol.h"
#include "plugincmd/internal.h"
#include "plugincmd/json.h"
#include "plugincmd/testcmd.h"
#include "pluginquery/executor.h"
#include "pluginquery/fixture.h"
#include "pluginquery/report.h"
#include "pluginquery/strict.h"

namespace lp::plugincmd {

namespace json = plugin::json;
using namespace std::chrono_literals;

namespace {

// Runs a plugin through a fixed sequence of checks and reports them as text or JSON. runTest
// parses the options, loads the plugin, resolves its settings, then sends ping, the message
// methods the manifest permits, report.run and, if asked, plugin.test. The steps append TestChecks
// to one list, and the first failed check ends the run through finishTest, which prints what was
// gathered and gives the exit code. callCheck carries the single-request steps, while
// testReportRun drives a whole report against a store built in a scratch directory.
constexpr std::string_view kTestUsage = "larkpost plugin test [options] <plugin-dir|plugin.toml>";

void printTestHelp(std::FILE* f) {
  Print(f,
        "Usage: larkpost plugin test [options] <plugin-dir|plugin.toml>\n"
        "Run offline ping and metadata protocol checks without opening LarkPost.\n"
        "Plugins with report.run also run a full report against a synthetic mailbox.\n"
        "\n"
        "Options: --metadata FILE  --report-fixture FILE  --set key=value  --secret-env key=ENV_VAR\n"
        "         --timeout 8s     --json       --verbose\n"
        "         --config-test requires --allow-network\n"
        "\n"
        "Example: larkpost plugin test --set mode=local ./my-plugin\n");
}

// runTest fills this only after the flags have passed their range and combination checks, so the
// helpers use Timeout as it stands: above zero and at most one minute.
struct TestOptions {
  bool JSONOutput = false;
  bool Verbose = false;
  std::string Metadata;
  std::string ReportData;
  std::vector<std::string> Sets;
  std::vector<std::string> SecretEnvs;
  std::chrono::nanoseconds Timeout = 5s;
  bool AllowNetwork = false;
  bool ConfigTest = false;
};

// Pass starts false, so a check fails unless some step sets it. Error holds text that was already
// sanitized when it was stored, and Elapsed stays empty without --verbose.
struct TestCheck {
  std::string Name;
  bool Pass = false;
  std::string Error, Detail, Warning, Elapsed;
  // Set only on a message.metadata check that passed; when it is empty, the preview says there is
  // none.
  std::optional<plugin::Presentation> Presentation;
  std::string Data;  // the raw reply data, never written to JSON
};

// Rounds to the nearest millisecond before formatting, so 1234.6 ms is shown as 1235 ms.
std::string elapsedText(std::chrono::steady_clock::duration d) {
  return FormatDuration(std::chrono::round<std::chrono::milliseconds>(d));
}

// For steps that fail outside callCheck. Callers hand over the raw error text, since it is
// sanitized here, and Pass keeps its default of false.
TestCheck failed(std::string name, std::string_view error) {
  TestCheck c;
  c.Name = std::move(name);
  c.Error = sanitizeError(error);
  return c;
}

// The secrets and the request settings of every call.
struct CallSettings {
  plugin::Secrets Secrets;
  std::map<std::string, plugin::SettingValue> Values;
};

// Secrets and plain values stay in separate maps: --secret-env takes only settings of type secret
// and --set refuses them. The first bad argument ends the work with its error, and a repeated key
// keeps its last value.
Result<CallSettings> resolveTestSettings(const plugin::Manifest& m, const TestOptions& o) {
  CallSettings cs;
  for (const auto& arg : o.SecretEnvs) {
    auto eq = arg.find('=');
    // Both sides must be non-empty, so "token", "=VAR" and "token=" are all refused. The split is
    // at the first '='.
    if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size()) {
      return Fail(fmt::format("--secret-env expects setting=ENV_VAR, got {}", Quote(arg)));
    }
    std::string key = arg.substr(0, eq), var = arg.substr(eq + 1);
    auto spec = m.Setting(key);
    if (!spec || spec->Type != "secret") return Fail(fmt::format("setting {} is not a declared secret setting", Quote(key)));
    const char* v = std::getenv(var.c_str());
    // A variable that is set but empty counts as missing, so a plugin is not started with a blank
    // secret.
    if (!v || !*v) return Fail(fmt::format("environment variable {} is not set or is empty", var));
    cs.Secrets[key] = v;
  }
  // The values resolved from the manifest go in first, so that a --set argument below replaces the
  // one stored under its key.
  cs.Values = plugin::ResolveSettings(m.Settings, nullptr);
  for (const auto& arg : o.Sets) {
    auto eq = arg.find('=');
    // Unlike --secret-env, an empty value gets through here: "mode=" gives key "mode" and value
    // "". A select setting then accepts it only if its options list the empty string. "mode=a=b"
    // gives the value "a=b".
    if (eq == std::string::npos || eq == 0) return Fail(fmt::format("--set expects key=value, got {}", Quote(arg)));
    std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
    auto spec = m.Setting(key);
    if (!spec || spec->Type == "secret") {
      return Fail(fmt::format("setting {} is not a declared non-secret setting", Quote(key)));
    }
    if (spec->Type == "bool") {
      bool b = false;
      if (!ParseBoolWord(value, b)) return Fail(fmt::format("setting {} must be true or false", Quote(key)));
      // Stored as a bool, not as the word typed, so that the request carries a setting of the
      // declared type.
      cs.Values[key] = b;
    } else if (spec->Type == "select") {
      if (std::find(spec->Options.begin(), spec->Options.end(), value) == spec->Options.end()) {
        return Fail(fmt::format("setting {} must be one of: {}", Quote(key), Join(spec->Options, ", ")));
      }
      cs.Values[key] = value;
    } else {
      return Fail(fmt::format("setting {} is not a declared non-secret setting", Quote(key)));
    }
  }
  return cs;
}

// One request as one plugin process; `reply` tests the answer's data.
template <class F>
TestCheck callCheck(const plugin::Plugin& p, const TestOptions& o, const CallSettings& cs, std::string_view method,
                    std::string_view data, F reply) {
  TestCheck c;
  c.Name = std::string(method);
  auto start = std::chrono::steady_clock::now();
  // The lambda is called on the spot, so that an early return from LP_ASSIGN ends only this block
  // and lands in st; the timing and the clean-up of the check below still run.
  Status st = [&]() -> Status {
    LP_ASSIGN(plugin::Request req, plugin::NewRequest(method, data));
    if (!cs.Values.empty()) req.Settings = cs.Values;
    LP_ASSIGN(plugin::Response resp, plugin::invoke(Context::Background(), o.Timeout, cs.Secrets, p, req));
    if (!resp.OK) {
      // A refusal need not carry an error object, hence the fixed text as a fallback.
      return Fail(resp.Error ? resp.Error->Text() : std::string("plugin answered ok=false"));
    }
    c.Data = resp.Data;
    return reply(resp.Data);
  }();
  if (o.Verbose) c.Elapsed = elapsedText(std::chrono::steady_clock::now() - start);
  c.Pass = st.has_value();
  if (!st) {
    c.Error = sanitizeError(st.error().text());
    // Data was stored before reply judged it, so a rejected answer has to be dropped again here.
    c.Data.clear();
  }
  return c;
}

// Passes only if the data is an object whose "message" is "pong". A missing member leaves the text
// empty and so fails the comparison, while other members are ignored.
Status pingReply(std::string_view data) {
  auto fail = [](const Error& e) { return FailWrap("ping data", e); };
  if (TrimASCII(data).empty()) return fail(Error("unexpected end of JSON input"));
  auto ms = json::ObjectMembers(data);
  if (!ms) return fail(ms.error());
  std::string message;
  if (const auto* m = json::FindMember(*ms, "message")) {
    if (auto st = json::DecodeString(m->Raw, "message", message); !st) return fail(st.error());
  }
  if (message != "pong") return Fail(fmt::format("ping message {}, want {}", Quote(message), Quote("pong")));
  return Ok();
}

// The title is written even when empty; the other members appear only when they have content.
std::string presentationJSON(const plugin::Presentation& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["title"] = p.Title;
  if (!p.Summary.empty()) j["summary"] = p.Summary;
  if (!p.Status.empty()) j["status"] = p.Status;
  if (!p.Confidence.empty()) j["confidence"] = p.Confidence;
  if (!p.Facts.empty()) {
    // The reference points into j, whose members ordered_json keeps in a vector. It must not be
    // used after another key is added to j, as that can move them.
    auto& facts = j["facts"] = nlohmann::ordered_json::array();
    for (const auto& f : p.Facts) facts.push_back({{"label", f.Label}, {"value", f.Value}});
  }
  if (!p.Reasons.empty()) j["reasons"] = p.Reasons;
  return DumpJSON(j);
}

std::string reportJSON(const std::vector<TestCheck>& checks, bool valid) {
  // Starts as null and becomes an array at the first push_back, so an empty list of checks would
  // be written as null.
  nlohmann::ordered_json list = nullptr;
  for (const auto& c : checks) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["name"] = c.Name;
    o["status"] = c.Pass ? "pass" : "fail";
    if (!c.Error.empty()) o["error"] = c.Error;
    if (!c.Detail.empty()) o["detail"] = c.Detail;
    if (!c.Warning.empty()) o["warning"] = c.Warning;
    if (!c.Elapsed.empty()) o["elapsed"] = c.Elapsed;
    // Parsed back from its own text so that the card nests as an object; assigning the string
    // itself would write it quoted and escaped.
    if (c.Presentation) o["presentation"] = nlohmann::ordered_json::parse(presentationJSON(*c.Presentation));
    list.push_back(std::move(o));
  }
  nlohmann::ordered_json r = nlohmann::ordered_json::object();
  r["valid"] = valid;
  r["checks"] = std::move(list);
  return DumpJSON(r);
}

void printPresentationPreview(std::string& out, const TestCheck& c, bool verbose) {
  if (!c.Presentation) {
    out += "\nPresentation preview: none (LarkPost will describe the annotations itself)\n";
  } else {
    const auto& p = *c.Presentation;
    out += "\nPresentation preview\n";
    // The card holds the plugin's text as received, so each field is sanitized on its way out,
    // whereas Error and Warning were treated when they were stored.
    out += fmt::format("\nTitle: {}\n", sanitizeError(p.Title));
    if (!p.Summary.empty()) out += fmt::format("Summary: {}\n", sanitizeError(p.Summary));
    if (!p.Facts.empty()) {
      out += "\n";
      for (const auto& f : p.Facts) out += fmt::format("{}: {}\n", sanitizeError(f.Label), sanitizeError(f.Value));
    }
    if (!p.Reasons.empty()) {
      out += "\nWhy\n";
      for (const auto& r : p.Reasons) out += fmt::format("• {}\n", sanitizeError(r));
    }
    if (!p.Confidence.empty() || !p.Status.empty()) {
      // The line appears if either value is present, with "-" for the other: a card with only the
      // status "ok" gives "Confidence: -   Status: ok".
      out += fmt::format("\nConfidence: {}   Status: {}\n", p.Confidence.empty() ? "-" : sanitizeError(p.Confidence),
                         p.Status.empty() ? "-" : sanitizeError(p.Status));
    }
  }
  if (verbose && !c.Data.empty()) out += fmt::format("\nRaw response data:\n{}\n", sanitizeError(c.Data));
}

int finishTest(const std::vector<TestCheck>& checks, const TestOptions& o, std::FILE* out, std::FILE* err) {
  // all_of is true for an empty range, so the extra test keeps a run without checks from counting
  // as valid.
  bool valid = !checks.empty() && std::all_of(checks.begin(), checks.end(), [](const auto& c) { return c.Pass; });
  // JSON output replaces the text entirely: neither the preview nor the closing pass or fail line
  // is added.
  if (o.JSONOutput) return writeJSONResult(out, reportJSON(checks, valid), !valid);
  std::string text;
  for (const auto& c : checks) {
    text += c.Pass ? fmt::format("✓ {}", c.Name) : fmt::format("✗ {}: {}", c.Name, c.Error);
    if (!c.Detail.empty()) text += fmt::format(" ({})", c.Detail);
    if (o.Verbose && !c.Elapsed.empty()) text += fmt::format(" ({})", c.Elapsed);
    text += '\n';
    if (!c.Warning.empty()) text += fmt::format("  ! {}\n", c.Warning);
  }
  for (const auto& c : checks) {
    // The preview follows the whole list of checks, and only a passed message.metadata gets one.
    if (c.Pass && c.Name == "message.metadata") printPresentationPreview(text, c, o.Verbose);
  }
  if (valid) text += "\nPlugin protocol test passed.\n";
  Print(out, text);
  // The check lines have gone to out even on failure; err gets just the verdict.
  if (!valid) {
    Print(err, "Plugin protocol test failed.\n");
    return 1;
  }
  return 0;
}

// Builds a store from the fixture, then runs the report with the same settings, secrets and
// timeout as the other checks. An error at any step comes back as the result and becomes the
// report.run failure in runTest.
Result<pluginquery::ReportResult> testReportRun(const plugin::Plugin& p, const TestOptions& o,
                                                const CallSettings& cs) {
  // Cut to whole seconds because %T prints the clock's fractions too: 10:00:05 instead of
  // 10:00:05.123456.
  auto ref = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  pluginquery::Fixture fixture;
  if (o.ReportData.empty()) {
    fixture = pluginquery::DefaultFixture(ref);
  } else {
    LP_ASSIGN(fixture, pluginquery::ReadFixture(o.ReportData));
  }
  // Locals are destroyed in reverse order, so dir must stay above store and close_store: the
  // database is then closed before dir's destructor runs.
  ScratchDir dir;
  LP_TRY(dir.Make(TempDir(), "larkpost-plugin-test-"));
  LP_ASSIGN(std::shared_ptr<db::DB> store, db::OpenPath(JoinPath(dir.path(), "mail.db")));
  // Closes the store on each way out from here, including a failed Load. It holds a reference, so
  // store has to be declared before it.
  struct closer {
    std::shared_ptr<db::DB>& d;
    ~closer() {
      if (d) LP_IGNORE(d->Close(), "a throw-away store: a close error changes nothing");
    }
  } close_store{store};
  LP_TRY_WRAP(fixture.Load(*store), "report fixture");

  pluginquery::ReportContext rc;
  const auto& account = fixture.Accounts.front();
  rc.AccountName = account.Name;
  if (!account.Mailboxes.empty()) rc.MailboxName = account.Mailboxes.front().Name;
  // A fixture that names its own time gives repeatable reports; otherwise the current time is
  // used, the same ref that DefaultFixture was built from.
  rc.Now = fixture.Now.empty() ? date::format("%FT%TZ", ref) : fixture.Now;
  rc.Timezone = "UTC";

  pluginquery::Executor exec;
  exec.DB = store;
  exec.Me = conversation::MyAddresses(fixture.Me);
  exec.Location = date::locate_zone("UTC");

  pluginquery::ReportOptions ro;
  ro.Timeout = o.Timeout;
  ro.Settings = cs.Values;
  ro.Secrets = cs.Secrets;
  return pluginquery::RunReport(Context::Background(), &exec, ro, p, rc);
}

}  // namespace

plugin::MessageMetadata SampleMessage() {
  plugin::MessageMetadata m;
  m.ID = 1;
  m.MessageID = "<invoice-review-1@example.com>";
  m.From = "Billing <billing@example.com>";
  m.To = "Robin <robin@example.com>";
  m.Subject = "Invoice review requested";
  m.Date = "2026-09-27T10:00:00Z";
  m.HasAttachment = true;
  m.AccountName = "test";
  m.MailboxName = "Inbox";
  m.Auth = plugin::MessageAuth{"pass", "pass", "pass", false};
  return m;
}

Result<plugin::MessageMetadata> DecodeMetadataFixture(std::string_view text) {
  size_t start = json::SkipSpace(text, 0);
  if (start >= text.size()) return Fail("EOF");
  LP_ASSIGN(size_t end, json::SkipValue(text, start));
  std::string_view raw = text.substr(start, end - start);
  plugin::MessageMetadata m;
  // A bare null gives a default record instead of an error.
  if (json::IsNull(raw)) return m;
  // A new field needs both an entry here and a branch below. With the entry alone, the member
  // would be accepted and then silently ignored, as the chain has no final else.
  static constexpr std::string_view kFields[] = {"id",          "message_id", "from",         "to",
                                                 "cc",          "reply_to",   "subject",      "date",
                                                 "read",        "starred",    "has_attachment", "flags",
                                                 "account_name", "mailbox_name", "auth"};
  LP_ASSIGN(auto ms, pluginquery::detail::StrictObject(raw, kFields, "MessageMetadata"));
  for (const auto& mem : ms) {
    // Lowercased before the comparison, so the branches match in any case: "Message_ID" sets
    // MessageID.
    const std::string n = ToLowerASCII(mem.Name);
    std::string_view r = mem.Raw;
    if (n == "id") LP_TRY(json::DecodeInt(r, "MessageMetadata.id", m.ID));
    else if (n == "message_id") LP_TRY(json::DecodeString(r, "MessageMetadata.message_id", m.MessageID));
    else if (n == "from") LP_TRY(json::DecodeString(r, "MessageMetadata.from", m.From));
    else if (n == "to") LP_TRY(json::DecodeString(r, "MessageMetadata.to", m.To));
    else if (n == "cc") LP_TRY(json::DecodeString(r, "MessageMetadata.cc", m.CC));
    else if (n == "reply_to") LP_TRY(json::DecodeString(r, "MessageMetadata.reply_to", m.ReplyTo));
    else if (n == "subject") LP_TRY(json::DecodeString(r, "MessageMetadata.subject", m.Subject));
    else if (n == "date") LP_TRY(json::DecodeString(r, "MessageMetadata.date", m.Date));
    else if (n == "read") LP_TRY(json::DecodeBool(r, "MessageMetadata.read", m.Read));
    else if (n == "starred") LP_TRY(json::DecodeBool(r, "MessageMetadata.starred", m.Starred));
    else if (n == "has_attachment") LP_TRY(json::DecodeBool(r, "MessageMetadata.has_attachment", m.HasAttachment));
    else if (n == "flags") LP_TRY(pluginquery::detail::DecodeStrings(r, "MessageMetadata.flags", m.Flags));
    else if (n == "account_name") LP_TRY(json::DecodeString(r, "MessageMetadata.account_name", m.AccountName));
    else if (n == "mailbox_name") LP_TRY(json::DecodeString(r, "MessageMetadata.mailbox_name", m.MailboxName));
    else if (n == "auth") {
      // Leaves m.Auth untouched, just as if the member were absent.
      if (json::IsNull(r)) continue;
      // The last branch below takes whatever is not spf, dkim or dmarc as spam_flag. That holds
      // only while this list has these four names, so a fifth needs its own branch before the
      // else.
      static constexpr std::string_view kAuth[] = {"spf", "dkim", "dmarc", "spam_flag"};
      LP_ASSIGN(auto as, pluginquery::detail::StrictObject(r, kAuth, "MessageAuth"));
      plugin::MessageAuth a;
      for (const auto& am : as) {
        const std::string an = ToLowerASCII(am.Name);
        if (an == "spf") LP_TRY(json::DecodeString(am.Raw, "MessageAuth.spf", a.SPF));
        else if (an == "dkim") LP_TRY(json::DecodeString(am.Raw, "MessageAuth.dkim", a.DKIM));
        else if (an == "dmarc") LP_TRY(json::DecodeString(am.Raw, "MessageAuth.dmarc", a.DMARC));
        else LP_TRY(json::DecodeBool(am.Raw, "MessageAuth.spam_flag", a.SpamFlag));
      }
      m.Auth = a;
    }
  }
  return m;
}

// Returns 0 for help or a fully passed text run, 1 for a failed one and 2 when the number of paths
// is wrong. Option errors go through usageError before any plugin is loaded.
int runTest(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (WantsHelp(args)) {
    printTestHelp(out);
    return 0;
  }
  TestOptions o;
  Options opts;
  // These pointers refer to values inside opts that Parse fills in, so they are read only after it
  // has succeeded.
  bool* json_out = opts.Bool("json", "print machine-readable JSON");
  bool* verbose = opts.Bool("verbose", "show elapsed time and sanitized diagnostics");
  std::string* metadata = opts.String("metadata", "JSON metadata fixture path");
  std::string* report = opts.String("report-fixture", "JSON synthetic mailbox for report.run (default: built-in)");
  auto* sets = opts.List("set", "override a non-secret setting: key=value");
  auto* secrets = opts.List("secret-env", "inject a secret from the environment: key=ENV_VAR");
  auto* timeout = opts.Duration("timeout", "maximum time per plugin call (1ms-1m)", 5s);
  bool* allow_network = opts.Bool("allow-network", "allow the plugin to make network requests");
  bool* config_test = opts.Bool("config-test", "run plugin.test after the offline protocol checks");
  if (auto st = opts.Parse(args); !st) return usageError(err, st.error(), kTestUsage);
  if (opts.Positional().size() != 1) {
    printTestHelp(err);
    return 2;
  }
  // The upper bound is inclusive: 60s is accepted, while 0s and 61s are refused.
  if (*timeout <= 0ns || *timeout > 1min) {
    return usageError(err, "timeout must be positive and no greater than 1m", kTestUsage);
  }
  if (*config_test && !*allow_network) return usageError(err, "--config-test requires --allow-network", kTestUsage);
  o.JSONOutput = *json_out;
  o.Verbose = *verbose;
  o.Metadata = *metadata;
  o.ReportData = *report;
  o.Sets = *sets;
  o.SecretEnvs = *secrets;
  o.Timeout = *timeout;
  o.AllowNetwork = *allow_network;
  o.ConfigTest = *config_test;

  std::vector<TestCheck> checks;
  // Captures by reference, so it reports the checks gathered up to the moment it is called, not
  // those present here.
  auto finish = [&] { return finishTest(checks, o, out, err); };

  auto loaded = plugin::LoadPlugin(opts.Positional()[0]);
  if (!loaded) {
    checks.push_back(failed("manifest", loaded.error().text()));
    return finish();
  }
  // p and m refer into loaded, which therefore has to live unchanged until the end of the
  // function.
  const plugin::Plugin& p = *loaded;
  const plugin::Manifest& m = p.Manifest;
  TestCheck manifest;
  manifest.Name = "manifest";
  manifest.Pass = true;
  checks.push_back(std::move(manifest));

  // Resolved before the first request, so a bad --set or --secret-env is reported without sending
  // the plugin anything. Success adds no line of its own.
  auto cs = resolveTestSettings(m, o);
  if (!cs) {
    checks.push_back(failed("settings", cs.error().text()));
    return finish();
  }

  checks.push_back(callCheck(p, o, *cs, "ping", {}, pingReply));
  if (!checks.back().Pass) return finish();

  plugin::MessageMetadata meta = SampleMessage();
  if (!o.Metadata.empty()) {
    auto text = ReadFile(o.Metadata);
    if (!text) {
      checks.push_back(failed("metadata fixture", Error::Wrap("read metadata fixture", text.error()).text()));
      return finish();
    }
    auto decoded = DecodeMetadataFixture(*text);
    if (!decoded) {
      checks.push_back(failed("metadata fixture", Error::Wrap("metadata fixture", decoded.error()).text()));
      return finish();
    }
    // The fixture replaces the sample as a whole. Fields it omits keep the record's defaults and
    // are not filled from SampleMessage.
    meta = std::move(*decoded);
  }
  // A fixture without a usable id still gets a positive one, so an id of 0 or -3 is sent as 1.
  if (meta.ID <= 0) meta.ID = 1;
  const std::string meta_json = meta.ToJSON();

  // ParseAnnotations serves only as a test here and its result is dropped. Without the annotations
  // permission, any data passes.
  auto annotationsReply = [&](std::string_view data) -> Status {
    if (m.Permissions.Annotations) LP_TRY(plugin::ParseAnnotations(data));
    return Ok();
  };
  // This permission guards both message checks: without it message.received is skipped too, even
  // if the manifest asks for the event.
  if (m.Permissions.MessageMetadata) {
    TestCheck c = callCheck(p, o, *cs, "message.metadata", meta_json, annotationsReply);
    if (c.Pass) {
      auto card = plugin::ExtractPresentation(c.Data);
      if (!card) {
        // An unreadable card is only a warning: the check stays passed and the run goes on.
        c.Warning = "presentation ignored: " + sanitizeError(card.error().text());
      } else {
        c.Presentation = std::move(*card);
      }
    }
    checks.push_back(std::move(c));
    if (!checks.back().Pass) return finish();

    if (m.WantsEvent(plugin::kEventMessageReceived)) {
      checks.push_back(callCheck(p, o, *cs, "message.received", meta_json, annotationsReply));
      if (!checks.back().Pass) return finish();
    }
  }

  if (m.HasCapability(plugin::kCapReportRun)) {
    // The time covers building the fixture and the store as well as the report itself.
    auto start = std::chrono::steady_clock::now();
    auto r = testReportRun(p, o, *cs);
    TestCheck c;
    c.Name = "report.run";
    c.Pass = r.has_value();
    if (r) {
      c.Detail = countNoun(r->Rounds, "round", "rounds") + ", " + countNoun(r->Queries, "query", "queries");
    } else {
      c.Error = sanitizeError(r.error().text());
    }
    if (o.Verbose) c.Elapsed = elapsedText(std::chrono::steady_clock::now() - start);
    checks.push_back(std::move(c));
    if (!checks.back().Pass) return finish();
  } else if (!o.ReportData.empty()) {
    // An explicit --report-fixture that could not be used fails the run instead of being ignored.
    checks.push_back(failed("report.run", "plugin does not declare capability report.run"));
    return finish();
  }

  if (o.ConfigTest) {
    if (m.HasCapability(plugin::kCapPluginTest)) {
      // Any data passes here; only the plugin's ok answer counts.
      checks.push_back(callCheck(p, o, *cs, "plugin.test", {}, [](std::string_view) { return Ok(); }));
    } else {
      checks.push_back(failed("plugin.test", "plugin does not declare capability plugin.test"));
    }
  }
  return finish();
}

}  // namespace lp::plugincmd
