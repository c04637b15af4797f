#pragma once
// Candles of every chart.
#include <cstdint>

namespace quillmarch::kline_data {

// One candle; a plain value, copied freely. A series is a list of bars in ascending
// open_time_ms without duplicates.
struct KlineBar {
  std::int64_t open_time_ms = 0;  // milliseconds since the Unix epoch
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;  // traded volume in base units

  friend bool operator==(const KlineBar&, const KlineBar&) = default;
};

}  // namespace quillmarch::kline_data
