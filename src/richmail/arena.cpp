#include "richmail/arena.h"

#include <algorithm>
#include <cstdlib>

namespace lp::richmail {

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t kKeptChunks = 32;

// A thread keeps a few chunks for its next parse: memory handed back to the
// system would have to be faulted in again page by page.
struct Spare {
  std::vector<void*> List;
  Spare() { List.reserve(kKeptChunks); }
  ~Spare() {
    for (void* c : List) std::free(c);
  }
};

Spare& spareChunks() {
  thread_local Spare spare;
  return spare;
}

void* keep(std::vector<void*>& list, void* p) noexcept {
  if (!p) return nullptr;
  try {
    list.push_back(p);
  } catch (...) {
    std::free(p);
    return nullptr;
  }
  return p;
}

}  // namespace

ChunkArena::~ChunkArena() {
  for (void* b : own_) std::free(b);
  auto& spare = spareChunks().List;
  for (void* c : chunks_) {
    if (spare.size() < kKeptChunks) spare.push_back(c);
    else std::free(c);
  }
}

void* ChunkArena::newChunk() noexcept {
  auto& spare = spareChunks().List;
  void* c = nullptr;
  if (!spare.empty()) {
    c = spare.back();
    spare.pop_back();
  } else {
    c = std::malloc(kChunk);
  }
  return keep(chunks_, c);
}

void* ChunkArena::take(size_t n) noexcept {
  if (n > kOwnBlock) return keep(own_, std::malloc(n));
  n = (std::max<size_t>(n, 1) + kAlign - 1) & ~(kAlign - 1);
  if (cap_ - used_ < n) {
    cur_ = static_cast<char*>(newChunk());
    used_ = 0;
    cap_ = cur_ ? kChunk : 0;
    if (!cur_) return nullptr;
  }
  void* p = cur_ + used_;
  used_ += n;
  return p;
}

}  // namespace lp::richmail
