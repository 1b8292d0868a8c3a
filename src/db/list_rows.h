// Slim rows of a message list: what the list sorts, groups, draws and acts
// on, with every text a view into one arena per list, so a list of 100,000
// rows costs a handful of allocations instead of several a row. The whole
// record of a row is GetMessage(ID).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/types.h"

namespace lp::db {

// A message's flags, decoded. The rows of one list read with the same stored
// flags share one decoded list.
class FlagList {
 public:
  FlagList() = default;
  FlagList(std::vector<std::string> flags)  // NOLINT: a record's flags convert
      : list_(flags.empty() ? nullptr : std::make_shared<const std::vector<std::string>>(std::move(flags))) {}
  explicit FlagList(std::shared_ptr<const std::vector<std::string>> shared) : list_(std::move(shared)) {}

  const std::vector<std::string>& list() const { return list_ ? *list_ : none(); }
  operator const std::vector<std::string>&() const { return list(); }  // NOLINT
  operator std::span<const std::string>() const { return list(); }    // NOLINT
  auto begin() const { return list().begin(); }
  auto end() const { return list().end(); }
  size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }
  bool operator==(const FlagList& o) const { return list() == o.list(); }
  bool operator==(const std::vector<std::string>& o) const { return list() == o; }

 private:
  static const std::vector<std::string>& none() {
    static const std::vector<std::string> empty;
    return empty;
  }
  std::shared_ptr<const std::vector<std::string>> list_;
};

struct ListRow {
  ListRow() = default;
  // A row that views the record's texts: valid while the record lives, and
  // holding no whole record. Lets a function of rows take a record.
  ListRow(const Message& m);  // NOLINT: a record is viewed as a row

  int64_t ID = 0;
  int64_t MailboxID = 0;
  // As in Message: the stored conversation, and its number of messages in
  // the whole store when it has more than one row in the list (else 0).
  int64_t ConversationID = 0;
  int64_t ConversationMembers = 0;
  Time Date{};
  int32_t DateOffset = 0;  // as in Message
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
  std::string_view CC;
  std::string_view ReplyTo;
  FlagList Flags;
  // Filled by search only.
  std::string_view AccountName;
  std::string_view MailboxName;
  // The whole record, when the row was made from one or it was read for
  // showing. The row's own state (read, star, flags) is the newer.
  std::shared_ptr<const Message> Whole;
};

// The row's message: its whole record with the row's state when it holds
// one, else the row's fields (no bodies).
Message MessageOf(const ListRow& row);
// A row that keeps the record as its whole one and views its texts.
ListRow RowOf(std::shared_ptr<const Message> whole);
// Makes the record the row's whole one: the row views its texts from now on
// and keeps its own state.
void KeepWhole(ListRow& row, std::shared_ptr<const Message> whole);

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
  // Room for n bytes, written by the caller.
  char* Take(size_t n);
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
