// The market, the interval and the live candle feed.
#include <quillmarch/i18n.hpp>
#include <quillmarch/kline_panel.hpp>

#include "panel_internal.hpp"

namespace quillmarch::kline_panel {

using namespace detail;

// Keeps the panel's candle series in step with the feed and clears what depends on it when the
// market or interval changes. start_stream subscribes for the current coin and interval; its
// messages arrive in apply, which merges bars, rebuilds the replay bars and moves the view.
// set_market and set_interval both end an old series through reset_candles, which also starts the
// new stream, so coin, interval and interval_ms must be set before it runs. refresh reopens the
// candle and book streams but keeps the bars.
void KlinePanel::set_live_status() {
  stream_state = kStreamLive;
  status = t("kline_status_ok");
}

// A message still arriving from an earlier subscription carries the old coin or interval and is
// dropped here, before it can mix with the new series.
void KlinePanel::apply(std::string_view msg_coin, std::string_view msg_interval, CandleMsg msg) {
  if (msg_coin != coin || msg_interval != interval) return;
  if (auto* snap = std::get_if<CandleSnapshot>(&msg)) {
    if (candles->empty()) {
      auto fresh = std::make_shared<std::vector<KlineBar>>(std::move(snap->bars));
      // Taken before the move below, which leaves fresh null; owned_ is the writable pointer to
      // the vector that candles then holds.
      owned_ = fresh.get();
      candles = std::move(fresh);
      ++series_revision;
      oldest_history_ms = snap->start_ms;
      empty_pages = 0;
      // A snapshot that starts at time 0 leaves no earlier time to page back to.
      history_exhausted = snap->start_ms == 0;
    } else {
      if (!snap->bars.empty()) kline_data::merge_snapshot(own_candles(), snap->bars);
      // The mark only moves back: with 5000 stored, a snapshot starting at 8000 leaves 5000, so
      // pages already loaded still count.
      oldest_history_ms = std::min(oldest_history_ms.value_or(snap->start_ms), snap->start_ms);
    }
    if (replay) {
      // With no bars, size() - 1 would wrap to a huge value, so replay ends instead of clamping
      // its cursor.
      if (candles->empty())
        replay.reset(), replay_task.reset();
      else
        replay->cursor = std::min(replay->cursor, candles->size() - 1);
    }
    // Runs before the view moves, because the scroll limits below are measured on shown().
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
    // Read before the merge, which can change the last bar; the close from before the update
    // becomes the frame's reference price.
    const std::optional<double> before = candles->empty() ? std::nullopt : std::optional<double>(candles->back().close);
    kline_data::merge_update(own_candles(), upd->bars);
    rebuild_replay_bars();
    if (before) prev_last_close = before;
    // During replay an update still joins the series but leaves the view where it is.
    if (follow_latest && !replay) pin_to_latest();
    set_live_status();
  } else if (std::holds_alternative<CandleConnected>(msg)) {
    const std::string ok = t("kline_status_ok");
    // A repeated connect message changes nothing, so it returns without a repaint.
    if (stream_state == kStreamLive && status == ok) return;
    stream_state = kStreamLive;
    status = ok;
  } else if (auto* failed = std::get_if<CandleFailed>(&msg)) {
    stream_state = kStreamFailed;
    status = t("kline_status_err", {{"e", failed->text}});
  }
  retry_smart_money_focus();
  host_.repaint();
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
  reset_drawing_edit();
  // Cleared before reset_candles, which calls fetch_compare, so a market is not compared with
  // itself.
  if (compare_coin == coin) compare_coin.reset();
  reset_candles();
  // The old market's book would stand in for the new one's until its first message arrives.
  book_bids = std::make_shared<const std::vector<std::pair<double, double>>>();
  book_asks = std::make_shared<const std::vector<std::pair<double, double>>>();
  start_book_stream();

  // The stores are written under the coin they were collected for before the new coin's load.
  const std::int64_t now = host_.wall_ms();
  stores_.save_cvd(series_coin, cvd);
  cvd = stores_.load_cvd(coin, now);
  stores_.save_tape(series_coin, tape);
  stores_.save_liquidity(series_coin, liquidity);
  // Moves only after the three saves above; any earlier and the old coin's minutes would be filed
  // under the new coin.
  series_coin = coin;
  tape = stores_.load_tape(coin, now);
  liquidity = stores_.load_liquidity(coin);
  last_flow_ms.reset();
  start_cvd_stream();

  // oi is tagged by its own oi_coin, so it is saved under that name rather than series_coin.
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
  // The new empty vector is const, so no writable pointer may remain.
  owned_ = nullptr;
  ++series_revision;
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
  framed_round_focus.reset();

  indicator_cache.reset();
  td_cache.reset();
  // The new series may share the old one's length and times (both end now): its script plots
  // would pass for the old market's with only the forming bar moved and wait out the throttle.
  script_cache.reset();

  compare_series = std::make_shared<const std::map<std::int64_t, double>>();
  fetch_compare();

  // Set before start_stream so that a status coming from the new stream is not overwritten.
  stream_state = kStreamConnecting;
  status = t("kline_status_loading");
  start_stream();
  host_.repaint();
}

// The series is not emptied, so the next snapshot takes the merge path in apply when bars are
// present.
void KlinePanel::refresh() {
  stream_state = kStreamConnecting;
  status = t("kline_status_loading");
  history_loading = false;
  start_stream();
  start_book_stream();
  host_.repaint();
}

}  // namespace quillmarch::kline_panel
