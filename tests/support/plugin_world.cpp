/*
 * Builds a throwaway desktop session under /tmp, runs commands in it and tears it down. Make
 * checks for the tools and hands over to Build, which settles the user, creates the directories
 * and runs the kSetup script as that user. The script leaves process ids and key fingerprints in
 * files of base_, which Build reads back. Run and CommandLine both go through AsUser, so a direct
 * command and a shell line get the same user and environment. The destructor needs the same path
 * to stop the agent, so it removes the directories only afterwards, and the user last.
 */
#include "support/plugin_world.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "base/context.h"
#include "base/fs.h"

namespace lp::test {

namespace {

using namespace std::chrono_literals;

// Run as the world's user with the world's environment, in its base: makes
// the directories and the client's files, starts the bus and the keychain,
// stores the account password, makes the two keys (which starts the agent)
// and writes what the test needs to know into files of base.
constexpr const char* kSetup = R"sh(
set -eu
B=$1
umask 077
mkdir -p "$B/home/.config/larkpost/plugins" "$B/home/.local/share/larkpost" "$B/home/.local/state" \
  "$B/home/.cache" "$B/run" "$B/tmp" "$B/gnupg"
printf '[[account]]\nname = "Personal"\nemail = "alice@example.org"\npassword = "%s"\n' "$CONFIG_SECRET" \
  > "$B/home/.config/larkpost/config.toml"
cat > "$B/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$B/run/bus</listen>
  <listen>unix:abstract=$ABSTRACT</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$B/bus.conf" --fork --print-pid=3 3>"$B/bus.pid" >/dev/null
for _ in $(seq 100); do [ -S "$B/run/bus" ] && break; sleep 0.05; done
printf '%s' "$KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; then
    break
  fi
  sleep 0.05
done
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk '/uint32/ {print $2}' \
  > "$B/keyring.pid"
printf '%s' "$KEYCHAIN_SECRET" | secret-tool store --label='LarkPost alice' application larkpost user alice@example.org
[ "$(secret-tool lookup application larkpost user alice@example.org)" = "$KEYCHAIN_SECRET" ]
# A cheap key derivation: protecting a key takes seconds otherwise.
printf 's2k-count 65536\n' > "$B/gnupg/gpg-agent.conf"
gpg_() { gpg --batch --no-tty --pinentry-mode loopback "$@" >/dev/null 2>&1; }
fpr() { gpg --batch --with-colons --list-keys "$1" | awk -F: '/^fpr/ {print $10; exit}'; }
gpg_ --passphrase '' --quick-gen-key 'Open <open@example.org>' ed25519 cert,sign never
gpg_ --passphrase '' --quick-add-key "$(fpr open@example.org)" cv25519 encr never
gpg_ --passphrase "$PASSPHRASE" --quick-gen-key 'Locked <locked@example.org>' ed25519 cert,sign never
gpg_ --passphrase "$PASSPHRASE" --quick-add-key "$(fpr locked@example.org)" cv25519 encr never
fpr open@example.org > "$B/open.fpr"
fpr locked@example.org > "$B/locked.fpr"
gpg-connect-agent 'getinfo pid' /bye | awk '/^D/ {print $2}' > "$B/agent.pid"
[ -S "$B/gnupg/S.gpg-agent" ]
)sh";

std::string RandomHex(int n) {
  std::random_device rd;
  std::string s;
  for (int i = 0; i < n; ++i) s += "0123456789abcdef"[rd() % 16];
  return s;
}

bool Tool(const char* name) { return LookPath(name).has_value(); }

// useradd and userdel lock /etc/passwd: tests running at once take turns.
Result<RunResult> Retried(const std::vector<std::string>& argv) {
  Result<RunResult> r = Fail("not run");
  // Up to 50 tries with 100 ms between them, about five seconds of waiting besides the commands'
  // own time. Any failure is retried, not just a held lock, and the last result goes back for the
  // caller to check.
  for (int i = 0; i < 50; ++i) {
    r = RunCommand(Context::Background().WithTimeout(30s), argv);
    if (r && r->ok()) return r;
    std::this_thread::sleep_for(100ms);
  }
  return r;
}

std::string Trimmed(const std::string& s) {
  // An empty or all-blank string gives npos and so "". For "123\n" the last kept character is at
  // 2, so three characters remain; leading blanks stay.
  size_t e = s.find_last_not_of(" \n\r\t");
  return e == std::string::npos ? "" : s.substr(0, e + 1);
}

}  // namespace

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'. An empty string becomes '' and still
    // counts as an argument.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::unique_ptr<PluginWorld> PluginWorld::Make(WorldUser who, std::string* why) {
  // Checked before anything is created, so a missing tool leaves nothing to clean up.
  for (const char* t : {"dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool", "gpg", "gpgconf",
                        "gpg-connect-agent", "setpriv"}) {
    if (!Tool(t)) {
      *why = std::string("the plugin world needs ") + t + ", which is not installed";
      return nullptr;
    }
  }
  if (who == WorldUser::Ordinary && ::geteuid() == 0 && (!Tool("useradd") || !Tool("userdel"))) {
    *why = "no useradd to make an ordinary user with";
    return nullptr;
  }
  // The object exists before Build runs, so when Build fails halfway the destructor undoes
  // whatever the fields already record. The constructor is private, which rules out make_unique.
  std::unique_ptr<PluginWorld> w(new PluginWorld());
  if (auto st = w->Build(who); !st) {
    *why = "the plugin world could not be built: " + st.error().text();
    return nullptr;
  }
  return w;
}

