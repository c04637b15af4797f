/*
 * Turns text and numbers into strings fit for SVG output. The two text functions walk their input
 * one decoded code point at a time and put U+FFFD where bytes do not decode; escape_xml also
 * rewrites markup characters. The append functions add a number to the end of the caller's string,
 * and plain and fixed wrap them to return a new one.
 */
#include <charconv>
#include <cmath>

#include <mermaid_to_svg/svg_text.hpp>
#include <unicode_text/unicode_text.hpp>

namespace mermaid_to_svg::svg_text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// XML 1.0 has no way to write these control characters, not even as a numeric reference, so
// escape_xml replaces them instead of escaping them.
bool xml_allowed(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  return c != 0xFFFE && c != 0xFFFF;
}

}  // namespace

std::string escape_xml(std::string_view text, Apostrophe apostrophe) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t n = unicode_text::decode_utf8(text, i, c);
    // Zero means no character could be decoded here. Stepping a single byte keeps the loop moving
    // and retries at the next one.
    if (n == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'':
        if (apostrophe == Apostrophe::Numeric) {
          out += "&#39;";
        } else if (apostrophe == Apostrophe::Named) {
          out += "&apos;";
        } else {
          out += '\'';
        }
        break;
      default:
        if (xml_allowed(c)) {
          out.append(text.substr(i, n));
        } else {
          out += kReplacement;
        }
    }
    i += n;
  }
  return out;
}

void append_plain(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // Fixed notation can be long: the largest double has 309 integer digits, and the smallest ones
  // need over 320 places.
  char buf[400];
  // Without a precision this gives the fewest digits that read back as the same double, with no
  // exponent: 0.1 becomes "0.1".
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

std::string plain(double value) {
  std::string s;
  append_plain(s, value);
  return s;
}

void append_fixed(std::string& out, double value, int digits) {
  if (!std::isfinite(value)) {
    append_plain(out, value);
    return;
  }
  char buf[400];
  // Pads as well as rounds: 2.5 with two digits becomes "2.50".
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits);
  out.append(buf, r.ptr);
}

std::string fixed(double value, int digits) {
  std::string s;
  append_fixed(s, value, digits);
  return s;
}

std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t n = unicode_text::decode_utf8(text, i, c);
    // A NUL decodes properly but is replaced too; other control characters pass through, unlike in
    // escape_xml.
    if (n == 0 || c == 0) {
      out += kReplacement;
      i += n == 0 ? 1 : n;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace mermaid_to_svg::svg_text
