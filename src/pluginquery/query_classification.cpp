// The query.classification lookup: the effective attention classification of messages.
#include "pluginquery/internal/executor.h"

namespace lp::pluginquery::internal {

namespace {

// Gives a signal without a recorded source the word none, so readers never meet an empty source.
std::string SourceText(const std::string& s) { return s.empty() ? "none" : s; }

}  // namespace

Result<std::string> classification(Executor& e, const Query& q) {
  LP_ASSIGN(auto ids, existingIDs(e, q.MessageIDs));
  LP_ASSIGN(auto eff, effective(e, ids));
  Out o;
  o.Open('{');
  o.Key("classifications").Open('[');
  for (auto id : ids) {
    const auto& c = eff.Of(id);
    // Writes one signal as an object with its value and source. The value's type picks the JSON
    // form at compile time: a bool becomes true or false, anything else goes out as a string,
    // which here is only the cleaned category.
    auto signal = [&](std::string_view name, auto value, const std::string& src) {
      o.Key(name).Open('{');
      o.Key("value");
      if constexpr (std::is_same_v<decltype(value), bool>) o.Bool(value);
      else o.Str(value);
      o.Key("source").Str(SourceText(src));
      o.Close('}');
    };
    o.Sep();
    o.Open('{');
    o.Key("message_id").Int(id);
    signal("needs_reply", c.NeedsReply, c.NeedsReplySource);
    signal("urgent", c.Urgent, c.UrgencySource);
    signal("important", c.Important, c.ImportanceSource);
    signal("category", CleanText(c.Category), c.CategorySource);
    o.Close('}');
  }
  o.Close(']');
  o.Close('}');
  return o.S;
}

}  // namespace lp::pluginquery::internal
