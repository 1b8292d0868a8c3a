// Canned replies: the built-in templates, the user's template files, and
// the placeholders ("{first_name}") they are filled with.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lp::mailtemplate {

struct Template {
  std::string Name;     // as shown; for a file, its name without extension
  std::string Subject;  // empty when the template has none
  std::string Body;     // text with {tag} placeholders
  std::string File;     // the file it was read from (its name in the directory); empty for a built-in
};

// Tag name (without braces) → text.
using Values = std::map<std::string, std::string>;

// The largest template file that is loaded.
inline constexpr size_t kMaxTemplateBytes = 65536;

// The six built-in templates, in their fixed order.
std::vector<Template> BuiltinTemplates();

// The built-ins merged with the .md and .txt files directly in `dir` (a
// file replaces a template of the same name in any case), sorted by their
// lower-cased names. Never fails: unreadable parts are skipped; an empty
// or missing directory gives the built-ins alone.
std::vector<Template> Load(const std::string& dir);

// A template file's text: optional front matter with a "subject:" line,
// then the body. Name stays empty.
Template Parse(std::string_view text);

// The fill-in values for a recipient list as typed in To, the sender's
// name and a time (written in the local time zone as "March 5, 2026").
Values Vars(std::string_view to, std::string_view my_name,
            std::chrono::system_clock::time_point now);

// Replaces each {tag} (lower-case letters and "_") that has a value; other
// braces stay as written. Replaced text is not scanned again.
std::string Fill(std::string_view text, const Values& values);

}  // namespace lp::mailtemplate
