/*
 * Has plugins decrypt, verify, sign and encrypt mail, and checks their answers before a caller
 * sees them. Decode and Prepare test the request, then hand cryptoCall an encoder, a decoder and a
 * permission test; it makes the call and returns a typed result. Decode then checks the signature
 * status and the signer texts. Prepare goes deeper, since its result is sent out: Dearmour unwraps
 * the armoured block, PacketTags walks the OpenPGP packets inside, and CheckSignature or
 * CheckEncrypted decides whether that sequence of packets is allowed.
 */
#include "plugin/pgp.h"

#include <fmt/format.h>

#include <functional>
#include <optional>

#include "base/base64.h"
#include "base/gotext.h"
#include "base/regex.h"
#include "base/strings.h"
#include "plugin/json.h"
#include "plugin/presentation.h"

namespace lp::plugin {

namespace {

namespace js = json;

// Writes one JSON member. The name goes in unescaped, so it must be a plain literal; base64 text
// holds nothing that JSON needs escaped.
void appendBytes(std::string& out, std::string_view name, std::string_view bytes) {
  out += '"';
  out += name;
  out += "\":\"";
  out += Base64Encode(bytes);
  out += '"';
}

// A byte field: a base64 text (line breaks inside are skipped) or null.
Status decodeBytes(std::string_view raw, std::string_view field, std::string& out) {
  std::string text;
  LP_TRY(js::DecodeString(raw, field, text));
  // A null leaves out as it was, so the field keeps its default.
  if (js::IsNull(raw)) return Ok();
  std::string compact;
  for (char c : text)
    if (c != '\r' && c != '\n') compact += c;
  auto bytes = Base64DecodeStrict(compact);
  if (!bytes) return Fail(fmt::format("illegal base64 data in {}", field));
  out = std::move(*bytes);
  return Ok();
}

// The members of a response's data object; a null value gives none.
Result<std::vector<js::Member>> dataMembers(std::string_view data) {
  // Data that is empty or only white space is an error, unlike an explicit null, which gives no
  // members.
  if (js::SkipSpace(data, 0) == data.size()) return Fail("unexpected end of JSON input");
  LP_ASSIGN(std::string_view v, js::SingleValue(data, "invalid character after top-level value"));
  if (js::IsNull(v)) return std::vector<js::Member>{};
  return js::ObjectMembers(v);
}

// Tests the opening line only, as a quick first check before the full parse. The label must be
// followed by a line break or the end of the text, so "-----BEGIN PGP MESSAGE-----x" fails.
bool armourBegins(std::string_view text, std::string_view label) {
  std::string_view t = TrimASCII(text);
  std::string header = fmt::format("-----BEGIN {}-----", label);
  if (!t.starts_with(header)) return false;
  t.remove_prefix(header.size());
  return t.empty() || t.front() == '\n' || t.front() == '\r';
}

// ---- What an armoured block holds ----

std::string_view PacketName(int tag) {
  switch (tag) {
    case 1: return "public-key encrypted session key";
    case 2: return "signature";
    case 3: return "symmetric-key encrypted session key";
    case 4: return "one-pass signature";
    case 5: return "secret-key";
    case 6: return "public-key";
    case 7: return "secret-subkey";
    case 8: return "compressed data";
    case 9: return "unprotected encrypted data";
    case 10: return "marker";
    case 11: return "literal data";
    case 12: return "trust";
    case 13: return "user id";
    case 14: return "public-subkey";
    case 17: return "user attribute";
    case 18: return "encrypted data";
    case 19: return "modification detection code";
    case 20: return "AEAD encrypted data";
    case 21: return "padding";
    default: return "unknown";
  }
}

std::string APacket(int tag) {
  std::string_view name = PacketName(tag);
  const bool vowel = name.find_first_of("aeiu") == 0;  // "a one-pass"
  return fmt::format("{} {} packet", vowel ? "an" : "a", name);
}

// The checksum of OpenPGP armour, taken from the top bit down. Each byte enters at bits 16 to 23;
// when a shift pushes a one into bit 24, the xor with the polynomial clears it again, so the value
// stays within 24 bits.
uint32_t Crc24(std::string_view data) {
  uint32_t crc = 0xB704CE;
  for (unsigned char c : data) {
    crc ^= static_cast<uint32_t>(c) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

// The bytes inside the one armoured block that makes up the whole text
// (surrounding white space aside), whose label must be `label`.
Result<std::string> Dearmour(std::string_view text, std::string_view label) {
  std::vector<std::string_view> lines;
  std::string_view t = TrimASCII(text);
  // The bound is inclusive so that the last line, which has no line feed after it, is handled like
  // the others: for "a\nb" the passes start at 0 and 2, then pos becomes 4 and the loop ends.
  for (size_t pos = 0; pos <= t.size();) {
    size_t nl = t.find('\n', pos);
    if (nl == std::string_view::npos) nl = t.size();
    std::string_view l = t.substr(pos, nl - pos);
    while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
    lines.push_back(l);
    pos = nl + 1;
  }
  if (lines.size() < 3 || lines.front() != fmt::format("-----BEGIN {}-----", label) ||
      lines.back() != fmt::format("-----END {}-----", label)) {
    return Fail(fmt::format("it is not one {} block", label));
  }
  size_t i = 1;
  // Armour headers run up to the first blank line. That line is required even when there are no
  // headers: without it the first base64 line is read as a header and refused for lacking ": ".
  for (; i + 1 < lines.size() && !lines[i].empty(); ++i) {
    if (lines[i].find(": ") == std::string_view::npos) return Fail("its armour headers are malformed");
  }
  // No blank line was found before the END line.
  if (i + 1 >= lines.size()) return Fail("its armour has no body");
  std::string body;
  std::optional<std::string_view> crc;
  // Starts past the blank line and stops short of the END line. A line beginning with "=" is the
  // checksum only when it stands directly before END; anywhere else it joins the body and is left
  // to the strict decoder.
  for (++i; i + 1 < lines.size(); ++i) {
    if (lines[i].starts_with("=") && i + 2 == lines.size()) {
      crc = lines[i].substr(1);
      break;
    }
    body.append(lines[i]);
  }
  auto bytes = Base64DecodeStrict(body);
  // An empty body is refused here, so the packet checks always get at least one byte.
  if (!bytes || bytes->empty()) return Fail("its armour is not base64");
  // The checksum is optional, but one that is present must be right.
  if (crc) {
    auto sum = Base64DecodeStrict(*crc);
    if (!sum || sum->size() != 3) return Fail("its armour checksum is malformed");
    // Three bytes, highest first. The casts to unsigned char keep a byte of 0x80 or more from
    // being sign-extended into the higher bits.
    const uint32_t want = (static_cast<uint32_t>(static_cast<unsigned char>((*sum)[0])) << 16) |
                          (static_cast<uint32_t>(static_cast<unsigned char>((*sum)[1])) << 8) |
                          static_cast<unsigned char>((*sum)[2]);
    if (want != Crc24(*bytes)) return Fail("its armour checksum does not match");
  }
  return std::move(*bytes);
}

// The tags of the OpenPGP packets, in order, that make up data.
Result<std::vector<int>> PacketTags(std::string_view d) {
  std::vector<int> tags;
  size_t pos = 0;
  // Does no bounds check itself; every read must follow a need() or the loop condition.
  auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(d[at])); };
  // Compares with what is left instead of adding to pos, which cannot overflow. It relies on pos
  // never passing the end of d.
  auto need = [&](size_t n) { return n <= d.size() - pos; };
  while (pos < d.size()) {
    const uint32_t head = byte(pos++);
    if (!(head & 0x80)) return Fail("it holds something that is not an OpenPGP packet");
    // Bit 6 marks the newer header format, with the tag in the low six bits and the length in the
    // bytes after it.
    if (head & 0x40) {
      const int tag = static_cast<int>(head & 0x3f);
      // Goes round once per length: a partial length covers one chunk and another length must
      // follow it. Data that ends after a partial chunk is therefore cut short, and the tag is
      // recorded once for the whole packet.
      for (;;) {
        if (!need(1)) return Fail("its packets are cut short");
        const uint32_t l0 = byte(pos++);
        uint64_t len = 0;
        bool partial = false;
        if (l0 < 192) {
          len = l0;
        } else if (l0 < 224) {
          if (!need(1)) return Fail("its packets are cut short");
          // Two bytes give 192 to 8383: 193 followed by 10 is (1 << 8) + 10 + 192 = 458.
          len = ((l0 - 192) << 8) + byte(pos++) + 192;
        } else if (l0 == 255) {
          if (!need(4)) return Fail("its packets are cut short");
          len = (byte(pos) << 24) | (byte(pos + 1) << 16) | (byte(pos + 2) << 8) | byte(pos + 3);
          pos += 4;
        } else {
          // A first byte of 224 to 254 gives a power of two: 233 has low bits 9, so the chunk is
          // 512 bytes.
          len = uint64_t{1} << (l0 & 0x1f);
          partial = true;
          // Only packets that carry data (compressed, literal or encrypted) may come in chunks; a
          // key or signature may not.
          if (tag != 8 && tag != 9 && tag != 11 && tag != 18 && tag != 20)
            return Fail("it holds " + APacket(tag) + " of partial length");
        }
        if (len > d.size() - pos) return Fail("its packets are cut short");
        pos += static_cast<size_t>(len);
        if (!partial) break;
      }
      tags.push_back(tag);
    } else {
      // The older format keeps the tag in bits 2 to 5 and the kind of length in bits 0 and 1: 0x85
      // is tag 1 with a two-byte length.
      const int tag = static_cast<int>((head >> 2) & 0x0f);
      const uint32_t kind = head & 3;
      uint64_t len = 0;
      if (kind == 3) {
        // Kind 3 states no length: the packet takes all the rest, so nothing can follow it.
        len = d.size() - pos;
      } else {
        const size_t n = kind == 0 ? 1 : kind == 1 ? 2 : 4;
        if (!need(n)) return Fail("its packets are cut short");
        for (size_t k = 0; k < n; ++k) len = (len << 8) | byte(pos + k);
        pos += n;
      }
      if (len > d.size() - pos) return Fail("its packets are cut short");
      pos += static_cast<size_t>(len);
      tags.push_back(tag);
    }
  }
  return tags;
}

// A detached signature: signature packets and nothing else.
Status CheckSignature(std::string_view text) {
  LP_ASSIGN(std::string bytes, Dearmour(text, "PGP SIGNATURE"));
  LP_ASSIGN(auto tags, PacketTags(bytes));
  // Several signatures may stand together. The list is never empty here, as Dearmour refuses an
  // empty body and each packet read adds a tag.
  for (int t : tags)
    if (t != 2) return Fail("it holds " + APacket(t));
  return Ok();
}

// An encrypted message: session keys for its readers, then the one
// encrypted packet holding everything else; never a key, a signature or
// readable data beside it.
Status CheckEncrypted(std::string_view text) {
  LP_ASSIGN(std::string bytes, Dearmour(text, "PGP MESSAGE"));
  LP_ASSIGN(auto tags, PacketTags(bytes));
  bool keys = false, sealed = false;
  for (int t : tags) {
    // Markers are skipped anywhere, padding only after the encrypted packet.
    if (t == 10 || (sealed && t == 21)) continue;
    if (!sealed && (t == 1 || t == 3)) {
      keys = true;
      continue;
    }
    // The order is fixed: tags 1, 1, 18 pass, 18 alone lacks a session key, and 1, 18, 18 fails at
    // the second 18. Tag 9, encrypted data without integrity protection, falls through to the
    // refusal below.
    if (!sealed && (t == 18 || t == 20)) {
      if (!keys) return Fail("its encrypted data has no session key for its readers");
      sealed = true;
      continue;
    }
    return Fail("it holds " + APacket(t));
  }
  if (!sealed) return Fail("it holds no encrypted data");
  return Ok();
}

// Compiled once, on first use. It takes names such as "pgp-sha256", in lower case only.
const Regex& micAlgPattern() {
  static const Regex re = Regex::MustCompile("^pgp-[a-z0-9]{3,12}$");
  return re;
}

// Puts the plugin's id before the message and passes the cause along with it.
Error wrapID(std::string_view id, const Error& cause) {
  return Error(fmt::format("plugin {}: {}", Quote(id), cause.text()), cause);
}

// The shared call: lookup, permission, encoding, slot, time limit, call,
// response decoding.
template <class Req, class Res>
Result<Res> cryptoCall(const Manager& m, const Context& ctx, std::string_view id, std::string_view method,
                       std::string_view permission, const Req& req,
                       Result<Res> (*decodeData)(std::string_view),
                       const std::function<bool(const Permissions&)>& granted,
                       std::string (*encode)(const Req&)) {
  auto p = m.PluginByID(id);
  if (!p) return Fail(UnknownPlugin(id));
  // Tested before encoding, so no message content is prepared for a plugin that may not have it.
  if (!granted(p->Manifest.Permissions)) return Fail(NotDeclared(id, permission));
  // Encoded before the slot is taken, so the base64 work does not hold up other calls.
  std::string data = encode(req);
  auto slot = m.acquire(ctx, id);
  if (!slot) return Fail(wrapID(id, slot.error()));
  // A positive Timeout on the manager wins over the manifest. With the manager at 0, a manifest
  // value of 20 gives 20 seconds, and 0 gives kDefaultCallTimeout.
  std::chrono::nanoseconds limit = m.Timeout;
  if (limit <= std::chrono::nanoseconds::zero()) {
    limit = p->Manifest.Timeout > 0 ? std::chrono::nanoseconds(std::chrono::seconds(p->Manifest.Timeout))
                                    : std::chrono::nanoseconds(kDefaultCallTimeout);
  }
  auto resp = m.callTimeout(ctx, method, data, limit, *p);
  // Released before the response is looked at, so a failed call gives the slot back too.
  slot->Release();
  if (!resp) return Fail(resp.error());
  auto res = decodeData(resp->Data);
  if (!res) {
    return Fail(Error(fmt::format("plugin {}: malformed {} data: {}", Quote(id), method, res.error().text()),
                      res.error()));
  }
  return res;
}

}  // namespace

// A closed list, matched exactly: "Good" is refused.
bool validSignatureStatus(std::string_view s) {
  return s == "none" || s == "good" || s == "bad" || s == "unknown_key" || s == "expired";
}

std::string encodeDecodeRequest(const DecodeRequest& r) {
  std::string out = fmt::format("{{\"id\":{},\"kind\":", r.ID);
  js::AppendQuoted(out, r.Kind);
  out += ',';
  appendBytes(out, "data", r.Data);
  // The member is left out, not sent empty, when there is no signature.
  if (!r.Signature.empty()) {
    out += ',';
    appendBytes(out, "signature", r.Signature);
  }
  out += '}';
  return out;
}

std::string encodePrepareRequest(const PrepareRequest& r) {
  std::string out = "{\"from\":";
  js::AppendQuoted(out, r.From);
  if (!r.Recipients.empty()) {
    out += ",\"recipients\":[";
    for (size_t i = 0; i < r.Recipients.size(); ++i) {
      if (i) out += ',';
      js::AppendQuoted(out, r.Recipients[i]);
    }
    out += ']';
  }
  out += ',';
  appendBytes(out, "entity", r.Entity);
  // Booleans are formatted as true and false, which is also their JSON spelling; the doubled brace
  // at the end closes the object.
  out += fmt::format(",\"sign\":{},\"encrypt\":{}}}", r.Sign, r.Encrypt);
  return out;
}

Result<DecodeResult> decodeDecodeResult(std::string_view data) {
  LP_ASSIGN(auto ms, dataMembers(data));
  DecodeResult r;
  if (const auto* d = js::FindMember(ms, "data")) LP_TRY(decodeBytes(d->Raw, "DecodeResult.data", r.Data));
  // A null signature counts as a missing one, and missing members keep the defaults of
  // DecodeResult.
  if (const auto* s = js::FindMember(ms, "signature"); s && !js::IsNull(s->Raw)) {
    LP_ASSIGN(auto sm, js::ObjectMembers(s->Raw));
    if (const auto* f = js::FindMember(sm, "status")) LP_TRY(js::DecodeString(f->Raw, "Signature.status", r.Signature.Status));
    if (const auto* f = js::FindMember(sm, "signer")) LP_TRY(js::DecodeString(f->Raw, "Signature.signer", r.Signature.Signer));
    if (const auto* f = js::FindMember(sm, "fingerprint"))
      LP_TRY(js::DecodeString(f->Raw, "Signature.fingerprint", r.Signature.Fingerprint));
  }
  return r;
}

// Accepts any mix of members; which of them must be filled depends on the request, so Prepare
// checks that.
Result<PrepareResult> decodePrepareResult(std::string_view data) {
  LP_ASSIGN(auto ms, dataMembers(data));
  PrepareResult r;
  if (const auto* f = js::FindMember(ms, "signature")) LP_TRY(decodeBytes(f->Raw, "PrepareResult.signature", r.Signature));
  if (const auto* f = js::FindMember(ms, "micalg")) LP_TRY(js::DecodeString(f->Raw, "PrepareResult.micalg", r.MicAlg));
  if (const auto* f = js::FindMember(ms, "encrypted")) LP_TRY(decodeBytes(f->Raw, "PrepareResult.encrypted", r.Encrypted));
  return r;
}

Result<DecodeResult> Decode(const Manager& m, const Context& ctx, std::string_view id, const DecodeRequest& req) {
  if (req.Kind != "decrypt" && req.Kind != "verify")
    return Fail(fmt::format("plugin {}: unknown decode kind {}", Quote(id), Quote(req.Kind)));
  auto call = cryptoCall<DecodeRequest, DecodeResult>(m, ctx, id, kMethodMessageDecode, "message_raw", req,
                                                      decodeDecodeResult,
                                                      [](const Permissions& p) { return p.MessageRaw; },
                                                      encodeDecodeRequest);
  if (!call) return Fail(call.error());
  DecodeResult& r = *call;
  // Applies to decrypt as well as verify, so both must end with a known status.
  if (!validSignatureStatus(r.Signature.Status))
    return Fail(fmt::format("plugin {}: unknown signature status {}", Quote(id), Quote(r.Signature.Status)));
  // Both texts are the plugin's own words; one that presentationText refuses fails the whole call,
  // it is not just dropped.
  if (auto st = presentationText("signer", r.Signature.Signer, 200, false); !st) return Fail(wrapID(id, st.error()));
  if (auto st = presentationText("fingerprint", r.Signature.Fingerprint, 80, false); !st)
    return Fail(wrapID(id, st.error()));
  // Verifying only judges content the caller already has, so returned data breaks the protocol.
  if (req.Kind == "verify" && !r.Data.empty()) return Fail(fmt::format("plugin {}: verify returned data", Quote(id)));
  return std::move(r);
}

Result<PrepareResult> Prepare(const Manager& m, const Context& ctx, std::string_view id, const PrepareRequest& req) {
  if (!req.Sign && !req.Encrypt)
    return Fail(fmt::format("plugin {}: nothing to prepare (neither sign nor encrypt)", Quote(id)));
  if (req.Encrypt && req.Recipients.empty())
    return Fail(fmt::format("plugin {}: encrypt needs at least one recipient", Quote(id)));
  auto call = cryptoCall<PrepareRequest, PrepareResult>(m, ctx, id, kMethodMessagePrepare, "message_compose", req,
                                                        decodePrepareResult,
                                                        [](const Permissions& p) { return p.MessageCompose; },
                                                        encodePrepareRequest);
  if (!call) return Fail(call.error());
  PrepareResult& r = *call;
  // What goes out in the mail is checked down to its packets: a key block
  // (or anything else) under a signature's or a message's armour is refused.
  if (req.Encrypt) {
    // When both signing and encrypting are asked for, this branch applies and a separate signature
    // is refused: only the encrypted message may come back.
    if (!armourBegins(r.Encrypted, "PGP MESSAGE") || !r.Signature.empty())
      return Fail(fmt::format("plugin {}: prepare did not return an encrypted message", Quote(id)));
    if (auto st = CheckEncrypted(r.Encrypted); !st)
      return Fail(fmt::format("plugin {}: prepare did not return an encrypted message: {}", Quote(id), st.error().text()));
    return std::move(r);
  }
  // Signing alone: the mirror case, where an encrypted part must not come back.
  if (!armourBegins(r.Signature, "PGP SIGNATURE") || !r.Encrypted.empty())
    return Fail(fmt::format("plugin {}: prepare did not return a signature", Quote(id)));
  if (auto st = CheckSignature(r.Signature); !st)
    return Fail(fmt::format("plugin {}: prepare did not return a signature: {}", Quote(id), st.error().text()));
  // The micalg names the hash for a detached signature, so it is checked on this path only.
  if (!micAlgPattern().Match(r.MicAlg))
    return Fail(fmt::format("plugin {}: prepare returned an invalid micalg {}", Quote(id), Quote(r.MicAlg)));
  return std::move(r);
}

}  // namespace lp::plugin
