/*
 * Decides by exact match whether a capability is granted, using the configured list or, without
 * one, a built-in default.
 */
#include "cli/capability.h"

#include <algorithm>
#include <array>

#include "config/config.h"

namespace lp::cli {

bool capabilityAllowed(const config::Config& cfg, std::string_view capability) {
  static constexpr std::array<std::string_view, 5> kDefaultGrant = {
      kCapAccountsRead, kCapMessagesMetadata, kCapMessagesSearch, kCapDraftsCreate,
      kCapOutboxRead};
  if (!cfg.AgentPermissions) {
    return std::find(kDefaultGrant.begin(), kDefaultGrant.end(), capability) !=
           kDefaultGrant.end();
  }
  // A configured list replaces the defaults entirely, so an empty one grants nothing.
  const auto& granted = *cfg.AgentPermissions;
  return std::find(granted.begin(), granted.end(), capability) != granted.end();
}

}  // namespace lp::cli
