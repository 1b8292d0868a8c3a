/*
 * Finds PGP protection in a message, has it removed through a callback, and words the result for
 * the reader. Decode calls Find on the current entity, sends what it found to the decode function,
 * and repeats with the entity inside until nothing is found, an inline block ends the work or the
 * layer limit is reached. The signature verdicts met on the way are merged into one, which
 * Describe later compares with the sender.
 */
#include "pgpmail/pgpmail.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "imap/message_parse.h"
#include "mime/address.h"
#include "pgpmail/internal/mime_parts.h"

namespace lp::pgpmail {

namespace {

constexpr std::string_view kClearSignedHeader = "-----BEGIN PGP SIGNED MESSAGE-----";

std::string param(const MediaType& mt, const std::string& name) {
  auto it = mt.Params.find(name);
  return it == mt.Params.end() ? std::string() : it->second;
}

// The first real verdict stays, except that a later "bad" always wins.
void mergeVerdict(View& v, const plugin::Signature& s) {
  if (s.Status == "none") return;
  // Layers arrive from the outside in. "good" then "bad" gives "bad", while "unknown_key" then
  // "good" stays "unknown_key".
  if (v.Signature.Status == "none" || s.Status == "bad") v.Signature = s;
}

// The addresses in a text of names and addresses, lower case.
std::vector<std::string> addressesIn(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& piece : mime::SplitAddressList(text)) {
    std::string a = mime::BareAddress(piece);
    if (!a.empty()) out.push_back(ToLowerUnicode(a));
  }
  return out;
}

}  // namespace

bool SignerMatchesFrom(std::string_view signer, std::string_view from) {
  const std::vector<std::string> keys = addressesIn(signer), senders = addressesIn(from);
  // Needed because all_of is true for an empty list, which would make a From without addresses
  // match any signer.
  if (senders.empty()) return false;
  return std::all_of(senders.begin(), senders.end(),
                     [&](const std::string& s) { return std::find(keys.begin(), keys.end(), s) != keys.end(); });
}

Verdict Describe(const View& v, std::string_view from) {
  std::string text = "PGP: ";
  if (v.Encrypted) text += "decrypted · ";
  const plugin::Signature& s = v.Signature;
  const std::string signer = !s.Signer.empty() ? s.Signer : s.Fingerprint;
  const std::string named = signer.empty() ? "" : " (" + signer + ")";
  if (s.Status == "bad") return {text + "BAD SIGNATURE: the message may have been altered", Tone::Alert};
  if (s.Status == "good") {
    text += "good signature from " + signer;
    const std::vector<std::string> senders = addressesIn(from);
    // The comparison uses s.Signer, not the fingerprint that may replace it in the text. A good
    // signature with only a fingerprint therefore gets the warning when From has an address.
    if (senders.empty() || SignerMatchesFrom(s.Signer, from)) return {text, Tone::Normal};
    return {text + ", but the key is not the sender's (" + Join(senders, ", ") + ")", Tone::Warning};
  }
  if (s.Status == "expired") return {text + "signature from an expired key" + named, Tone::Alert};
  if (s.Status == "unknown_key") return {text + "signed with a key you don't have" + named, Tone::Normal};
  return {text + "not signed", Tone::Normal};
}

bool Protected::ClearSigned() const { return Kind == KindInline && Ciphertext.starts_with(kClearSignedHeader); }

std::optional<Protected> Find(std::string_view entity) {
  Entity e = splitEntity(entity);
  MediaType mt = parseMediaType(fieldValue(e.Fields, "Content-Type"));
  const bool encrypted = mt.Type == "multipart/encrypted" &&
                         EqualFoldASCII(param(mt, "protocol"), "application/pgp-encrypted");
  const bool signedMsg = mt.Type == "multipart/signed" &&
                         EqualFoldASCII(param(mt, "protocol"), "application/pgp-signature");
  if (encrypted || signedMsg) {
    auto parts = splitMultipart(e.Body, param(mt, "boundary"));
    // Both forms consist of exactly two parts: the control part or signed content first, then the
    // ciphertext or signature.
    if (parts.size() != 2) return std::nullopt;
    Entity second = splitEntity(parts[1]);
    Protected p;
    if (encrypted) {
      p.Kind = KindMIMEEncrypted;
      p.Ciphertext = decodeTransfer(second.Fields, second.Body);
    } else {
      p.Kind = KindMIMESigned;
      // The signature covers this part with its header lines and transfer encoding, so neither is
      // removed; only the line endings are made CRLF.
      p.Entity = canonicalCRLF(parts[0]);
      p.Signature = decodeTransfer(second.Fields, second.Body);
    }
    return p;
  }
  // Armour is not searched for inside other multipart messages.
  if (mt.Type.starts_with("multipart/")) return std::nullopt;
  std::string body = decodeTransfer(e.Fields, e.Body);
  auto [begin, end] = findArmour(body);
  if (begin == std::string_view::npos) return std::nullopt;
  Protected p;
  p.Kind = KindInline;
  p.Ciphertext = body.substr(begin, end - begin);
  return p;
}

Result<View> Decode(std::string_view raw, int64_t messageID, const DecodeFunc& decode) {
  View v;
  std::string current(raw);
  int peeled = 0;
  for (; peeled < kMaxLayers; ++peeled) {
    auto p = Find(current);
    if (!p) break;
    plugin::DecodeRequest req;
    req.ID = messageID;
    if (p->Kind == KindMIMESigned) {
      req.Kind = "verify";
      req.Data = p->Entity;
      req.Signature = p->Signature;
    } else {
      // Clear-signed blocks take this path too; ClearSigned is used below to keep them from being
      // marked as encrypted.
      req.Kind = "decrypt";
      req.Data = p->Ciphertext;
    }
    auto res = decode(req);
    if (!res) return Fail(res.error());
    mergeVerdict(v, res->Signature);
    switch (p->Kind) {
      case KindMIMEEncrypted:
        v.Encrypted = true;
        current = std::move(res->Data);
        break;
      case KindMIMESigned:
        // Continues with the very bytes that were sent for verification, not with data from the
        // reply.
        current = std::move(p->Entity);
        break;
      case KindInline: {
        if (!p->ClearSigned()) v.Encrypted = true;
        // The text from an inline block carries no header of its own, so one is put in front for
        // the body parser. The return ends the peeling here; armour within this text is not
        // opened.
        db::Message body = imap::DecodeBody("Content-Type: text/plain; charset=utf-8\r\n\r\n" + res->Data);
        v.Message.BodyText = std::move(body.BodyText);
        return v;
      }
    }
  }
  if (peeled == 0) return Fail("this message has no PGP-protected part");
  // Three layers are allowed, so reaching the limit is an error only if a fourth is found in what
  // remains.
  if (peeled == kMaxLayers && Find(current))
    return Fail(fmt::format("message is protected more than {} layers deep", kMaxLayers));
  db::Message body = imap::DecodeBody(current);
  v.Message.BodyText = std::move(body.BodyText);
  v.Message.BodyHTML = std::move(body.BodyHTML);
  v.Message.HasAttachment = body.HasAttachment;
  v.Message.AttachmentData = std::move(body.AttachmentData);
  return v;
}

}  // namespace lp::pgpmail
