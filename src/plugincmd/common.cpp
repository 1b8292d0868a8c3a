/*
 * Sends the words after `larkpost plugin` to the command they name and supplies what those
 * commands share. A command declares its options on an Options object, keeps the pointers it gets
 * back, and reads them after Parse has filled in the values. Text leaves through Print, and a
 * command's return value travels up through Run as the exit status. WantsHelp, RunsPluginCode and
 * AsksForJSON look at the raw words, so they need no parsed Options.
 */
#include <cctype>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/utf8.h"
#include "plugincmd/internal.h"
#include "plugin/safe_text.h"
#include "plugincmd/plugincmd.h"

namespace lp::plugincmd {

namespace {

void printPluginHelp(std::FILE* f) {
  Print(f,
        "Usage: larkpost plugin <command> [options]\n"
        "\n"
        "Commands:\n"
        "  validate   Validate a LarkPost plugin manifest\n"
        "  test       Test a LarkPost plugin protocol\n"
        "  scaffold   Create a starter LarkPost plugin\n"
        "\n"
        "Run 'larkpost plugin <command> --help' for command examples.\n");
}

}  // namespace

// Each option has its own allocation, so the pointers handed out by Bool, String and the rest stay
// good when options_ grows. They end with the Options object.
Options::Option& Options::Add(std::string name, std::string help, Kind kind) {
  auto o = std::make_unique<Option>();
  o->Name = std::move(name);
  o->Help = std::move(help);
  o->Kind = kind;
  options_.push_back(std::move(o));
  return *options_.back();
}

bool* Options::Bool(std::string name, std::string help, bool def) {
  auto& o = Add(std::move(name), std::move(help), Kind::kBool);
  o.B = def;
  return &o.B;
}

std::string* Options::String(std::string name, std::string help, std::string def) {
  auto& o = Add(std::move(name), std::move(help), Kind::kString);
  o.S = std::move(def);
  return &o.S;
}

std::chrono::nanoseconds* Options::Duration(std::string name, std::string help, std::chrono::nanoseconds def) {
  auto& o = Add(std::move(name), std::move(help), Kind::kDuration);
  o.D = def;
  return &o.D;
}

std::vector<std::string>* Options::List(std::string name, std::string help) {
  return &Add(std::move(name), std::move(help), Kind::kList).List;
}

Options::Option* Options::Find(std::string_view name) {
  for (auto& o : options_) {
    if (o->Name == name) return o.get();
  }
  return nullptr;
}

Status Options::Parse(const std::vector<std::string>& args) {
  // Only the positional words are cleared; option values stay from their defaults or an earlier
  // Parse. On an error, options before the bad word are already set.
  positional_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view a = args[i];
    // A lone "-" and an empty word are positional, so they end the options too.
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "--") {
      ++i;
      break;
    }
    std::string_view body = a.substr(a[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') return Fail(fmt::format("bad flag syntax: {}", a));
    std::string_view name = body, value;
    bool has_value = false;
    // Splits at the first "=", so "--name=a=b" gives the value "a=b".
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    Option* o = Find(name);
    if (!o) return Fail(fmt::format("flag provided but not defined: -{}", name));
    if (o->Kind == Kind::kBool) {
      // A boolean does not take the next word: in "--json false" the option becomes true and
      // "false" starts the positional words.
      if (!has_value) {
        o->B = true;
      } else if (!ParseBoolWord(value, o->B)) {
        return Fail(fmt::format("invalid boolean value {} for -{}: parse error", Quote(value), name));
      }
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return Fail(fmt::format("flag needs an argument: -{}", name));
      // Takes the next word whatever it looks like, so "--id --name" sets id to "--name". A
      // repeated option keeps its last value, while a list collects them.
      value = args[++i];
    }
    switch (o->Kind) {
      case Kind::kString:
        o->S = std::string(value);
        break;
      case Kind::kList:
        o->List.emplace_back(value);
        break;
      case Kind::kDuration:
        if (!ParseDuration(value, o->D)) {
          return Fail(fmt::format("invalid value {} for flag -{}: parse error", Quote(value), name));
        }
        break;
      case Kind::kBool:
        break;
    }
  }
  positional_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Ok();
}

// out changes only on a match, so a caller's default survives an unknown word.
bool ParseBoolWord(std::string_view s, bool& out) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return out = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return out = false, true;
  }
  return false;
}

// Looks at every word, even one that follows "--" or is the value of an option.
bool WantsHelp(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

bool Print(std::FILE* f, std::string_view text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) return false;
  // stdio buffers, so a full disk may show only at the flush; ferror also reports an earlier
  // failure on the stream.
  return std::fflush(f) == 0 && !std::ferror(f);
}

int usageError(std::FILE* err, std::string_view text, std::string_view usage) {
  Print(err, fmt::format("error: {}\nusage: {}\n", sanitizeError(text), usage));
  return 2;
}

int usageError(std::FILE* err, const Error& e, std::string_view usage) { return usageError(err, e.text(), usage); }

int writeJSONResult(std::FILE* out, std::string_view json, bool failed) {
  std::string line(json);
  line += '\n';
  if (!Print(out, line)) return 1;
  return failed ? 1 : 0;
}

std::string sanitizeError(std::string_view text) { return plugin::SafeLine(text); }

std::string titleWords(std::string_view id) {
  std::string spaced(id);
  for (char& c : spaced) {
    if (c == '-' || c == '_') c = ' ';
  }
  std::string out, word;
  // Adds the collected word with its first letter raised. Empty words are skipped, so "my__mail-"
  // becomes "My Mail" without stray blanks.
  auto flush = [&] {
    if (word.empty()) return;
    // toupper is undefined for most negative values, hence the cast of a char that may be signed.
    word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  std::string_view rest = spaced;
  while (!rest.empty()) {
    auto [cp, n] = DecodeRune(rest);
    if (IsSpaceRune(cp)) {
      flush();
    } else {
      word.append(rest.substr(0, n));
    }
    rest.remove_prefix(n);
  }
  flush();
  return out;
}

std::string countNoun(int n, std::string_view singular, std::string_view plural) {
  if (n == 1) return fmt::format("1 {}", singular);
  return fmt::format("{} {}", n, plural);
}

bool RunsPluginCode(const std::vector<std::string>& args) {
  return !args.empty() && args[0] == "test" && !WantsHelp(args);
}

bool AsksForJSON(const std::vector<std::string>& args) {
  for (std::string_view a : args) {
    if (a.starts_with("--")) {
      a.remove_prefix(2);
    } else if (a.starts_with("-")) {
      a.remove_prefix(1);
    } else {
      continue;
    }
    // ParseBoolWord also returns true for "false", as a word it knows; on holds the value. So
    // "--json=0" does not ask for JSON.
    bool on = false;
    if (a == "json" || (a.starts_with("json=") && ParseBoolWord(a.substr(5), on) && on)) return true;
  }
  return false;
}

int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  // No command at all counts as a request for help, with status 0; an unknown one gets the same
  // text on err and status 2.
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    printPluginHelp(out);
    return 0;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "validate") return runValidate(rest, out, err);
  if (args[0] == "test") return runTest(rest, out, err);
  if (args[0] == "scaffold") return runScaffold(rest, out, err);
  Print(err, fmt::format("unknown plugin command {}\n\n", Quote(args[0])));
  printPluginHelp(err);
  return 2;
}

}  // namespace lp::plugincmd
