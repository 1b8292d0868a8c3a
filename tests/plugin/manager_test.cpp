/*
 * Exercises plugin discovery and plugin calls against real directories and processes. The tests
 * write small plugins into a temporary tree, let Discover build a Manager from it, and then check
 * the registry, the collected errors or the outcome of a call that starts the script. The Calls
 * fixture owns such a tree and turns it into a Manager. The tests for settings and for slots use a
 * bare Manager instead and call applySettings and acquire directly, without a process. Where a
 * call has to be refused early, the proof is that request.json, which the script writes first,
 * does not exist.
 */
#include "plugin/manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "base/fs.h"
#include "plugin_fixture.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::plugin {
namespace {

using namespace std::chrono_literals;
using test::ManifestText;
using test::PyScript;
using test::TempDir;
using test::WritePlugin;

// Saves the request before it answers, so the file shows afterwards that the process ran and what
// it was sent. The extra member "other" in the ping answer must not disturb Ping, which returns
// just the message. Methods without a branch of their own, plugin.test among them, get a plain
// success without data.
const std::string kEcho = PyScript(R"(
open(DATA + "/request.json", "w").write(json.dumps(req))
if req["method"] == "fail":
    reply(ok=False, error={"code": "bad_setting", "message": "missing key"})
elif req["method"] == "ping":
    reply({"message": "pong", "other": 1})
else:
    reply()
)");

// Keeps the order of the errors, so that a single comparison covers their wording, number and
// order.
std::vector<std::string> Texts(const std::vector<DiscoveryError>& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) out.push_back(e.Text());
  return out;
}

// A directory that does not exist counts as an empty registry, not as an error, while a path that
// exists but is a plain file gives one. The Manager is returned either way, so m2 can be queried
// although st2 failed.
TEST(Discover, MissingOrUnreadableDirectory) {
  TempDir root;
  auto [m, st] = Discover(root.Join("nope"));
  ASSERT_OK(st);
  EXPECT_TRUE(m->Plugins().empty());
  EXPECT_TRUE(m->Errors().empty());
  EXPECT_EQ(m->Dir(), root.Join("nope"));

  test::WriteTextFile(root.Join("file"), "x");
  auto [m2, st2] = Discover(root.Join("file"));
  ASSERT_FALSE(st2);
  EXPECT_TRUE(st2.error().text().starts_with("read plugin directory: ")) << st2.error().text();
  EXPECT_TRUE(m2->Plugins().empty());
}

// Of the ten entries only c is registered. The four directories with a fault of their own are
// reported first, sorted by name; the clash over "same" follows with one error each for a and b.
// Neither of those two wins, so PluginByID("same") finds nothing. The hidden directory, the plain
// file and the dangling link are passed over without an error.
TEST(Discover, SortedRegistryWithOneErrorPerBadDirectory) {
  TempDir root;
  WritePlugin(root.path(), "b", ManifestText("same"), kEcho);
  WritePlugin(root.path(), "a", ManifestText("same"), kEcho);
  WritePlugin(root.path(), "c", ManifestText("good"), kEcho);
  WritePlugin(root.path(), "e-noexec", ManifestText("noexec"), kEcho);
  ::chmod(root.Join("e-noexec/run").c_str(), 0644);
  test::WriteTextFile(root.Join("d-nomanifest/run"), "x", 0755);
  test::WriteTextFile(root.Join("f-dircmd/plugin.toml"), ManifestText("dircmd"));
  ASSERT_OK(EnsureDir(root.Join("f-dircmd/run")));
  test::WriteTextFile(root.Join("g-badtoml/plugin.toml"), "id = \"x\"\nbogus = 1\n");
  WritePlugin(root.path(), ".hidden", ManifestText("hidden"), kEcho);
  test::WriteTextFile(root.Join("plain-file"), "x");
  ASSERT_EQ(::symlink("/nonexistent", root.Join("dangling").c_str()), 0);

  auto [m, st] = Discover(root.path());
  ASSERT_OK(st);
  auto plugins = m->Plugins();
  ASSERT_EQ(plugins.size(), 1u);
  EXPECT_EQ(plugins[0].Manifest.ID, "good");
  EXPECT_EQ(plugins[0].Dir, root.Join("c"));
  EXPECT_EQ(plugins[0].Executable, root.Join("c/run"));
  EXPECT_EQ(Texts(m->Errors()), (std::vector<std::string>{
                                    "plugin d-nomanifest: missing plugin.toml",
                                    "plugin e-noexec: command \"run\" is not executable",
                                    "plugin f-dircmd: command \"run\" is not a regular file",
                                    "plugin g-badtoml: manifest has unknown keys: bogus",
                                    "plugin a: duplicate plugin id \"same\" (used by 2 plugins)",
                                    "plugin b: duplicate plugin id \"same\" (used by 2 plugins)",
                                }));
  EXPECT_EQ(m->Errors()[0].Dir, root.Join("d-nomanifest"));
  EXPECT_FALSE(m->PluginByID("same"));
  EXPECT_EQ(m->PluginByID("good")->Dir, root.Join("c"));
}

