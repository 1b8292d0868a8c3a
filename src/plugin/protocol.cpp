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

#include "base/fs.h"
#include "base/gotext.h"
#include "base/utf8.h"
#include "base/xdg.h"
#include "plugin/gnupg_gate.h"
#include "plugin/internal/confine.h"
#include "plugin/json.h"
#include "plugin/internal/spawn.h"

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

// What gpg reads of its home, copied where the plugin may write: its
// writes (locks, the trust database, the random seed) land in the copy,
// and the private keys, which only the agent needs, stay behind.
constexpr uint64_t kMaxGnuPGCopy = 64ULL << 20;
Status CopyGnuPGHome(const std::string& from, const std::string& to) {
  LP_TRY(EnsureDir(to, 0700));
  uint64_t total = 0;
  auto copy_dir = [&](const std::string& src, const std::string& dst) -> Status {
    DIR* d = ::opendir(src.c_str());
    if (!d) return Ok();  // nothing to copy
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    for (const auto& n : names) {
      if (n.starts_with(".") || n.starts_with("S.") || n.ends_with(".lock")) continue;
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
  LP_TRY(copy_dir(from, to));
  if (struct stat st {}; ::stat(JoinPath(from, "public-keys.d").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    LP_TRY(EnsureDir(JoinPath(to, "public-keys.d"), 0700));
    LP_TRY(copy_dir(JoinPath(from, "public-keys.d"), JoinPath(to, "public-keys.d")));
  }
  return Ok();
}

// What a PGP plugin's world holds of GnuPG, as (source, target) binds: its
// copy of the home's public parts at the home's own path, and the gate's
// socket where gpg looks for the agent in that home. No socket of the real
// agent, of keyboxd or of the runtime directory (where gpg would look first
// were it there): every way to the agent goes through the gate.
std::vector<std::pair<std::string, std::string>> PGPWorld(const std::string& copy, const std::string& gate_socket) {
  const std::string home = internal::GnuPGHome();
  return {{copy, home}, {gate_socket, JoinPath(home, "S.gpg-agent")}};
}

// The binds of a PGP plugin's own root: every path its rules allow but
// GnuPG's home, then what PGPWorld gives it.
std::vector<std::pair<std::string, std::string>> PGPRootBinds(const internal::ConfineSpec& spec,
                                                              const std::string& copy,
                                                              const std::string& gate_socket) {
  const std::string home = internal::GnuPGHome();
  char real[PATH_MAX];
  const std::string real_home = ::realpath(home.c_str(), real) ? std::string(real) : home;
  std::vector<std::pair<std::string, std::string>> binds;
  for (const auto& r : spec.Paths) {
    if (r.Path == real_home || r.Path == home || r.Path == copy) continue;
    binds.emplace_back(r.Path, r.Path);
  }
  for (auto& b : PGPWorld(copy, gate_socket)) binds.push_back(std::move(b));
  return binds;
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
  std::vector<std::string_view> values;
  for (const auto& [k, v] : secrets) {
    if (RuneCount(v) >= kMinSecretLength) values.push_back(v);
  }
  // Longer values first, so that a secret inside another is never left
  // half masked.
  std::sort(values.begin(), values.end(), [](auto a, auto b) { return a.size() > b.size(); });
  std::string out(data);
  for (auto v : values) {
    std::string next;
    size_t pos = 0;
    for (size_t hit; (hit = out.find(v, pos)) != std::string::npos; pos = hit + v.size()) {
      next.append(out, pos, hit - pos);
      next += kRedacted;
    }
    next.append(out, pos);
    out = std::move(next);
  }
  return out;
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
  SandboxSupport s = ProbeSandbox();
  Enforcement e;
  e.NoNewPrivs = s.NoNewPrivs;
  e.FileConfinement = s.LandlockABI >= 1;
  e.FileReason = s.FileReason;
  // The socket filter alone keeps a plugin off every network and socket;
  // the namespace and Landlock's TCP rules are a second line.
  e.NetworkIsolation = s.SocketFilter;
  if (!s.SocketFilter) e.NetworkReason = s.SocketReason;
  e.ProcessTree = s.Subreaper;
  e.ProcessReason = s.ProcessReason;
  // A PGP plugin may make unix sockets; only a root of its own keeps it to
  // the GnuPG agent's.
  e.SessionSockets = (granted.MessageRaw || granted.MessageCompose) && (granted.Network || !s.PrivateRoot);
  e.SessionReason = granted.Network ? "it also has the network permission" : s.RootReason;
  // The host's own entry points check these before any process starts;
  // only with the file system confined can a plugin not read (or write)
  // the store and the configuration behind the host's back.
  const std::pair<bool, const char*> host_checked[] = {
      {granted.MessageMetadata, "message_metadata"},   {granted.MessageBody, "message_body"},
      {granted.Annotations, "annotations"},            {granted.MessageRaw, "message_raw"},
      {granted.MessageCompose, "message_compose"},     {granted.MessagesQuery, "messages_query"},
      {granted.ThreadsQuery, "threads_query"},         {granted.AnnotationsQuery, "annotations_query"},
      {granted.AnalyticsRead, "analytics_read"},
  };
  for (const auto& [on, key] : host_checked) {
    if (!on) (e.FileConfinement ? e.Enforced : e.DeclaredOnly).emplace_back(key);
  }
  if (!granted.Network) (e.NetworkIsolation ? e.Enforced : e.DeclaredOnly).emplace_back("network");
  return e;
}

std::vector<std::string> Enforcement::Notes() const {
  std::vector<std::string> notes;
  if (!FileConfinement) {
    notes.push_back("Not confined to its own files (" + FileReason +
                    "): it can read your mail store, your settings and your home");
  }
  const bool lacks_network = std::find(Enforced.begin(), Enforced.end(), "network") != Enforced.end() ||
                             std::find(DeclaredOnly.begin(), DeclaredOnly.end(), "network") != DeclaredOnly.end();
  if (lacks_network && !NetworkIsolation) notes.push_back("Not kept off the network (" + NetworkReason + ")");
  if (SessionSockets) {
    notes.push_back("Reaches local sockets besides the GnuPG agent's, the session bus among them, and can change "
                    "GnuPG's home (" + SessionReason + ")");
  }
  if (!ProcessTree) notes.push_back("Processes it starts may outlive a call (" + ProcessReason + ")");
  return notes;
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
  // The plugin's own temporary directory, gone with the call.
  ScratchDir tmp;
  if (auto st = tmp.Make(TempDir(), "larkpost-plugin-"); !st) return failed(st.error());
  if (!p.DataDir.empty()) {
    if (auto st = EnsureDir(p.DataDir, 0700); !st) return failed(st.error());
  }
  const Limits limits = EffectiveLimits(p.Manifest.Limits);
  Context run = ctx.WithTimeout(std::chrono::duration_cast<Context::Clock::duration>(timeout));
  internal::SpawnSpec spec;
  spec.Exe = p.Executable;
  spec.Dir = p.Dir;
  spec.Env = pluginEnv(p.Manifest.Permissions, secrets, tmp.path(), p.DataDir);
  spec.StdinData = *line + "\n";
  spec.IsolateNetwork = !p.Manifest.Permissions.Network;
  // A PGP plugin may make unix sockets: it gets a root of its own where
  // only the GnuPG agent's are to be found.
  const Permissions& granted = p.Manifest.Permissions;
  const bool own_root = (granted.MessageRaw || granted.MessageCompose) && !granted.Network && ProbeSandbox().PrivateRoot;
  spec.Confine = internal::ConfinePolicy(p.Manifest.Permissions, p.Dir, p.DataDir, tmp.path(), own_root);
  spec.Bounds = limits;
  ScratchDir root;
  std::unique_ptr<GnuPGGate> gate;  // stopped once the plugin's processes have ended
  if (own_root) {
    const std::string copy = JoinPath(tmp.path(), ".gnupg");
    if (auto st = CopyGnuPGHome(internal::GnuPGHome(), copy); !st) return failed(st.error());
    spec.Confine->Paths.push_back({copy, internal::PathRule::ReadWrite});
    if (auto st = root.Make(TempDir(), "larkpost-root-"); !st) return failed(st.error());
    // The agent only through a gate of this call's own.
    auto g = GnuPGGate::Start({p.Manifest.ID, BaseName(p.Dir), granted.MessageCompose, granted.MessageRaw},
                              internal::GnuPGHome());
    if (!g) return failed(g.error());
    gate = std::move(*g);
    spec.Root = internal::MakeRootPlan(root.path(), PGPRootBinds(*spec.Confine, copy, gate->SocketPath()));
  }
  auto res = internal::Spawn(run, spec);
  if (!res) return failed(res.error());
  if (spec.Root && !res->OwnRoot) {
    return failed(Error("could not give it a root of its own, away from the session's sockets"));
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
    return Fail(Error(fmt::format("plugin {} failed: {}{}", id, cause.text(), suffix), cause));
  }
  if (res->Out.Truncated) return Fail(fmt::format("plugin {}: response exceeds {} bytes", id, kMaxStdout));
  auto resp = decodeResponse(res->Out.Buf, req);
  if (!resp) return Fail(Named(p, resp.error()));
  return resp;
}

}  // namespace lp::plugin
