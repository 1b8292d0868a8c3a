// The option parser of the headless commands: one or two leading dashes,
// "--name=value" or "--name value", booleans without a value, parsing
// stops at the first word that is not an option (or after "--").
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lp::cli {

class FlagSet {
 public:
  enum class Outcome { kOk, kHelp, kError };

  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Registers an option; the returned pointer stays valid for the set's life.
  bool* Bool(std::string name, std::string help, bool def = false);
  int64_t* Int(std::string name, int64_t def, std::string help);
  std::string* String(std::string name, std::string def, std::string help);
  std::vector<std::string>* Strings(std::string name, std::string help);  // repeatable

  // Text printed before the option list on help and errors.
  void SetUsage(std::string text) { usage_ = std::move(text); }
  // The usage alone, without the option list after it.
  void OmitOptionList() { omit_options_ = true; }

  // Parses the words. A help request ("-h", "-help") prints the usage to
  // `help_out`; any other error prints the complaint and the usage to
  // `err_out`. Neither ends the process.
  Outcome Parse(const std::vector<std::string>& words, std::FILE* help_out, std::FILE* err_out);

  // The words after the options.
  const std::vector<std::string>& Args() const { return args_; }
  // True when the option was given on the command line.
  bool Given(std::string_view name) const;

  void PrintUsage(std::FILE* out) const;
  void PrintDefaults(std::FILE* out) const;

 private:
  enum class Kind { kBool, kInt, kString, kStrings };
  struct Flag {
    std::string Name, Help;
    FlagSet::Kind Kind;
    bool B = false;
    int64_t I = 0;
    std::string S;
    std::vector<std::string> List;
    std::string Def;
    bool Given = false;
  };
  Flag* Find(std::string_view name);
  Flag& Add(std::string name, std::string help, Kind kind);

  std::string name_;
  std::string usage_;
  bool omit_options_ = false;
  std::vector<std::unique_ptr<Flag>> flags_;
  std::vector<std::string> args_;
};

// Go-style boolean text: 1, t, T, TRUE, true, True and their false forms.
bool ParseBoolText(std::string_view s, bool& out);
// A decimal integer with an optional sign, nothing else.
bool ParseIntText(std::string_view s, int64_t& out);

}  // namespace lp::cli
