// PGP through a plugin: decrypting and verifying received mail (method
// message.decode, permission message_raw) and signing and encrypting
// outgoing mail (method message.prepare, permission message_compose).
//
// The host does no OpenPGP itself. These two entry points are the only way
// to send the two methods (Manager::Call refuses them): each checks the
// permission, takes a concurrency slot, gives the process its own time limit
// (the Manager's Timeout, else the manifest's timeout, else 5 s) and checks
// what the plugin returns before anything reaches the reader or the
// outgoing message. Byte fields travel as standard base64 in the JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "plugin/manager.h"

namespace lp::plugin {

inline constexpr std::string_view kMethodMessageDecode = "message.decode";
inline constexpr std::string_view kMethodMessagePrepare = "message.prepare";

struct DecodeRequest {
  int64_t ID = 0;          // store id of the message being read
  std::string Kind;        // "decrypt" or "verify"
  std::string Data;        // ciphertext, or the signed entity in CRLF form
  std::string Signature;   // verify: the detached signature
};

// A signature verdict. Status is one of "none", "good", "bad",
// "unknown_key", "expired".
struct Signature {
  std::string Status;
  std::string Signer;       // plain text, at most 200 characters
  std::string Fingerprint;  // plain text, at most 80 characters
  bool operator==(const Signature&) const = default;
};

struct DecodeResult {
  std::string Data;  // decrypt: the content; always empty for verify
  plugin::Signature Signature;
};

struct PrepareRequest {
  std::string From;                     // the sender's bare address
  std::vector<std::string> Recipients;  // encrypt: every To, CC, BCC address
  std::string Entity;                   // the MIME entity to protect
  bool Sign = false;
  bool Encrypt = false;
};

struct PrepareResult {
  std::string Signature;  // sign only: armoured detached signature
  std::string MicAlg;     // sign only: "pgp-<digest>"
  std::string Encrypted;  // encrypt: armoured OpenPGP message
};

// True when status is one of the five verdicts.
bool validSignatureStatus(std::string_view status);

Result<DecodeResult> Decode(const Manager& m, const Context& ctx, std::string_view id, const DecodeRequest& req);
Result<PrepareResult> Prepare(const Manager& m, const Context& ctx, std::string_view id, const PrepareRequest& req);

// The JSON forms (exposed for tests and for plugin authors' tools).
std::string encodeDecodeRequest(const DecodeRequest& r);
std::string encodePrepareRequest(const PrepareRequest& r);
Result<DecodeResult> decodeDecodeResult(std::string_view data);
Result<PrepareResult> decodePrepareResult(std::string_view data);

}  // namespace lp::plugin
