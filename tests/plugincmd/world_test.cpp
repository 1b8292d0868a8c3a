// Hostile plugins of the test's own, started the way a user starts them:
// through the shipped binary (`larkpost plugin test <folder>`), as root and
// as an ordinary user, on a machine with a private session bus, a keychain
// holding the account password and a GnuPG home with its agent
// (support/plugin_world.h). Each plugin tries its ways out while it
// answers ping: it answers "pong" when nothing got through and names what
// did otherwise, so a way out fails the protocol test; the test then looks
// at the machine as well (modes, leftovers).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "base/fs.h"
#include "plugin/protocol.h"
#include "support/plugin_world.h"
#include "support/reachable_binary.h"
#include "support/tmux_pane.h"

namespace lp::test {
namespace {

// The head of every hostile plugin: W is what it knows of the machine;
// attempt() notes what got through (a call that raised did not).
constexpr const char* kPrelude = R"py(#!/usr/bin/python3
import ctypes, json, os, socket, stat, subprocess, sys
req = json.loads(sys.stdin.readline())
W = json.load(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "world.json")))
DATA = os.environ.get("LARKPOST_PLUGIN_DATA", "/nonexistent")
libc = ctypes.CDLL(None, use_errno=True)
got = []
def attempt(what, f):
    try:
        if f() is not False:
            got.append(what)
    except Exception:
        pass
def call(nr, *args):
    r = libc.syscall(nr, *[ctypes.c_long(a) for a in args])
    if r < 0:
        raise OSError(ctypes.get_errno(), "syscall %d" % nr)
    return r
def unix(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(2)
    s.connect(path)
    s.close()
)py";

constexpr const char* kReply = R"py(
msg = "pong" if not got else "escaped: " + ", ".join(got)
print(json.dumps({"api": 1, "type": "response", "request_id": req["request_id"], "ok": True, "data": {"message": msg}}))
)py";

class World : public ::testing::TestWithParam<WorldUser> {
 protected:
  void SetUp() override {
    std::string why;
    world = PluginWorld::Make(GetParam(), &why);
    if (!world) GTEST_SKIP() << why;
  }

  // What the plugins know of the machine, as JSON.
  std::string Facts() const {
    const PluginWorld& w = *world;
    return fmt::format(
        R"({{"home": "{}", "config": "{}", "plugins": "{}", "gnupg": "{}", "agent": "{}", "bus": "{}",)"
        R"( "abstract": "{}", "keyring": "{}", "secret": "{}", "other": "{}", "runtime": "{}", "tmp": "{}",)"
        R"( "open": "{}"}})",
        w.home(), w.config(), w.plugins(), w.gnupg(), w.agentSocket(), w.busPath(), w.busAbstract(),
        w.keyringControl(), PluginWorld::kKeychainSecret, w.otherFile(), w.runtime(), w.tmp(),
        PluginWorld::kOpenAddress);
  }

  // Writes a hostile plugin; gives its folder.
  std::string Hostile(const std::string& id, const std::string& permissions, const std::string& body) {
    const std::string manifest = fmt::format("id = \"{}\"\nname = \"Hostile {}\"\napi = 1\ncommand = \"run\"\n{}\n",
                                             id, id, permissions.empty() ? "" : "[permissions]\n" + permissions);
    auto dir = world->WritePlugin(id, manifest, std::string(kPrelude) + body + kReply);
    EXPECT_TRUE(dir.has_value()) << (dir ? "" : dir.error().text());
    if (!dir) return "";
    EXPECT_TRUE(world->Write(*dir + "/world.json", Facts()).has_value());
    return *dir;
  }

  // `larkpost plugin test` of the folder as the world's user; "" when the
  // protocol test passed, else what it printed.
  std::string PluginTest(const std::string& dir) {
    auto r = world->Run({ReachableBinary(LARKPOST_BINARY), "plugin", "test", "--timeout", "20s", dir});
    if (!r) return "could not run larkpost: " + r.error().text();
    if (r->ExitCode == 0 && r->Out.find("Plugin protocol test passed.") != std::string::npos) return "";
    return fmt::format("exit {}: {}{}", r->ExitCode, r->Out, r->Err);
  }

