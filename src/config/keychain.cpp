#include "config/keychain.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <deque>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <optional>

#include "base/base64.h"
#include "base/context.h"
#include "base/ignore.h"
#include "base/process.h"
#include "base/redact.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace lp::config {

namespace {

constexpr auto kSecretToolTimeout = std::chrono::seconds(3);
constexpr size_t kMinPluginSecret = 6;

struct SelfTest {
  bool Usable = false;
  std::string Reason;
};

std::mutex self_test_mu;  // guards self_test
std::optional<SelfTest> self_test;

std::string ChildFailure(const RunResult& r) {
  std::string t = r.Signal ? fmt::format("signal {}", r.Signal) : fmt::format("exit status {}", r.ExitCode);
  std::string err = TrimSpace(r.Err);
  if (!err.empty()) t += ": " + std::string(TruncateBytes(err, 200));
  return t;
}

std::string SelfTestValue() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("ok-{:02d}{:02d}{:02d}.{:03d}", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
}

SelfTest RunSelfTest() {
  if (!keyringInstalled()) return {false, "secret-tool is not installed"};
  std::string value = SelfTestValue();
  if (!storeSecret("selftest", value)) return {false, "keychain is locked or unreachable (store failed)"};
  std::string got = lookupSecret("selftest");
  LP_IGNORE(clearSecret("selftest"), "the test entry is left behind at worst; the lookup already answered");
  if (got != value) return {false, "keychain is locked or unreachable (readback failed)"};
  return {true, ""};
}

const SelfTest& SelfTestOutcome() {
  std::lock_guard lock(self_test_mu);
  if (!self_test) self_test = RunSelfTest();
  return *self_test;
}

// Extra secrets registered by other parts of the program. Bounded so that a
// long-running client that sees many short-lived tokens does not grow
// without end; the oldest are dropped first.
constexpr size_t kMaxExtraSecrets = 4096;
std::mutex extra_mu;  // guards extra_secrets
std::deque<std::string> extra_secrets;

// Each secret's forms, made once: texts are redacted far more often than
// secrets change. Bounded like the registry; a forgotten secret leaves it.
std::mutex forms_mu;  // guards forms_cache
std::unordered_map<std::string, std::shared_ptr<const SecretForms>> forms_cache;

std::shared_ptr<const SecretForms> formsOf(const std::string& secret) {
  std::lock_guard lock(forms_mu);
  if (auto it = forms_cache.find(secret); it != forms_cache.end()) return it->second;
  if (forms_cache.size() >= 2 * kMaxExtraSecrets) forms_cache.clear();
  auto forms = std::make_shared<SecretForms>();
  forms->Add(secret);
  forms_cache.emplace(secret, forms);
  return forms;
}

// Secrets shorter than this are redacted only as whole words: a password
// "ai" must not turn "failed" into "f[redacted]led".
constexpr size_t kMinRedactLen = 8;

void AddUnique(std::vector<std::string>& out, std::string_view v) {
  std::string t = TrimSpace(v);
  if (t.empty()) return;
  if (std::find(out.begin(), out.end(), t) != out.end()) return;
  out.push_back(std::move(t));
}

std::string PluginKey(const std::string& plugin_id, const std::string& name) {
  return "plugin:" + plugin_id + ":" + name;
}

}  // namespace

bool keyringInstalled() { return LookPath("secret-tool").has_value(); }

bool keyringDisabled() {
  const char* v = std::getenv("LARKPOST_DISABLE_KEYRING");
  if (!v) return false;
  std::string t = ToLowerASCII(TrimSpace(v));
  return !(t.empty() || t == "0" || t == "false");
}

bool keyringUsable() {
  if (keyringDisabled()) return false;
  return SelfTestOutcome().Usable;
}

std::pair<bool, std::string> KeyringStatus() {
  if (keyringDisabled()) return {false, "credential storage disabled by LARKPOST_DISABLE_KEYRING"};
  const SelfTest& st = SelfTestOutcome();
  return {st.Usable, st.Reason};
}

void ResetKeyringStateForTesting() {
  std::lock_guard lock(self_test_mu);
  self_test.reset();
}

namespace {

Result<RunResult> RunSecretTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"secret-tool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(Context::Background().WithTimeout(kSecretToolTimeout), argv);
}

}  // namespace

