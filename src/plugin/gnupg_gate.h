// The GnuPG agent behind a gate: a PGP plugin never reaches the user's
// gpg-agent itself, only a unix socket the client serves for the length of
// one call, bound in the plugin's world where gpg looks for the agent
// ($GNUPGHOME/S.gpg-agent). For each connection the gate opens its own to
// the real agent, sets the agent's session options itself (the client's
// terminal and display, never the plugin's), and passes on, line by line,
// only what signing, decrypting and verifying need:
//
//   GETINFO version|s2k_count|s2k_time|cmd_has_option|restricted
//   RESET, NOP, BYE
//   HAVEKEY <grip>...       KEYINFO [--data] <grip>
//   SIGKEY|SETKEY <grip>    SETHASH ...
//   PKSIGN [--cache-nonce=...]   PKDECRYPT
//
// (PKSIGN only for a plugin that may sign, PKDECRYPT only for one that may
// decrypt)
// with the agent's INQUIREs answered by the plugin in D, END and CAN lines
// alone. OPTION and SETKEYDESC are answered OK and dropped (gpg sends them
// on every connection); before each PKSIGN and PKDECRYPT the gate sets the
// passphrase prompt's text itself, naming the plugin. Everything else
// (EXPORT_KEY, KEYWRAP_KEY, DELETE_KEY, IMPORT_KEY, GET_PASSPHRASE,
// PRESET_PASSPHRASE, SCD, RELOADAGENT, KILLAGENT, ...) gets an Assuan ERR
// and never reaches the agent. Lines are bounded (Assuan's 1000 bytes),
// and so are data, connections and commands; everything ends with the call.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lp::plugin {

// Who is asking, as the plugin list shows it (the passphrase prompt names
// it), and what it may have the agent do with the user's keys: sign (for a
// plugin with message_compose) and decrypt (message_raw). Verifying needs
// no secret key and nothing of the agent.
struct GateClient {
  std::string PluginID;
  std::string Folder;
  bool MaySign = true;
  bool MayDecrypt = true;
};

// Operations (PKSIGN, PKDECRYPT) one call may ask for; once the user
// cancels a passphrase prompt, the call gets no further one.
inline constexpr int kGateMaxOperations = 32;

// The agent's Assuan error for a refused command (GPG_ERR_FORBIDDEN from
// the agent's source), as gpg reads it.
inline constexpr std::string_view kGateForbidden = "ERR 67109115 Forbidden by LarkPost's GnuPG gate";

// The verdict on one command line from the plugin.
enum class GateVerdict {
  Forward,     // passed to the agent as it is
  AnswerOK,    // answered OK by the gate, not passed on (OPTION, SETKEYDESC, NOP)
  Bye,         // answered OK, then the connection ends
  Operation,   // PKSIGN or PKDECRYPT: the gate's prompt text first, then the line
  Refuse,      // answered with kGateForbidden
};
GateVerdict ClassifyGateLine(std::string_view line, bool may_sign = true, bool may_decrypt = true);

// Percent-plus escaping of an Assuan argument ("+" for a blank).
std::string AssuanEscape(std::string_view text);

// The agent's session options the gate sends on each connection, from the
// client's own environment: its terminal (GPG_TTY, else the terminal of its
// standard streams) and TERM, unless the terminal is kept out of it (below);
// DISPLAY, XAUTHORITY, the Wayland and session-bus addresses, and its
// locale. Values holding control characters are left out.
std::vector<std::string> ClientAgentOptions();

// The full-screen client owns its terminal: a passphrase prompt there would
// share the keys typed with the screen, so from this call on the agent's
// prompt is graphical (from the display) or does not open.
void KeepPromptsOffTheTerminal();

class GnuPGGate {
 public:
  // Serves a new socket in a private directory (mode 0700) under parent
  // ("" for the system's temporary directory). `gnupg_home` is the
  // client's GnuPG home, whose agent the gate talks to.
  static Result<std::unique_ptr<GnuPGGate>> Start(GateClient client, std::string gnupg_home,
                                                   std::string parent = "");
  ~GnuPGGate();  // Stop()
  GnuPGGate(const GnuPGGate&) = delete;
  GnuPGGate& operator=(const GnuPGGate&) = delete;

  // The socket to bind at $GNUPGHOME/S.gpg-agent in the plugin's world.
  const std::string& SocketPath() const;
  // Ends every connection (the agent then drops a pinentry it showed for
  // it), stops serving and removes the directory. Waits for the gate's own
  // threads only, which never wait on anything without the stop in view.
  void Stop();

  // What happened, for the plugin's screens and the tests: each refused
  // command word, in order.
  std::vector<std::string> Refused() const;

  struct State;

 private:
  explicit GnuPGGate(std::shared_ptr<State> s);
  std::shared_ptr<State> s_;
};

}  // namespace lp::plugin
