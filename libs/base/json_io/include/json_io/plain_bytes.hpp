#pragma once
// Scanning the plain bytes of a JSON string eight at a time, for readers of text.
#include <bit>
#include <cstdint>
#include <cstring>

namespace json_io {

// From `p`, inside a string's content, the first byte that needs a look of its own (a quote, a
// backslash, a control character, or any byte of a multi-byte sequence), or a place within the
// last eight bytes before `end`: the caller looks at the bytes from there one by one.
inline const char* skip_plain_string_bytes(const char* p, const char* end) noexcept {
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

}  // namespace json_io
