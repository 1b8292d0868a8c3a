/*
 * Compiles patterns into a shared, immutable RE2 object and answers matches as byte offsets or
 * views into the caller's text. Compile is where that object is set; the other methods use it
 * unchecked, so a Regex has to come from Compile or MustCompile first. MatchAt does one search
 * from a position, and ForEachMatch repeats it under one rule for empty matches. FindAll and both
 * replace methods are built on that loop, so they agree on what counts as a match.
 */
#include "base/regex.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "base/utf8.h"

namespace lp {

Result<Regex> Regex::Compile(std::string_view pattern) {
  RE2::Options opts;
  // RE2 would otherwise log a bad pattern itself; here the message travels in the returned error.
  opts.set_log_errors(false);
  opts.set_encoding(RE2::Options::EncodingUTF8);
  auto re = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
  if (!re->ok()) return Fail(Error(kBadPattern, "regexp: " + re->error() + " in `" + std::string(pattern) + "`"));
  Regex r;
  r.re_ = std::move(re);
  return r;
}

Regex Regex::MustCompile(std::string_view pattern) {
  auto r = Compile(pattern);
  if (!r) {
    std::fprintf(stderr, "regexp: %s\n", r.error().what().c_str());
    std::abort();
  }
  return std::move(*r);
}

const std::string& Regex::pattern() const { return re_->pattern(); }
int Regex::NumGroups() const { return re_->NumberOfCapturingGroups(); }

int Regex::GroupIndex(std::string_view name) const {
  const auto& m = re_->NamedCapturingGroups();
  auto it = m.find(std::string(name));
  return it == m.end() ? -1 : it->second;
}

bool Regex::Match(std::string_view text) const {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

// The whole text goes in with pos as the start, not a substring, so ^ and \b at pos still see what
// comes before it. Slot 0 is the whole match, hence one more than the capturing groups. The views
// point into text and live no longer than it does.
bool Regex::MatchAt(std::string_view text, size_t pos, std::vector<std::string_view>& groups) const {
  int n = re_->NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> sub(static_cast<size_t>(n));
  if (!re_->Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, sub.data(), n))
    return false;
  groups.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& s = sub[static_cast<size_t>(i)];
    // A null data pointer marks a group that took no part, unlike one that matched empty;
    // FindSubmatch relies on the difference.
    groups[static_cast<size_t>(i)] = s.data() ? std::string_view(s.data(), s.size()) : std::string_view();
  }
  return true;
}

std::optional<std::pair<size_t, size_t>> Regex::Find(std::string_view text) const {
  re2::StringPiece m;
  if (!re_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, &m, 1))
    return std::nullopt;
  size_t b = static_cast<size_t>(m.data() - text.data());
  return std::make_pair(b, b + m.size());
}

// Skipped empty matches do not count towards limit. With a* on "baac" fn gets [0,0), [1,3) and
// [4,4); the empty match at 3 touches the end of "aa" and is dropped. The groups vector is reused
// for the next match.
void Regex::ForEachMatch(std::string_view text, int limit,
                         const std::function<void(const std::vector<std::string_view>&)>& fn) const {
  size_t pos = 0;
  // No offset equals -1, so an empty match at 0 is still reported.
  long prevEnd = -1;
  int count = 0;
  std::vector<std::string_view> groups;
  while (pos <= text.size() && (limit < 0 || count < limit)) {
    if (!MatchAt(text, pos, groups)) break;
    size_t b = static_cast<size_t>(groups[0].data() - text.data()), e = b + groups[0].size();
    // An empty match right after the previous match is skipped.
    if (!(e == b && static_cast<long>(b) == prevEnd)) {
      fn(groups);
      ++count;
      prevEnd = static_cast<long>(e);
    }
    if (e > b) {
      pos = e;
    } else {
      if (b >= text.size()) break;
      auto [cp, len] = DecodeRune(text.substr(b));
      (void)cp;
      // Steps over a whole character so that the next search does not begin inside a UTF-8
      // sequence; at least one byte, or the loop could stall.
      pos = b + std::max<size_t>(len, 1);
    }
  }
}

