// The order-flow sub-panes: one value per bar from the per-minute stores, and their titles.
// Bars whose minutes lie outside a store's covered minutes resolve without a lookup, and the
// covered minutes of a bar are checked in one ordered walk, so a frame over many bars stays
// cheap; the values equal a walk minute by minute.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdio>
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

// Whether every minute t, t + 60000, ... below end is in the set. An empty range counts as
// covered. The set's iterator only moves forward, so the walk costs the bar's minutes.
bool all_covered(const std::set<std::int64_t>& covered, std::int64_t t, std::int64_t end) {
  if (t >= end) return true;
  // The last walked minute: t + k * 60000 with k the largest such that it is below end.
  const std::int64_t last = t + (end - 1 - t) / kMinuteMs * kMinuteMs;
  if (t < *covered.begin() || last > *covered.rbegin()) return false;
  auto it = covered.lower_bound(t);
  for (std::int64_t m = t;;) {
    while (it != covered.end() && *it < m) ++it;
    if (it == covered.end() || *it != m) return false;
    if (m == last) return true;
    m += kMinuteMs;
  }
}

// Calls fn(value) for every entry of the map at a walked minute of [t, end).
template <class Map, class Fn>
void for_walked(const Map& map, std::int64_t t, std::int64_t end, Fn fn) {
  for (auto it = map.lower_bound(t); it != map.end() && it->first < end; ++it)
    if ((it->first - t) % kMinuteMs == 0) fn(it->second);
}

std::string covered_title(std::string_view name, std::size_t minutes, std::string_view key) {
  if (minutes == 0) return t(key);
  return std::string(name) + " · " + kline_cvd::fmt_covered(minutes);
}

}  // namespace

std::vector<double> oi_series(std::span<const std::int64_t> open_ms, std::int64_t iv, const kline_oi::OiStore& oi) {
  std::vector<double> out(open_ms.size(), kNan);
  const auto& map = oi.buckets;
  if (map.empty()) return out;
  const std::int64_t lo = map.begin()->first, hi = map.rbegin()->first;
  for (std::size_t i = 0; i < open_ms.size(); ++i) {
    const std::int64_t m0 = floor_minute(open_ms[i]);
    const std::int64_t m1 = floor_minute(sat_add(open_ms[i], iv));
    if (m1 <= lo || m0 > hi || m1 <= m0) continue;
    auto it = map.lower_bound(m1);
    if (it == map.begin()) continue;
    --it;
    if (it->first >= m0) out[i] = it->second;
  }
  return out;
}

std::vector<kline_render::PulseBar> pulse_series(std::span<const std::int64_t> open_ms, std::int64_t iv,
                                                 const chart_tape::TapeStore& tape) {
  std::vector<kline_render::PulseBar> out(open_ms.size());
  if (tape.covered.empty()) return out;
  for (std::size_t i = 0; i < open_ms.size(); ++i) {
    const std::int64_t t = open_ms[i];
    const std::int64_t end = sat_add(t, iv);
    if (!all_covered(tape.covered, t, end)) continue;
    auto& bar = out[i];
    bar.present = true;
    for_walked(tape.buckets, t, end, [&](const std::pair<std::uint32_t, std::uint32_t>& counts) {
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
  for (std::size_t i = 0; i < open_ms.size(); ++i) {
    const std::int64_t t = open_ms[i];
    const std::int64_t end = sat_add(t, iv);
    if (!all_covered(liquidity.covered, t, end)) continue;
    double bid = 0, ask = 0;
    std::uint64_t count = 0;
    for_walked(liquidity.buckets, t, end, [&](const chart_book::LiqBucket& b) {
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

FlowSeries flow_series(std::span<const std::int64_t> open_ms, std::int64_t iv, const kline_cvd::CvdStore& cvd,
                       const kline_oi::OiStore& oi, const chart_tape::TapeStore& tape,
                       const chart_book::LiquidityStore& liquidity, bool show_bubbles, std::int64_t offset_s) {
  FlowSeries f;
  f.cvd = cvd.cumulative(open_ms, iv);
  f.oi = oi_series(open_ms, iv, oi);
  f.pulse = pulse_series(open_ms, iv, tape);
  f.depth = depth_series(open_ms, iv, liquidity);
  if (show_bubbles) {
    f.bubbles.reserve(tape.large_trades.size());
    for (const auto& tr : tape.large_trades)
      f.bubbles.push_back({static_cast<std::uint64_t>(std::max<std::int64_t>(tr.time, 0)), tr.price, tr.notional,
                           tr.is_buy});
  }
  f.cvd_title = covered_title("CVD", cvd.covered.size(), "kline_cvd_waiting");
  f.oi_title = covered_title("OI", oi.buckets.size(), "kline_oi_waiting");
  f.pulse_title = tape.covered.empty()
                      ? std::string("节奏 · 等待成交…")
                      : "节奏 · " + kline_cvd::fmt_covered(tape.covered.size()) + " · 自 " +
                            since_text(*tape.covered.begin(), offset_s) + " 起";
  f.depth_title = liquidity.covered.empty()
                      ? std::string("盘口近端 · 等待快照…")
                      : "盘口近端 · " + kline_cvd::fmt_covered(liquidity.covered.size()) + " · 自 " +
                            since_text(*liquidity.covered.begin(), offset_s) + " 起";
  return f;
}

}  // namespace quillmarch::kline_panel
