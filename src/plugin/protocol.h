// The plugin wire protocol (version 1) and the process runner.
//
// The host starts a plugin's executable once per request: one JSON request
// line on its standard input, one JSON response on its standard output, then
// the process ends. The child gets no arguments, the plugin directory as its
// working directory, a fixed environment (plus one LARKPOST_SECRET_<KEY>
// variable per secret of the call), its own process group, a hard time
// limit, and caps on what it may write. At start it is also held to what
// Linux lets us enforce (see Enforcement): no_new_privs and no capability
// always; Landlock lets it read (and run) its own directory, write only its
// data folder (LARKPOST_PLUGIN_DATA) and a private temporary directory (its
// TMPDIR, removed after the call), and read the system's paths; a seccomp
// filter allows it the socket families it was granted (the internet ones
// with `network`, unix ones for a PGP plugin, which then runs in a root of
// its own holding a copy of GnuPG's home without its private keys, and in
// it, where gpg looks for the agent, a gate to the agent of this call's own
// that passes only signing, decrypting and verifying); without `network`
// Landlock refuses TCP and it runs in a network namespace with nothing but
// loopback; the call runs under limits of memory, processes, CPU time and
// file size; and a helper process adopts everything it starts, so that the
// whole tree ends with the call.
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
// by "********".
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

// ---- What the host enforces ----

// How the host holds a plugin to what it declared, as far as this kernel
// allows. A permission the plugin lacks is either enforced (the host or the
// kernel keeps the plugin from it) or declared only (the plugin is trusted
// to keep to it).
struct Enforcement {
  bool NoNewPrivs = false;  // no_new_privs is set on every plugin process
  // A plugin without `network` can make no network connection, reach no
  // socket of the desktop session and cannot join the client's network
  // namespace.
  bool NetworkIsolation = false;
  std::string NetworkReason;  // why not, when it cannot be applied
  // The plugin reads its own directory and writes only its data folder and
  // a private temporary directory, besides reading the system's paths:
  // never LarkPost's configuration, data, state or cache directories, the
  // keychain's or the home otherwise.
  bool FileConfinement = false;
  std::string FileReason;
  // Every process the plugin starts ends with the call.
  bool ProcessTree = false;
  std::string ProcessReason;
  // A PGP plugin reaches unix sockets besides the GnuPG agent's, the
  // session bus among them (it has the network permission too, or the
  // kernel gives it no root of its own).
  bool SessionSockets = false;
  std::string SessionReason;
  // Permission keys (manifest names) of the permissions the plugin lacks,
  // split by whether their absence is enforced.
  std::vector<std::string> Enforced;
  std::vector<std::string> DeclaredOnly;

  // The lines a plugin's screens show about what is not enforced (empty
  // when everything is).
  std::vector<std::string> Notes() const;
};

// What this kernel lets the host apply (probed once per process).
struct SandboxSupport {
  bool NoNewPrivs = false;
  bool NetworkNamespace = false;
  std::string NetworkReason;  // empty when available
  int LandlockABI = 0;        // 0: no Landlock
  std::string FileReason;     // empty when Landlock is available
  bool SocketFilter = false;  // seccomp filters over socket()
  std::string SocketReason;
  bool Subreaper = false;  // a helper can adopt the plugin's orphans
  std::string ProcessReason;
  // A plugin without the network permission can run in a root of its own
  // (which hides the session's sockets from a PGP plugin).
  bool PrivateRoot = false;
  std::string RootReason;
};
SandboxSupport ProbeSandbox();

// The enforcement the host applies to a plugin with these permissions.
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
// The only place that starts plugin processes. `timeout` bounds the
// process from start to end; ctx's cancellation ends it as well (with every
// process it started). Every error names the plugin by id. A response
// with ok=false is returned as a valid response.
Result<Response> invoke(const Context& ctx, std::chrono::nanoseconds timeout, const Secrets& secrets,
                        const Plugin& p, const Request& req);

}  // namespace lp::plugin
