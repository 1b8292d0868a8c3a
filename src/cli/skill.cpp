// skill, install-skill and templates.
#include "cli/skill.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/gotext.h"
#include "base/utf8.h"
#include "base/xdg.h"
#include "cli/cli.h"
#include "cli/flags.h"
#include "cli/internal.h"
#include "cli/output.h"
#include "config/config.h"

namespace lp::cli {

using nlohmann::json;

// The agent name is compared exactly, so "Codex" is refused. codex and pi share one file: after
// installing for one, installing for the other finds the skill already there. A non-empty
// hermes_home replaces the whole ~/.hermes base, so "/opt/h" leads to
// /opt/h/skills/larkpost/SKILL.md.
Result<std::string> skillDestination(std::string_view agent, const std::string& home,
                                     const std::string& hermes_home) {
  if (agent == "codex" || agent == "pi") return JoinPath(home, ".agents/skills/larkpost/SKILL.md");
  if (agent == "claude") return JoinPath(home, ".claude/skills/larkpost/SKILL.md");
  if (agent == "hermes") {
    std::string base = hermes_home.empty() ? JoinPath(home, ".hermes") : hermes_home;
    return JoinPath(base, "skills/larkpost/SKILL.md");
  }
  return Fail("unknown agent " + Quote(agent) + "; choose codex, claude, pi, or hermes");
}

// Writes the content in full to a temporary file, then gives it its final name in one step, so a
// reader of path never meets a half-written skill. Any failure before that step leaves path as it
// was.
Status installSkillFile(const std::string& path, std::string_view content, bool force) {
  std::string dir = DirName(path);
  LP_TRY(EnsureDir(dir, 0700));
  // The temporary file must sit in the destination folder, since rename and link cannot cross file
  // systems. mkstemp writes the real name over the X characters and creates the file with mode
  // 0600, which the installed skill keeps.
  std::string tmpl = JoinPath(dir, ".larkpost-skill-XXXXXX");
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return Fail(SysError("create temporary file", dir, errno));
  const std::string& tmp = tmpl;
  auto cleanup = [&] { ::unlink(tmp.c_str()); };

  std::string_view rest = content;
  while (!rest.empty()) {
    // write may take fewer bytes than offered: of 5000 it might accept 4096, and the next round
    // sends the other 904.
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close and unlink may overwrite it.
      int e = errno;
      ::close(fd);
      cleanup();
      return Fail(SysError("write", tmp, e));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // The data is flushed before the file gets its final name, so that a crash does not leave that
  // name on unwritten content.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    cleanup();
    return Fail(SysError("sync", tmp, e));
  }
  // close can still report a write error, so it is checked before the file is put in place.
  if (::close(fd) != 0) {
    int e = errno;
    cleanup();
    return Fail(SysError("close", tmp, e));
  }
  // rename replaces whatever file is there. link fails with EEXIST instead, which makes the
  // existence test and the creation a single step; a separate check beforehand could miss a file
  // created in between.
  if (force) {
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      int e = errno;
      cleanup();
      return Fail(SysError("rename", path, e));
    }
  } else if (::link(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    cleanup();
    if (e == EEXIST) return Fail(kSkillExists);
    return Fail(SysError("link", path, e));
  }
  // After link the file has two names and this drops the temporary one. After rename that name is
  // already gone, and the failed unlink is ignored.
  cleanup();
  return Ok();
}

int RunSkill(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    WriteAll(out,
             "Usage: larkpost skill\n\nPrint LarkPost agent guidance as SKILL.md. No accounts or "
             "credentials are read.\n");
    return kExitOK;
  }
  if (!args.empty()) {
    WriteAll(err, "skill takes no arguments; use larkpost skill --help\n");
    return kExitUsage;
  }
  // A failed write must change the exit status, or a script redirecting the output could keep a
  // truncated skill.
  if (!WriteAll(out, kSkillText)) {
    WriteAll(err, "could not write skill output\n");
    return kExitFailed;
  }
  return kExitOK;
}

