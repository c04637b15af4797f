/*
 * Trims, decodes and writes the hexadecimal text of keys, addresses and signatures. Callers trim
 * first, then strip the prefix, then call decode_hex and compare the returned length themselves.
 * Trimming decodes UTF-8 from both ends and, like the prefix step, returns a view into the input,
 * which must therefore outlive the result.
 */
#include "text.hpp"

namespace hl_exchange::detail {

namespace {

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at s[i]; `len` gets its byte length (1 for a stray byte,
// which then reads as U+FFFD and is never white space).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) -> int {
    // Running past the end counts as no continuation byte, so a cut-off sequence falls through to
    // U+FFFD with length 1.
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0) {
    int c1 = cont(1);
    if (c1 >= 0) {
      len = 2;
      // C2 A0 gives (0x02 << 6) | 0x20 = 0xA0, the no-break space.
      return (char32_t(b0 & 0x1F) << 6) | char32_t(c1);
    }
  } else if ((b0 & 0xF0) == 0xE0) {
    int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) {
      len = 3;
      return (char32_t(b0 & 0x0F) << 12) | (char32_t(c1) << 6) | char32_t(c2);
    }
  } else if ((b0 & 0xF8) == 0xF0) {
    int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
      len = 4;
      return (char32_t(b0 & 0x07) << 18) | (char32_t(c1) << 12) | (char32_t(c2) << 6) | char32_t(c3);
    }
  }
  len = 1;
  return 0xFFFD;
}

// Start of the code point that ends at s[end - 1].
std::size_t start_before(std::string_view s, std::size_t end) noexcept {
  std::size_t i = end - 1;
  std::size_t steps = 0;
  // A code point has at most 3 continuation bytes, so stepping back stops there. `end` must be
  // above 0.
  while (i > 0 && steps < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
    --i;
    ++steps;
  }
  return i;
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) noexcept {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t len = 0;
    char32_t c = decode_at(s, b, len);
    if (!is_white_space(c)) break;
    b += len;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t start = start_before(s, e);
    std::size_t len = 0;
    char32_t c = decode_at(s, start, len);
    // The code point must end exactly at e. In C2 A0 80 the step back lands on C2, whose length of
    // 2 ends before the stray 80, so trimming stops instead of dropping that byte.
    if (start + len != e || !is_white_space(c)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string_view strip_hex_prefix(std::string_view s) noexcept {
  if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
  return s;
}

std::expected<std::size_t, signing::SignError> decode_hex(std::string_view digits, std::span<std::uint8_t> out,
                                                          bool redact) {
  using signing::HexError;
  using signing::SignError;
  // An odd length wins over a wrong character: "abg" reports its length.
  if (digits.size() % 2 != 0) {
    return std::unexpected(SignError::hex(HexError{HexError::Kind::OddLength, 0, std::nullopt}));
  }
  // Check every digit first, so that a wrong character wins over a wrong length.
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (hex_value(digits[i]) < 0) {
      HexError e{HexError::Kind::InvalidCharacter, i, std::nullopt};
      if (!redact) {
        std::size_t len = 0;
        e.character = decode_at(digits, i, len);
      }
      return std::unexpected(SignError::hex(e));
    }
  }
  const std::size_t n = digits.size() / 2;
  // A differing size is not an error here: 19 bytes for a 20-byte address returns 19 and writes
  // nothing, and the caller picks its own message.
  if (n == out.size()) {
    for (std::size_t i = 0; i < n; ++i) {
      // Both digits passed the check above, so neither value is negative: "4f" gives (4 << 4) | 15
      // = 0x4F.
      out[i] = static_cast<std::uint8_t>((hex_value(digits[2 * i]) << 4) | hex_value(digits[2 * i + 1]));
    }
  }
  return n;
}

void write_hex(std::span<const std::uint8_t> bytes, char* out) noexcept {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  for (std::uint8_t b : bytes) {
    *out++ = kHexDigits[b >> 4];
    *out++ = kHexDigits[b & 0x0F];
  }
}

}  // namespace hl_exchange::detail
