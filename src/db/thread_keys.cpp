/*
 * Builds a message's thread keys, its own first, through the header's threadkeys scanners, which
 * call back into NormalizeMessageID for non-ASCII ids and row keys.
 */
#include "db/thread_keys.h"

#include <algorithm>

#include "base/utf8.h"

namespace lp::db {

std::string NormalizeMessageID(std::string_view text) {
  std::string t = TrimSpace(text);
  if (t.empty()) return "";
  std::string_view v = t;
  while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
  // Trimmed again because the brackets may enclose spaces: "< A@x >" ends as "<a@x>".
  std::string rest = TrimSpace(v);
  if (rest.empty() || threadkeys::HasSpaceInside(rest)) return "";
  return ToLowerUnicode("<" + rest + ">");
}

std::vector<std::string> ThreadKeys(std::string_view messageID, std::string_view inReplyTo,
                                    std::string_view references, int64_t id) {
  std::vector<std::string> out;
  std::string buf;
  bool copy = false;
  out.push_back(threadkeys::KeyOfInner(threadkeys::OwnKeyInner(messageID, id, 0, 0, buf, copy)));
  for (std::string_view header : {references, inReplyTo}) {
    threadkeys::ForEachIDInner(header, buf, [&](std::string_view inner, bool) {
      // The key is an own copy, since inner may point into buf, which a later id overwrites.
      std::string key = threadkeys::KeyOfInner(inner);
      // A parent named in both headers is kept once, at its References position.
      if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(std::move(key));
    });
  }
  return out;
}

}  // namespace lp::db
