#pragma once
// The letter badge drawn where a coin has no icon.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace cdn_symbol_icons::badge {

using Rgba = std::array<std::uint8_t, 4>;

struct FallbackBadge {
  char letter = '?';
  Rgba background_color{};
  Rgba text_color{255, 255, 255, 255};
  friend bool operator==(const FallbackBadge&, const FallbackBadge&) = default;
};

// The part after the last ":", without a "_spot" suffix, ASCII letters upper-cased.
std::string clean_symbol(std::string_view symbol);
// The first ASCII letter or digit of the cleaned symbol, on one of 16 colours chosen by the
// FNV-1a hash of the cleaned symbol.
FallbackBadge fallback_badge(std::string_view symbol);
// The 16 badge colours.
const std::array<Rgba, 16>& badge_colors();

}  // namespace cdn_symbol_icons::badge
