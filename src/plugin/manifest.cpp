/*
 * Turns the text of a plugin manifest into a checked Manifest, and works out the limits and
 * setting values that apply. LoadManifest reads the file under a size cap and hands it to
 * ParseManifest, which parses the TOML, lets a Decoder copy the known keys and then runs Validate.
 * Syntax and type errors stop at the first one, while unknown keys and broken rules are gathered
 * and reported together. One table of permission flags drives both the decoding and the lists of
 * names and keys. The resolving functions work on plain values and can be used without a file.
 */
#include "plugin/manifest.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <set>
#include <span>
#include <toml++/toml.h>

#include "base/fs.h"
#include "base/gotext.h"
#include "base/utf8.h"

namespace lp::plugin {

namespace {

// Compared with RuneCount, so this counts characters and not bytes; the label, help and option
// limits work the same way.
constexpr size_t kMaxDescription = 120;
// Compared with size(), so this counts bytes. The message in Validate spells the number out, so
// change both together.
constexpr size_t kMaxHomepage = 200;
// In seconds, and itself still allowed.
constexpr int64_t kMaxTimeout = 120;
constexpr size_t kMaxSettings = 32;
constexpr size_t kMaxLabel = 48;
constexpr size_t kMaxHelp = 240;
constexpr size_t kMaxOptions = 16;
constexpr size_t kMaxOption = 48;

// The member pointer lets one row serve the decoder and the Permissions methods, so a new flag
// needs one more row and no new branch. Key is the spelling in manifests and in Keys and FromKeys;
// Label is what Names and Beyond show.
struct PermissionFlag {
  bool Permissions::*Field;
  const char* Key;
  const char* Label;
};

// The ten flags in their order, with their manifest keys and labels.
constexpr PermissionFlag kPermissionFlags[] = {
    {&Permissions::MessageMetadata, "message_metadata", "metadata"},
    {&Permissions::MessageBody, "message_body", "body"},
    {&Permissions::Network, "network", "network"},
    {&Permissions::Annotations, "annotations", "annotations"},
    {&Permissions::MessageRaw, "message_raw", "raw message"},
    {&Permissions::MessageCompose, "message_compose", "compose"},
    {&Permissions::MessagesQuery, "messages_query", "messages query"},
    {&Permissions::ThreadsQuery, "threads_query", "threads query"},
    {&Permissions::AnnotationsQuery, "annotations_query", "annotations query"},
    {&Permissions::AnalyticsRead, "analytics_read", "analytics"},
};

// Reads at most max bytes of a file.
Result<std::string> ReadFileUpTo(const std::string& path, size_t max) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  std::string out;
  char buf[16384];
  while (out.size() < max) {
    // The cap on the last read keeps out from growing past max: with max 20000 the first read asks
    // for 16384 bytes and, if that is filled, the second for 3616. A short read just leads to
    // another round.
    ssize_t k = ::read(fd, buf, std::min(sizeof buf, max - out.size()));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return Fail(SysError("read", path, e));
    }
    if (k == 0) break;
    out.append(buf, static_cast<size_t>(k));
  }
  ::close(fd);
  return out;
}

// Tabs and line breaks fail too, since they are control characters. Length and emptiness are left
// to the callers.
bool PlainText(std::string_view s) { return ValidUTF8(s) && !hasHiddenRunes(s); }

bool LowerDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Accepted characters are one byte long, so size() is also the character count. smtp_host2 passes;
// 2fa and _x fail on their first character.
bool ValidSettingKey(std::string_view k) {
  if (k.empty() || k.size() > 32 || !(k[0] >= 'a' && k[0] <= 'z')) return false;
  return std::all_of(k.begin(), k.end(), [](char c) { return LowerDigit(c) || c == '_'; });
}

