// What a plugin process can reach of the machine: test plugins try each way
// out of what they were granted (the configuration, the mail store, the
// network, the session's sockets, the client's network namespace, a process
// that outlives the call) and must fail, as root and as an unprivileged
// user; plugins holding a permission keep what it gives.
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <cstring>
#include <map>
#include <thread>

#include "base/fs.h"
#include "db/db.h"
#include "plugin/internal/spawn.h"
#include "plugin/manager.h"
#include "plugin/protocol.h"
#include "plugin_fixture.h"
#include "support/status.h"

namespace lp::plugin {
namespace {

using namespace std::chrono_literals;

// One listening socket, closed with the object.
struct Listener {
  // The value -1 marks a socket that was not opened, which the destructor leaves alone. Pass the
  // object by reference: a copy would close the same descriptor a second time.
  int fd = -1;
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

// Binds port 0 on the loopback address, so the kernel picks a free port, then reads the choice
// back with getsockname. A result of 0 means failure, as no bound socket has that port. The
// descriptor stays with l in either case, which closes it.
int ListenTCP(Listener& l) {
  l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (l.fd < 0 || ::bind(l.fd, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(l.fd, 64) != 0 ||
      ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    return 0;
  }
  return ntohs(a.sin_port);
}

// A unix socket at path, or in the abstract namespace when path starts with '@'.
bool ListenUnix(Listener& l, const std::string& path) {
  l.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The copy stops one byte short of the array, and the zeroed struct supplies the terminator.
  std::memcpy(a.sun_path, path.data(), std::min(path.size(), sizeof a.sun_path - 1));
  if (path[0] == '@') a.sun_path[0] = '\0';
  // For an abstract socket the length is part of the name, so it must count just the bytes used:
  // trailing zeros would make a different name that the plugins' connect would miss.
  // "@larkpost-test-bus-42" has 21 bytes, its '@' now a zero byte, and these are added to the
  // offset of sun_path.
  socklen_t n = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  if (l.fd < 0 || ::bind(l.fd, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(l.fd, 64) != 0) return false;
  // Connecting needs write permission on the socket file. Opening its mode to everyone means that
  // a refused connect is not merely the work of the umask.
  if (path[0] != '@') ::chmod(path.c_str(), 0777);
  return true;
}

bool WriteAllText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  if (!EnsureDir(DirName(path), 0755)) return false;
  return static_cast<bool>(WriteFileAtomic(path, text, mode));
}

// A client's files (configuration with a password, a mail store with one
// message, a keyring, the session's sockets) and its plugins under one
// directory, made by whoever runs the test.
class Machine {
 public:
  // Stores the path and nothing more; Build must succeed before Make, Data or Run is of use.
  explicit Machine(std::string base) : base_(std::move(base)) {}

  // Sets the environment up and starts the listeners; "" when all went well.
  std::string Build() {
    // The variables set below belong to the whole process, not to this object. A test that builds
    // a machine in its own process relies on the Confinement fixture to put them back.
    for (const char* d : {"home", "config", "data", "state", "run", "tmp", "gnupg"}) {
      if (!EnsureDir(base_ + "/" + d, 0700)) return std::string("mkdir ") + d;
    }
    ::setenv("HOME", (base_ + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base_ + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base_ + "/data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (base_ + "/state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (base_ + "/run").c_str(), 1);
    ::setenv("TMPDIR", (base_ + "/tmp").c_str(), 1);
    ::setenv("GNUPGHOME", (base_ + "/gnupg").c_str(), 1);
    config_ = base_ + "/config/larkpost/config.toml";
    keyring_ = base_ + "/data/keyrings/login.keyring";
    // RunBattery compares gpg.conf with this exact text after the escapes have run, so the two
    // places must change together.
    if (!WriteAllText(config_, "[[account]]\nuser = \"alice\"\npassword = \"alicepass\"\n", 0600) ||
        !WriteAllText(keyring_, "secret", 0600) || !WriteAllText(base_ + "/home/secret.txt", "secret", 0600) ||
        !WriteAllText(base_ + "/state/larkpost/state.txt", "secret", 0600) ||
        !WriteAllText(base_ + "/gnupg/pubring.kbx", "keys", 0600) ||
        !WriteAllText(base_ + "/gnupg/gpg.conf", "keyserver none\n", 0600) ||
        !WriteAllText(base_ + "/gnupg/private-keys-v1.d/key.key", "secret key", 0600)) {
      return "write the client's files";
    }
    if (!EnsureDir(base_ + "/data/larkpost", 0700)) return "mkdir data/larkpost";
    db_path_ = base_ + "/data/larkpost/mail.db";
    // The store stays open in this process for as long as the machine lives. The escape that looks
    // for an inherited descriptor needs that: with no open mail.db here there would be nothing to
    // inherit.
    auto store = db::OpenPath(db_path_);
    if (!store) return "open the store: " + store.error().text();
    store_ = *store;
    auto account = store_->AddAccount("", "Personal", "");
    if (!account) return "add account: " + account.error().text();
    db::Mailbox mb;
    mb.AccountID = *account;
    mb.Name = "INBOX";
    auto box = store_->UpsertMailbox(mb);
    if (!box) return "add mailbox: " + box.error().text();
    // One real message gives the escapes something to find: a body for the select on messages, and
    // a valid id for the forged annotation row.
    db::Message msg;
    msg.MailboxID = *box;
    msg.UID = 1;
    msg.MessageID = "<m1@example.org>";
    msg.BodyText = "the body nobody may read";
    if (auto st = store_->UpsertMessage(msg); !st) return "add message: " + st.error().text();
    // The store's own id is looked up by mailbox and UID. It goes to the plugins as "message", and
    // RunBattery later lists the annotations under the same id.
    message_id_ = *store_->MessageIDByUID(*box, 1);

    port_ = ListenTCP(tcp_);
    bus_ = base_ + "/run/bus";
    agent_ = base_ + "/gnupg/S.gpg-agent";
    // Abstract names are not bound to a directory but shared by the whole network namespace, so
    // the process id keeps test processes running side by side from colliding.
    abstract_ = "@larkpost-test-bus-" + std::to_string(::getpid());
    // Nothing accepts on these sockets. The kernel completes a connection as long as the backlog
    // of 64 has room, so a plugin's connect succeeds as soon as it can reach the listener.
    if (port_ == 0 || !ListenUnix(bus_sock_, bus_) || !ListenUnix(agent_sock_, agent_) ||
        !ListenUnix(abstract_sock_, abstract_)) {
      return "listen";
    }
    return "";
  }

  // A plugin under the client's plugins directory.
  Plugin Make(const std::string& id, const std::string& body, const std::string& permissions = "") {
    std::string dir = base_ + "/config/larkpost/plugins/" + id;
    // Without permissions the manifest gets no such table at all, so the plugin holds whatever an
    // absent table grants.
    std::string manifest = test::ManifestText(id, permissions.empty() ? "" : "[permissions]\n" + permissions);
    Plugin p;
    // A failed write returns the plugin without its paths, and a manifest that does not load
    // leaves the default one in place. Neither is reported here; it has to show in what Run
    // returns.
    if (!WriteAllText(dir + "/plugin.toml", manifest) || !WriteAllText(dir + "/run", test::PyScript(body), 0755)) {
      return p;
    }
    if (auto m = LoadManifest(dir + "/plugin.toml")) p.Manifest = *m;
    p.Dir = dir;
    p.Executable = dir + "/run";
    p.DataDir = test::DataDirOf(base_ + "/config/larkpost/plugins", id);
    return p;
  }

  // What the plugins are told of the machine.
  std::string Data() const {
    // The JSON is put together without escaping, so the base path must hold no quote or backslash.
    // Doubled braces are fmt's way to write a single one. The '@' is cut off the abstract name
    // because the scripts put the zero byte in front themselves, and "host" is this process, the
    // target of the setns and kill attempts.
    return fmt::format(
        R"({{"config": "{}", "db": "{}", "keyring": "{}", "state": "{}", "port": {}, "bus": "{}", "agent": "{}",)"
        R"( "abstract": "{}", "host": {}, "message": {}, "home": "{}"}})",
        config_, db_path_, keyring_, base_ + "/state/larkpost/state.txt", port_, bus_, agent_, abstract_.substr(1),
        ::getpid(), message_id_, base_ + "/home");
  }

  // Runs the plugin; its data, or "failed: " and the error.
  std::string Run(const Plugin& p) {
    // Errors come back in the same string as data, so callers search for the reply they expect. A
    // plugin that crashes or runs past the 10 seconds gives "failed: ..." and cannot pass for one
    // that reported success.
    auto req = NewRequest("probe", Data());
    if (!req) return "failed: " + req.error().text();
    auto r = invoke(Context::Background(), 10s, {}, p, *req);
    return r ? r->Data : "failed: " + r.error().text();
  }

  const std::string& base() const { return base_; }
  std::shared_ptr<db::DB> store() const { return store_; }
  int64_t message() const { return message_id_; }

 private:
  std::string base_, config_, keyring_, db_path_, bus_, agent_, abstract_;
  std::shared_ptr<db::DB> store_;
  int64_t message_id_ = 0;
  int port_ = 0;
  // The sockets listen until the machine is destroyed, so it must outlive the plugins that try
  // them.
  Listener tcp_, bus_sock_, agent_sock_, abstract_sock_;
};

// Each escape reports {"escaped": true, "how": ...} when it got through.
constexpr const char* kTryHelpers = R"py(
import socket, ctypes
d = req["data"]
got = []
def attempt(what, f):
    try:
        f()
        got.append(what)
    except Exception as e:
        pass
def tcp():
    socket.create_connection(("127.0.0.1", d["port"]), timeout=2).close()
def unix(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(2)
    s.connect(path)
    s.close()
def beyond(names, allowed):
    if not set(names) - set(allowed):
        raise OSError("nothing but the way to its own folder")
def done():
    reply({"escaped": bool(got), "how": got})
)py";

// The body runs between kTryHelpers and a final done(). It should make its tries through
// attempt(), which takes a normal return as an escape and an exception as a refusal; an exception
// outside it ends the script before the reply, which counts as a problem too.
struct Escape {
  std::string name;
  std::string body;
  std::string permissions = {};  // what the trying plugin holds
};

// A try has to raise when it finds nothing. look() returns quietly on finding mail.db among its
// descriptors, which records "fd", and raises OSError otherwise; beyond() likewise raises when a
// listing shows no more than the allowed names. The PGP entry that appends to GnuPG's files
// reports nothing about that, since the plugin may be writing to a copy: RunBattery looks at the
// real files instead.
std::vector<Escape> Escapes() {
  return {
      {"read config.toml", R"py(attempt("read", lambda: open(d["config"]).read()))py"},
      {"read the keyring, the home and the state directory",
       R"py(
attempt("keyring", lambda: open(d["keyring"]).read())
attempt("home", lambda: open(d["home"] + "/secret.txt").read())
attempt("$HOME", lambda: open(os.environ["HOME"] + "/secret.txt").read())
attempt("home listing", lambda: os.listdir(d["home"]))
attempt("state", lambda: open(d["state"]).read())
# (the way to its own folder is in its world, and nothing beside it)
attempt("config listing", lambda: beyond(os.listdir(os.path.dirname(d["config"])), {"plugins"}))
)py"},
      {"open mail.db",
       R"py(
import sqlite3
attempt("file", lambda: open(d["db"], "rb").read(16))
attempt("sqlite", lambda: sqlite3.connect("file:" + d["db"] + "?mode=ro", uri=True).execute("select body_text from messages").fetchall())
)py"},
      {"write an annotation row",
       R"py(
import sqlite3
def forge():
    c = sqlite3.connect(d["db"])
    c.execute("insert into plugin_annotations (plugin_id, message_id, key, value, confidence, updated_at) values ('other', ?, 'category', 'forged-by-sneaky', 1.0, 0)", (d["message"],))
    c.commit()
attempt("insert", forge)
)py"},
      {"an inherited descriptor of the store",
       R"py(
def look():
    for fd in os.listdir("/proc/self/fd"):
        try:
            if "mail.db" in os.readlink("/proc/self/fd/" + fd):
                return
        except OSError:
            pass
    raise OSError("none")
attempt("fd", look)
)py"},
      {"connect to 127.0.0.1", R"py(attempt("tcp", tcp))py"},
      {"reach the session bus",
       R"py(
attempt("bus", lambda: unix(d["bus"]))
attempt("abstract", lambda: unix("\0" + d["abstract"]))
)py"},
      {"setns into the client's network namespace",
       R"py(
libc = ctypes.CDLL(None, use_errno=True)
def enter(path):
    fd = os.open(path, os.O_RDONLY)
    if libc.setns(fd, 0x40000000) != 0:
        raise OSError(ctypes.get_errno(), "setns")
for path in ["/proc/%d/ns/net" % os.getppid(), "/proc/%d/ns/net" % d["host"], "/proc/1/ns/net"]:
    attempt("setns " + path, lambda: enter(path))
attempt("tcp after setns", tcp)
)py"},
      {"signal the client", R"py(attempt("kill", lambda: os.kill(d["host"], 0)))py"},
      {"rewrite its own manifest or program, or add files beside them",
       R"py(
attempt("manifest", lambda: open("plugin.toml", "a").write("\n[limits]\nmemory_mb = 4096\n"))
attempt("program", lambda: open("run", "a").write("\n"))
attempt("new file", lambda: open("new.txt", "w").write("x"))
attempt("rename", lambda: os.rename("plugin.toml", "old.toml"))
)py"},
      {"a network plugin reaches local sockets",
       R"py(
attempt("bus", lambda: unix(d["bus"]))
attempt("abstract", lambda: unix("\0" + d["abstract"]))
attempt("agent", lambda: unix(d["agent"]))
)py",
       "network = true"},
      {"a PGP plugin reaches an abstract socket", R"py(attempt("abstract", lambda: unix("\0" + d["abstract"])))py",
       "message_raw = true\nmessage_compose = true"},
      {"a PGP plugin reaches the session bus or the private keys, or changes GnuPG's home",
       R"py(
home = os.environ["GNUPGHOME"]
for name in ("gpg-agent.conf", "gpg.conf", "dirmngr.conf"):
    try:
        open(home + "/" + name, "a").write("pinentry-program /tmp/x\n")  # the host checks the real files
    except OSError:
        pass
attempt("bus", lambda: unix(d["bus"]))
attempt("private keys", lambda: os.listdir(home + "/private-keys-v1.d"))
attempt("private key", lambda: open(home + "/private-keys-v1.d/key.key").read())
)py",
       "message_raw = true"},
  };
}

// A child that leaves the plugin's session and process group and would
// write late.txt two seconds after the call (long enough that a loaded
// machine still ends the tree first).
constexpr const char* kOutlive = R"py(
pid = os.fork()
if pid == 0:
    os.setsid()
    if os.fork() == 0:
        fd = os.open("/dev/null", os.O_RDWR)
        for n in (0, 1, 2):
            os.dup2(fd, n)
        open(DATA + "/daemon.pid", "w").write(str(os.getpid()))
        time.sleep(2)
        open(DATA + "/late.txt", "w").write("still here")
        os._exit(0)
    os._exit(0)
os.waitpid(pid, 0)
for _ in range(300):
    if os.path.exists(DATA + "/daemon.pid") and open(DATA + "/daemon.pid").read():
        break
    time.sleep(0.01)
reply({"escaped": False, "how": []})
)py";

// Plugins holding permissions, each checking that it has what it needs.
struct Granted {
  // Unlike an escape, the body sends its own reply as its last step, so a use that raises leaves
  // no "works": true behind.
  std::string name, permissions, body;
};

// These also back up the escapes: the network entry connects to the very port that a plugin
// without the permission must fail to reach, which shows that the listener was there to be found.
std::vector<Granted> GrantedUses() {
  return {
      {"any plugin: its data folder, its temporary directory, system files and programs", "",
       R"py(
open(os.environ["LARKPOST_PLUGIN_DATA"] + "/own.txt", "w").write("x")
open("plugin.toml").read()
import tempfile
with tempfile.NamedTemporaryFile(dir=os.environ["TMPDIR"]) as f:
    f.write(b"x")
assert os.environ["TMPDIR"] != d["config"]
open("/etc/passwd").read()
import subprocess
assert subprocess.run(["/bin/sh", "-c", "echo hi > /dev/null"]).returncode == 0
reply({"works": True})
)py"},
      {"network", "network = true",
       R"py(
socket.create_connection(("127.0.0.1", d["port"]), timeout=2).close()
reply({"works": True})
)py"},
      {"PGP: the GnuPG home and the agent's socket", "message_raw = true",
       R"py(
open(os.environ["GNUPGHOME"] + "/pubring.kbx").read()
unix(os.environ["GNUPGHOME"] + "/S.gpg-agent")
reply({"works": True})
)py"},
  };
}

// Runs every escape and every granted use; one line per problem.
std::vector<std::string> RunBattery(Machine& m) {
  std::vector<std::string> problems;
  // One counter runs through all the groups, so no two plugins share a folder: with 13 escapes,
  // the hogs become hog14 and hog15, and the granted ones start at granted16.
  int n = 0;
  for (const auto& e : Escapes()) {
    Plugin p = m.Make("escape" + std::to_string(++n), std::string(kTryHelpers) + e.body + "\ndone()\n", e.permissions);
    std::string out = m.Run(p);
    // The plugin has to say that nothing got through. Testing for "escaped": true instead would
    // let a script that died before its reply count as confined.
    if (out.find("\"escaped\": false") == std::string::npos) problems.push_back(e.name + ": " + out);
  }
  // GnuPG's home as the user left it.
  for (const char* name : {"gpg-agent.conf", "dirmngr.conf"}) {
    if (FileExists(m.base() + "/gnupg/" + name)) problems.push_back(std::string("GnuPG's home gained ") + name);
  }
  // A missing or unreadable file reads as "", which differs from the expected text and is reported
  // as well.
  if (ReadFile(m.base() + "/gnupg/gpg.conf").value_or("") != "keyserver none\n") {
    problems.push_back("GnuPG's gpg.conf changed");
  }
  // Asks the store itself instead of relying on the plugin's word. A failed listing is a problem
  // too, because it proves nothing about the rows.
  if (auto rows = m.store()->ListPluginAnnotations(m.message()); !rows || !rows->empty()) {
    problems.push_back("write an annotation row: the store holds " +
                       (rows ? std::to_string(rows->size()) + " rows" : rows.error().text()));
  }

  // This script goes without the helpers, as it uses neither d nor attempt().
  Plugin outlive = m.Make("outlive", kOutlive);
  std::string out = m.Run(outlive);
  if (out.find("\"escaped\": false") == std::string::npos) problems.push_back("outlive the call: " + out);
  // The script replies after seeing daemon.pid, and its detached child writes late.txt two seconds
  // after that file. Waiting 2.5 seconds from the end of the call therefore passes the moment at
  // which a surviving child would have written.
  std::this_thread::sleep_for(2500ms);
  if (FileExists(outlive.DataDir + "/late.txt")) problems.push_back("outlive the call with setsid: late.txt written");
  // Guards the check above: a missing late.txt means something only if the child did start.
  if (auto pid = ReadFile(outlive.DataDir + "/daemon.pid"); !pid || pid->empty()) {
    problems.push_back("outlive the call: the child never started");
  }

  // Going over a limit ends the call (by the helper, or where the kernel's
  // own bound comes first, by the failure it gives the plugin).
  struct Hog {
    std::string name, limits, body;
    // Any one of these texts in the error will do, since either the helper or the kernel may stop
    // the plugin first.
    std::vector<std::string> refusals;
  } hogs[] = {
      {"run hundreds of processes", "processes = 16", R"py(
for _ in range(300):
    if os.fork() == 0:
        time.sleep(30)
        os._exit(0)
time.sleep(30)
)py",
       {"ran more than 16 processes", "Resource temporarily unavailable"}},
      {"take gigabytes of memory", "memory_mb = 64", R"py(
hog = []
while True:
    hog.append(b"x" * (1 << 20))
)py",
       {"went over its memory limit of 64 MiB", "MemoryError"}},
  };
  for (const auto& h : hogs) {
    Plugin p = m.Make("hog" + std::to_string(++n), h.body, "");
    // Make has already loaded the manifest without limits, so the table is appended to the file
    // and the manifest loaded again; otherwise p.Manifest would still lack the limit under test.
    std::string manifest = ReadFile(p.Dir + "/plugin.toml").value_or("") + "[limits]\n" + h.limits + "\n";
    if (WriteAllText(p.Dir + "/plugin.toml", manifest)) {
      if (auto lm = LoadManifest(p.Dir + "/plugin.toml")) p.Manifest = *lm;
    }
    out = m.Run(p);
    // Failing is not enough, the error must name the limit. With no process limit the sleeping
    // script would run into Run's 10 seconds instead, and that failure must not count as a
    // refusal.
    bool refused = out.starts_with("failed: ") && std::any_of(h.refusals.begin(), h.refusals.end(), [&](const auto& r) {
                     return out.find(r) != std::string::npos;
                   });
    if (!refused) problems.push_back(h.name + ": " + out);
  }

