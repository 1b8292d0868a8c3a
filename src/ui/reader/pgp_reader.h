// PGP in the reader: the status line under the header, the callout that
// stands for an encrypted body, and the decoded body shown in place of the
// stored one once the plugin has read the message.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "config/config.h"
#include "db/types.h"
#include "plugin/manifest.h"
#include "plugin/pgp_choice.h"
#include "pgpmail/pgpmail.h"
#include "tui/runtime/msg.h"
#include "ui/reader/pgp_state.h"

namespace lp::imap {
class SessionPool;
}
namespace lp::plugin {
class Manager;
}

namespace lp::ui {

struct Model;
struct PgpView;

inline constexpr auto kPGPDeadline = plugin::kPGPDeadline;

// The PGP plugins, as plugin::PGPPluginFor decides them: of the plugins that
// may decrypt and verify (message_raw), or sign and encrypt
// (message_compose), within what the user accepted, the one the user
// chose, else the only one; "" when there is none, or several and none was
// chosen.
std::string pgpReaderPlugin(const Model& m);
std::string pgpComposePlugin(const Model& m);
// Several plugins could do it and the user chose none of them.
bool pgpChoiceNeeded(const Model& m, bool plugin::Permissions::*perm);
// Whether the plugin is the one that does PGP.
bool pgpChosen(const Model& m, const std::string& pluginID);
// Whether the plugin list offers to choose this plugin for PGP: it may do
// PGP, another may too, and the user has not chosen it.
bool pgpOffered(const Model& m, const plugin::Plugin& p);
// The text that asks the user to choose.
inline constexpr std::string_view kPGPChooseText = plugin::kPGPChooseText;

bool pgpLooksProtected(const std::vector<db::Attachment>& atts, const db::Message& msg);
// The verdict line of a decoded message whose From field is `from`.
pgpmail::Verdict pgpVerdict(const PgpView& v, std::string_view from);
// The styled line, or "" when the message is not PGP mail.
std::string pgpStatusLine(const Model& m, int width, const db::Message& msg);
bool pgpEncryptedUnread(const Model& m, const db::Message& msg);
std::string pgpCallout(const Model& m);
// The message to render: the decoded bodies when there are any.
db::Message pgpOverlay(const Model& m, const db::Message& msg);
// The decode key's hint is offered: a PGP plugin exists and the shown
// message of the list looks protected and is neither decoding nor decoded.
bool pgpHintApplies(const Model& m);

// What the reader keeps of a decoded message (no attachment contents).
PgpView pgpViewOf(const pgpmail::View& v);

// The decode command: within 180 s of the plugin context, fetches the raw
// message by UID and peels it through the plugin; answers PGPDecodedMsg.
tui::Cmd pgpDecodeCmd(Context pluginCtx, std::shared_ptr<imap::SessionPool> pool, config::AccountConfig account,
                      std::string mailbox, uint32_t uid, int64_t messageID, std::shared_ptr<plugin::Manager> manager,
                      std::string pluginID);

}  // namespace lp::ui
