/*
 * Pins two glibc malloc parameters; on any other C library configure_process does nothing.
 */
#include <heap_settings/heap_settings.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace heap_settings {

void configure_process() {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, 2);
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace heap_settings
