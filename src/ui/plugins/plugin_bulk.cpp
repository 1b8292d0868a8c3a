// Runs of one plugin over many messages.
#include "ui/plugins/plugin_bulk.h"

#include <algorithm>

#include "base/utf8.h"
#include "ui/model/plugin_msgs.h"

namespace lp::ui {

tui::Cmd runBulkStepCmd(tui::Cmd step) {
  return [step = std::move(step)]() -> tui::Msg {
    pluginBulkStepMsg out;
    if (step) {
      const tui::Msg msg = step();
      if (const auto* r = msg.as<pluginResultMsg>()) out.Result = *r;
    }
    return out;
  };
}

std::vector<std::string> annotationSet(const std::vector<db::PluginAnnotation>& anns, const std::string& pluginID) {
  std::vector<std::string> out;
  for (const auto& a : anns) {
    if (a.PluginID != pluginID) continue;
    out.push_back(ToLowerUnicode(TrimSpace(a.Key + "=" + TrimSpace(a.Value))));
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool foundLabelBefore(const std::map<std::string, int>& found, const std::string& a, const std::string& b) {
  auto count = [&](const std::string& l) {
    auto it = found.find(l);
    return it == found.end() ? 0 : it->second;
  };
  const int ca = count(a), cb = count(b);
  if (ca != cb) return ca > cb;
  return a < b;
}

}  // namespace lp::ui
