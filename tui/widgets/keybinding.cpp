#include "tui/widgets/keybinding.h"

namespace tui {

bool Binding::Matches(std::string_view keyName) const {
  if (!enabled_) return false;
  for (const auto& k : keys_)
    if (k == keyName) return true;
  return false;
}

bool Binding::Matches(const KeyMsg& k) const { return Matches(k.String()); }

std::string ShortHelp(const std::vector<Binding>& bindings, std::string_view separator) {
  std::string out;
  for (const auto& b : bindings) {
    if (!b.Enabled() || (b.Help().key.empty() && b.Help().desc.empty())) continue;
    if (!out.empty()) out += separator;
    out += b.Help().key;
    if (!b.Help().desc.empty()) out += " " + b.Help().desc;
  }
  return out;
}

}  // namespace tui
