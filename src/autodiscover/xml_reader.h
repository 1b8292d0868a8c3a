// A small, safe XML reader for the autoconfig document: elements,
// attributes and text with the five predefined entities and character
// references. Document type declarations (and so custom entities) are
// refused; depth and size are bounded.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lp::autodiscover {

struct XmlElement {
  std::string Name;  // local name, namespace prefix dropped
  std::map<std::string, std::string> Attrs;  // by local name
  std::string Text;  // character data directly inside, concatenated
  std::vector<XmlElement> Children;

  // Children with the given local name, in document order.
  std::vector<const XmlElement*> All(std::string_view child) const;
  // The last child of that name (a repeated single field keeps the last).
  const XmlElement* Last(std::string_view child) const;
};

// Parses a whole document and returns its root element.
lp::Result<XmlElement> ParseXml(std::string_view doc);

}  // namespace lp::autodiscover
