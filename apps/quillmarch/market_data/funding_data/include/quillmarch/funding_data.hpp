#pragma once
// The funding panel's ranking rows and their four sort orders, and a coin's funding history as
// chart points.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <hl_common/types/funding.hpp>

namespace quillmarch::funding_data {

struct FundingRow {
  std::string coin;
  std::string display;
  double funding = 0;  // per hour, as a fraction
  double open_interest = 0;
  double oi_value = 0;  // open interest times mark
  double day_volume = 0;
  double mark = 0;
};

// 0 funding descending, 1 ascending, 2 absolute funding descending, 3 and above open-interest
// value descending. Stable; a NaN key sorts after every number.
void sort_rows(std::vector<FundingRow>& rows, std::uint8_t mode);

// (time ms, rate) of every entry whose rate reads (untrimmed) as a number, oldest first.
std::vector<std::pair<std::uint64_t, double>> history_points(
    const std::vector<hl_common::types::FundingHistoryEntry>& entries);

}  // namespace quillmarch::funding_data
