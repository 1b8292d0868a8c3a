/*
 * Compiles selector text into groups of compound chains and tests elements of the tree against
 * them. Compile reads the text once from left to right, splits it at combinators and commas, and
 * fails on what it cannot read. Matching runs the other way: the last compound is tried on the
 * element itself, then the earlier ones on its parent or ancestors. The query methods all rest on
 * Matches, which changes nothing in the selector, so one compiled selector can serve many queries.
 */
#include "richmail/selector.h"

#include <cstdio>
#include <cstdlib>

#include "base/strings.h"

namespace lp::richmail {

namespace {

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The tag is compared as it stands, since Compile has already lowered the selector's side. An
// attribute the element lacks fails the compound whatever the operator.
bool compoundMatches(const Node& n, const Selector::Compound& c) {
  if (!n.isElement()) return false;
  if (!c.Tag.empty() && c.Tag != "*" && n.Tag != c.Tag) return false;
  for (const auto& t : c.Attrs) {
    const std::string* v = n.attr(t.Name);
    if (!v) return false;
    switch (t.Op) {
      case 0: break;
      case '=': if (*v != t.Value) return false; break;
      // An empty value would be found in every string, at its start and at its end, so these three
      // operators refuse it.
      case '*': if (t.Value.empty() || v->find(t.Value) == std::string::npos) return false; break;
      case '^': if (t.Value.empty() || !v->starts_with(t.Value)) return false; break;
      case '$': if (t.Value.empty() || !v->ends_with(t.Value)) return false; break;
      // Compares whole words split at blanks: for class="btn big" the value big matches and bi
      // does not. The j > i test drops the empty word left by trailing blanks.
      case '~': {
        bool found = false;
        size_t i = 0;
        while (i < v->size() && !found) {
          while (i < v->size() && (*v)[i] == ' ') ++i;
          size_t j = v->find(' ', i);
          if (j == std::string::npos) j = v->size();
          if (j > i && std::string_view(*v).substr(i, j - i) == t.Value) found = true;
          i = j;
        }
        if (!found) return false;
        break;
      }
    }
  }
  return true;
}

}  // namespace

Result<Selector> Selector::Compile(std::string_view s) {
  Selector sel;
  std::vector<Compound> chain;
  Compound cur;
  bool have = false;  // cur holds something
  char pending = 0;   // combinator waiting for the next compound
  // Closes the compound being read and appends it to the chain. The first one gets combinator 0,
  // later ones the pending combinator, or a blank when none is set. Does nothing when no compound
  // is open.
  auto flush = [&]() {
    if (!have) return;
    cur.Combinator = chain.empty() ? 0 : (pending ? pending : ' ');
    chain.push_back(std::move(cur));
    cur = Compound();
    have = false;
    pending = 0;
  };
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      flush();
      // A blank after > must not weaken it: in "a > b" the first blank sets ' ', > overwrites
      // that, and the second blank leaves it alone.
      if (!chain.empty() && !pending) pending = ' ';
      ++i;
    } else if (c == '>') {
      flush();
      if (chain.empty()) return Fail("richmail: bad selector: " + std::string(s));
      pending = '>';
      ++i;
    } else if (c == ',') {
      flush();
      if (chain.empty()) return Fail("richmail: bad selector: " + std::string(s));
      sel.groups_.push_back(std::move(chain));
      chain.clear();
      pending = 0;
      ++i;
    } else if (c == '*') {
      cur.Tag = "*";
      have = true;
      ++i;
    } else if (c == '#' || c == '.') {
      size_t j = i + 1;
      while (j < s.size() && nameChar(s[j])) ++j;
      if (j == i + 1) return Fail("richmail: bad selector: " + std::string(s));
      AttrTest t;
      t.Name = c == '#' ? "id" : "class";
      t.Op = c == '#' ? '=' : '~';
      t.Value = std::string(s.substr(i + 1, j - i - 1));
      cur.Attrs.push_back(std::move(t));
      have = true;
      i = j;
    } else if (c == '[') {
      size_t j = i + 1;
      while (j < s.size() && s[j] == ' ') ++j;
      size_t ns = j;
      while (j < s.size() && nameChar(s[j])) ++j;
      if (j == ns) return Fail("richmail: bad selector: " + std::string(s));
      AttrTest t;
      t.Name = ToLowerASCII(s.substr(ns, j - ns));
      while (j < s.size() && s[j] == ' ') ++j;
      if (j < s.size() && s[j] != ']') {
        if (s[j] == '=') {
          t.Op = '=';
          ++j;
        } else if (j + 1 < s.size() && s[j + 1] == '=' && std::string_view("*^$~").find(s[j]) != std::string_view::npos) {
          t.Op = s[j];
          j += 2;
        } else {
          return Fail("richmail: bad selector: " + std::string(s));
        }
        while (j < s.size() && s[j] == ' ') ++j;
        if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
          char q = s[j];
          // The value runs to the next quote of the same kind, with no escapes, so it may hold ]
          // or blanks, which would end a bare value.
          size_t e = s.find(q, j + 1);
          if (e == std::string_view::npos) return Fail("richmail: bad selector: " + std::string(s));
          t.Value = std::string(s.substr(j + 1, e - j - 1));
          j = e + 1;
        } else {
          size_t vs = j;
          while (j < s.size() && s[j] != ']' && s[j] != ' ') ++j;
          t.Value = std::string(s.substr(vs, j - vs));
        }
        while (j < s.size() && s[j] == ' ') ++j;
      }
      if (j >= s.size() || s[j] != ']') return Fail("richmail: bad selector: " + std::string(s));
      cur.Attrs.push_back(std::move(t));
      have = true;
      i = j + 1;
    } else if (nameChar(c)) {
      size_t j = i;
      while (j < s.size() && nameChar(s[j])) ++j;
      cur.Tag = ToLowerASCII(s.substr(i, j - i));
      have = true;
      i = j;
    } else {
      return Fail("richmail: bad selector: " + std::string(s));
    }
  }
  flush();
  // A chain still empty here means blank text or a trailing comma, and a pending > has no
  // right-hand side. A pending blank is just trailing space and is accepted.
  if (chain.empty() || pending == '>') return Fail("richmail: bad selector: " + std::string(s));
  sel.groups_.push_back(std::move(chain));
  return sel;
}