// True when the path, cleaned, stays inside its base: not absolute, not
// empty, no ".." that climbs above the start.
bool LexicallyLocal(std::string_view p) {
  // Works on the text alone and follows no links. bin/../run cleans to run and passes; a/../../x
  // cleans to ../x and is refused. A name such as ..x passes, because the test asks for the slash
  // after the dots.
  if (p.empty() || p.front() == '/') return false;
  std::string c = CleanPath(p);
  return c != ".." && !c.starts_with("../");
}


// ---- TOML decoding ----

// A key path part as a TOML key: bare when it can be, else quoted.
std::string KeyPart(std::string_view k) {
  // Quoting keeps a key that contains a dot apart from a path of two keys, and makes an empty key
  // visible in the message.
  bool bare = !k.empty() && std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  return bare ? std::string(k) : Quote(k);
}

// The prefix is a finished path and is not quoted again; only the new part goes through KeyPart.
std::string JoinKey(const std::string& prefix, std::string_view k) {
  return prefix.empty() ? KeyPart(k) : prefix + "." + KeyPart(k);
}

std::string TypeName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return "table";
    // Dates, times and date-times share one name, as the format has no use for them.
    default: return "date/time";
  }
}

Error TypeError(const std::string& path, const toml::node& n, std::string_view want) {
  return Error(fmt::format("toml: line {}: {}: cannot decode a TOML {} into a {}", n.source().begin.line, path,
                           TypeName(n), want));
}

// Every key below n (tables, arrays of tables, inline tables), as dotted
// paths: the keys of a table the format does not know.
void AllKeys(const toml::node& n, const std::string& path, std::vector<std::string>& out) {
  // A parent is listed before its children. Array elements add no index, so x = [{a = 1}, {a = 2}]
  // yields x.a twice; ParseManifest removes the repeats.
  if (const auto* t = n.as_table()) {
    for (const auto& [k, v] : *t) {
      std::string p = JoinKey(path, k.str());
      out.push_back(p);
      AllKeys(v, p, out);
    }
  } else if (const auto* a = n.as_array()) {
    for (const auto& e : *a) AllKeys(e, path, out);
  }
}

// Copies TOML nodes into the manifest types. A wrong type ends the decoding with an error, while
// an unknown key is noted and the walk goes on. Members whose key is absent are not touched and
// keep their initial value, and ranges and required fields are left to Validate.
class Decoder {
 public:
  // In the order of the walk and possibly with repeats; a non-empty list makes ParseManifest
  // refuse the manifest.
  std::vector<std::string> Unknown;

  Status Str(const toml::node& n, const std::string& path, std::string& out) {
    const auto* v = n.as_string();
    if (!v) return Fail(TypeError(path, n, "string"));
    out = v->get();
    return Ok();
  }
  // Nothing is converted: 1.0 and "1" are refused where an integer is wanted.
  Status Int(const toml::node& n, const std::string& path, int64_t& out) {
    const auto* v = n.as_integer();
    if (!v) return Fail(TypeError(path, n, "integer"));
    out = v->get();
    return Ok();
  }
  Status Bool(const toml::node& n, const std::string& path, bool& out) {
    const auto* v = n.as_boolean();
    if (!v) return Fail(TypeError(path, n, "boolean"));
    out = v->get();
    return Ok();
  }
  // An element of the wrong type is reported under the path of the list, with the line of the
  // element itself. The elements before it are then already in out.
  Status Strings(const toml::node& n, const std::string& path, std::vector<std::string>& out) {
    const auto* a = n.as_array();
    if (!a) return Fail(TypeError(path, n, "list of strings"));
    out.clear();
    for (const auto& e : *a) {
      const auto* s = e.as_string();
      if (!s) return Fail(TypeError(path, e, "string"));
      out.push_back(s->get());
    }
    return Ok();
  }

