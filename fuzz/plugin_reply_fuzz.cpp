// A plugin's standard output as the host reads it: the response line is
// checked against the request (the input's "@ID@" stands for the request's
// id, which the plugin echoes), and the data of an accepted response goes
// through every reader of the calls' results: annotations, the card, and
// the PGP decode and prepare results. Each refuses or accepts without
// crashing, and the secret masking leaves no secret behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "plugin/annotations.h"
#include "plugin/pgp.h"
#include "plugin/presentation.h"
#include "plugin/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string out(reinterpret_cast<const char*>(data), size);
  if (out.size() > 64 * 1024) return 0;
  lp::plugin::Request req;
  req.RequestID = "0123456789abcdef01234567";
  req.Method = "message.metadata";
  for (size_t p = 0; (p = out.find("@ID@", p)) != std::string::npos; p += req.RequestID.size()) {
    out.replace(p, 4, req.RequestID);
  }
  const lp::plugin::Secrets secrets = {{"token", "s3cret-token"}, {"pin", "123456"}};
  std::string masked = lp::plugin::redactSecrets(out, secrets);
  for (const auto& [k, v] : secrets) FUZZ_CHECK(masked.find(v) == std::string::npos);

  auto resp = lp::plugin::decodeResponse(out, req);
  if (!resp) return 0;
  FUZZ_CHECK(resp->RequestID == req.RequestID);
  const std::string& d = resp->Data;
  if (auto a = lp::plugin::ParseAnnotations(d)) {
    FUZZ_CHECK(a->size() <= lp::plugin::kMaxAnnotations);
    for (const auto& x : *a) FUZZ_CHECK(x.Validate());
  }
  (void)lp::plugin::ExtractPresentation(d);
  if (auto r = lp::plugin::decodeDecodeResult(d)) (void)lp::plugin::validSignatureStatus(r->Signature.Status);
  (void)lp::plugin::decodePrepareResult(d);
  return 0;
}
