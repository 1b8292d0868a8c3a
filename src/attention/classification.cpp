/*
 * Merges plugin judgements and user corrections into one classification per message. FromDB copies
 * the store's records into plain structs and hands them to Compute, which normalises values,
 * groups them by key and settles the fields one by one. A user correction outranks the plugins,
 * and the source string beside a field tells which side decided it.
 */
#include "attention/classification.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/utf8.h"

namespace lp::attention {

namespace {

// Comparisons below use this form, so " High " matches "high"; entries in the value sets must
// therefore be lower case.
std::string Norm(std::string_view v) { return ToLowerUnicode(TrimSpace(v)); }

const std::set<std::string, std::less<>> kNeedsReplyValues = {"true", "yes", "1"};
const std::set<std::string, std::less<>> kUrgentValues = {"high", "urgent", "critical"};
const std::set<std::string, std::less<>> kImportantValues = {"high"};

}  // namespace

EffectiveClassification Compute(const std::vector<Annotation>& annotations,
                                const std::map<std::string, Override>& overrides) {
  // Values keep their input order within a key, which decides which plugin's category wins.
  std::map<std::string, std::vector<std::string>> byKey;
  for (const auto& a : annotations) byKey[a.Key].push_back(Norm(a.Value));

  auto user = [&](const std::string& key) -> std::optional<std::string> {
    auto it = overrides.find(key);
    if (it == overrides.end()) return std::nullopt;
    std::string v = Norm(it->second.Value);
    // The value "plugin" hands the field back to the plugins, as if there were no override.
    if (v == "plugin") return std::nullopt;
    return v;
  };
  auto plugins = [&](const std::string& key, const std::set<std::string, std::less<>>& values) {
    auto it = byKey.find(key);
    if (it == byKey.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const std::string& v) { return values.contains(v); });
  };
  auto flag = [&](const std::string& key, const std::set<std::string, std::less<>>& values,
                  const char* userTrue, bool& out, Source& src) {
    if (auto u = user(key)) {
      // Any other user value means false and still shuts the plugins out: urgency "low" beats a
      // plugin's "critical".
      out = *u == userTrue;
      src = kSourceUser;
    } else if (plugins(key, values)) {
      out = true;
      src = kSourcePlugin;
    }
  };

  EffectiveClassification c;
  flag("needs_reply", kNeedsReplyValues, "true", c.NeedsReply, c.NeedsReplySource);
  flag("urgency", kUrgentValues, "high", c.Urgent, c.UrgencySource);
  flag("importance", kImportantValues, "high", c.Important, c.ImportanceSource);
  if (auto u = user("category")) {
    c.Category = *u == "none" ? "" : *u;
    c.CategorySource = kSourceUser;
  } else if (auto it = byKey.find("category"); it != byKey.end()) {
    for (const auto& v : it->second) {
      // The first non-empty plugin category wins; blank ones are passed over.
      if (!v.empty()) {
        c.Category = v;
        c.CategorySource = kSourcePlugin;
        break;
      }
    }
  }
  return c;
}

}  // namespace lp::attention

#include "db/annotations.h"
#include "db/needs_you.h"

namespace lp::attention {

EffectiveClassification FromDB(const std::vector<db::PluginAnnotation>& annotations,
                               const std::map<std::string, db::ClassificationOverride>& overrides) {
  std::vector<Annotation> as;
  as.reserve(annotations.size());
  for (const auto& a : annotations) as.push_back({a.Key, a.Value});
  std::map<std::string, Override> os;
  for (const auto& [key, o] : overrides) os[key] = {key, o.Value};
  return Compute(as, os);
}

}  // namespace lp::attention