// A linked plugin directory keeps the path of the link as its Dir, not that of the target.
// LoadPlugin is stricter than Discover about the command: it resolves run, lands at /bin/sh and
// refuses it. It takes either the directory or the plugin.toml inside it and gives the same Dir
// and Executable for both.
TEST(Discover, LinksToPluginsAndToOutsideCommands) {
  TempDir root, elsewhere;
  std::string real = WritePlugin(elsewhere.path(), "real", ManifestText("linked"), kEcho);
  ASSERT_EQ(::symlink(real.c_str(), root.Join("via-link").c_str()), 0);
  test::WriteTextFile(root.Join("sys/plugin.toml"), ManifestText("sys"));
  ASSERT_EQ(::symlink("/bin/sh", root.Join("sys/run").c_str()), 0);

  auto [m, st] = Discover(root.path());
  ASSERT_OK(st);
  ASSERT_TRUE(m->PluginByID("linked"));
  EXPECT_EQ(m->PluginByID("linked")->Dir, root.Join("via-link"));
  EXPECT_TRUE(m->PluginByID("sys"));  // discovery does not follow the command's link

  auto sys = LoadPlugin(root.Join("sys"));
  ASSERT_FALSE(sys);
  EXPECT_EQ(sys.error().text(), "command \"run\" resolves outside the plugin directory");

  auto by_dir = LoadPlugin(real);
  auto by_file = LoadPlugin(real + "/plugin.toml");
  ASSERT_OK(by_dir);
  ASSERT_OK(by_file);
  EXPECT_EQ(by_dir->Dir, by_file->Dir);
  EXPECT_EQ(by_dir->Executable, by_file->Executable);
  auto other = LoadPlugin(real + "/run");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "plugin path \"" + real + "/run\" is neither a directory nor plugin.toml");
}

class Calls : public ::testing::Test {
 protected:
  TempDir root;
  // Reads the tree as it is now, so a test has to write its plugins first. A gtest ASSERT cannot
  // be used in a function that returns a value, hence EXPECT. Errors()[0] is evaluated only when
  // the expectation fails, so an empty list is never indexed.
  std::shared_ptr<Manager> Discovered() {
    auto [m, st] = Discover(root.path());
    EXPECT_TRUE(st.has_value());
    EXPECT_TRUE(m->Errors().empty()) << m->Errors()[0].Text();
    return m;
  }
};

// The method is checked before the id: "nobody" does not exist, yet report.run is refused for
// being reserved, and only ping brings out the unknown plugin.
TEST_F(Calls, ReservedMethodsUnknownIdsAndUndeclaredTest) {
  WritePlugin(root.path(), "p", ManifestText("p"), kEcho);
  auto m = Discovered();
  auto reserved = m->Call(Context::Background(), "nobody", "report.run");
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error().text(), "plugin \"nobody\": report.run must go through its permission-checked entry point");
  auto unknown = m->Call(Context::Background(), "nobody", "ping");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown plugin \"nobody\"");
  EXPECT_THAT(unknown, FailsWith(ErrUnknownPlugin));

  auto test = m->Test(Context::Background(), "p");
  ASSERT_FALSE(test);
  EXPECT_EQ(test.error().text(), "plugin \"p\": permission denied: plugin.test is not declared");
  EXPECT_THAT(test, FailsWith(ErrPermissionDenied));
  EXPECT_FALSE(FileExists(test::DataDirOf(root.path(), "p") + "/request.json"));  // no process was started
}

