// A mutable HTML tree built from the HTML parser's output, with the
// operations the mail clean-up needs: attributes, renaming, detaching and
// inserting nodes, text content and serialisation.
//
// Trees are bounded: elements nested deeper than kMaxDepth are attached to
// their ancestor at that depth, so every walk over a tree has a bounded
// recursion depth whatever the input.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace lp::richmail {

inline constexpr int kMaxDepth = 200;

enum class NodeKind { kDocument, kElement, kText, kComment };

struct Node {
  NodeKind Kind = NodeKind::kElement;
  std::string Tag;   // lower-case element name
  std::string Text;  // text and comment nodes
  std::vector<std::pair<std::string, std::string>> Attrs;
  Node* Parent = nullptr;
  std::vector<std::unique_ptr<Node>> Children;

  bool isElement() const { return Kind == NodeKind::kElement; }
  bool isElement(std::string_view name) const { return Kind == NodeKind::kElement && Tag == name; }
  // The value of an attribute, or nullptr when it is absent.
  const std::string* attr(std::string_view name) const;
  // The value, or "" when absent.
  std::string attrOr(std::string_view name) const;
  bool hasAttr(std::string_view name) const { return attr(name) != nullptr; }
  void setAttr(std::string_view name, std::string_view value);
  // Appends a child and returns it.
  Node* append(std::unique_ptr<Node> child);
  Node* insertFirst(std::unique_ptr<Node> child);
};

std::unique_ptr<Node> NewElement(std::string_view tag);
std::unique_ptr<Node> NewText(std::string_view text);

// Removes a node from its parent and hands it back.
std::unique_ptr<Node> Detach(Node* n);

struct Document {
  std::unique_ptr<Node> Root;
  // The body element, or nullptr.
  Node* body() const;
};

// Parses a whole document (the parser repairs every input, so this fails only
// for input it cannot take at all).
Result<Document> ParseHTML(std::string_view html);

// Serialises the children of a node (inner HTML) or the node itself.
std::string InnerHTML(const Node& n);
std::string OuterHTML(const Node& n);
// The concatenated text of every text node under n.
std::string TextContent(const Node& n);
// True when some text node under n holds a character that is not white space
// (no-break spaces count as white space).
bool HasNonBlankText(const Node& n);

// Calls fn(node) for every element under root (root excluded) in document
// order. fn must not detach nodes; collect them first.
template <class Fn>
void ForEachElement(const Node& root, Fn&& fn) {
  for (const auto& c : root.Children) {
    if (c->Kind != NodeKind::kElement) continue;
    fn(*c);
    ForEachElement(*c, fn);
  }
}

// Every element under root (root excluded), in document order.
std::vector<Node*> Elements(Node& root);

// HTML character references in text (numeric and the common named ones).
std::string UnescapeEntities(std::string_view s);

}  // namespace lp::richmail
