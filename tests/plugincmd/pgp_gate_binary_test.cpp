// The shipped program runs a real PGP plugin through the GnuPG gate:
// `larkpost plugin test --config-test` has the plugin sign with a
// passphrase-protected key, verify, encrypt and decrypt, the agent asking
// for the passphrase with the gate's text. As root and as an unprivileged
// user.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/process.h"
#include "plugin/gnupg_home.h"
#include "plugin/gpg_test_plugin.h"
#include "support/reachable_binary.h"
#include "support/testsupport.h"

namespace lp::plugincmd {
namespace {

using test::TestGnuPG;

std::string ShippedRound(const std::string& dir) {
  TestGnuPG gpg;
  if (auto st = gpg.Build(dir); !st.empty()) return "build: " + st + "\n";
  const std::string plugin = test::WritePlugin(dir + "/plugins", "gnupg", test::GpgPluginManifest("gpg"),
                                               test::kGpgPluginScript);
  RunOptions o;
  o.Env = {"GNUPGHOME=" + gpg.home(), "TMPDIR=" + dir, "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config",
           "XDG_DATA_HOME=" + dir + "/data"};
  auto r = RunCommand(Context::Background().WithTimeout(std::chrono::seconds(120)),
                      {test::ReachableBinary(LARKPOST_BINARY), "plugin", "test", "--allow-network", "--config-test", plugin}, o);
  if (!r) return "run: " + r.error().text() + "\n";
  std::string problems;
  if (r->ExitCode != 0 || r->Out.find("✓ plugin.test") == std::string::npos)
    problems += "plugin test: exit " + std::to_string(r->ExitCode) + ": " + r->Out + r->Err + "\n";
  const std::string log = gpg.PinentryLog();
  if (log.find("LarkPost: the plugin \"gpg\" (folder gnupg) asks to sign a message") == std::string::npos)
    problems += "the agent's prompt did not come from the gate: " + log + "\n";
  return problems;
}

TEST(PGPGateShipped, RealPluginSignsEncryptsDecryptsAndVerifies) {
  if (!TestGnuPG::Available()) GTEST_SKIP() << "gpg is not installed";
  test::TempDir dir;
  EXPECT_EQ(ShippedRound(dir.path()), "");
}

TEST(PGPGateShipped, RealPluginSignsEncryptsDecryptsAndVerifiesForAnUnprivilegedUser) {
  if (!TestGnuPG::Available()) GTEST_SKIP() << "gpg is not installed";
  test::TempDir dir;
  (void)test::ReachableBinary(LARKPOST_BINARY);  // made here: nobody cannot make it
  std::string text = test::RunAsNobody(dir.path(), [&] { return ShippedRound(dir.path()); });
  if (text.starts_with("skip: ")) GTEST_SKIP() << text;
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace lp::plugincmd
