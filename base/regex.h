// Regular expressions in RE2 syntax (linear time, UTF-8): "(?i)", "\x{00a0}",
// named groups "(?P<name>...)". Use for every user- or plugin-supplied pattern.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace re2 {
class RE2;
}

namespace lp {

inline const ErrorKind kBadPattern{"regexp: invalid pattern"};

class Regex {
 public:
  // Compiles a pattern; the error (kind kBadPattern) names what is wrong.
  static Result<Regex> Compile(std::string_view pattern);
  // Compiles a pattern known to be valid; aborts on error (for constants).
  static Regex MustCompile(std::string_view pattern);

  const std::string& pattern() const;
  // True when the pattern matches anywhere in text.
  bool Match(std::string_view text) const;
  // Byte range [begin, end) of the leftmost match.
  std::optional<std::pair<size_t, size_t>> Find(std::string_view text) const;
  // All non-overlapping matches (at most `limit` when limit >= 0). After an
  // empty match the search goes on one character later; an empty match
  // right after a previous match is skipped.
  std::vector<std::pair<size_t, size_t>> FindAll(std::string_view text, int limit = -1) const;
  // The leftmost match and its groups; an unmatched group is nullopt.
  std::optional<std::vector<std::optional<std::string>>> FindSubmatch(std::string_view text) const;

  // Replaces every match by `repl` with $1, ${1}, $name, ${name} expanded
  // (a name is the longest run of letters, digits and "_"; an unknown group
  // expands to nothing; "$$" is a literal "$").
  std::string ReplaceAll(std::string_view text, std::string_view repl) const;
  // Replaces every match by repl taken literally.
  std::string ReplaceAllLiteral(std::string_view text, std::string_view repl) const;

  int NumGroups() const;
  // Index of a named group, or -1.
  int GroupIndex(std::string_view name) const;

 private:
  std::shared_ptr<const re2::RE2> re_;
  void Expand(std::string& out, std::string_view repl, const std::vector<std::string_view>& groups) const;
  bool MatchAt(std::string_view text, size_t pos, std::vector<std::string_view>& groups) const;
  void ForEachMatch(std::string_view text, int limit,
                    const std::function<void(const std::vector<std::string_view>&)>& fn) const;
};

}  // namespace lp
