/*
 * Finds a symbol's selection and price by asking a services object for one source after another
 * until one answers, and derives a short coin name from the text alone.
 */
#include <quillmarch/address_bar_services.hpp>

namespace quillmarch::address_bar {

std::string fallback_display_name(std::string_view coin) {
  if (coin == "xyz:SKHX") return "SKHYNIX";
  if (auto colon = coin.rfind(':'); colon != std::string_view::npos) return std::string(coin.substr(colon + 1));
  return std::string(coin);
}

TopMarketData top_market_data(const AddressBarServices& services, std::string_view symbol) {
  TopMarketData out;
  out.selection = services.market_selection(symbol);
  if (!out.selection) {
    // An alias without a coin leaves the selection empty.
    if (auto alias = services.resolve_perp_market_alias(symbol); alias.coin) {
      out.selection = services.market_selection(*alias.coin);
    }
  }
  if (out.selection) out.price = services.market_mark_price(out.selection->coin);
  // Both mark prices are tried before either pulse price.
  if (!out.price) out.price = services.market_mark_price(symbol);
  if (!out.price && out.selection) out.price = services.pulse_price(out.selection->coin);
  if (!out.price) out.price = services.pulse_price(symbol);
  return out;
}

}  // namespace quillmarch::address_bar
