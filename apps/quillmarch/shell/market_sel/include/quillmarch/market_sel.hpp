#pragma once
// A selected market: what the market registry answers for a coin, and what panels, link
// groups, the top bar's pills and tools hand each other.
#include <cstdint>
#include <string>

namespace quillmarch::market_sel {

struct MarketSel {
  std::string coin;      // the registry key exactly as the caller gave it ("BTC", "xyz:TSLA", "@107")
  std::string provider;  // the venue label of the registered market ("vorn" for the own venue)
  std::uint32_t sz_decimals = 0;
  bool spot = false;  // coin begins with "@" or "spot:"
  friend bool operator==(const MarketSel&, const MarketSel&) = default;
};

}  // namespace quillmarch::market_sel
