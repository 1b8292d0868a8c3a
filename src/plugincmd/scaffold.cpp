// plugin scaffold [--id ID] [--name NAME] <name>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/gotext.h"
#include "config/toml_quote.h"
#include "plugin/manifest.h"
#include "plugincmd/internal.h"
#include "plugincmd/scaffold.h"

namespace lp::plugincmd {

namespace {

constexpr std::string_view kScaffoldUsage = "larkpost plugin scaffold [--id ID] [--name NAME] <name>";

// The starter program, the same for every id.
constexpr std::string_view kStarterMain = R"GO(// A starter LarkPost plugin: it reads a Plugin API v1 request, writes a reply.
package main

import (
	"encoding/json"
	"os"
	"strings"
)

type request struct {
	RequestID string          `json:"request_id"`
	Method    string          `json:"method"`
	Data      json.RawMessage `json:"data"`
}

type annotation struct {
	Key   string `json:"key"`
	Value string `json:"value"`
}

func main() {
	var req request
	if err := json.NewDecoder(os.Stdin).Decode(&req); err != nil {
		os.Exit(1)
	}
	data := map[string]any{"annotations": []annotation{}}
	switch req.Method {
	case "ping":
		data = map[string]any{"message": "pong"}
	case "message.metadata":
		var meta struct {
			Subject string `json:"subject"`
		}
		_ = json.Unmarshal(req.Data, &meta)
		if strings.Contains(strings.ToLower(meta.Subject), "invoice") {
			data["annotations"] = []annotation{{"category", "billing"}}
		}
	}
	_ = json.NewEncoder(os.Stdout).Encode(map[string]any{
		"api":        1,
		"type":       "response",
		"request_id": req.RequestID,
		"ok":         true,
		"data":       data,
	})
}
)GO";

// Goes to out when help is asked for and to err when the number of words is wrong.
void printScaffoldHelp(std::FILE* f) {
  Print(f,
        "Usage: larkpost plugin scaffold [--id ID] [--name NAME] <name>\n"
        "Create a standalone Go starter plugin without overwriting existing files.\n"
        "\n"
        "Example: larkpost plugin scaffold invoice-tagger\n");
}

}  // namespace

std::vector<StarterFile> StarterFiles(std::string_view id, std::string_view name) {
  // id goes unquoted into go.mod, the README and .gitignore, so it must have passed
  // plugin::ValidateID first, as runScaffold makes sure.
  std::vector<StarterFile> files;
  // QuoteTOML lets a name with quotes or backslashes stay one TOML string. The id invoice-tagger
  // gives the command "./invoice-tagger", the file that the README's go build line writes. The
  // permissions match kStarterMain: it reads message metadata and returns annotations, and uses
  // neither the body nor the network.
  files.push_back({"plugin.toml", fmt::format("id = {}\nname = {}\nversion = \"0.1.0\"\napi = 1\ncommand = {}\n\n"
                                              "[permissions]\nmessage_metadata = true\nmessage_body = false\n"
                                              "network = false\nannotations = true\n",
                                              config::QuoteTOML(id), config::QuoteTOML(name), config::QuoteTOML(fmt::format("./{}", id)))});
  files.push_back({"main.go", std::string(kStarterMain)});
  files.push_back({"go.mod", fmt::format("module example.com/{}\n\ngo 1.26.1\n", id)});
  files.push_back({"README.md",
                   fmt::format("# {name}\n"
                               "\n"
                               "A standalone LarkPost Plugin API v1 plugin. Build and test it with:\n"
                               "\n"
                               "    go build -buildvcs=false -o {id} .\n"
                               "    larkpost plugin validate .\n"
                               "    larkpost plugin test .\n"
                               "\n"
                               "To install it, copy this directory to `$XDG_CONFIG_HOME/larkpost/plugins/{id}`\n"
                               "(`~/.config/larkpost/plugins/{id}` when XDG_CONFIG_HOME is unset).\n"
                               "\n"
                               "Plugins in other languages work as long as they implement the JSON\n"
                               "standard-input/standard-output protocol.\n"
                               "\n"
                               "See the LarkPost Plugin API documentation for the whole protocol.\n",
                               fmt::arg("name", name), fmt::arg("id", id))});
  // The leading slash ties the pattern to the top directory: the built program is ignored, but not
  // a deeper file of the same name.
  files.push_back({".gitignore", fmt::format("/{}\n", id)});
  return files;
}

int runScaffold(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  // Comes before Parse, so that help wins even if other words are malformed.
  if (WantsHelp(args)) {
    printScaffoldHelp(out);
    return 0;
  }
  Options opts;
  std::string* id_opt = opts.String("id", "plugin ID (defaults to the name argument)");
  std::string* name_opt = opts.String("name", "display name");
  if (auto st = opts.Parse(args); !st) return usageError(err, st.error(), kScaffoldUsage);
  const auto& pos = opts.Positional();
  // No positional word is accepted only together with --id. That also makes pos[0] below valid to
  // read whenever id_opt is empty.
  if (pos.size() > 1 || (pos.empty() && id_opt->empty())) {
    printScaffoldHelp(err);
    return 2;
  }
  const std::string id = id_opt->empty() ? pos[0] : *id_opt;
  // The ID becomes a directory name and part of the files' text, so it is checked before either
  // use. A bad one counts as wrong usage, status 2.
  if (auto st = plugin::ValidateID(id); !st) {
    Print(err, sanitizeError(st.error().text()) + "\n");
    return 2;
  }
  // Without --name, the ID my-mail_plugin gives the display name My Mail Plugin.
  const std::string name = name_opt->empty() ? titleWords(id) : *name_opt;

  struct stat st;
  // lstat rather than stat, so a dangling symlink also counts as an existing target. Only ENOENT
  // lets the command go on; after another error it cannot tell what is there.
  if (::lstat(id.c_str(), &st) == 0) {
    Print(err, fmt::format("error: target {} already exists\n", Quote(id)));
    return 1;
  } else if (errno != ENOENT) {
    Print(err, fmt::format("error: {}\n", sanitizeError(SysError("lstat", id, errno).text())));
    return 1;
  }
  // mkdir fails if the name was taken since the lstat, so the files below go into a directory that
  // this run has made.
  if (::mkdir(id.c_str(), 0755) != 0) {
    Print(err, fmt::format("error: {}\n", sanitizeError(SysError("mkdir", id, errno).text())));
    return 1;
  }
  for (const auto& f : StarterFiles(id, name)) {
    // A failure ends the run with status 1 and leaves the directory and the files already written.
    // A second run then stops at the lstat test until the directory is moved away.
    if (auto w = WriteFileExclusive(JoinPath(id, f.Name), f.Content, 0644); !w) {
      Print(err, fmt::format("error writing {}: {}\n", f.Name, sanitizeError(w.error().text())));
      return 1;
    }
  }
  // The name after -o must be the ID, since plugin.toml gives that file as its command.
  Print(out, fmt::format("Created plugin {} in {}\n"
                         "Next: cd {} && go build -buildvcs=false -o {} . && larkpost plugin validate . && "
                         "larkpost plugin test .\n",
                         Quote(name), id, id, id));
  return 0;
}

}  // namespace lp::plugincmd