  Status Perms(const toml::node& n, Permissions& p) {
    const auto* t = n.as_table();
    if (!t) return Fail(TypeError("permissions", n, "table"));
    for (const auto& [k, v] : *t) {
      std::string path = JoinKey("permissions", k.str());
      auto f = std::find_if(std::begin(kPermissionFlags), std::end(kPermissionFlags),
                            [&](const auto& e) { return k.str() == e.Key; });
      if (f == std::end(kPermissionFlags)) {
        // A permission this code does not know is reported and not dropped, so a misspelt key
        // cannot pass as a permission that was not asked for.
        Unknown.push_back(path);
        AllKeys(v, path, Unknown);
        continue;
      }
      LP_TRY(Bool(v, path, p.*(f->Field)));
    }
    return Ok();
  }

  // Negative and oversized numbers are stored as they stand; Validate compares them with the
  // ceilings.
  Status LimitsTable(const toml::node& n, Limits& l) {
    const auto* t = n.as_table();
    if (!t) return Fail(TypeError("limits", n, "table"));
    const std::pair<const char*, int64_t Limits::*> keys[] = {
        {"memory_mb", &Limits::MemoryMB},
        {"processes", &Limits::Processes},
        {"cpu_seconds", &Limits::CPUSeconds},
        {"file_size_mb", &Limits::FileSizeMB},
    };
    for (const auto& [k, v] : *t) {
      std::string path = JoinKey("limits", k.str());
      auto f = std::find_if(std::begin(keys), std::end(keys), [&](const auto& e) { return k.str() == e.first; });
      if (f == std::end(keys)) {
        Unknown.push_back(path);
        AllKeys(v, path, Unknown);
        continue;
      }
      LP_TRY(Int(v, path, l.*(f->second)));
    }
    return Ok();
  }

  // The table is walked in key order, so default comes before type and cannot be checked against
  // it yet. A value of another kind becomes OtherValue, which keeps it distinct from no default
  // and lets ValidateSettings refuse it.
  Status Default(const toml::node& n, std::optional<DefaultValueT>& out) {
    if (const auto* b = n.as_boolean()) out = b->get();
    else if (const auto* s = n.as_string()) out = s->get();
    else if (const auto* i = n.as_integer()) out = i->get();
    else if (const auto* f = n.as_floating_point()) out = f->get();
    else out = OtherValue{};
    return Ok();
  }

  Status Setting(const toml::node& n, SettingSpec& s) {
    const auto* t = n.as_table();
    if (!t) return Fail(TypeError("settings", n, "table"));
    for (const auto& [k, v] : *t) {
      // The path has no index, so two entries with the same mistake differ only by the line number
      // in a type error.
      std::string path = JoinKey("settings", k.str());
      std::string_view key = k.str();
      if (key == "key") LP_TRY(Str(v, path, s.Key));
      else if (key == "label") LP_TRY(Str(v, path, s.Label));
      else if (key == "type") LP_TRY(Str(v, path, s.Type));
      else if (key == "default") LP_TRY(Default(v, s.Default));
      else if (key == "options") LP_TRY(Strings(v, path, s.Options));
      else if (key == "help") LP_TRY(Str(v, path, s.Help));
      else {
        Unknown.push_back(path);
        AllKeys(v, path, Unknown);
      }
    }
    return Ok();
  }

  Status Top(const toml::table& root, Manifest& m) {
    for (const auto& [k, v] : root) {
      std::string_view key = k.str();
      std::string path = KeyPart(key);
      if (key == "id") LP_TRY(Str(v, path, m.ID));
      else if (key == "name") LP_TRY(Str(v, path, m.Name));
      else if (key == "version") LP_TRY(Str(v, path, m.Version));
      else if (key == "api") LP_TRY(Int(v, path, m.API));
      else if (key == "description") LP_TRY(Str(v, path, m.Description));
      else if (key == "homepage") LP_TRY(Str(v, path, m.Homepage));
      else if (key == "command") LP_TRY(Str(v, path, m.Command));
      else if (key == "timeout") LP_TRY(Int(v, path, m.Timeout));
      else if (key == "permissions") LP_TRY(Perms(v, m.Permissions));
      else if (key == "limits") LP_TRY(LimitsTable(v, m.Limits));
      else if (key == "events") LP_TRY(Strings(v, path, m.Events));
      else if (key == "capabilities") LP_TRY(Strings(v, path, m.Capabilities));
      else if (key == "settings") {
        const auto* a = v.as_array();
        if (!a) return Fail(TypeError(path, v, "list of settings"));
        for (const auto& e : *a) {
          // A fresh spec for each entry, so a key left out does not inherit the value of the entry
          // before. File order is kept, and ValidateSettings numbers the entries by it.
          SettingSpec s;
          LP_TRY(Setting(e, s));
          m.Settings.push_back(std::move(s));
        }
      } else {
        Unknown.push_back(path);
        AllKeys(v, path, Unknown);
      }
    }
    return Ok();
  }
};

