#include "config/config.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <set>
#include <sys/random.h>
#include <unistd.h>

#include "base/utf8.h"
#include "base/xdg.h"

namespace lp::config {

std::string AccountConfig::SessionKey() const {
  std::string id = TrimSpace(ID);
  if (!id.empty()) return id;
  return User + "@" + IMAPHost;
}

std::optional<AccountConfig> Config::AccountByID(std::string_view id) const {
  if (TrimSpace(id).empty()) return std::nullopt;
  for (const auto& a : Accounts) {
    if (a.ID == id) return a;
  }
  return std::nullopt;
}

std::optional<AccountConfig> Config::DefaultAccount() const {
  if (auto a = AccountByID(DefaultAccountID)) return a;
  if (Accounts.empty()) return std::nullopt;
  return Accounts.front();
}

std::string Config::ExplicitDefaultAccountID() const {
  return AccountByID(DefaultAccountID) ? DefaultAccountID : std::string();
}

void Config::SetDefaultAccount(std::string_view id) {
  DefaultAccountID = AccountByID(id) ? std::string(id) : std::string();
}

void Config::ReorderAccounts(const std::vector<std::string>& ids) {
  if (Accounts.size() < 2) return;
  std::vector<bool> placed(Accounts.size(), false);
  std::vector<AccountConfig> out;
  out.reserve(Accounts.size());
  for (const auto& id : ids) {
    if (TrimSpace(id).empty()) continue;
    for (size_t i = 0; i < Accounts.size(); i++) {
      if (!placed[i] && Accounts[i].ID == id) {
        placed[i] = true;
        out.push_back(Accounts[i]);
        break;
      }
    }
  }
  for (size_t i = 0; i < Accounts.size(); i++) {
    if (!placed[i]) out.push_back(Accounts[i]);
  }
  Accounts = std::move(out);
}

bool Config::PluginAutoEvents(const std::string& plugin_id) const {
  auto it = Plugins.find(plugin_id);
  return it != Plugins.end() && it->second.AutoEvents;
}

void Config::SetPluginAutoEvents(const std::string& plugin_id, bool on) {
  Plugins[plugin_id].AutoEvents = on;
}

std::map<std::string, PluginValue> Config::PluginStoredSettings(const std::string& plugin_id) const {
  auto it = Plugins.find(plugin_id);
  if (it == Plugins.end() || !it->second.Settings) return {};
  return *it->second.Settings;
}

void Config::SetPluginSetting(const std::string& plugin_id, const std::string& key, PluginValue value) {
  auto& p = Plugins[plugin_id];
  if (!p.Settings) p.Settings.emplace();
  (*p.Settings)[key] = std::move(value);
}

OAuthConfig resolveOAuth(std::string google_id, std::string google_secret, std::string ms_id,
                         bool google_disabled) {
  OAuthConfig o;
  o.GoogleClientID = TrimSpace(google_id);
  o.GoogleClientSecret = TrimSpace(google_secret);
  if (o.GoogleClientID.empty()) {
    o.GoogleClientID = std::string(kBuiltinGoogleClientID);
    o.GoogleClientSecret = std::string(kBuiltinGoogleClientSecret);
  }
  if (auto env_id = EnvNonEmpty("LARKPOST_GOOGLE_CLIENT_ID")) {
    if (*env_id != o.GoogleClientID) {
      o.GoogleClientID = *env_id;
      o.GoogleClientSecret.clear();
    }
  }
  if (auto env_secret = EnvNonEmpty("LARKPOST_GOOGLE_CLIENT_SECRET")) o.GoogleClientSecret = *env_secret;
  if (auto env_ms = EnvNonEmpty("LARKPOST_MS_CLIENT_ID")) {
    o.MSClientID = *env_ms;
  } else if (!ms_id.empty()) {
    o.MSClientID = std::move(ms_id);
  } else {
    o.MSClientID = std::string(kBuiltinMSClientID);
  }
  o.GoogleDisabled = google_disabled;
  return o;
}

Config DefaultConfig() {
  Config c;
  c.OAuth = resolveOAuth("", "", "", false);
  return c;
}

std::string newAccountID() {
  unsigned char buf[16];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::getrandom(buf + got, sizeof buf - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (got == sizeof buf) {
    std::string out;
    out.reserve(32);
    for (unsigned char b : buf) out += fmt::format("{:02x}", b);
    return out;
  }
  static std::atomic<uint64_t> counter{0};
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return fmt::format("{:016x}{:016x}", static_cast<uint64_t>(ns), ++counter);
}

namespace {
std::string Norm(std::string_view v) { return ToLowerASCII(TrimSpace(v)); }

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

std::string NormalizeDisplayDensity(std::string_view v) {
  return Norm(v) == "comfortable" ? "comfortable" : "compact";
}

std::string NormalizePaneCorners(std::string_view v) { return Norm(v) == "round" ? "round" : "square"; }

std::string NormalizeTagStyle(std::string_view v) {
  std::string n = Norm(v);
  if (n == "plain" || n == "compact" || n == "tag-icons" || n == "glyph-pills") return n;
  return "pills";
}

std::string NormalizeTagEnds(std::string_view v) {
  std::string n = Norm(v);
  if (n == "none" || n == "round") return n;
  return "square";
}

bool IsRetroTerminalTheme(std::string_view theme) {
  std::string n = Norm(theme);
  return n == "vt52" || n == "vt100";
}

std::optional<std::string> NormalizeTagHex(std::string_view v) {
  std::string t = TrimSpace(v);
  if ((t.size() != 4 && t.size() != 7) || t[0] != '#') return std::nullopt;
  for (size_t i = 1; i < t.size(); i++) {
    if (!IsHex(t[i])) return std::nullopt;
  }
  t = ToLowerASCII(t);
  if (t.size() == 4) return std::string{'#', t[1], t[1], t[2], t[2], t[3], t[3]};
  return t;
}

}  // namespace lp::config
