#pragma once
// TD Sequential: completions of 9-bar buy and sell setups (with the perfection test) and of
// 13-bar countdowns, each confirmed against the opposite side's reference level.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <quillmarch/kline_data.hpp>

namespace quillmarch::kline_td_sequential {

enum class TdKind : std::uint8_t { BuySetup = 0, SellSetup = 1, BuyCountdown = 2, SellCountdown = 3 };

struct TdSignal {
  std::size_t index = 0;  // the bar's position in the input
  TdKind kind = TdKind::BuySetup;
  bool perfected = false;  // setups only
  bool confirmed = false;
  friend bool operator==(const TdSignal&, const TdSignal&) = default;
};

// Signals in ascending bar order, at most one per bar; bars in ascending open time. Fewer
// than 5 bars give none. Only high, low and close are read.
std::vector<TdSignal> calculate(std::span<const kline_data::KlineBar> bars);

}  // namespace quillmarch::kline_td_sequential
