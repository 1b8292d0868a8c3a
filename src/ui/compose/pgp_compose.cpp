/*
 * Puts a PGP step between compose's send and the outbox queue. protectOutgoing picks the plugin
 * and marks compose busy, the command it returns calls the plugin, and handleOutgoingProtected
 * takes the answer: success goes on to handleSendQueued, failure becomes a line on compose's
 * status. The command works only on values it captured and never on the Model, so UI state changes
 * only in the functions that are given a Model&.
 */
#include "ui/compose/pgp_compose.h"

#include <fmt/format.h>

#include "base/regex.h"
#include "base/strings.h"
#include "mailapp/prepare.h"
#include "plugin/manager.h"
#include "plugin/pgp.h"
#include "plugin/pgp_choice.h"
#include "plugin/protocol.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/send.h"
#include "ui/model/model.h"
#include "ui/model/plugin_msgs.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/plugins/sanitize.h"

namespace lp::ui {

namespace {

// Adapts the plugin call to the callback that mailapp::Protect expects. The manager is captured as
// a shared pointer, so it stays alive for as long as the command does.
mailapp::PGPCall pluginPrepare(std::shared_ptr<plugin::Manager> manager, std::string pluginID) {
  return [manager = std::move(manager), pluginID = std::move(pluginID)](
             const Context& ctx, const mailapp::PrepareRequest& r) -> Result<mailapp::PrepareResult> {
    if (!manager) return Fail(plugin::UnknownPlugin(pluginID));
    plugin::PrepareRequest req{r.From, r.Recipients, r.Entity, r.Sign, r.Encrypt};
    LP_ASSIGN(plugin::PrepareResult res, plugin::Prepare(*manager, ctx, pluginID, req));
    return mailapp::PrepareResult{std::move(res.Signature), std::move(res.MicAlg), std::move(res.Encrypted)};
  };
}

plugin::PGPChoice composePGPPlugin(const Model& m) {
  return plugin::PGPPluginFor(m.plugins->manager.get(), m.plugins->pgpChoice, plugin::PGPUse::Compose);
}

}  // namespace

// Also true while a choice between plugins is outstanding; protectOutgoing then asks the user to
// choose.
bool composePGPAvailable(const Model& m) {
  auto c = composePGPPlugin(m);
  return c.found() || c.ChoiceNeeded;
}

tui::Cmd protectOutgoingCmd(Context pluginCtx, std::shared_ptr<plugin::Manager> manager, std::string pluginID,
                            SendQueuedMsg send) {
  return [pluginCtx = std::move(pluginCtx), call = pluginPrepare(std::move(manager), std::move(pluginID)),
          send = std::move(send)]() -> tui::Msg {
    // The timeout is taken inside the command, so time spent waiting for the command to start does
    // not count.
    Context ctx = pluginCtx.WithTimeout(plugin::kPGPDeadline);
    // Starts as a copy of the unprotected send, which is what the error return hands back,
    // switches still set.
    OutgoingProtectedMsg out{send, std::nullopt};
    auto r = mailapp::Protect(ctx, call, send.Sign, send.Encrypt, send.Msg);
    if (r.Err) {
      out.Err = std::move(r.Err);
      return out;
    }
    out.Queued.Msg = std::move(r.Message);
    // Cleared along with the swap to the protected message, so the switches no longer ask for work
    // already done.
    out.Queued.Sign = false;
    out.Queued.Encrypt = false;
    return out;
  };
}

tui::Cmd protectOutgoing(Model& m, const SendQueuedMsg& send) {
  auto& c = *m.compose;
  const plugin::PGPChoice choice = composePGPPlugin(m);
  const std::string& pluginID = choice.ID;
  if (pluginID.empty()) {
    c.busy = false;
    c.setStatus(choice.ChoiceNeeded ? "PGP: " + std::string(plugin::kPGPChooseText)
                                    : std::string("PGP: no plugin with the message_compose permission is installed"),
                true);
    return {};
  }
  c.busy = true;
  const std::string by = " with the plugin in " + choice.Place;
  // With both switches on the text reads "Encrypting", because Encrypt is tested first.
  c.setStatus((send.Encrypt ? "Encrypting" : "Signing") + by + "…", false);
  return protectOutgoingCmd(m.plugins->ctx, m.plugins->manager, pluginID, send);
}

// Only a PluginError has a code to go by. The codes are tested first, then known phrases in the
// lowercased message; what matches none is shown as sanitized text.
std::string humanPGPError(const Error& err) {
  const plugin::PluginError* pe = err.As<plugin::PluginError>();
  if (!pe) return "Not sent. PGP: " + sanitizePluginLine(err.text());
  const std::string msg = sanitizePluginLine(pe->Message);
  const std::string lower = ToLowerASCII(msg);
  if (pe->Code == "no_public_key") {
    // "no usable key for X (expired)" gives X as group 1 and "expired" as group 2. Without the
    // parentheses group 2 is unset, while group 1 is set in every match.
    static const Regex who = Regex::MustCompile(R"(^no usable key for (\S+)(?: \((.*)\))?$)");
    auto g = who.FindSubmatch(msg);
    if (!g) return "Not sent: a recipient has no usable PGP key (alt+e turns encryption off)";
    const std::string& addr = *(*g)[1];
    const std::optional<std::string>& reason = (*g)[2];
    if (reason && !reason->empty() && *reason != "no such key")
      return fmt::format("Not sent: can't use the PGP key for {}: {} (alt+e turns encryption off)", addr, *reason);
    return fmt::format("Not sent: no PGP key for {} (alt+e turns encryption off)", addr);
  }
  if (pe->Code == "no_secret_key" || lower.starts_with("no secret key to sign")) {
    static constexpr std::string_view kPrefix = "no secret key to sign as";
    std::string_view rest = msg;
    // "no secret key to sign as X" leaves X. A message without this exact prefix stays equal to
    // msg and gets the general text below.
    if (rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
    rest = TrimASCII(rest);
    if (!rest.empty() && rest != msg)
      return fmt::format("Not sent: no PGP signing key for {} (alt+s turns signing off)", rest);
    return "Not sent: you have no PGP signing key for this sender (alt+s turns signing off)";
  }
  if (lower.find("bad passphrase") != std::string::npos) return "Not sent: wrong passphrase";
  if (lower.find("couldn't get your passphrase") != std::string::npos)
    return "Not sent: GnuPG got no passphrase (cancelled, or no prompt could open)";
  return "Not sent. PGP: " + msg;
}

tui::Cmd handleOutgoingProtected(Model& m, const OutgoingProtectedMsg& r) {
  if (r.Err) {
    // Compose may have been closed while the plugin worked; the error is then dropped.
    if (m.overlay == Overlay::kCompose) {
      m.compose->busy = false;
      m.compose->setStatus(humanPGPError(*r.Err), true);
    }
    return {};
  }
  return handleSendQueued(m, r.Queued);
}

}  // namespace lp::ui
