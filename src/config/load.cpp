// config.toml on disk: where it lives, the load with its fix-ups and
// migrations, the atomic save that moves secrets to the keychain, and the
// permission warnings.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <signal.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/gotext.h"
#include "base/utf8.h"
#include "base/xdg.h"
#include "config/config.h"
#include "config/keychain.h"

namespace lp::config {

namespace {

std::mutex pending_mu;  // guards pending_warnings
std::vector<std::string> pending_warnings;

bool HomeKnown() {
  if (EnvNonEmpty("HOME")) return true;
  struct passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_dir && *pw->pw_dir;
}

Result<std::string> InConfigDir(std::string_view name) {
  LP_ASSIGN(std::string path, configPath());
  return JoinPath(DirName(path), name);
}

// Writes the pre-migration copy once: a complete file appears under the
// backup name or nothing does, and an existing backup is never replaced.
Status WriteBackupOnce(const std::string& path, std::string_view data) {
  if (FileExists(path)) return Ok();
  std::string tmp = JoinPath(DirName(path), fmt::format(".{}.{}.tmp", BaseName(path), ::getpid()));
  LP_TRY(WriteFileAtomic(tmp, data, 0600));
  // link() refuses to replace an existing file: a backup made meanwhile wins.
  int rc = ::link(tmp.c_str(), path.c_str());
  int err = errno;
  ::unlink(tmp.c_str());
  if (rc != 0 && err != EEXIST) return Fail(SysError("link", path, err));
  return Ok();
}

// The name pattern of a save's temporary file (the backup's temporary shares
// its start): both hold the whole configuration.
constexpr std::string_view kTempPrefix = ".config.toml.";
constexpr std::string_view kTempSuffix = ".tmp";
// A save takes milliseconds; a temporary older than this was left by a
// process killed mid-save, not one still writing.
constexpr time_t kStaleTempSeconds = 60;

// The process that made a temporary, as its name holds it: a save's
// ".config.toml.PID-RANDOM.tmp" or the backup's ".NAME.PID.tmp"; 0 when the
// name holds none.
pid_t TempOwner(std::string_view name) {
  std::string_view mid = name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
  auto number = [](std::string_view s) -> pid_t {
    if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return 0;
    return static_cast<pid_t>(std::atol(std::string(s).c_str()));
  };
  if (size_t dot = mid.rfind('.'); dot != std::string_view::npos)
    if (pid_t p = number(mid.substr(dot + 1))) return p;
  return number(mid.substr(0, mid.find('-')));
}

// Whether a save of the process may still be writing it: the process runs
// (a recycled number only makes the temporary wait for its age).
bool OwnerMayBeWriting(pid_t pid) {
  if (pid <= 0) return true;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Removes the temporaries of saves that ended without their rename (the
// process killed in the middle): at once when the process that made one is
// gone, else once it is older than any save takes. Each holds the whole
// configuration, secrets possibly.
void RemoveStaleTemporaries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  time_t now = ::time(nullptr);
  while (auto* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n.size() <= kTempPrefix.size() + kTempSuffix.size() || !n.starts_with(kTempPrefix) ||
        !n.ends_with(kTempSuffix)) {
      continue;
    }
    std::string p = JoinPath(dir, n);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const pid_t owner = TempOwner(n);
    const bool old = st.st_mtime + kStaleTempSeconds < now;
    if (old || (owner != ::getpid() && !OwnerMayBeWriting(owner))) ::unlink(p.c_str());
  }
  ::closedir(d);
}

// The file a save replaces: config.toml itself, or the file a symbolic link
// of that name leads to (followed hop by hop, so a link to a file not yet
// there still names it), so the link stays a link.
Result<std::string> SaveTarget(const std::string& path) {
  std::string p = path;
  for (int hop = 0; hop < 40; hop++) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return p;
      return Fail(SysError("lstat", p, errno));
    }
    if (!S_ISLNK(st.st_mode)) return p;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    if (n < 0) return Fail(SysError("readlink", p, errno));
    std::string to(buf, static_cast<size_t>(n));
    p = to.starts_with('/') ? to : JoinPath(DirName(p), to);
  }
  return Fail(SysError("open", path, ELOOP));
}

