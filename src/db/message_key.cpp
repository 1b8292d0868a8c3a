// The message key: a message's identity that survives re-caching. It is the
// lower-cased Message-ID in one pair of angle brackets when the message has a
// usable one, else "row:" and the row id. The same rule exists as one SQL
// expression, which every statement that matches stored keys uses.
#include "db/message_key.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/strings.h"
#include "db/internal/conn.h"
#include "db/types.h"

namespace lp::db {

namespace {

// Whether v may hold ASCII white space: false when no byte of it is below
// '!' (white space is), tested eight bytes at a time, so that the exact test
// runs only for the ids that need it.
bool mayHoldSpace(std::string_view v) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  auto below = [](uint64_t w) { return ((w - kOnes * '!') & ~w & kHigh) != 0; };
  size_t i = 0;
  for (; i + 8 <= v.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, v.data() + i, 8);
    if (below(w)) return true;
  }
  for (; i < v.size(); ++i)
    if (static_cast<unsigned char>(v[i]) < '!') return true;
  return false;
}

// The Message-ID inside its brackets and white space; empty when the id is
// unusable (nothing left, or white space inside).
std::string_view usableInner(std::string_view v) {
  v = TrimASCII(v);
  while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
  if (mayHoldSpace(v) && std::any_of(v.begin(), v.end(), IsSpaceASCII)) return {};
  return v;
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void MessageKeyInto(std::string_view v, int64_t rowID, std::string& out) {
  v = usableInner(v);
  if (v.empty()) {
    out = "row:" + std::to_string(rowID);
    return;
  }
  out.resize(v.size() + 2);
  char* p = out.data();
  *p++ = '<';
  for (char c : v) *p++ = lowerASCII(c);
  *p = '>';
}

bool SameMessageKey(std::string_view a, int64_t rowA, std::string_view b, int64_t rowB) {
  a = usableInner(a);
  b = usableInner(b);
  if (a.empty() || b.empty()) return a.empty() && b.empty() && rowA == rowB;
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerASCII(x) == lowerASCII(y);
         });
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
