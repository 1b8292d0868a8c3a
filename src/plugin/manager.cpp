/*
 * Scans a directory for plugins, keeps the usable ones in a Manager and sends requests to them.
 * Discover fills the registry once; later lookups hand out copies stamped with the current grants.
 * Call, Ping and Test look a plugin up and end in callTimeout, which builds the request, resolves
 * the settings and turns a refusal into an error. Two things change after discovery, the grants
 * and the slot semaphores, and they are guarded apart from each other.
 */
#include "plugin/manager.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>

#include "base/fs.h"
#include "base/gotext.h"
#include "plugin/json.h"
#include "plugin/internal/semaphore.h"

namespace lp::plugin {

namespace {


constexpr int kGlobalSlots = 3;

Result<std::string> AbsPath(const std::string& p) {
  if (!p.empty() && p.front() == '/') return CleanPath(p);
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return Fail(SysError("getwd", "", errno));
  return CleanPath(std::string(buf) + "/" + p);
}

Result<std::string> RealPath(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return Fail(SysError("lstat", p, errno));
  std::string out(r);
  std::free(r);
  return out;
}

// The shared loader of a plugin directory.
Result<Plugin> loadPluginDir(const std::string& dir) {
  auto m = LoadManifest(JoinPath(dir, kManifestName));
  if (!m) {
    if (m.error().Is(kNotExist)) return Fail(fmt::format("missing {}", kManifestName));
    return Fail(m.error());
  }
  LP_ASSIGN(std::string abs, AbsPath(dir));
  Plugin p;
  p.Manifest = std::move(*m);
  p.Dir = abs;
  p.Executable = CleanPath(abs + "/" + p.Manifest.Command);
  // For /x/plugins/foo with id bar this is /x/plugins/.data/bar: named by id, beside the plugin,
  // and not created here.
  p.DataDir = JoinPath(JoinPath(DirName(abs), kDataDirName), p.Manifest.ID);
  const std::string cmd = Quote(p.Manifest.Command);
  struct stat st;
  if (::stat(p.Executable.c_str(), &st) != 0) {
    Error cause = SysError("stat", p.Executable, errno);
    return Fail(Error(fmt::format("command {}: {}", cmd, cause.text()), cause));
  }
  if (!S_ISREG(st.st_mode)) return Fail(fmt::format("command {} is not a regular file", cmd));
  // One execute bit of the three is enough; whether this user holds it is not asked.
  if ((st.st_mode & 0111) == 0) return Fail(fmt::format("command {} is not executable", cmd));
  return p;
}

// A failing stat counts as no directory, so Discover passes over a dangling link without an entry
// in errs_.
bool IsDirFollowingLinks(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string DiscoveryError::Text() const { return fmt::format("plugin {}: {}", BaseName(Dir), Err.text()); }

Error UnknownPlugin(std::string_view id) {
  return Error(ErrUnknownPlugin, fmt::format("{} {}", ErrUnknownPlugin.Text, Quote(id)));
}

Error NotDeclared(std::string_view id, std::string_view what) {
  return Error(ErrPermissionDenied,
               fmt::format("plugin {}: {}: {} is not declared", Quote(id), ErrPermissionDenied.Text, what));
}

// What this slot holds is given back before the other's is taken over. The moved-from pointers are
// empty, so the other's destructor releases nothing.
Slot& Slot::operator=(Slot&& o) noexcept {
  if (this != &o) {
    Release();
    global_ = std::move(o.global_);
    own_ = std::move(o.own_);
  }
  return *this;
}

// The resets make a second call do nothing, as when the destructor follows an explicit Release.
void Slot::Release() {
  if (global_) global_->Release();
  if (own_) own_->Release();
  global_.reset();
  own_.reset();
}

std::pair<std::shared_ptr<Manager>, Status> Discover(const std::string& dir) {
  auto m = std::make_shared<Manager>();
  m->dir_ = dir;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    int e = errno;
    if (e == ENOENT) return {m, Ok()};
    return {m, FailWrap("read plugin directory", SysError("open", dir, e))};
  }
  std::vector<std::string> names;
  while (struct dirent* ent = ::readdir(d)) names.emplace_back(ent->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());

  std::vector<Plugin> candidates;
  for (const auto& name : names) {
    if (name.empty() || name.front() == '.') continue;
    std::string path = JoinPath(dir, name);
    if (!IsDirFollowingLinks(path)) continue;
    auto p = loadPluginDir(path);
    if (!p) {
      m->errs_.push_back({path, p.error()});
      continue;
    }
    candidates.push_back(std::move(*p));
  }
  // Ids are counted before registering, so no holder of a shared id wins. With ids a, a, b the
  // counts are 2 and 1: b is registered at index 0 and both a folders go to errs_.
  std::map<std::string, int> holders;
  for (const auto& c : candidates) ++holders[c.Manifest.ID];
  for (auto& c : candidates) {
    int n = holders[c.Manifest.ID];
    if (n == 1) {
      // size() is the index the plugin gets from the push_back below, so the order of these two
      // steps matters.
      m->byID_[c.Manifest.ID] = m->plugins_.size();
      m->plugins_.push_back(std::move(c));
    } else {
      m->errs_.push_back(
          {c.Dir, Error(fmt::format("duplicate plugin id {} (used by {} plugins)", Quote(c.Manifest.ID), n))});
    }
  }
  return {m, Ok()};
}

Result<Plugin> LoadPlugin(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(SysError("stat", path, errno));
  std::string dir = path;
  if (!S_ISDIR(st.st_mode)) {
    if (BaseName(path) != kManifestName) {
      return Fail(fmt::format("plugin path {} is neither a directory nor {}", Quote(path), kManifestName));
    }
    dir = DirName(path);
  }
  LP_ASSIGN(Plugin p, loadPluginDir(dir));
  // Both paths are resolved, since the plugin directory may itself be reached through a link. The
  // returned Plugin keeps the unresolved ones.
  LP_ASSIGN_WRAP(std::string real_dir, RealPath(p.Dir), "resolve plugin directory");
  const std::string cmd = Quote(p.Manifest.Command);
  auto real_exe = RealPath(p.Executable);
  if (!real_exe) return Fail(Error(fmt::format("command {}: {}", cmd, real_exe.error().text()), real_exe.error()));
  // The closing slash stops /p/foobar/run from passing as inside /p/foo; for the root a second
  // slash would match nothing.
  std::string base = real_dir == "/" ? "/" : real_dir + "/";
  if (!real_exe->starts_with(base) || *real_exe == real_dir) {
    return Fail(fmt::format("command {} resolves outside the plugin directory", cmd));
  }
  return p;
}

// The registry is fixed after Discover, so the lookup needs no lock; the lock covers grants_,
// which withGrant reads.
std::optional<Plugin> Manager::PluginByID(std::string_view id) const {
  auto it = byID_.find(id);
  if (it == byID_.end()) return std::nullopt;
  std::lock_guard lock(grantsMu_);
  return withGrant(plugins_[it->second]);
}

void Manager::SetGrants(std::map<std::string, Permissions, std::less<>> granted) {
  std::lock_guard lock(grantsMu_);
  grants_ = std::move(granted);
}

// The first Grant starts a record, and from then on plugins absent from it count as having
// accepted nothing.
void Manager::Grant(std::string_view id, const Permissions& accepted) {
  std::lock_guard lock(grantsMu_);
  if (!grants_) grants_.emplace();
  (*grants_)[std::string(id)] = accepted;
}

// Must not lock grantsMu_ itself: its callers hold it and the mutex is not recursive. Without a
// record Granted stays as loaded.
Plugin Manager::withGrant(const Plugin& p) const {
  Plugin out = p;
  if (grants_) {
    auto it = grants_->find(p.Manifest.ID);
    out.Granted = it == grants_->end() ? Permissions{} : it->second;
  }
  return out;
}

std::vector<Plugin> Manager::Plugins() const {
  std::lock_guard lock(grantsMu_);
  std::vector<Plugin> out;
  out.reserve(plugins_.size());
  for (const auto& p : plugins_) out.push_back(withGrant(p));
  return out;
}

std::chrono::nanoseconds Manager::timeout() const {
  return Timeout > std::chrono::nanoseconds::zero() ? Timeout : std::chrono::nanoseconds(kDefaultCallTimeout);
}

// The own slot comes first so that calls queued behind a busy plugin hold no global place. With
// three calls to one plugin, one takes a global place and two wait without, leaving two places for
// others.
Result<Slot> Manager::acquire(const Context& ctx, std::string_view id) const {
  std::call_once(slotsOnce_, [this] { global_ = std::make_shared<internal::Semaphore>(kGlobalSlots); });
  std::shared_ptr<internal::Semaphore> own;
  {
    std::lock_guard lock(slotsMu_);
    auto& s = perPlugin_[std::string(id)];
    if (!s) s = std::make_shared<internal::Semaphore>(1);
    own = s;
  }
  // The wait happens outside slotsMu_, otherwise one busy plugin would hold up acquire for the
  // others.
  LP_TRY(own->Acquire(ctx));
  // No Slot exists yet to give the own semaphore back, so a failed wait must do it here or the
  // plugin stays blocked.
  if (auto st = global_->Acquire(ctx); !st) {
    own->Release();
    return Fail(st.error());
  }
  Slot slot;
  slot.own_ = std::move(own);
  slot.global_ = global_;
  return slot;
}

Secrets Manager::applySettings(Request& req, const Manifest& m) const {
  Secrets secrets;
  if (m.Settings.empty()) return secrets;
  std::map<std::string, SettingValue> stored;
  if (Settings) stored = Settings->StoredSettings(m.ID);
  req.Settings = ResolveSettings(m.Settings, &stored);
  if (!Settings) return secrets;
  for (const auto& s : m.Settings) {
    if (s.Type != "secret") continue;
    auto v = Settings->Secret(m.ID, s.Key);
    // A failed lookup, no value and an empty value alike leave the key out, and the call goes on.
    if (v && *v && !(*v)->empty()) secrets[s.Key] = **v;
  }
  return secrets;
}

Result<Response> Manager::callTimeout(const Context& ctx, std::string_view method, std::string_view data,
                                      std::chrono::nanoseconds limit, const Plugin& p) const {
  LP_ASSIGN(Request req, NewRequest(method, data));
  Secrets secrets = applySettings(req, p.Manifest);
  LP_ASSIGN(Response resp, invoke(ctx, limit, secrets, p, req));
  if (resp.OK) return resp;
  PluginError pe = resp.Error.value_or(PluginError{});
  Error cause(pe.Text());
  cause.WithDetail(pe);
  Error err(fmt::format("plugin {}: {}", Quote(p.Manifest.ID), pe.Text()), cause);
  err.WithDetail(std::move(resp));
  return Fail(std::move(err));
}

Result<Response> Manager::Call(const Context& ctx, std::string_view id, std::string_view method,
                               std::string_view data) const {
  // Tested before the lookup, so a reserved method gets this error even for an unknown id.
  if (std::find(std::begin(kReservedMethods), std::end(kReservedMethods), method) != std::end(kReservedMethods)) {
    return Fail(fmt::format("plugin {}: {} must go through its permission-checked entry point", Quote(id), method));
  }
  auto p = PluginByID(id);
  if (!p) return Fail(UnknownPlugin(id));
  return callPlugin(ctx, method, data, *p);
}

// The data {"message":"hi"} gives hi; null or an object without message gives an empty string;
// blank data is an error.
Result<std::string> Manager::Ping(const Context& ctx, std::string_view id) const {
  LP_ASSIGN(Response resp, Call(ctx, id, "ping"));
  auto malformed = [&](const std::string& why) {
    return Fail(fmt::format("plugin {}: malformed ping data: {}", Quote(id), why));
  };
  std::string_view data = resp.Data;
  if (json::SkipSpace(data, 0) == data.size()) return malformed("unexpected end of JSON input");
  if (json::IsNull(data)) return std::string();
  auto ms = json::ObjectMembers(data);
  if (!ms) return malformed(ms.error().text());
  std::string msg;
  if (const auto* m = json::FindMember(*ms, "message")) {
    if (auto st = json::DecodeString(m->Raw, "PingResult.message", msg); !st) return malformed(st.error().text());
  }
  return msg;
}

// The capability name is also the method name that is sent.
Result<Response> Manager::Test(const Context& ctx, std::string_view id) const {
  auto p = PluginByID(id);
  if (!p) return Fail(UnknownPlugin(id));
  if (!p->Manifest.HasCapability(kCapPluginTest)) return Fail(NotDeclared(id, kCapPluginTest));
  return callPlugin(ctx, kCapPluginTest, {}, *p);
}

}  // namespace lp::plugin
