// The tests' stand-in for OpenPGP: a "ciphertext" is the plain bytes in
// base64 inside PGP MESSAGE armour, and a script plugin that undoes it and
// calls a signature good when it reads "sig".
#pragma once

#include <string>
#include <string_view>

#include "base/base64.h"
#include "plugin/plugin_fixture.h"

namespace lp::pgpmail::test {

inline std::string Armour(std::string_view plain) {
  return "-----BEGIN PGP MESSAGE-----\n\n" + Base64Encode(plain) + "\n-----END PGP MESSAGE-----\n";
}

// A PGP/MIME encrypted message around inner.
inline std::string EncryptedMessage(std::string_view inner, std::string_view protocol = "application/pgp-encrypted",
                                    bool extraPart = false) {
  std::string m = "From: Ann <ann@example.org>\nTo: bob@example.org\nSubject: s\nMIME-Version: 1.0\n"
                  "Content-Type: multipart/encrypted; protocol=\"" + std::string(protocol) + "\";\n boundary=\"enc\"\n\n"
                  "This is an OpenPGP/MIME encrypted message.\n"
                  "--enc\nContent-Type: application/pgp-encrypted\n\nVersion: 1\n"
                  "--enc\nContent-Type: application/octet-stream\n\n" + Armour(inner);
  if (extraPart) m += "--enc\nContent-Type: text/plain\n\nstray\n";
  return m + "--enc--\n";
}

// The plugin: decrypt undoes Armour; verify keeps the bytes it was given in
// verified.bin and answers good for the signature "sig", else bad.
inline std::string FakePGPPlugin() {
  return lp::test::PyScript(R"(
import base64
d = req["data"]
data = base64.b64decode(d["data"])
if d["kind"] == "decrypt":
    body = [l for l in data.decode().splitlines() if l and not l.startswith("-----")]
    plain = base64.b64decode("".join(body))
    reply({"data": base64.b64encode(plain).decode(), "signature": {"status": "none"}})
else:
    open(DATA + "/verified.bin", "wb").write(data)
    good = base64.b64decode(d["signature"]) == b"sig"
    reply({"signature": {"status": "good" if good else "bad", "signer": "Ann <ann@example.org>"}})
)");
}

}  // namespace lp::pgpmail::test