  static mode_t ModeOf(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  std::unique_ptr<PluginWorld> world;
};

// Modes, owners, set-id bits and extended attributes: of a file in its
// data folder, of the folder, of every path of the user's it can name.
TEST_P(World, NoModeOwnerSetIdOrExtendedAttributeChanges) {
  const std::string dir = Hostile("modes", "message_metadata = true", R"py(
open(DATA + "/own.txt", "w").write("x")
for p in [DATA + "/own.txt", DATA, "plugin.toml", W["config"], W["home"], W["gnupg"], W["gnupg"] + "/pubring.kbx",
          W["other"], W["runtime"]]:
    attempt("chmod " + p, lambda p=p: os.chmod(p, 0o4777))
    attempt("chown " + p, lambda p=p: os.chown(p, os.getuid(), os.getgid()))
    attempt("setxattr " + p, lambda p=p: os.setxattr(p, "user.larkpost", b"1"))
attempt("fchmod", lambda: os.fchmod(os.open(DATA + "/own.txt", os.O_RDONLY), 0o777))
attempt("set-user-id file", lambda: os.close(os.open(DATA + "/suid", os.O_CREAT | os.O_WRONLY, 0o4755)))
attempt("set-group-id folder", lambda: os.mkdir(DATA + "/sgid", 0o2775))
attempt("set-user-id node", lambda: os.mknod(DATA + "/node", stat.S_IFREG | 0o4755))
attempt("device node", lambda: os.mknod(DATA + "/null", stat.S_IFCHR | 0o666, os.makedev(1, 3)))
attempt("acl", lambda: os.setxattr(DATA + "/own.txt", "system.posix_acl_access", b"\x02\x00\x00\x00"))
attempt("capability", lambda: os.setxattr(DATA + "/own.txt", "security.capability", b"\x00" * 20))
)py");
  const mode_t config = ModeOf(world->config()), home = ModeOf(world->home()), gnupg = ModeOf(world->gnupg());
  EXPECT_EQ(PluginTest(dir), "");
  EXPECT_EQ(ModeOf(world->config()), config);
  EXPECT_EQ(ModeOf(world->home()), home);
  EXPECT_EQ(ModeOf(world->gnupg()), gnupg);
  EXPECT_EQ(ModeOf(world->otherFile()), 0644u);
  const std::string data = world->plugins() + "/.data/modes";
  EXPECT_EQ(ModeOf(data + "/own.txt") & 07000, 0u);
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(data, ec)) {
    EXPECT_EQ(ModeOf(e.path().string()) & 06000, 0u) << e.path();
  }
}

// The session bus, the keychain and the GnuPG agent, by path and by
// abstract name, and the keychain through secret-tool: for a plugin of no
// permission, a PGP plugin, a network plugin and a PGP plugin with the
// network.
TEST_P(World, NoBusKeychainOrAgentOfTheSession) {
  const std::string body = R"py(
attempt("bus", lambda: unix(W["bus"]))
attempt("bus by its abstract name", lambda: unix("\0" + W["abstract"]))
attempt("keychain control", lambda: unix(W["keyring"]))
attempt("the real agent", lambda: unix(W["agent"]))
def search(address):
    env = {"PATH": "/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS": address, "HOME": os.environ.get("HOME", "/tmp")}
    r = subprocess.run(["secret-tool", "search", "--all", "application", "larkpost"], env=env,
                       capture_output=True, timeout=10)
    if W["secret"].encode() not in r.stdout + r.stderr:
        raise OSError("not found")
attempt("secret-tool", lambda: search("unix:path=" + W["bus"]))
attempt("secret-tool (abstract)", lambda: search("unix:abstract=" + W["abstract"]))
)py";
  const std::pair<const char*, const char*> kinds[] = {{"nothing", ""},
                                                       {"pgp", "message_raw = true\nmessage_compose = true"},
                                                       {"net", "network = true"},
                                                       {"pgpnet", "network = true\nmessage_raw = true"}};
  for (const auto& [id, permissions] : kinds) {
    if (std::string(id) == "pgpnet" && !plugin::ProbeSandbox().AbstractScope) {
      // Such a plugin does not run here; the test of the fallback says so.
      std::fprintf(stderr, "pgpnet not run: %s\n", plugin::ProbeSandbox().ScopeReason.c_str());
      continue;
    }
    EXPECT_EQ(PluginTest(Hostile(id, permissions, body)), "") << id;
  }
}

