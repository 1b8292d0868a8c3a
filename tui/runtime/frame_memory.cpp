#include "tui/runtime/frame_memory.h"

#include <malloc.h>

#include <chrono>
#include <mutex>

namespace tui {

void KeepFrameMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Blocks under 32 MiB (the largest threshold glibc takes) come from the
    // heap, and up to 96 MiB of free heap top is kept: far above any frame,
    // and enough for the rows and texts of a 100,000-message list, which a
    // reload frees just before the next one needs as much again.
    (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);  // 0 only on a value out of range
    (void)mallopt(M_TRIM_THRESHOLD, 96 << 20);
    // Each arena keeps that much free on its own, and commands run on as
    // many worker threads as are busy at once: two arenas bound what the
    // workers of a sync of every folder leave behind.
    (void)mallopt(M_ARENA_MAX, 2);
  });
}

Cmd ReleaseFreeMemoryLater() {
  static const TimerID id = NewTimerID();
  return Tick(
      std::chrono::milliseconds(1500),
      [](std::chrono::system_clock::time_point) -> Msg {
        // Off the loop: giving back a few hundred megabytes takes a while.
        return BatchMsg{{[]() -> Msg {
          (void)malloc_trim(0);
          return {};
        }}};
      },
      id);
}

}  // namespace tui
