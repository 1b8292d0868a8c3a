/*
 * Matches key names against bindings and joins their help texts into one line.
 */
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
    if (!b.Enabled() || (b.Help().Key.empty() && b.Help().Desc.empty())) continue;
    // Testing out instead of the position keeps skipped bindings from leaving a stray separator,
    // even at the start.
    if (!out.empty()) out += separator;
    out += b.Help().Key;
    if (!b.Help().Desc.empty()) out += " " + b.Help().Desc;
  }
  return out;
}

}  // namespace tui
