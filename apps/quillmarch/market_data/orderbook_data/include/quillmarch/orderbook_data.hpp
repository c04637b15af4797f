#pragma once
#include <cstdint>
#include <string>

namespace quillmarch::orderbook_data {

// A selected market as panels pass it to each other.
struct MarketSel {
  std::string coin;           // coin or subscription key ("BTC", "xyz:TSLA", "@107")
  std::string registry_name;  // e.g. "Hyperliquid"
  std::int32_t index = 0;
  bool is_spot = false;
  friend bool operator==(const MarketSel&, const MarketSel&) = default;
};

}  // namespace quillmarch::orderbook_data
