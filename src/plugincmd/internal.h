// What the plugin commands share: a quiet option parser, the usage-error
// printer, the JSON result writer and the error-text cleaner.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lp::plugincmd {

// A conventional option parser that prints nothing: "-name" or "--name",
// a value as the next word or after "=", booleans without a value (or
// "=true"/"=false"); parsing stops at the first word that is not an option
// or after "--", and the rest are the positional arguments.
class Options {
 public:
  bool* Bool(std::string name, std::string help, bool def = false);
  std::string* String(std::string name, std::string help, std::string def = {});
  std::chrono::nanoseconds* Duration(std::string name, std::string help, std::chrono::nanoseconds def);
  std::vector<std::string>* List(std::string name, std::string help);  // repeatable

  // An undefined option or a malformed value is the error.
  Status Parse(const std::vector<std::string>& args);
  const std::vector<std::string>& Positional() const { return positional_; }

 private:
  enum class Kind { kBool, kString, kDuration, kList };
  struct Option {
    std::string Name, Help;
    Options::Kind Kind;
    bool B = false;
    std::string S;
    std::chrono::nanoseconds D{0};
    std::vector<std::string> List;
  };
  Option& Add(std::string name, std::string help, Kind kind);
  Option* Find(std::string_view name);

  std::vector<std::unique_ptr<Option>> options_;
  std::vector<std::string> positional_;
};

// Boolean words: 1, t, T, TRUE, true, True and their false forms.
bool ParseBoolWord(std::string_view s, bool& out);

// True when any argument is exactly "--help" or "-h".
bool WantsHelp(const std::vector<std::string>& args);

// Writes "error: <cleaned text>\nusage: <usage>\n" to err and gives 2.
int usageError(std::FILE* err, const Error& e, std::string_view usage);
int usageError(std::FILE* err, std::string_view text, std::string_view usage);

// Writes one compact JSON text and a line end; 1 when writing fails or
// `failed` is set, else 0.
int writeJSONResult(std::FILE* out, std::string_view json, bool failed);

// Safe to print: control and format characters dropped (no escape
// sequence of a plugin's making reaches the terminal), every run of white
// space made one blank, none at either end.
std::string sanitizeError(std::string_view text);

// "invoice-tagger" -> "Invoice Tagger".
std::string titleWords(std::string_view id);

// "1 round", "3 rounds", "0 queries".
std::string countNoun(int n, std::string_view singular, std::string_view plural);

// Writes all of text; false when the stream refused it.
bool Print(std::FILE* f, std::string_view text);

int runValidate(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int runScaffold(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int runTest(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace lp::plugincmd
