// The effective classification of one message: user corrections first, then
// the judgements of every plugin, for needs-reply, urgency, importance and
// category, each with the source that decided it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace lp::db {
struct PluginAnnotation;
struct ClassificationOverride;
}  // namespace lp::db

namespace lp::attention {

// Who decided a field: "user", "plugin", or '' when nothing set it.
using Source = std::string;
inline const Source kSourceUser = "user";
inline const Source kSourcePlugin = "plugin";

// One plugin judgement as the rule reads it.
struct Annotation {
  std::string Key;
  std::string Value;
};

// One user correction.
struct Override {
  std::string Key;
  std::string Value;
};

struct EffectiveClassification {
  bool NeedsReply = false;
  bool Urgent = false;
  bool Important = false;
  std::string Category;
  Source NeedsReplySource;
  Source UrgencySource;
  Source ImportanceSource;
  Source CategorySource;

  // True when the message has any Needs You reason (the category does not count).
  bool Any() const { return NeedsReply || Urgent || Important; }
  bool operator==(const EffectiveClassification&) const = default;
};

EffectiveClassification Compute(const std::vector<Annotation>& annotations,
                                const std::map<std::string, Override>& overrides);

// The same from the store's records: the annotations of all plugins and the
// overrides by key.
EffectiveClassification FromDB(const std::vector<db::PluginAnnotation>& annotations,
                               const std::map<std::string, db::ClassificationOverride>& overrides);

}  // namespace lp::attention
