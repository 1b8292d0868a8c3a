// Needs You (the inbox messages that want the user's attention) and the
// user's classification overrides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/types.h"

namespace lp::db {

struct ClassificationOverride {
  int64_t MessageID = 0;
  std::string Key;    // "needs_reply", "urgency", "importance" or "category"
  std::string Value;  // the normalised value
  Time UpdatedAt{};
  bool operator==(const ClassificationOverride&) const = default;
};

// An SQL condition (or order) over the current messages row with its bound
// text arguments in placeholder order.
struct SqlCondition {
  std::string SQL;
  std::vector<std::string> Args;
};

SqlCondition signalExists(std::string_view key, const std::vector<std::string>& pluginValues);
// A user override with one of the user values sets the signal; without an
// override of the key the plugins decide. When pluginOverrideSilences is
// false, an override whose value is "plugin" leaves the plugins in charge.
SqlCondition overrideAwareSignal(std::string_view key, const std::vector<std::string>& pluginValues,
                                 const std::vector<std::string>& userValues, bool pluginOverrideSilences);
SqlCondition effectiveSignalExists(std::string_view key, const std::vector<std::string>& pluginValues,
                                   const std::vector<std::string>& userValues);
struct NeedsYouFilter {
  SqlCondition Where;
  SqlCondition Order;
};
NeedsYouFilter needsYouFilter(bool unreadOnly);

// The normalised value of an override, or the reason it is refused.
Result<std::string> ValidateClassificationOverride(std::string_view key, std::string_view value);

}  // namespace lp::db
