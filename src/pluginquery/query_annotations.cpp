// The query.annotations lookup: the plugin annotations of messages that exist.
#include "pluginquery/internal/executor.h"

namespace lp::pluginquery::internal {

// The entries follow the order of ids, and a message without annotations adds none, so the array
// can be empty.
Result<std::string> annotations(Executor& e, const Query& q) {
  LP_ASSIGN(auto ids, existingIDs(e, q.MessageIDs));
  LP_ASSIGN(auto anns, e.DB->ListPluginAnnotationsForMessages(ids));
  // An empty list lets everything through; a query naming one key and no plugin gets that key's
  // annotations from every plugin.
  auto has = [](const std::vector<std::string>& list, const std::string& v) {
    return list.empty() || std::find(list.begin(), list.end(), v) != list.end();
  };
  Out o;
  o.Open('{');
  o.Key("annotations").Open('[');
  for (auto id : ids) {
    auto it = anns.find(id);
    if (it == anns.end()) continue;
    for (const auto& a : it->second) {
      if (!has(q.PluginIDs, a.PluginID) || !has(q.Keys, a.Key)) continue;
      o.Sep();
      o.Open('{');
      o.Key("message_id").Int(id);
      o.Key("plugin_id").Str(a.PluginID);
      o.Key("key").Str(a.Key);
      o.Key("value").Str(CleanText(a.Value));
      // Without a confidence the key is left out, not written as null.
      if (a.Confidence) o.Key("confidence").Num(*a.Confidence);
      o.Close('}');
    }
  }
  o.Close(']');
  o.Close('}');
  return o.S;
}

}  // namespace lp::pluginquery::internal
