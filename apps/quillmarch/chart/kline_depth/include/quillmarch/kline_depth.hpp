#pragma once
// The depth overlay: one side of the order book folded into price buckets of whole ticks.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quillmarch::kline_depth {

struct DepthBucket {
  std::int64_t key = 0;  // bucket number
  double price = 0;      // the bucket's middle price
  double notional = 0;   // sum of price * size
  double size = 0;       // sum of sizes
  friend bool operator==(const DepthBucket&, const DepthBucket&) = default;
};

// Book levels (price, size) between lo and hi, bucketed by `bucket_ticks` ticks of `tick`,
// in ascending key order. A level with size <= 0 is skipped; no buckets without a positive
// tick and bucket width.
std::vector<DepthBucket> bucket_levels(std::span<const std::pair<double, double>> levels, std::int64_t bucket_ticks,
                                       double tick, double lo, double hi);

// The largest bucket notional of both sides, 0.0 for none; NaN notionals are ignored.
double max_notional(std::span<const DepthBucket> bids, std::span<const DepthBucket> asks);

}  // namespace quillmarch::kline_depth
