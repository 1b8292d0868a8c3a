#include "quill/history.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace quill {

namespace {

// Blocks are compared with memcmp first: a draft of a megabyte is
// compared at every step, and most of it is the same.
constexpr size_t kBlock = 1024;

size_t commonPrefix(const char32_t* a, const char32_t* b, size_t n) {
  size_t p = 0;
  while (n - p >= kBlock && std::memcmp(a + p, b + p, kBlock * sizeof(char32_t)) == 0) p += kBlock;
  while (p < n && a[p] == b[p]) ++p;
  return p;
}

// The length of the common tail of the n characters before aEnd and bEnd.
size_t commonSuffix(const char32_t* aEnd, const char32_t* bEnd, size_t n) {
  size_t s = 0;
  while (n - s >= kBlock &&
         std::memcmp(aEnd - s - kBlock, bEnd - s - kBlock, kBlock * sizeof(char32_t)) == 0)
    s += kBlock;
  while (s < n && aEnd[-1 - static_cast<ptrdiff_t>(s)] == bEnd[-1 - static_cast<ptrdiff_t>(s)]) ++s;
  return s;
}

}  // namespace

CommonEnds FindCommonEnds(std::u32string_view a, std::u32string_view b) {
  size_t n = std::min(a.size(), b.size());
  CommonEnds e;
  e.prefix = commonPrefix(a.data(), b.data(), n);
  e.suffix = commonSuffix(a.data() + a.size(), b.data() + b.size(), n - e.prefix);
  return e;
}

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
    auto [p, s] = FindCommonEnds(old, text);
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
