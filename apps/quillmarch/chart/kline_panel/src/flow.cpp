// The order-flow sub-panes: one value per bar from the per-minute stores, and their titles.
// Bars whose minutes lie outside a store's covered minutes resolve without a lookup, and a
// bar's covered minutes are checked by counting in a flat copy of the store, so a frame over
// many bars stays cheap; the values equal a walk minute by minute.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_panel.hpp>

#include "panel_internal.hpp"

namespace quillmarch::kline_panel {

using namespace detail;

namespace {

constexpr std::int64_t kMinuteMs = 60'000;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

std::int64_t floor_minute(std::int64_t t) {
  std::int64_t q = t / kMinuteMs;
  if (t % kMinuteMs != 0 && t < 0) --q;
  return q * kMinuteMs;
}

// A store's ordered minutes (and values) laid out flat for one rebuild: every bar then costs
// a binary search and a short contiguous scan instead of tree walks.
struct FlatMinutes {
  std::vector<std::int64_t> keys;
  bool aligned = true;  // every key a whole minute
  explicit FlatMinutes(const std::set<std::int64_t>& set) : keys(set.begin(), set.end()) {
    for (const auto k : keys) aligned = aligned && k % kMinuteMs == 0;
  }
  std::size_t lower(std::int64_t t) const {
    return static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), t) - keys.begin());
  }
  // Whether every minute t, t + 60000, ... below end is a key; an empty range counts.
  bool all_covered(std::int64_t t, std::int64_t end) const {
    if (t >= end) return true;
    if (keys.empty()) return false;
    const std::int64_t last = t + (end - 1 - t) / kMinuteMs * kMinuteMs;
    if (t < keys.front() || last > keys.back()) return false;
    std::size_t i = lower(t);
    if (keys[i] != t) return false;
    const std::size_t count = static_cast<std::size_t>((last - t) / kMinuteMs) + 1;
    // Distinct whole-minute keys: count keys from t that end at last are exactly those minutes.
    if (aligned) return i + count - 1 < keys.size() && keys[i + count - 1] == last;
    for (std::int64_t m = t;; m += kMinuteMs) {
      while (i < keys.size() && keys[i] < m) ++i;
      if (i == keys.size() || keys[i] != m) return false;
      if (m == last) return true;
    }
  }
};

template <class V>
struct FlatMap {
  std::vector<std::int64_t> keys;
  std::vector<V> values;
  template <class Map>
  explicit FlatMap(const Map& map) {
    keys.reserve(map.size());
    values.reserve(map.size());
    for (const auto& [k, v] : map) keys.push_back(k), values.push_back(v);
  }
  // Calls fn(value) for every entry at a walked minute of [t, end), in key order.
  template <class Fn>
  void for_walked(std::int64_t t, std::int64_t end, Fn fn) const {
    auto i = static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), t) - keys.begin());
    for (; i < keys.size() && keys[i] < end; ++i)
      if ((keys[i] - t) % kMinuteMs == 0) fn(values[i]);
  }
};

std::string covered_title(std::string_view name, std::size_t minutes, std::string_view key) {
  if (minutes == 0) return t(key);
  return std::string(name) + " · " + kline_cvd::fmt_covered(minutes);
}

}  // namespace

namespace {

// The first bar that can reach the first minute: bars are ascending, and a bar ending at or
// before that minute has no value in any store.
std::size_t first_reaching(std::span<const std::int64_t> open_ms, std::int64_t len, std::int64_t first_minute) {
  const auto it = std::partition_point(open_ms.begin(), open_ms.end(),
                                       [&](std::int64_t t) { return sat_add(t, len) <= first_minute; });
  return static_cast<std::size_t>(it - open_ms.begin());
}

}  // namespace