Selector Selector::MustCompile(std::string_view text) {
  auto r = Compile(text);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().what().c_str());
    std::abort();
  }
  return std::move(*r);
}

bool Selector::matchChain(const Node& n, const std::vector<Compound>& chain, int idx) const {
  if (!compoundMatches(n, chain[idx])) return false;
  if (idx == 0) return true;
  char comb = chain[idx].Combinator;
  if (comb == '>') return n.Parent && matchChain(*n.Parent, chain, idx - 1);
  // One failed ancestor does not end the search: with "a > b c", the nearest b around c may not
  // sit in an a while a farther one does.
  for (const Node* p = n.Parent; p; p = p->Parent)
    if (matchChain(*p, chain, idx - 1)) return true;
  return false;
}

bool Selector::Matches(const Node& n) const {
  if (!n.isElement()) return false;
  // Groups are alternatives. Compile stores no empty chain, which back() relies on.
  for (const auto& chain : groups_) {
    // Most elements fail on the tag of the last compound: tested here
    // before the chain is walked.
    const std::string& tag = chain.back().Tag;
    if (!tag.empty() && n.Tag != tag && tag != "*") continue;
    if (matchChain(n, chain, static_cast<int>(chain.size()) - 1)) return true;
  }
  return false;
}

std::vector<Node*> Selector::SelectAll(Node& root) const {
  std::vector<Node*> out;
  ForEachElement(root, [&](const Node& n) {
    if (Matches(n)) out.push_back(const_cast<Node*>(&n));
  });
  return out;
}

bool Selector::AnyUnder(const Node& root) const {
  for (const auto& c : root.Children) {
    if (!c->isElement()) continue;
    if (Matches(*c) || AnyUnder(*c)) return true;
  }
  return false;
}

const Node* Selector::Closest(const Node& n) const {
  for (const Node* p = &n; p; p = p->Parent)
    if (Matches(*p)) return p;
  return nullptr;
}

}  // namespace lp::richmail