// Whether the file already says what `text` says: the same bytes, or a file
// that decodes to the same record (its layout and comments are the user's).
bool HoldsAlready(const std::string& file, const std::string& text) {
  auto cur = ReadFile(file);
  if (!cur) return false;
  if (*cur == text) return true;
  Config was = DefaultConfig();
  was.OAuth = OAuthConfig{};
  if (!DecodeTOML(*cur, was)) return false;
  return EncodeTOML(was) == text;
}

// The migration's backup keeps the old file for recovery, but never a secret
// the live file has given up (moved to the keychain): those values are
// blanked in it, the rest stays as it was. A backup that no longer parses
// is the user's edit and is left alone.
Status ScrubBackup(const std::string& dir, std::string_view live) {
  std::string backup = JoinPath(dir, kBackupName);
  auto old = ReadFile(backup);
  if (!old) return Ok();
  auto clean = BlankSecretsNotIn(*old, live);
  if (!clean || *clean == *old) return Ok();
  return WriteFileAtomic(backup, *clean, 0600, ".config.toml.pre-account-ids.bak.*.tmp");
}

void QueueWarning(std::vector<std::string>* warnings, std::string w) {
  if (warnings) {
    warnings->push_back(std::move(w));
  } else {
    std::lock_guard lock(pending_mu);
    pending_warnings.push_back(std::move(w));
  }
}

std::string AccountLabel(const AccountConfig& a) {
  return Quote(a.Name.empty() ? a.ID : a.Name);
}

}  // namespace

Result<std::string> configPath() {
  if (!HomeKnown()) return Fail("$HOME is not defined");
  return JoinPath(AppConfigDir(), "config.toml");
}

Result<std::string> LogPath() { return InConfigDir("fetch.log"); }
Result<std::string> PluginDir() { return InConfigDir("plugins"); }
Result<std::string> TemplatesDir() { return InConfigDir("templates"); }

bool ensureAccountIDs(Config& cfg) {
  bool changed = false;
  std::set<std::string> used;
  for (auto& a : cfg.Accounts) {
    std::string id = TrimSpace(a.ID);
    if (id.empty() || used.contains(id)) {
      do {
        id = newAccountID();
      } while (used.contains(id));
      a.ID = id;
      changed = true;
    } else if (id != a.ID) {
      a.ID = id;
      changed = true;
    }
    used.insert(id);
  }
  return changed;
}

void migrateAuthMethod(Config& cfg, SecretLookup password_lookup, SecretLookup refresh_lookup) {
  for (auto& a : cfg.Accounts) {
    // Only a Gmail or Outlook account not yet on OAuth can change, so only
    // such an account asks the keychain (each lookup starts a process).
    auto becomes_oauth = [&] {
      if (a.Provider != "Gmail" && a.Provider != "Outlook") return false;
      if (a.AuthMethod == "oauth2") return false;
      bool has_password = !a.Password.empty() || !password_lookup(a.ID, a.Name).empty();
      return !has_password && (!a.RefreshToken.empty() || !refresh_lookup(a.ID, a.Name).empty());
    };
    if (becomes_oauth()) {
      a.AuthMethod = "oauth2";
    } else if (a.AuthMethod.empty()) {
      a.AuthMethod = "password";
    }
  }
}

