#pragma once
// Counts every allocation of the benchmark program that includes it, so a figure can say how
// many a step made: the global operator new and delete (plain, array and sized) replaced by
// malloc and free with a count. Include it from the one source of a benchmark program only:
// the replacements are that program's definitions.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench_alloc {
inline std::atomic<std::uint64_t> count{0};
}  // namespace bench_alloc

void* operator new(std::size_t n) {
  bench_alloc::count.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// GCC 12 takes the free() of a block from the operator new above for a mismatch once both are
// inlined into a caller (a false positive: the two are replaced here as a pair).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
