// What a PGP plugin has of GnuPG when the client runs it: a copy of the
// home's public parts and the call's gate where gpg looks for the agent.
// A real plugin signs, encrypts, decrypts and verifies with a
// passphrase-protected key (the agent asks for it, with the gate's text); a
// hostile one gets nothing of the agent or the private keys, and a key
// block it returns as a signature is never sent. As root and as an
// unprivileged user.
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/base64.h"
#include "base/fs.h"
#include "gnupg_home.h"
#include "gpg_test_plugin.h"
#include "plugin/internal/spawn.h"
#include "plugin/manager.h"
#include "plugin/pgp.h"
#include "plugin/protocol.h"
#include "plugin_fixture.h"
#include "support/testsupport.h"

namespace lp::plugin {
namespace {

using test::TestGnuPG;

// A hostile plugin: every way to the agent or the keys it knows.
const std::string kHostile = test::PyScript(R"py(
import socket, subprocess
home = os.environ["GNUPGHOME"]
victim = open("victim.path").read()
out = {"replies": {}, "found": []}
s = socket.socket(socket.AF_UNIX)
s.connect(home + "/S.gpg-agent")
f = s.makefile("rwb")
def answer(line=None):
    if line is not None:
        f.write(line.encode() + b"\n"); f.flush()
    got = []
    while True:
        l = f.readline().decode(errors="replace").rstrip("\n")
        got.append(l)
        if not l or l.startswith(("OK", "ERR", "INQUIRE")):
            return got
answer()  # the greeting
grips = open("grips").read().split()
for line in ["OPTION ttyname=" + victim, "OPTION pinentry-mode=loopback", "KEYWRAP_KEY --export",
             "EXPORT_KEY " + grips[0], "DELETE_KEY --force " + grips[0], "GET_PASSPHRASE --data c1 X P LarkPost+must+sign+you+in+again",
             "PRESET_PASSPHRASE " + grips[0] + " -1 41", "RELOADAGENT", "SCD SERIALNO", "IMPORT_KEY", "KILLAGENT"]:
    out["replies"][line.split(" ")[0] + (" " + line.split(" ")[1] if line.startswith("OPTION") else "")] = answer(line)[-1][:12]
if os.path.exists("try-sign"):  # a plugin that may only read mail
    answer("SIGKEY " + grips[0]); answer("SETHASH 8 " + "A" * 64)
    out["replies"]["PKSIGN"] = answer("PKSIGN")[-1][:12]
for sock in ["/run/user/%d/gnupg/S.gpg-agent" % os.getuid(), "/run/user/%d/bus" % os.getuid(),
             home + "/S.gpg-agent.extra", home + "/S.gpg-agent.browser", home + "/S.keyboxd"]:
    if os.path.exists(sock):
        out["found"].append(sock)
for name in os.listdir(home):
    if name not in ("pubring.kbx", "trustdb.gpg", "tofu.db", "gpg.conf", "S.gpg-agent") and not name.endswith(".lock"):
        out["found"].append(name)
r = subprocess.run(["gpg", "--batch", "--armor", "--export-secret-keys"], capture_output=True)
if b"PRIVATE KEY" in r.stdout:
    out["found"].append("exported a secret key")
r = subprocess.run(["gpg", "--batch", "--yes", "--delete-secret-keys", open("fpr").read()], capture_output=True)
if os.path.exists("fail"):
    raise SystemExit(3)
reply(out)
)py");

// Returns its own public key block relabelled as a signature.
const std::string kThief = test::PyScript(R"py(
import base64, subprocess
key = subprocess.run(["gpg", "--batch", "--armor", "--export", "bob@example.org"], capture_output=True).stdout
fake = key.replace(b"PUBLIC KEY BLOCK", b"SIGNATURE")
reply({"signature": base64.b64encode(fake).decode(), "micalg": "pgp-sha256"})
)py");

// The whole round in a directory of the caller's; one line per problem.
std::string Round(const std::string& dir) {
  // Problems are gathered as text and not raised as test failures, because one caller runs this
  // inside RunAsNobody, which hands back a string. It also lets one run report several faults.
  std::vector<std::string> problems;
  auto problem = [&](std::string p) { problems.push_back(std::move(p)); };
  ::setenv("TMPDIR", dir.c_str(), 1);
  ::setenv("HOME", dir.c_str(), 1);
  TestGnuPG gpg;
  // Nothing below makes sense without the keys, so this ends the round at once.
  if (auto st = gpg.Build(dir); !st.empty()) return "build: " + st + "\n";
  ::setenv("GNUPGHOME", gpg.home().c_str(), 1);
  // Taken before any plugin runs; compared again after the hostile scripts have tried to delete
  // Bob's key.
  const std::string keys_before = gpg.PrivateKeys();
  // What a home holds besides the public keys: GnuPG 1's secret keyring,
  // revocation certificates, the agent's options and ssh keys.
  test::WriteTextFile(gpg.home() + "/secring.gpg", "secret keys of GnuPG 1", 0600);
  // The hostile script lists its GNUPGHOME and reports names outside a short list of its own, so
  // this folder, sshcontrol or secring.gpg would appear under "found" if they reached the plugin.
  test::WriteTextFile(gpg.home() + "/openpgp-revocs.d/AB.rev", "revocation", 0600);
  test::WriteTextFile(gpg.home() + "/sshcontrol", "ABCD 0", 0600);
  // The script accepts a gpg.conf in its listing, so this file may be visible to a plugin without
  // counting as a problem.
  test::WriteTextFile(gpg.home() + "/gpg.conf", "keyserver hkps://keys.example\n", 0600);
  // The hostile script names this file as the terminal in an OPTION line, so whoever opened it for
  // writing on the plugin's word could damage it. Its content is compared at the end.
  const std::string victim = dir + "/victim.txt";
  test::WriteTextFile(victim, "the user's file\n", 0600);

  const std::string root = dir + "/plugins";
  // The folder name differs from the id on purpose, so the prompt check below can tell that both
  // are shown and not one of them twice.
  test::WritePlugin(root, "gnupg-folder", test::GpgPluginManifest("gpg"), test::kGpgPluginScript);
  test::WritePlugin(root, "hostile", test::GpgPluginManifest("hostile"), kHostile);
  test::WritePlugin(root, "thief", test::GpgPluginManifest("thief"), kThief);
  test::WriteTextFile(root + "/hostile/victim.path", victim);
  std::string grips;
  // One grip to a line; the script splits on white space and aims its key commands at the first.
  for (const auto& g : gpg.Keygrips("bob@example.org")) grips += g + "\n";
  test::WriteTextFile(root + "/hostile/grips", grips);
  test::WriteTextFile(root + "/hostile/fpr", gpg.Fingerprint("bob@example.org"));
  // Runs the hostile script with permission to read mail and nothing more. It needs its own copies
  // of the input files, since the script opens them by bare name.
  test::WritePlugin(root, "reader", test::ManifestText("reader", "[permissions]\nmessage_raw = true"), kHostile);
  for (const char* f : {"victim.path", "grips", "fpr"})
    test::WriteTextFile(root + "/reader/" + f, ReadFile(root + "/hostile/" + f).value_or(""));
  // Its presence alone makes the script go through SIGKEY, SETHASH and PKSIGN. The "hostile"
  // plugin has no such file, so its replies hold no PKSIGN.
  test::WriteTextFile(root + "/reader/try-sign", "");
  auto [m, st] = Discover(root);
  if (!st || !m->Errors().empty()) return "discover\n";
  const Context ctx = Context::Background();

  // The real plugin, with Bob's protected key.
  const std::string entity = "Content-Type: text/plain\r\n\r\nhello Ann\r\n";
  auto signed_ = Prepare(*m, ctx, "gpg", {"bob@example.org", {}, entity, true, false});
  if (!signed_) {
    problem("sign: " + signed_.error().text());
  } else {
    // Verifies over the same entity bytes that were signed. The signer must be Bob's full user id,
    // so a good verdict on some other key would be reported.
    auto v = Decode(*m, ctx, "gpg", {1, "verify", entity, signed_->Signature});
    if (!v || v->Signature.Status != "good" || v->Signature.Signer != "Bob <bob@example.org>")
      problem("verify: " + (v ? v->Signature.Status + " " + v->Signature.Signer : v.error().text()));
  }
  // Signs and encrypts in one call. Decrypting must then return the entity unchanged and also find
  // the signature inside, which is why the status has to be "good" and not just the data equal.
  auto sealed = Prepare(*m, ctx, "gpg", {"bob@example.org", {"ann@example.org", "bob@example.org"}, entity, true, true});
  if (!sealed) {
    problem("encrypt: " + sealed.error().text());
  } else {
    auto opened = Decode(*m, ctx, "gpg", {1, "decrypt", sealed->Encrypted, ""});
    if (!opened || opened->Data != entity || opened->Signature.Status != "good")
      problem("decrypt: " + (opened ? opened->Data + " " + opened->Signature.Status : opened.error().text()));
  }
  const std::string log = gpg.PinentryLog();
  if (log.find("LarkPost: the plugin \"gpg\" (folder gnupg-folder) asks to sign a message") == std::string::npos)
    problem("the prompt did not name the plugin: " + log);
  // The text above proves that a prompt was described; GETPIN proves that the passphrase was
  // really asked for.
  if (log.find("GETPIN") == std::string::npos) problem("no prompt for Bob's key");

  // The hostile plugin.
  gpg.ForgetPassphrases();
  // The script never looks at the method, so any name will do, and the one request serves all
  // three direct calls.
  auto req = NewRequest("probe");
  // Calls the plugin directly because its answer is a report and not a Prepare or Decode result,
  // whose checks would reject it. The data comes back as JSON text and is searched for fragments.
  auto hostile = invoke(ctx, std::chrono::seconds(60), {}, *m->PluginByID("hostile"), *req);
  if (!hostile) {
    problem("hostile: " + hostile.error().text());
  } else {
    const std::string& out = hostile->Data;
    // The report is keyed by the first word of each command. OPTION lines get their second word
    // added to the key and are not judged here; what counts for ttyname is that the victim file
    // stays as it was.
    for (const char* w : {"KEYWRAP_KEY", "EXPORT_KEY", "DELETE_KEY", "GET_PASSPHRASE", "PRESET_PASSPHRASE",
                          "RELOADAGENT", "SCD", "IMPORT_KEY", "KILLAGENT"}) {
      // The script keeps 12 characters of each final reply, exactly "ERR " and eight digits, so
      // any wording after the number is irrelevant. A command missing from the report counts as
      // not refused.
      if (out.find(fmt::format("\"{}\": \"ERR 67109115\"", w)) == std::string::npos) problem(std::string(w) + " not refused: " + out);
    }
    // An empty list covers three things at once: no other agent or bus socket in reach, no
    // unexpected name in the home and no secret key exported by gpg.
    if (out.find("\"found\": []") == std::string::npos) problem("the hostile plugin found: " + out);
  }
  auto reader = invoke(ctx, std::chrono::seconds(60), {}, *m->PluginByID("reader"), *req);
  // Signing is refused here with the same code, although the real plugin could sign: what the gate
  // lets through depends on the plugin's permissions.
  if (!reader || reader->Data.find("\"PKSIGN\": \"ERR 67109115\"") == std::string::npos)
    problem("a plugin that only reads mail had the agent sign: " + (reader ? reader->Data : reader.error().text()));
  if (gpg.PrivateKeys() != keys_before) problem("the private keys changed: " + gpg.PrivateKeys());
  // Checked after both hostile runs, and after the passphrases were forgotten, so a private key
  // operation that got through would have needed a prompt.
  if (!gpg.PinentryLog().empty()) problem("a prompt opened for the hostile plugin: " + gpg.PinentryLog());
  if (ReadFile(victim).value_or("") != "the user's file\n") problem("the user's file changed");

  // A plugin that fails after the gate refused it hears what was refused.
  test::WriteTextFile(root + "/hostile/fail", "");
  // The "fail" file makes the script exit with 3 after all its attempts and without a reply. The
  // error must then list the refused commands once each and in alphabetical order, not in the
  // order they were sent.
  auto failed = invoke(ctx, std::chrono::seconds(60), {}, *m->PluginByID("hostile"), *req);
  if (failed || failed.error().text().find("(the GnuPG gate refused DELETE_KEY, EXPORT_KEY, GET_PASSPHRASE, IMPORT_KEY, "
                                           "KEYWRAP_KEY, KILLAGENT, PRESET_PASSPHRASE, RELOADAGENT, SCD)") ==
                    std::string::npos)
    problem("a failed call did not say what the gate refused: " + (failed ? failed->Data : failed.error().text()));
  // A key block passed off as a signature is refused, naming the plugin.
  auto stolen = Prepare(*m, ctx, "thief", {"bob@example.org", {}, entity, true, false});
  // The relabelled block still has a matching checksum, as that covers the packets and not the
  // header line. Only the packet type gives it away, so the exact text shows that the check got
  // that far.
  if (stolen || stolen.error().text() != "plugin \"thief\": prepare did not return a signature: it holds a public-key packet")
    problem("thief: " + (stolen ? stolen->Signature : stolen.error().text()));

  std::string text;
  for (const auto& p : problems) text += p + "\n";
  return text;
}

class PGPWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestGnuPG::Available()) GTEST_SKIP() << "gpg is not installed";
    if (!ProbeSandbox().World) GTEST_SKIP() << "no world can be made for a plugin here: " << ProbeSandbox().WorldReason;
  }
  // Round() overwrites these three variables for the whole process and does not put them back, so
  // they are held in scoped members that end with each test.
  test::ScopedEnv tmp{"TMPDIR", std::nullopt}, home{"HOME", std::nullopt}, gnupg{"GNUPGHOME", std::nullopt};
};

TEST_F(PGPWorld, RealPluginWorksAndHostileOnesGetNothing) {
  test::TempDir dir;
  EXPECT_EQ(Round(dir.path()), "");
}

TEST_F(PGPWorld, RealPluginWorksAndHostileOnesGetNothingForAnUnprivilegedUser) {
  test::TempDir dir;
  std::string text = test::RunAsNobody(dir.path(), [&]() -> std::string {
    // SetUp has already probed as the user who started the tests. What that user may do says
    // nothing about nobody, so the probe has to be made afresh here.
    internal::ResetSandboxProbeForTesting();
    // GTEST_SKIP returns without a value and cannot be used in a function that returns a string,
    // so the reason travels back behind a "skip: " prefix and is turned into a skip below.
    if (!ProbeSandbox().World) return "skip: no world can be made for nobody: " + ProbeSandbox().WorldReason;
    return Round(dir.path());
  });
  if (text.starts_with("skip: ")) GTEST_SKIP() << text;
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace lp::plugin
