#pragma once
// A recorded frame stands for the book from its own time until the next frame, for at most
// kCoverageMs; beyond that the history has a hole.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <hl_depth_heatmap/heatmap.hpp>
#include <quillmarch/depth_store.hpp>

namespace quillmarch::depth_replay {

inline constexpr std::int64_t kCoverageMs = 16'200;

// [start, end) in ms.
using Gap = std::pair<std::int64_t, std::int64_t>;

// The most buckets one store is built with (a day at 100 ms per bucket is 864,000).
inline constexpr std::uint64_t kMaxBuckets = 1'000'000;

// Frames of one coin, ascending by time (as DepthDb::range gives them), on the grid
// from, from + step, ... up to `to`. When the frames would fill more than kMaxBuckets grid
// points, the store is returned empty (with its tick, interval and window) instead.
hl_depth_heatmap::HeatmapStore build_store(std::span<const depth_store::DepthFrame> frames, std::int64_t from_ms,
                                           std::int64_t to_ms, std::int64_t step_ms);

// The uncovered stretches of [from, to), ascending and disjoint.
std::vector<Gap> gaps(std::span<const depth_store::DepthFrame> frames, std::int64_t from_ms, std::int64_t to_ms);

}  // namespace quillmarch::depth_replay
