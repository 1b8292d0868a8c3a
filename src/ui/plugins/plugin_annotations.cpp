// Stored annotations of one message: the storage note of a run and the
// stored-annotations view's body.
#include "ui/plugins/plugin_annotations.h"

#include <algorithm>

#include <fmt/format.h>

#include "attention/classification.h"
#include "db/types.h"
#include "tui/style/text.h"
#include "ui/model/model.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/sanitize.h"
#include "ui/triage/needs_you.h"
#include "ui/triage/snooze.h"
#include "ui/triage/waiting.h"

namespace lp::ui {

namespace {
// Caps the key column so that one long key can't take the room of the values.
constexpr int kKeyColumnMax = 24;
// Sets both the order and the choice of the override rows: an override stored under another key is
// not listed.
const char* const kOverrideKeys[] = {"needs_reply", "urgency", "importance", "category"};

// Null means the viewed message has no cache entry. An entry may also exist and be empty, and
// annotationLines treats the two alike.
const std::vector<db::PluginAnnotation>* cachedAnnotations(const Model& m) {
  auto it = m.plugins->annotations.find(m.plugins->annotationsFor);
  return it == m.plugins->annotations.end() ? nullptr : &it->second;
}

const std::map<std::string, db::ClassificationOverride>* cachedOverrides(const Model& m) {
  auto it = m.plugins->overrides.find(m.plugins->annotationsFor);
  return it == m.plugins->overrides.end() ? nullptr : &it->second;
}

std::string errorLine(const std::optional<Error>& err) { return err ? sanitizePluginLine(err->text()) : ""; }
}  // namespace

// Turns the outcome and the number of returned annotations into one line. Storing an empty set is
// reported as clearing, because it replaces what the plugin had stored before. An outcome outside
// the four cases ends at the empty string.
std::string annotationNote(const plugin::MessageMetadataResult& r) {
  const size_t n = r.Annotations.size();
  switch (r.Outcome) {
    case plugin::AnnotationsIgnored:
      return n ? fmt::format("annotations: {} ignored; this plugin lacks the annotations permission", n) : "";
    case plugin::AnnotationsStored:
      return n ? fmt::format("annotations: {} stored", n)
               : "annotations: none returned; this plugin's previous annotations were cleared";
    case plugin::AnnotationsRejected: return "annotations rejected, nothing changed: " + errorLine(r.AnnotationErr);
    case plugin::AnnotationsNotSaved: return "annotations not saved, nothing changed: " + errorLine(r.AnnotationErr);
  }
  return "";
}

// Compares each id only with the last group, so it relies on one plugin's annotations being
// adjacent: a, a, b gives two groups, but a, b, a would give three. annotationLines splits groups
// by the same rule, so index i here belongs to its i-th header line. Change both together.
std::vector<std::string> annotationGroups(const Model& m) {
  std::vector<std::string> groups;
  if (const auto* anns = cachedAnnotations(m)) {
    for (const auto& a : *anns) {
      if (groups.empty() || groups.back() != a.PluginID) groups.push_back(a.PluginID);
    }
  }
  return groups;
}

bool hasAnnotationGroups(const Model& m) {
  const auto* anns = cachedAnnotations(m);
  return anns && !anns->empty();
}

// Stacks the explanations, the annotations by plugin, the user overrides and the effective
// classification. The second value holds one line index per plugin group and is empty when there
// are no annotations.
std::pair<std::vector<std::string>, std::vector<int>> annotationLines(const Model& m, int width,
                                                                      const ManagerChrome& chrome) {
  const int64_t id = m.plugins->annotationsFor;
  // The empty containers are static so that the references below stay valid and the rest of the
  // function needs no null checks.
  static const std::vector<db::PluginAnnotation> kNoAnnotations;
  static const std::map<std::string, db::ClassificationOverride> kNoOverrides;
  const auto* cached = cachedAnnotations(m);
  const auto* cachedOv = cachedOverrides(m);
  const auto& anns = cached ? *cached : kNoAnnotations;
  const auto& overrides = cachedOv ? *cachedOv : kNoOverrides;
  const int max = std::max(width - 2, 1);
  const tui::Style base = tui::Style().Background(chrome.baseBg);
  const tui::Style header = base.Foreground(chrome.accent).Bold(true);
  const tui::Style text = base.Foreground(chrome.text);
  const tui::Style muted = base.Foreground(chrome.muted);
  const std::string blank = base.Render("");

  std::vector<std::string> lines = needsYouExplanationLines(m, id, chrome);
  for (const auto& l : waitingExplanationLines(m, id, db::NowSeconds())) lines.push_back(text.Render(truncate(l, max)));
  for (const auto& l : snoozeExplanationLines(m, id)) lines.push_back(text.Render(truncate(l, max)));

  // With neither annotations nor overrides the view ends here, without the "Effective" block. "no
  // annotations" appears alone only if there are no explanation lines either.
  if (anns.empty() && overrides.empty()) {
    if (lines.empty()) return {{muted.Render("no annotations")}, {}};
    lines.push_back(blank);
    lines.push_back(muted.Render("no plugin annotations"));
    return {lines, {}};
  }
  // The last line is stripped of styling before the test, so a styled blank counts as blank and no
  // second one follows it.
  if (!lines.empty() && !tui::Strip(lines.back()).empty()) lines.push_back(blank);

  size_t longest = 0;
  // Key lengths are counted in bytes, so a key with non-ASCII characters may get a wider column
  // than its text needs.
  for (const auto& a : anns) longest = std::max(longest, a.Key.size());
  const int K = std::min(static_cast<int>(longest), kKeyColumnMax);
  std::vector<int> starts;
  const auto* registry = m.plugins->manager.get();
  for (size_t i = 0; i < anns.size(); ++i) {
    const auto& a = anns[i];
    if (i == 0 || a.PluginID != anns[i - 1].PluginID) {
      if (!starts.empty()) lines.push_back(blank);
      std::string title;
      if (auto p = registry ? registry->PluginByID(a.PluginID) : std::nullopt) {
        title = sanitizePluginLine(p->Manifest.Name) + "  (" + a.PluginID + ")";
      } else {
        title = sanitizePluginLine(a.PluginID) + " (not installed)";
      }
      // Before the push, starts.size() is the index of the group being opened, which is what
      // annCursor counts. The line index is taken after the separating blank, so it points at the
      // header itself.
      const bool selected = static_cast<int>(starts.size()) == m.plugins->annCursor;
      starts.push_back(static_cast<int>(lines.size()));
      lines.push_back(softRail(selected, chrome.baseBg, chrome) + header.Render(truncate(title, max)));
    }
    std::string conf;
    if (a.Confidence) conf = fmt::format("{:>3.0f}%", *a.Confidence * 100);
    // The 6 covers the indent and two gaps of two cells each. With max 74, K 11 and " 87%" as
    // confidence, V is 74 - 11 - 4 - 6 = 53, and the row adds up to 2 + 11 + 2 + 53 + 2 + 4 = 74.
    const int V = std::max(max - K - tui::Width(conf) - 6, 1);
    std::string row = "  " + padRight(truncate(sanitizePluginLine(a.Key), K), K) + "  " +
                      padRight(truncate(sanitizePluginLine(a.Value), V), V);
    if (!conf.empty()) row += "  " + conf;
    lines.push_back(softRail(false, chrome.baseBg, chrome) + text.Render(row));
  }
  lines.push_back(blank);
  lines.push_back(muted.Render("annotations never change your mail; clearing them never deletes mail"));

  if (!overrides.empty()) {
    lines.push_back(blank);
    lines.push_back(header.Render("User overrides"));
    for (const char* key : kOverrideKeys) {
      auto o = overrides.find(key);
      if (o == overrides.end()) continue;
      lines.push_back(softRail(false, chrome.baseBg, chrome) +
                      text.Render(std::string("  ") + key + "  " + sanitizePluginLine(o->second.Value) + "  [user]"));
    }
  }

  // Computed from the raw annotations and overrides, not from the rows above, so it also takes in
  // an override that kOverrideKeys leaves out of the list.
  const auto ec = attention::FromDB(anns, overrides);
  lines.push_back(blank);
  lines.push_back(header.Render("Effective"));
  const std::string rows[] = {
      std::string("  needs_reply  ") + (ec.NeedsReply ? "true" : "false"),
      std::string("  urgency      ") + (ec.Urgent ? "high" : "normal"),
      std::string("  importance   ") + (ec.Important ? "high" : "normal"),
      "  category     " + (ec.Category.empty() ? std::string("none") : sanitizePluginLine(ec.Category)),
  };
  for (const auto& r : rows) lines.push_back(softRail(false, chrome.baseBg, chrome) + text.Render(r));
  return {lines, starts};
}

}  // namespace lp::ui
