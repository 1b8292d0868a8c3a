// A real PGP plugin driving gpg, as a plugin author would write one: it
// signs and encrypts outgoing entities (message.prepare), decrypts and
// verifies received ones (message.decode), and on plugin.test runs a round
// of its own (sign with the sender's key, verify, encrypt to both keys,
// decrypt). Passphrases are the agent's business: it never asks for one.
#pragma once

#include <string>

#include "plugin_fixture.h"

namespace lp::test {

// Each branch on req["method"] ends in one reply. failed() replies and then raises SystemExit, so
// its callers never go on to build a result. With --status-fd 2 the "[GNUPG:]" lines share stderr
// with the readable messages, and verdict() picks them out; splitting at most three times keeps a
// signer name with spaces whole in w[3]. ERRSIG and NO_PUBKEY give unknown_key only while the
// status is still none, so they cannot replace an earlier good or bad. Decrypting fails only when
// gpg exits non-zero without output, so text whose signature cannot be checked is still returned
// with its verdict.
inline const std::string kGpgPluginScript = PyScript(R"py(
import base64, subprocess, tempfile
d = req.get("data") or {}
def gpg(args, data=b""):
    return subprocess.run(["gpg", "--batch", "--yes", "--no-tty", "--trust-model", "always", "--status-fd", "2"] + args,
                          input=data, capture_output=True)
def b64(b):
    return base64.b64encode(b).decode()
def failed(r, code="gpg"):
    text = r.stderr.decode(errors="replace")
    if "NO_SECKEY" in text or "No secret key" in text:
        code = "no_secret_key"
    reply(ok=False, error={"code": code, "message": " ".join(text.split())[-300:]})
    raise SystemExit(0)
def verdict(status):
    s = {"status": "none"}
    for line in status.decode(errors="replace").splitlines():
        w = line.split(" ", 3)
        if len(w) < 2 or w[0] != "[GNUPG:]":
            continue
        if w[1] == "GOODSIG":
            s["status"], s["signer"] = "good", w[3] if len(w) > 3 else ""
        elif w[1] == "BADSIG":
            s["status"] = "bad"
        elif w[1] == "EXPKEYSIG":
            s["status"] = "expired"
        elif w[1] in ("ERRSIG", "NO_PUBKEY") and s["status"] == "none":
            s["status"] = "unknown_key"
        elif w[1] == "VALIDSIG":
            s["fingerprint"] = w[2]
    return s
def prepare(d):
    entity = base64.b64decode(d["entity"])
    if d["encrypt"]:
        args = ["--armor", "--encrypt"] + (["--sign", "-u", d["from"]] if d["sign"] else [])
        for who in d["recipients"]:
            args += ["-r", who]
        r = gpg(args, entity)
        if r.returncode:
            failed(r)
        return {"encrypted": b64(r.stdout)}
    r = gpg(["--armor", "--detach-sign", "--digest-algo", "SHA256", "-u", d["from"]], entity)
    if r.returncode:
        failed(r)
    return {"signature": b64(r.stdout), "micalg": "pgp-sha256"}
def decode(d):
    data = base64.b64decode(d["data"])
    if d["kind"] == "decrypt":
        r = gpg(["--decrypt"], data)
        if r.returncode and not r.stdout:
            failed(r)
        return {"data": b64(r.stdout), "signature": verdict(r.stderr)}
    with tempfile.NamedTemporaryFile() as sig, tempfile.NamedTemporaryFile() as body:
        sig.write(base64.b64decode(d["signature"])); sig.flush()
        body.write(data); body.flush()
        r = gpg(["--verify", sig.name, body.name])
    return {"signature": verdict(r.stderr)}
m = req["method"]
if m == "ping":
    reply({"message": "pong"})
elif m == "message.prepare":
    reply(prepare(d))
elif m == "message.decode":
    reply(decode(d))
elif m == "plugin.test":
    entity = b"Content-Type: text/plain\r\n\r\nround trip\r\n"
    sig = base64.b64decode(prepare({"entity": b64(entity), "from": "bob@example.org", "sign": True, "encrypt": False})["signature"])
    v = decode({"kind": "verify", "data": b64(entity), "signature": b64(sig)})["signature"]
    sealed = prepare({"entity": b64(entity), "from": "bob@example.org", "recipients": ["ann@example.org", "bob@example.org"],
                      "sign": True, "encrypt": True})["encrypted"]
    opened = decode({"kind": "decrypt", "data": sealed})
    if v["status"] != "good" or base64.b64decode(opened["data"]) != entity or opened["signature"]["status"] != "good":
        reply(ok=False, error={"code": "round_trip", "message": json.dumps([v, opened["signature"]])})
    else:
        reply({"signed": v, "decrypted": opened["signature"]})
else:
    reply(ok=False, error={"code": "unknown_method", "message": m})
)py");

// plugin.test has to be listed as a capability, because Manager::Test refuses a plugin that does
// not declare it. One such request runs gpg four times in a row (sign, verify, encrypt with a
// signature, decrypt), and all four have to fit into the timeout of 60 seconds.
inline std::string GpgPluginManifest(const std::string& id) {
  // The order of the lines matters: TOML puts each key after a table header into that table. If
  // timeout or capabilities stood below [permissions], the parser would see permissions.timeout
  // and permissions.capabilities instead of the top-level keys.
  return ManifestText(id, "timeout = 60\ncapabilities = [\"plugin.test\"]\n[permissions]\nmessage_raw = true\n"
                          "message_compose = true");
}

}  // namespace lp::test
