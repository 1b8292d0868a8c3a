#include "plugin/pgp.h"

#include <fmt/format.h>

#include <functional>

#include "base/base64.h"
#include "base/gotext.h"
#include "base/regex.h"
#include "base/strings.h"
#include "plugin/json.h"
#include "plugin/presentation.h"

namespace lp::plugin {

namespace {

namespace js = json;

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
  if (js::SkipSpace(data, 0) == data.size()) return Fail("unexpected end of JSON input");
  LP_ASSIGN(std::string_view v, js::SingleValue(data, "invalid character after top-level value"));
  if (js::IsNull(v)) return std::vector<js::Member>{};
  return js::ObjectMembers(v);
}

bool armourBegins(std::string_view text, std::string_view label) {
  std::string_view t = TrimASCII(text);
  std::string header = fmt::format("-----BEGIN {}-----", label);
  if (!t.starts_with(header)) return false;
  t.remove_prefix(header.size());
  return t.empty() || t.front() == '\n' || t.front() == '\r';
}

const Regex& micAlgPattern() {
  static const Regex re = Regex::MustCompile("^pgp-[a-z0-9]{3,12}$");
  return re;
}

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
  if (!granted(p->Manifest.Permissions)) return Fail(NotDeclared(id, permission));
  std::string data = encode(req);
  auto slot = m.acquire(ctx, id);
  if (!slot) return Fail(wrapID(id, slot.error()));
  std::chrono::nanoseconds limit = m.Timeout;
  if (limit <= std::chrono::nanoseconds::zero()) {
    limit = p->Manifest.Timeout > 0 ? std::chrono::nanoseconds(std::chrono::seconds(p->Manifest.Timeout))
                                    : std::chrono::nanoseconds(kDefaultCallTimeout);
  }
  auto resp = m.callTimeout(ctx, method, data, limit, *p);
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

bool validSignatureStatus(std::string_view s) {
  return s == "none" || s == "good" || s == "bad" || s == "unknown_key" || s == "expired";
}

std::string encodeDecodeRequest(const DecodeRequest& r) {
  std::string out = fmt::format("{{\"id\":{},\"kind\":", r.ID);
  js::AppendQuoted(out, r.Kind);
  out += ',';
  appendBytes(out, "data", r.Data);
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
  out += fmt::format(",\"sign\":{},\"encrypt\":{}}}", r.Sign, r.Encrypt);
  return out;
}

Result<DecodeResult> decodeDecodeResult(std::string_view data) {
  LP_ASSIGN(auto ms, dataMembers(data));
  DecodeResult r;
  if (const auto* d = js::FindMember(ms, "data")) LP_TRY(decodeBytes(d->Raw, "DecodeResult.data", r.Data));
  if (const auto* s = js::FindMember(ms, "signature"); s && !js::IsNull(s->Raw)) {
    LP_ASSIGN(auto sm, js::ObjectMembers(s->Raw));
    if (const auto* f = js::FindMember(sm, "status")) LP_TRY(js::DecodeString(f->Raw, "Signature.status", r.Signature.Status));
    if (const auto* f = js::FindMember(sm, "signer")) LP_TRY(js::DecodeString(f->Raw, "Signature.signer", r.Signature.Signer));
    if (const auto* f = js::FindMember(sm, "fingerprint"))
      LP_TRY(js::DecodeString(f->Raw, "Signature.fingerprint", r.Signature.Fingerprint));
  }
  return r;
}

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
  if (!validSignatureStatus(r.Signature.Status))
    return Fail(fmt::format("plugin {}: unknown signature status {}", Quote(id), Quote(r.Signature.Status)));
  if (auto st = presentationText("signer", r.Signature.Signer, 200, false); !st) return Fail(wrapID(id, st.error()));
  if (auto st = presentationText("fingerprint", r.Signature.Fingerprint, 80, false); !st)
    return Fail(wrapID(id, st.error()));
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
  if (req.Encrypt) {
    if (!armourBegins(r.Encrypted, "PGP MESSAGE") || !r.Signature.empty())
      return Fail(fmt::format("plugin {}: prepare did not return an encrypted message", Quote(id)));
    return std::move(r);
  }
  if (!armourBegins(r.Signature, "PGP SIGNATURE") || !r.Encrypted.empty())
    return Fail(fmt::format("plugin {}: prepare did not return a signature", Quote(id)));
  if (!micAlgPattern().Match(r.MicAlg))
    return Fail(fmt::format("plugin {}: prepare returned an invalid micalg {}", Quote(id), Quote(r.MicAlg)));
  return std::move(r);
}

}  // namespace lp::plugin
