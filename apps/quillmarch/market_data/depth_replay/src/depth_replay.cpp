#include <algorithm>
#include <cmath>
#include <limits>

#include <quillmarch/depth_replay.hpp>

namespace quillmarch::depth_replay {

namespace {

using I64 = std::int64_t;

// Saturating arithmetic: windows near the ends of the i64 range must not overflow.
I64 add_sat(I64 a, I64 b) {
  I64 r;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<I64>::max() : std::numeric_limits<I64>::min();
  return r;
}
I64 sub_sat(I64 a, I64 b) {
  I64 r;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<I64>::max() : std::numeric_limits<I64>::min();
  return r;
}
I64 mul_sat(I64 a, I64 b) {
  I64 r;
  if (__builtin_mul_overflow(a, b, &r)) return std::numeric_limits<I64>::max();
  return r;
}

// Rounds down to a multiple of step (modulo toward minus infinity).
I64 floor_to(I64 t, I64 step) {
  I64 m = t % step;
  if (m < 0) m += step;
  return t - m;
}

}  // namespace

hl_depth_heatmap::HeatmapStore build_store(std::span<const depth_store::DepthFrame> frames, I64 from, I64 to,
                                           I64 step) {
  double tick = 0;
  for (const auto& f : frames) {
    if (std::isfinite(f.tick_size) && f.tick_size > 0 && (tick == 0 || f.tick_size < tick)) tick = f.tick_size;
  }
  if (tick == 0) tick = 0.1;
  const I64 window = add_sat(std::max(sub_sat(to, from), step), mul_sat(2, step));
  hl_depth_heatmap::HeatmapStore store(tick, step, window);
  if (frames.empty() || to < from || step < 1) return store;
  // The grid points of frame i: from first(i) while below its limit and not past `to`.
  const auto first_point = [&](std::size_t i, I64& g, I64& limit) {
    const auto& f = frames[i];
    I64 coverage_end = add_sat(f.ts_ms, kCoverageMs);
    if (i + 1 < frames.size()) coverage_end = std::min(coverage_end, frames[i + 1].ts_ms);
    limit = std::min(add_sat(to, step), coverage_end);
    if (!(from < limit)) return false;
    g = floor_to(std::max(f.ts_ms, from), step);
    if (g < from) g = add_sat(g, step);
    return g < limit && g <= to;
  };
  // Counted before anything is pushed: a fine step over many frames must not build a store
  // of millions of buckets; beyond the bound the store stays empty.
  std::uint64_t buckets = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    I64 g = 0;
    I64 limit = 0;
    if (!first_point(i, g, limit)) continue;
    // Points g, g + step, ... below min(limit, to + 1); `end` may saturate, which only
    // overcounts by one.
    const I64 end = std::min(limit, add_sat(to, 1));
    const auto span = static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(g);
    const auto ustep = static_cast<std::uint64_t>(step);
    buckets += span / ustep + (span % ustep != 0 ? 1 : 0);
    if (buckets > kMaxBuckets) return store;
  }
  // Buckets are appended one grid point at a time, so the store never holds (or reserves)
  // more than the frames actually fill, however long the window.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    I64 g = 0;
    I64 limit = 0;
    if (!first_point(i, g, limit)) continue;
    // Converted once, pushed at every grid point the frame covers (the frame's own mid is
    // not used: the store recomputes it from the sides).
    const auto prepared = store.prepare(frames[i].bids, frames[i].asks);
    for (; g < limit && g <= to; g = add_sat(g, step)) {
      store.push_prepared(g, prepared);
      if (g == std::numeric_limits<I64>::max()) break;
    }
  }
  return store;
}

std::vector<Gap> gaps(std::span<const depth_store::DepthFrame> frames, I64 from, I64 to) {
  std::vector<Gap> out;
  if (from >= to) return out;
  I64 cursor = from;
  for (const auto& f : frames) {
    const I64 end = add_sat(f.ts_ms, kCoverageMs);
    if (end <= cursor) continue;
    if (cursor < f.ts_ms && cursor < to) out.emplace_back(cursor, std::min(to, f.ts_ms));
    cursor = end;
    if (cursor >= to) return out;
  }
  if (cursor < to) out.emplace_back(cursor, to);
  return out;
}

}  // namespace quillmarch::depth_replay
