/*
 * Turns the state of the chart model into plain data for the widget: texts, colour roles, button
 * lists and the replay share. The readouts work from panel.shown(), while the replay end and fill
 * measure the cursor against panel.candles. Only toolbar_click() changes the panel. It matches the
 * ids that toolbar() hands out, and both walk kIntervals and kToggles, so an id or table change
 * affects drawing and clicking together.
 */
#include <quillmarch/kline_view.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_compare.hpp>
#include <quillmarch/kline_data.hpp>
#include <self_tick_lot/format.hpp>

namespace quillmarch::kline_widget {

using kline_panel::KlinePanel;

namespace {

// The format must take exactly one double. Output beyond 63 characters is cut, not overflowed.
std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

}  // namespace

// One text wins, in this order: replay, end of history (only near the left end of a non-empty
// chart), then the model's own status. The round note is added to the last of these only, and an
// empty result gives nullopt, so no line is shown.
std::optional<StatusLine> status_line(const KlinePanel& panel) {
  const auto& bars = panel.shown();
  const std::size_t n = bars.size();
  std::string text;
  if (panel.replay) {
    text = t("kline_status_replay");
  } else if (panel.history_exhausted && panel.first_visible < 300 && n > 0) {
    text = t("kline_history_end");
  } else {
    text = panel.status;
    if (n > 0) {
      // The visible window as the canvas computes it.
      const float lo = static_cast<float>(std::min<std::size_t>(n, 6));
      // NaN is tested first because clamp would pass it through. The lower bound shrinks with
      // short data, so lo never exceeds n: with 3 bars the range is 3 to 3, with 10 bars a request
      // for 2 becomes 6.
      float vis = std::isnan(panel.visible_bars) ? 1.0f : std::clamp(panel.visible_bars, lo, static_cast<float>(n));
      vis = std::max(vis, 1.0f);
      const float f = std::isnan(panel.scroll_x) ? 0.0f : std::clamp(panel.scroll_x, 0.0f, static_cast<float>(n - 1));
      const std::size_t start = static_cast<std::size_t>(std::floor(f));
      const float frac = std::min(f - std::floor(f), 0.999999f);
      // A partly scrolled first bar lets one more bar in on the right: scroll 10.25 with 6 bars
      // gives start 10, ceil(6.25) = 7 and end 17, so bars 10 to 16. The window holds at least one
      // bar, which keeps end - 1 valid below.
      const std::size_t end =
          std::min(n, start + std::max<std::size_t>(static_cast<std::size_t>(std::ceil(vis + frac)), 1));
      if (start < n) {
        const std::int64_t t0 = bars[start].open_time_ms;
        const std::int64_t t1 = bars[end - 1].open_time_ms;
        const std::int64_t tl = bars.back().open_time_ms;
        for (const auto& r : panel.overlay_rounds) {
          if (r.coin != panel.coin || !r.opened_at_ms) continue;
          // Times are unsigned in the round and signed in the bars, so they are capped before the
          // cast to keep a huge value from turning negative.
          const std::int64_t e = static_cast<std::int64_t>(std::min<std::uint64_t>(*r.opened_at_ms, INT64_MAX));
          const std::int64_t x =
              r.closed_at_ms ? static_cast<std::int64_t>(std::min<std::uint64_t>(*r.closed_at_ms, INT64_MAX)) : tl;
          // The round was opened left of the window and still ran at its left edge. A round
          // without a closing time counts as running up to the last bar. One match is enough, so
          // the note appears once.
          if (e <= t1 && e < t0 && x >= t0) {
            text += " · " + t("kline_round_before_range");
            break;
          }
        }
      }
    }
  }
  if (text.empty()) return std::nullopt;
  return StatusLine{std::move(text), static_cast<std::uint8_t>(panel.stream_state + 1)};
}

std::uint32_t view_decimals(const KlinePanel& panel) {
  const auto& bars = panel.shown();
  const auto& m = panel.market;
  if (bars.empty()) {
    const std::uint32_t limit = m.spot ? 8 : 6;
    // Without a price the decimals come from the size decimals alone: 6 - 2 = 4 off spot, 8 - 2 =
    // 6 on spot. The comparison keeps the unsigned subtraction from wrapping.
    return limit > m.sz_decimals ? limit - m.sz_decimals : 0;
  }
  const auto h = panel.hovered_bar;
  // A hovered index that no longer fits the bars falls back to the last close.
  const double close = h && *h < bars.size() ? bars[*h].close : bars.back().close;
  return self_tick_lot::display_decimals(m.sz_decimals, m.spot, close);
}

std::vector<LegendEntry> ma_legend(const KlinePanel& panel, const kline_indicators::IndicatorSet& set,
                                   std::uint32_t decimals) {
  const std::size_t n = panel.shown().size();
  const std::size_t j = panel.hovered_bar ? *panel.hovered_bar : (n > 0 ? n - 1 : 0);
  static constexpr Role kRoles[] = {Role::Series1, Role::Series2, Role::Series3, Role::SoftText};
  std::vector<LegendEntry> out;
  // Four is the number of roles above. Each slot handled yields an entry, even when hidden or
  // without a value, so entry i stays slot i.
  for (std::size_t i = 0; i < 4 && i < panel.ma_slots.size(); ++i) {
    const auto& slot = panel.ma_slots[i];
    const auto& series = set.ma[i];
    // Guards against a series shorter than the bars and against non-finite values; the label then
    // shows the period alone.
    const bool value = j < series.size() && std::isfinite(series[j]);
    std::string text = "MA(" + std::to_string(slot.period) + ")";
    if (slot.visible && value) text += " " + self_tick_lot::format_dp(decimals, series[j]);
    out.push_back({std::move(text), kRoles[i], !slot.visible});
  }
  return out;
}

// Expects compare_series to be set whenever compare_coin is. The comparison starts at the leftmost
// visible bar, so the figure changes as the chart is scrolled.
std::string compare_label(const KlinePanel& panel) {
  if (!panel.compare_coin) return {};
  const auto& bars = panel.shown();
  const std::size_t n = bars.size();
  std::vector<std::int64_t> times(n);
  std::vector<double> closes(n);
  for (std::size_t i = 0; i < n; ++i) {
    times[i] = bars[i].open_time_ms;
    closes[i] = bars[i].close;
  }
  const std::size_t start =
      n == 0 ? 0
             : static_cast<std::size_t>(std::floor(
                   std::isnan(panel.scroll_x) ? 0.0f : std::clamp(panel.scroll_x, 0.0f, static_cast<float>(n - 1))));
  std::optional<double> diff;
  if (auto r = kline_compare::compare(times, closes, *panel.compare_series, start)) {
    // Walks back from the newest bar to the last one where both sides have a value. The decrement
    // sits in the test so that the unsigned index stops cleanly at 0. Values 3.5 and 1.25 read
    // "+2.25%".
    for (std::size_t i = std::min(r->main.size(), r->other.size()); i-- > 0;) {
      if (r->main[i] && r->other[i]) {
        diff = *r->main[i] - *r->other[i];
        break;
      }
    }
  }
  if (!diff) return "vs " + *panel.compare_coin + "  无重叠区间";
  return "vs " + *panel.compare_coin + "  " + fmt("%+.2f", *diff) + "%";
}

// No label when bubbles are off. Otherwise it names the threshold and the local time of day of the
// oldest large trade, with separate texts for no threshold yet and no trades yet.
std::optional<std::string> large_trade_label(const KlinePanel& panel, std::int64_t offset_s) {
  if (!panel.show_bubbles) return std::nullopt;
  const auto th = panel.tape.large_threshold();
  if (!th) return std::string("大单 · 样本不足");
  std::string amount;
  if (*th >= 1'000'000)
    amount = fmt("%.2fM", *th / 1'000'000);
  else if (*th >= 1'000)
    amount = fmt("%.1fK", *th / 1'000);
  else
    amount = fmt("%.0f", *th);
  if (panel.tape.large_trades.empty()) return "大单 ≥ $" + amount + " · 暂无";
  std::int64_t oldest = panel.tape.large_trades.front().time;
  // Takes the minimum over the whole list, so the result does not depend on the order of the
  // trades.
  for (const auto& lt : panel.tape.large_trades) oldest = std::min(oldest, lt.time);
  std::int64_t s = oldest / 1000;
  // Division truncates toward zero; this makes it a floor, so -1500 ms becomes -2 s, not -1 s.
  if (oldest % 1000 < 0) --s;
  // The double modulo keeps the time of day within 0 to 86,399 even for a negative sum: -3,600
  // becomes 82,800, shown as 23:00:00.
  s = ((s + offset_s) % 86'400 + 86'400) % 86'400;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                static_cast<int>(s % 60));
  return "大单 ≥ $" + amount + " · 自 " + buf + " 起";
}

// ---- toolbar ---------------------------------------------------------------------------------

namespace {

// The member pointer lets one table both read a flag for drawing and flip it on a click.
struct Toggle {
  const char* id;
  const char* label;
  bool KlinePanel::*flag;
  Role role;
};
constexpr Toggle kToggles[] = {
    {"kline-td-toggle", "TD", &KlinePanel::show_td, Role::Gold},
    {"kline-vp-toggle", "VP", &KlinePanel::show_vp, Role::Gold},
    {"kline-tpo-toggle", "TPO", &KlinePanel::show_tpo, Role::Accent},
    {"kline-vwap-toggle", "VWAP", &KlinePanel::show_vwap, Role::Vwap},
    {"kline-sessions-toggle", "SESS", &KlinePanel::show_sessions, Role::Accent},
    {"kline-bubbles-toggle", "大单", &KlinePanel::show_bubbles, Role::Gold},
    {"kline-stats-toggle", "STATS", &KlinePanel::show_stats, Role::Gold},
};
constexpr std::string_view kIntervalPrefix = "kline-interval-";

// VWAP is offered only on bars shorter than a day; a 1h chart has it, a daily one does not.
bool vwap_available(const KlinePanel& panel) { return kline_data::interval_ms(panel.interval) < 86'400'000; }

}  // namespace

std::vector<ToolbarButton> toolbar(const KlinePanel& panel) {
  std::vector<ToolbarButton> out;
  for (std::size_t i = 0; i < std::size(kIntervals); ++i)
    out.push_back({std::string(kIntervalPrefix) + std::to_string(i), std::string(kIntervals[i]),
                   panel.interval == kIntervals[i], Role::Text});
  static constexpr const char* kStyles[] = {"蜡烛", "~平均足", "线", "面积"};
  out.push_back({"kline-style", kStyles[panel.style % 4], panel.style % 4 != 0, Role::Gold});
  if (panel.compare_coin)
    out.push_back({"kline-compare-toggle", "vs " + *panel.compare_coin, true, Role::Accent});
  else
    out.push_back({"kline-compare-toggle", t("kline_compare"), false, Role::Accent});
  for (const auto& tg : kToggles) {
    ToolbarButton b{tg.id, tg.label, panel.*tg.flag, tg.role};
    // The stored flag is left as it is, so VWAP shows as active again once a shorter interval is
    // chosen.
    if (tg.flag == &KlinePanel::show_vwap && !vwap_available(panel)) {
      b.enabled = false;
      b.active = false;
    }
    out.push_back(std::move(b));
  }
  ToolbarButton privacy{"kline-privacy-toggle", t("kline_privacy"), panel.privacy, Role::Gold};
  privacy.visible = !panel.rays->empty();
  out.push_back(std::move(privacy));
  return out;
}

// Returns true only when the click changed something. Unknown ids, the interval already in use and
// VWAP where it is unavailable return false.
bool toolbar_click(KlinePanel& panel, std::string_view id) {
  if (id.starts_with(kIntervalPrefix)) {
    const auto rest = id.substr(kIntervalPrefix.size());
    std::size_t i = 0;
    for (const char c : rest) {
      if (c < '0' || c > '9') return false;
      i = i * 10 + static_cast<std::size_t>(c - '0');
    }
    // A bare prefix passes the digit loop with i at 0, so without the empty test it would select
    // the first interval.
    if (rest.empty() || i >= std::size(kIntervals)) return false;
    if (panel.interval == kIntervals[i]) return false;
    panel.set_interval(kIntervals[i]);
    return true;
  }
  if (id == "kline-style") {
    panel.style = static_cast<std::uint8_t>((panel.style + 1) % 4);
    panel.price_range.reset();
    return true;
  }
  if (id == "kline-compare-toggle") {
    panel.cycle_compare();
    return true;
  }
  if (id == "kline-privacy-toggle") {
    panel.privacy = !panel.privacy;
    // Runs after the flag flips, so a rebuild that reads it sees the new value.
    panel.rebuild_rays();
    return true;
  }
  for (const auto& tg : kToggles) {
    if (id != tg.id) continue;
    if (tg.flag == &KlinePanel::show_vwap && !vwap_available(panel)) return false;
    panel.*tg.flag = !(panel.*tg.flag);
    return true;
  }
  return false;
}

// ---- rail and replay -----------------------------------------------------------------------

std::string rail_id(kline_draw::Tool tool) { return "kline-tool-" + std::string(kline_draw::text_key(tool)); }

std::string_view speed_name(std::uint8_t speed) {
  static constexpr std::string_view kNames[] = {"0.5×", "1×", "2×", "4×", "10×"};
  return kNames[speed % 5];
}

// True without a replay too, and for an empty candle list. With 100 candles the end is cursor 99.
bool replay_at_end(const KlinePanel& panel) {
  return !panel.replay || panel.replay->cursor + 1 >= panel.candles->size();
}

std::string replay_position(const KlinePanel& panel) {
  if (replay_at_end(panel)) return t("kline_replay_at_end");
  const auto& bars = panel.shown();
  if (bars.empty()) return {};
  using namespace std::chrono;
  // Shifts the bar time by a fixed eight hours, whatever the machine's time zone.
  const std::int64_t s = bars.back().open_time_ms / 1000 + 28'800;
  // Floors the day for times before the epoch: s = -1 gives day -1 and second 86,399 of it, so the
  // clock part never goes negative.
  const std::int64_t days = s >= 0 ? s / 86'400 : (s - 86'399) / 86'400;
  const std::int64_t sod = s - days * 86'400;
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d/%02u/%02u %02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(sod / 3600),
                static_cast<int>(sod / 60 % 60));
  return buf;
}

double replay_fill(const KlinePanel& panel) {
  const std::size_t n = panel.candles->size();
  // A full strip stands for no replay, and the size test also prevents a division by zero.
  // Otherwise cursor 25 of 101 candles gives 0.25.
  if (!panel.replay || n < 2) return 1;
  return std::min(static_cast<double>(panel.replay->cursor) / static_cast<double>(n - 1), 1.0);
}

}  // namespace quillmarch::kline_widget
