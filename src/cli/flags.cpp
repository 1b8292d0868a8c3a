/*
 * Turns the words after a command into typed option values. A command registers its options first
 * and keeps the pointers it gets back; Parse then writes to that same storage, marks options as
 * given and leaves the remaining words in args_. Until then the pointers show the defaults.
 * Options read before a faulty word keep their new values, so the results count only after kOk.
 * The usage text is built from the same registered options.
 */
#include "cli/flags.h"

#include <algorithm>
#include <charconv>

#include <fmt/core.h>

namespace lp::cli {

bool ParseBoolText(std::string_view s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    out = false;
    return true;
  }
  return false;
}

// The digits are checked first, which refuses "+-5"; from_chars reads a minus but no plus, so "+5"
// is passed on as "5". A number too large for int64_t gives false.
bool ParseIntText(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  std::string_view digits = s;
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    return false;
  }
  if (s[0] == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Each Flag has its own heap allocation, so pointers into it survive when flags_ grows. Names are
// not checked for duplicates: Find returns the first, so Parse would never set a second one of the
// same name.
FlagSet::Flag& FlagSet::Add(std::string name, std::string help, Kind kind) {
  auto f = std::make_unique<Flag>();
  f->Name = std::move(name);
  f->Help = std::move(help);
  f->Kind = kind;
  flags_.push_back(std::move(f));
  return *flags_.back();
}

bool* FlagSet::Bool(std::string name, std::string help, bool def) {
  Flag& f = Add(std::move(name), std::move(help), Kind::kBool);
  f.B = def;
  return &f.B;
}

int64_t* FlagSet::Int(std::string name, int64_t def, std::string help) {
  Flag& f = Add(std::move(name), std::move(help), Kind::kInt);
  f.I = def;
  f.Def = std::to_string(def);
  return &f.I;
}

std::string* FlagSet::String(std::string name, std::string def, std::string help) {
  Flag& f = Add(std::move(name), std::move(help), Kind::kString);
  f.S = def;
  f.Def = std::move(def);
  return &f.S;
}

std::vector<std::string>* FlagSet::Strings(std::string name, std::string help) {
  Flag& f = Add(std::move(name), std::move(help), Kind::kStrings);
  return &f.List;
}

FlagSet::Flag* FlagSet::Find(std::string_view name) {
  for (auto& f : flags_) {
    if (f->Name == name) return f.get();
  }
  return nullptr;
}

bool FlagSet::Given(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->Name == name) return f->Given;
  }
  return false;
}

void FlagSet::PrintDefaults(std::FILE* out) const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(f.get());
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->Name < b->Name; });
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->Name;
    if (f->Kind == Kind::kInt) line += " int";
    if (f->Kind == Kind::kString || f->Kind == Kind::kStrings) line += " value";
    line += "\n    \t" + f->Help;
    // An integer default of 0 and an empty text default are not shown, nor is the default of a
    // boolean.
    if ((f->Kind == Kind::kInt && f->Def != "0") || (f->Kind == Kind::kString && !f->Def.empty())) {
      line += " (default " + f->Def + ")";
    }
    line += "\n";
    std::fputs(line.c_str(), out);
  }
}

void FlagSet::PrintUsage(std::FILE* out) const {
  if (!usage_.empty()) {
    std::fputs(usage_.c_str(), out);
    if (usage_.back() != '\n') std::fputc('\n', out);
  } else {
    std::fprintf(out, "Usage of %s:\n", name_.c_str());
  }
  if (!omit_options_) PrintDefaults(out);
  std::fflush(out);
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& words, std::FILE* help_out,
                                std::FILE* err_out) {
  // Only args_ is reset: a second Parse on the same set keeps earlier values and adds to
  // repeatable lists.
  args_.clear();
  auto fail = [&](const std::string& complaint) {
    std::fprintf(err_out, "%s\n", complaint.c_str());
    PrintUsage(err_out);
    return Outcome::kError;
  };
  size_t i = 0;
  for (; i < words.size(); ++i) {
    std::string_view w = words[i];
    // A lone "-" is an ordinary word and ends the options like one.
    if (w.size() < 2 || w[0] != '-') break;
    size_t dashes = 1;
    if (w[1] == '-') {
      dashes = 2;
      if (w.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string_view body = w.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return fail(fmt::format("bad flag syntax: {}", w));
    }
    std::string_view name = body;
    std::string_view value;
    bool has_value = false;
    // Only the first "=" splits, so "--body=a=b" gives the name "body" and the value "a=b".
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    Flag* f = Find(name);
    if (f == nullptr) {
      // Help is recognised only when no option of that name is registered.
      if (name == "h" || name == "help") {
        PrintUsage(help_out);
        return Outcome::kHelp;
      }
      return fail(fmt::format("flag provided but not defined: -{}", name));
    }
    // A boolean never takes the next word: in "--json false" it becomes true, and "false" ends the
    // options.
    if (f->Kind == Kind::kBool) {
      bool v = true;
      if (has_value && !ParseBoolText(value, v)) {
        return fail(fmt::format("invalid boolean value \"{}\" for -{}: parse error", value, name));
      }
      f->B = v;
      f->Given = true;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= words.size()) return fail(fmt::format("flag needs an argument: -{}", name));
      // The next word is taken whatever it looks like, so "--limit -5" reads -5.
      value = words[++i];
    }
    if (f->Kind == Kind::kInt) {
      int64_t v = 0;
      if (!ParseIntText(value, v)) {
        return fail(fmt::format("invalid value \"{}\" for flag -{}: parse error", value, name));
      }
      f->I = v;
    } else if (f->Kind == Kind::kString) {
      f->S = std::string(value);
    } else {
      f->List.emplace_back(value);
    }
    f->Given = true;
  }
  for (; i < words.size(); ++i) args_.push_back(words[i]);
  return Outcome::kOk;
}

}  // namespace lp::cli
