#include "tui/runtime/frame_memory.h"

#include <malloc.h>

#include <mutex>

namespace tui {

void KeepFrameMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Blocks under 16 MiB come from the heap, and up to 32 MiB of free heap
    // top is kept: far above any frame, far below what a mail store's
    // caches already hold.
    (void)mallopt(M_MMAP_THRESHOLD, 16 << 20);  // 0 only on a value out of range
    (void)mallopt(M_TRIM_THRESHOLD, 32 << 20);
  });
}

}  // namespace tui
