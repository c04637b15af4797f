#pragma once
// Text rules that building and validation both apply to curated and catalog values.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money_search::catalog::detail {

// 1 to 128 bytes of ASCII letters, digits, "-", ".", ":" and "_" (so nothing to trim).
inline constexpr std::array<bool, 256> kIdentifierBytes = [] {
  std::array<bool, 256> bytes{};
  for (int c = 0; c < 256; ++c)
    bytes[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                         c == '-' || c == '.' || c == ':' || c == '_';
  return bytes;
}();

// Checked for every record id: a table walk without a branch a byte.
inline bool is_identifier(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  bool ok = true;
  for (const char c : s) ok &= kIdentifierBytes[static_cast<unsigned char>(c)];
  return ok;
}

// Whether any character of the text has the Unicode White_Space property.
inline bool has_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = unicode_text::decode_utf8(s, i, cp);
    if (unicode_text::is_white_space(cp)) return true;
    i += n == 0 ? 1 : n;
  }
  return false;
}

// A wallet already in the catalog's normal form, "0x" and 40 lower-case hexadecimal digits:
// trimming and lowering leave it as it is, so it is its own catalog wallet and needs no copy.
inline bool is_normal_wallet(std::string_view s) {
  if (s.size() != 42 || s[0] != '0' || s[1] != 'x') return false;
  for (std::size_t i = 2; i < s.size(); ++i) {
    const char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A curated wallet as the catalog names it: trimmed, ASCII capitals lowered.
inline std::string catalog_wallet(std::string_view wallet) {
  return unicode_text::ascii_lower(unicode_text::trim(wallet));
}

// How a non-synthetic source URL fares against the HyperDash https rule.
enum class SourceUrlCheck { Ok, NotAUrl, NoHost, NotAllowed };
SourceUrlCheck check_source_url(std::string_view url);

}  // namespace quillmarch::smart_money_search::catalog::detail