int RunInstallSkill(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  static const char kUsage[] =
      "Usage: larkpost install-skill <codex|claude|pi|hermes> [--dry-run] [--force]\n"
      "\n"
      "Install personal LarkPost guidance. --interactive guides target selection.\n"
      "--no-interactive suppresses prompts. --dry-run prints the file without writing.\n"
      "--force explicitly authorizes replacement of an existing LarkPost skill.\n"
      "Codex and Pi: ~/.agents/skills/larkpost/SKILL.md\n"
      "Claude: ~/.claude/skills/larkpost/SKILL.md\n"
      "Hermes: ${HERMES_HOME:-~/.hermes}/skills/larkpost/SKILL.md\n";
  if (args.empty() || hasHelpFlag(args)) {
    WriteAll(out, kUsage);
    return kExitOK;
  }
  // The agent is taken by position before flags are parsed, so it has to come first.
  const std::string& agent = args[0];
  FlagSet fs("install-skill");
  fs.SetUsage("Usage: larkpost install-skill <codex|claude|pi|hermes> [--dry-run] [--force]");
  bool* dry_run = fs.Bool("dry-run", "show destination without writing");
  bool* force = fs.Bool("force", "consent to replacing existing LarkPost skill");
  switch (fs.Parse(std::vector<std::string>(args.begin() + 1, args.end()), out, err)) {
    case FlagSet::Outcome::kHelp:
      return kExitOK;
    case FlagSet::Outcome::kError:
      return kExitUsage;
    case FlagSet::Outcome::kOk:
      break;
  }
  if (!fs.Args().empty()) return kExitUsage;

  std::string home = HomeDir();
  if (home.empty()) {
    WriteAll(err, "cannot locate home directory\n");
    return kExitFailed;
  }
  const char* hermes = std::getenv("HERMES_HOME");
  // An unset HERMES_HOME becomes an empty string, as a std::string cannot be built from a null
  // pointer.
  auto dest = skillDestination(agent, home, hermes != nullptr ? hermes : "");
  if (!dest) {
    WriteAll(err, safeTerminal(dest.error().text()) + "\n");
    return kExitUsage;
  }
  // A dry run stops before any folder is created. It does not look for an existing file, so the
  // real install may still need --force.
  if (*dry_run) {
    return WriteAll(out, "Would write " + safeTerminal(*dest) + "\n") ? kExitOK : kExitFailed;
  }
  if (auto st = installSkillFile(*dest, kSkillText, *force); !st) {
    if (st.error().Is(kSkillExists)) {
      WriteAll(err,
               "LarkPost skill already exists; review it and use --force to authorize "
               "replacement\n");
    } else {
      WriteAll(err, "cannot install LarkPost skill: " + safeTerminal(st.error().text()) + "\n");
    }
    return kExitFailed;
  }
  WriteAll(out, "Installed " + safeTerminal(*dest) +
                    "\nRestart or reload your agent to discover the skill.\n");
  return kExitOK;
}

// A failed folder lookup is not reported; Load is given an empty path instead.
std::vector<mailtemplate::Template> loadTemplates() {
  auto dir = config::TemplatesDir();
  return mailtemplate::Load(dir ? *dir : std::string());
}

// Case and surrounding spaces in the name are ignored, and the first match wins. The result is a
// copy because the loaded list dies with the loop.
std::optional<mailtemplate::Template> findTemplate(std::string_view name) {
  std::string wanted = TrimSpace(name);
  for (auto& t : loadTemplates()) {
    if (EqualFold(t.Name, wanted)) return t;
  }
  return std::nullopt;
}

int runTemplates(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  bool as_json = false;
  std::vector<std::string> positional;
  // --json is taken out first, so it may stand before or after "list".
  for (const auto& w : args) {
    if (w == "--json" || w == "--json=true") {
      as_json = true;
    } else {
      positional.push_back(w);
    }
  }
  if (positional.size() == 1 && positional[0] == "list") {
    auto templates = loadTemplates();
    if (as_json) {
      json list = json::array();
      for (const auto& t : templates) list.push_back({{"name", t.Name}, {"subject", t.Subject}});
      return mailResult(out, err, true, json{{"templates", list}}, kExitOK, "", "");
    }
    std::string text;
    for (const auto& t : templates) {
      text += oneLine(t.Name);
      // A template without a subject gets no tab, so its row has a single field.
      if (!t.Subject.empty()) text += "\t" + oneLine(t.Subject);
      text += "\n";
    }
    return WriteAll(out, text) ? kExitOK : kExitFailed;
  }
  static const char kUsage[] =
      "Usage: larkpost templates list [--json]\n"
      "Templates fill a message body: larkpost send --template NAME --to ADDRESS.\n";
  // This tests args, not positional: "templates --json" alone is a usage error, not a request for
  // help.
  if (args.empty() || hasHelpFlag(args)) {
    WriteAll(out, kUsage);
    return kExitOK;
  }
  WriteAll(err, kUsage);
  // With --json the failure is answered with an envelope too.
  if (as_json) return mailResult(out, err, true, nullptr, kExitUsage, "invalid_arguments",
                                 "invalid command options; use --help");
  return kExitUsage;
}

}  // namespace lp::cli