// ---- validation ----

void ValidateSettings(const std::vector<SettingSpec>& settings, std::vector<std::string>& errs) {
  // Too many settings is one more message and no early end: the entries are still checked one by
  // one.
  if (settings.size() > kMaxSettings) {
    errs.push_back(fmt::format("too many settings: {} (limit {})", settings.size(), kMaxSettings));
  }
  std::set<std::string> seen;
  for (size_t i = 0; i < settings.size(); ++i) {
    const SettingSpec& s = settings[i];
    // An entry without a key is named by its place counted from 1, so the second one is "setting
    // 2".
    std::string name = s.Key.empty() ? fmt::format("setting {}", i + 1) : "setting " + Quote(s.Key);
    auto add = [&](const std::string& msg) { errs.push_back(name + ": " + msg); };
    // A malformed key does not enter seen, so its repeats are reported as malformed and not as
    // duplicates.
    if (!ValidSettingKey(s.Key)) {
      add("key must be 1-32 characters of a-z, 0-9 or '_', starting with a letter");
    } else if (!seen.insert(s.Key).second) {
      add("duplicate key");
    }
    // Trimming catches a label of nothing but spaces, which the length test would let through.
    if (TrimSpace(s.Label).empty() || RuneCount(s.Label) > kMaxLabel || !PlainText(s.Label)) {
      add(fmt::format("label is required, at most {} characters, with no control characters", kMaxLabel));
    }
    // Empty help passes, since the text is optional.
    if (RuneCount(s.Help) > kMaxHelp || !PlainText(s.Help)) {
      add(fmt::format("help must be at most {} characters with no control characters", kMaxHelp));
    }
    if (s.Type == "bool") {
      // The default must be a TOML boolean; default = 1 or "true" is refused.
      if (s.Default && !std::holds_alternative<bool>(*s.Default)) add("bool default must be true or false");
      if (!s.Options.empty()) add("options are only for select settings");
    } else if (s.Type == "secret") {
      if (s.Default) add("a secret cannot have a default value");
      if (!s.Options.empty()) add("options are only for select settings");
    } else if (s.Type == "select") {
      if (s.Options.empty() || s.Options.size() > kMaxOptions) add(fmt::format("select needs 1-{} options", kMaxOptions));
      std::set<std::string> opts;
      for (const auto& o : s.Options) {
        // The insert stands last, so only an option that passed the other tests is remembered. For
        // a, a, b the second a fails the insert and is the one reported.
        if (o.empty() || RuneCount(o) > kMaxOption || !PlainText(o) || !opts.insert(o).second) {
          add(fmt::format("option {} must be unique, non-empty, and at most {} characters", Quote(o), kMaxOption));
        }
      }
      if (s.Default) {
        // A default that is not a string gives a null pointer here and ends in the same message as
        // a string outside the options.
        const auto* d = std::get_if<std::string>(&*s.Default);
        if (!d || std::find(s.Options.begin(), s.Options.end(), *d) == s.Options.end()) {
          add("default must be one of the options");
        }
      }
    } else {
      add(fmt::format("unsupported type {} (use bool, select, or secret)", Quote(s.Type)));
    }
  }
}

