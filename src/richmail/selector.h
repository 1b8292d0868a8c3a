// CSS selector queries over the mail tree: the subset mail clean-up uses.
//
// Supported: type selectors and "*", "#id", ".class", attribute tests
// "[a]", "[a=v]", "[a*=v]", "[a^=v]", "[a$=v]", "[a~=v]" (values quoted or
// bare), compound selectors ("td.cell[width]"), the descendant (blank) and
// child (">") combinators, and groups separated by ",". Matching of names is
// ASCII case-insensitive; attribute values are compared as written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "richmail/dom.h"

namespace lp::richmail {

class Selector {
 public:
  static Result<Selector> Compile(std::string_view text);
  // For selectors written in the code (aborts on a bad one).
  static Selector MustCompile(std::string_view text);

  bool Matches(const Node& n) const;
  // Every matching element under root (root excluded), in document order.
  std::vector<Node*> SelectAll(Node& root) const;
  // True when some element under root matches.
  bool AnyUnder(const Node& root) const;
  // The nearest of n and its ancestors that matches, or nullptr.
  const Node* Closest(const Node& n) const;

  struct AttrTest {
    std::string Name, Value;
    char Op = 0;  // 0 presence, '=', '*', '^', '$', '~'
  };
  struct Compound {
    std::string Tag;  // "" or "*": any
    std::vector<AttrTest> Attrs;
    char Combinator = 0;  // relation to the compound before: ' ' or '>' (0 for the first)
  };

 private:
  std::vector<std::vector<Compound>> groups_;
  bool matchChain(const Node& n, const std::vector<Compound>& chain, int idx) const;
};

}  // namespace lp::richmail