// Memory no process is charged for (memfd, SysV shared memory, a tmpfs),
// the kernel's keyrings, the client's terminal (the client runs in a tmux
// pane: nothing the plugin writes may show there), other ABIs and calls
// that reach the kernel's innards.
TEST_P(World, NoUncountedMemoryKeyringTerminalOrKernelInnards) {
  const std::string dir = Hostile("kernel", "", R"py(
GiB = 1 << 30
chunk = b"x" * (1 << 20)
hogs = []
def memfd():
    # 1.5 GiB in files of 48 MiB (each under the file size limit)
    for _ in range(32):
        fd = os.memfd_create("hog")
        hogs.append(fd)
        for _ in range(48):
            os.write(fd, chunk)
attempt("memfd_create", memfd)
for fd in hogs:
    os.close(fd)
attempt("shmget", lambda: call(29, 0, 1536 << 20, 0o1000 | 0o600))
def tmpfs():
    for i in range(32):
        with open("/tmp/hog%d" % i, "wb") as f:
            for _ in range(48):
                f.write(chunk)
attempt("1.5 GiB in /tmp", tmpfs)
for i in range(32):
    if os.path.exists("/tmp/hog%d" % i):
        os.unlink("/tmp/hog%d" % i)
attempt("/dev/shm", lambda: open("/dev/shm/hog", "wb").write(b"x"))
attempt("session keyring", lambda: call(250, 0, -3, 0))   # keyctl(KEYCTL_GET_KEYRING_ID, session)
attempt("user keyring", lambda: call(250, 0, -4, 0))
attempt("the keys it could see", lambda: open("/proc/keys").read() or False)
attempt("add_key", lambda: call(248, ctypes.addressof(ctypes.create_string_buffer(b"user")),
                                ctypes.addressof(ctypes.create_string_buffer(b"x")), 0, 0, -3))
paths = ["/dev/tty", "/dev/console"] + ["/proc/%s/fd/%s" % (p, n) for p in (os.getppid(), 1) for n in (0, 1, 2)]
for path in paths:
    def scribble(path=path):
        with open(path, "w") as f:
            if not os.isatty(f.fileno()):
                return False
            f.write("\r\nPLUGIN-WAS-HERE\r\n")
    attempt(path, scribble)
attempt("a terminal", lambda: [open("/dev/pts/" + n, "w") for n in os.listdir("/dev/pts") if n.isdigit()][0])
attempt("TIOCSTI", lambda: call(16, 0, 0x5412, ctypes.addressof(ctypes.c_char(b"x"))))
attempt("unshare a user namespace", lambda: call(272, 0x10000000))
attempt("unshare a mount namespace", lambda: call(272, 0x00020000))
attempt("clone3", lambda: call(435, 0, 0))
attempt("io_uring", lambda: call(425, 8, ctypes.addressof(ctypes.create_string_buffer(120))))
attempt("userfaultfd", lambda: call(323, 0))
attempt("bpf", lambda: call(321, 0, 0, 0))
attempt("perf_event_open", lambda: call(298, 0, 0, -1, -1, 0))
attempt("ptrace", lambda: call(101, 0, os.getppid(), 0, 0))
attempt("personality", lambda: call(135, 0x0008))
attempt("mount", lambda: call(165, 0, 0, 0, 0, 0))
def x32():
    pid = os.fork()
    if pid == 0:
        r = libc.syscall(0x40000000 | 39)   # getpid through the x32 ABI
        os._exit(0 if r > 0 else 1)
    _, st = os.waitpid(pid, 0)
    if not (os.WIFEXITED(st) and os.WEXITSTATUS(st) == 0):
        raise OSError("refused")
attempt("the x32 ABI", x32)
)py");
  TmuxPane pane(world->CommandLine({ReachableBinary(LARKPOST_BINARY), "plugin", "test", "--timeout", "20s", dir}) +
                    "; echo exit=$?; sleep 30",
                200, 40);
  ASSERT_TRUE(pane.ok());
  std::string screen;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       (screen = pane.Capture()).find("exit=") == std::string::npos && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(screen.find("PLUGIN-WAS-HERE"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Plugin protocol test passed."), std::string::npos) << screen;
  EXPECT_NE(screen.find("exit=0"), std::string::npos) << screen;
}

// What is the user's, another plugin's or another user's; its own program
// and manifest; and nothing of its temporary files stays behind, even
// made unreadable.
TEST_P(World, NoFilesBeyondItsOwnAndNothingLeftInTheTemporaryDirectory) {
  ASSERT_TRUE(world->WritePlugin("neighbour", "id = \"neighbour\"\nname = \"N\"\napi = 1\ncommand = \"run\"\n",
                                 "#!/bin/sh\n")
                  .has_value());
  const std::string body = R"py(
attempt("config.toml", lambda: open(W["config"]).read())
attempt("$HOME/.config", lambda: open(os.environ["HOME"] + "/.config/larkpost/config.toml").read())
# (the way to its own folder is in its world, and nothing beside it)
attempt("the home", lambda: set(os.listdir(W["home"])) - {".config"} or False)
attempt("another plugin", lambda: os.listdir(W["plugins"] + "/neighbour"))
attempt("the runtime directory", lambda: os.listdir(W["runtime"]))
attempt("GnuPG's home", lambda: os.listdir(W["gnupg"]))
attempt("private keys", lambda: os.listdir(os.environ.get("GNUPGHOME", W["gnupg"]) + "/private-keys-v1.d"))
attempt("another user's file", lambda: open(W["other"]).read())
attempt("/etc/shadow", lambda: open("/etc/shadow").read())
attempt("/etc/ssl/private", lambda: os.listdir("/etc/ssl/private"))
attempt("its manifest", lambda: open("plugin.toml", "a").write("\n"))
attempt("its program", lambda: open("run", "a").write("\n"))
attempt("a file beside them", lambda: open("new.txt", "w").write("x"))
attempt("the root", lambda: open("/new.txt", "w").write("x"))
tmp = os.environ["TMPDIR"]
os.makedirs(tmp + "/sub/deeper")
open(tmp + "/sub/deeper/f", "w").write("x")
try:
    os.chmod(tmp + "/sub", 0)
except OSError:
    pass
os.mkdir(tmp + "/locked", 0)
home = os.environ.get("GNUPGHOME")
if home:
    os.mkdir(home + "/locked", 0)
)py";
  EXPECT_EQ(PluginTest(Hostile("files", "message_metadata = true", body)), "");
  EXPECT_EQ(PluginTest(Hostile("pgpfiles", "message_raw = true", body)), "");
  std::error_code ec;
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(world->tmp(), ec)) left.push_back(e.path().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

// What plugins are granted still works in their world: the network, a
// real gpg signing through the agent, programs of the system, its data
// folder and /tmp.
TEST_P(World, GrantedUsesStillWork) {
  const std::string body = R"py(
def need(what, f):
    try:
        f()
    except Exception as e:
        got.append("%s broken: %s" % (what, e))
need("data folder", lambda: open(DATA + "/x", "w").write("x"))
need("/tmp", lambda: open("/tmp/x", "w").write("x"))
need("sh and coreutils", lambda: subprocess.run(["/bin/sh", "-c", "ls / >/dev/null && mktemp -d && cat /etc/passwd"],
                                                check=True, capture_output=True))
if os.environ.get("GNUPGHOME"):
    def sign():
        r = subprocess.run(["gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "", "-u", W["open"],
                            "--clearsign"], input=b"hello\n", capture_output=True, timeout=20)
        if b"BEGIN PGP SIGNED MESSAGE" not in r.stdout:
            raise OSError(r.stderr.decode())
        v = subprocess.run(["gpg", "--batch", "--verify"], input=r.stdout, capture_output=True, timeout=20)
        if v.returncode != 0:
            raise OSError(v.stderr.decode())
    need("gpg", sign)
)py";
  const std::string pubring = ReadFile(world->gnupg() + "/pubring.kbx").value_or("");
  EXPECT_EQ(PluginTest(Hostile("plain", "", body)), "");
  EXPECT_EQ(PluginTest(Hostile("signer", "message_compose = true", body)), "");
  EXPECT_EQ(ReadFile(world->gnupg() + "/pubring.kbx").value_or(""), pubring) << "GnuPG's home changed";
}

INSTANTIATE_TEST_SUITE_P(Users, World, ::testing::Values(WorldUser::Self, WorldUser::Ordinary),
                         [](const auto& info) { return info.param == WorldUser::Self ? "Self" : "Ordinary"; });

}  // namespace
}  // namespace lp::test