// Each entry of list in order: unknown ones, then repeats of known ones.
void ValidateNames(const std::vector<std::string>& list, std::span<const std::string_view> supported,
                   const char* what, std::vector<std::string>& errs) {
  std::vector<std::string> names(supported.begin(), supported.end());
  std::set<std::string> seen;
  for (const auto& e : list) {
    // An unknown name is not remembered, so x, x gives two unknown messages. A supported name
    // given three times gives two repeat messages.
    if (std::find(supported.begin(), supported.end(), e) == supported.end()) {
      errs.push_back(fmt::format("unknown {} {} (supported: {})", what, Quote(e), Join(names, ", ")));
    } else if (!seen.insert(e).second) {
      errs.push_back(fmt::format("{} {} is listed twice", what, Quote(e)));
    }
  }
}

// Validate accepts just the names in these two arrays, so a new event or capability must be added
// here before a manifest may list it.
constexpr std::string_view kEvents[] = {kEventMessageReceived};
constexpr std::string_view kCapabilities[] = {kCapReportRun, kCapPluginTest};

}  // namespace

// Stops at the first character of the Unicode categories control, format, line separator or
// paragraph separator. Format characters include the zero-width space and the marks that reverse
// text direction, and also the zero-width joiner, so emoji joined with it are refused.
bool hasHiddenRunes(std::string_view s) {
  while (!s.empty()) {
    auto [cp, n] = DecodeRune(s);
    s.remove_prefix(n);
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
      case UTF8PROC_CATEGORY_CC:
      case UTF8PROC_CATEGORY_CF:
      case UTF8PROC_CATEGORY_ZL:
      case UTF8PROC_CATEGORY_ZP:
        return true;
      default:
        break;
    }
  }
  return false;
}

// The order is that of the flag table, whatever order the manifest used.
std::vector<std::string> Permissions::Names() const {
  std::vector<std::string> out;
  for (const auto& f : kPermissionFlags) {
    if (this->*f.Field) out.emplace_back(f.Label);
  }
  return out;
}

// Asking for network and body with only network granted gives "body". An empty list means the
// grant covers the request; flags granted but not asked for do not show.
std::vector<std::string> Permissions::Beyond(const Permissions& granted) const {
  std::vector<std::string> out;
  for (const auto& f : kPermissionFlags) {
    if (this->*f.Field && !(granted.*f.Field)) out.emplace_back(f.Label);
  }
  return out;
}

std::vector<std::string> Permissions::Keys() const {
  std::vector<std::string> out;
  for (const auto& f : kPermissionFlags) {
    if (this->*f.Field) out.emplace_back(f.Key);
  }
  return out;
}

// Walks the table and not the input, so strings that are no key are ignored and repeats make no
// difference. It reads back what Keys wrote.
Permissions Permissions::FromKeys(const std::vector<std::string>& keys) {
  Permissions p;
  for (const auto& f : kPermissionFlags) {
    if (std::find(keys.begin(), keys.end(), f.Key) != keys.end()) p.*f.Field = true;
  }
  return p;
}

Status ValidateID(std::string_view id) {
  // The emptiness test must come before id[0]. The allowed characters exclude dots and slashes, so
  // the id is a single path element when loadPluginDir uses it as the name of the data folder.
  bool ok = !id.empty() && id.size() <= 64 && LowerDigit(id[0]) &&
            std::all_of(id.begin(), id.end(), [](char c) { return LowerDigit(c) || c == '-' || c == '_'; });
  if (ok) return Ok();
  return Fail(fmt::format(
      "plugin id {} must be 1-64 characters of a-z, 0-9, '-' or '_', starting with a letter or digit", Quote(id)));
}

