// Runs of one plugin over many messages.
#include "ui/plugins/plugin_bulk.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "ui/input/keys.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/model/keymap.h"
#include "ui/model/model.h"
#include "ui/model/plugin_msgs.h"
#include "ui/panels/text.h"
#include "ui/plugins/card_lines.h"
#include "ui/plugins/cards.h"
#include "ui/plugins/plugin_annotations.h"
#include "ui/plugins/plugin_cleanup.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/plugins.h"
#include "ui/plugins/sanitize.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync_state.h"
#include "ui/triage/needs_you.h"

namespace lp::ui {

// Wraps a plugin run so that its result comes back as a PluginBulkStepMsg and reaches the bulk
// handling instead of that of a single run. An empty step, or a message of another type, leaves
// Result at its default.
tui::Cmd runBulkStepCmd(tui::Cmd step) {
  return [step = std::move(step)]() -> tui::Msg {
    PluginBulkStepMsg out;
    if (step) {
      const tui::Msg msg = step();
      if (const auto* r = msg.as<PluginResultMsg>()) out.Result = *r;
    }
    return out;
  };
}

// Reduces one plugin's annotations to sorted, lower-cased "key=value" strings, so that order, case
// and outer spaces don't count as a change. Key "Category" with value " News " becomes
// "category=news". Confidence is not part of the string, so a new confidence alone is no change.
std::vector<std::string> annotationSet(const std::vector<db::PluginAnnotation>& anns, const std::string& pluginID) {
  std::vector<std::string> out;
  for (const auto& a : anns) {
    if (a.PluginID != pluginID) continue;
    out.push_back(ToLowerUnicode(TrimSpace(a.Key + "=" + TrimSpace(a.Value))));
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool annotationSetChanged(const std::vector<db::PluginAnnotation>& before,
                          const std::vector<db::PluginAnnotation>& after, const std::string& pluginID) {
  return annotationSet(before, pluginID) != annotationSet(after, pluginID);
}

// Puts the higher count first and breaks ties by name, which gives std::sort the strict order it
// requires. Counts of Bills 2, News 5 and Ads 2 sort as News, Ads, Bills. A label missing from the
// map counts as 0.
bool foundLabelBefore(const std::map<std::string, int>& found, const std::string& a, const std::string& b) {
  auto count = [&](const std::string& l) {
    auto it = found.find(l);
    return it == found.end() ? 0 : it->second;
  };
  const int ca = count(a), cb = count(b);
  if (ca != cb) return ca > cb;
  return a < b;
}

namespace {
constexpr int kBulkNeedsYouEvery = 5;
constexpr int kReasonSubjectCells = 40;
constexpr int kReasonTextCells = 120;

// Uses the run's own context, so cancelBulk reaches the step in progress. It passes no source
// message, unlike the single run in startPluginRun, because finishBulk builds its card from the
// totals.
tui::Cmd bulkStep(const Model& m, const PluginBulkRun& b, plugin::MessageMetadata meta) {
  return runBulkStepCmd(runPluginCmd(m.db, std::move(meta), m.plugins->manager, b.ctx, b.pluginID, nullptr));
}
}  // namespace

// ---- Targets and their names ----

std::vector<db::Message> pluginTargets(const Model& m) {
  // A selection takes precedence over the command message; with neither, the result is empty and
  // openPluginPicker refuses to open.
  if (!m.list->selectedMessages.empty()) return selectedActionMessages(m);
  if (const ListMessage* msg = commandMessage(m)) return {db::MessageOf(*msg)};
  return {};
}

// Zero also reads as "current message", so the run label stays sensible when there is no target.
std::string contextScope(const Model& m, int n) {
  if (n > 1) return fmt::format("{} selected messages", n);
  if (n == 1 && !m.list->selectedMessages.empty()) return "selected message";
  return "current message";
}

std::string pluginRunLabel(const Model& m) {
  // The text must keep starting with "Run plugin", since pluginCommandItems cuts that prefix off
  // for its "again" entry.
  return "Run plugin on " + contextScope(m, static_cast<int>(pluginTargets(m).size())) + "…";
}

// Search is tested first because the sidebar cursor still names a row that the results don't come
// from. A folder that is not among the loaded mailboxes, or has no name, falls back to "this
// view".
std::string viewName(const Model& m) {
  if (m.searchMode) return "search results";
  const auto& rows = m.sidebar->sidebarRows;
  const int c = m.sidebar->sidebarCursor;
  if (c < 0 || c >= static_cast<int>(rows.size())) return "this view";
  const auto& row = rows[static_cast<size_t>(c)];
  switch (row.kind) {
    case SidebarRowKind::kNeedsYou: return "Needs You";
    case SidebarRowKind::kWaiting: return "Waiting on Them";
    case SidebarRowKind::kSnoozed: return "Snoozed";
    case SidebarRowKind::kUnified: return "Unified Inbox";
    case SidebarRowKind::kFolder:
      for (const auto& mb : m.sync->mailboxes) {
        if (mb.ID == row.mailboxID && !mb.Name.empty()) return sanitizePluginLine(mb.Name);
      }
      break;
    default: break;
  }
  return "this view";
}

std::string viewScopeLabel(const Model& m, int n) {
  return fmt::format("{} {} in {}", n, n == 1 ? "message" : "messages", viewName(m));
}

// Compares with list->messages, not filteredMessages, so a message that is merely hidden by a
// filter stays selected.
void pruneSelection(Model& m) {
  auto& sel = m.list->selectedMessages;
  if (sel.empty()) return;
  std::set<int64_t> loaded;
  for (const auto& msg : m.list->messages) loaded.insert(msg.ID);
  std::erase_if(sel, [&](int64_t id) { return !loaded.contains(id); });
}

// ---- Starting ----

tui::Cmd startPluginRun(Model& m, const plugin::Plugin& p) {
  auto& pl = *m.plugins;
  const std::string id = p.Manifest.ID;
  pl.last = id;
  // p must not refer to an element of pl.picker, because it is read again below for the label.
  pl.picker.clear();
  m.overlay = Overlay::kNone;
  const int n = static_cast<int>(pl.pickerMetas.size());
  if (n == 0) return {};
  // A view run is confirmed at any size, other runs from 10 messages on, so 9 selected messages
  // start at once. pickerMetas is left filled, as the confirmed run still needs it.
  if (pl.pickerScope.view || n >= 10) {
    PluginConfirmAction a;
    a.kind = confirmBulkRun;
    a.pluginID = id;
    a.label = sanitizePluginLine(p.Manifest.Name);
    a.count = n;
    a.scope = pl.pickerScope.label;
    a.view = pl.pickerScope.view;
    pl.confirm = std::move(a);
    pl.confirmOrigin = Overlay::kNone;
    m.overlay = Overlay::kPluginConfirm;
    return {};
  }
  if (n >= 2) return startBulk(m, id);
  plugin::MessageMetadata meta = pl.pickerMetas.front();
  std::shared_ptr<const db::Message> source;
  // The source stays null when the message can't be found, and the run goes ahead without it.
  if (auto msg = pluginResultMessage(m, meta.ID)) source = std::make_shared<const db::Message>(std::move(*msg));
  pl.pickerMetas.clear();
  // While running is set, openPluginPicker refuses to open, which keeps a second run from starting
  // through it.
  pl.running = id;
  m.setStatus("Running " + pluginDisplayName(m, id) + " on " + pl.pickerScope.label + "…", false);
  pl.pickerScope = {};
  return runPluginCmd(m.db, std::move(meta), pl.manager, pl.ctx, id, std::move(source));
}

// Takes over the captured metadata, sets up the run's state and starts only the first step. The
// others wait in the queue, and handleBulkStep starts each one when the step before it reports.
tui::Cmd startBulk(Model& m, const std::string& pluginID) {
  auto& pl = *m.plugins;
  std::vector<plugin::MessageMetadata> metas = std::move(pl.pickerMetas);
  // A moved-from vector has unspecified contents, so it is cleared explicitly.
  pl.pickerMetas.clear();
  if (metas.empty()) return {};
  std::string scope = pl.pickerScope.label;
  pl.pickerScope = {};
  if (scope.empty()) scope = contextScope(m, static_cast<int>(metas.size()));
  auto b = std::make_shared<PluginBulkRun>();
  b->pluginID = pluginID;
  b->name = pluginDisplayName(m, pluginID);
  b->scope = scope;
  b->total = static_cast<int>(metas.size());
  // A child context lets this run be cancelled without cancelling pl.ctx, on which later runs
  // depend.
  std::tie(b->ctx, b->cancel) = pl.ctx.WithCancel();
  // The queue starts at the second message because the first is moved into the step below: 4
  // messages give a total of 4 and a queue of 3.
  b->queue.assign(std::make_move_iterator(metas.begin() + 1), std::make_move_iterator(metas.end()));
  pl.bulk = b;
  pl.running = pluginID;
  showBulkProgress(m);
  return bulkStep(m, *b, std::move(metas.front()));
}

void showBulkProgress(Model& m) {
  // Dereferences the run without a check, so bulk must be set before the call.
  const auto& b = *m.plugins->bulk;
  // Straight into the status fields: no log entry, no clear.
  m.statusMsg = fmt::format("{}: running on {}… {} / {}", b.name, b.scope, b.done, b.total);
  m.statusErr = false;
  m.statusPill = true;
  ++m.statusGeneration;
}

// Only asks the run to stop. The run stays in pl.bulk until the step in progress reports, and
// handleBulkStep then finishes it, so the summary card is still shown.
tui::Cmd cancelBulk(Model& m) {
  auto b = m.plugins->bulk;
  if (!b || b->cancelled) return {};
  b->cancelled = true;
  b->queue.clear();
  if (b->cancel) b->cancel();
  m.setStatus(b->name + ": cancelling…", false);
  return {};
}

std::string bulkProgressLine(const Model& m) {
  if (const auto& b = m.plugins->bulk)
    return fmt::format("running: {}, reclassifying {} ({} / {})", b->pluginID, b->scope, b->done, b->total);
  return "running: " + m.plugins->running;
}

// ---- Steps ----

std::vector<std::string> foundLabels(const std::vector<db::PluginAnnotation>& anns, const std::string& pluginID) {
  // Returns at most one label, so a message is counted once under "Found". A category wins over
  // the automated sender mark, and of several categories the last one counts.
  std::string label;
  bool automated = false;
  for (const auto& a : anns) {
    if (a.PluginID != pluginID) continue;
    if (a.Key == "category") label = friendlyValue("category", a.Value);
    if (a.Key == "automated_sender") automated = EqualFoldASCII(TrimASCII(a.Value), "true");
  }
  if (!label.empty()) return {label};
  if (automated) return {"Automated sender"};
  return {};
}

// Books one finished step and starts the next, so the steps of a run never overlap. The step is
// counted first, then the annotation cache is updated, and last comes the choice between another
// step and finishBulk.
tui::Cmd handleBulkStep(Model& m, const PluginBulkStepMsg& msg) {
  auto& pl = *m.plugins;
  auto b = pl.bulk;
  const auto& r = msg.Result;
  // Drops a result that arrives after the run has ended or that belongs to another plugin.
  if (!b || r.PluginID != b->pluginID) return {};
  // A step stopped by the cancellation counts neither as done nor as failed, so finishBulk
  // includes it in "Not run". A step that completed despite the cancellation is counted as usual.
  if (b->cancelled && r.Err && r.Err->Is(kCanceled)) return finishBulk(m);
  ++b->done;
  std::string failure;
  if (r.Err) {
    // The plugin may have run without error and still have had its annotations refused or not
    // saved; the branch below counts that as a failure too.
    failure = displayPluginError(pl.dir, *r.Err);
  } else if (r.Result.Outcome == plugin::AnnotationsRejected || r.Result.Outcome == plugin::AnnotationsNotSaved) {
    failure = annotationNote(r.Result);
  }
  if (!failure.empty()) {
    ++b->failed;
    // Only the number of kept reasons is limited. failed goes on counting, and finishBulk reports
    // the difference.
    if (b->reasons.size() < kBulkReasons) {
      b->reasons.push_back(truncate(sanitizePluginLine(r.Subject), kReasonSubjectCells) + ": " +
                           truncate(sanitizePluginLine(failure), kReasonTextCells));
    }
  } else {
    ++b->ok;
    // Without a comparison the step counts as neither, so changed plus unchanged can be less than
    // ok.
    if (r.Compared) ++(r.Changed ? b->changed : b->unchanged);
  }
  if (r.RefreshedOK && failure.empty()) {
    for (const auto& label : foundLabels(r.Refreshed, b->pluginID)) {
      if (!b->found) b->found.emplace();
      ++(*b->found)[label];
    }
  }
  // The cache is refreshed even after a failed step, whereas the labels above count successful
  // steps only. An empty set erases the entry, so the cache gains no empty ones here.
  if (r.RefreshedOK) {
    if (r.Refreshed.empty()) {
      pl.annotations.erase(r.MessageID);
    } else {
      pl.annotations[r.MessageID] = r.Refreshed;
    }
  }
  if (!b->queue.empty() && !b->cancelled) {
    plugin::MessageMetadata next = std::move(b->queue.front());
    b->queue.pop_front();
    showBulkProgress(m);
    tui::Cmd step = bulkStep(m, *b, std::move(next));
    // done is at least 1 here, so the refresh joins steps 5, 10 and so on. finishBulk asks for one
    // at the end in any case.
    if (b->done % kBulkNeedsYouEvery == 0) return tui::Batch(needsYouRefreshCmd(m), std::move(step));
    return step;
  }
  return finishBulk(m);
}

// Detaches the run from the model, then builds the summary card, the details and the status line
// from its counters. The local shared pointer keeps the run alive after pl.bulk is reset, and
// without a run nothing happens.
tui::Cmd finishBulk(Model& m) {
  auto& pl = *m.plugins;
  auto b = pl.bulk;
  if (!b) return {};
  pl.bulk.reset();
  if (b->cancel) b->cancel();
  // Cleared only if it still names this plugin, so that a different running entry is not wiped.
  if (pl.running == b->pluginID) pl.running.clear();

  const std::string sep = m.styles.PlainUI ? " | " : " · ";
  const std::string counts = fmt::format("{} succeeded{}{} failed", b->ok, sep, b->failed);
  ResultCard card;
  // Cancellation is tested before failures, so a cancelled run that also had failures is titled as
  // cancelled; the failures still show in the facts.
  if (b->cancelled) {
    card.title = b->name + " was cancelled";
    card.status = "neutral";
  } else if (b->failed > 0) {
    card.title = b->name + " completed with some problems";
    card.status = "warning";
  } else {
    card.title = b->name + " completed";
    card.status = "success";
  }
  card.summary = "Ran on " + b->scope + ".";
  card.facts = {{"Processed", std::to_string(b->done)},
                {"Changed", std::to_string(b->changed)},
                {"Unchanged", std::to_string(b->unchanged)},
                {"Failed", std::to_string(b->failed)}};
  // With 20 messages and 7 done this shows 13, including the step that the cancellation stopped.
  if (b->cancelled) card.facts.push_back({"Not run", std::to_string(b->total - b->done)});
  if (b->found && !b->found->empty()) {
    std::vector<std::string> labels;
    for (const auto& [label, n] : *b->found) labels.push_back(label);
    // The map is ordered by name, so the labels are sorted again by count before only the first
    // kBulkFoundShown are taken.
    std::sort(labels.begin(), labels.end(),
              [&](const std::string& x, const std::string& y) { return foundLabelBefore(*b->found, x, y); });
    CardSection found{"Found", {}};
    for (size_t i = 0; i < labels.size() && i < kBulkFoundShown; ++i)
      found.facts.push_back({labels[i], std::to_string(b->found->at(labels[i]))});
    card.sections.push_back(std::move(found));
  }

  std::vector<std::string> details = pluginIdentityLines(m, b->pluginID);
  details.push_back("Scope: " + b->scope);
  details.push_back(fmt::format("Succeeded: {}, failed: {}, changed: {}, unchanged: {}", b->ok, b->failed, b->changed,
                                b->unchanged));
  if (!b->reasons.empty()) {
    details.push_back("");
    details.push_back("Failures:");
    for (const auto& r : b->reasons) details.push_back("  " + r);
    // With 12 failures and 5 kept reasons the last line reads "…and 7 more".
    if (static_cast<int>(b->reasons.size()) < b->failed)
      details.push_back(fmt::format("  …and {} more", b->failed - static_cast<int>(b->reasons.size())));
  }
  details.push_back("");
  details.push_back("Each message's raw annotations are under Message annotations.");

  PluginResult res;
  res.pluginID = b->pluginID;
  res.pluginName = b->name;
  res.subject = b->scope;
  res.card = card;
  res.details = std::move(details);
  pl.result = std::move(res);

  m.setStatus(card.title + ": " + counts + sep + fmt::format("{} changed", b->changed), b->failed > 0);
  // The card opens only over the plain screen or the plugin list. Under any other overlay the
  // result is just stored in pl.result, and the status line alone reports the end of the run.
  if (m.overlay == Overlay::kNone || m.overlay == Overlay::kPlugins) {
    pl.scroll = 0;
    m.overlay = Overlay::kPluginResult;
  }
  return tui::Batch(m.clearStatusCmd(), loadPluginAnnotationCountsCmd(m.db), needsYouRefreshCmd(m));
}

}  // namespace lp::ui
