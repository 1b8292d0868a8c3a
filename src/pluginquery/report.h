// Report runs: a report plugin computes a summary of the local store in
// rounds. Each round starts the plugin once with the round number, the
// report context, its last state and the results of the queries it asked
// last; it answers with more queries, a finished report or a view. Queries
// are checked whole and then answered by a QueryExecutor between rounds.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "plugin/manager.h"
#include "plugin/manifest.h"
#include "pluginquery/query.h"
#include "pluginquery/view.h"

namespace lp::pluginquery {

inline constexpr int kMaxReportRounds = 8;
inline constexpr size_t kMaxReportState = 65536;
inline constexpr size_t kMaxRoundResults = 4194304;
inline constexpr auto kReportDeadline = std::chrono::seconds(30);

// Where and when a report runs; passed unchanged to the plugin and to the
// executor.
struct ReportContext {
  std::string AccountName;  // empty when the report was not started from one
  std::string MailboxName;
  std::string Now;       // RFC 3339
  std::string Timezone;  // a zone name
  int64_t Views = 0;
  std::string ToJSON() const;
};

// What a run gives: a report (raw JSON) or a view, and its counts.
struct ReportResult {
  std::string Report;
  std::optional<pluginquery::View> View;
  int Rounds = 0;
  int Queries = 0;
};

// The counts of a failed run, carried as a detail of its error
// (err.As<ReportCounts>()).
struct ReportCounts {
  int Rounds = 0;
  int Queries = 0;
};

// Answers one parsed query with its result as JSON. An error that carries a
// QueryError detail (see ToError) keeps its code; any other is query_failed.
class QueryExecutor {
 public:
  virtual ~QueryExecutor() = default;
  virtual Result<std::string> ExecuteQuery(const Context& ctx, const Query& q, const ReportContext& rc) = 0;
};

// Takes the concurrency slots of one round's process.
using AcquireSlot = std::function<Result<plugin::Slot>(const Context&)>;

struct ReportOptions {
  std::chrono::nanoseconds Timeout{0};  // per process; zero or less: 5 s
  std::map<std::string, plugin::SettingValue> Settings;
  plugin::Secrets Secrets;
  AcquireSlot Acquire;  // empty: no slot is taken
  std::chrono::nanoseconds Deadline = kReportDeadline;  // the whole run
};

// Runs the rounds of a report against exec.
Result<ReportResult> RunReport(const Context& ctx, QueryExecutor* exec, const ReportOptions& opts,
                               const plugin::Plugin& p, const ReportContext& rc);

// The manager's entry: finds the plugin, resolves its settings and
// secrets, and runs the report taking its slots for each round.
Result<ReportResult> Report(const plugin::Manager& m, const Context& ctx, std::string_view id,
                            const ReportContext& rc, QueryExecutor* exec);

}  // namespace lp::pluginquery
