// Reading PGP-protected mail: finding the protected part of a received
// message, having the PGP plugin decrypt or verify it through a decode
// function, peeling nested layers (at most three), and giving the readable
// message with the signature verdict.
//
// Three forms are known: PGP/MIME encrypted (multipart/encrypted with
// protocol application/pgp-encrypted), PGP/MIME signed (multipart/signed
// with protocol application/pgp-signature) and an ASCII-armoured block in a
// single-part body (encrypted or clear-signed). No cryptography and no
// network here: malformed MIME never fails by itself, it only leads to
// nothing being found; the only errors are the decode function's and the
// two of Decode below.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/types.h"
#include "plugin/pgp.h"

namespace lp::pgpmail {

inline constexpr int kMaxLayers = 3;

enum class Kind {
  KindMIMEEncrypted = 1,
  KindMIMESigned = 2,
  KindInline = 3,
};
using enum Kind;

// A found protected part.
struct Protected {
  pgpmail::Kind Kind = KindInline;
  std::string Ciphertext;  // encrypted: the second part's decoded body; inline: the armoured block
  std::string Entity;      // signed: the first part as received, line endings made CRLF
  std::string Signature;   // signed: the second part's decoded body

  // An inline block that is a cleartext signature, not a ciphertext.
  bool ClearSigned() const;
};

// The readable result.
struct View {
  bool Encrypted = false;  // some layer was decrypted
  plugin::Signature Signature{"none", "", ""};
  db::Message Message;  // only the body fields are filled
};

using DecodeFunc = std::function<Result<plugin::DecodeResult>(const plugin::DecodeRequest&)>;

// The outermost protected part of a MIME entity, or nothing.
std::optional<Protected> Find(std::string_view entity);

// How the reader draws a verdict: in its meta style, in the theme's
// warning colour, or in its error colour.
enum class Tone { Normal, Warning, Alert };

struct Verdict {
  std::string Text;
  pgpmail::Tone Tone = Tone::Normal;
  bool operator==(const Verdict&) const = default;
};

// True when every address of `from` (a From field as stored: names and
// addresses, comma-separated) is an address of some user id in the signer
// text; false for a From without an address. Addresses compare without
// regard to case.
bool SignerMatchesFrom(std::string_view signer, std::string_view from);

// The reader's PGP line for a decoded message whose From field is `from`:
// "PGP: ", "decrypted · " when a layer was encrypted, then the signature's
// verdict. A good signature from a key none of whose user ids is the
// sender's says so, in the warning colour.
Verdict Describe(const View& v, std::string_view from);

// Peels the message's protection (the decode function is bound to a context
// and a plugin by the caller). Errors: the decode function's, unchanged;
// "this message has no PGP-protected part"; "message is protected more than
// 3 layers deep".
Result<View> Decode(std::string_view raw, int64_t messageID, const DecodeFunc& decode);

}  // namespace lp::pgpmail
