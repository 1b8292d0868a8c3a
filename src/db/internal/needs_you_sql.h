// The SQL conditions behind Needs You and the classification signals, shared
// by needs_you.cpp, search.cpp and the report queries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lp::db {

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
struct NeedsYouQuery {
  SqlCondition Where;
  SqlCondition Order;
};
NeedsYouQuery needsYouFilter(bool unreadOnly);

}  // namespace lp::db
