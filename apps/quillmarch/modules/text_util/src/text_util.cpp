/*
 * Text helpers that work on raw bytes taken as UTF-8. Validation and trimming share one strict
 * decoder that reports a malformed sequence as length 0, so bad bytes fail validation and simply
 * stop a trim. The environment lookup passes its value through the same validation before handing
 * it out.
 */
#include <quillmarch/text_util.hpp>

#include <cstdint>
#include <cstdlib>

namespace quillmarch::text_util {

namespace {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes one UTF-8 sequence starting at s[i]; returns its length or 0 when invalid.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t n = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // The length is checked before the continuation bytes are read, so a sequence cut off by the end
  // of the text is invalid.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past U+10FFFF: C0 80 decodes to 0, below the
  // two-byte minimum of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return n;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const std::size_t n = decode(s, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  // Leading: decode forward.
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t c = 0;
    const std::size_t n = decode(s, begin, c);
    if (n == 0 || !is_white_space(c)) break;
    begin += n;
  }
  // Trailing: step back over continuation bytes to each sequence start.
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    const std::size_t n = decode(s, start, c);
    // The sequence must end exactly at `end`. For "a" followed by E3 80 80, start steps back from
    // 3 to 1, 1 + 3 equals 4, and end becomes 1.
    if (n == 0 || start + n != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  // Invalid UTF-8 counts as unset, while a variable set to nothing still gives an empty string.
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace quillmarch::text_util