// A reply with ok=False becomes an error whose text joins code and message. The same error also
// yields the PluginError and the whole Response through As, so a caller can read the code without
// parsing text.
TEST_F(Calls, RefusalCarriesTheResponseAndThePluginsError) {
  WritePlugin(root.path(), "p", ManifestText("p", "capabilities = [\"plugin.test\"]"), kEcho);
  auto m = Discovered();
  auto r = m->Call(Context::Background(), "p", "fail");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "plugin \"p\": bad_setting: missing key");
  ASSERT_TRUE(r.error().As<PluginError>());
  EXPECT_EQ(r.error().As<PluginError>()->Code, "bad_setting");
  ASSERT_TRUE(r.error().As<Response>());
  EXPECT_FALSE(r.error().As<Response>()->OK);

  EXPECT_EQ(*m->Ping(Context::Background(), "p"), "pong");
  EXPECT_OK(m->Test(Context::Background(), "p"));
}

// Missing data is an error, whereas null data or an object without the member gives an empty
// message. The member name matches regardless of case. The null case prints the whole response
// itself, because reply(None) leaves the data out, as the second case shows.
TEST_F(Calls, PingData) {
  struct Case {
    std::string reply;
    // A leading "=" marks success and the rest is the expected message, so "=" alone means success
    // with an empty one.
    std::string want;  // message, or the error after `plugin "p": `
  };
  const Case cases[] = {
      {"reply()", "malformed ping data: unexpected end of JSON input"},
      {"reply(None, extra='')", "malformed ping data: unexpected end of JSON input"},
      {"reply([1])", "malformed ping data: json: cannot decode array into an object"},
      {"reply({'message': 3})", "malformed ping data: json: cannot decode number into PingResult.message of type string"},
      {"print(json.dumps({'api': 1, 'type': 'response', 'request_id': req['request_id'], 'ok': True, 'data': None}))",
       "="},
      {"reply({'Message': 'hi'})", "=hi"},
      {"reply({})", "="},
  };
  for (const auto& c : cases) {
    // A tree of its own for each case, since they all use the id "p".
    TempDir dir;
    WritePlugin(dir.path(), "p", ManifestText("p"), PyScript(c.reply));
    auto [m, st] = Discover(dir.path());
    auto r = m->Ping(Context::Background(), "p");
    if (c.want.starts_with("=")) {
      ASSERT_OK(r) << c.reply;
      EXPECT_EQ(*r, c.want.substr(1));
    } else {
      ASSERT_FALSE(r) << c.reply;
      EXPECT_EQ(r.error().text(), "plugin \"p\": " + c.want) << c.reply;
    }
  }
}

// The script sleeps longer than 200ms but less than the default of 5s, so this error can only
// appear if the changed Timeout is really applied.
TEST_F(Calls, TimeLimit) {
  WritePlugin(root.path(), "slow", ManifestText("slow"), "#!/bin/sh\nsleep 2\n");
  auto m = Discovered();
  EXPECT_EQ(m->timeout(), 5s);
  m->Timeout = 200ms;
  auto r = m->Call(Context::Background(), "slow", "ping");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "plugin \"slow\" timed out after 200ms");
}

class FakeSource : public SettingsSource {
 public:
  std::map<std::string, SettingValue> stored;
  std::map<std::string, Result<std::optional<std::string>>> secrets;
  std::map<std::string, SettingValue> StoredSettings(const std::string&) override { return stored; }
  // Can give three answers: a key that was not added yields an empty optional, and an added one
  // yields either its value or the failure stored for it.
  Result<std::optional<std::string>> Secret(const std::string&, const std::string& key) override {
    auto it = secrets.find(key);
    if (it == secrets.end()) return std::optional<std::string>();
    return it->second;
  }
};

