/*
 * Holds the UTF-8 decoder and the text helpers that need no Unicode library. Validation, repair,
 * control search and trimming all walk the text through decode_utf8, so they agree on what is well
 * formed. They differ in how they treat a failure: validation stops, repair substitutes, the
 * control search skips a byte and the trim keeps what is left. The functions keep no state between
 * calls.
 */
#include <cstdlib>

#include <unicode_text/unicode_text.hpp>

namespace unicode_text {

// The index must be below s.size(), and cp is written only on success. For C3 A9 the lead gives 3,
// and (3 << 6) | 0x29 is U+00E9.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len = 0;
  char32_t value = 0;
  char32_t min = 0;
  // The lead's high bits give the length; min is the smallest value that really needs that many
  // bytes.
  if ((c & 0xE0) == 0xC0) {
    len = 2, value = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, value = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, value = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  // C0 AF would decode to 0x2F, below its min of 0x80, and ED A0 80 to the surrogate 0xD800; both
  // are refused here.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  cp = value;
  return len;
}

namespace {

// Length of the maximal ill-formed subpart at s[i], where decoding failed: the lead byte and
// the continuation bytes that a well-formed sequence could still have had after it.
std::size_t ill_formed_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  unsigned need = 0;
  // These bounds apply to the second byte only. After E0 or F0 a lower byte would make an overlong
  // form, after ED a higher one a surrogate, and after F4 a higher one a value past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5 upward can start no well-formed sequence, so each
    // stands alone.
    return 1;
  }
  std::size_t n = 1;
  // E4 B8 at the end of the text gives 2, while ED A0 80 gives 1 because A0 is above the 9F limit.
  for (unsigned k = 0; k < need && i + n < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + n]);
    if (b < lo || b > hi) break;
    ++n;
    lo = 0x80, hi = 0xBF;
  }
  return n;
}

}  // namespace

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0, run = 0;  // run: start of the valid stretch not yet copied
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    if (const std::size_t n = decode_utf8(s, i, cp); n != 0) {
      i += n;
      continue;
    }
    // Copies the valid stretch before the bad bytes in one piece. For "a", 80, "b" this appends
    // "a", then the replacement, and run moves to "b".
    out.append(s.substr(run, i - run));
    out.append("\xEF\xBF\xBD");
    i += ill_formed_length(s, i);
    run = i;
  }
  // Copies the tail, which is the whole text when nothing was replaced.
  out.append(s.substr(run));
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = decode_utf8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = decode_utf8(s, i, cp);
    // Skipping a single byte lets a control right after a bad byte still be found, as in FF 1B.
    if (n == 0) {
      ++i;
      continue;
    }
    if (is_control(cp)) return true;
    i += n;
  }
  return false;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp = 0;
    const std::size_t n = decode_utf8(s, begin, cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back over continuation bytes to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    const std::size_t n = decode_utf8(s, start, cp);
    // The length test catches stray bytes after a sequence: in "x", space, 80 the step back lands
    // on the space, whose one byte does not reach the end, so the trim stops.
    if (n == 0 || start + n != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Counts the bytes that are not continuation bytes, one per code point, which is why the text must
// be valid.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// ASCII folding never changes a length, so texts of different sizes can be refused at once.
bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The value is copied because a later change to the environment may invalidate getenv's pointer.
// Unset and ill-formed values give the same result.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace unicode_text
