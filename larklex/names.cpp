/*
 * Collects distinct lower-case words from address entries. For each entry the display name, the
 * part before the @ and one chosen domain label go through the same Collector, which splits them
 * into words, trims and filters these, and remembers what it has seen. The result therefore keeps
 * the order of first appearance across all entries.
 */
#include "larklex/names.h"

#include <array>
#include <unordered_set>

#include "larklex/internal/text.h"

namespace larklex {

namespace {

bool isNameRune(char32_t c) { return text::IsLetter(c) || c == '\'' || c == 0x2019; }

bool isTrimmed(char32_t c) { return c == '.' || c == '\'' || c == 0x2019 || c == '-' || c == '_'; }

// Second-level labels under which the organisation's name is one further left.
constexpr std::array<std::string_view, 7> kRegistryLabels = {"ac", "co", "com", "edu", "gov", "net", "org"};

class Collector {
 public:
  void words(std::string_view s) {
    const std::u32string r = text::Runes(s);
    std::size_t i = 0;
    while (i < r.size()) {
      if (!isNameRune(r[i])) {
        ++i;
        continue;
      }
      std::size_t k = i;
      while (k < r.size() && isNameRune(r[k])) ++k;
      keep(std::u32string_view(r).substr(i, k - i));
      i = k;
    }
  }
  // Empties the collector's list, so it is called once, after the last words().
  std::vector<std::string> take() { return std::move(out_); }

 private:
  void keep(std::u32string_view w) {
    while (!w.empty() && isTrimmed(w.front())) w.remove_prefix(1);
    while (!w.empty() && isTrimmed(w.back())) w.remove_suffix(1);
    // The length is counted in characters after trimming, so quotes around a short word don't help
    // it pass.
    if (w.size() < 3) return;
    std::u32string lower;
    for (char32_t c : w) {
      if (!isNameRune(c)) return;
      lower.push_back(text::ToLower(c));
    }
    std::string word = text::Encode(lower);
    // The set takes a copy, which leaves the word whole for the move into the list.
    if (seen_.insert(word).second) out_.push_back(std::move(word));
  }

  std::unordered_set<std::string> seen_;
  std::vector<std::string> out_;
};

}  // namespace

std::vector<std::string> NameWords(std::span<const NamedAddress> entries) {
  Collector c;
  for (const auto& e : entries) {
    c.words(e.Name);
    const auto at = e.Address.find('@');
    // Without an @ the position is npos and the whole address is taken as the local part.
    c.words(e.Address.substr(0, at));
    if (at == std::string_view::npos) continue;
    std::vector<std::string_view> labels;
    std::string_view domain = e.Address.substr(at + 1);
    for (std::size_t dot; (dot = domain.find('.')) != std::string_view::npos;) {
      labels.push_back(domain.substr(0, dot));
      domain.remove_prefix(dot + 1);
    }
    labels.push_back(domain);
    const std::size_t n = labels.size();
    if (n < 2) continue;
    std::string_view org = labels[n - 2];
    for (auto reg : kRegistryLabels) {
      // With only two labels there is nothing further left, so "co.uk" keeps "co", which keep()
      // then drops as too short.
      if (org == reg && n >= 3) {
        org = labels[n - 3];
        break;
      }
    }
    c.words(org);
  }
  return c.take();
}

}  // namespace larklex
