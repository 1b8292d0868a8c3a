// From what the user typed to a checked outgoing message: the sending
// account, the recipient addresses with their names, header checks, the sender address, the
// HTML alternative of the Markdown body and the account signature; the
// compose screen's signature marker; optional PGP protection; saving a
// composed message as a draft of an account.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/config.h"
#include "db/drafts.h"
#include "smtp/outgoing.h"

namespace lp::db {
class DB;
}

namespace lp::mailapp {

// The compose editor's signature marker (U+2042), reserved in message text.
inline constexpr std::string_view kSignatureMarker = "\u2042";

Result<config::AccountConfig> ResolveAccount(const config::Config& cfg, std::string_view nameOrID);
Status ValidateRecipients(std::string_view list, bool required);
Result<smtp::OutgoingMessage> Prepare(const config::AccountConfig& account, const db::Draft& draft,
                                      bool appendSignature);
Result<smtp::OutgoingMessage> PrepareCompose(const config::AccountConfig& account, const db::Draft& draft);
Result<int64_t> SaveDraft(db::DB& store, const config::AccountConfig& account, db::Draft draft);

// The addresses of a recipient list text, in order, each with the display
// name it was typed with (mime::DisplayAddress: quoted where the name needs
// it), so that the recipient sees the names; a bare address stays bare.
Result<std::vector<std::string>> addresses(std::string_view list);

struct ComposedBody {
  std::string Text;
  std::string HTML;
};
// The body with the account signature placed where the marker stands.
Result<ComposedBody> composeBody(std::string_view body, std::string_view signature);

// The request and reply of a PGP plugin's message preparation.
struct PrepareRequest {
  std::string From;
  std::vector<std::string> Recipients;
  std::string Entity;
  bool Sign = false;
  bool Encrypt = false;
};
struct PrepareResult {
  std::string Signature;
  std::string MicAlg;
  std::string Encrypted;
};
using PGPCall = std::function<Result<PrepareResult>(const Context&, const PrepareRequest&)>;

// Signs and/or encrypts the message through the PGP call. On failure the
// error comes with the message unchanged.
struct ProtectResult {
  smtp::OutgoingMessage Message;
  std::optional<Error> Err;
};
ProtectResult Protect(const Context& ctx, const PGPCall& call, bool sign, bool encrypt,
                      const smtp::OutgoingMessage& m);

}  // namespace lp::mailapp
