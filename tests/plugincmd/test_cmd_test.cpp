/*
 * Runs `plugin test` in-process against small Python plugins and checks both sides of the
 * exchange: what the user sees and what the plugin received. PluginTest::Write creates a plugin
 * that looks its replies up in answers.json and saves the request to its data directory; after the
 * run, Sent reads that request back. The report cases use a second script that works in rounds,
 * and the last case replaces the scaffold's program with a Python one. Usage mistakes give status
 * 2, failed checks 1, and warnings alone still give 0.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "plugin/plugin_fixture.h"
#include "plugincmd/cmd_support.h"
#include "plugincmd/scaffold.h"
#include "plugincmd/testcmd.h"
#include "support/status.h"

namespace lp::plugincmd {
namespace {

using test::RunPlugin;

// A plugin that answers each method from a table in its directory
// (answers.json: method -> data, or {"raw": text} for a verbatim data
// member, or {"error": {...}}); it stores each request as <method>.json.
constexpr const char* kTableBody = R"(
with open(DATA + "/" + req["method"] + ".json", "w") as f:
    json.dump(req, f)
answers = json.load(open("answers.json"))
a = answers.get(req["method"], {"data": {}})
if "raw" in a:
    r = {"api": 1, "type": "response", "request_id": req["request_id"], "ok": True}
    sys.stdout.write(json.dumps(r)[:-1] + ', "data": ' + a["raw"] + "}\n")
elif "error" in a:
    reply(ok=False, error=a["error"])
elif "nodata" in a:
    reply()
else:
    reply(a["data"])
)";

// A fragment without outer braces: Write adds them, so further answers are joined on with a
// leading comma.
constexpr const char* kPong = R"("ping": {"data": {"message": "pong"}})";

class PluginTest : public ::testing::Test {
 protected:
  test::TempDir dir;

  // The script opens answers.json by a relative name, so it relies on being started in the
  // plugin's own folder. Loops call this repeatedly with the default id, which puts new answers in
  // the same folder; a case that needs two different plugins side by side passes another id.
  std::string Write(const std::string& extra, const std::string& answers, const std::string& id = "tp") {
    auto p = test::WritePlugin(dir.path(), id, test::ManifestText(id, extra), test::PyScript(kTableBody));
    test::WriteTextFile(p + "/answers.json", "{" + answers + "}");
    return p;
  }
  // An empty result means no request for that method was saved. The script overwrites the file on
  // every call, so only the latest request can be read. The text was written by Python's
  // json.dump, which is why the expected fragments have a space after ':' and ','.
  std::string Sent(const std::string& plugin, const std::string& method) {
    return ReadFile(test::DataDirOf(DirName(plugin), BaseName(plugin)) + "/" + method + ".json").value_or("");
  }
};

// Opens a TOML table, so top-level keys such as events must be placed before it.
constexpr const char* kMetadataPerms = "[permissions]\nmessage_metadata = true\nannotations = true\n";

TEST_F(PluginTest, UsageMistakes) {
  auto p = Write("", kPong);
  const std::string usage = "usage: larkpost plugin test [options] <plugin-dir|plugin.toml>\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"test", "--timeout", "0", p}, "error: timeout must be positive and no greater than 1m\n" + usage},
      {{"test", "--timeout=61s", p}, "error: timeout must be positive and no greater than 1m\n" + usage},
      {{"test", "--json", "--timeout=-1s", p}, "error: timeout must be positive and no greater than 1m\n" + usage},
      {{"test", "--config-test", p}, "error: --config-test requires --allow-network\n" + usage},
      {{"test", "--frob", p}, "error: flag provided but not defined: -frob\n" + usage},
      {{"test"}, "help"},
      {{"test", p, p}, "help"},
  };
  for (const auto& c : cases) {
    auto r = RunPlugin(c.args);
    EXPECT_EQ(r.Status, 2) << c.args[1];
    EXPECT_EQ(r.Out, "");
    // "help" is a marker, not expected text: a wrong number of paths prints the long help, of
    // which the first line is compared. The other mistakes print one error line and the short
    // usage, compared in full.
    if (c.err == "help") {
      EXPECT_TRUE(r.Err.starts_with("Usage: larkpost plugin test [options] <plugin-dir|plugin.toml>\n")) << r.Err;
    } else {
      EXPECT_EQ(r.Err, c.err);
    }
  }
  // The upper limit is inclusive: 1m is accepted where 61s was refused.
  EXPECT_EQ(RunPlugin({"test", "--timeout", "1m", p}).Status, 0);
  // So short a time may well run out before the plugin answers, so the outcome is left open; what
  // matters is that it is not a usage mistake.
  EXPECT_NE(RunPlugin({"test", "--timeout", "1ns", p}).Status, 2) << "1ns is in range";
  // Help is honoured after the plugin path too and goes to stdout.
  auto help = RunPlugin({"test", p, "--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_TRUE(help.Out.ends_with("\nExample: larkpost plugin test --set mode=local ./my-plugin\n")) << help.Out;
}

TEST_F(PluginTest, PlainPluginPassesPingOnly) {
  auto p = Write("", kPong);
  auto r = RunPlugin({"test", p});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "✓ manifest\n✓ ping\n\nPlugin protocol test passed.\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(Sent(p, "message.metadata"), "") << "no metadata call without the permission";
}

TEST_F(PluginTest, NotLoadingShowsTheManifestLineOnly) {
  auto r = RunPlugin({"test", dir.Join("nothing-here")});
  EXPECT_EQ(r.Status, 1);
  // The failed check is reported on stdout like a passed one, and stderr carries just the verdict.
  // Only the start is compared, as the rest depends on why loading failed.
  ASSERT_TRUE(r.Out.starts_with("✗ manifest: ")) << r.Out;
  EXPECT_EQ(r.Out.find('\n'), r.Out.size() - 1) << r.Out;
  EXPECT_EQ(r.Err, "Plugin protocol test failed.\n");
}

TEST_F(PluginTest, PingFailures) {
  struct Case {
    std::string answers, line;
  } cases[] = {
      {R"("ping": {"data": {"message": "PONG"}})", "✗ ping: ping message \"PONG\", want \"pong\"\n"},
      {R"("ping": {"nodata": 1})", "✗ ping: ping data: unexpected end of JSON input\n"},
      {R"("ping": {"error": {"code": "bad_config", "message": "no\nkey"}})", "✗ ping: bad_config: no key\n"},
      {R"("ping": {"error": {"message": "nope"}})", "✗ ping: nope\n"},
      // What a plugin says never drives the terminal: no escape sequence,
      // no title change (OSC ... BEL), no C1 CSI, no bidirectional override.
      {R"("ping": {"error": {"code": "x\u001b[2J", "message": "\u001b]0;owned\u0007a\u009b31mb\u202ec"}})",
       "✗ ping: x[2J: ]0;owneda31mbc\n"},
  };
  for (const auto& c : cases) {
    auto r = RunPlugin({"test", Write("", c.answers)});
    EXPECT_EQ(r.Status, 1) << c.answers;
    EXPECT_EQ(r.Out, "✓ manifest\n" + c.line) << c.answers;
    EXPECT_EQ(r.Err, "Plugin protocol test failed.\n");
  }
}

TEST_F(PluginTest, SettingsChecks) {
  auto p = Write(
      R"(
[[settings]]
key = "verbose"
label = "Verbose"
type = "bool"
[[settings]]
key = "mode"
label = "Mode"
type = "select"
options = ["local", "remote"]
[[settings]]
key = "token"
label = "Token"
type = "secret"
)",
      kPong);
  // The variables stay set until the test ends. This value has 8 characters and passes the minimum
  // of 6 for a secret; "abc" has 3 and does not.
  test::ScopedEnv set("LP_TEST_TOKEN", "abcdefgh");
  test::ScopedEnv empty("LP_TEST_EMPTY", "");
  test::ScopedEnv shorty("LP_TEST_SHORT", "abc");
  // Most of these mistakes stop the run at the settings check, before ping. The short secret is
  // the exception: it passes that check and is refused at ping. When both options are wrong, the
  // malformed --secret-env is reported, although the bad --set value comes first on the command
  // line.
  struct Case {
    std::vector<std::string> extra;
    std::string line;
  } cases[] = {
      {{"--set", "token=x"}, "✗ settings: setting \"token\" is not a declared non-secret setting\n"},
      {{"--set", "other=x"}, "✗ settings: setting \"other\" is not a declared non-secret setting\n"},
      {{"--set", "verbose=yes"}, "✗ settings: setting \"verbose\" must be true or false\n"},
      {{"--set", "mode=Local"}, "✗ settings: setting \"mode\" must be one of: local, remote\n"},
      {{"--set", "verbose"}, "✗ settings: --set expects key=value, got \"verbose\"\n"},
      {{"--set", "=1"}, "✗ settings: --set expects key=value, got \"=1\"\n"},
      {{"--secret-env", "token"}, "✗ settings: --secret-env expects setting=ENV_VAR, got \"token\"\n"},
      {{"--secret-env", "mode=LP_TEST_TOKEN"}, "✗ settings: setting \"mode\" is not a declared secret setting\n"},
      {{"--secret-env", "token=LP_TEST_EMPTY"}, "✗ settings: environment variable LP_TEST_EMPTY is not set or is empty\n"},
      {{"--secret-env", "token=LP_TEST_UNSET_X"},
       "✗ settings: environment variable LP_TEST_UNSET_X is not set or is empty\n"},
      {{"--set", "verbose=yes", "--secret-env", "token"},
       "✗ settings: --secret-env expects setting=ENV_VAR, got \"token\"\n"},
      {{"--secret-env", "token=LP_TEST_SHORT"},
       "✗ ping: plugin \"tp\": secret \"token\" is too short to redact; re-enter it with at least 6 characters\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"test"};
    // The options must come before the path, because parsing stops at the first positional
    // argument and would count them as extra paths.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(p);
    auto r = RunPlugin(args);
    EXPECT_EQ(r.Status, 1) << c.extra[1];
    EXPECT_EQ(r.Out, "✓ manifest\n" + c.line);
  }

  // Good values reach the plugin; a later --set of a key wins.
  auto r = RunPlugin({"test", "--set", "mode=remote", "--set", "verbose=T", "--set", "mode=local", "--secret-env",
                      "token=LP_TEST_TOKEN", p});
  ASSERT_EQ(r.Status, 0) << r.Out;
  // "T" is accepted for a bool and arrives as a JSON true, not as text. Of the two values for
  // mode, "local" came last and is the one sent.
  std::string sent = Sent(p, "ping");
  EXPECT_NE(sent.find(R"("settings": {"mode": "local", "verbose": true})"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("abcdefgh"), std::string::npos) << "secrets travel in the environment only";
}

TEST_F(PluginTest, MetadataAndEventChecksWithThePreview) {
  // The events key comes before the permissions because kMetadataPerms opens a table. Declaring
  // the event adds a message.received call after message.metadata.
  auto p = Write(std::string("events = [\"message.received\"]\n") + kMetadataPerms,
                 std::string(kPong) + R"(, "message.metadata": {"data": {"annotations": [{"key": "category", "value": "billing"}],
      "presentation": {"title": "Invoice", "summary": "Pay it", "status": "warning",
                       "facts": [{"label": "Amount", "value": "12 EUR"}], "reasons": ["Subject says invoice"]}}},
      "message.received": {"data": {"annotations": []}})");
  auto r = RunPlugin({"test", p});
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  // The reply gives no confidence, which the preview shows as "-", while the status it does give
  // is printed beside it.
  EXPECT_EQ(r.Out,
            "✓ manifest\n✓ ping\n✓ message.metadata\n✓ message.received\n"
            "\nPresentation preview\n\nTitle: Invoice\nSummary: Pay it\n\nAmount: 12 EUR\n"
            "\nWhy\n• Subject says invoice\n\nConfidence: -   Status: warning\n"
            "\nPlugin protocol test passed.\n");
  // No --metadata file was given, so the plugin gets the built-in sample message. Its subject and
  // its passing auth results are fixed text that the starter test below also depends on.
  std::string sent = Sent(p, "message.metadata");
  EXPECT_NE(sent.find(R"("subject": "Invoice review requested")"), std::string::npos) << sent;
  EXPECT_NE(sent.find(R"("auth": {"spf": "pass", "dkim": "pass", "dmarc": "pass"})"), std::string::npos) << sent;
  EXPECT_NE(Sent(p, "message.received").find("Invoice review requested"), std::string::npos);

  auto v = RunPlugin({"test", "--verbose", p});
  ASSERT_EQ(v.Status, 0);
  EXPECT_NE(v.Out.find("\nRaw response data:\n{\"annotations\": [{\"key\": \"category\""), std::string::npos) << v.Out;
  // Verbose output adds the elapsed time in parentheses. It differs between runs, so the search
  // stops at the opening bracket.
  EXPECT_NE(v.Out.find("✓ ping ("), std::string::npos) << v.Out;
}

TEST_F(PluginTest, MetadataReplyFaults) {
  // Annotations and presentation are judged differently. A bad annotation key fails the check,
  // while an unknown presentation field such as "colour" drops the presentation with a warning and
  // keeps status 0. Leaving the presentation out is no fault and gives a note.
  struct Case {
    std::string answer, expect;
    int status;
  } cases[] = {
      {R"({"data": {"annotations": [{"key": "Bad Key", "value": "x"}]}})", "✗ message.metadata: ", 1},
      {R"({"data": {"annotations": [], "presentation": {"title": "x", "colour": "red"}}})",
       "✓ message.metadata\n  ! presentation ignored: ", 0},
      {R"({"data": {"annotations": []}})",
       "✓ message.metadata\n\nPresentation preview: none (LarkPost will describe the annotations itself)\n", 0},
  };
  for (const auto& c : cases) {
    auto r = RunPlugin({"test", Write(kMetadataPerms, std::string(kPong) + R"(, "message.metadata": )" + c.answer)});
    EXPECT_EQ(r.Status, c.status) << c.answer;
    // Starting the search at the ping line proves that the expected text comes directly after it.
    EXPECT_NE(r.Out.find("✓ ping\n" + c.expect), std::string::npos) << r.Out;
  }
}

TEST_F(PluginTest, MetadataFixtureFile) {
  // The answers have no entry for message.metadata, so the script falls back to an empty data
  // object, which passes the check.
  auto p = Write(kMetadataPerms, kPong);
  test::WriteTextFile(dir.Join("neg.json"), R"({"id": -5, "subject": "Hello", "auth": {"spf": "fail"}} trailing junk)");
  auto r = RunPlugin({"test", "--metadata", dir.Join("neg.json"), p});
  ASSERT_EQ(r.Status, 0) << r.Out;
  std::string sent = Sent(p, "message.metadata");
  // The negative id -5 is sent as 1, and read, absent from the file, is filled in as false. The
  // text after the first JSON value is ignored.
  EXPECT_NE(sent.find(R"("data": {"id": 1, "subject": "Hello", "read": false,)"), std::string::npos) << sent;
  // The closing braces right after spf show that auth results absent from the fixture are left
  // out, not sent as empty.
  EXPECT_NE(sent.find(R"("auth": {"spf": "fail"}})"), std::string::npos) << sent;

  test::WriteTextFile(dir.Join("extra.json"), R"({"id": 3, "body": "x"})");
  r = RunPlugin({"test", "--metadata", dir.Join("extra.json"), p});
  EXPECT_EQ(r.Status, 1);
  // The prefix appears twice: first as the name of the check, then as the start of the error text.
  EXPECT_NE(r.Out.find("✓ ping\n✗ metadata fixture: metadata fixture: "), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("body"), std::string::npos) << r.Out;

  // Without the permission the fixture is still read.
  auto plain = Write("", kPong, "plain");
  r = RunPlugin({"test", "--metadata", dir.Join("missing.json"), plain});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Out.find("✗ metadata fixture: read metadata fixture: "), std::string::npos) << r.Out;
}

TEST_F(PluginTest, DecodesMetadataFixturesStrictly) {
  // Field names match regardless of case, and reading ends after the first JSON value, so the
  // second object is not examined. The raw literal's `\\Seen` is a JSON escape for a single
  // backslash.
  auto m = DecodeMetadataFixture(R"( {"ID": 7, "Flags": ["\\Seen"], "read": true} {"not": "read"})");
  ASSERT_OK(m);
  EXPECT_EQ(m->ID, 7);
  EXPECT_TRUE(m->Read);
  EXPECT_EQ(m->Flags, std::vector<std::string>{"\\Seen"});
  // Strictness reaches into nested objects: arc is not a known auth result. A number given as a
  // string and empty input are refused as well.
  EXPECT_FALSE(DecodeMetadataFixture(R"({"auth": {"spf": "pass", "arc": "x"}})"));
  EXPECT_FALSE(DecodeMetadataFixture(R"({"id": "1"})"));
  EXPECT_FALSE(DecodeMetadataFixture(""));
}

TEST_F(PluginTest, CapabilitiesNotDeclared) {
  auto p = Write("", kPong);
  test::WriteTextFile(dir.Join("fx.json"), "{}");
  // Asking for a check by option makes its capability mandatory, whereas a plain run of the same
  // plugin passes without it. The missing capability is what gets reported, not that the fixture
  // names no accounts.
  auto r = RunPlugin({"test", "--report-fixture", dir.Join("fx.json"), p});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "✓ manifest\n✓ ping\n✗ report.run: plugin does not declare capability report.run\n");

  r = RunPlugin({"test", "--allow-network", "--config-test", p});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "✓ manifest\n✓ ping\n✗ plugin.test: plugin does not declare capability plugin.test\n");

  // A reply without data is enough for plugin.test, although the same reply fails ping.
  auto t = Write("capabilities = [\"plugin.test\"]\n", std::string(kPong) + R"(, "plugin.test": {"nodata": 1})", "cfg");
  r = RunPlugin({"test", "--allow-network", "--config-test", t});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "✓ manifest\n✓ ping\n✓ plugin.test\n\nPlugin protocol test passed.\n");
}

// A report plugin: round 1 asks three queries, round 2 finishes.
constexpr const char* kReportBody = R"(
if req["method"] == "ping":
    reply({"message": "pong"})
else:
    d = req.get("data") or {}
    with open(DATA + "/round%d.json" % d.get("round", 0), "w") as f:
        json.dump(d, f)
    if os.path.exists("one-round"):
        reply({"report": {"done": True}})
    elif d.get("round") == 1:
        q = {"method": "analytics.attention"}
        reply({"queries": {"a": q, "b": q, "c": {"method": "analytics.attention"}}})
    else:
        reply({"report": {"seen": sorted(d["results"].keys())}})
)";

TEST_F(PluginTest, ReportRunAgainstTheSyntheticMailbox) {
  auto p = test::WritePlugin(dir.path(), "rep",
                             test::ManifestText("rep", "capabilities = [\"report.run\"]\n[permissions]\n"
                                                       "analytics_read = true\n"),
                             test::PyScript(kReportBody));
  auto r = RunPlugin({"test", p});
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  // The queries a, b and c are identical but count as three, one for each name the plugin asked
  // under. Round 2 then receives the results and finishes the report.
  EXPECT_EQ(r.Out, "✓ manifest\n✓ ping\n✓ report.run (2 rounds, 3 queries)\n\nPlugin protocol test passed.\n");
  std::string round1 = ReadFile(test::DataDirOf(dir.path(), "rep") + "/round1.json").value_or("");
  EXPECT_NE(round1.find(R"("timezone": "UTC")"), std::string::npos) << round1;
  EXPECT_NE(ReadFile(test::DataDirOf(dir.path(), "rep") + "/round2.json").value_or("").find(R"("results": {)"), std::string::npos);

  // The script looks for this file in its working directory and, when it is there, finishes in
  // round 1 without queries. The file stays for the later runs in this test, and the detail
  // changes to the singular "1 round".
  test::WriteTextFile(p + "/one-round", "");
  r = RunPlugin({"test", "--verbose", "--json", p});
  EXPECT_EQ(r.Status, 0);
  EXPECT_NE(r.Out.find(R"({"name":"report.run","status":"pass","detail":"1 round, 0 queries","elapsed":")"),
            std::string::npos)
      << r.Out;
  r = RunPlugin({"test", "--verbose", p});
  EXPECT_NE(r.Out.find("✓ report.run (1 round, 0 queries) ("), std::string::npos) << r.Out;

  // A fixture of its own: its accounts and "now" reach the plugin.
  test::WriteTextFile(dir.Join("fx.json"),
                      R"({"me": ["me@example.org"], "now": "2026-05-01T08:00:00Z", "accounts": [{"name": "Work",
                          "mailboxes": [{"name": "INBOX", "messages": []}]}]})");
  r = RunPlugin({"test", "--report-fixture", dir.Join("fx.json"), p});
  ASSERT_EQ(r.Status, 0) << r.Out;
  // round1.json was overwritten by the latest run, so it has to be read again.
  round1 = ReadFile(test::DataDirOf(dir.path(), "rep") + "/round1.json").value_or("");
  EXPECT_NE(round1.find(R"("account_name": "Work", "mailbox_name": "INBOX", "now": "2026-05-01T08:00:00Z")"),
            std::string::npos)
      << round1;

  test::WriteTextFile(dir.Join("none.json"), R"({"accounts": []})");
  r = RunPlugin({"test", "--report-fixture", dir.Join("none.json"), p});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "✓ manifest\n✓ ping\n✗ report.run: report fixture: fixture has no accounts\n");

  // Nothing stays behind in the temporary directory.
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    // A directory counts as left behind if it has the name prefix, contains mail.db and was
    // modified in the last 30 seconds. The age limit keeps remains of earlier runs from failing
    // this test. The order matters too: && stops at the first mismatch, so timestamps are read
    // just for directories that match.
    EXPECT_FALSE(e.path().filename().string().starts_with("larkpost-plugin-test-") &&
                 std::filesystem::exists(e.path() / "mail.db") &&
                 std::filesystem::last_write_time(e.path()) > std::filesystem::file_time_type::clock::now() -
                                                                   std::chrono::seconds(30))
        << e.path();
  }
}

TEST_F(PluginTest, JSONReport) {
  auto p = Write(kMetadataPerms, std::string(kPong) + R"(, "message.metadata": {"data": {"annotations": [],
      "presentation": {"title": "A <b> & c", "confidence": "high"}}})");
  auto r = RunPlugin({"test", "--json", p});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out,
            R"({"valid":true,"checks":[{"name":"manifest","status":"pass"},{"name":"ping","status":"pass"},)"
            R"({"name":"message.metadata","status":"pass","presentation":{"title":"A <b> & c","confidence":"high"}}]})"
            "\n");
  r = RunPlugin({"test", "--json", dir.Join("nothing")});
  EXPECT_EQ(r.Status, 1);
  // In JSON mode the verdict is the "valid" member, so the failure line that text mode puts on
  // stderr is absent.
  EXPECT_EQ(r.Err, "");
  EXPECT_TRUE(r.Out.starts_with(R"({"valid":false,"checks":[{"name":"manifest","status":"fail","error":")")) << r.Out;
}

// The scaffold's starter, written in Python with the same behaviour as its
// Go source (no Go toolchain here), passes against the sample message.
TEST_F(PluginTest, StarterPluginPasses) {
  // Scaffold creates its target in the working directory, and the commands below name the plugin
  // by that same relative path.
  test::ScopedCwd cwd(dir.path());
  ASSERT_EQ(RunPlugin({"scaffold", "starter"}).Status, 0);
  // The scaffolded manifest has "./starter" as its command, and scaffold writes source but no
  // program. This script takes that place, with mode 0755 so that it can be executed.
  test::WriteTextFile(dir.Join("starter/starter"), R"(#!/usr/bin/python3
import json, sys
try:
    req = json.loads(sys.stdin.readline())
except Exception:
    sys.exit(1)
data = {"annotations": []}
if req.get("method") == "ping":
    data = {"message": "pong"}
elif req.get("method") == "message.metadata":
    if "invoice" in ((req.get("data") or {}).get("subject") or "").lower():
        data["annotations"] = [{"key": "category", "value": "billing"}]
print(json.dumps({"api": 1, "type": "response", "request_id": req.get("request_id"), "ok": True, "data": data}))
)",
                      0755);
  EXPECT_EQ(RunPlugin({"validate", "starter"}).Status, 0);
  auto r = RunPlugin({"test", "--verbose", "starter"});
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  // The sample subject "Invoice review requested" contains "invoice" once lower-cased, so the
  // starter adds its billing annotation. Raw data is shown with the plugin's own spacing, here
  // that of json.dumps.
  EXPECT_NE(r.Out.find(R"(Raw response data:
{"annotations": [{"key": "category", "value": "billing"}]})"),
            std::string::npos)
      << r.Out;
}

}  // namespace
}  // namespace lp::plugincmd
