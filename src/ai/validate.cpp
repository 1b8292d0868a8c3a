// The key check of the settings screen: one cheap live request per
// provider.
#include <nlohmann/json.hpp>

#include "ai/ai.h"
#include "base/gotext.h"
#include "base/utf8.h"

namespace lp::ai {

namespace {

// Checks the AI settings by sending one small request to the selected provider.
// ValidateCredentials picks the check by provider name; each check trims its settings, sends the
// request within the caller's context and returns either success or an error that names the cause.
// For the cloud providers status 200 is the whole test, while the Ollama check also looks for the
// configured model in the reply. Error bodies are cut before they go into a message.
constexpr std::size_t kErrorBodyCut = 2048;
constexpr std::size_t kOllamaBodyCut = 512;

// The result is a view into the body, so it must not outlive the response. The cut counts bytes.
std::string_view head(std::string_view body, std::size_t n) { return body.substr(0, std::min(n, body.size())); }

Status checkOpenAI(const Context& ctx, const config::AIConfig& cfg, const Endpoints& ep) {
  std::string key = TrimSpace(cfg.OpenAIKey);
  // An empty key fails here, before a request is sent.
  if (key.empty()) return Fail("OpenAI API key is empty");
  http::Client c(ep.HTTP);
  auto resp = c.Do(ctx, http::Request::Get(ep.OpenAI + "/v1/models", {{"Authorization", "Bearer " + key}}));
  if (!resp) return Fail(providerRequestError("openai", resp.error()));
  if (resp->Status == 200) return {};
  return Fail("openai: " + errorReplyText(resp->Status, head(resp->Body, kErrorBodyCut)));
}

Status checkClaude(const Context& ctx, const config::AIConfig& cfg, const Endpoints& ep) {
  std::string key = TrimSpace(cfg.ClaudeKey);
  if (key.empty()) return Fail("empty Claude API key");
  // This check sends a real message, with the reply limited to one token. It uses the configured
  // model, so a model name the server refuses fails the check too.
  nlohmann::json body{{"model", ClaudeModel(cfg.ClaudeModel)},
                      {"max_tokens", 1},
                      {"messages", nlohmann::json::array({{{"role", "user"}, {"content", "ping"}}})}};
  http::Client c(ep.HTTP);
  auto resp = c.Do(ctx, http::Request::With("POST", ep.Claude + "/v1/messages", body.dump(),
                                            {{"Content-Type", "application/json"},
                                             {"x-api-key", key},
                                             {"anthropic-version", "2023-06-01"}}));
  if (!resp) return Fail(Error::Wrap("claude", resp.error()));
  if (resp->Status == 200) return {};
  return Fail("claude: " + errorReplyText(resp->Status, head(resp->Body, kErrorBodyCut)));
}

Status checkGemini(const Context& ctx, const config::AIConfig& cfg, const Endpoints& ep) {
  std::string key = TrimSpace(cfg.GeminiKey);
  if (key.empty()) return Fail("empty Gemini API key");
  http::Client c(ep.HTTP);
  // The key goes in a header, not the address.
  auto resp = c.Do(ctx, http::Request::Get(ep.Gemini + "/v1beta/models?pageSize=1", {{"x-goog-api-key", key}}));
  // The key is removed from transport errors and from error replies alike, since either text may
  // repeat it.
  if (!resp) return Fail(redactSecret(Error::Wrap("gemini", resp.error()), key));
  if (resp->Status == 200) return {};
  return Fail(redactSecret(Error("gemini: " + errorReplyText(resp->Status, head(resp->Body, kErrorBodyCut))), key));
}

Status checkOllama(const Context& ctx, const config::AIConfig& cfg, const Endpoints& ep) {
  std::string base = TrimSpace(cfg.OllamaURL);
  // An empty address or model falls back to a default, so this check has no missing-setting error
  // like those for the keys.
  if (base.empty()) base = std::string(config::kDefaultOllamaURL);
  // Without this, an address ending in a slash would give "//api/tags".
  if (base.ends_with('/')) base.pop_back();
  std::string model = TrimSpace(cfg.OllamaModel);
  if (model.empty()) model = "llama3.2";
  http::Client c(ep.HTTP);
  auto resp = c.Do(ctx, http::Request::Get(base + "/api/tags"));
  if (!resp) return Fail(Error::Wrap("ollama", resp.error()));
  if (resp->Status != 200) {
    return Fail("ollama: HTTP " + std::to_string(resp->Status) + ": " +
                TrimSpace(TruncateBytes(resp->Body, kOllamaBodyCut)));
  }
  // A reply with status 200 may still not be JSON; parse then throws, and the exception becomes an
  // ordinary error.
  try {
    auto doc = nlohmann::json::parse(resp->Body);
    // The shape is tested step by step, so valid JSON of another form falls through to the "not
    // found" error below.
    if (doc.is_object() && doc.contains("models") && doc["models"].is_array()) {
      for (const auto& m : doc["models"]) {
        if (m.is_object() && m.contains("name") && m["name"].is_string() && m["name"].get<std::string>() == model)
          return {};
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return Fail("ollama: " + std::string(e.what()));
  }
  return Fail("ollama: model " + Quote(model) + " not found on server");
}

}  // namespace

// Names must match exactly, in lower case. An empty or unknown provider is refused without any
// request.
Status ValidateCredentials(const Context& ctx, const config::AIConfig& cfg, const Endpoints& ep) {
  if (cfg.Provider.empty()) return Fail("no AI provider selected");
  if (cfg.Provider == "openai") return checkOpenAI(ctx, cfg, ep);
  if (cfg.Provider == "claude") return checkClaude(ctx, cfg, ep);
  if (cfg.Provider == "gemini") return checkGemini(ctx, cfg, ep);
  if (cfg.Provider == "ollama") return checkOllama(ctx, cfg, ep);
  return Fail("unknown AI provider " + Quote(cfg.Provider));
}

}  // namespace lp::ai
