/*
 * Turns candle bars and current market values into the texts and colour roles of the chart's
 * readout row. `readout` picks a bar, formats its prices, and takes the statistics from
 * `stats_at`, which runs `bar_stats` over just the bars that one record needs. The countdown is a
 * separate function that `readout` also calls, so both paths give the same text. Time comes in as
 * an argument, which makes the time-dependent texts repeatable.
 */
#include <quillmarch/chart_stats.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <quillmarch/funding_display.hpp>
#include <quillmarch/i18n.hpp>
#include <self_tick_lot/format.hpp>

namespace quillmarch::chart_stats {

namespace {

constexpr const char* kDash = "—";

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Fills what the bar alone can tell; the average and the relative volume stay unset for
// `bar_stats` to add.
BarStats stats_of(const kline_data::KlineBar& b) {
  BarStats s;
  s.range = std::max(b.high - b.low, 0.0);
  s.body = std::abs(b.close - b.open);
  s.upper_wick = std::max(b.high - std::max(b.open, b.close), 0.0);
  s.lower_wick = std::max(std::min(b.open, b.close) - b.low, 0.0);
  s.volume = b.volume;
  s.bullish = b.close >= b.open;
  // A zero, infinite or NaN range leaves the ratio unset. The cap is for bars whose open or close
  // lies outside high and low: a body of 10 over a range of 2 gives 1, not 5.
  if (s.range > 0 && std::isfinite(s.range)) s.body_ratio = std::min(s.body / s.range, 1.0);
  return s;
}

}  // namespace

std::vector<BarStats> bar_stats(std::span<const kline_data::KlineBar> window) {
  std::vector<BarStats> out;
  out.reserve(window.size());
  for (std::size_t i = 0; i < window.size(); ++i) {
    BarStats s = stats_of(window[i]);
    if (i >= kVolumeLookback) {
      // Summed afresh: a running sum would carry a NaN or an infinity forward for ever.
      double total = 0;
      for (std::size_t j = i - kVolumeLookback; j < i; ++j) total += window[j].volume;
      const double avg = total / static_cast<double>(kVolumeLookback);
      // `isnormal` drops a zero, subnormal, infinite or NaN mean, and the sign test drops a
      // negative one, so the division below has a usable divisor.
      if (std::isnormal(avg) && avg > 0) {
        s.avg_volume = avg;
        s.volume_ratio = s.volume / avg;
      }
    }
    out.push_back(s);
  }
  return out;
}

std::optional<BarStats> stats_at(std::span<const kline_data::KlineBar> bars, std::size_t t) {
  if (t >= bars.size()) return std::nullopt;
  // For t = 29 this is 9, so the window holds bars 9 to 29: the twenty to average and the bar
  // itself. Below t = 20 it starts at 0 and the record has no average.
  const std::size_t first = t >= kVolumeLookback ? t - kVolumeLookback : 0;
  auto all = bar_stats(bars.subspan(first, t - first + 1));
  return all.back();
}

// A hovered index past the end, for example after the series got shorter, falls back to the newest
// bar.
std::optional<std::size_t> chosen_bar(std::span<const kline_data::KlineBar> bars, std::optional<std::size_t> hovered) {
  if (hovered && *hovered < bars.size()) return hovered;
  if (!bars.empty()) return bars.size() - 1;
  return std::nullopt;
}

// The order of the checks decides the text: no bars reads stalled even for "1M", and "1M" gives a
// dash even when the flow is silent.
Value countdown(std::span<const kline_data::KlineBar> bars, std::string_view interval,
                std::optional<std::int64_t> last_flow_ms, std::int64_t now_ms) {
  const Value stalled{quillmarch::t("kline_cd_stale"), Tone::Down};
  if (bars.empty()) return stalled;
  // Months differ in length, so no fixed interval can be added to the open time.
  if (interval == "1M") return {kDash, Tone::Muted};
  if (!last_flow_ms || now_ms - *last_flow_ms > kStaleFlowMs) return stalled;
  const auto len = static_cast<std::int64_t>(kline_data::interval_ms(interval));
  const std::int64_t remaining = bars.back().open_time_ms + len - now_ms;
  if (remaining <= 0) return {quillmarch::t("kline_cd_overdue"), Tone::Muted};
  // Rounds up to whole seconds: 59,200 ms shows 01:00 and 1 ms shows 00:01, so zero never appears
  // before the close.
  const std::int64_t s = (remaining + 999) / 1000;
  const std::int64_t h = s / 3600, m = (s - 3600 * h) / 60, r = s % 60;
  char buf[64];
  if (s > 3599)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                  static_cast<long long>(r));
  else
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(m), static_cast<long long>(r));
  return {buf, Tone::Text};
}