void fillSecrets(Config& cfg) {
  for (auto& a : cfg.Accounts) {
    if (a.Password.empty()) {
      std::string v = lookupWithLegacy(accountPasswordKey, a.ID, a.Name);
      if (!v.empty()) a.Password = std::move(v);
    }
    if (a.AuthMethod != "oauth2") continue;
    if (a.RefreshToken.empty()) {
      std::string v = lookupWithLegacy(oauth2RefreshKey, a.ID, a.Name);
      if (!v.empty()) a.RefreshToken = std::move(v);
    }
    if (a.Provider == "Outlook") {
      if (a.ClientID.empty()) a.ClientID = cfg.OAuth.MSClientID;
    } else {
      if (a.ClientID.empty()) a.ClientID = cfg.OAuth.GoogleClientID;
      if (a.ClientSecret.empty()) a.ClientSecret = cfg.OAuth.GoogleClientSecret;
    }
  }
  struct AIKey {
    std::string* field;
    const char* provider;
  } keys[] = {{&cfg.AI.OpenAIKey, "openai"}, {&cfg.AI.ClaudeKey, "claude"}, {&cfg.AI.GeminiKey, "gemini"}};
  for (auto& k : keys) {
    if (!k.field->empty()) continue;
    std::string v = GetAIKey(k.provider);
    if (!v.empty()) *k.field = std::move(v);
  }
}

int stripSecrets(Config& cfg, std::vector<std::string>* kept) {
  int moved = 0;
  auto note = [&](std::string what) {
    if (kept) kept->push_back(std::move(what));
  };
  for (auto& a : cfg.Accounts) {
    if (!a.Password.empty()) {
      if (StoreAccountPassword(a.ID, a.Password)) {
        a.Password.clear();
        moved++;
      } else {
        note("the password of account " + AccountLabel(a));
      }
    }
    if (a.AuthMethod == "oauth2" && !a.RefreshToken.empty()) {
      if (StoreOAuth2RefreshToken(a.ID, a.RefreshToken)) {
        a.RefreshToken.clear();
        moved++;
      } else {
        note("the refresh token of account " + AccountLabel(a));
      }
    }
  }
  struct AIKey {
    std::string* field;
    const char* provider;
    const char* key;
  } keys[] = {{&cfg.AI.OpenAIKey, "openai", "ai.openai_key"},
              {&cfg.AI.ClaudeKey, "claude", "ai.claude_key"},
              {&cfg.AI.GeminiKey, "gemini", "ai.gemini_key"}};
  for (auto& k : keys) {
    if (k.field->empty()) continue;
    if (StoreAIKey(k.provider, *k.field)) {
      k.field->clear();
      moved++;
    } else {
      note(k.key);
    }
  }
  return moved;
}

Status Save(Config& cfg, std::vector<std::string>* warnings) {
  ensureAccountIDs(cfg);
  Config copy = cfg;
  if (copy.OAuth.GoogleClientID == kBuiltinGoogleClientID &&
      copy.OAuth.GoogleClientSecret == kBuiltinGoogleClientSecret) {
    copy.OAuth.GoogleClientID.clear();
    copy.OAuth.GoogleClientSecret.clear();
  }
  std::vector<std::string> kept;
  stripSecrets(copy, &kept);

  LP_ASSIGN(std::string path, configPath());
  std::string dir = DirName(path);
  LP_TRY(EnsureDir(dir, 0700));
  if (::chmod(dir.c_str(), 0700) != 0) return Fail(SysError("chmod", dir, errno));
  LP_ASSIGN(std::string target, SaveTarget(path));
  std::string text = EncodeTOML(copy);
  if (HoldsAlready(target, text)) {
    // Nothing to write; only a loose mode is tightened.
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && (st.st_mode & 0077) && ::chmod(target.c_str(), 0600) != 0) {
      return Fail(SysError("chmod", target, errno));
    }
  } else {
    // What an earlier save killed in the middle left goes first.
    RemoveStaleTemporaries(DirName(target));
    LP_TRY(WriteFileAtomic(target, text, 0600, fmt::format(".config.toml.{}-*.tmp", ::getpid())));
  }
  if (auto st = ScrubBackup(dir, text); !st) {
    QueueWarning(warnings, "could not remove moved secrets from " + JoinPath(dir, kBackupName) + ": " +
                               st.error().text());
  }

  if (!kept.empty()) {
    auto [usable, reason] = KeyringStatus();
    std::string why = usable ? "the system keychain refused to store it"
                             : "the system keychain is unavailable (" + reason + ")";
    std::string list;
    for (size_t i = 0; i < kept.size(); i++) {
      if (i) list += i + 1 == kept.size() ? " and " : ", ";
      list += kept[i];
    }
    QueueWarning(warnings, fmt::format("{} {} kept in {} (readable only by you) because {}", list,
                                       kept.size() == 1 ? "is" : "are", path, why));
  }
  return Ok();
}

