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
//   every book came from the heap, and the free memory the arenas held grew with the session
//   (about 8 MB after half an hour of the full workspace, against 3 to 4 MB with the line kept).
void configure_process();

}  // namespace heap_settings