Readout readout(const ReadoutInput& in) {
  Readout out;
  const auto t = chosen_bar(in.bars, in.hovered_bar);
  const kline_data::KlineBar* bar = t ? &in.bars[*t] : nullptr;
  // An unchanged bar counts as up. The mark price below takes this tone too, not one of its own.
  const Tone bar_tone = !bar ? Tone::Muted : bar->close >= bar->open ? Tone::Up : Tone::Down;
  const auto price = [&](double v) { return self_tick_lot::format_dp(in.decimals, v); };

  const char* labels[4] = {"O", "H", "L", "C"};
  for (int i = 0; i < 4; ++i) {
    out.ohlc[i].label = labels[i];
    if (!bar) {
      out.ohlc[i].value = {kDash, Tone::Muted};
      continue;
    }
    const double v = i == 0 ? bar->open : i == 1 ? bar->high : i == 2 ? bar->low : bar->close;
    out.ohlc[i].value = {price(v), bar_tone};
  }

  out.mark.label = "Mark";
  const bool mark_ok = !in.replay && in.mark_price && std::isfinite(*in.mark_price) && *in.mark_price > 0;
  out.mark.value = {mark_ok ? price(*in.mark_price) : kDash, bar_tone};

  if (!in.replay && in.funding_rate) {
    const double r = *in.funding_rate;
    out.funding = {funding_display::format_rate_with_context(in.funding_mode, r), r > 0   ? Tone::Up
                                                                                  : r < 0 ? Tone::Down
                                                                                          : Tone::Muted};
  } else {
    out.funding = {funding_display::compact_qualifier(in.funding_mode), Tone::Muted};
  }

  if (in.show_stats && t) {
    const BarStats s = *stats_at(in.bars, *t);
    std::array<Labelled, 4> st;
    const Tone body_tone = s.bullish ? Tone::Up : Tone::Down;
    st[0] = {"实体", {s.body_ratio ? one_decimal(*s.body_ratio * 100) + "%" : kDash, body_tone}};
    st[1] = {"幅", {price(s.range), Tone::Muted}};
    st[2] = {"影", {price(s.upper_wick) + "/" + price(s.lower_wick), Tone::Muted}};
    std::optional<double> shown;
    std::string suffix = "x";
    // Only the newest bar can still be forming, so only its volume is projected to the full
    // interval.
    if (*t + 1 == in.bars.size() && std::isfinite(s.volume) && s.volume >= 0 && s.avg_volume) {
      const double len = static_cast<double>(kline_data::interval_ms(in.interval));
      const double e = static_cast<double>(std::max<std::int64_t>(in.now_ms - bar->open_time_ms, 0));
      // In the first second the elapsed time is too small a divisor, and from the end of the
      // interval on there is nothing left to project.
      if (e > 1000 && e < len) {
        // With volume 100, an average of 40 and 30 s of a 15-minute bar gone, the projection is
        // 3,000, capped at ten times the volume, 1,000, which shows 25.0.
        shown = std::min(s.volume * len / e, s.volume * 10) / *s.avg_volume;
        suffix = "x 预计";
      }
    }
    if (!shown && s.volume_ratio) shown = s.volume_ratio;
    // The tone is chosen from the unrounded ratio, so 1.975 prints as 2.0 and still stays muted.
    if (shown)
      st[3] = {"量", {one_decimal(*shown) + suffix, *shown >= 2 ? Tone::Gold : Tone::Muted}};
    else
      st[3] = {"量", {kDash, Tone::Muted}};
    out.stats = st;
  }

  if (!in.replay && in.show_countdown) out.countdown = countdown(in.bars, in.interval, in.last_flow_ms, in.now_ms);
  return out;
}

}  // namespace quillmarch::chart_stats
