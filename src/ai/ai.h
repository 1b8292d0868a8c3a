// The AI provider clients behind one small interface.
//
//   auto s = lp::ai::New(cfg.AI);                 // the provider chosen in [ai]
//   if (!s) show(s.error());                      // e.g. "OpenAI API key not set"
//   auto text = (*s)->Summarize(ctx.WithTimeout(30s), subject, body);
//
// Every request is one HTTP POST bounded by the caller's context; replies
// are read up to 4 MiB. Errors begin with the provider word ("openai: ",
// "claude: ", "gemini: ", "ollama: ") and never carry the API key.
//
// What a provider answers is untrusted text: callers show it or parse it,
// and never act on it without the user's confirmation.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "config/config.h"
#include "http/http.h"

namespace lp::ai {

class Summarizer {
 public:
  virtual ~Summarizer() = default;
  // The text with grammar, spelling and punctuation fixed.
  virtual Result<std::string> CheckGrammar(const Context& ctx, std::string_view text) = 0;
  // The answer to a prompt sent as it is.
  virtual Result<std::string> Complete(const Context& ctx, std::string_view prompt) = 0;
  // "OpenAI", "Claude (claude-haiku-5-5)", "Ollama (llama3.2)" ...
  virtual std::string ProviderName() const = 0;
  // A summary of a few sentences.
  virtual Result<std::string> Summarize(const Context& ctx, std::string_view title, std::string_view text) = 0;
};

// Where the cloud providers live and how requests travel; tests point the
// bases at loopback servers. Ollama's address comes from the configuration.
struct Endpoints {
  std::string OpenAI = "https://api.openai.com";
  std::string Claude = "https://api.anthropic.com";
  std::string Gemini = "https://generativelanguage.googleapis.com";
  http::Options HTTP = defaultHTTP();
  static http::Options defaultHTTP();
};

// Replies are read up to this many bytes; a longer one is an error.
inline constexpr std::size_t kMaxReply = 4u << 20;

Result<std::shared_ptr<Summarizer>> New(const config::AIConfig& cfg, const Endpoints& ep = {});

// The Claude model to send for a configured name: aliases resolved, the
// default for an empty name, other names trimmed with their case kept.
std::string ClaudeModel(std::string_view configured);

// A cheap live request that tells whether the selected provider accepts
// the key (for Ollama: whether the server answers and has the model).
Status ValidateCredentials(const Context& ctx, const config::AIConfig& cfg, const Endpoints& ep = {});

// ---- Shared pieces, exposed for the tests ----

// At most 4000 bytes, never cutting a character.
std::string_view cutInput(std::string_view text);
// The error to report for a transport failure of a provider's request.
Error providerRequestError(std::string_view provider, const Error& transport);
// The error with every occurrence of the secret replaced by "[redacted]",
// in the forms an echo gives it too (SecretForms).
Error redactSecret(const Error& e, const std::string& secret);
// "HTTP 401: message" from a provider's error reply, else "HTTP 401: body",
// else "HTTP 401".
std::string errorReplyText(int status, std::string_view body);
// The same wording, as the names the providers' code uses.
inline std::string openAIErrorBody(int status, std::string_view body) { return errorReplyText(status, body); }
inline std::string anthropicErrorBody(int status, std::string_view body) { return errorReplyText(status, body); }
inline std::string geminiErrorBody(int status, std::string_view body) { return errorReplyText(status, body); }

}  // namespace lp::ai
