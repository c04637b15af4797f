/*
 * Pure text helpers for coin icons: names, file stems and addresses, a check on the reply's
 * content type, and the fallback badge. They keep no state apart from the constant colour table.
 */
#include <cdn_symbol_icons/badge.hpp>
#include <cdn_symbol_icons/naming.hpp>

namespace cdn_symbol_icons {

namespace naming {

std::string perp_icon_name(std::string_view coin) {
  // Must come before the "k" test, which would otherwise cut "km:X" to "m:X". "kPEPE" becomes
  // "PEPE".
  if (coin.starts_with("km:")) return std::string(coin);
  if (coin.starts_with("k")) return std::string(coin.substr(1));
  return std::string(coin);
}

std::string icon_file_stem(std::string_view name) {
  std::string out(name);
  for (auto& c : out)
    if (c == '/' || c == ':' || c == '\\') c = '_';
  return out;
}

// A base of "a//" and the name "BTC" give "a/coins/BTC.svg".
std::string icon_url_with_base(std::string_view base, std::string_view name) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string out(base);
  out += "/coins/";
  out += name;
  out += ".svg";
  return out;
}

}  // namespace naming

namespace source {

bool content_type_is_svg(std::optional<std::string_view> content_type) {
  if (!content_type || content_type->empty()) return false;
  for (unsigned char c : *content_type)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  // The match is case-sensitive and may be anywhere, so "image/svg+xml; charset=utf-8" passes.
  return content_type->find("svg") != std::string_view::npos;
}

}  // namespace source

namespace badge {

const std::array<Rgba, 16>& badge_colors() {
  static constexpr std::array<Rgba, 16> kColors = {{
      {0xE5, 0x48, 0x4D, 255},
      {0xE5, 0x4D, 0x2E, 255},
      {0xF7, 0x6B, 0x15, 255},
      {0xAD, 0x7F, 0x58, 255},
      {0x46, 0xA7, 0x58, 255},
      {0x30, 0xA4, 0x6C, 255},
      {0x29, 0xA3, 0x83, 255},
      {0x12, 0xA5, 0x94, 255},
      {0x00, 0xA2, 0xC7, 255},
      {0x00, 0x90, 0xFF, 255},
      {0x3E, 0x63, 0xDD, 255},
      {0x5B, 0x5B, 0xD6, 255},
      {0x6E, 0x56, 0xCF, 255},
      {0x8E, 0x4E, 0xC6, 255},
      {0xAB, 0x4A, 0xBA, 255},
      {0xE9, 0x3D, 0x82, 255},
  }};
  return kColors;
}

std::string clean_symbol(std::string_view symbol) {
  if (const auto colon = symbol.rfind(':'); colon != std::string_view::npos) symbol = symbol.substr(colon + 1);
  // Tested before upper-casing, so only a lower-case suffix is cut: "xyz:tsla_spot" gives "TSLA".
  if (symbol.ends_with("_spot")) symbol.remove_suffix(5);
  std::string out(symbol);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

FallbackBadge fallback_badge(std::string_view symbol) {
  const std::string clean = clean_symbol(symbol);
  FallbackBadge b;
  // With no ASCII letter or digit, as for an empty symbol, the letter stays '?'.
  for (char c : clean)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      b.letter = c;
      break;
    }
  // The hash runs over the cleaned text, so "btc" and "BTC" share a colour.
  std::uint32_t h = 0x811C9DC5u;
  for (unsigned char c : clean) {
    h ^= c;
    h *= 0x01000193u;
  }
  // The low four bits give 0..15, matching the 16 entries. An empty symbol leaves 0x811C9DC5, so
  // index 5; reordering the table would recolour coins.
  b.background_color = badge_colors()[h & 0xF];
  return b;
}

}  // namespace badge

}  // namespace cdn_symbol_icons
