#pragma once
// The allocator's settings for the desktop program.

namespace heap_settings {

// Made first thing in the program's entry, before any thread starts:
// - Two arenas for the whole process. By default every thread that allocates may get an arena
//   of its own (up to eight a core), each keeping what is freed into it for itself: a Smart
//   Money back-fill's large passing snapshots, built and dropped on several threads, left about
//   a third of the resident size held that way. Per-thread caches keep small allocations off
//   the shared arenas' locks.
// - Blocks of 128 KiB and more mapped on their own, always. By default the allocator raises
//   that line to the size of each large block freed, so a heat map's picture re-rendered on
//   every book came from the heap, between small blocks that last. In the last ten minutes of
//   half an hour of the full workspace the arenas held 3.8 and 7.2 MB free (medians of two
//   runs); with the line kept, 2.8 and 3.0 MB.
void configure_process();

}  // namespace heap_settings
