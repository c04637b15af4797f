#pragma once
// The exchange's public trade reduced to what the order-flow views, the chart's trade series
// and the depth recorder count.
#include <cstdint>
#include <optional>

#include <hl_wss_trades/trade.hpp>

namespace quillmarch::footprint_data {

struct FootprintTrade {
  std::uint64_t tid = 0;
  std::int64_t time_ms = 0;
  double price = 0;     // finite, > 0
  double size = 0;      // finite, > 0
  bool is_buy = false;  // the taker bought (side "B")
  friend bool operator==(const FootprintTrade&, const FootprintTrade&) = default;
};

// None when "px" or "sz", trimmed, is not a finite number above 0.
std::optional<FootprintTrade> normalize(const hl_wss_trades::Trade& trade);

}  // namespace quillmarch::footprint_data
