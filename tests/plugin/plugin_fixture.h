// Script plugins written by the tests into temporary plugin directories.
#pragma once

#include <string>

#include "support/testsupport.h"

namespace lp::test {

// The head of a Python plugin: reads the request into `req`; reply()
// writes a response to it (another request id, no error object, ... on
// request).
inline constexpr const char* kPyPrelude = R"(#!/usr/bin/python3
import json, os, sys, time
req = json.loads(sys.stdin.readline())
DATA = os.environ.get("LARKPOST_PLUGIN_DATA", ".")
def reply(data=None, ok=True, error=None, rid=None, extra=""):
    r = {"api": 1, "type": "response", "request_id": rid or req["request_id"], "ok": ok}
    if data is not None:
        r["data"] = data
    if error is not None:
        r["error"] = error
    sys.stdout.write(json.dumps(r) + "\n" + extra)
    sys.stdout.flush()
)";

// A plugin manifest with the given id and extra TOML lines; command "run".
inline std::string ManifestText(const std::string& id, const std::string& extra = "") {
  return "id = \"" + id + "\"\nname = \"Test " + id + "\"\napi = 1\ncommand = \"run\"\n" + extra + "\n";
}

// Writes <root>/<dir>/plugin.toml and the executable script "run"; gives
// the plugin directory.
inline std::string WritePlugin(const std::string& root, const std::string& dir, const std::string& manifest,
                               const std::string& script) {
  std::string path = root + "/" + dir;
  WriteTextFile(path + "/plugin.toml", manifest);
  WriteTextFile(path + "/run", script, 0755);
  return path;
}

// The data folder of the plugin with this id among the plugins in root
// (the one place a plugin may write besides its temporary directory).
inline std::string DataDirOf(const std::string& root, const std::string& id) { return root + "/.data/" + id; }

// A Python plugin: prelude + body.
inline std::string PyScript(const std::string& body) { return std::string(kPyPrelude) + body + "\n"; }

}  // namespace lp::test