Result<std::string> secretTool(const std::vector<std::string>& args) {
  std::string what = "secret-tool " + Join(args, " ");
  LP_ASSIGN_WRAP(auto run, RunSecretTool(args), what);
  if (!run.ok()) return Fail(what + ": " + ChildFailure(run));
  return std::move(run.Out);
}

Status storeSecret(const std::string& key, const std::string& value) {
  if (value.empty()) return Ok();
  std::vector<std::string> argv{"secret-tool", "store", "--label=larkpost", "application", "larkpost", "key", key};
  RunOptions opts;
  opts.StdinData = value + "\n";
  auto ctx = Context::Background().WithTimeout(kSecretToolTimeout);
  auto r = RunCommand(ctx, argv, opts);
  if (!r) return Fail(r.error());
  if (!r->ok()) return Fail(ChildFailure(*r));
  if (key != "selftest") RegisterSecret(value);
  return Ok();
}

std::string lookupSecret(const std::string& key) {
  auto r = secretTool({"lookup", "application", "larkpost", "key", key});
  if (!r) return "";
  std::string v = std::move(*r);
  while (!v.empty() && v.back() == '\n') v.pop_back();
  if (key != "selftest") RegisterSecret(v);
  return v;
}

Status clearSecret(const std::string& key) {
  const std::vector<std::string> args{"clear", "application", "larkpost", "key", key};
  auto r = RunSecretTool(args);
  const std::string what = "secret-tool " + Join(args, " ");
  if (!r) return Fail(Error::Wrap(what, r.error()));
  if (r->ok()) return Ok();
  // Nothing matched: secret-tool exits 1 without a word. The entry is gone
  // all the same, which a look-up confirms.
  if (!r->Signal && r->ExitCode == 1 && TrimSpace(r->Err).empty() && lookupSecret(key).empty()) return Ok();
  return Fail(what + ": " + ChildFailure(*r));
}

std::string accountPasswordKey(const std::string& id) { return "account:" + id; }
std::string oauth2RefreshKey(const std::string& id) { return "oauth2_refresh:" + id; }
std::string oauth2SecretKey(const std::string& id) { return "oauth2:" + id; }

std::string lookupWithLegacy(KeyFunc key, const std::string& id, const std::string& name) {
  if (!keyringUsable()) return "";
  if (!id.empty()) {
    std::string v = lookupSecret(key(id));
    if (!v.empty()) return v;
  }
  if (!name.empty() && name != id) return lookupSecret(key(name));
  return "";
}

bool StoreAccountPassword(const std::string& account_id, const std::string& password) {
  if (account_id.empty() || password.empty() || !keyringUsable()) return false;
  return storeSecret(accountPasswordKey(account_id), password).has_value();
}

std::string GetAccountPassword(const std::string& account_id, const std::string& account_name) {
  return lookupWithLegacy(accountPasswordKey, account_id, account_name);
}

void DeleteAccountPassword(const std::string& account_id, const std::string& account_name) {
  if (!keyringUsable()) return;
  if (!account_id.empty()) {
    LP_IGNORE(clearSecret(accountPasswordKey(account_id)),
              "a secret that cannot be removed is gone with the account anyway");
  }
  if (!account_name.empty() && account_name != account_id) {
    LP_IGNORE(clearSecret(accountPasswordKey(account_name)),
              "a secret that cannot be removed is gone with the account anyway");
  }
}

bool StoreOAuth2RefreshToken(const std::string& account_id, const std::string& token) {
  if (account_id.empty() || token.empty() || !keyringUsable()) return false;
  return storeSecret(oauth2RefreshKey(account_id), token).has_value();
}

std::string GetOAuth2RefreshToken(const std::string& account_id, const std::string& account_name) {
  return lookupWithLegacy(oauth2RefreshKey, account_id, account_name);
}

void DeleteOAuth2Secrets(const std::string& account_id, const std::string& account_name) {
  if (!keyringUsable()) return;
  for (KeyFunc key : {oauth2SecretKey, oauth2RefreshKey}) {
    if (!account_id.empty()) {
      LP_IGNORE(clearSecret(key(account_id)), "a secret that cannot be removed is gone with the account anyway");
    }
    if (!account_name.empty() && account_name != account_id) {
      LP_IGNORE(clearSecret(key(account_name)), "a secret that cannot be removed is gone with the account anyway");
    }
  }
}

