// The undo and redo histories of the editor.
//
// A history is a stack of snapshots of the document (text, cursor,
// selection anchor), oldest first. Storing each snapshot whole would make a
// long history of a large draft cost the draft's size for every step, so
// only the newest snapshot holds the whole text; every older one holds the
// difference to the snapshot after it (the part of its text that differs,
// between a common prefix and a common suffix). Popping the newest rebuilds
// the next one from it. Edits are local, so a step costs about the size of
// its change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace quill {

// The length of the common prefix, and of the common suffix within the
// n characters that follow it, of two texts.
struct CommonEnds {
  size_t prefix = 0;
  size_t suffix = 0;
};
CommonEnds FindCommonEnds(std::u32string_view a, std::u32string_view b);

struct Snapshot {
  std::u32string text;
  int64_t cursor = 0;
  int64_t anchor = -1;
};

class SnapshotStack {
 public:
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }
  // Puts a snapshot on top.
  void Push(const std::u32string& text, int64_t cursor, int64_t anchor);
  // The same, taking the text over (for a caller about to replace it).
  void Push(std::u32string&& text, int64_t cursor, int64_t anchor);
  // Takes the top snapshot off (the stack must not be empty).
  Snapshot Pop();
  // Drops the oldest snapshot.
  void DropOldest();
  // Bytes held for the texts and differences (a counting measure).
  size_t Bytes() const;

 private:
  // Turns the top into the difference to `text`; returns its freed buffer.
  std::u32string Rebase(const std::u32string& text);
  struct Entry {
    int64_t cursor = 0, anchor = -1;
    // The newest entry: the whole text.
    std::shared_ptr<std::u32string> whole;
    // Older entries: this text = newer[0, prefix) + middle + newer[prefix + newerMiddle, end).
    size_t prefix = 0;
    size_t newerMiddle = 0;
    std::u32string middle;
  };
  std::deque<Entry> entries_;
};

}  // namespace quill
