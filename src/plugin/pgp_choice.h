// Which plugin does PGP, decided in one place that the reader, compose and
// the command line all ask: of the plugins that hold the permission the use
// needs (message_raw to decrypt and verify, message_compose to sign and
// encrypt) within what the user accepted of them, the one the user chose,
// else the only one. Two or more with none chosen is a choice to make, not
// "no plugin".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "plugin/manifest.h"

namespace lp::plugin {

class Manager;

enum class PGPUse { Read, Compose };

// The deadline of a decode and of a protection (the fetch and every plugin
// call together).
inline constexpr auto kPGPDeadline = std::chrono::seconds(180);

// What the screens say when the user must choose.
inline constexpr std::string_view kPGPChooseText = "Several plugins can do PGP: choose one in the plugin list (p)";

struct PGPChoice {
  std::string ID;             // the plugin that does it; "" when none does
  std::string Place;          // PluginPlace of that plugin
  bool ChoiceNeeded = false;  // several could, and the user chose none of them
  // When none does: the PluginPlace of one that holds the permission but
  // waits for the user to accept it ("" when there is none).
  std::string Unaccepted;
  bool found() const { return !ID.empty(); }
};

// The plugin for this use; `chosen` is the id the user chose ("" for none).
PGPChoice PGPPluginFor(const Manager* m, std::string_view chosen, PGPUse use);

// The plugin may do PGP at all (message_raw or message_compose).
bool PGPCapable(const Plugin& p);

// The plugin as the plugin list shows it beside its name, and as PGP
// verdicts and compose name it: its folder and its id (folder "gnupg", id
// gpg), never its manifest's own name, which any plugin may copy. Safe to
// print.
std::string PluginPlace(const Plugin& p);

}  // namespace lp::plugin
