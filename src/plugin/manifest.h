// Plugin manifests (plugin.toml), identifiers, permissions and settings.
//
// A plugin is a directory holding an executable and a plugin.toml that says
// who the plugin is, which program to start, what it may receive and do,
// which automatic events it wants and which settings it takes. Parsing is
// strict: a key the format does not know is an error, listed by its dotted
// path. Validation collects every problem into one error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace lp::plugin {

inline constexpr int kAPIVersion = 1;
inline constexpr std::string_view kEventMessageReceived = "message.received";
inline constexpr std::string_view kCapReportRun = "report.run";
inline constexpr std::string_view kCapPluginTest = "plugin.test";
inline constexpr std::string_view kManifestName = "plugin.toml";

// True when s holds a character of the Unicode general categories Cc, Cf,
// Zl or Zp. Invalid UTF-8 bytes count as U+FFFD, which is not hidden:
// callers test validity themselves. Plain text is valid UTF-8 for which
// this is false.
bool hasHiddenRunes(std::string_view s);

// What a plugin may receive and do. The same keys name the flags in
// plugin.toml and in JSON.
struct Permissions {
  bool MessageMetadata = false;   // message_metadata: runs on a message's facts
  bool MessageBody = false;       // message_body
  bool Network = false;           // network: without it the plugin has no network
  bool Annotations = false;       // annotations: returned annotations are stored
  bool MessageRaw = false;        // message_raw: decrypt and verify
  bool MessageCompose = false;    // message_compose: sign and encrypt
  bool MessagesQuery = false;     // messages_query
  bool ThreadsQuery = false;      // threads_query
  bool AnnotationsQuery = false;  // annotations_query
  bool AnalyticsRead = false;     // analytics_read

  // The labels of the granted flags, in the order of the fields above.
  std::vector<std::string> Names() const;
  // The labels of the flags set here but not in `granted`, in the order
  // of the fields above (empty when `granted` covers every one).
  std::vector<std::string> Beyond(const Permissions& granted) const;
  // The manifest keys of the granted flags, and the record they describe
  // (unknown keys are ignored).
  std::vector<std::string> Keys() const;
  static Permissions FromKeys(const std::vector<std::string>& keys);
  bool operator==(const Permissions&) const = default;
};

// A TOML value given as a setting's default: the kinds the rules tell
// apart (any other TOML value, such as an array or a date, is `Other`).
struct OtherValue {
  bool operator==(const OtherValue&) const = default;
};
using DefaultValueT = std::variant<bool, std::string, int64_t, double, OtherValue>;

// The effective value of a plain setting, and a stored value.
using SettingValue = config::PluginValue;  // std::variant<std::string, bool>

struct SettingSpec {
  std::string Key;
  std::string Label;
  std::string Type;  // "bool", "select" or "secret"
  std::optional<DefaultValueT> Default;
  std::vector<std::string> Options;
  std::string Help;

  // The value used when nothing usable is stored: a bool setting's boolean
  // default or false; a select setting's text default, else its first
  // option; nothing for a secret (or an unknown type).
  std::optional<SettingValue> DefaultValue() const;
  // The effective value for a stored value (nothing stored: nullopt).
  std::optional<SettingValue> Resolve(const std::optional<SettingValue>& stored) const;
  bool operator==(const SettingSpec&) const = default;
};

// What one call of a plugin may use: every process it starts together
// (memory, number of processes), each process (CPU time, size of a file it
// writes). A manifest may ask for more than the defaults in its `limits`
// table, up to the ceilings; 0 (or an absent key) takes the default.
struct Limits {
  int64_t MemoryMB = 0;    // memory_mb: resident memory of all its processes together
  int64_t Processes = 0;   // processes: processes (and threads) at once
  int64_t CPUSeconds = 0;  // cpu_seconds: CPU time of each process
  int64_t FileSizeMB = 0;  // file_size_mb: the largest file it may write
  bool operator==(const Limits&) const = default;
};

inline constexpr Limits kDefaultLimits{512, 64, 30, 64};
inline constexpr Limits kLimitCeilings{4096, 512, 600, 1024};
// The limits a call runs under: the manifest's asks within the ceilings,
// the defaults for the rest.
Limits EffectiveLimits(const Limits& asked);

// plugin.toml is read only up to this size; a larger file is refused.
inline constexpr size_t kMaxManifestBytes = 256 << 10;

struct Manifest {
  std::string ID;
  std::string Name;
  std::string Version;
  int64_t API = 0;
  std::string Description;
  std::string Homepage;
  std::string Command;
  int64_t Timeout = 0;  // seconds; per-call limit of the PGP methods (0: default)
  lp::plugin::Permissions Permissions;  // TOML table `permissions`
  std::vector<std::string> Events;
  std::vector<std::string> Capabilities;
  std::vector<SettingSpec> Settings;
  lp::plugin::Limits Limits;  // TOML table `limits`

  // One error listing every problem ("invalid manifest: " + lines).
  Status Validate() const;
  bool WantsEvent(std::string_view event) const;
  bool HasCapability(std::string_view cap) const;
  // The first declared setting with this key.
  std::optional<SettingSpec> Setting(std::string_view key) const;
  bool operator==(const Manifest&) const = default;
};

// One loaded plugin. Copied by value; never changed after loading.
struct Plugin {
  lp::plugin::Manifest Manifest;
  std::string Dir;         // absolute path of the plugin directory
  std::string Executable;  // Dir joined with the manifest's command
  // The plugin's own writable folder (outside Dir, which it may only read):
  // ".data/<id>" beside the plugin directory. Its processes find it in
  // LARKPOST_PLUGIN_DATA.
  std::string DataDir;
  // The permissions the user accepted for this plugin, when the host keeps
  // such a record: a manifest asking for more is not run until the user
  // accepts again. Unset: the manifest's permissions are taken as they are
  // (the developer commands, which run a plugin for its author).
  std::optional<lp::plugin::Permissions> Granted;
};

// Nothing when id is 1-64 characters of a-z, 0-9, '-' or '_', starting
// with a letter or digit.
Status ValidateID(std::string_view id);

// Decodes, checks for unknown keys, validates. On error the manifest is
// not returned.
Result<Manifest> ParseManifest(std::string_view data);
// Reads a file and parses it; a read error comes back unchanged (its kind
// is kNotExist for a missing file).
Result<Manifest> LoadManifest(const std::string& path);

// The effective value of every bool and select setting, by key.
std::map<std::string, SettingValue> ResolveSettings(
    const std::vector<SettingSpec>& specs, const std::map<std::string, SettingValue>* stored);

}  // namespace lp::plugin