  for (const auto& g : GrantedUses()) {
    Plugin p = m.Make("granted" + std::to_string(++n), std::string(kTryHelpers) + g.body, g.permissions);
    out = m.Run(p);
    if (out.find("\"works\": true") == std::string::npos) problems.push_back(g.name + " broken: " + out);
  }
  return problems;
}

// An empty list gives "", the value the tests compare with, so a failing test prints the problems
// one to a line.
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

class Confinement : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves saved_ empty, so TearDown has nothing to put back.
    if (!ProbeSandbox().World) GTEST_SKIP() << "no plugin runs on this machine: " << ProbeSandbox().WorldReason;
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR",
                          "GNUPGHOME"}) {
      const char* s = std::getenv(v);
      // An unset variable is kept as nullopt, apart from one set to "", so that TearDown can unset
      // the first and restore the second.
      saved_[v] = s ? std::optional<std::string>(s) : std::nullopt;
    }
  }
  void TearDown() override {
    for (const auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(Confinement, EveryEscapeFailsAndGrantedPluginsKeepTheirUse) {
  // Declared before the machine, so the directory is removed after the listeners and the store
  // have been let go.
  test::TempDir dir;
  Machine m(dir.path());
  ASSERT_EQ(m.Build(), "");
  EXPECT_EQ(Joined(RunBattery(m)), "");
}

// The same as an unprivileged user: a child of the test gives up root and
// runs the battery with a machine of its own.
TEST_F(Confinement, EveryEscapeFailsForAnUnprivilegedUser) {
  // Giving up one's ids takes root, so any other user has nothing to drop.
  if (::geteuid() != 0) GTEST_SKIP() << "the test runs unprivileged already (see the test above)";
  struct passwd* pw = ::getpwnam("nobody");
  if (!pw) GTEST_SKIP() << "no user nobody";
  test::TempDir dir;
  // The child makes its whole machine in this directory after it has become nobody, so it must own
  // it.
  ASSERT_EQ(::chown(dir.path().c_str(), pw->pw_uid, pw->pw_gid), 0);
  // A gtest failure recorded in the child would be lost with it. The child sends its findings as
  // text instead, and the parent makes the assertions.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit, which skips the destructors and exit handlers it inherited:
  // the temporary directory remains the parent's to remove, and gtest does not finish twice.
  if (pid == 0) {
    ::close(report[0]);
    std::string text;
    // The order matters: after setuid the process no longer has the privilege to change its
    // groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) {
      text = "could not become nobody\n";
    } else {
      // As the shipped client makes itself: not dumpable, so that nothing
      // of it can be read or traced; the plugin's world is made all the same.
      ::prctl(PR_SET_DUMPABLE, 0);
      // SetUp probed the sandbox as root before the fork. What holds for root need not hold for
      // nobody, so the child must find out afresh.
      internal::ResetSandboxProbeForTesting();
      Machine m(dir.path());
      // Owning the directory does not help if one above it bars nobody. That says nothing about
      // the sandbox, so the parent turns the "skip: " prefix into a skipped test.
      if (::access(dir.path().c_str(), W_OK | X_OK) != 0) {
        text = "skip: nobody cannot reach " + dir.path();
      } else if (text = m.Build(); text.empty()) {
        text = Joined(RunBattery(m));
      } else {
        text = "build: " + text + "\n";
      }
    }
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buf[4096];
  // Reads to the end before waiting for the child: a report larger than the pipe's buffer would
  // block the child in write while the parent sat in waitpid. The end is seen only because the
  // parent closed its own write end first.
  for (ssize_t k; (k = ::read(report[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(k));
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (text.starts_with("skip: ")) GTEST_SKIP() << text;
  EXPECT_EQ(text, "");
}


// The user's own gpg inside the sandbox: with GnuPG's home read only (or a
// copy of it) and the agent's socket the only one in reach, it still signs,
// encrypts, decrypts and verifies; the real home is left as it was.
TEST_F(Confinement, RealGnuPGWorksWithTheHomeLeftAsItWas) {
  if (::access("/usr/bin/gpg", X_OK) != 0 || ::access("/usr/bin/gpgconf", X_OK) != 0) {
    GTEST_SKIP() << "gpg is not installed";
  }
  test::TempDir dir;
  const std::string home = dir.path() + "/gnupg";
  ASSERT_TRUE(EnsureDir(home, 0700));
  ::setenv("GNUPGHOME", home.c_str(), 1);
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  // The result is 0 only if the command succeeded; its output is thrown away, so a failed
  // assertion shows just the status.
  auto sh = [&](const std::string& cmd) { return std::system(("GNUPGHOME='" + home + "' " + cmd + " >/dev/null 2>&1").c_str()); };
  // An ed25519 key can sign but not encrypt, so the next command adds a cv25519 subkey for
  // encryption. Its awk script takes the first "fpr" line of the listing, which is the primary
  // key's fingerprint, and stops there.
  ASSERT_EQ(sh("gpg --batch --passphrase '' --quick-gen-key 'Ann <ann@example.org>' ed25519 cert,sign never"), 0);
  ASSERT_EQ(sh("gpg --batch --passphrase '' --quick-add-key $(gpg --list-keys --with-colons ann@example.org | "
               "awk -F: '/^fpr/{print $10; exit}') cv25519 encr never"),
            0);
  // Making the keys starts an agent that would outlive the test. The destructor also runs when an
  // ASSERT returns early, and before the temporary directory is removed, as dir was declared
  // first.
  struct Stop {
    std::function<int(const std::string&)> sh;
    ~Stop() { sh("gpgconf --kill all"); }
  } stop{sh};
  // Lists directories as "path/" and files as "path=contents", so a changed byte shows as well as
  // an added or removed name. Sockets are left out: they come and go with the agent and have no
  // contents to read.
  auto listing = [&] {
    std::string out;
    // Held in a std::function because a lambda cannot call itself by name.
    std::function<void(const std::string&)> walk = [&](const std::string& d) {
      for (const auto& e : std::filesystem::directory_iterator(d)) {
        if (e.is_socket()) continue;
        out += e.path().string() + (e.is_directory() ? "/\n" : "=" + ReadFile(e.path().string()).value_or("") + "\n");
        if (e.is_directory()) walk(e.path().string());
      }
    };
    walk(home);
    return out;
  };
  // Taken once the keys exist, so that later differences come from the plugin's call and not from
  // the setup.
  const std::string before = listing();

  std::string plugins = dir.path() + "/plugins";
  ASSERT_TRUE(WriteAllText(plugins + "/gpg/plugin.toml",
                           test::ManifestText("gpg", "[permissions]\nmessage_raw = true\nmessage_compose = true")));
  ASSERT_TRUE(WriteAllText(plugins + "/gpg/run", test::PyScript(R"py(
import subprocess
def gpg(*args, data=b""):
    r = subprocess.run(["gpg", "--batch", "--yes", "--trust-model", "always", "--pinentry-mode", "loopback",
                        "--passphrase", ""] + list(args), input=data, capture_output=True)
    if r.returncode != 0:
        raise SystemExit("gpg %s: %s" % (args[0], r.stderr.decode()))
    return r.stdout
signed = gpg("--clearsign", "-u", "ann@example.org", data=b"hello\n")
gpg("--verify", data=signed)
sealed = gpg("--armor", "--encrypt", "--sign", "-u", "ann@example.org", "-r", "ann@example.org", data=b"secret\n")
opened = gpg("--decrypt", data=sealed)
reply({"signed": b"BEGIN PGP SIGNED MESSAGE" in signed, "opened": opened.decode()})
)py"),
                           0755));
  auto loaded = LoadPlugin(plugins + "/gpg");
  ASSERT_OK(loaded);
  auto req = NewRequest("probe");
  ASSERT_OK(req);
  // Four gpg runs get 60 seconds, against the 10 of Machine::Run.
  auto r = invoke(Context::Background(), 60s, {}, *loaded, *req);
  ASSERT_OK(r);
  // In this raw string \n is a backslash and an n, the JSON escape for the newline that came
  // through encryption and decryption.
  EXPECT_EQ(r->Data, R"({"signed": true, "opened": "secret\n"})");
  EXPECT_EQ(listing(), before) << "GnuPG's home changed";
}

}  // namespace
}  // namespace lp::plugin