// Gathers the broken rules instead of stopping at the first, so one load shows the author the
// whole list.
Status Manifest::Validate() const {
  std::vector<std::string> errs;
  if (ID.empty()) {
    errs.emplace_back("id is required");
  } else if (auto st = ValidateID(ID); !st) {
    errs.push_back(st.error().text());
  }
  if (TrimSpace(Name).empty()) errs.emplace_back("name is required");
  if (API != kAPIVersion) {
    errs.push_back(fmt::format("unsupported api version {} (this LarkPost supports {})", API, kAPIVersion));
  }
  if (RuneCount(Description) > kMaxDescription || !PlainText(Description)) {
    errs.push_back(fmt::format("description must be at most {} characters of plain text", kMaxDescription));
  }
  // An empty homepage passes. The search for blanks is needed because a space counts as plain
  // text.
  if (!Homepage.empty() && (!Homepage.starts_with("https://") || Homepage.size() > kMaxHomepage ||
                            !PlainText(Homepage) || Homepage.find_first_of(" \t") != std::string::npos)) {
    errs.emplace_back("homepage must be an https:// URL of at most 200 characters");
  }
  // This looks at the wording of the path; whether the file exists and can be run is checked when
  // the directory is loaded.
  if (Command.empty()) {
    errs.emplace_back("command is required");
  } else if (!LexicallyLocal(Command)) {
    errs.push_back(fmt::format("command {} must be a relative path inside the plugin directory", Quote(Command)));
  }
  ValidateNames(Events, kEvents, "event", errs);
  if (Timeout < 0 || Timeout > kMaxTimeout) {
    errs.push_back(fmt::format("timeout must be between 0 and {} seconds", kMaxTimeout));
  }
  ValidateNames(Capabilities, kCapabilities, "capability", errs);
  const std::tuple<const char*, int64_t, int64_t> limits[] = {
      {"memory_mb", Limits.MemoryMB, kLimitCeilings.MemoryMB},
      {"processes", Limits.Processes, kLimitCeilings.Processes},
      {"cpu_seconds", Limits.CPUSeconds, kLimitCeilings.CPUSeconds},
      {"file_size_mb", Limits.FileSizeMB, kLimitCeilings.FileSizeMB},
  };
  for (const auto& [key, value, ceiling] : limits) {
    // Zero passes and later means the default, see EffectiveLimits. The ceiling itself is allowed.
    if (value < 0 || value > ceiling) errs.push_back(fmt::format("limits.{} must be between 0 and {}", key, ceiling));
  }
  ValidateSettings(Settings, errs);
  if (errs.empty()) return Ok();
  std::string joined = Join(errs, "\n");
  // The outer text carries the prefix and the cause holds the bare list, one problem per line.
  return Fail(Error("invalid manifest: " + joined, Error(joined)));
}

bool Manifest::WantsEvent(std::string_view event) const {
  return std::find(Events.begin(), Events.end(), event) != Events.end();
}

bool Manifest::HasCapability(std::string_view cap) const {
  return std::find(Capabilities.begin(), Capabilities.end(), cap) != Capabilities.end();
}

// Gives a copy of the first match; in a validated manifest keys are unique, so there is no second
// one.
std::optional<SettingSpec> Manifest::Setting(std::string_view key) const {
  for (const auto& s : Settings) {
    if (s.Key == key) return s;
  }
  return std::nullopt;
}

Result<Manifest> ParseManifest(std::string_view data) {
  toml::table root;
  // The parser throws on bad syntax, and the exception is turned into an error result here so that
  // callers handle one kind of failure.
  try {
    root = toml::parse(data);
  } catch (const toml::parse_error& e) {
    return Fail(Error(fmt::format("parse manifest: toml: line {}, column {}: {}", e.source().begin.line,
                                  e.source().begin.column, e.description())));
  }
  Manifest m;
  Decoder d;
  if (auto st = d.Top(root, m); !st) return FailWrap("parse manifest", st.error());
  // Comes before Validate, so a misspelt nmae is reported as an unknown key and not as a missing
  // name.
  if (!d.Unknown.empty()) {
    // unique removes neighbours only, so the list has to be sorted first: b, a, b becomes a, b, b
    // and then a, b.
    std::sort(d.Unknown.begin(), d.Unknown.end());
    d.Unknown.erase(std::unique(d.Unknown.begin(), d.Unknown.end()), d.Unknown.end());
    return Fail("manifest has unknown keys: " + Join(d.Unknown, ", "));
  }
  LP_TRY(m.Validate());
  return m;
}

