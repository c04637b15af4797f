#pragma once
// Scanning the plain bytes of a JSON string sixteen or eight at a time, for readers of text.
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json_io {

// From `p`, inside a string's content, the first byte that needs a look of its own (a quote, a
// backslash, a control character, or any byte of a multi-byte sequence), or a place within the
// last eight bytes before `end`: the caller looks at the bytes from there one by one.
inline const char* skip_plain_string_bytes(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  // Sixteen bytes a step, in fewer instructions than one eight-byte step: reading a live book
  // (eighty short prices and sizes) took about 10,500 instructions against 11,900 (callgrind,
  // bench/records_bench BM_ReadUniqueKeys_L2Book). A signed compare with 0x20 marks the control
  // bytes and every byte from 0x80 at once.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    if (const int mask = _mm_movemask_epi8(hit)) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // Each term marks its lowest matching byte exactly (a borrow can only add marks above
      // it), so the lowest mark of all is the first byte that is not plain.
      const std::uint64_t quote = w ^ (ones * '"');
      const std::uint64_t backslash = w ^ (ones * '\\');
      const std::uint64_t special =
          ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w) | w;
      const std::uint64_t marks = special & highs;
      if (marks != 0) return p + (std::countr_zero(marks) >> 3);
      p += 8;
    }
  }
  return p;
}

// From `p`, inside a string's content, its closing quote when every byte before it is printable
// ASCII and no escape; none when a backslash, a control byte or a byte beyond ASCII comes first,
// or no quote comes before `end`.
inline const char* plain_string_close(const char* p, const char* end) noexcept {
  for (p = skip_plain_string_bytes(p, end); p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p;
    if (c < 0x20 || c >= 0x80 || c == '\\') return nullptr;
  }
  return nullptr;
}

}  // namespace json_io
