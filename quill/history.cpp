#include "quill/history.h"

#include <algorithm>

namespace quill {

void SnapshotStack::Push(const std::u32string& text, int64_t cursor, int64_t anchor) {
  // The buffer the old top gives up takes the copy: no new allocation.
  std::u32string copy = Rebase(text);
  copy.assign(text);
  Entry e;
  e.cursor = cursor;
  e.anchor = anchor;
  e.whole = std::make_shared<std::u32string>(std::move(copy));
  entries_.push_back(std::move(e));
}

void SnapshotStack::Push(std::u32string&& text, int64_t cursor, int64_t anchor) {
  Rebase(text);
  Entry e;
  e.cursor = cursor;
  e.anchor = anchor;
  e.whole = std::make_shared<std::u32string>(std::move(text));
  entries_.push_back(std::move(e));
}

std::u32string SnapshotStack::Rebase(const std::u32string& text) {
  std::u32string freed;
  if (!entries_.empty()) {
    // The current top becomes the difference to the new text.
    Entry& top = entries_.back();
    const std::u32string& old = *top.whole;
    size_t n = std::min(old.size(), text.size());
    size_t p = static_cast<size_t>(std::mismatch(old.begin(), old.begin() + n, text.begin()).first - old.begin());
    size_t s = 0;
    while (s < n - p && old[old.size() - 1 - s] == text[text.size() - 1 - s]) ++s;
    top.prefix = p;
    top.middle = old.substr(p, old.size() - p - s);
    top.newerMiddle = text.size() - p - s;
    if (top.whole.use_count() == 1) freed = std::move(*top.whole);
    top.whole.reset();
  }
  return freed;
}

Snapshot SnapshotStack::Pop() {
  Entry top = std::move(entries_.back());
  entries_.pop_back();
  Snapshot out{top.whole.use_count() == 1 ? std::move(*top.whole) : *top.whole, top.cursor, top.anchor};
  if (!entries_.empty()) {
    Entry& next = entries_.back();
    const std::u32string& newer = out.text;
    std::u32string whole;
    whole.reserve(newer.size() - next.newerMiddle + next.middle.size());
    whole.append(newer, 0, next.prefix);
    whole.append(next.middle);
    whole.append(newer, next.prefix + next.newerMiddle);
    next.whole = std::make_shared<std::u32string>(std::move(whole));
    next.middle.clear();
    next.middle.shrink_to_fit();
  }
  return out;
}

void SnapshotStack::DropOldest() {
  if (!entries_.empty()) entries_.pop_front();
}

size_t SnapshotStack::Bytes() const {
  size_t total = 0;
  for (const Entry& e : entries_) {
    total += sizeof(Entry);
    if (e.whole) total += e.whole->capacity() * sizeof(char32_t);
    total += e.middle.capacity() * sizeof(char32_t);
  }
  return total;
}

}  // namespace quill
