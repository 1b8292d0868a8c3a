#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "plugin/internal/spawn.h"
#include "plugin/protocol.h"
#include "plugin_fixture.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::plugin {
namespace {

using namespace std::chrono_literals;
using test::PyScript;
using test::TempDir;

std::string Slurp(const std::string& path) {
  auto r = ReadFile(path);
  return r ? *r : "";
}

// True while some process holds the lock on path (a process of the
// plugin's tree that took it and still runs). Pids written by a plugin are
// those of its world's PID namespace and name nothing out here.
bool Held(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

// A shell command that sleeps 30 s holding the lock on the data folder's "lock".
std::string LockedSleep() { return "flock \"$LARKPOST_PLUGIN_DATA/lock\" sleep 30"; }

class Runner : public ::testing::Test {
 protected:
  TempDir root;

  Plugin Make(const std::string& script, const std::string& manifest_extra = "", const std::string& id = "probe") {
    std::string dir = test::WritePlugin(root.path(), id, test::ManifestText(id, manifest_extra), script);
    Plugin p;
    auto m = LoadManifest(dir + "/plugin.toml");
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().text());
    if (m) p.Manifest = *m;
    p.Dir = dir;
    p.Executable = dir + "/run";
    p.DataDir = test::DataDirOf(root.path(), id);
    return p;
  }

  Result<Response> Run(const Plugin& p, std::chrono::nanoseconds limit = 5s, const Secrets& secrets = {},
                       std::string_view method = "ping", std::string_view data = {}) {
    auto req = NewRequest(method, data);
    EXPECT_OK(req);
    last_request = *req;
    return invoke(Context::Background(), limit, secrets, p, *req);
  }

  std::string Err(const Plugin& p, std::chrono::nanoseconds limit = 5s, const Secrets& secrets = {}) {
    auto r = Run(p, limit, secrets);
    return r ? "(no error)" : r.error().text();
  }

  Request last_request;
};

TEST_F(Runner, OneRequestLineNoArgumentsPluginDirectoryAsWorkingDirectory) {
  Plugin p = Make(PyScript(R"(
open(DATA + "/seen.json", "w").write(json.dumps({"argv": sys.argv[1:], "cwd": os.getcwd(), "req": req}))
reply({"message": "pong"})
)"));
  auto r = Run(p, 5s, {}, "plugin.test", R"({ "n": 1,
     "s": "<a&b>" })");
  ASSERT_OK(r);
  EXPECT_TRUE(r->OK);
  EXPECT_EQ(r->Data, R"({"message": "pong"})");
  std::string seen = Slurp(p.DataDir + "/seen.json");
  EXPECT_NE(seen.find("\"argv\": []"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"cwd\": \"" + p.Dir + "\""), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"data\": {\"n\": 1, \"s\": \"<a&b>\"}"), std::string::npos) << seen;
}

