#pragma once
// The painter's x86 vector paths and what this processor offers of them, asked once at
// start-up. Every such path keeps a plain form for other processors, with the same results.
// Only tests and the bench ever write the flags, and only to lower them: the plain forms run on a
// processor that has the vector ones, and are held to the same pixels there.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QM_KLINE_X86 1

namespace quillmarch::kline_render::simd {

inline bool kAvx = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}();
inline bool kAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

}  // namespace quillmarch::kline_render::simd
#endif
