/*
 * Turns candles into Heikin-Ashi candles in a single pass that carries the previous result
 * forward.
 */
#include <cmath>

#include <quillmarch/kline_style.hpp>

namespace quillmarch::kline_style {

std::vector<kline_data::KlineBar> heiken_ashi(std::span<const kline_data::KlineBar> bars) {
  std::vector<kline_data::KlineBar> out;
  out.reserve(bars.size());
  double prev_open = 0;
  double prev_close = 0;
  for (std::size_t k = 0; k < bars.size(); ++k) {
    const auto& b = bars[k];
    const double close = (((b.open + b.high) + b.low) + b.close) * 0.25;
    // The first candle has no predecessor and takes the middle of its own body.
    const double open = k == 0 ? (b.open + b.close) * 0.5 : (prev_open + prev_close) * 0.5;
    // fmax / fmin ignore a NaN operand.
    out.push_back({b.open_time_ms, open, std::fmax(std::fmax(b.high, open), close),
                   std::fmin(std::fmin(b.low, open), close), close, b.volume});
    // The computed values are carried, not the bar's own, so a NaN close makes every later open
    // NaN.
    prev_open = open;
    prev_close = close;
  }
  return out;
}

}  // namespace quillmarch::kline_style
