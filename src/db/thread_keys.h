// The thread keys of a message: the texts by which messages are joined into
// conversations. A key is "<" + inner + ">" with inner's ASCII letters in
// lower case (non-ASCII ids are lowered whole through NormalizeMessageID).
// A message's keys are its own Message-ID (or, without one, a key of its
// row) and every id of its In-Reply-To and References. The grouping of a
// list and the conversations kept in the store both read them from here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"

namespace lp::db {

// "<id>" in lower case, for a Message-ID written with or without its
// brackets; "" when nothing is left or white space is inside.
std::string NormalizeMessageID(std::string_view text);

namespace threadkeys {

inline bool AsciiOnly(std::string_view t) {
  for (char c : t) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

inline bool HasSpaceInside(std::string_view s) { return s.find_first_of(" \t\r\n") != std::string_view::npos; }

// The inner text of a normalised key held in buf.
inline std::string_view InnerOf(const std::string& buf) { return std::string_view(buf).substr(1, buf.size() - 2); }

// The key "<" + inner + ">", inner's ASCII letters in lower case.
inline std::string KeyOfInner(std::string_view inner) {
  std::string out;
  out.reserve(inner.size() + 2);
  out.push_back('<');
  for (char c : inner) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  out.push_back('>');
  return out;
}

// The inner text of a message's own thread key: its Message-ID as
// NormalizeMessageID reads it, else its row key ("row:<id>", or
// "uid:<mailbox>:<uid>" for a record not stored yet). `copy` when the text
// lies in buf rather than in messageID.
inline std::string_view OwnKeyInner(std::string_view messageID, int64_t id, int64_t mailbox, uint32_t uid,
                                    std::string& buf, bool& copy) {
  copy = false;
  if (AsciiOnly(messageID)) {
    std::string_view v = TrimASCII(messageID);
    while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
    v = TrimASCII(v);
    if (!v.empty() && !HasSpaceInside(v)) return v;
    buf.clear();
  } else {
    buf = NormalizeMessageID(messageID);
  }
  copy = true;
  if (buf.empty()) {
    buf = NormalizeMessageID(id != 0 ? "row:" + std::to_string(id)
                                     : "uid:" + std::to_string(mailbox) + ":" + std::to_string(uid));
  }
  return InnerOf(buf);
}

// Calls fn(inner, copy) with the inner text of each normalised id of a
// Message-ID list header: the tokens "<" + one or more characters other than
// "<", ">" and white space + ">", found left to right; without any, the whole
// header as one id. copy when the text lies in buf rather than in header.
template <class F>
void ForEachIDInner(std::string_view header, std::string& buf, F fn) {
  bool found = false;
  size_t i = 0;
  while ((i = header.find('<', i)) != std::string_view::npos) {
    size_t j = i + 1;
    while (j < header.size() && header[j] != '<' && header[j] != '>' && !IsSpaceASCII(header[j])) ++j;
    if (j < header.size() && header[j] == '>' && j > i + 1) {
      const std::string_view id = header.substr(i + 1, j - i - 1);
      if (AsciiOnly(id)) {
        found = true;
        fn(id, false);
      } else if (buf = NormalizeMessageID("<" + std::string(id) + ">"); !buf.empty()) {
        found = true;
        fn(InnerOf(buf), true);
      }
      i = j + 1;
    } else {
      i = j;  // a "<" here starts the next try
    }
  }
  if (found) return;
  buf = NormalizeMessageID(header);
  if (!buf.empty()) fn(InnerOf(buf), true);
}

}  // namespace threadkeys

// The thread keys of a stored message (row id `id`), its own first, each once.
std::vector<std::string> ThreadKeys(std::string_view messageID, std::string_view inReplyTo,
                                    std::string_view references, int64_t id);

}  // namespace lp::db
