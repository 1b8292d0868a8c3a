// PGP protection of outgoing mail: a send with the sign or encrypt switch
// on is first signed and/or encrypted by the PGP plugin, and only the
// protected message is queued. A failure keeps compose open with a
// "Not sent" explanation that names the switch to turn off.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "tui/runtime/msg.h"
#include "ui/compose/compose_send_msg.h"

namespace lp::plugin {
class Manager;
}

namespace lp::ui {

struct Model;

// A loaded plugin may sign and encrypt (message_compose).
bool composePGPAvailable(const Model& m);

// Starts protecting a send whose Sign or Encrypt is set: compose waits
// ("Signing…"/"Encrypting…") for OutgoingProtectedMsg.
tui::Cmd protectOutgoing(Model& m, const SendQueuedMsg& send);

// Within 180 s of the plugin context, protects the send's message through
// the plugin; answers OutgoingProtectedMsg with the protected send (Sign
// and Encrypt cleared) or with the send unchanged and the error.
tui::Cmd protectOutgoingCmd(Context pluginCtx, std::shared_ptr<plugin::Manager> manager, std::string pluginID,
                            SendQueuedMsg send);

// The compose status of a failed protection.
std::string humanPGPError(const Error& err);

}  // namespace lp::ui
