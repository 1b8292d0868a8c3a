// A secret store in memory for the plugin settings tests, installed as the
// process-wide store while the guard lives (the keychain comes back after).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ui/plugins/plugin_secrets.h"

namespace lp::ui::test {

class FakeSecrets : public PluginSecretStore {
 public:
  std::pair<std::string, bool> Get(const std::string& id, const std::string& key) override {
    std::lock_guard lock(mu);
    auto it = values.find(id + ":" + key);
    if (it == values.end()) return {"", false};
    return {it->second, true};
  }
  Status Set(const std::string& id, const std::string& key, const std::string& value) override {
    std::lock_guard lock(mu);
    calls.push_back("set " + id + ":" + key);
    if (!failWith.empty()) return Fail(failWith);
    values[id + ":" + key] = value;
    return Ok();
  }
  Status Delete(const std::string& id, const std::string& key) override {
    std::lock_guard lock(mu);
    calls.push_back("delete " + id + ":" + key);
    if (!failWith.empty()) return Fail(failWith);
    values.erase(id + ":" + key);
    return Ok();
  }

  std::mutex mu;  // guards the fields below
  std::map<std::string, std::string> values;  // "id:key" -> value
  std::vector<std::string> calls;
  std::string failWith;  // set: Set and Delete fail with this text
};

struct SecretsGuard {
  std::shared_ptr<FakeSecrets> store = std::make_shared<FakeSecrets>();
  SecretsGuard() { setPluginSecrets(store); }
  ~SecretsGuard() { setPluginSecrets(nullptr); }
};

}  // namespace lp::ui::test
