// Agent capabilities: what a run acting for an AI agent may do, as the
// user granted it in agent_permissions.
#pragma once

#include <string_view>

namespace lp::config {
struct Config;
}

namespace lp::mailapp {

inline constexpr std::string_view kCapAccountsRead = "accounts.read";
inline constexpr std::string_view kCapMessagesMetadata = "messages.metadata";
inline constexpr std::string_view kCapMessagesSearch = "messages.search";
inline constexpr std::string_view kCapMessagesRead = "messages.read";
inline constexpr std::string_view kCapDraftsCreate = "drafts.create";
inline constexpr std::string_view kCapMailSend = "mail.send";
inline constexpr std::string_view kCapOutboxRead = "outbox.read";

// True when the configuration grants the capability to agents. Without
// agent_permissions the grant is everything but reading bodies and sending.
bool Allowed(const config::Config& cfg, std::string_view capability);

// True when the run acts for an agent: the command's --agent option, or
// LARKPOST_AGENT=1 in the environment (for agent harnesses to set, so that
// a command line that leaves the option out is still bound).
bool AgentMode(bool agentFlag);

}  // namespace lp::mailapp
