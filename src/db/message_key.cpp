// The message key: a message's identity that survives re-caching. It is the
// lower-cased Message-ID in one pair of angle brackets when the message has a
// usable one, else "row:" and the row id. The same rule exists as one SQL
// expression, which every statement that matches stored keys uses.
#include "db/message_key.h"

#include <algorithm>

#include "base/strings.h"
#include "db/internal/conn.h"
#include "db/types.h"

namespace lp::db {

void MessageKeyInto(std::string_view v, int64_t rowID, std::string& out) {
  // ASCII white space around the id is stripped; inside it the id is unusable.
  v = TrimASCII(v);
  while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
  out.clear();
  if (!v.empty() && std::none_of(v.begin(), v.end(), IsSpaceASCII)) {
    out.push_back('<');
    for (char c : v) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    out.push_back('>');
    return;
  }
  out = "row:" + std::to_string(rowID);
}

std::string MessageKeyOf(std::string_view v, int64_t rowID) {
  std::string out;
  MessageKeyInto(v, rowID, out);
  return out;
}

std::string MessageKey(const Message& m) { return MessageKeyOf(m.MessageID, m.ID); }

namespace internal {

// SQLite's lower() folds ASCII letters only, like MessageKeyOf.
std::string MessageKeySQL(std::string_view table) {
  const std::string t(table);
  const std::string stripped = "trim(trim(" + t + ".message_id, char(32, 9, 10, 11, 12, 13)), '<>')";
  std::string usable = stripped + " != ''";
  for (int code : {32, 9, 10, 11, 12, 13})
    usable += " AND instr(" + stripped + ", char(" + std::to_string(code) + ")) = 0";
  return "(CASE WHEN " + usable + " THEN '<' || lower(" + stripped + ") || '>' ELSE 'row:' || " + t +
         ".id END)";
}

}  // namespace internal

}  // namespace lp::db