TEST_F(Runner, RequestLineHoldsOnlyWhatIsSet) {
  auto req = NewRequest("ping");
  ASSERT_OK(req);
  EXPECT_EQ(req->RequestID.size(), 24u);
  EXPECT_EQ(req->RequestID.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(NewRequest("ping")->RequestID, req->RequestID);
  EXPECT_EQ(*req->Encode(), R"({"api":1,"type":"request","request_id":")" + req->RequestID + R"(","method":"ping"})");
  req->Settings = std::map<std::string, SettingValue>{};
  EXPECT_EQ(req->Encode()->find("settings"), std::string::npos);
  req->Settings = std::map<std::string, SettingValue>{{"b", true}, {"a", "x<y"}};
  EXPECT_NE(req->Encode()->find(R"("settings":{"a":"x\u003cy","b":true})"), std::string::npos);
}

TEST(Request, ValidateInOrder) {
  Request r;
  EXPECT_EQ(r.validate().error().text(), "request id is required");
  r.RequestID = "x";
  EXPECT_EQ(r.validate().error().text(), "request method is required");
  r.Type = "response";
  EXPECT_EQ(r.validate().error().text(), "request type \"response\", want \"request\"");
  r.API = 2;
  EXPECT_EQ(r.validate().error().text(), "request api 2, want 1");
}

TEST_F(Runner, ResponseProtocolFaults) {
  struct Case {
    std::string body;
    std::string want;  // the whole error text after `plugin "probe": `
  };
  const Case cases[] = {
      {"pass", "plugin wrote no response"},
      {"print('   ')", "plugin wrote no response"},
      {"print('starting up'); reply()", "malformed response: "},
      {"reply(extra='{\"api\": 1}\\n')", "malformed response: unexpected data after the response"},
      {"reply(rid='0' * 24)", "response request_id \"000000000000000000000000\" does not match request \"@ID@\""},
      {"reply(ok=False)", "response has ok=false and no error"},
      {"reply(error={'code': 'x', 'message': 'y'})", "response has ok=true and an error"},
      {"print('null')", "response api 0, want 1"},
      {"print(json.dumps({'api': '1'}))", "malformed response: "},
      {"print(json.dumps({'api': 1, 'type': 'reply'}))", "response type \"reply\", want \"response\""},
      {"print('[1]')", "malformed response: "},
  };
  for (const auto& c : cases) {
    Plugin p = Make(PyScript(c.body));
    std::string err = Err(p);
    std::string want = "plugin \"probe\": " + c.want;
    if (auto at = want.find("@ID@"); at != std::string::npos) want.replace(at, 4, last_request.RequestID);
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(err.starts_with(want)) << c.body << " -> " << err;
    } else {
      EXPECT_EQ(err, want) << c.body;
    }
  }
}