// Secrets are returned apart from req.Settings and come only from Secret(): the "token" found
// among the stored settings is not used. An empty secret ("other") and one that cannot be read
// ("broken") are left out without failing the request.
TEST_F(Calls, SettingsAndSecretsOfARequest) {
  Manager m;
  auto parse = [](std::string extra) { return *ParseManifest(ManifestText("p", extra)); };
  Manifest none = parse("");
  Manifest secret_only = parse("[[settings]]\nkey = \"token\"\nlabel = \"Token\"\ntype = \"secret\"\n");
  Manifest mixed = parse(
      "[[settings]]\nkey = \"token\"\nlabel = \"T\"\ntype = \"secret\"\n"
      "[[settings]]\nkey = \"other\"\nlabel = \"O\"\ntype = \"secret\"\n"
      "[[settings]]\nkey = \"broken\"\nlabel = \"B\"\ntype = \"secret\"\n"
      "[[settings]]\nkey = \"on\"\nlabel = \"On\"\ntype = \"bool\"\n"
      "[[settings]]\nkey = \"units\"\nlabel = \"U\"\ntype = \"select\"\noptions = [\"a\", \"b\"]\n");

  Request req;
  EXPECT_TRUE(m.applySettings(req, none).empty());
  EXPECT_FALSE(req.Settings);
  // Without a source: defaults, no secrets.
  EXPECT_TRUE(m.applySettings(req, mixed).empty());
  EXPECT_EQ(*req.Settings, (std::map<std::string, SettingValue>{{"on", false}, {"units", "a"}}));

  auto src = std::make_shared<FakeSource>();
  src->stored = {{"on", true}, {"units", "b"}, {"token", "stored-in-config"}};
  src->secrets.emplace("token", std::optional<std::string>("s3cret-value"));
  src->secrets.emplace("other", std::optional<std::string>(""));
  src->secrets.emplace("broken", Fail("keychain locked"));
  m.Settings = src;
  Request r2;
  EXPECT_EQ(m.applySettings(r2, mixed), (Secrets{{"token", "s3cret-value"}}));
  EXPECT_EQ(*r2.Settings, (std::map<std::string, SettingValue>{{"on", true}, {"units", "b"}}));

  // A manifest with nothing but secrets gives a Settings map that is set but empty, unlike the
  // unset one of a manifest without settings. Encode leaves the empty map out of the request.
  Request r3;
  EXPECT_EQ(m.applySettings(r3, secret_only), (Secrets{{"token", "s3cret-value"}}));
  ASSERT_TRUE(r3.Settings);
  EXPECT_TRUE(r3.Settings->empty());
  r3.RequestID = "x";
  r3.Method = "ping";
  EXPECT_EQ(r3.Encode()->find("settings"), std::string::npos);
}

// Two limits apply together: one running call for each plugin and three over all plugins. The
// Results a, b and c hold their slots until they are released or go out of scope, so the order of
// the steps below decides who gets in.
TEST(Slots, OnePerPluginThreeInAll) {
  Manager m;
  auto ctx = Context::Background();
  auto a = m.acquire(ctx, "a");
  auto b = m.acquire(ctx, "b");
  auto c = m.acquire(ctx, "c");
  ASSERT_OK(a);
  ASSERT_OK(b);
  ASSERT_OK(c);
  // The fourth plugin waits for a global slot; a second call of "a" for its own.
  auto d = m.acquire(ctx.WithTimeout(50ms), "d");
  ASSERT_THAT(d, FailsWith(kDeadlineExceeded));
  auto a2 = m.acquire(ctx.WithTimeout(50ms), "a");
  ASSERT_FALSE(a2);

  // A waiter for a global slot that is cancelled leaves its own slot free.
  auto [cctx, cancel] = ctx.WithCancel();
  std::jthread t([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  // Blocks here until the other thread cancels, because a, b and c hold all three global slots.
  auto e = m.acquire(cctx, "e");
  ASSERT_THAT(e, FailsWith(kCanceled));

  // Releasing one lets the next waiter in at once.
  std::optional<Result<Slot>> got;
  // If the cancelled wait above had kept the slot of "e", this call would run into its 5s deadline
  // even after c is released.
  std::jthread waiter([&] { got = m.acquire(ctx.WithTimeout(5s), "e"); });
  std::this_thread::sleep_for(50ms);
  c->Release();
  // Joined before got is read, since the other thread writes it.
  waiter.join();
  ASSERT_TRUE(got && got->has_value());
  // a, b and the new "e" now hold the three slots, so "f" gets none until a is released.
  EXPECT_FALSE(m.acquire(ctx.WithTimeout(20ms), "f"));
  a->Release();
  EXPECT_OK(m.acquire(ctx.WithTimeout(20ms), "a"));  // released again at the end of the statement
}

}  // namespace
}  // namespace lp::plugin
