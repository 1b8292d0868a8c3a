#include "plugin/protocol.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "base/fs.h"
#include "base/gotext.h"
#include "base/redact.h"
#include "base/utf8.h"
#include "base/xdg.h"
#include "base/process.h"
#include "plugin/gnupg_gate.h"
#include "plugin/internal/confine.h"
#include "plugin/internal/spawn.h"
#include "plugin/json.h"

namespace lp::plugin {

namespace {

constexpr size_t kMaxStderrSuffix = 512;

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

Error Named(const Plugin& p, const Error& cause) {
  return Error(fmt::format("plugin {}: {}", Quote(p.Manifest.ID), cause.text()), cause);
}

// The failure of a run that started: its exit status, signal, or streams
// that stayed open.
Error RunFailure(const internal::SpawnResult& r) {
  if (r.GraceExpired) return Error("output streams still open 1s after the process ended");
  if (r.Signal != 0) {
    std::string name = ToLowerASCII(::strsignal(r.Signal));
    return Error("signal: " + name);
  }
  return Error(fmt::format("exit status {}", r.ExitCode));
}

// What gpg reads of its home to sign, encrypt, decrypt and verify (the
// public keyrings, the trust database and the options), copied where the
// plugin may write: its writes (locks, the trust database) land in the
// copy. Nothing else comes along: not the private keys, which only the
// agent needs (private-keys-v1.d, and secring.gpg left by GnuPG 1), not the
// revocation certificates, not the agent's own options or its ssh keys.
constexpr uint64_t kMaxGnuPGCopy = 64ULL << 20;
bool CopiedForPlugins(std::string_view name, bool keyboxd_dir) {
  if (keyboxd_dir) return name == "pubring.db";  // keyboxd's public keys
  static constexpr std::string_view kNames[] = {"pubring.kbx", "pubring.gpg", "trustdb.gpg", "tofu.db",
                                                "gpg.conf",    "common.conf", "dirmngr.conf"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}
Status CopyGnuPGHome(const std::string& from, const std::string& to) {
  LP_TRY(EnsureDir(to, 0700));
  uint64_t total = 0;
  auto copy_dir = [&](const std::string& src, const std::string& dst, bool keyboxd_dir) -> Status {
    DIR* d = ::opendir(src.c_str());
    if (!d) return Ok();  // nothing to copy
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    for (const auto& n : names) {
      if (!CopiedForPlugins(n, keyboxd_dir)) continue;
      const std::string path = JoinPath(src, n);
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      total += static_cast<uint64_t>(st.st_size);
      if (total > kMaxGnuPGCopy) return Fail("GnuPG's home is larger than a plugin's copy may be");
      LP_ASSIGN(std::string data, ReadFile(path));
      LP_TRY(WriteFileAtomic(JoinPath(dst, n), data, 0600));
    }
    return Ok();
  };
  LP_TRY(copy_dir(from, to, false));
  if (struct stat st {}; ::stat(JoinPath(from, "public-keys.d").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    LP_TRY(EnsureDir(JoinPath(to, "public-keys.d"), 0700));
    LP_TRY(copy_dir(JoinPath(from, "public-keys.d"), JoinPath(to, "public-keys.d"), true));
  }
  return Ok();
}

// GnuPG's home as a PGP plugin sees it (GNUPGHOME inside its world).
constexpr std::string_view kWorldGnuPGHome = "/gnupg";

// The GnuPG side of a PGP plugin's world: a copy of GnuPG's home made in
// `scratch` (never the home itself, never its private keys) at GNUPGHOME,
// and in it, where gpg looks for the agent when the world has no run-time
// directory, the socket of a gate of this call's own. No socket of the real
// agent, of keyboxd or of the run-time directory: every way to the agent
// goes through the gate, which ends with the call.
struct PGPParts {
  std::vector<internal::WorldBind> Binds;
  std::vector<std::string> Env;  // replaces these variables
  std::unique_ptr<GnuPGGate> Gate;
};
Result<PGPParts> PGPWorld(const std::string& scratch, const Plugin& p) {
  const std::string home = internal::GnuPGHome();
  const std::string copy = JoinPath(scratch, "gnupg");
  LP_TRY(CopyGnuPGHome(home, copy));
  PGPParts parts;
  const Permissions& granted = p.Manifest.Permissions;
  LP_ASSIGN(parts.Gate, GnuPGGate::Start({p.Manifest.ID, BaseName(p.Dir), granted.MessageCompose, granted.MessageRaw},
                                         home, scratch));
  const std::string inside(kWorldGnuPGHome);
  parts.Binds.push_back({copy, inside, true});
  parts.Binds.push_back({parts.Gate->SocketPath(), inside + "/S.gpg-agent", false});
  parts.Env.push_back("GNUPGHOME=" + inside);
  return parts;
}

// Sets NAME=value in env, replacing what was there.
void SetEnv(std::vector<std::string>& env, const std::string& entry) {
  const std::string name = entry.substr(0, entry.find('=') + 1);
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
  env.push_back(entry);
}

Result<PluginError> DecodeError(std::string_view raw) {
  PluginError e;
  LP_ASSIGN(auto ms, json::ObjectMembers(raw));
  for (const auto& m : ms) {
    if (EqualFoldASCII(m.Name, "code")) LP_TRY(json::DecodeString(m.Raw, "Error.code", e.Code));
    else if (EqualFoldASCII(m.Name, "message")) LP_TRY(json::DecodeString(m.Raw, "Error.message", e.Message));
  }
  return e;
}

Status DecodeInto(std::string_view raw, Response& r) {
  if (json::IsNull(raw)) return Ok();
  LP_ASSIGN(auto ms, json::ObjectMembers(raw));
  for (const auto& m : ms) {
    const std::string& n = m.Name;
    if (EqualFoldASCII(n, "api")) {
      LP_TRY(json::DecodeInt(m.Raw, "Response.api", r.API));
    } else if (EqualFoldASCII(n, "type")) {
      LP_TRY(json::DecodeString(m.Raw, "Response.type", r.Type));
    } else if (EqualFoldASCII(n, "request_id")) {
      LP_TRY(json::DecodeString(m.Raw, "Response.request_id", r.RequestID));
    } else if (EqualFoldASCII(n, "ok")) {
      LP_TRY(json::DecodeBool(m.Raw, "Response.ok", r.OK));
    } else if (EqualFoldASCII(n, "data")) {
      r.Data = std::string(m.Raw);
    } else if (EqualFoldASCII(n, "error")) {
      if (json::IsNull(m.Raw)) {
        r.Error.reset();
      } else {
        if (json::KindOf(m.Raw) != "object") {
          return Fail(fmt::format("json: cannot decode {} into Response.error of type Error", json::KindOf(m.Raw)));
        }
        LP_ASSIGN(r.Error, DecodeError(m.Raw));
      }
    }
  }
  return Ok();
}

}  // namespace

Status Request::validate() const {
  if (API != kAPIVersion) return Fail(fmt::format("request api {}, want {}", API, kAPIVersion));
  if (Type != "request") return Fail(fmt::format("request type {}, want {}", Quote(Type), Quote("request")));
  if (RequestID.empty()) return Fail("request id is required");
  if (Method.empty()) return Fail("request method is required");
  return Ok();
}

Result<std::string> Request::Encode() const {
  using json::AppendQuoted;
  std::string out = fmt::format("{{\"api\":{},\"type\":", API);
  AppendQuoted(out, Type);
  out += ",\"request_id\":";
  AppendQuoted(out, RequestID);
  out += ",\"method\":";
  AppendQuoted(out, Method);
  if (Settings && !Settings->empty()) {
    out += ",\"settings\":{";
    bool first = true;
    for (const auto& [k, v] : *Settings) {
      if (!first) out += ',';
      first = false;
      AppendQuoted(out, k);
      out += ':';
      if (const auto* b = std::get_if<bool>(&v)) out += *b ? "true" : "false";
      else AppendQuoted(out, std::get<std::string>(v));
    }
    out += '}';
  }
  if (!Data.empty()) {
    LP_ASSIGN_WRAP(std::string data, json::Compact(Data), "data is not valid JSON");
    out += ",\"data\":";
    out += data;
  }
  out += '}';
  return out;
}

Result<Request> NewRequest(std::string_view method, std::string_view data) {
  unsigned char id[12];
  if (RAND_bytes(id, sizeof id) != 1) return Fail("generate request id: the random source failed");
  Request r;
  r.RequestID.reserve(24);
  for (unsigned char b : id) r.RequestID += fmt::format("{:02x}", b);
  r.Method = std::string(method);
  r.Data = std::string(data);
  return r;
}

Result<Response> decodeResponse(std::string_view out, const Request& req) {
  size_t start = json::SkipSpace(out, 0);
  if (start == out.size()) return Fail("plugin wrote no response");
  LP_ASSIGN_WRAP(size_t end, json::SkipValue(out, start), "malformed response");
  Response r;
  LP_TRY_WRAP(DecodeInto(out.substr(start, end - start), r), "malformed response");
  if (json::SkipSpace(out, end) != out.size()) {
    return Fail("malformed response: unexpected data after the response");
  }
  if (r.API != kAPIVersion) return Fail(fmt::format("response api {}, want {}", r.API, kAPIVersion));
  if (r.Type != "response") return Fail(fmt::format("response type {}, want {}", Quote(r.Type), Quote("response")));
  if (r.RequestID != req.RequestID) {
    return Fail(fmt::format("response request_id {} does not match request {}", Quote(r.RequestID),
                            Quote(req.RequestID)));
  }
  if (r.OK && r.Error) return Fail("response has ok=true and an error");
  if (!r.OK && !r.Error) return Fail("response has ok=false and no error");
  return r;
}

std::string redactSecrets(std::string_view data, const Secrets& secrets) {
  SecretForms forms;
  for (const auto& [k, v] : secrets) {
    if (RuneCount(v) >= kMinSecretLength) forms.Add(v);
  }
  return forms.Mask(data, kRedacted);
}

void CappedBuffer::Write(std::string_view p) {
  size_t room = Buf.size() < Max ? Max - Buf.size() : 0;
  if (p.size() > room) Truncated = true;
  Buf.append(p.substr(0, std::min(room, p.size())));
}

std::string stderrSuffix(const CappedBuffer& err) {
  std::string text;
  std::string_view s = err.Buf;
  while (!s.empty()) {
    auto [cp, n] = DecodeRune(s);
    s.remove_prefix(n);
    if (cp == '\n' || cp == '\t') {
      text += ' ';
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      continue;
    } else {
      AppendRune(text, cp);
    }
  }
  text = TrimSpace(text);
  if (text.empty()) return "";
  if (text.size() > kMaxStderrSuffix) text = std::string(TruncateBytes(text, kMaxStderrSuffix)) + "…";
  return ": stderr: " + text;
}

Enforcement PluginEnforcement(const Permissions& granted) {
  const bool pgp = granted.MessageRaw || granted.MessageCompose;
  SandboxSupport s = internal::ProbeWorld(pgp && granted.Network);
  Enforcement e;
  if (!s.World) {
    e.Reason = s.WorldReason;
  } else if (pgp && granted.Network && !s.AbstractScope) {
    e.Reason = s.ScopeReason;
  } else {
    e.Runs = true;
  }
  if (!e.Runs) return e;
  const std::pair<bool, const char*> held[] = {
      {granted.MessageMetadata, "message_metadata"},   {granted.MessageBody, "message_body"},
      {granted.Network, "network"},                    {granted.Annotations, "annotations"},
      {granted.MessageRaw, "message_raw"},             {granted.MessageCompose, "message_compose"},
      {granted.MessagesQuery, "messages_query"},       {granted.ThreadsQuery, "threads_query"},
      {granted.AnnotationsQuery, "annotations_query"}, {granted.AnalyticsRead, "analytics_read"},
  };
  for (const auto& [on, key] : held) {
    if (!on) e.Enforced.emplace_back(key);
  }
  return e;
}

std::vector<std::string> Enforcement::Notes() const {
  if (Runs) return {};
  return {"Not run: its sandbox cannot be made on this machine (" + Reason + ")"};
}

std::vector<std::string> pluginEnv(const Permissions& granted, const Secrets& secrets,
                                   const std::optional<std::string>& tmpdir, const std::string& data_dir) {
  static constexpr const char* kAlways[] = {"PATH", "HOME", "USER", "LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES",
                                            "TMPDIR", "TZ"};
  // Where gpg finds its home (a copy, with the gate to the agent in it).
  // The agent's prompt takes the client's display from the gate, so no
  // plugin needs the graphical session or the runtime directory.
  static constexpr const char* kPGPOnly[] = {"GNUPGHOME"};
  std::vector<std::string> env;
  auto pass = [&](const char* name) {
    if (tmpdir && std::string_view(name) == "TMPDIR") env.push_back("TMPDIR=" + *tmpdir);
    else if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  };
  for (const char* n : kAlways) pass(n);
  if (granted.MessageRaw || granted.MessageCompose) {
    for (const char* n : kPGPOnly) pass(n);
  }
  if (!data_dir.empty()) env.push_back(std::string(kDataDirVariable) + "=" + data_dir);
  for (const auto& [k, v] : secrets) env.push_back("LARKPOST_SECRET_" + Upper(k) + "=" + v);
  return env;
}

Result<Response> invoke(const Context& ctx, std::chrono::nanoseconds timeout, const Secrets& secrets,
                        const Plugin& p, const Request& req) {
  const std::string id = Quote(p.Manifest.ID);
  if (auto st = req.validate(); !st) return Fail(Named(p, st.error()));
  for (const auto& [k, v] : secrets) {
    if (!v.empty() && RuneCount(v) < kMinSecretLength) {
      return Fail(fmt::format("plugin {}: secret {} is too short to redact; re-enter it with at least {} characters",
                              id, Quote(k), kMinSecretLength));
    }
  }
  if (p.Granted) {
    if (auto more = p.Manifest.Permissions.Beyond(*p.Granted); !more.empty()) {
      return Fail(Error(ErrNotAccepted, fmt::format("plugin {} asks for permissions you have not accepted ({}); "
                                                    "review them in the plugin list",
                                                    id, Join(more, ", "))));
    }
  }
  auto line = req.Encode();
  if (!line) return Fail(Named(p, Error::Wrap("encode request", line.error())));
  if (auto e = ctx.Err()) return Fail(Named(p, *e));

  auto failed = [&](const Error& cause) {
    return Fail(Error(fmt::format("plugin {} failed: {}", id, cause.text()), cause));
  };
  const Permissions& granted = p.Manifest.Permissions;
  // Decided before anything starts: a plugin whose world cannot be made
  // here does not run.
  if (Enforcement e = PluginEnforcement(granted); !e.Runs) {
    return Fail(fmt::format("plugin {}: not run: its sandbox cannot be made on this machine: {}", id, e.Reason));
  }
  if (!p.DataDir.empty()) {
    if (auto st = EnsureDir(p.DataDir, 0700); !st) return failed(st.error());
  }
  const bool pgp = granted.MessageRaw || granted.MessageCompose;
  const Limits limits = EffectiveLimits(p.Manifest.Limits);
  Context run = ctx.WithTimeout(std::chrono::duration_cast<Context::Clock::duration>(timeout));
  internal::SpawnSpec spec;
  internal::WorldSpec& world = spec.World;
  world.Network = granted.Network;
  // Unix sockets reach only the world's own, and the GnuPG agent's for a
  // PGP plugin; with the host's network (and its abstract sockets) a PGP
  // plugin is held off those by Landlock's scope.
  world.UnixSockets = pgp || !granted.Network;
  world.ScopeAbstract = pgp && granted.Network;
  world.PluginDir = internal::Canonical(p.Dir);
  world.Workdir = world.PluginDir;
  if (!p.DataDir.empty()) world.DataDir = internal::Canonical(p.DataDir);
  // The private /tmp is memory: its size comes out of the memory limit.
  // (At least 1 MiB: a tmpfs of size 0 would have no bound at all.)
  world.TmpBytes = std::max<int64_t>(1, std::min(limits.FileSizeMB, limits.MemoryMB / 4)) << 20;
  spec.Exe = p.Executable.starts_with(p.Dir + "/") ? world.PluginDir + p.Executable.substr(p.Dir.size())
                                                   : internal::Canonical(p.Executable);
  std::vector<std::string> env = pluginEnv(granted, secrets, std::string("/tmp"), world.DataDir);
  SetEnv(env, "HOME=" + (world.DataDir.empty() ? std::string("/tmp") : world.DataDir));
  ScratchDir scratch;  // what the world's GnuPG home is made from, gone with the call
  std::unique_ptr<GnuPGGate> gate;  // the agent's gate, stopped once the plugin's processes have ended
  if (pgp) {
    if (auto st = scratch.Make(TempDir(), "larkpost-plugin-"); !st) return failed(st.error());
    auto parts = PGPWorld(scratch.path(), p);
    if (!parts) return failed(parts.error());
    world.Binds = std::move(parts->Binds);
    for (const auto& e : parts->Env) SetEnv(env, e);
    gate = std::move(parts->Gate);
  }
  world.Env = std::move(env);
  spec.StdinData = *line + "\n";
  spec.Bounds = limits;
  auto res = internal::Spawn(run, spec);
  if (!res) return failed(res.error());
  if (!res->ExecFailure.empty()) return failed(Error(res->ExecFailure));
  if (!res->WorldFailure.empty()) {
    return Fail(fmt::format("plugin {}: not run: its sandbox could not be made: {}", id,
                            redactSecrets(res->WorldFailure, secrets)));
  }

  res->Out.Buf = redactSecrets(res->Out.Buf, secrets);
  res->Err.Buf = redactSecrets(res->Err.Buf, secrets);
  std::string suffix = stderrSuffix(res->Err);

  if (res->ContextEnded) {
    auto why = run.Err().value_or(Error(kCanceled));
    if (why.Is(kDeadlineExceeded)) {
      return Fail(fmt::format("plugin {} timed out after {}{}", id, FormatDuration(timeout), suffix));
    }
    return Fail(Named(p, why));
  }
  using Over = internal::SpawnResult::Over;
  if (res->LimitHit == Over::Memory) {
    return Fail(fmt::format("plugin {} went over its memory limit of {} MiB and was stopped{}", id, limits.MemoryMB,
                            suffix));
  }
  if (res->LimitHit == Over::Processes) {
    return Fail(fmt::format("plugin {} ran more than {} processes at once and was stopped{}", id, limits.Processes,
                            suffix));
  }
  if (res->Signal == SIGXCPU) {
    return Fail(fmt::format("plugin {} went over its CPU time limit of {}s{}", id, limits.CPUSeconds, suffix));
  }
  if (res->Signal == SIGXFSZ) {
    return Fail(fmt::format("plugin {} wrote a file larger than its limit of {} MiB{}", id, limits.FileSizeMB,
                            suffix));
  }
  if (res->GraceExpired || res->ExitCode != 0) {
    Error cause = RunFailure(*res);
    // What the gate kept from the agent may be why (a plugin's author
    // learns it here).
    std::string refused;
    if (gate) {
      std::vector<std::string> what = gate->Refused();
      std::sort(what.begin(), what.end());
      what.erase(std::unique(what.begin(), what.end()), what.end());
      if (!what.empty()) refused = " (the GnuPG gate refused " + Join(what, ", ") + ")";
    }
    return Fail(Error(fmt::format("plugin {} failed: {}{}{}", id, cause.text(), refused, suffix), cause));
  }
  if (res->Out.Truncated) return Fail(fmt::format("plugin {}: response exceeds {} bytes", id, kMaxStdout));
  auto resp = decodeResponse(res->Out.Buf, req);
  if (!resp) return Fail(Named(p, resp.error()));
  return resp;
}

}  // namespace lp::plugin
