/*
 * Builds the wording of reading errors about a found value: outside text is clipped, then quoted
 * and escaped, and the result is set into an "invalid type" or "invalid value" sentence.
 */
#include "describe.hpp"

#include <json_io/read.hpp>
#include <json_io/write.hpp>
#include <unicode_text/unicode_text.hpp>

namespace json_io {
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  static constexpr char hex[] = "0123456789abcdef";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 15];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}
}  // namespace json_io

namespace json_io::detail {

std::string clip_outside(std::string_view s) {
  if (s.size() <= kQuotedTextLimit) return std::string(s);
  std::size_t end = 0;
  while (end < s.size()) {
    char32_t cp = 0;
    std::size_t n = unicode_text::decode_utf8(s, end, cp);
    if (n == 0) n = 1;  // a malformed byte stands alone
    // With 255 ASCII bytes before a two-byte character, 255 + 2 exceeds 256, so the cut stays at
    // 255. The ellipsis is added on top of the limit.
    if (end + n > kQuotedTextLimit) break;
    end += n;
  }
  std::string out(s.substr(0, end));
  out += "…";
  return out;
}

std::string describe_string(std::string_view s) {
  if (s.size() <= kQuotedTextLimit) return "string " + debug_quoted(s);
  // Clipping before escaping means the cut can't split an escape; the escaped text may still
  // exceed the limit.
  return "string " + debug_quoted(clip_outside(s));
}

std::string describe_float(double v) { return "floating point `" + format_float(v) + "`"; }

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string m = "invalid type: ";
  m += found;
  m += ", expected ";
  m += expected;
  return m;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string m = "invalid value: ";
  m += found;
  m += ", expected ";
  m += expected;
  return m;
}

}  // namespace json_io::detail
