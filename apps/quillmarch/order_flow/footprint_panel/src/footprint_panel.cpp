/*
 * Keeps the state behind a footprint chart of one coin and timeframe, and updates it from feed
 * messages, history and mouse input. Feed items enter through apply(), which drops those for
 * another coin or timeframe and routes trades and candles to their own methods; the first good
 * candle message after a reset also starts the history backfill. Bars live in a store guarded by a
 * mutex, and new_store() replaces the two together. The host's repaint is called with that mutex
 * released, because the view answers it with snapshot(), which locks the same non-recursive mutex.
 */
#include <algorithm>
#include <cmath>

#include <decimal/decimal.hpp>
#include <quillmarch/footprint_panel.hpp>
#include <quillmarch/i18n.hpp>

namespace quillmarch::footprint_panel {

namespace fd = footprint_data;

// The window reaches one bar further back than kExtraHistoryBars and both ends are clamped at
// zero, so a clock before the epoch gives {0, 0} and not a negative start.
std::pair<std::int64_t, std::int64_t> snapshot_window(Timeframe timeframe, std::int64_t now_ms) {
  const std::int64_t now = std::max<std::int64_t>(now_ms, 0);
  const std::int64_t back = fd::info(timeframe).duration_ms * (kExtraHistoryBars + 1);
  return {std::max<std::int64_t>(now - back, 0), now};
}

std::shared_ptr<FootprintPanel> FootprintPanel::create(std::shared_ptr<FootprintHost> host,
                                                       std::shared_ptr<FootprintSources> sources) {
  // The feed starts here and not in the constructor because weak_from_this() yields a usable
  // pointer only once a shared_ptr owns the panel. The ticker holds the panel weakly too, so the
  // task stored in the panel does not keep it alive.
  auto panel = std::shared_ptr<FootprintPanel>(new FootprintPanel(std::move(host), std::move(sources)));
  panel->start_feed();
  std::weak_ptr<FootprintPanel> weak = panel;
  panel->ticker_task_ = panel->host_->every(kTickerPeriod, [weak] {
    if (auto p = weak.lock()) p->tick();
  });
  return panel;
}

FootprintPanel::FootprintPanel(std::shared_ptr<FootprintHost> host, std::shared_ptr<FootprintSources> sources)
    : host_(std::move(host)), sources_(std::move(sources)) {
  // A placeholder tick of 1.0: the real one depends on the price, so seed() swaps the store once a
  // first price is known.
  new_store(1.0);
  set_loading();
}

void FootprintPanel::new_store(double tick) {
  // A new lock with the new store: a holder of the old one finishes on the old store.
  auto store = std::make_shared<FootprintStore>(fd::FootprintConfig{coin_, tick, kMaxBars, kValueArea, timeframe_});
  store_mutex_ = std::make_shared<std::mutex>();
  store_ = std::move(store);
}

void FootprintPanel::set_loading() {
  kind_ = StatusKind::Loading;
  status_ = t("fp_status_loading");
}

void FootprintPanel::set_live_text() { status_ = coin_ + " · " + t("fp_status_live"); }

// Rebuilds the status in the current language from kind_, error_ and backfilled_. Code that sets a
// status text must keep these three in step, or a language change brings back an outdated message.
void FootprintPanel::retranslate() {
  switch (kind_) {
    case StatusKind::Loading: status_ = t("fp_status_loading"); break;
    case StatusKind::Error: status_ = t("fp_status_err", {{"e", error_}}); break;
    case StatusKind::Live:
      if (backfilled_) {
        const std::string n = std::to_string(*backfilled_);
        status_ = coin_ + " · " + t("fp_status_backfilled", {{"n", n}});
      } else {
        set_live_text();
      }
      break;
  }
  host_->repaint();
}

void FootprintPanel::set_market(const MarketSel& sel) {
  if (sel.coin == coin_) return;
  coin_ = sel.coin;
  reset();
}

void FootprintPanel::set_timeframe(Timeframe timeframe) {
  // The range check comes first because timeframe_ is later handed to fd::info(), and the view
  // makes the value by casting a button index.
  if (static_cast<std::size_t>(timeframe) >= fd::kTimeframeCount || timeframe == timeframe_) return;
  timeframe_ = timeframe;
  reset();
}

void FootprintPanel::reset() {
  new_store(1.0);
  tick_mult_ = 1;
  // Results of a backfill requested before this point carry the old number and are dropped by
  // apply_backfill(), even if the user has since returned to the same coin and timeframe.
  ++generation_;
  seen_revision_ = 0;
  y_override_.reset();
  hover_.reset();
  seeded_ = false;
  dragging_ = false;
  backfill_started_ = false;
  backfill_task_.reset();
  backfilled_.reset();
  set_loading();
  start_feed();
  host_->repaint();
}

// Reconnects the feed but keeps the bars, the tick and the zoom. backfill_started_ stays as it is,
// so history that was already requested is not requested again.
void FootprintPanel::refresh() {
  set_loading();
  start_feed();
  host_->repaint();
}

void FootprintPanel::start_feed() {
  std::weak_ptr<FootprintPanel> weak = weak_from_this();
  // The old feed goes first, so its messages never reach the new one's sink.
  feed_task_.reset();
  feed_task_ = sources_->feed(coin_, timeframe_, [weak](std::vector<FeedItem> items) {
    for (auto& item : items) {
      // Locked anew for each item, so the rest of a batch is abandoned if the panel goes away
      // while the batch is being applied.
      auto p = weak.lock();
      if (!p) return;
      p->apply(item.coin, item.timeframe, std::move(item.msg));
    }
  });
  ++feeds_started_;
}

void FootprintPanel::start_backfill() {
  std::weak_ptr<FootprintPanel> weak = weak_from_this();
  // Copies are captured, not read from the panel on arrival: apply_backfill() compares them with
  // the state at that time to recognise a late answer.
  const std::uint64_t generation = generation_;
  const std::string coin = coin_;
  const Timeframe timeframe = timeframe_;
  backfill_task_ = sources_->backfill(coin, fd::info(timeframe).history_window_ms,
                                      [weak, generation, coin, timeframe](std::optional<BackfillResult> r) {
                                        if (auto p = weak.lock())
                                          p->apply_backfill(generation, coin, timeframe, std::move(r));
                                      });
  ++backfills_started_;
}

void FootprintPanel::apply_backfill(std::uint64_t generation, const std::string& coin, Timeframe timeframe,
                                    std::optional<BackfillResult> result) {
  // A missing or wholly empty result leaves the status as it was. Recorded minutes without trades
  // still go on, since they can change the coverage shown.
  if (!result || (result->trades.empty() && result->minutes.empty())) return;
  if (generation != generation_ || coin != coin_ || timeframe != timeframe_) return;
  std::vector<fd::FootprintTrade> trades;
  trades.reserve(result->trades.size());
  for (const auto& r : result->trades)
    trades.push_back({static_cast<std::uint64_t>(r.tid), r.ts_ms, r.px, r.sz, r.buy});
  std::size_t n = 0;
  {
    std::lock_guard lock(*store_mutex_);
    n = store_->ingest_history(trades, result->now_ms);
    store_->merge_recorded_coverage(std::move(result->minutes));
  }
  if (n > 0) {
    backfilled_ = n;
    const std::string count = std::to_string(n);
    status_ = coin_ + " · " + t("fp_status_backfilled", {{"n", count}});
  }
  host_->repaint();
}

// Steps through 1, 2, 4 and 8; the next call after 8 does a full reset, which reloads the data,
// because merged levels cannot be split again.
void FootprintPanel::cycle_tick_mult() {
  if (tick_mult_ > 7) {
    reset();
    return;
  }
  tick_mult_ *= 2;
  {
    std::lock_guard lock(*store_mutex_);
    store_->tick *= 2;
    for (auto& bar : store_->bars) {
      std::map<std::int64_t, std::array<double, 2>> merged;
      for (const auto& [key, v] : bar.levels) {
        // round(key × 0.5), half away from zero, without the trip through a double.
        const std::int64_t k = key >= 0 ? key / 2 + key % 2 : key / 2 - (-key) % 2;
        // Two neighbouring keys can land in one cell, so volumes are added, not assigned: keys 3
        // and 4 both become 2, and -3 becomes -2. Each side's total in the bar stays the same.
        auto& cell = merged[k];
        cell[0] += v[0];
        cell[1] += v[1];
      }
      bar.levels = std::move(merged);
      // The old point of control and value area refer to the finer levels. Closed bars get them
      // recomputed from the merged ones; open or empty bars just lose them.
      if (bar.finalized && !bar.levels.empty()) {
        bar.finalize(store_->value_area_fraction);
      } else {
        bar.poc.reset();
        bar.value_area.reset();
      }
    }
    ++store_->revision;
  }
  host_->repaint();
}

ViewSnap FootprintPanel::snapshot(std::size_t bar_count) {
  const std::int64_t now = host_->now_ms();
  std::lock_guard lock(*store_mutex_);
  return footprint_layout::build_view_snapshot(*store_, now, bar_count);
}

// Without an override this takes a snapshot and so locks the store: do not call it while holding
// store_mutex_.
std::pair<double, double> FootprintPanel::effective_y_range() {
  if (y_override_) return *y_override_;
  const auto snap = snapshot();
  return {snap.y_min, snap.y_max};
}

// Replaces the store with one whose tick suits the price, discarding what the old one held, so
// callers check seeded_ first. It must run before the caller locks store_mutex_, since new_store()
// replaces that mutex as well.
void FootprintPanel::seed(double price, bool from_candles) {
  const double tick = std::max(footprint_layout::default_tick_size(timeframe_, price), 1e-9);
  new_store(tick);
  seeded_ = true;
  if (from_candles) ++generation_;
}

void FootprintPanel::apply(const std::string& coin, Timeframe timeframe, FeedMsg msg) {
  if (coin != coin_ || timeframe != timeframe_) return;
  const auto error = std::visit(
      [](const auto& m) -> std::optional<std::string> {
        if (m.result) return std::nullopt;
        return m.result.error();
      },
      msg);
  // An error changes the status but not the bars. The next good message brings the panel back to
  // Live.
  if (error) {
    kind_ = StatusKind::Error;
    error_ = *error;
    status_ = t("fp_status_err", {{"e", error_}});
    host_->repaint();
    return;
  }
  if (auto* trades = std::get_if<TradesMsg>(&msg)) {
    apply_trades(*trades->result);
  } else {
    merge_candles(*std::get<CandlesMsg>(msg).result);
  }
}

void FootprintPanel::apply_trades(const std::vector<hl_wss_trades::Trade>& trades) {
  if (!seeded_) {
    // The first trade that normalizes sets the tick, and that same trade is applied again in the
    // loop below, into the new store.
    for (const auto& raw : trades)
      if (const auto n = fd::normalize(raw)) {
        seed(n->price, false);
        break;
      }
  }
  {
    std::lock_guard lock(*store_mutex_);
    for (const auto& raw : trades)
      if (const auto n = fd::normalize(raw)) store_->apply_live(*n);
  }
  // Once the panel is live, new trades cause no repaint here; tick() notices the changed revision,
  // so a busy feed repaints at the ticker's pace.
  if (kind_ != StatusKind::Live) {
    kind_ = StatusKind::Live;
    backfilled_.reset();
    set_live_text();
    host_->repaint();
  }
}

void FootprintPanel::merge_candles(const std::vector<kline_data::KlineBar>& candles) {
  const auto ok = [](double v) { return std::isfinite(v) && v > 0; };
  if (!seeded_) {
    // Searched from the back, so the tick follows the last usable close in the list.
    for (auto it = candles.rbegin(); it != candles.rend(); ++it)
      if (ok(it->close)) {
        seed(it->close, true);
        break;
      }
  }
  const std::int64_t now = host_->now_ms();
  const std::int64_t duration = fd::info(timeframe_).duration_ms;
  std::vector<fd::FootprintBar> candidates;
  for (const auto& c : candles) {
    if (!ok(c.open) || !ok(c.high) || !ok(c.low) || !ok(c.close)) continue;
    // Rounds the open time down to a bar boundary, also below zero. With 60000 ms bars, 125000
    // becomes 120000 and -5000 becomes -60000.
    const std::int64_t rem = c.open_time_ms % duration;
    auto bar = fd::empty_bar(c.open_time_ms - (rem < 0 ? rem + duration : rem), duration);
    bar.finalized = bar.close_ms <= now;
    // A candle still forming has a volume that will grow, so it is taken over only from closed
    // ones.
    if (bar.finalized && std::isfinite(c.volume) && c.volume >= 0) bar.candle_volume = c.volume;
    bar.open = c.open;
    bar.high = c.high;
    bar.low = c.low;
    bar.close = c.close;
    candidates.push_back(std::move(bar));
  }
  // The order matters below: before and after are filled in this order, and bars must stay
  // ascending for lower_bound.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.open_ms < b.open_ms; });
  if (!candidates.empty()) {
    std::lock_guard lock(*store_mutex_);
    auto& bars = store_->bars;
    std::vector<fd::FootprintBar> before, after;
    const bool was_empty = bars.empty();
    for (auto& c : candidates) {
      auto it = std::lower_bound(bars.begin(), bars.end(), c.open_ms,
                                 [](const fd::FootprintBar& b, std::int64_t o) { return b.open_ms < o; });
      if (it != bars.end() && it->open_ms == c.open_ms) {
        // Prices and volume a bar already has win over the candle's; the candle just fills the
        // gaps.
        if (!it->has_prices()) {
          it->open = c.open;
          it->high = c.high;
          it->low = c.low;
          it->close = c.close;
        }
        if (!it->candle_volume) it->candle_volume = c.candle_volume;
        continue;
      }
      // Tested first because front() and back() need a non-empty list. New bars are gathered
      // aside, so bars does not change while the loop searches it.
      if (was_empty)
        after.push_back(std::move(c));
      else if (c.open_ms < bars.front().open_ms)
        before.push_back(std::move(c));
      else if (c.open_ms > bars.back().open_ms)
        after.push_back(std::move(c));
    }
    bars.insert(bars.begin(), std::make_move_iterator(before.begin()), std::make_move_iterator(before.end()));
    for (auto& b : after) bars.push_back(std::move(b));
    store_->drop_front_over_max();
    ++store_->revision;
  }
  kind_ = StatusKind::Live;
  backfilled_.reset();
  set_live_text();
  if (!backfill_started_) {
    // Started after any seeding above, which raises generation_; a request made earlier would
    // carry the old number and have its result dropped.
    backfill_started_ = true;
    start_backfill();
  }
  host_->repaint();
}

void FootprintPanel::tick() {
  bool changed = false;
  {
    std::lock_guard lock(*store_mutex_);
    // Minutes are counted from the epoch, so 125000 ms marks minute 2. While loading or after an
    // error no minute is marked.
    if (kind_ == StatusKind::Live) store_->mark_live_minute(std::max<std::int64_t>(host_->now_ms(), 0) / 60'000);
    if (store_->revision != seen_revision_) {
      seen_revision_ = store_->revision;
      changed = true;
    }
  }
  if (changed) host_->repaint();
}

void FootprintPanel::set_override(std::pair<double, double> range) {
  // A step that gives a range that is not finite keeps the old one.
  if (!std::isfinite(range.first) || !std::isfinite(range.second)) return;
  y_override_ = range;
}

void FootprintPanel::wheel(double delta, float y) {
  if (!bounds_ || delta == 0 || std::isnan(delta)) return;
  const auto [low, high] = effective_y_range();
  const double plot_h = std::max<double>(bounds_->h - 22, 1);
  // The price under the cursor stays in place while the range shrinks or grows around it. With 100
  // to 200 on 400 pixels and the cursor 100 below the top, a is 175, and zooming in gives 111.25
  // to 196.25. The 22 is the height of the time axis, as in the painter.
  const double a = high - std::max(high - low, 1e-12) * ((y - bounds_->y) / plot_h);
  const double f = delta > 0 ? 0.85 : 1.18;
  const double nh = a + f * (high - a), nl = a - f * (a - low);
  // Stops zooming before the range gets too narrow for a double to tell its prices apart. The
  // current range is then stored as the override.
  if (nh - nl < std::max(std::abs(a), 1.0) * 1e-9)
    set_override({low, high});
  else
    set_override({nl, nh});
  host_->repaint();
}

void FootprintPanel::press(float y, bool double_click) {
  if (double_click) {
    y_override_.reset();
    dragging_ = false;
  } else {
    drag_last_y_ = y;
    dragging_ = true;
  }
  host_->repaint();
}

void FootprintPanel::release() {
  dragging_ = false;
  host_->repaint();
}

void FootprintPanel::move(float x, float y) {
  if (dragging_) {
    if (!bounds_) return;
    const auto [low, high] = effective_y_range();
    // Dragging down by 40 of 400 pixels moves a range of 100 to 200 up to 110 to 210, so the price
    // stays under the pointer. The reference point then advances, making each step relative to the
    // last.
    const double shift = static_cast<double>(y - drag_last_y_) / std::max<double>(bounds_->h - 22, 1) * (high - low);
    set_override({low + shift, high + shift});
    drag_last_y_ = y;
  }
  hover_ = std::pair{x, y};
  host_->repaint();
}

void FootprintPanel::leave() {
  hover_.reset();
  dragging_ = false;
  host_->repaint();
}

}  // namespace quillmarch::footprint_panel
