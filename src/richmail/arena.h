// Memory for the C parsers of the render chain (the HTML parser and the
// Markdown parser): they make tens of thousands of small allocations for a
// large mail and free them all with their output, so they come from chunks
// that are released at once instead. Nothing is freed early, which costs at
// most the regrown buffers' old copies.
#pragma once

#include <cstddef>
#include <vector>

namespace lp::richmail {

class ChunkArena {
 public:
  ChunkArena() = default;
  ChunkArena(const ChunkArena&) = delete;
  ChunkArena& operator=(const ChunkArena&) = delete;
  ~ChunkArena();

  // n bytes aligned for any type, or nullptr when memory is out. Called from
  // C code: nothing may throw through it.
  void* take(size_t n) noexcept;

 private:
  static constexpr size_t kChunk = 64 << 10;
  static constexpr size_t kOwnBlock = 4 << 10;  // larger requests get a block of their own

  std::vector<void*> chunks_, own_;
  char* cur_ = nullptr;
  size_t used_ = 0, cap_ = 0;

  void* newChunk() noexcept;
};

}  // namespace lp::richmail
