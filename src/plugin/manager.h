// The plugin registry and the call path.
//
// Discover scans the plugins directory once into a Manager: the read-only
// registry of the loaded plugins and one DiscoveryError per subdirectory that
// could not be used. The Manager is then the only way the client reaches a
// plugin process:
//
//   - Call, Ping and Test: the generic methods (no concurrency slot);
//   - the permission-checked entry points (metadata runs in metadata.h, and
//     those of other packages: report rounds, PGP calls), which check their
//     permission, take a slot with acquire, and run the request with call or
//     callTimeout.
//
// An entry point of another package follows this pattern:
//
//   auto p = m.PluginByID(id);                 // nullopt: ErrUnknownPlugin
//   if (!p->Manifest.Permissions.X) ...        // ErrPermissionDenied
//   auto slot = m.acquire(ctx, id);            // "plugin %q: %w" on failure
//   auto resp = m.callPlugin(ctx, method, data, *p); // releases nothing itself
//   // the slot is released when `slot` goes out of scope
//
// Every error names the plugin by id in double quotes at the front. A
// plugin's refusal (ok=false) comes back as an error that carries the whole
// Response (err.As<Response>()) and the plugin's PluginError
// (err.As<PluginError>()).
//
// The registry is filled once and never changed, so any number of tasks may
// use a Manager at once; set Timeout and Settings before sharing it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "plugin/manifest.h"
#include "plugin/protocol.h"

namespace lp::plugin {

inline const ErrorKind ErrUnknownPlugin{"unknown plugin"};
inline const ErrorKind ErrPermissionDenied{"permission denied"};

// Methods that only their own permission-checked entry points may send.
inline constexpr std::string_view kReservedMethods[] = {"message.metadata", "message.received", "report.run",
                                                        "message.decode", "message.prepare"};

// Where stored setting values and secrets come from. Called from any task.
class SettingsSource {
 public:
  virtual ~SettingsSource() = default;
  // The stored plain values of a plugin (a copy; may be empty).
  virtual std::map<std::string, SettingValue> StoredSettings(const std::string& plugin_id) = 0;
  // A secret value; nullopt when there is none.
  virtual Result<std::optional<std::string>> Secret(const std::string& plugin_id, const std::string& key) = 0;
};

// A subdirectory of the plugins directory that was not registered. Its
// text is "plugin <last element of Dir>: <cause>".
struct DiscoveryError {
  std::string Dir;
  lp::Error Err;
  std::string Text() const;
};

namespace internal {
class Semaphore;
}

// A concurrency slot: one of the plugin's own (1) and one of the global
// ones (3). Released when destroyed (or by Release), global first.
class Slot {
 public:
  Slot() = default;
  Slot(Slot&& o) noexcept { *this = std::move(o); }
  Slot& operator=(Slot&& o) noexcept;
  ~Slot() { Release(); }
  void Release();

 private:
  friend class Manager;
  std::shared_ptr<internal::Semaphore> global_, own_;
};

class Manager {
 public:
  // Per-call time limit; zero or negative means 5 s.
  std::chrono::nanoseconds Timeout{0};
  // May be absent: then every setting takes its default and no secret is passed.
  std::shared_ptr<SettingsSource> Settings;

  const std::string& Dir() const { return dir_; }
  std::vector<Plugin> Plugins() const;
  // A copy of the registered plugin with this id.
  std::optional<Plugin> PluginByID(std::string_view id) const;
  std::vector<DiscoveryError> Errors() const { return errs_; }

  // Records what the user accepted for each plugin (by id); a plugin
  // missing from the map has accepted nothing. The plugins handed out carry
  // their record (Plugin::Granted), and a call of a plugin whose manifest
  // asks for more than it is refused. Without a record nothing is refused
  // on these grounds. Safe while the Manager is shared.
  void SetGrants(std::map<std::string, Permissions, std::less<>> granted);
  // What the user accepted for one plugin, from now on.
  void Grant(std::string_view id, const Permissions& accepted);

  // Any method but the reserved ones. No slot is taken.
  Result<Response> Call(const Context& ctx, std::string_view id, std::string_view method,
                        std::string_view data = {}) const;
  // The ping message.
  Result<std::string> Ping(const Context& ctx, std::string_view id) const;
  // The configuration test (method plugin.test; the plugin must declare it).
  Result<Response> Test(const Context& ctx, std::string_view id) const;

  // ---- for the permission-checked entry points ----

  // The per-call time limit: Timeout when positive, else 5 s.
  std::chrono::nanoseconds timeout() const;
  // Waits for the plugin's own slot, then for a global one, as long as ctx
  // allows; the error is the context's.
  Result<Slot> acquire(const Context& ctx, std::string_view id) const;
  // Sets the request's settings and gives the secrets to pass (empty when
  // the manifest declares none or nothing was found).
  Secrets applySettings(Request& req, const Manifest& m) const;
  // Builds the request, applies the settings, runs the process with the
  // limit, and turns ok=false into an error (see the file comment).
  Result<Response> callTimeout(const Context& ctx, std::string_view method, std::string_view data,
                               std::chrono::nanoseconds limit, const Plugin& p) const;
  Result<Response> callPlugin(const Context& ctx, std::string_view method, std::string_view data, const Plugin& p) const {
    return callTimeout(ctx, method, data, timeout(), p);
  }

  // A registry without a directory or plugins (no plugins found).
  Manager() = default;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

 private:
  friend std::pair<std::shared_ptr<Manager>, Status> Discover(const std::string& dir);

  std::string dir_;
  std::vector<Plugin> plugins_;
  std::map<std::string, size_t, std::less<>> byID_;
  std::vector<DiscoveryError> errs_;

  mutable std::mutex grantsMu_;  // guards grants_
  std::optional<std::map<std::string, Permissions, std::less<>>> grants_;
  Plugin withGrant(const Plugin& p) const;  // grantsMu_ held

  mutable std::once_flag slotsOnce_;
  mutable std::shared_ptr<internal::Semaphore> global_;
  mutable std::mutex slotsMu_;  // guards perPlugin_
  mutable std::map<std::string, std::shared_ptr<internal::Semaphore>, std::less<>> perPlugin_;
};

// Scans dir (entries in name order) and always gives a Manager; the status
// fails only when dir exists but cannot be listed ("read plugin directory:
// %w"), and then the registry is empty. A missing directory is an empty
// registry without error.
std::pair<std::shared_ptr<Manager>, Status> Discover(const std::string& dir);

// The folder beside the plugins that holds each plugin's data folder
// (discovery skips it: its name begins with a dot).
inline constexpr std::string_view kDataDirName = ".data";

// Loads one plugin from its directory or its plugin.toml, and refuses a
// command that resolves (through links) outside the plugin directory.
Result<Plugin> LoadPlugin(const std::string& path);

// The error a wrapped lookup failure gives: "unknown plugin \"id\"".
Error UnknownPlugin(std::string_view id);
// "plugin \"id\": permission denied: <what> is not declared".
Error NotDeclared(std::string_view id, std::string_view what);

}  // namespace lp::plugin