void LoadSecrets(Config& cfg) {
  migrateAuthMethod(cfg, GetAccountPassword, GetOAuth2RefreshToken);
  fillSecrets(cfg);
}

Status Load(Config& cfg, LoadOptions opts) {
  cfg = DefaultConfig();
  auto path = configPath();
  if (!path) return Ok();
  auto data = ReadFile(*path);
  if (!data) {
    if (data.error().Is(kNotExist)) return Ok();
    return Fail(data.error());
  }

  Config c = DefaultConfig();
  c.OAuth = OAuthConfig{};
  if (auto st = DecodeTOML(*data, c); !st) return st;
  // Left by a process killed mid-save, and holding the whole configuration.
  std::string dir = DirName(*path);
  RemoveStaleTemporaries(dir);
  if (auto target = SaveTarget(*path); target && DirName(*target) != dir) RemoveStaleTemporaries(DirName(*target));
  if (auto st = ScrubBackup(dir, *data); !st) {
    QueueWarning(nullptr, "could not remove moved secrets from " + JoinPath(dir, kBackupName) + ": " +
                              st.error().text());
  }
  c.OAuth = resolveOAuth(c.OAuth.GoogleClientID, c.OAuth.GoogleClientSecret, c.OAuth.MSClientID, false);

  if (c.Updates.CheckIntervalHours < 1) c.Updates.CheckIntervalHours = 24;
  if (c.Display.SendMaxAttempts < 1) c.Display.SendMaxAttempts = 1;
  if (c.Display.SendMaxAttempts > 10) c.Display.SendMaxAttempts = 10;
  c.Display.Density = NormalizeDisplayDensity(c.Display.Density);
  c.Display.PaneCorners = NormalizePaneCorners(c.Display.PaneCorners);

  bool ids_changed = ensureAccountIDs(c);
  if (!c.AccountByID(c.DefaultAccountID)) c.DefaultAccountID.clear();
  // The sign-in method is written by the save below, so it is settled first.
  if (opts.Secrets || ids_changed) LoadSecrets(c);

  if (ids_changed) {
    std::string backup = JoinPath(DirName(*path), kBackupName);
    if (auto st = WriteBackupOnce(backup, *data); !st) {
      cfg = std::move(c);
      return FailWrap("back up config before account-ID migration", st.error());
    }
    if (auto st = Save(c); !st) {
      cfg = std::move(c);
      return FailWrap("persist account-ID migration", st.error());
    }
  }
  cfg = std::move(c);
  return Ok();
}

Result<std::vector<std::string>> SecurityWarnings() {
  std::vector<std::string> out;
  auto path = configPath();
  if (!path) return Fail(path.error());
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) {
    if (errno != ENOENT) return Fail(SysError("stat", *path, errno));
  } else if (st.st_mode & 0077) {
    out.push_back(fmt::format(
        "config file {0} may contain passwords/API keys and is readable by other users; run: chmod 600 {0}",
        *path));
  }
  // Whoever may write the folder may put a file of their own in its place.
  std::string dir = DirName(*path);
  if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 0022)) {
    out.push_back(fmt::format(
        "config folder {0} can be written by other users, who could replace config.toml; run: chmod 700 {0}", dir));
  }
  auto pending = TakePendingWarnings();
  out.insert(out.end(), pending.begin(), pending.end());
  return out;
}

std::vector<std::string> TakePendingWarnings() {
  std::lock_guard lock(pending_mu);
  return std::exchange(pending_warnings, {});
}

}  // namespace lp::config