// Each field is set once the thing it names exists, because the destructor decides from the fields
// what to undo. Keep that order when adding a step.
Status PluginWorld::Build(WorldUser who) {
  if (who == WorldUser::Ordinary && ::geteuid() == 0) {
    user_ = "lpw" + RandomHex(8);
    auto r = Retried({"useradd", "--no-create-home", "--home-dir", "/nonexistent", "--shell", "/bin/sh",
                      "--user-group", user_});
    if (!r) return Fail(Error::Wrap("useradd", r.error()));
    if (!r->ok()) return Fail("useradd: " + r->Err);
    // Set only after useradd succeeded, so the destructor cannot delete an account this world did
    // not make.
    made_user_ = true;
  }
  // Still empty when no account was made: for Self, or for Ordinary when the test is not root. The
  // name is copied out before getpwnam below may overwrite the same static buffer.
  if (user_.empty()) {
    struct passwd* pw = ::getpwuid(::geteuid());
    if (!pw) return Fail("who am I?");
    user_ = pw->pw_name;
  }
  struct passwd* pw = ::getpwnam(user_.c_str());
  if (!pw) return Fail("no user " + user_);
  uid_ = pw->pw_uid;
  gid_ = pw->pw_gid;

  // mkdtemp replaces the X's in place, so it needs a writable string, and it creates the directory
  // with mode 0700.
  std::string tmpl = "/tmp/lpworld.XXXXXX";
  if (!::mkdtemp(tmpl.data())) return Fail(SysError("mkdtemp", tmpl, errno));
  base_ = tmpl;
  // As root this hands the directory to the world's user, who could not enter or write it
  // otherwise; the set-up script runs as them.
  if (::chown(base_.c_str(), uid_, gid_) != 0) return Fail(SysError("chown", base_, errno));
  // Another user's files, open to everyone on the host.
  std::string other = "/tmp/lpother.XXXXXX";
  if (!::mkdtemp(other.data())) return Fail(SysError("mkdtemp", other, errno));
  other_ = other;
  ::chmod(other_.c_str(), 0755);
  LP_TRY(WriteFileAtomic(otherFile(), kOtherSecret, 0644));
  if (::geteuid() == 0) {
    // The owner must differ from the world's user: 65534 as a rule, but root when the world itself
    // runs as 65534. Only root can give files away, hence the check around this.
    const uid_t nobody = uid_ == 65534 ? 0 : 65534;
    (void)!::chown(otherFile().c_str(), nobody, nobody);
    (void)!::chown(other_.c_str(), nobody, nobody);
  }
  // Abstract socket names do not live under base_ but are shared by the whole network namespace,
  // so the random part keeps worlds running at once apart.
  abstract_ = "larkpost-world-bus-" + RandomHex(8);
  const std::string script = base_ + ".setup.sh";
  LP_TRY(WriteFileAtomic(script, kSetup, 0644));
  auto r = Run({"/bin/sh", script, base_},
               {std::string("CONFIG_SECRET=") + kConfigSecret, std::string("KEYCHAIN_SECRET=") + kKeychainSecret,
                std::string("PASSPHRASE=") + kPassphrase, "KEYRING_PASSWORD=keyring-login", "ABSTRACT=" + abstract_},
               std::nullopt, 120s);
  ::unlink(script.c_str());
  auto read = [&](const char* name) { return Trimmed(ReadFile(base_ + "/" + name).value_or("")); };
  // Collected before the script's result is looked at, so daemons started by a script that failed
  // later are still stopped. A missing file reads as "", which atoi turns into 0; that is skipped,
  // since kill with pid 0 would signal the test's own process group.
  for (const char* f : {"bus.pid", "keyring.pid", "agent.pid"}) {
    if (int pid = std::atoi(read(f).c_str()); pid > 0) pids_.push_back(pid);
  }
  if (!r) return Fail(Error::Wrap("set-up", r.error()));
  if (!r->ok()) return Fail("set-up: exit status " + std::to_string(r->ExitCode) + ": " + r->Err + r->Out);
  open_fpr_ = read("open.fpr");
  locked_fpr_ = read("locked.fpr");
  // In the script fpr pipes gpg into awk, and a pipeline's status is that of its last command, so
  // set -e does not notice gpg failing there. The empty file shows it here.
  if (open_fpr_.empty() || locked_fpr_.empty()) return Fail("set-up made no keys");
  return Ok();
}