std::vector<double> cvd_series(std::span<const std::int64_t> open_ms, std::int64_t iv, const kline_cvd::CvdStore& cvd) {
  if (cvd.covered.empty()) return std::vector<double>(open_ms.size(), kNan);
  // The store's own walk passes over bars that end before its first minute without adding to
  // its running sum, so it only needs the bars from the first that reaches it.
  const std::size_t start = first_reaching(open_ms, std::max(iv, kMinuteMs), *cvd.covered.begin());
  if (start == 0) return cvd.cumulative(open_ms, iv);
  std::vector<double> out(open_ms.size(), kNan);
  const auto tail = cvd.cumulative(open_ms.subspan(start), iv);
  std::copy(tail.begin(), tail.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
  return out;
}

std::vector<double> oi_series(std::span<const std::int64_t> open_ms, std::int64_t iv, const kline_oi::OiStore& oi) {
  std::vector<double> out(open_ms.size(), kNan);
  if (oi.buckets.empty()) return out;
  const FlatMap<double> map(oi.buckets);
  const std::int64_t lo = map.keys.front(), hi = map.keys.back();
  for (std::size_t i = 0; i < open_ms.size(); ++i) {
    const std::int64_t m0 = floor_minute(open_ms[i]);
    const std::int64_t m1 = floor_minute(sat_add(open_ms[i], iv));
    if (m1 <= lo || m0 > hi || m1 <= m0) continue;
    const auto j = static_cast<std::size_t>(std::lower_bound(map.keys.begin(), map.keys.end(), m1) - map.keys.begin());
    if (j == 0) continue;
    if (map.keys[j - 1] >= m0) out[i] = map.values[j - 1];
  }
  return out;
}

std::vector<kline_render::PulseBar> pulse_series(std::span<const std::int64_t> open_ms, std::int64_t iv,
                                                 const chart_tape::TapeStore& tape) {
  std::vector<kline_render::PulseBar> out(open_ms.size());
  if (tape.covered.empty()) return out;
  const FlatMinutes covered(tape.covered);
  const FlatMap<std::pair<std::uint32_t, std::uint32_t>> counts_map(tape.buckets);
  // Before the first covered minute only bars with an empty range are present.
  const std::size_t start = iv > 0 ? first_reaching(open_ms, 1, covered.keys.front()) : 0;
  for (std::size_t i = start; i < open_ms.size(); ++i) {
    const std::int64_t t = open_ms[i];
    const std::int64_t end = sat_add(t, iv);
    if (!covered.all_covered(t, end)) continue;
    auto& bar = out[i];
    bar.present = true;
    counts_map.for_walked(t, end, [&](const std::pair<std::uint32_t, std::uint32_t>& counts) {
      bar.buys += counts.first;
      bar.sells += counts.second;
    });
  }
  return out;
}

std::vector<kline_render::DepthBar> depth_series(std::span<const std::int64_t> open_ms, std::int64_t iv,
                                                 const chart_book::LiquidityStore& liquidity) {
  std::vector<kline_render::DepthBar> out(open_ms.size());
  if (liquidity.covered.empty()) return out;
  const FlatMinutes covered(liquidity.covered);
  const FlatMap<chart_book::LiqBucket> buckets(liquidity.buckets);
  const std::size_t start = first_reaching(open_ms, 1, covered.keys.front());
  for (std::size_t i = start; i < open_ms.size(); ++i) {
    const std::int64_t t = open_ms[i];
    const std::int64_t end = sat_add(t, iv);
    if (!covered.all_covered(t, end)) continue;
    double bid = 0, ask = 0;
    std::uint64_t count = 0;
    buckets.for_walked(t, end, [&](const chart_book::LiqBucket& b) {
      bid += b.bid_notional;
      ask += b.ask_notional;
      count += b.samples;
    });
    if (count == 0) continue;
    const double c = static_cast<double>(count);
    out[i] = {true, bid / c, ask / c};
  }
  return out;
}

std::string since_text(std::int64_t ms, std::int64_t offset_s) {
  std::int64_t s = ms / 1000;
  if (ms % 1000 != 0 && ms < 0) --s;
  std::int64_t day = (s + offset_s) % 86'400;
  if (day < 0) day += 86'400;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(day / 3600), static_cast<int>(day / 60 % 60),
                static_cast<int>(day % 60));
  return buf;
}

std::int64_t local_offset_s(std::int64_t wall_ms) {
  const std::time_t now = static_cast<std::time_t>(wall_ms / 1000);
  std::tm tm{};
  if (localtime_r(&now, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

void flow_titles(FlowSeries& f, const kline_cvd::CvdStore& cvd, const kline_oi::OiStore& oi,
                 const chart_tape::TapeStore& tape, const chart_book::LiquidityStore& liquidity, bool show_bubbles,
                 std::int64_t offset_s) {
  f.bubbles.clear();
  if (show_bubbles) {
    f.bubbles.reserve(tape.large_trades.size());
    for (const auto& tr : tape.large_trades)
      f.bubbles.push_back(
          {static_cast<std::uint64_t>(std::max<std::int64_t>(tr.time, 0)), tr.price, tr.notional, tr.is_buy});
  }
  f.cvd_title = covered_title("CVD", cvd.covered.size(), "kline_cvd_waiting");
  f.oi_title = covered_title("OI", oi.buckets.size(), "kline_oi_waiting");
  f.pulse_title = tape.covered.empty() ? std::string("节奏 · 等待成交…")
                                       : "节奏 · " + kline_cvd::fmt_covered(tape.covered.size()) + " · 自 " +
                                             since_text(*tape.covered.begin(), offset_s) + " 起";
  f.depth_title = liquidity.covered.empty() ? std::string("盘口近端 · 等待快照…")
                                            : "盘口近端 · " + kline_cvd::fmt_covered(liquidity.covered.size()) +
                                                  " · 自 " + since_text(*liquidity.covered.begin(), offset_s) + " 起";
}

FlowSeries flow_series(std::span<const std::int64_t> open_ms, std::int64_t iv, const kline_cvd::CvdStore& cvd,
                       const kline_oi::OiStore& oi, const chart_tape::TapeStore& tape,
                       const chart_book::LiquidityStore& liquidity, bool show_bubbles, std::int64_t offset_s) {
  FlowSeries f;
  f.cvd = std::make_shared<const std::vector<double>>(cvd_series(open_ms, iv, cvd));
  f.oi = std::make_shared<const std::vector<double>>(oi_series(open_ms, iv, oi));
  f.pulse = std::make_shared<const std::vector<kline_render::PulseBar>>(pulse_series(open_ms, iv, tape));
  f.depth = std::make_shared<const std::vector<kline_render::DepthBar>>(depth_series(open_ms, iv, liquidity));
  flow_titles(f, cvd, oi, tape, liquidity, show_bubbles, offset_s);
  return f;
}

}  // namespace quillmarch::kline_panel