bool StoreAIKey(const std::string& provider, const std::string& key) {
  if (key.empty() || !keyringUsable()) return false;
  return storeSecret("ai:" + provider, key).has_value();
}

std::string GetAIKey(const std::string& provider) {
  if (!keyringUsable()) return "";
  return lookupSecret("ai:" + provider);
}

Status StorePluginSecret(const std::string& plugin_id, const std::string& name, const std::string& value) {
  if (value.empty()) return Fail("empty secret");
  if (RuneCount(value) < kMinPluginSecret) {
    return Fail(fmt::format("secret must be at least {} characters", kMinPluginSecret));
  }
  if (keyringUsable()) {
    if (!storeSecret(PluginKey(plugin_id, name), value)) return Fail("could not write to the system keychain");
    return Ok();
  }
  return Fail("system keychain unavailable: " + KeyringStatus().second);
}

std::pair<std::string, bool> GetPluginSecret(const std::string& plugin_id, const std::string& name) {
  if (!keyringUsable()) return {"", false};
  std::string v = lookupSecret(PluginKey(plugin_id, name));
  if (RuneCount(v) < kMinPluginSecret) return {"", false};
  return {v, true};
}

Status DeletePluginSecret(const std::string& plugin_id, const std::string& name) {
  if (!keyringUsable()) return Fail("system keychain unavailable: " + KeyringStatus().second);
  // The secret stays when secret-tool fails: never report that as cleared.
  if (auto st = clearSecret(PluginKey(plugin_id, name)); !st) {
    return Fail(Error::Wrap("could not clear the system keychain entry", st.error()));
  }
  return Ok();
}

std::vector<std::string> secretValues(const Config& cfg) {
  std::vector<std::string> out;
  AddUnique(out, cfg.AI.OpenAIKey);
  AddUnique(out, cfg.AI.ClaudeKey);
  AddUnique(out, cfg.AI.GeminiKey);
  AddUnique(out, cfg.OAuth.GoogleClientSecret);
  for (const auto& a : cfg.Accounts) {
    AddUnique(out, a.Password);
    AddUnique(out, a.RefreshToken);
    AddUnique(out, a.ClientSecret);
  }
  return out;
}

void RegisterSecret(std::string_view value) {
  std::string t = TrimSpace(value);
  if (t.empty()) return;
  std::lock_guard lock(extra_mu);
  if (std::find(extra_secrets.begin(), extra_secrets.end(), t) != extra_secrets.end()) return;
  if (extra_secrets.size() >= kMaxExtraSecrets) extra_secrets.pop_front();
  extra_secrets.push_back(std::move(t));
}

void ForgetSecret(std::string_view value) {
  std::string t = TrimSpace(value);
  {
    std::lock_guard lock(extra_mu);
    extra_secrets.erase(std::remove(extra_secrets.begin(), extra_secrets.end(), t), extra_secrets.end());
  }
  std::lock_guard lock(forms_mu);
  forms_cache.erase(t);
}

std::string RedactSecrets(std::string_view text, const Config& cfg) {
  std::vector<std::string> secrets = secretValues(cfg);
  {
    std::lock_guard lock(extra_mu);
    for (const auto& s : extra_secrets) AddUnique(secrets, s);
  }
  if (secrets.empty()) return std::string(text);
  std::vector<std::shared_ptr<const SecretForms>> kept;
  std::vector<const SecretForms*> sets;
  for (const auto& s : secrets) {
    kept.push_back(formsOf(s));
    sets.push_back(kept.back().get());
  }
  SecretForms forms;
  // A password also travels inside the SASL PLAIN answer, in Base64 with
  // the user's name (both the empty and the repeated authorisation id):
  // the whole answer goes, the name with it.
  for (const auto& a : cfg.Accounts) {
    std::string pw = TrimSpace(a.Password);
    if (pw.empty() || a.User.empty()) continue;
    for (const std::string& authz : {std::string(), a.User}) {
      forms.AddExact(Base64Encode(authz + '\0' + a.User + '\0' + pw, {.Pad = false}));
    }
  }
  sets.push_back(&forms);
  return MaskForms(sets, text, "[redacted]", kMinRedactLen);
}

}  // namespace lp::config
