// Slim rows of a message list: what the list sorts, groups and draws, with
// every text a view into one arena per list, so a list of 100,000 rows costs
// a handful of allocations instead of several a row. The whole record of a
// row is GetMessage(ID).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "db/types.h"

namespace lp::db {

struct ListRow {
  int64_t ID = 0;
  int64_t MailboxID = 0;
  // As in Message: the stored conversation, and its number of messages in
  // the whole store when it has more than one row in the list (else 0).
  int64_t ConversationID = 0;
  int64_t ConversationMembers = 0;
  Time Date{};
  uint32_t UID = 0;
  bool Read = false;
  bool Starred = false;
  bool HasAttachment = false;
  std::string_view MessageID;
  std::string_view InReplyTo;
  std::string_view References;
  std::string_view Subject;
  std::string_view From;
  std::string_view To;
  // The flags as stored: a JSON list of strings.
  std::string_view Flags;
};

// Text kept for views: blocks that never move, so a view stays valid while
// the arena lives (moves included).
class TextArena {
 public:
  TextArena() = default;
  TextArena(TextArena&&) noexcept = default;
  TextArena& operator=(TextArena&&) noexcept = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  std::string_view Keep(std::string_view text);
  // Bytes of the blocks taken so far.
  size_t Capacity() const { return capacity_; }

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::vector<std::unique_ptr<char, Free>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t capacity_ = 0;
};

// One list's rows and the texts they view.
struct ListRows {
  std::vector<ListRow> Rows;
  TextArena Texts;
};

}  // namespace lp::db