std::vector<std::pair<size_t, size_t>> Regex::FindAll(std::string_view text, int limit) const {
  std::vector<std::pair<size_t, size_t>> out;
  ForEachMatch(text, limit, [&](const std::vector<std::string_view>& g) {
    size_t b = static_cast<size_t>(g[0].data() - text.data());
    out.emplace_back(b, b + g[0].size());
  });
  return out;
}

std::optional<std::vector<std::optional<std::string>>> Regex::FindSubmatch(std::string_view text) const {
  std::vector<std::string_view> groups;
  if (!MatchAt(text, 0, groups)) return std::nullopt;
  std::vector<std::optional<std::string>> out;
  for (auto g : groups) {
    if (g.data() == nullptr)
      out.emplace_back(std::nullopt);
    else
      out.emplace_back(std::string(g));
  }
  return out;
}

void Regex::Expand(std::string& out, std::string_view repl, const std::vector<std::string_view>& groups) const {
  auto isName = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
  size_t i = 0;
  while (i < repl.size()) {
    char c = repl[i];
    if (c != '$' || i + 1 >= repl.size()) {
      out += c;
      ++i;
      continue;
    }
    if (repl[i + 1] == '$') {
      out += '$';
      i += 2;
      continue;
    }
    std::string_view name;
    size_t next;
    if (repl[i + 1] == '{') {
      size_t close = repl.find('}', i + 2);
      if (close == std::string_view::npos) {
        // Without a closing brace only the "$" is copied, and the rest is then read as ordinary
        // text.
        out += c;
        ++i;
        continue;
      }
      name = repl.substr(i + 2, close - i - 2);
      next = close + 1;
      bool ok = !name.empty();
      for (char n : name) ok = ok && isName(n);
      if (!ok) {
        out += c;
        ++i;
        continue;
      }
    } else {
      // The longest run wins: "$1x" asks for a group named "1x", while "${1}x" is group 1 followed
      // by x.
      size_t j = i + 1;
      while (j < repl.size() && isName(repl[j])) ++j;
      if (j == i + 1) {
        out += c;
        ++i;
        continue;
      }
      name = repl.substr(i + 1, j - i - 1);
      next = j;
    }
    int idx = -1;
    bool digits = std::all_of(name.begin(), name.end(), [](char d) { return d >= '0' && d <= '9'; });
    if (digits) {
      // Five digits at most fit an int; a longer number leaves idx at -1 and expands to nothing.
      if (name.size() < 6) idx = std::atoi(std::string(name).c_str());
    } else {
      idx = GroupIndex(name);
    }
    if (idx >= 0 && static_cast<size_t>(idx) < groups.size()) out += groups[static_cast<size_t>(idx)];
    i = next;
  }
}

std::string Regex::ReplaceAll(std::string_view text, std::string_view repl) const {
  std::string out;
  size_t last = 0;
  // last is the end of the previous match, so each step copies the gap and then the expansion: "b"
  // in "abc" with "[$0]" gives "a", "[b]", then the tail "c".
  ForEachMatch(text, -1, [&](const std::vector<std::string_view>& g) {
    size_t b = static_cast<size_t>(g[0].data() - text.data());
    out.append(text.substr(last, b - last));
    Expand(out, repl, g);
    last = b + g[0].size();
  });
  out.append(text.substr(last));
  return out;
}

std::string Regex::ReplaceAllLiteral(std::string_view text, std::string_view repl) const {
  std::string out;
  size_t last = 0;
  for (auto [b, e] : FindAll(text)) {
    out.append(text.substr(last, b - last));
    out.append(repl);
    last = e;
  }
  out.append(text.substr(last));
  return out;
}

}  // namespace lp
