// Agent capabilities: what an --agent run may do (see mailapp/agent.h).
#pragma once

#include "mailapp/agent.h"

namespace lp::cli {

using mailapp::kCapAccountsRead;
using mailapp::kCapDraftsCreate;
using mailapp::kCapMailSend;
using mailapp::kCapMessagesMetadata;
using mailapp::kCapMessagesRead;
using mailapp::kCapMessagesSearch;
using mailapp::kCapOutboxRead;

// True when the configuration grants the capability to agents.
inline bool capabilityAllowed(const config::Config& cfg, std::string_view capability) {
  return mailapp::Allowed(cfg, capability);
}

}  // namespace lp::cli
