// Agent capabilities: what an --agent run may do.
#pragma once

#include <string_view>

namespace lp::config {
struct Config;
}

namespace lp::cli {

inline constexpr std::string_view kCapAccountsRead = "accounts.read";
inline constexpr std::string_view kCapMessagesMetadata = "messages.metadata";
inline constexpr std::string_view kCapMessagesSearch = "messages.search";
inline constexpr std::string_view kCapMessagesRead = "messages.read";
inline constexpr std::string_view kCapDraftsCreate = "drafts.create";
inline constexpr std::string_view kCapMailSend = "mail.send";
inline constexpr std::string_view kCapOutboxRead = "outbox.read";

// True when the configuration grants the capability to agents.
bool capabilityAllowed(const config::Config& cfg, std::string_view capability);

}  // namespace lp::cli
