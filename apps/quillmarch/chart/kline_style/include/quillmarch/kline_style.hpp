#pragma once
// Candle transforms applied before the chart draws.
#include <span>
#include <vector>

#include <quillmarch/kline_data.hpp>

namespace quillmarch::kline_style {

// Heikin-Ashi candles, one per input bar, with the same open time and volume.
std::vector<kline_data::KlineBar> heiken_ashi(std::span<const kline_data::KlineBar> bars);

}  // namespace quillmarch::kline_style