PluginWorld::~PluginWorld() {
  // Has to come while the GnuPG home and the user still exist, as gpgconf finds the agent through
  // them.
  if (!base_.empty()) (void)Run({"gpgconf", "--kill", "all"}, {}, std::nullopt, 20s);
  // All are signalled before any is waited for, so they shut down side by side.
  for (int pid : pids_) ::kill(pid, SIGTERM);
  for (int pid : pids_) {
    // Signal 0 only asks whether the process exists. Each one gets up to 100 times 10 ms, about a
    // second, before SIGKILL.
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
    ::kill(pid, SIGKILL);
  }
  std::error_code ec;
  for (const std::string& dir : {base_, other_}) {
    if (dir.empty()) continue;
    // Leftovers a plugin made unreadable are still ours to remove.
    for (auto it = std::filesystem::recursive_directory_iterator(
             dir, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // The walk enters a directory on the next increment, so the mode has to be changed here,
      // before that step.
      if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(dir, ec);
  }
  // Comes last because userdel refuses while the user still has processes; Retried also covers one
  // that is slow to go.
  if (made_user_) (void)Retried({"userdel", user_});
}

std::vector<std::string> PluginWorld::Env() const {
  std::vector<std::string> env = {
      "HOME=" + home(),
      "USER=" + user_,
      "LOGNAME=" + user_,
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "LANG=C.UTF-8",
      "TMPDIR=" + tmp(),
      "XDG_CONFIG_HOME=" + home() + "/.config",
      "XDG_DATA_HOME=" + home() + "/.local/share",
      "XDG_STATE_HOME=" + home() + "/.local/state",
      "XDG_CACHE_HOME=" + home() + "/.cache",
      "XDG_RUNTIME_DIR=" + runtime(),
      "DBUS_SESSION_BUS_ADDRESS=" + busAddress(),
      "GNUPGHOME=" + gnupg(),
  };
  // AsUser starts from an empty environment, so the sanitizers' options would be lost unless
  // copied here.
  for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* s = std::getenv(v)) env.push_back(std::string(v) + "=" + s);
  }
  return env;
}

std::vector<std::string> PluginWorld::AsUser(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& extra) const {
  std::vector<std::string> env = Env();
  for (const auto& e : extra) {
    const std::string name = e.substr(0, e.find('='));
    // Whole names are compared, so "HOME=/x" replaces the HOME entry and leaves XDG_CONFIG_HOME
    // alone. Between two extras of one name, the later wins.
    std::erase_if(env, [&](const std::string& v) { return v.substr(0, v.find('=')) == name; });
    env.push_back(e);
  }
  std::vector<std::string> out;
  // For uid and gid 1001 under a root test the result is setpriv --reuid=1001 --regid=1001
  // --init-groups -- env -i HOME=... followed by argv. With equal uids it begins at env, so no
  // privilege is needed.
  if (uid_ != ::geteuid()) {
    out = {"setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_), "--init-groups",
           "--"};
  }
  out.push_back("env");
  out.push_back("-i");
  // The assignments must precede argv, as env takes the first word without "=" for the program to
  // run.
  out.insert(out.end(), env.begin(), env.end());
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

Result<RunResult> PluginWorld::Run(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                                   std::optional<std::string> in, std::chrono::seconds timeout) const {
  RunOptions opts;
  opts.StdinData = std::move(in);
  // The set-up script is itself started through here and only then creates the home, so that first
  // run starts in base_.
  opts.Dir = IsDir(home()) ? home() : base_;
  return RunCommand(Context::Background().WithTimeout(timeout), AsUser(argv, extra), opts);
}

std::string PluginWorld::CommandLine(const std::vector<std::string>& argv, const std::vector<std::string>& extra) const {
  std::string line = "cd " + ShellQuote(home()) + " &&";
  // Every word is quoted, so characters in argv or in values reach the program unchanged and the
  // && above is the only shell syntax.
  for (const auto& a : AsUser(argv, extra)) line += " " + ShellQuote(a);
  return line;
}

Status PluginWorld::Write(const std::string& path, const std::string& text, int mode) const {
  LP_TRY(EnsureDir(DirName(path), 0755));
  LP_TRY(WriteFileAtomic(path, text, static_cast<unsigned>(mode)));
  // Every directory made on the way below base belongs to the user too.
  for (std::string p = path; p.size() > base_.size() && p.starts_with(base_); p = DirName(p)) {
    // Climbs from the file to just below base_: for base_/home/a/f it changes f, a and home. A
    // failure counts only as root, where the owner may be another user. A path outside base_ is
    // written but keeps its owner.
    if (::chown(p.c_str(), uid_, gid_) != 0 && ::geteuid() == 0) return Fail(SysError("chown", p, errno));
  }
  return Ok();
}

Result<std::string> PluginWorld::WritePlugin(const std::string& id, const std::string& manifest,
                                             const std::string& script) const {
  const std::string dir = plugins() + "/" + id;
  // Write also makes the plugin's folder and gives it to the user, so none has to be created
  // first.
  LP_TRY(Write(dir + "/plugin.toml", manifest, 0644));
  LP_TRY(Write(dir + "/run", script, 0755));
  return dir;
}

}  // namespace lp::test
