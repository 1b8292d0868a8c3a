// Allocator settings for a process that draws full-screen frames.
//
// A frame is one string of a few hundred kilobytes (a 400x120 terminal in
// true colour), built many times a second. With glibc's defaults such a
// block is handed back to the kernel when it is freed and faulted in again
// for the next frame, which costs more than composing the frame from its
// caches. KeepFrameMemory raises the trim and mapping thresholds once, so
// freed frame memory stays in the heap for the next one. The program loop
// calls it; benchmarks of screen code call it so they measure the same
// allocator the client runs with.
#pragma once

#include "tui/runtime/msg.h"

namespace tui {

void KeepFrameMemory();

// What the heap keeps free beyond the thresholds above goes back to the
// system once work has been quiet for a while: the command (re)starts one
// timer, so a burst of loads, syncs or searches ends with one release.
Cmd ReleaseFreeMemoryLater();

}  // namespace tui
