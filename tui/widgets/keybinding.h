// Named key bindings with help texts.
//
//   tui::Binding up = tui::NewBinding({"k", "up"}, "k/↑", "up");
//   if (tui::Matches(key, up, down)) ...
#pragma once

#include <string>
#include <vector>

#include "tui/runtime/key.h"

namespace tui {

struct BindingHelp {
  std::string Key;   // how the help shows the keys ("k/↑")
  std::string Desc;  // what the binding does ("up")
};

class Binding {
 public:
  Binding() = default;
  Binding(std::vector<std::string> keys, BindingHelp help = {}) : keys_(std::move(keys)), help_(std::move(help)) {}

  const std::vector<std::string>& Keys() const { return keys_; }
  void SetKeys(std::vector<std::string> keys) { keys_ = std::move(keys); }
  const BindingHelp& Help() const { return help_; }
  void SetHelp(std::string key, std::string desc) { help_ = {std::move(key), std::move(desc)}; }
  // A disabled binding matches nothing and shows no help.
  bool Enabled() const { return enabled_ && !keys_.empty(); }
  void SetEnabled(bool v) { enabled_ = v; }
  // Removes keys and help.
  void Unbind() {
    keys_.clear();
    help_ = {};
  }
  // True when the key's name is one of the keys.
  bool Matches(const KeyMsg& k) const;
  bool Matches(std::string_view keyName) const;

 private:
  std::vector<std::string> keys_;
  BindingHelp help_;
  bool enabled_ = true;
};

inline Binding NewBinding(std::vector<std::string> keys, std::string helpKey = "", std::string helpDesc = "") {
  return Binding(std::move(keys), {std::move(helpKey), std::move(helpDesc)});
}

// True when any of the enabled bindings has the key.
template <class... B>
bool Matches(const KeyMsg& k, const B&... bindings) {
  std::string name = k.String();
  return (bindings.Matches(name) || ...);
}

// "k/↑ up • j/↓ down" from the enabled bindings with help.
std::string ShortHelp(const std::vector<Binding>& bindings, std::string_view separator = " • ");

}  // namespace tui