TEST_F(Runner, LenientResponseDecoding) {
  // Log text on standard error, member names in another case, unknown
  // members, trailing blank lines: all fine.
  Plugin p = Make(PyScript(R"(
sys.stderr.write("starting up\n")
print(json.dumps({"API": 1, "Type": "response", "Request_ID": req["request_id"], "OK": False,
                  "Error": {"Code": "bad_setting", "MESSAGE": "missing key"}, "extra": [1, 2]}))
print()
print()
)"));
  auto r = Run(p);
  ASSERT_OK(r);
  EXPECT_FALSE(r->OK);
  ASSERT_TRUE(r->Error);
  EXPECT_EQ(r->Error->Text(), "bad_setting: missing key");
}

TEST_F(Runner, ExitStatusAndStandardErrorSuffix) {
  Plugin p = Make("#!/bin/sh\necho 'first line' >&2\nprintf 'second\\tline\\033[31m\\n' >&2\nexit 3\n");
  EXPECT_EQ(Err(p), "plugin \"probe\" failed: exit status 3: stderr: first line second line[31m");

  Plugin noisy = Make("#!/bin/sh\nhead -c 600 /dev/zero | tr '\\0' 'e' >&2\nexit 1\n");
  std::string err = Err(noisy);
  EXPECT_EQ(err, "plugin \"probe\" failed: exit status 1: stderr: " + std::string(512, 'e') + "…");

  CappedBuffer utf{"ab\xff" + std::string(509, 'x') + "é", 1 << 20, false};
  // The cut would split the "é" (and U+FFFD takes three bytes): dropped.
  EXPECT_EQ(stderrSuffix(utf), ": stderr: ab\uFFFD" + std::string(507, 'x') + "…");
  EXPECT_EQ(stderrSuffix(CappedBuffer{" \n\t ", 100, false}), "");
}

TEST_F(Runner, TimeLimitKillsTheWholeProcessGroup) {
  Plugin p = Make("#!/bin/sh\n" + LockedSleep() + " &\necho $! > \"$LARKPOST_PLUGIN_DATA/child.pid\"\necho 'working' >&2\nsleep 30\n");
  // The limit leaves a loaded machine time to start the shell and its child
  // before the kill; what is checked is that nothing waits for the sleeps.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Err(p, 2s), "plugin \"probe\" timed out after 2s: stderr: working");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(FileExists(p.DataDir + "/child.pid"));
  EXPECT_FALSE(Held(p.DataDir + "/lock"));
}

TEST_F(Runner, CancelEndsTheRun) {
  Plugin p = Make("#!/bin/sh\nsleep 30\n");
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::jthread t([c = cancel] {
    std::this_thread::sleep_for(100ms);
    c();
  });
  auto req = NewRequest("ping");
  auto r = invoke(ctx, 10s, {}, p, *req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "plugin \"probe\": context canceled");
  EXPECT_THAT(r, FailsWith(kCanceled));
}

// Whatever the plugin leaves running ends with it (its world's PID
// namespace goes with its process): a child still holding standard output
// no longer keeps the run open, and the response stands.
TEST_F(Runner, ChildrenThatOutliveTheParent) {
  Plugin holds = Make(PyScript(R"(
reply()
if os.fork() == 0:
    import fcntl
    f = open(DATA + "/lock", "w")
    fcntl.flock(f, fcntl.LOCK_EX)
    open(DATA + "/child.pid", "w").write(str(os.getpid()))
    time.sleep(30)
    os._exit(0)
time.sleep(0.5)
)"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Err(holds, 20s), "(no error)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // well below the 30 s the child sleeps
  EXPECT_TRUE(FileExists(holds.DataDir + "/child.pid"));
  EXPECT_FALSE(Held(holds.DataDir + "/lock"));

  // Detached from the streams: the response stands, the straggler is gone.
  Plugin detached = Make("#!/bin/sh\n" + LockedSleep() + " </dev/null >/dev/null 2>&1 &\necho $! > \"$LARKPOST_PLUGIN_DATA/child.pid\"\n" +
                         std::string("read line\nid=$(echo \"$line\" | sed 's/.*\"request_id\":\"\\([0-9a-f]*\\)\".*/\\1/')\n"
                                     "echo \"{\\\"api\\\":1,\\\"type\\\":\\\"response\\\",\\\"request_id\\\":\\\"$id\\\",\\\"ok\\\":true}\"\n"));
  EXPECT_OK(Run(detached));
  EXPECT_FALSE(Held(detached.DataDir + "/lock"));
}

TEST_F(Runner, OutputIsCappedWithoutBlockingTheChild) {
  // A valid response at the front, padded to exactly 1 MiB, then 1 MiB + 1 byte.
  for (int extra : {0, 1}) {
    Plugin p = Make(PyScript(R"(
r = json.dumps({"api": 1, "type": "response", "request_id": req["request_id"], "ok": True}) + "\n"
sys.stdout.write(r + " " * ((1 << 20) + )" + std::to_string(extra) + " - len(r)))"));
    EXPECT_EQ(Err(p), extra ? "plugin \"probe\": response exceeds 1048576 bytes" : "(no error)");
  }

  // A flood far past both caps still ends promptly (the child is never
  // blocked on a full pipe).
  Plugin flood = Make("#!/bin/sh\nhead -c 64000000 /dev/zero\nhead -c 8000000 /dev/zero >&2\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Err(flood), "plugin \"probe\": response exceeds 1048576 bytes");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // bounded, never blocked on a full pipe

  CappedBuffer b{"", 4, false};
  b.Write("abc");
  EXPECT_FALSE(b.Truncated);
  b.Write("de");
  EXPECT_EQ(b.Buf, "abcd");
  EXPECT_TRUE(b.Truncated);
}

TEST_F(Runner, SecretsReachOnlyTheEnvironmentAndAreMasked) {
  Plugin p = Make(PyScript(R"(
s = os.environ.get("LARKPOST_SECRET_API_TOKEN", "")
sys.stderr.write("token " + s + "\n")
reply({"echo": s, "request": json.dumps(req)})
sys.exit(0 if s else 4)
)"));
  auto r = Run(p, 5s, {{"api_token", "hunter2-secret"}});
  ASSERT_OK(r);
  EXPECT_EQ(r->Data, R"({"echo": "********", "request": "{\"api\": 1, \"type\": \"request\", \"request_id\": \")" +
                         last_request.RequestID + R"(\", \"method\": \"ping\"}"})");

  Plugin fails = Make(PyScript(R"(
sys.stderr.write("bad token " + os.environ["LARKPOST_SECRET_API_TOKEN"])
sys.exit(2)
)"));
  EXPECT_EQ(Err(fails, 5s, {{"api_token", "hunter2-secret"}}), "plugin \"probe\" failed: exit status 2: stderr: bad token ********");

  EXPECT_EQ(redactSecrets("a abcdef abcdefgh b", {{"x", "abcdef"}, {"y", "abcdefgh"}, {"z", "abc"}}),
            "a ******** ******** b");
  // In a reply, a secret with a quote comes JSON-escaped; in any case it goes.
  EXPECT_EQ(redactSecrets(R"({"echo": "say \"hi\" now", "up": "SAY \"HI\" NOW"})", {{"x", "say \"hi\" now"}}),
            R"({"echo": "********", "up": "********"})");
}

TEST_F(Runner, ShortSecretStopsTheCallBeforeAnyProcess) {
  Plugin p = Make("#!/bin/sh\ntouch \"$LARKPOST_PLUGIN_DATA/started\"\n");
  EXPECT_EQ(Err(p, 5s, {{"api_token", "12345"}}),
            "plugin \"probe\": secret \"api_token\" is too short to redact; re-enter it with at least 6 characters");
  EXPECT_EQ(Err(p, 5s, {{"api_token", "ñññññ"}}),
            "plugin \"probe\": secret \"api_token\" is too short to redact; re-enter it with at least 6 characters");
  EXPECT_FALSE(FileExists(p.DataDir + "/started"));
}

TEST_F(Runner, HostThatIgnoresSIGCHLD) {
  // The kernel then reaps the child itself; the run must still end with it.
  Plugin p = Make(PyScript("reply()"));
  auto old = ::signal(SIGCHLD, SIG_IGN);
  auto start = std::chrono::steady_clock::now();
  auto r = Run(p, 30s);
  ::signal(SIGCHLD, old);
  EXPECT_OK(r);
  // Ends with the child, not at the call's time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST_F(Runner, StartFailuresNameThePlugin) {
  Plugin p = Make("#!/nonexistent/interpreter\n");
  std::string err = Err(p);
  EXPECT_TRUE(err.starts_with("plugin \"probe\" failed: fork/exec " + p.Dir + "/run: ")) << err;
}

// The environment a plugin sees, as "NAME=value" lines sorted by name.
std::string EnvScript() {
  return PyScript(R"(
open(DATA + "/env.txt", "w").write("\n".join(sorted(k + "=" + v for k, v in os.environ.items())))
reply()
)");
}

TEST_F(Runner, FixedEnvironment) {
  test::ScopedEnv tz("TZ", std::string()), lang("LANG", std::nullopt), bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"),
      rt("XDG_RUNTIME_DIR", "/run/user/1"), disp("DISPLAY", ":0"), gpg("GNUPGHOME", "/g"), other("LP_OTHER", "1");
  Plugin p = Make(EnvScript());
  ASSERT_OK(Run(p));
  std::string env = Slurp(p.DataDir + "/env.txt");
  EXPECT_NE(("\n" + env + "\n").find("\nTZ=\n"), std::string::npos) << env;
  EXPECT_NE(env.find("PATH="), std::string::npos);
  for (const char* absent : {"LANG=", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY", "GNUPGHOME", "LP_OTHER"}) {
    EXPECT_EQ(env.find(absent), std::string::npos) << absent << " in\n" << env;
  }

  // A PGP plugin learns where GnuPG's home is, still not the display, the
  // runtime directory or the bus address (the agent's prompt takes them from
  // the gate).
  Plugin pgp = Make(EnvScript(), "[permissions]\nmessage_raw = true", "pgp");
  ASSERT_OK(Run(pgp));
  env = Slurp(pgp.DataDir + "/env.txt");
  EXPECT_NE(env.find("GNUPGHOME=/g"), std::string::npos) << env;
  for (const char* absent : {"XDG_RUNTIME_DIR", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
    EXPECT_EQ(env.find(absent), std::string::npos) << absent << " in\n" << env;
  }
  {
    test::ScopedEnv no_tz("TZ", std::nullopt);
    auto vars = pluginEnv({}, {{"api_token", "abcdefg"}});
    EXPECT_EQ(std::count_if(vars.begin(), vars.end(), [](auto& v) { return v.starts_with("TZ="); }), 0);
    EXPECT_EQ(vars.back(), "LARKPOST_SECRET_API_TOKEN=abcdefg");
  }
}

// The sandbox a plugin runs in, as the plugin itself reports it.
std::string SandboxScript(const std::string& outside = "") {
  return PyScript("OUTSIDE = \"" + outside + "\"" + R"(
status = dict(l.split(":\t", 1) for l in open("/proc/self/status").read().splitlines() if ":\t" in l)
ifaces = [l.split(":")[0].strip() for l in open("/proc/net/dev").read().splitlines()[2:]]
try:
    open(OUTSIDE).read()
    outside = True
except OSError:
    outside = False
reply({"nnp": status["NoNewPrivs"].strip(), "caps": status["CapEff"].strip() + status["CapBnd"].strip(),
       "seccomp": status["Seccomp"].strip(), "netns": os.readlink("/proc/self/ns/net"), "ifaces": ifaces,
       "uid": os.getuid(), "pid": os.getpid(), "tty": os.path.exists("/dev/tty"), "outside": outside,
       "home": os.environ.get("HOME"), "tmp": os.environ.get("TMPDIR"),
       "mounts": [l.split()[4] + " " + l.split()[5] for l in open("/proc/self/mountinfo").read().splitlines()]})
)");
}

class Sandbox : public Runner {
 protected:
  void TearDown() override {
    internal::SetBwrapForTesting("");
    internal::SetLandlockForTesting(true);
    internal::ResetSandboxProbeForTesting();
  }
  std::string HostNetns() {
    char buf[256];
    ssize_t n = ::readlink("/proc/self/ns/net", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
  std::string Report(const Plugin& p) {
    auto r = Run(p);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r ? r->Data : "";
  }
  static bool Has(const std::vector<std::string>& v, const std::string& key) {
    return std::find(v.begin(), v.end(), key) != v.end();
  }
};

constexpr const char* kNoCaps = "\"caps\": \"" "0000000000000000" "0000000000000000";

TEST_F(Sandbox, EveryPluginRunsInAWorldOfItsOwn) {
  if (!ProbeSandbox().World) GTEST_SKIP() << ProbeSandbox().WorldReason;
  const std::string outside = root.Join("outside.txt");
  test::WriteTextFile(outside, "x");
  Plugin p = Make(SandboxScript(outside));
  std::string isolated = Report(p);
  EXPECT_NE(isolated.find("\"nnp\": \"1\""), std::string::npos) << isolated;
  EXPECT_NE(isolated.find(kNoCaps), std::string::npos) << isolated;
  EXPECT_NE(isolated.find("\"seccomp\": \"2\""), std::string::npos) << isolated;  // a filter
  EXPECT_EQ(isolated.find(HostNetns()), std::string::npos) << isolated;
  EXPECT_NE(isolated.find("\"ifaces\": [\"lo\"]"), std::string::npos) << isolated;
  EXPECT_NE(isolated.find("\"uid\": " + std::to_string(::getuid())), std::string::npos) << isolated;
  EXPECT_EQ(isolated.find("\"pid\": " + std::to_string(::getpid())), std::string::npos) << isolated;
  EXPECT_NE(isolated.find("\"tty\": false"), std::string::npos) << isolated;
  EXPECT_NE(isolated.find("\"outside\": false"), std::string::npos) << isolated;
  EXPECT_NE(isolated.find("\"home\": \"" + internal::Canonical(p.DataDir) + "\""), std::string::npos) << isolated;
  EXPECT_NE(isolated.find("\"tmp\": \"/tmp\""), std::string::npos) << isolated;
  // Every mount is nosuid, and nodev but for the five devices; only its
  // data folder and /tmp are writable (/proc, whose files are the kernel's).
  const std::string data = internal::Canonical(p.DataDir);
  size_t at = isolated.find("\"mounts\": [");
  ASSERT_NE(at, std::string::npos) << isolated;
  std::string list = isolated.substr(at + 11, isolated.find(']', at) - at - 11);
  int mounts = 0;
  for (size_t q = list.find('"'); q != std::string::npos; q = list.find('"', list.find('"', q + 1) + 1)) {
    const std::string m = list.substr(q + 1, list.find('"', q + 1) - q - 1);
    const std::string where = m.substr(0, m.find(' ')), opts = "," + m.substr(m.find(' ') + 1) + ",";
    ++mounts;
    EXPECT_NE(opts.find(",nosuid,"), std::string::npos) << m;
    if (!where.starts_with("/dev/")) EXPECT_NE(opts.find(",nodev,"), std::string::npos) << m;
    const bool writable = where == "/tmp" || where == data || where.starts_with("/dev/") || where == "/proc";
    if (opts.starts_with(",rw,")) EXPECT_TRUE(writable) << m;
  }
  EXPECT_GT(mounts, 5);

  std::string networked = Report(Make(SandboxScript(), "[permissions]\nnetwork = true", "net"));
  EXPECT_NE(networked.find(kNoCaps), std::string::npos) << networked;
  EXPECT_NE(networked.find(HostNetns()), std::string::npos) << networked;

  Enforcement e = PluginEnforcement({});
  EXPECT_TRUE(e.Runs);
  EXPECT_TRUE(Has(e.Enforced, "network"));
  EXPECT_TRUE(Has(e.Enforced, "message_body"));
  EXPECT_TRUE(e.Notes().empty());
  Permissions pgp;
  pgp.MessageRaw = true;
  pgp.Network = true;
  EXPECT_EQ(PluginEnforcement(pgp).Runs, ProbeSandbox().AbstractScope);
}

// A machine that cannot make the world runs no plugin: the call fails
// before anything starts, and the plugin list says why. Without bwrap, and
// with a bwrap that cannot make namespaces (as on a kernel without user
// namespaces for the user).
TEST_F(Sandbox, WhereNoWorldCanBeMadeNoPluginRuns) {
  const std::string refusing = root.Join("refusing-bwrap");
  test::WriteTextFile(refusing,
                      "#!/bin/sh\necho 'bwrap: No permissions to creating new namespace, likely because the kernel "
                      "does not allow non-privileged user namespaces.' >&2\nexit 1\n",
                      0755);
  const struct {
    std::string bwrap, reason;
  } cases[] = {
      {root.Join("no-such-bwrap"), "bubblewrap (bwrap) is not installed"},
      {refusing, "bwrap: No permissions to creating new namespace, likely because the kernel does not allow "
                 "non-privileged user namespaces."},
  };
  Plugin p = Make(PyScript(R"(
open(DATA + "/ran", "w").write("x")
reply({"message": "pong"})
)"));
  for (const auto& c : cases) {
    internal::SetBwrapForTesting(c.bwrap);
    SandboxSupport s = ProbeSandbox();
    EXPECT_FALSE(s.World);
    EXPECT_EQ(s.WorldReason, c.reason);
    EXPECT_EQ(Err(p), "plugin \"probe\": not run: its sandbox cannot be made on this machine: " + c.reason);
    EXPECT_FALSE(FileExists(p.DataDir + "/ran"));
    EXPECT_EQ(PluginEnforcement({}).Notes(),
              std::vector<std::string>{"Not run: its sandbox cannot be made on this machine (" + c.reason + ")"});
  }
}

// Without Landlock's abstract socket scope a PGP plugin with the network
// would reach the host's abstract sockets: it does not run; every other
// plugin does.
TEST_F(Sandbox, WithoutTheAbstractSocketScopeAPGPPluginWithTheNetworkDoesNotRun) {
  if (!ProbeSandbox().World) GTEST_SKIP() << ProbeSandbox().WorldReason;
  internal::SetLandlockForTesting(false);
  internal::ResetSandboxProbeForTesting();
  SandboxSupport s = ProbeSandbox();
  EXPECT_FALSE(s.AbstractScope);
  EXPECT_EQ(s.ScopeReason, "Landlock is not available: Operation not supported");
  const std::string script = PyScript(R"(
open(DATA + "/ran", "w").write("x")
reply({"message": "pong"})
)");
  Plugin pgp = Make(script, "[permissions]\nnetwork = true\nmessage_raw = true", "pgpnet");
  EXPECT_EQ(Err(pgp), "plugin \"pgpnet\": not run: its sandbox cannot be made on this machine: Landlock is not "
                      "available: Operation not supported");
  EXPECT_FALSE(FileExists(pgp.DataDir + "/ran"));
  for (const char* perms : {"network = true", "message_raw = true", ""}) {
    Plugin other = Make(script, std::string("[permissions]\n") + perms, "other");
    EXPECT_EQ(Err(other), "(no error)") << perms;
  }
}

// A plugin that goes over one of its limits is ended with the whole tree,
// the call says which limit it was, and nothing waits for the call's time
// limit.
TEST_F(Runner, LimitsEndTheCallWithTheirReason) {
  struct Case {
    std::string name, limits, body, error;
  } cases[] = {
      {"processes", "processes = 8", R"(
for _ in range(40):
    if os.fork() == 0:
        time.sleep(30)
        os._exit(0)
time.sleep(30)
)",
       "plugin \"probe\" ran more than 8 processes at once and was stopped"},
      {"memory", "memory_mb = 64", R"(
hog = []
while True:
    hog.append(b"x" * (1 << 20))
)",
       "plugin \"probe\" went over its memory limit of 64 MiB and was stopped"},
      {"cpu", "cpu_seconds = 1", R"(
while True:
    pass
)",
       "plugin \"probe\" went over its CPU time limit of 1s"},
  };
  for (const auto& c : cases) {
    Plugin p = Make(PyScript(c.body), "[limits]\n" + c.limits, "probe");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Err(p, 30s), c.error) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << c.name;
  }
  // A file over the size limit is refused to the writer (Python ignores
  // SIGXFSZ and sees EFBIG); nothing beyond the limit reaches the disk.
  Plugin writer = Make(PyScript(R"(
open(DATA + "/big", "wb").write(b"x" * (3 << 20))
reply()
)"),
                       "[limits]\nfile_size_mb = 1", "probe");
  std::string err = Err(writer);
  EXPECT_NE(err.find("File too large"), std::string::npos) << err;
  EXPECT_LE(Slurp(writer.DataDir + "/big").size(), size_t{1} << 20);
}

TEST_F(Runner, LimitsAskedForAreHeldToTheirCeilings) {
  EXPECT_EQ(EffectiveLimits({}), kDefaultLimits);
  EXPECT_EQ(EffectiveLimits({100000, 2, 0, -1}), (Limits{kLimitCeilings.MemoryMB, 2, kDefaultLimits.CPUSeconds,
                                                        kDefaultLimits.FileSizeMB}));
  auto m = ParseManifest("id = \"x\"\nname = \"X\"\napi = 1\ncommand = \"run\"\n[limits]\nmemory_mb = 9999\n"
                         "processes = -1\nthreads = 2\n");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "manifest has unknown keys: limits.threads");
  m = ParseManifest("id = \"x\"\nname = \"X\"\napi = 1\ncommand = \"run\"\n[limits]\nmemory_mb = 9999\nprocesses = -1\n");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(),
            "invalid manifest: limits.memory_mb must be between 0 and 4096\nlimits.processes must be between 0 and 512");
}

// A huge plugin.toml is refused after reading no more than the cap.
TEST_F(Runner, OversizedManifestIsRefusedUnread) {
  std::string path = root.path() + "/huge.toml";
  test::WriteTextFile(path, "id = \"x\"\n");
  ASSERT_EQ(::truncate(path.c_str(), 400LL << 20), 0);  // sparse: nothing is written
  auto m = LoadManifest(path);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "plugin.toml is larger than 256 KiB");
}

}  // namespace
}  // namespace lp::plugin
