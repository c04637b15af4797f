/*
 * Decides by a fixed list whether an icon gets a white backdrop, comparing the name as given and
 * then its file stem.
 */
#include <array>

#include <cdn_symbol_icons/naming.hpp>

namespace cdn_symbol_icons::naming {

// Dark icons that vanish on a dark panel without a white backdrop.
bool needs_white_background(std::string_view name) {
  static constexpr std::array<std::string_view, 25> kNames = {
      "2Z",   "2Z_spot",   "ETC",       "ETH",         "ETH_spot",   "UNIBOT",   "BIGTIME", "NEAR", "ADA",
      "ONDO", "DYM",       "AR",        "ATEHUN_spot", "DEPIN_spot", "XRP",      "WLD",     "CFX",  "GALA",
      "XLM",  "HWTR_spot", "FUND_spot", "MEGA",        "xyz:AMZN",   "hyna:XRP", "hyna:ETH"};
  // Stems replace a colon or slash with an underscore, so "xyz_AMZN" and "xyz/AMZN" both match the
  // listed "xyz:AMZN".
  const std::string stem = icon_file_stem(name);
  for (auto listed : kNames)
    if (name == listed || stem == icon_file_stem(listed)) return true;
  return false;
}

}  // namespace cdn_symbol_icons::naming
