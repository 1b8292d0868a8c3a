/*
 * Runs a report plugin as a series of numbered rounds. Each request carries the context, the state
 * from the plugin's last answer and the results of the queries it asked for; each answer holds
 * either more queries, or a report or view that ends the run. Queries are checked as a set before
 * the first one runs, then go one by one through the executor. Every failure of the run leaves
 * with the counts of rounds and queries reached so far, and a thin entry point fills the run's
 * options from the plugin manager.
 */
#include "pluginquery/report.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "plugin/json.h"
#include "plugin/protocol.h"

namespace lp::pluginquery {

namespace json = lp::plugin::json;

namespace {

// The plugin's answer of one round.
struct Answer {
  std::map<std::string, std::string, std::less<>> Queries;
  // Raw JSON, empty when the answer has no state. Unlike the other members, an explicit null is
  // kept and sent back as null.
  std::string State;
  std::string Report;
  std::string View;
};

std::string PluginPrefix(const plugin::Plugin& p) { return "plugin " + Quote(p.Manifest.ID); }

Error Prefixed(const plugin::Plugin& p, Error cause) { return Error::Wrap(PluginPrefix(p), std::move(cause)); }

// Builds a fresh error from text alone, whereas Prefixed keeps the cause inside, so its details
// stay reachable.
Error Plain(const plugin::Plugin& p, std::string_view msg) { return Error(PluginPrefix(p) + ": " + std::string(msg)); }

// State and results are already JSON and are spliced in as they are; only the query names get
// quoted. Empty ones are left out, so the first request has just round and context.
std::string EncodeRequest(int round, const ReportContext& rc, const std::string& state,
                          const std::map<std::string, std::string>& results) {
  std::string out = fmt::format("{{\"round\":{},\"context\":{}", round, rc.ToJSON());
  if (!state.empty()) out += ",\"state\":" + state;
  if (!results.empty()) {
    out += ",\"results\":{";
    bool first = true;
    for (const auto& [name, raw] : results) {
      if (!first) out += ',';
      first = false;
      json::AppendQuoted(out, name);
      out += ':' + raw;
    }
    out += '}';
  }
  return out + "}";
}

Result<Answer> runReportRound(const Context& ctx, int round, const ReportOptions& opts, const plugin::Plugin& p,
                              const ReportContext& rc, const std::string& state,
                              const std::map<std::string, std::string>& results) {
  std::string data = EncodeRequest(round, rc, state, results);
  LP_ASSIGN(plugin::Request req, plugin::NewRequest(plugin::kCapReportRun, data));
  if (!opts.Settings.empty()) req.Settings = opts.Settings;
  auto limit = opts.Timeout.count() > 0 ? opts.Timeout : std::chrono::nanoseconds(plugin::kDefaultCallTimeout);
  plugin::Response resp;
  {
    // The slot is taken before the plugin is invoked and lives only in this block, so it is not
    // held while the answer is decoded or the queries run. Without an Acquire function the call
    // goes ahead with a default slot.
    plugin::Slot slot;
    if (opts.Acquire) {
      auto s = opts.Acquire(ctx);
      if (!s) return Fail(Prefixed(p, s.error()));
      slot = std::move(*s);
    }
    LP_ASSIGN(resp, plugin::invoke(ctx, limit, opts.Secrets, p, req));
  }  // the slot goes as soon as the process has been waited for
  if (!resp.OK) {
    // A failed response may lack an error, so a default one stands in. The plugin's error becomes
    // a detail of the cause, the whole response a detail of the outer error.
    plugin::PluginError pe = resp.Error.value_or(plugin::PluginError{});
    Error cause(pe.Text());
    cause.WithDetail(pe);
    Error err = Prefixed(p, std::move(cause));
    err.WithDetail(std::move(resp));
    return Fail(std::move(err));
  }
  auto notObject = [&] { return Fail(Plain(p, "report.run data must be an object with queries or report")); };
  if (resp.Data.empty()) return notObject();
  auto ms = json::ObjectMembers(resp.Data);
  if (!ms) return notObject();
  Answer a;
  if (const auto* m = json::FindMember(*ms, "queries"); m && !json::IsNull(m->Raw)) {
    auto qs = json::ObjectMembers(m->Raw);
    if (!qs) return notObject();
    for (auto& q : *qs) a.Queries[q.Name] = std::string(q.Raw);
  }
  if (const auto* m = json::FindMember(*ms, "state")) a.State = m->Raw;
  if (const auto* m = json::FindMember(*ms, "report"); m && !json::IsNull(m->Raw)) a.Report = m->Raw;
  if (const auto* m = json::FindMember(*ms, "view"); m && !json::IsNull(m->Raw)) a.View = m->Raw;
  // Adds up which kinds are present. An empty queries object counts as absent, so it may accompany
  // a report, but alone it fails as an answer with nothing in it.
  int kinds = !a.Queries.empty() + !a.Report.empty() + !a.View.empty();
  if (kinds > 1) return Fail(Plain(p, "a report.run response has one of queries, report, or view, not both"));
  if (kinds == 0) return Fail(Plain(p, "a report.run response needs queries or a report"));
  if (a.State.size() > kMaxReportState) return Fail(Plain(p, fmt::format("report state exceeds {} bytes", kMaxReportState)));
  return a;
}

// The results of one round by query name; the error is a QueryError (as
// an lp::Error) or a plain one.
Result<std::map<std::string, std::string>> runReportQueries(const Context& ctx, QueryExecutor& exec,
                                                           const std::vector<Query>& queries,
                                                           const ReportContext& rc) {
  std::map<std::string, std::string> out;
  // The size limit covers the round's results together, and crossing it stops the remaining
  // queries.
  size_t total = 0;
  for (const auto& q : queries) {
    if (auto e = ctx.Err()) return Fail(*e);
    auto r = exec.ExecuteQuery(ctx, q, rc);
    if (!r) {
      // A QueryError from the executor keeps its code and gains the query's name if it has none;
      // any other error becomes query_failed with its text.
      QueryError qe;
      if (const auto* found = r.error().As<QueryError>()) {
        qe = *found;
        if (qe.Name.empty()) qe.Name = q.Name;
      } else {
        qe = QueryError{q.Name, std::string(kQueryFailed), r.error().text()};
      }
      return Fail(ToError(qe));
    }
    total += r->size();
    if (total > kMaxRoundResults) {
      return Fail(fmt::format("query results for one round exceed {} bytes; ask for fewer rows", kMaxRoundResults));
    }
    out[q.Name] = std::move(*r);
  }
  return out;
}

// Keeps the text unchanged and wraps the error only to attach the counts. The text is copied first
// because e is moved on the next line.
Error WithCounts(Error e, int rounds, int queries) {
  std::string text = e.text();
  Error outer(std::move(text), std::move(e));
  outer.WithDetail(ReportCounts{rounds, queries});
  return outer;
}

}  // namespace

// The optional names can each end with a comma because now and timezone always follow. Empty names
// and a zero view count are left out.
std::string ReportContext::ToJSON() const {
  std::string out = "{";
  if (!AccountName.empty()) {
    out += "\"account_name\":";
    json::AppendQuoted(out, AccountName);
    out += ',';
  }
  if (!MailboxName.empty()) {
    out += "\"mailbox_name\":";
    json::AppendQuoted(out, MailboxName);
    out += ',';
  }
  out += "\"now\":";
  json::AppendQuoted(out, Now);
  out += ",\"timezone\":";
  json::AppendQuoted(out, Timezone);
  if (Views != 0) out += fmt::format(",\"views\":{}", Views);
  return out + "}";
}

Result<ReportResult> RunReport(const Context& ctx, QueryExecutor* exec, const ReportOptions& opts,
                               const plugin::Plugin& p, const ReportContext& rc) {
  if (!p.Manifest.HasCapability(plugin::kCapReportRun)) {
    return Fail(WithCounts(plugin::NotDeclared(p.Manifest.ID, plugin::kCapReportRun), 0, 0));
  }
  if (!exec) return Fail(WithCounts(Plain(p, "no query executor"), 0, 0));
  // This deadline spans all rounds and their queries, while opts.Timeout limits a single plugin
  // call. The guard below cancels the context on every return path.
  auto [run, cancel] = ctx.WithTimeout(opts.Deadline).WithCancel();
  struct Cancel {
    Context::CancelFunc F;
    ~Cancel() { F(); }
  } cancelAtEnd{cancel};

  ReportResult res;
  std::string state;
  std::map<std::string, std::string> results;
  // Reads the counts at the moment of failure. Rounds is set before the call, so a failing round
  // counts; Queries grows only after a whole round succeeds, so the queries of a failing round do
  // not.
  auto failed = [&](Error e) { return Fail(WithCounts(std::move(e), res.Rounds, res.Queries)); };
  for (int n = 1;; ++n) {
    res.Rounds = n;
    auto a = runReportRound(run, n, opts, p, rc, state, results);
    if (!a) {
      // Only the report's own deadline gets this message. If the caller's context is done as well,
      // the round's error is passed on instead.
      if (run.Err() && run.Err()->Is(kDeadlineExceeded) && !ctx.Done()) {
        return failed(Plain(p, "report did not finish within " + FormatDuration(opts.Deadline)));
      }
      return failed(std::move(a.error()));
    }
    if (!a->Report.empty()) {
      res.Report = std::move(a->Report);
      return res;
    }
    if (!a->View.empty()) {
      auto v = ParseView(a->View);
      if (!v) return failed(Prefixed(p, std::move(v.error())));
      res.View = std::move(*v);
      return res;
    }
    // Tested after the report and view, so the last round may still finish the run; only further
    // queries fail here, before they are checked or run.
    if (n >= kMaxReportRounds) {
      return failed(Plain(p, fmt::format("report did not finish within {} rounds", kMaxReportRounds)));
    }
    auto qs = CheckQueries(a->Queries, p.Manifest.Permissions);
    if (!qs) {
      // Too many queries is a fault of the whole answer with no query to name, so the message goes
      // out without its code.
      if (qs.error().Name.empty() && qs.error().Code == kInvalidQuery && a->Queries.size() > kMaxQueriesPerRound) {
        return failed(Plain(p, qs.error().Message));
      }
      return failed(Prefixed(p, ToError(qs.error())));
    }
    auto r = runReportQueries(run, *exec, *qs, rc);
    if (!r) return failed(Prefixed(p, std::move(r.error())));
    res.Queries += static_cast<int>(qs->size());
    // State is replaced, not merged: a plugin that omits it from an answer gets none in the next
    // round.
    state = std::move(a->State);
    results = std::move(*r);
  }
}

Result<ReportResult> Report(const plugin::Manager& m, const Context& ctx, std::string_view id,
                            const ReportContext& rc, QueryExecutor* exec) {
  auto p = m.PluginByID(id);
  if (!p) return Fail(plugin::UnknownPlugin(id));
  // The probe is never sent; it only receives the settings, which are then copied into the
  // options.
  plugin::Request probe;
  ReportOptions opts;
  opts.Secrets = m.applySettings(probe, p->Manifest);
  if (probe.Settings) opts.Settings = *probe.Settings;
  opts.Timeout = m.timeout();
  std::string pid = p->Manifest.ID;
  // The id is captured by value but the manager by reference, so the manager must outlive these
  // options; they are used only during the call below.
  opts.Acquire = [&m, pid](const Context& c) { return m.acquire(c, pid); };
  return RunReport(ctx, exec, opts, *p, rc);
}

}  // namespace lp::pluginquery
