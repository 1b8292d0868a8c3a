/*
 * Decides whether a run counts as an agent's and whether a capability is granted, by exact match
 * against one list.
 */
#include "mailapp/agent.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "config/config.h"

namespace lp::mailapp {

bool Allowed(const config::Config& cfg, std::string_view capability) {
  static constexpr std::array<std::string_view, 5> kDefaultGrant = {
      kCapAccountsRead, kCapMessagesMetadata, kCapMessagesSearch, kCapDraftsCreate, kCapOutboxRead};
  if (!cfg.AgentPermissions) {
    return std::find(kDefaultGrant.begin(), kDefaultGrant.end(), capability) != kDefaultGrant.end();
  }
  // A configured list replaces the defaults, so an empty one grants nothing.
  const auto& granted = *cfg.AgentPermissions;
  return std::find(granted.begin(), granted.end(), capability) != granted.end();
}

bool AgentMode(bool agentFlag) {
  if (agentFlag) return true;
  const char* v = std::getenv("LARKPOST_AGENT");
  // Only exactly "1" counts; "true" does not.
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace lp::mailapp