Result<Manifest> LoadManifest(const std::string& path) {
  // Never more than the cap is read, whatever the file's size.
  LP_ASSIGN(std::string data, ReadFileUpTo(path, kMaxManifestBytes + 1));
  // The read allows one byte more than the cap. A file of exactly the cap therefore passes, and
  // one extra byte is enough to tell that a file is too large without reading the rest.
  if (data.size() > kMaxManifestBytes) {
    return Fail(fmt::format("{} is larger than {} KiB", kManifestName, kMaxManifestBytes >> 10));
  }
  return ParseManifest(data);
}

Limits EffectiveLimits(const Limits& asked) {
  // With a default of 10 and a ceiling of 100, a wish of 0 gives 10, 50 gives 50 and 500 gives
  // 100. The upper bound matters for limits that did not go through Validate.
  auto pick = [](int64_t want, int64_t def, int64_t ceiling) { return want <= 0 ? def : std::min(want, ceiling); };
  // The values are matched to the members by position, so this order must follow the declaration
  // of Limits.
  return {pick(asked.MemoryMB, kDefaultLimits.MemoryMB, kLimitCeilings.MemoryMB),
          pick(asked.Processes, kDefaultLimits.Processes, kLimitCeilings.Processes),
          pick(asked.CPUSeconds, kDefaultLimits.CPUSeconds, kLimitCeilings.CPUSeconds),
          pick(asked.FileSizeMB, kDefaultLimits.FileSizeMB, kLimitCeilings.FileSizeMB)};
}

// A bool always has a value, false at the latest. A select falls back to its first option, and
// without options it has none, like a secret or an unknown type.
std::optional<SettingValue> SettingSpec::DefaultValue() const {
  if (Type == "bool") {
    if (Default) {
      if (const auto* b = std::get_if<bool>(&*Default)) return SettingValue(*b);
    }
    return SettingValue(false);
  }
  if (Type == "select") {
    if (Default) {
      if (const auto* s = std::get_if<std::string>(&*Default)) return SettingValue(*s);
    }
    if (!Options.empty()) return SettingValue(Options.front());
  }
  return std::nullopt;
}

// A stored value counts only while it still fits the spec. If the options are now a and b with
// default b, a stored c resolves to b.
std::optional<SettingValue> SettingSpec::Resolve(const std::optional<SettingValue>& stored) const {
  // A secret gives nothing even when a value is stored, which keeps it out of the settings map;
  // applySettings passes secrets separately.
  if (Type == "secret") return std::nullopt;
  if (stored) {
    if (Type == "bool" && std::holds_alternative<bool>(*stored)) return stored;
    if (Type == "select") {
      if (const auto* s = std::get_if<std::string>(&*stored);
          s && std::find(Options.begin(), Options.end(), *s) != Options.end()) {
        return stored;
      }
    }
  }
  return DefaultValue();
}

// Goes by the specs, so a stored value whose setting no longer exists is dropped. A null stored
// map is allowed and yields the defaults.
std::map<std::string, SettingValue> ResolveSettings(const std::vector<SettingSpec>& specs,
                                                    const std::map<std::string, SettingValue>* stored) {
  std::map<std::string, SettingValue> out;
  for (const auto& s : specs) {
    if (s.Type == "secret") continue;
    std::optional<SettingValue> v;
    if (stored) {
      if (auto it = stored->find(s.Key); it != stored->end()) v = it->second;
    }
    // An unknown type resolves to nothing; the map still names the key only
    // for the kinds a plugin can receive.
    if (auto r = s.Resolve(v)) out[s.Key] = *r;
  }
  return out;
}

}  // namespace lp::plugin
