#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include <hl_candle_snapshot/interval.hpp>
#include <quillmarch/coverage.hpp>
#include <quillmarch/footprint_data.hpp>
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_panel.hpp>
#include <quillmarch/layout.hpp>
#include <self_tick_lot/format.hpp>

namespace quillmarch::kline_panel {

namespace {

// Smallest change of a float view value that counts as a change.
constexpr float kFloatEps = 1.1920929e-7f;

// Float to integer conversions saturate: NaN gives 0, out of range gives the nearest end.
std::int64_t sat_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547748e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::size_t sat_size(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1.8446744073709552e19) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

// clamp that turns NaN into the low end.
float clampf(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

float plot_width_of(float canvas_width) { return std::max(canvas_width - kPlotInset, 1.0f); }

// The bars across for a series of n bars: between min(n, 6) and n, at least 1.
float bars_across(float visible, std::size_t n) {
  const float lo = static_cast<float>(std::min<std::size_t>(n, 6));
  const float c = std::isnan(visible) ? 1.0f : std::clamp(visible, lo, static_cast<float>(n));
  return std::max(c, 1.0f);
}

}  // namespace

template <class F>
auto KlinePanel::weakly(F fn) const {
  return [weak = std::weak_ptr<KlinePanel*>(alive_), fn = std::move(fn)](auto&&... args) {
    if (auto self = weak.lock()) fn(**self, std::forward<decltype(args)>(args)...);
  };
}

KlinePanel::KlinePanel(ChartHost& host, ChartFeeds& feeds, ChartStores& stores, std::string coin_,
                       std::string interval_)
    : coin(std::move(coin_)),
      interval(std::move(interval_)),
      host_(host),
      feeds_(feeds),
      stores_(stores),
      alive_(std::make_shared<KlinePanel*>(this)) {
  interval_ms = static_cast<std::int64_t>(kline_data::interval_ms(interval));
  market.coin = coin;
  status = t("kline_status_loading");
  for (const auto& p : layout::default_panes())
    if (auto kind = kline_layout::parse_str(p.kind)) panes.push_back({*kind, p.ratio, p.expanded});
  mark_price = feeds_.mark_price(coin);
  drawings = stores_.load_drawings(coin);
  series_coin = coin;
  oi_coin = coin;
  load_stores(host_.wall_ms());

  feeds_.ensure_registry_feed();
  start_stream();
  start_book_stream();
  start_market_registry_watch();
  start_cvd_stream();
  start_oi_stream();
  oi_timer = host_.start_timer(kOiTimerMs, weakly([](KlinePanel& p) { p.oi_tick(); }));
  start_ray_streams();
  store_timer = host_.start_timer(kStoreTimerMs, weakly([](KlinePanel& p) { p.store_tick(); }));
}

KlinePanel::~KlinePanel() {
  // Saves run in the background and copy what they write, so the stores can go with the panel.
  stores_.save_cvd(series_coin, cvd);
  stores_.save_tape(series_coin, tape);
  stores_.save_liquidity(series_coin, liquidity);
  stores_.save_oi(oi_coin, oi);
}

void KlinePanel::load_stores(std::int64_t now) {
  cvd = stores_.load_cvd(series_coin, now);
  tape = stores_.load_tape(series_coin, now);
  liquidity = stores_.load_liquidity(series_coin);
  oi = stores_.load_oi(oi_coin);
}

void KlinePanel::sync_discrete_view() {
  const std::size_t n = shown().size();
  const float x = std::isnan(scroll_x) ? 0.0f : scroll_x;
  const float last = n > 0 ? static_cast<float>(n - 1) : 0.0f;
  float count = 1;
  first_visible = 0;
  if (n > 0) {
    count = bars_across(visible_bars, n);
    first_visible = sat_size(std::floor(std::clamp(x, 0.0f, last)));
  }
  scroll_x = std::clamp(x, 0.0f, last);
  visible_bars = count;
  visible_count = std::max<std::size_t>(sat_size(std::ceil(count)), 1);
  drag_first_visible = std::min(drag_first_visible, n > 0 ? n - 1 : 0);
  drag_scroll_x = clampf(drag_scroll_x, 0, last);
}

float KlinePanel::latest_position(float count) const {
  const std::size_t n = shown().size();
  if (n == 0) return 0;
  const float c = std::max(std::isnan(count) ? 1.0f : std::min(count, static_cast<float>(n)), 1.0f);
  float start = std::max(static_cast<float>(n) - c, 0.0f);
  if (c > 6) start += std::min(c / 2, 8.0f);
  return start;
}

void KlinePanel::pin_to_latest() {
  scroll_x = latest_position(visible_bars);
  sync_discrete_view();
}

bool KlinePanel::zoom_x_at(float w, float plot_x, float factor) {
  const std::size_t n = shown().size();
  if (n == 0 || !std::isfinite(factor) || factor <= 0) return false;
  const float fn = static_cast<float>(n);
  const float c = clampf(visible_bars, 1, fn);
  const float c1 = std::max(c, 1.0f);
  const float next = std::clamp(factor * c1, static_cast<float>(std::min<std::size_t>(n, 6)), fn);
  if (std::abs(next - c) < 1e-4f) return false;
  const float start = clampf(scroll_x, 0, fn - 1);
  float new_start = 0;
  if (plot_x > w || w <= 0 || plot_x < 0 || std::isnan(plot_x)) {
    new_start = start + c / 2 - next / 2;
  } else {
    const float f = std::clamp(plot_x / w, 0.0f, 1.0f);
    new_start = start + f * c1 - f * std::max(next, 1.0f);
  }
  const bool was_following = follow_latest;
  visible_bars = next;
  scroll_x = clampf(new_start, 0, fn - 1);
  sync_discrete_view();
  follow_latest = was_following && std::abs(scroll_x - latest_position(visible_bars)) <= 1.0f;
  return true;
}

void KlinePanel::apply_and_queue_scroll_frame(const ScrollInput& in) {
  bool changed = false;
  const std::size_t n = shown().size();
  if (n > 0 && chart_bounds) {
    const Bounds& b = *chart_bounds;
    const float w = plot_width_of(b.width);
    if (in.vertical) {
      const float p = clampf(in.dy / 50, -4, 4);
      if (in.over_axis) {
        const float zoom = std::clamp(price_zoom * std::pow(1.1f, p), 0.1f, 10.0f);
        if (std::abs(zoom - price_zoom) > kFloatEps) {
          price_zoom = zoom;
          changed = true;
        }
      } else {
        changed = zoom_x_at(w, in.position.x - b.x - kPlotLeft, std::pow(0.9f, p));
      }
    } else if (!in.over_axis) {
      const float bar = std::max(w / std::max(visible_bars, 1.0f), 0.01f);
      const float next = clampf(scroll_x - in.dx / bar, 0, static_cast<float>(n - 1));
      if (std::abs(next - scroll_x) > kFloatEps) {
        scroll_x = next;
        follow_latest = false;
        sync_discrete_view();
        changed = true;
      }
    }
  }
  view_dirty = view_dirty || changed;
  pending_pointer = in.position;
  if (!frame_queued) {
    frame_queued = true;
    host_.request_next_frame([weak = std::weak_ptr<KlinePanel*>(alive_)] {
      if (auto self = weak.lock()) (*self)->on_next_frame();
    });
  }
}

void KlinePanel::on_next_frame() {
  frame_queued = false;
  const auto pointer = std::exchange(pending_pointer, std::nullopt);
  if (pointer) {
    hover_point = pointer;
    hovered_bar = hovered_bar_at(pointer->x);
  }
  const bool dirty = std::exchange(view_dirty, false);
  if (dirty && first_visible <= kHistoryPrefetchIndex) fetch_more_history();
  if (dirty || pointer) host_.repaint();
}

bool KlinePanel::set_visible_window_around(std::int64_t from, std::int64_t to) {
  const auto& bars = shown();
  const std::size_t n = bars.size();
  if (n == 0 || from > bars.back().open_time_ms) return false;
  const std::int64_t first_t = bars.front().open_time_ms;
  const std::int64_t last_t = bars.back().open_time_ms;
  const std::int64_t lo = std::max(first_t, from);
  const std::int64_t hi = to < first_t ? lo : std::max(lo, std::min(to, last_t));
  const std::int64_t step = std::max<std::int64_t>(interval_ms, 1);
  // hi - lo stays within the series' own span, so it cannot overflow.
  std::size_t span = 0;
  if (hi >= lo) span = sat_size(std::ceil(static_cast<double>(hi - lo) / static_cast<double>(step)));
  if (span < std::numeric_limits<std::size_t>::max()) ++span;
  const std::size_t count =
      std::min(n, std::max<std::size_t>(24, sat_size(std::ceil(static_cast<double>(span) * 1.44))));

  const auto by_time = [](const KlineBar& b, std::int64_t t) { return b.open_time_ms < t; };
  std::size_t i_lo = static_cast<std::size_t>(std::lower_bound(bars.begin(), bars.end(), lo, by_time) - bars.begin());
  const auto after_hi = std::upper_bound(bars.begin(), bars.end(), hi,
                                         [](std::int64_t t, const KlineBar& b) { return t < b.open_time_ms; });
  std::size_t i_hi = after_hi == bars.begin() ? 0 : static_cast<std::size_t>(after_hi - bars.begin()) - 1;
  i_lo = std::min(i_lo, n - 1);
  i_hi = std::min(i_hi, n - 1);
  const std::size_t centre = (i_lo + i_hi) / 2;
  std::size_t start = centre > count / 2 ? centre - count / 2 : 0;
  const std::size_t cap = (n > count ? n - count : 0) + (n < 7 ? 0 : std::min<std::size_t>(count / 2, 8));
  start = std::min(start, cap);

  visible_count = count;
  first_visible = start;
  visible_bars = static_cast<float>(count);
  scroll_x = static_cast<float>(start);
  sync_discrete_view();
  follow_latest = false;
  price_offset = 0;
  price_zoom = 1;
  price_range.reset();
  history_target_ms.reset();
  return true;
}

std::optional<ChartAxes> KlinePanel::axes(const Bounds& bounds) const {
  const auto& bars = shown();
  const std::size_t n = bars.size();
  if (!price_range || n == 0) return std::nullopt;
  const float c = bars_across(visible_bars, n);
  const float x = clampf(scroll_x, 0, static_cast<float>(n - 1));
  const std::size_t first = std::min(sat_size(std::floor(x)), n - 1);
  ChartAxes a;
  a.first_bar_time = bars[first].open_time_ms;
  a.interval_ms = interval_ms;
  a.first_bar_frac = std::clamp(static_cast<double>(x) - static_cast<double>(first), 0.0, 0.999999);
  const auto layout = kline_layout::compute(panes, bounds.height);
  a.pane_top = static_cast<float>(layout.price_top);
  a.pane_height = std::max(static_cast<float>(layout.price_height), 1.0f);
  a.price_span = std::max((price_range->high - price_range->low) / price_zoom, 1e-9);
  a.top_price = (price_range->low + price_range->high) / 2 + price_offset + a.price_span / 2;
  a.plot_width = plot_width_of(bounds.width);
  a.bar_width = a.plot_width / c;
  a.bar_origin_x = kPlotLeft;
  a.plot_left = kPlotLeft;
  return a;
}

std::optional<std::pair<std::int64_t, double>> KlinePanel::anchor_at(const Bounds& bounds, float x, float y) const {
  const auto a = axes(bounds);
  if (!a) return std::nullopt;
  const double bars_in = a->first_bar_frac + (static_cast<double>(x) - bounds.x - kPlotLeft) / a->bar_width - 0.5;
  const std::int64_t offset = sat_i64(std::round(bars_in * static_cast<double>(a->interval_ms)));
  const double price =
      a->top_price - a->price_span * ((static_cast<double>(y) - bounds.y - a->pane_top) / a->pane_height);
  return std::pair{sat_add(a->first_bar_time, offset), price};
}

std::optional<double> KlinePanel::price_at_canvas_y(float y) const {
  if (!chart_bounds || !price_range || !std::isfinite(price_range->low) || !std::isfinite(price_range->high))
    return std::nullopt;
  const auto layout = kline_layout::compute(panes, chart_bounds->height);
  const double top = layout.price_top;
  const double height = std::max(layout.price_height, 1.0);
  if (!(y >= top && y <= top + height)) return std::nullopt;
  const double span = std::max((price_range->high - price_range->low) / price_zoom, 1e-9);
  const double top_price = (price_range->low + price_range->high) / 2 + price_offset + span / 2;
  const double price = top_price - span * ((y - top) / height);
  const auto& bars = shown();
  std::uint32_t d = 0;
  if (!bars.empty()) {
    const double close = hovered_bar && *hovered_bar < bars.size() ? bars[*hovered_bar].close : bars.back().close;
    d = self_tick_lot::display_decimals(market.sz_decimals, market.spot, close);
  } else {
    d = price_decimals();
  }
  const double scale = std::pow(10.0, static_cast<double>(d));
  const double rounded = std::round(price * scale) / scale;
  if (!std::isfinite(rounded) || rounded <= 0) return std::nullopt;
  return rounded;
}

std::optional<std::size_t> KlinePanel::hovered_bar_at(float x) const {
  const std::size_t n = shown().size();
  if (!chart_bounds || n == 0) return std::nullopt;
  const float c = bars_across(visible_bars, n);
  const float sx = clampf(scroll_x, 0, static_cast<float>(n - 1));
  const std::size_t first = std::min(sat_size(std::floor(sx)), n - 1);
  const double frac = std::clamp(static_cast<double>(sx) - static_cast<double>(first), 0.0, 0.999999);
  const std::size_t end = std::min(n, first + std::max<std::size_t>(sat_size(std::ceil(frac + c)), 1));
  const double b = plot_width_of(chart_bounds->width) / c;
  const double k = std::floor(frac + (static_cast<double>(x) - chart_bounds->x - kPlotLeft) / b);
  if (!(k >= 0)) return std::nullopt;
  const std::size_t idx = first + sat_size(k);
  if (idx < first || idx >= end) return std::nullopt;
  return idx;
}

void KlinePanel::fit_all_panes() {
  for (auto& p : panes) p.ratio = kline_layout::default_ratio(p.kind);
  host_.repaint();
}

void KlinePanel::reset_view() {
  price_offset = 0;
  price_range.reset();
  visible_count = 180;
  visible_bars = kDefaultVisibleBars;
  price_zoom = 1;
  follow_latest = true;
  view_dirty = false;
  pending_pointer.reset();
  scroll_axis_lock.reset();
  scroll_x = latest_position(std::min(static_cast<float>(shown().size()), kDefaultVisibleBars));
  sync_discrete_view();
  host_.repaint();
}

void KlinePanel::auto_fit_price() {
  price_range.reset();
  price_zoom = 1;
  price_offset = 0;
  host_.repaint();
}

void KlinePanel::rebuild_replay_bars() {
  if (!replay) {
    replay_bars.reset();
    return;
  }
  const std::size_t c = std::min(candles->size(), replay->cursor + 1);
  replay_bars = std::make_shared<const std::vector<KlineBar>>(candles->begin(), candles->begin() + c);
}

void KlinePanel::repin_replay_view() {
  price_range.reset();
  scroll_x = latest_position(visible_bars);
  sync_discrete_view();
}

void KlinePanel::enter_replay(std::size_t index) {
  const std::size_t n = candles->size();
  if (n == 0) return;
  // Steps are timed on the monotonic clock so that a wall clock set back cannot stall playback.
  replay = ReplayState{std::min(std::max(index, kReplayMinCursor), n - 1), host_.monotonic_ms(), 1, false};
  rebuild_replay_bars();
  repin_replay_view();
  replay_task = host_.start_timer(kReplayTickMs, [weak = std::weak_ptr<KlinePanel*>(alive_)] {
    if (auto self = weak.lock()) (*self)->replay_tick();
  });
  host_.repaint();
}

void KlinePanel::replay_tick() {
  if (!replay) {
    replay_task.reset();
    return;
  }
  if (!replay->playing) return;
  const std::size_t n = candles->size();
  if (replay->cursor + 1 >= n) {
    replay->playing = false;
    return;
  }
  const std::int64_t now = host_.monotonic_ms();
  const std::int64_t step = kReplayStepMs[std::min<std::size_t>(replay->speed, std::size(kReplayStepMs) - 1)];
  if (now - replay->last_step_ms < step) return;
  replay->last_step_ms = now;
  replay->cursor += 1;
  if (replay->cursor + 1 >= n) replay->playing = false;
  rebuild_replay_bars();
  repin_replay_view();
  host_.repaint();
}

void KlinePanel::exit_replay() {
  replay.reset();
  replay_bars.reset();
  replay_task.reset();
  price_range.reset();
  follow_latest = true;
  scroll_x = latest_position(visible_bars);
  sync_discrete_view();
  host_.repaint();
}

void KlinePanel::fetch_more_history() {
  if (history_loading || history_exhausted || candles->empty()) return;
  const std::int64_t end = oldest_history_ms.value_or(candles->front().open_time_ms);
  if (end == 0) {
    history_exhausted = true;
    return;
  }
  history_loading = true;
  history_task =
      feeds_.fetch_history(coin, interval, sat_add(end, -1),
                           [weak = std::weak_ptr<KlinePanel*>(alive_), c = coin, i = interval](HistoryResult result) {
                             if (auto self = weak.lock()) (*self)->apply_history(c, i, std::move(result));
                           });
}

void KlinePanel::apply_history(std::string_view page_coin, std::string_view page_interval, HistoryResult result) {
  history_loading = false;
  if (page_coin != coin || page_interval != interval) return;
  if (!result) {
    host_.repaint();  // paging is not exhausted: a later scroll tries again
    return;
  }
  oldest_history_ms = result->start_ms;
  history_exhausted = result->start_ms == 0;
  if (!result->bars.empty()) {
    empty_pages = 0;
    const std::size_t k = kline_data::prepend_history(own_candles(), result->bars);
    if (k > 0) {
      const auto shift = [k](std::size_t i) {
        return i > std::numeric_limits<std::size_t>::max() - k ? std::numeric_limits<std::size_t>::max() : i + k;
      };
      first_visible = shift(first_visible);
      drag_first_visible = shift(drag_first_visible);
      if (hovered_bar) hovered_bar = shift(*hovered_bar);
      if (replay) replay->cursor = shift(replay->cursor);
      scroll_x += static_cast<float>(k);
      drag_scroll_x += static_cast<float>(k);
    }
    rebuild_replay_bars();
    sync_discrete_view();
  } else {
    if (empty_pages < std::numeric_limits<std::uint32_t>::max()) ++empty_pages;
    if (history_target_ms)
      history_exhausted = history_exhausted || (empty_pages > 2 && *history_target_ms >= result->start_ms);
    else
      history_exhausted = history_exhausted || empty_pages >= 3;
  }
  retry_smart_money_focus();
  host_.repaint();
}

std::vector<KlineBar>& KlinePanel::own_candles() {
  if (candles.get() != owned_ || candles.use_count() != 1) {
    auto copy = std::make_shared<std::vector<KlineBar>>(*candles);
    owned_ = copy.get();
    candles = std::move(copy);
  }
  // The list was made non-const by the panel and no one else holds it.
  return const_cast<std::vector<KlineBar>&>(*candles);
}

void KlinePanel::set_live_status() {
  stream_state = 1;
  status = t("kline_status_ok");
}

void KlinePanel::apply(std::string_view msg_coin, std::string_view msg_interval, CandleMsg msg) {
  if (msg_coin != coin || msg_interval != interval) return;
  if (auto* snap = std::get_if<CandleSnapshot>(&msg)) {
    if (candles->empty()) {
      auto fresh = std::make_shared<std::vector<KlineBar>>(std::move(snap->bars));
      owned_ = fresh.get();
      candles = std::move(fresh);
      oldest_history_ms = snap->start_ms;
      empty_pages = 0;
      history_exhausted = snap->start_ms == 0;
    } else {
      if (!snap->bars.empty()) kline_data::merge_snapshot(own_candles(), snap->bars);
      oldest_history_ms = std::min(oldest_history_ms.value_or(snap->start_ms), snap->start_ms);
    }
    if (replay) {
      if (candles->empty())
        replay.reset(), replay_task.reset();
      else
        replay->cursor = std::min(replay->cursor, candles->size() - 1);
    }
    rebuild_replay_bars();
    if (follow_latest) {
      pin_to_latest();
    } else {
      const float last = shown().empty() ? 0.0f : static_cast<float>(shown().size() - 1);
      scroll_x = clampf(scroll_x, 0, last);
      drag_scroll_x = clampf(drag_scroll_x, 0, last);
      sync_discrete_view();
    }
    set_live_status();
  } else if (auto* upd = std::get_if<CandleUpdate>(&msg)) {
    const std::optional<double> before = candles->empty() ? std::nullopt : std::optional<double>(candles->back().close);
    kline_data::merge_update(own_candles(), upd->bars);
    rebuild_replay_bars();
    if (before) prev_last_close = before;
    if (follow_latest && !replay) pin_to_latest();
    set_live_status();
  } else if (std::holds_alternative<CandleConnected>(msg)) {
    const std::string ok = t("kline_status_ok");
    if (stream_state == 1 && status == ok) return;
    stream_state = 1;
    status = ok;
  } else if (auto* failed = std::get_if<CandleFailed>(&msg)) {
    stream_state = 2;
    status = t("kline_status_err", {{"e", failed->text}});
  }
  retry_smart_money_focus();
  host_.repaint();
}

void KlinePanel::cycle_compare() {
  static constexpr std::string_view kReferences[] = {"BTC", "ETH", "SOL", "HYPE"};
  std::vector<std::string_view> candidates;
  for (auto r : kReferences)
    if (r != coin) candidates.push_back(r);
  std::optional<std::string> next;
  if (!compare_coin) {
    next = std::string(candidates.front());
  } else if (auto it = std::find(candidates.begin(), candidates.end(), *compare_coin); it != candidates.end()) {
    if (++it != candidates.end()) next = std::string(*it);
  }
  compare_coin = std::move(next);
  compare_series = std::make_shared<const std::map<std::int64_t, double>>();
  compare_task.reset();
  if (compare_coin) fetch_compare();
  host_.repaint();
}

void KlinePanel::fetch_compare() {
  if (!compare_coin) return;
  compare_task = feeds_.fetch_history(
      *compare_coin, interval, host_.wall_ms(),
      [weak = std::weak_ptr<KlinePanel*>(alive_), c = *compare_coin, i = interval](HistoryResult result) {
        auto self = weak.lock();
        if (!self || !result) return;
        KlinePanel& p = **self;
        if (p.compare_coin != c || p.interval != i) return;
        auto series = std::make_shared<std::map<std::int64_t, double>>();
        for (const auto& b : result->bars) (*series)[b.open_time_ms] = b.close;
        p.compare_series = std::move(series);
        p.host_.repaint();
      });
}

std::uint32_t KlinePanel::price_decimals() const {
  const std::uint32_t max = market.spot ? 8 : 6;
  return market.sz_decimals < max ? max - market.sz_decimals : 0;
}

// ---- market, interval and candle feed ----------------------------------------------------------

void KlinePanel::start_stream() {
  candle_task =
      feeds_.candles(coin, interval, weakly([](KlinePanel& p, std::string_view c, std::string_view i, CandleMsg msg) {
                       p.apply(c, i, std::move(msg));
                     }));
}

void KlinePanel::set_market(const orderbook_data::MarketSel& selection) {
  if (selection.coin == coin) {
    mark_price = feeds_.mark_price(coin);
    market = selection;
    invalidate_smart_money_visuals();
    host_.repaint();
    return;
  }
  coin = selection.coin;
  market = selection;
  mark_price = feeds_.mark_price(coin);
  display_name.reset();
  funding_rate.reset();
  drawings = stores_.load_drawings(coin);
  if (compare_coin == coin) compare_coin.reset();
  reset_candles();
  start_book_stream();

  // The stores are written under the coin they were collected for before the new coin's load.
  const std::int64_t now = host_.wall_ms();
  stores_.save_cvd(series_coin, cvd);
  cvd = stores_.load_cvd(coin, now);
  stores_.save_tape(series_coin, tape);
  stores_.save_liquidity(series_coin, liquidity);
  series_coin = coin;
  tape = stores_.load_tape(coin, now);
  liquidity = stores_.load_liquidity(coin);
  last_flow_ms.reset();
  start_cvd_stream();

  stores_.save_oi(oi_coin, oi);
  oi = stores_.load_oi(coin);
  oi_coin = coin;
  oi_live = false;
  start_oi_stream();

  ray_position.reset();
  open_orders.clear();
  rebuild_rays();
}

void KlinePanel::set_interval(std::string_view name) {
  if (name == interval) return;
  interval = std::string(name);
  interval_ms = static_cast<std::int64_t>(kline_data::interval_ms(interval));
  reset_candles();
}

void KlinePanel::reset_candles() {
  candles = std::make_shared<const std::vector<KlineBar>>();
  owned_ = nullptr;
  replay.reset();
  replay_bars.reset();
  replay_task.reset();

  first_visible = 0;
  visible_count = 180;
  scroll_x = 0;
  visible_bars = kDefaultVisibleBars;
  price_range.reset();
  price_zoom = 1;
  price_offset = 0;
  follow_latest = true;
  hovered_bar.reset();
  pending_pointer.reset();
  view_dirty = false;
  scroll_axis_lock.reset();

  oldest_history_ms.reset();
  history_target_ms.reset();
  empty_pages = 0;
  history_loading = false;
  history_exhausted = false;
  prev_last_close.reset();
  history_task.reset();

  compare_series = std::make_shared<const std::map<std::int64_t, double>>();
  fetch_compare();

  stream_state = 0;
  status = t("kline_status_loading");
  start_stream();
  host_.repaint();
}

void KlinePanel::refresh() {
  stream_state = 0;
  status = t("kline_status_loading");
  history_loading = false;
  start_stream();
  start_book_stream();
  host_.repaint();
}

vorn_mcp::ui_control::UiPanelRuntimeState KlinePanel::mcp_runtime_state() const {
  vorn_mcp::ui_control::UiPanelRuntimeState s;
  s.phase = static_cast<vorn_mcp::ui_control::UiRuntimePhase>(std::min<int>(stream_state, 2) + 1);
  s.status = status;
  s.coin = coin;
  s.interval = interval;
  s.address = smart_money_address;
  s.item_count = candles->size();
  return s;
}

// ---- side feeds ----------------------------------------------------------------------------

void KlinePanel::start_book_stream() {
  book_task = feeds_.book(
      coin, weakly([](KlinePanel& p, std::string_view c, const orderbook_data::BookResult& m) { p.apply_book(c, m); }));
}

void KlinePanel::apply_book(std::string_view book_coin, const orderbook_data::BookResult& msg) {
  const auto* book = std::get_if<hl_wss_l2book::WsBook>(&msg);
  if (book_coin != coin || book == nullptr) return;
  auto view = orderbook_data::map_book(*book, kBookLevels);
  // A level that cannot count (price or size not a positive finite number) stays in the lists
  // the painter draws but adds nothing to the sums.
  const auto notional = [](const std::vector<std::pair<double, double>>& levels) {
    double sum = 0;
    for (const auto& [price, size] : levels)
      if (std::isfinite(price) && price > 0 && std::isfinite(size) && size > 0) sum += price * size;
    return sum;
  };
  const double bid = notional(view.bids);
  const double ask = notional(view.asks);
  book_bids = std::make_shared<const std::vector<std::pair<double, double>>>(std::move(view.bids));
  book_asks = std::make_shared<const std::vector<std::pair<double, double>>>(std::move(view.asks));
  const std::int64_t now = host_.wall_ms();
  liquidity.ingest(now, bid, ask);
  liquidity.covered.insert(coverage::minute_key(now));
  liquidity.trim();
  last_flow_ms = now;
  host_.repaint();
}

void KlinePanel::start_cvd_stream() {
  trades_task =
      feeds_.trades(coin, weakly([](KlinePanel& p, std::string_view c,
                                    const std::vector<hl_wss_trades::Trade>& trades) { p.apply_trades(c, trades); }));
}

void KlinePanel::apply_trades(std::string_view trades_coin, const std::vector<hl_wss_trades::Trade>& trades) {
  if (trades_coin != coin) return;
  const std::int64_t now = host_.wall_ms();
  for (const auto& raw : trades) {
    if (const auto trade = footprint_data::normalize(raw)) {
      cvd.ingest(*trade);
      tape.ingest(*trade);
    }
  }
  // The minute the store was loaded in holds only part of its trades and is never covered.
  const std::int64_t minute = coverage::minute_key(now);
  if ((!cvd.cutoff_minute || minute > *cvd.cutoff_minute) && cvd.covered.insert(minute).second) {
    cvd.dirty = true;
    cvd.trim();
  }
  if (!tape.cutoff_minute || minute > *tape.cutoff_minute) tape.covered.insert(minute);
  tape.trim();
  last_flow_ms = now;
  if (now - cvd_saved_ms >= kStoreSaveMs) {
    cvd_saved_ms = now;
    stores_.save_cvd(series_coin, cvd);
  }
  host_.repaint();
}

void KlinePanel::start_oi_stream() {
  ctx_task = feeds_.asset_ctx(
      coin, weakly([](KlinePanel& p, std::string_view c, const kline_oi::OiEvent& e) { p.apply_ctx(c, e); }));
}

void KlinePanel::apply_ctx(std::string_view ctx_coin, const kline_oi::OiEvent& event) {
  if (ctx_coin != coin) return;
  if (std::holds_alternative<kline_oi::OiConnected>(event)) {
    oi_live = true;
    return;
  }
  if (std::holds_alternative<kline_oi::OiDisconnected>(event)) {
    oi_live = false;
    return;
  }
  const auto& ctx = std::get<kline_oi::OiCtx>(event);
  oi_live = true;
  if (ctx.funding) funding_rate = ctx.funding;
  if (ctx.open_interest) {
    const std::int64_t now = host_.wall_ms();
    oi.ingest(now, *ctx.open_interest);
    if (now - oi_saved_ms >= kStoreSaveMs) {
      oi_saved_ms = now;
      stores_.save_oi(oi_coin, oi);
    }
  }
  host_.repaint();
}

void KlinePanel::oi_tick() {
  if (!oi_live) return;
  const std::int64_t now = host_.wall_ms();
  oi.heartbeat(now);
  if (now - oi_saved_ms >= kStoreSaveMs) {
    oi_saved_ms = now;
    stores_.save_oi(oi_coin, oi);
  }
}

void KlinePanel::store_tick() {
  const std::int64_t now = host_.wall_ms();
  if (now - flow_saved_ms >= kStoreSaveMs) {
    flow_saved_ms = now;
    stores_.save_tape(series_coin, tape);
    stores_.save_liquidity(series_coin, liquidity);
  }
  host_.repaint();
}

void KlinePanel::start_market_registry_watch() {
  registry_task = feeds_.registry_watch(weakly([](KlinePanel& p) { p.on_registry_changed(); }));
}

void KlinePanel::on_registry_changed() {
  auto mark = feeds_.mark_price(coin);
  auto name = feeds_.display_name(coin);
  bool changed = false;
  if (mark != mark_price) {
    mark_price = mark;
    invalidate_smart_money_visuals();
    changed = true;
  }
  if (name != display_name) {
    display_name = std::move(name);
    changed = true;
  }
  if (changed) host_.repaint();
}

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

void KlinePanel::start_ray_streams() {
  const auto address = feeds_.wallet_address();
  if (!address) {
    positions_task.reset();
    orders_task.reset();
    ray_position.reset();
    open_orders.clear();
    rebuild_rays();
    return;
  }
  positions_task = feeds_.wallet_positions(
      *address,
      weakly([](KlinePanel& p, const std::vector<account_data::PositionRow>& rows) { p.apply_positions(rows); }));
  orders_task = feeds_.wallet_orders(
      *address, weakly([](KlinePanel& p, const std::vector<WalletOrder>& orders) { p.apply_open_orders(orders); }));
}

void KlinePanel::apply_positions(const std::vector<account_data::PositionRow>& rows) {
  ray_position.reset();
  for (const auto& row : rows) {
    if (!ascii_iequal(row.coin, coin)) continue;
    ray_position = kline_rays::RayPosition{row.size, row.entry_px, row.liquidation_px, row.is_long};
    break;
  }
  rebuild_rays();
  host_.repaint();
}

void KlinePanel::apply_open_orders(const std::vector<WalletOrder>& orders) {
  open_orders.clear();
  for (const auto& o : orders)
    if (ascii_iequal(o.coin, coin)) open_orders.push_back({o.price, o.size, o.is_buy});
  rebuild_rays();
  host_.repaint();
}

void KlinePanel::rebuild_rays() {
  rays = std::make_shared<const std::vector<kline_rays::Ray>>(
      kline_rays::build_rays(ray_position, open_orders, privacy, price_decimals()));
}

// ---- settings ------------------------------------------------------------------------------

namespace {

constexpr std::string_view kStyleNames[] = {"candle", "heiken_ashi", "line", "area"};

}  // namespace

void KlinePanel::apply_settings(const layout::KlineSettings& s) {
  show_grid = s.show_grid;
  show_legend = s.show_legend;
  show_draw_rail = s.show_draw_rail;
  show_crosshair = s.show_crosshair;
  show_countdown = s.show_countdown;
  show_rays = s.show_rays;
  show_td = s.td;
  show_vp = s.vp;
  show_tpo = s.tpo;
  show_sessions = s.sessions;
  show_vwap = s.vwap;
  show_bubbles = s.bubbles;
  show_stats = s.stats;

  if (const auto it = std::find(std::begin(kStyleNames), std::end(kStyleNames), s.style); it != std::end(kStyleNames))
    style = static_cast<std::uint8_t>(it - std::begin(kStyleNames));

  ma_slots.resize(4);
  for (std::size_t i = 0; i < std::min<std::size_t>(s.ma.size(), 4); ++i)
    ma_slots[i] = {std::clamp<std::uint64_t>(s.ma[i].period, 1, 1000), s.ma[i].visible};

  std::vector<kline_layout::PaneCfg> next;
  const auto has = [&next](kline_layout::SubPaneKind k) {
    return std::any_of(next.begin(), next.end(), [k](const auto& p) { return p.kind == k; });
  };
  for (const auto& cfg : s.panes) {
    const auto kind = kline_layout::parse_str(cfg.kind);
    if (!kind || has(*kind)) continue;
    // NaN is no ratio at all: it takes the smallest share.
    const double ratio = std::isnan(cfg.ratio) ? 0.05 : std::clamp(cfg.ratio, 0.05, 0.5);
    next.push_back({*kind, ratio, cfg.expanded});
  }
  for (const auto& def : layout::default_panes())
    if (const auto kind = kline_layout::parse_str(def.kind); kind && !has(*kind))
      next.push_back({*kind, def.ratio, def.expanded});
  panes = std::move(next);

  if (hl_candle_snapshot::is_interval(s.interval)) set_interval(s.interval);

  saved_settings = settings_snapshot();
  host_.repaint();
}

layout::KlineSettings KlinePanel::settings_snapshot() const {
  layout::KlineSettings s;
  s.interval = interval;
  s.style = std::string(kStyleNames[std::min<std::size_t>(style, std::size(kStyleNames) - 1)]);
  s.show_grid = show_grid;
  s.show_legend = show_legend;
  s.show_draw_rail = show_draw_rail;
  s.show_crosshair = show_crosshair;
  s.show_countdown = show_countdown;
  s.show_rays = show_rays;
  s.td = show_td;
  s.vp = show_vp;
  s.tpo = show_tpo;
  s.sessions = show_sessions;
  s.vwap = show_vwap;
  s.bubbles = show_bubbles;
  s.stats = show_stats;
  s.ma = ma_slots;
  s.panes.clear();
  for (const auto& p : panes) s.panes.push_back({std::string(kline_layout::name(p.kind)), p.ratio, p.expanded});
  return s;
}

}  // namespace quillmarch::kline_panel
