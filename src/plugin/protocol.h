// The plugin wire protocol (version 1) and the process runner.
//
// The host starts a plugin's executable once per request: one JSON request
// line on its standard input, one JSON response on its standard output, then
// the process ends. The child gets no arguments, the plugin directory as its
// working directory, a fixed environment (plus one LARKPOST_SECRET_<KEY>
// variable per secret of the call), its own process group, a hard time
// limit, and caps on what it may write. It runs in a world made for it
// (plugin/internal/confine.h): its own user, mount, PID and IPC namespaces
// and, without `network`, network namespace; no capability and no
// terminal; a root of read-only binds of the system's programs and its own
// folder, with its data folder (LARKPOST_PLUGIN_DATA) and a private /tmp
// (its TMPDIR, gone with the call) the only writable places; and a seccomp
// filter listing the system calls it may make. A PGP plugin finds in it a
// copy of GnuPG's home without its private keys and, where gpg looks for the
// agent, a gate of this call's own that passes only signing, decrypting and
// verifying (plugin/gnupg_gate.h). A plugin whose world cannot
// be made here does not run (see Enforcement). The call runs under limits
// of memory, processes, CPU time and file size, and the whole tree ends
// with the call.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "plugin/manifest.h"

namespace lp::plugin {

inline constexpr size_t kMaxStdout = 1 << 20;      // bytes of standard output kept
inline constexpr size_t kMaxStderr = 16 << 10;     // bytes of standard error kept
inline constexpr size_t kMinSecretLength = 6;      // characters; shorter ones cannot be masked
inline constexpr std::string_view kRedacted = "********";
inline constexpr auto kDefaultCallTimeout = std::chrono::seconds(5);

// A plugin whose manifest asks for more than the user accepted is not run.
inline const ErrorKind ErrNotAccepted{"permissions not accepted"};

// The variable that tells a plugin process where its data folder is.
inline constexpr std::string_view kDataDirVariable = "LARKPOST_PLUGIN_DATA";

// Secret values of one call, by setting key.
using Secrets = std::map<std::string, std::string>;

// Host to plugin.
struct Request {
  int64_t API = kAPIVersion;
  std::string Type = "request";
  std::string RequestID;  // 24 lowercase hex digits
  std::string Method;
  // The effective plain settings; left out of the JSON when absent or empty.
  std::optional<std::map<std::string, SettingValue>> Settings;
  std::string Data;  // raw JSON; left out when empty

  Status validate() const;
  // One JSON object on one line, without the line feed.
  Result<std::string> Encode() const;
};

// A plugin's refusal: {code, message}. Its text is "code: message", or the
// message alone when the code is empty. Errors of a call that the plugin
// answered with ok=false carry this record: find it with
// err.As<PluginError>().
struct PluginError {
  std::string Code;
  std::string Message;
  std::string Text() const { return Code.empty() ? Message : Code + ": " + Message; }
  bool operator==(const PluginError&) const = default;
};

// Plugin to host.
struct Response {
  int64_t API = 0;
  std::string Type;
  std::string RequestID;
  bool OK = false;
  std::string Data;  // raw JSON as the plugin wrote it (masked); empty when absent
  std::optional<PluginError> Error;
};

// A request with a fresh id; Settings are filled later (applySettings).
Result<Request> NewRequest(std::string_view method, std::string_view data = {});

// Reads and checks the response to req in captured standard output.
Result<Response> decodeResponse(std::string_view out, const Request& req);

// Every occurrence of every secret value of 6 or more characters replaced
// by "********", in the forms an echo gives it too (escaped, upper or lower
// case, hex, Base64 at any place in a longer run: SecretForms).
std::string redactSecrets(std::string_view data, const Secrets& secrets);

// Collects a stream up to max bytes; the rest is counted as written and
// dropped, so a talkative child is never blocked.
struct CappedBuffer {
  std::string Buf;
  size_t Max = 0;
  bool Truncated = false;
  void Write(std::string_view p);
};

// ": stderr: " and the cleaned, one-line standard error (at most 512
// bytes and "…"), or nothing when it is empty.
std::string stderrSuffix(const CappedBuffer& err);

// ---- The world a plugin runs in ----

// What this machine lets the host make of a plugin's world (probed once per
// process, by making one): bubblewrap with user namespaces and the seccomp
// filter, and Landlock's abstract socket scope.
struct SandboxSupport {
  // A world can be made: without one no plugin runs.
  bool World = false;
  std::string WorldReason;  // why not
  // A network plugin that may make unix sockets (a PGP plugin with
  // `network`) can be kept off the host's abstract sockets; without it such
  // a plugin does not run.
  bool AbstractScope = false;
  std::string ScopeReason;
  // The helper adopts what leaves the plugin's tree (bwrap's PID namespace
  // holds it in any case).
  bool Subreaper = false;
  std::string ProcessReason;
};
SandboxSupport ProbeSandbox();

// Whether a plugin with these permissions runs on this machine: in its
// world, where every permission it lacks is held by how the world is made,
// or not at all.
struct Enforcement {
  bool Runs = false;
  std::string Reason;  // why it does not run
  // Permission keys (manifest names) of the permissions it lacks, all
  // enforced when it runs.
  std::vector<std::string> Enforced;

  // The lines a plugin's screens show about it (empty when it runs).
  std::vector<std::string> Notes() const;
};
Enforcement PluginEnforcement(const Permissions& granted);

// The environment of a plugin process: PATH, HOME, USER, LANG, LC_ALL,
// LC_CTYPE, LC_MESSAGES, TMPDIR and TZ when set in ours (empty counts as
// set; `tmpdir`, when given, is the value of TMPDIR whatever ours says);
// GNUPGHOME only for a plugin that signs, encrypts or decrypts mail
// (message_raw or message_compose), never the display, the runtime
// directory or the bus; LARKPOST_PLUGIN_DATA, the plugin's data folder, when
// given; then LARKPOST_SECRET_<KEY> for each secret.
std::vector<std::string> pluginEnv(const Permissions& granted, const Secrets& secrets,
                                   const std::optional<std::string>& tmpdir = std::nullopt,
                                   const std::string& data_dir = {});

// Runs one request against the plugin's executable and checks the response.
// The only place that starts plugin processes. The plugin runs in its world
// with pluginEnv's variables, but for HOME (its data folder, else /tmp),
// TMPDIR (its private /tmp) and, for a PGP plugin, GNUPGHOME (/gnupg, a
// copy of GnuPG's home made for the call, with the agent's socket in it). `timeout` bounds the
// process from start to end; ctx's cancellation ends it as well (with every
// process it started). Every error names the plugin by id. A response
// with ok=false is returned as a valid response.
Result<Response> invoke(const Context& ctx, std::chrono::nanoseconds timeout, const Secrets& secrets,
                        const Plugin& p, const Request& req);

}  // namespace lp::plugin
