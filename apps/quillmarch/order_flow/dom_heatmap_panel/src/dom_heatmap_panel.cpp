/*
 * Keeps the picture of one coin's order book over time and the view onto it. Live feeds fill the
 * book and trade handles, a sampler copies the book into the store at a fixed pace, and a slower
 * poll repaints when the store has grown. Replay fills a parallel set of handles from recorded
 * frames, and the frame, paint and drag code picks one set or the other by whether a replay
 * exists. Data behind the handles is read and written under each handle's own mutex. The frame
 * values are computed first and then passed to the paint input and the badges.
 */
#include <algorithm>
#include <cmath>

#include <quillmarch/depth_replay.hpp>
#include <quillmarch/dom_heatmap_data.hpp>
#include <quillmarch/dom_heatmap_panel.hpp>
#include <quillmarch/i18n.hpp>
#include <saturating/saturating.hpp>
#include <self_tick_lot/format.hpp>

namespace quillmarch::dom_heatmap_panel {

namespace {

using dom_heatmap_render::Guarded;
using hl_depth_heatmap::HeatmapStore;
using hl_depth_heatmap::TradeStream;

// Tick indices the store accepts (hl_depth_heatmap::tick_index refuses anything beyond).
constexpr double kTickIndexLimit = 9e15;

// The tick is given to the store when it is made, so learning the real tick means replacing the
// whole store.
StoreHandle new_store(double tick = kTick0) {
  return std::make_shared<Guarded<HeatmapStore>>(tick, kIntervalMs, kWindowMs);
}
TradesHandle new_trades(std::int64_t window = kWindowMs) { return std::make_shared<Guarded<TradeStream>>(window); }
BookHandle new_book() { return std::make_shared<Guarded<std::optional<Book>>>(); }

std::string live_text(const std::string& coin) { return coin + " · " + t("dh_status_live"); }

}  // namespace

// ---- helpers the view shows -------------------------------------------------------------------

std::uint32_t readout_decimals(double tick) { return dom_heatmap_render::price_decimals(tick); }

// Takes the first level of each side as the best price, so the sides must arrive best first. With
// a bid of 100.0, an ask of 100.4 and a tick of 0.1, the mid is 100.2 and the spread 0.4; a
// crossed book shows a spread of 0.
std::optional<Readout> readout(const std::optional<Book>& book, double tick) {
  if (!book || book->first.empty() || book->second.empty()) return std::nullopt;
  const double bid = book->first.front().first;
  const double ask = book->second.front().first;
  const std::uint32_t dp = readout_decimals(tick);
  return Readout{self_tick_lot::format_dp(dp, (bid + ask) / 2),
                 "Δ" + self_tick_lot::format_dp(dp, std::max(ask - bid, 0.0))};
}

// The order of the tests is the priority: an error hides everything else, then a coin that is not
// on the recorder's list shows as off, and only a listed coin is told apart as live or still
// waiting.
Look recorder_look(const depth_recorder::RecStatus& status, const std::string& coin) {
  if (status.last_error) return {"⚠ REC", Role::Down, false};
  if (std::find(status.coins.begin(), status.coins.end(), coin) == status.coins.end())
    return {"○ REC", Role::Muted, false};
  if (status.live.contains(coin)) return {"● REC", Role::Down, true};
  return {"◌ REC", Role::Gold, false};
}

// ---- replay -------------------------------------------------------------------------------

Replay::Replay(depth_store::DepthDb handle)
    : db(std::move(handle)),
      store(new_store()),
      trades(new_trades()),
      book(new_book()),
      gaps(std::make_shared<const std::vector<dom_heatmap_render::Gap>>()),
      covered_minutes(std::make_shared<const std::vector<std::int64_t>>()) {}

void Replay::rebuild(const std::string& coin, std::int64_t span_ms) {
  const std::int64_t window_from = cursor_ms - span_ms;
  const std::int64_t window_to = cursor_ms;
  // Reaches back by one coverage length, because a frame stamped before the window can still be
  // valid at its left edge.
  const std::int64_t needed_from = window_from - depth_replay::kCoverageMs;
  // A new replay has the loaded range 1 to 0, which covers nothing, so its first rebuild reads the
  // database.
  if (!(loaded_from_ms <= needed_from && loaded_to_ms >= cursor_ms)) {
    // Reads one extra span on both sides. With a span of 60'000 the cursor can move a minute
    // either way before another query is needed, which keeps playback and dragging off the disk
    // most of the time.
    const std::int64_t pad = std::max<std::int64_t>(span_ms, 0);
    ++frame_queries;
    auto got = db.range(coin, needed_from - pad, cursor_ms + pad);
    if (!got) {
      // The loaded range is left as it was, so a later rebuild outside it tries the query again.
      load_error = std::move(got.error());
      return;  // the previous picture stays
    }
    frames = std::move(*got);
    loaded_from_ms = needed_from - pad;
    loaded_to_ms = cursor_ms + pad;
    load_error.reset();
  }
  {
    // Built before the lock is taken, so a reader of the store waits only for the move.
    auto built = depth_replay::build_store(frames, window_from, window_to, kIntervalMs);
    std::lock_guard lock(store->mutex);
    store->value = std::move(built);
  }
  gaps =
      std::make_shared<const std::vector<dom_heatmap_render::Gap>>(depth_replay::gaps(frames, window_from, window_to));
  {
    std::optional<Book> at_cursor;
    // Searches from the newest frame back, which relies on the frames being in ascending time. The
    // first one at or before the cursor decides: if its coverage has run out, older frames have
    // run out too and the book stays empty.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      if (it->ts_ms > cursor_ms) continue;
      if (cursor_ms < it->ts_ms + depth_replay::kCoverageMs) at_cursor = Book{it->bids, it->asks};
      break;
    }
    std::lock_guard lock(book->mutex);
    book->value = std::move(at_cursor);
  }
  TradeStream stream(std::max<std::int64_t>(span_ms, 1));
  // A failed trade query is not reported; the picture is then shown with no trades.
  if (auto rows = db.trades_range(coin, window_from, window_to))
    for (const auto& r : *rows) stream.push({r.ts_ms, r.px, r.sz, r.buy});
  std::lock_guard lock(trades->mutex);
  trades->value = std::move(stream);
}

// ---- panel --------------------------------------------------------------------------------

DomHeatmapPanel::DomHeatmapPanel(std::shared_ptr<HeatmapHost> host, std::shared_ptr<HeatmapSources> sources,
                                 PanelOptions options)
    : store(new_store()),
      trades(new_trades()),
      book(new_book()),
      host_(std::move(host)),
      sources_(std::move(sources)),
      options_(std::move(options)) {
  set_status_text([] { return t("dh_status_loading"); });
}

// Keeps the function that makes the text and not only its result, so that retranslate() can run it
// again in another language. Whatever it captures must therefore be held by value.
void DomHeatmapPanel::set_status_text(std::function<std::string()> make) {
  status_source_ = std::move(make);
  status_text = status_source_();
}

void DomHeatmapPanel::retranslate() {
  if (status_source_) status_text = status_source_();
}

std::shared_ptr<DomHeatmapPanel> DomHeatmapPanel::create(std::shared_ptr<HeatmapHost> host,
                                                         std::shared_ptr<HeatmapSources> sources,
                                                         PanelOptions options) {
  // The feeds and timers start after construction because weak_from_this() gives an empty pointer
  // until a shared_ptr owns the object. The private constructor rules out std::make_shared here.
  std::shared_ptr<DomHeatmapPanel> p(new DomHeatmapPanel(std::move(host), std::move(sources), std::move(options)));
  p->start_l2book();
  p->start_trades();
  p->start_timers();
  return p;
}

std::filesystem::path DomHeatmapPanel::db_path() const {
  return options_.depth_db.empty() ? depth_store::default_path() : options_.depth_db;
}

void DomHeatmapPanel::start_timers() {
  // The callbacks hold the panel weakly. The panel owns the task handles, so a strong capture
  // could form a cycle that keeps it alive for good.
  std::weak_ptr<DomHeatmapPanel> weak = weak_from_this();
  sampler_task = host_->every(std::chrono::milliseconds(kIntervalMs), [weak] {
    if (auto self = weak.lock()) self->sample();
  });
  repaint_task = host_->every(std::chrono::milliseconds(500), [weak] {
    if (auto self = weak.lock()) self->poll_revision();
  });
}

void DomHeatmapPanel::start_l2book() {
  book_task.reset();  // the old feed ends before the new one opens
  std::weak_ptr<DomHeatmapPanel> weak = weak_from_this();
  book_task = sources_->book(coin, [weak](std::vector<BookMsg> msgs) {
    for (const auto& m : msgs) {
      // Locked again for each message, so the rest of a batch is dropped if the panel goes away
      // while one is handled.
      auto self = weak.lock();
      if (!self) return;
      self->apply_book(m.first, m.second);
    }
  });
}

void DomHeatmapPanel::start_trades() {
  trades_task.reset();
  std::weak_ptr<DomHeatmapPanel> weak = weak_from_this();
  trades_task = sources_->trades(coin, [weak](std::vector<TradesMsg> msgs) {
    for (const auto& m : msgs) {
      auto self = weak.lock();
      if (!self) return;
      self->apply_trades(m.coin, m.result);
    }
  });
}

void DomHeatmapPanel::apply_book(const std::string& c, const BookResult& result) {
  if (c != coin) return;  // a late message of a replaced feed
  if (const auto* e = std::get_if<std::string>(&result)) {
    // The last book and the store are kept on an error, so the chart stays visible. The next good
    // message sets the status back to live.
    status = 2;
    set_status_text([e = *e] { return t("dh_status_err", {{"e", e}}); });
    host_->repaint();
    return;
  }
  const auto& raw = std::get<hl_wss_l2book::WsBook>(result);
  last_book_ms = std::max<std::int64_t>(host_->now_ms(), 0);
  if (raw.levels.size() >= 2) {
    Book converted{dom_heatmap_data::positive_levels(raw.levels[0]), dom_heatmap_data::positive_levels(raw.levels[1])};
    // The first book with a usable price fixes the tick until the coin changes. Before that both
    // converted sides are empty and sample() skips them, so replacing the placeholder store loses
    // no samples.
    if (!tick_known) {
      if (const auto tick = dom_heatmap_data::derive_tick_from_book(raw)) {
        store = new_store(*tick);
        tick_known = true;
      }
    }
    std::lock_guard lock(book->mutex);
    book->value = std::move(converted);
  }
  // Only the change to live repaints at once; later books reach the screen through the sampler and
  // the repaint poll.
  if (status != 1) {
    status = 1;
    set_status_text([c = coin] { return live_text(c); });
    host_->repaint();
  }
}

void DomHeatmapPanel::apply_trades(const std::string& c, const TradesResult& result) {
  if (c != coin || !result) return;
  // Trades are stamped with the local arrival time, the same clock sample() uses, so that they
  // line up with the book columns.
  const std::int64_t now = std::max<std::int64_t>(host_->now_ms(), 0);
  std::lock_guard lock(trades->mutex);
  for (const auto& tr : *result)
    if (const auto rec = dom_heatmap_data::positive_trade(tr, now)) trades->value.push(*rec);
}

void DomHeatmapPanel::sample() {
  std::optional<Book> copy;
  {
    // The book is copied and its lock released before the store is locked, so the two mutexes are
    // never held together here.
    std::lock_guard lock(book->mutex);
    copy = book->value;
  }
  // A book with one empty side is still sampled. An unchanged book is pushed again at every step,
  // so quiet periods are recorded as well.
  if (!copy || (copy->first.empty() && copy->second.empty())) return;
  const std::int64_t now = std::max<std::int64_t>(host_->now_ms(), 0);
  const StoreHandle live = store;  // the panel's current store, also after a tick change
  std::lock_guard lock(live->mutex);
  live->value.push_snapshot(now, copy->first, copy->second);
}

void DomHeatmapPanel::poll_revision() {
  std::uint64_t revision = 0;
  {
    std::lock_guard lock(store->mutex);
    revision = store->value.pushes();
  }
  // Compared for inequality and not for growth, so a replaced store whose count starts lower is
  // noticed too.
  if (revision == seen_version) return;
  seen_version = revision;
  if (revision > 0) has_data = true;
  host_->repaint();
}

// Dropping the anchor makes the next frame() centre on the current mid price. The time span,
// column width and colour map are kept.
void DomHeatmapPanel::clear_view() {
  live_offset_ms = 0;
  vshift = 0;
  price_zoom = 1.0f;
  anchor_price.reset();
  drag.reset();
}

void DomHeatmapPanel::set_market(const MarketSel& sel) {
  if (sel.coin == coin) return;
  replay.reset();
  playback_task.reset();
  // The coin must change before the feeds restart: they subscribe to this name, and apply_book()
  // and apply_trades() use it to discard messages of the previous coin.
  coin = sel.coin;
  store = new_store();
  trades = new_trades();
  book = new_book();
  tick_known = false;
  has_data = false;
  seen_version = 0;
  clear_view();
  status = 0;
  set_status_text([] { return t("dh_status_loading"); });
  start_l2book();
  start_trades();
  host_->repaint();
}

void DomHeatmapPanel::refresh() {
  // Only the feeds are reopened. The store, book and tick stay, so the picture remains on screen
  // while the new feeds connect.
  status = 0;
  set_status_text([] { return t("dh_status_loading"); });
  start_l2book();
  start_trades();
  host_->repaint();
}

// ---- replay -------------------------------------------------------------------------------

void DomHeatmapPanel::toggle_replay() {
  // The live feeds and the sampler are not stopped by a replay, so leaving it returns to a live
  // store that was filled in the meantime.
  if (replay) {
    replay.reset();  // closes its database handle
    playback_task.reset();
    clear_view();
    set_status_text([c = coin] { return live_text(c); });
    host_->repaint();
    return;
  }
  const auto fail = [this](std::string text) {
    set_status_text([text] { return text; });
    host_->repaint();
  };
  auto db = depth_store::DepthDb::open_at(db_path(), {.busy_timeout = kReplayBusyTimeout});
  if (!db) return fail(db.error());
  auto stats = db->stats();
  if (!stats) return fail(stats.error());
  const auto row = std::find_if(stats->begin(), stats->end(), [&](const auto& s) { return s.coin == coin; });
  if (row == stats->end() || row->frames < 1) {
    set_status_text([c = coin] { return t("dh_replay_none", {{"coin", c}}); });
    host_->repaint();
    return;
  }

  // Prepared as a local and moved into the panel at the end, so the early returns above leave the
  // live view in place. Missing minutes or a missing trade horizon do not stop the replay from
  // opening.
  Replay r(std::move(*db));
  r.first_ms = row->first_ts_ms;
  r.last_ms = row->last_ts_ms;
  auto minutes = r.db.covered_minutes(coin, r.first_ms, r.last_ms);
  r.covered_minutes =
      std::make_shared<const std::vector<std::int64_t>>(minutes ? std::move(*minutes) : std::vector<std::int64_t>{});
  if (auto horizon = r.db.trade_horizon(coin)) r.trade_horizon = *horizon;
  r.cursor_ms = r.last_ms;
  r.rebuild(coin, span_ms);
  replay.emplace(std::move(r));
  clear_view();
  std::weak_ptr<DomHeatmapPanel> weak = weak_from_this();
  playback_task = host_->every(std::chrono::milliseconds(kIntervalMs), [weak] {
    auto self = weak.lock();
    // The timer runs for as long as the replay is open; pausing only makes its ticks return early.
    if (!self || !self->replay || !self->replay->playing) return;
    self->advance_replay();
    self->host_->repaint();
  });
  host_->repaint();
}

void DomHeatmapPanel::advance_replay() {
  if (!replay || !replay->playing) return;
  Replay& r = *replay;
  // At speed 16 each 250 ms tick moves the cursor by 4'000 ms of recorded time.
  std::int64_t next = r.cursor_ms + r.speed * kIntervalMs;
  if (next >= r.last_ms) {
    // The recorder may have written more since the range was read.
    if (auto stats = r.db.stats()) {
      for (const auto& s : *stats)
        if (s.coin == coin) {
          r.first_ms = s.first_ts_ms;
          r.last_ms = s.last_ts_ms;
        }
    }
  }
  // Tested again against the refreshed end, so playback can follow a recording that is still
  // growing. Without new frames it stops exactly on the last one.
  if (next >= r.last_ms) {
    r.playing = false;
    next = r.last_ms;
  }
  r.cursor_ms = next;
  r.rebuild(coin, span_ms);
}

void DomHeatmapPanel::seek_replay(std::int64_t t_ms) {
  if (!replay) return;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow.
  replay->cursor_ms = std::clamp(t_ms, replay->first_ms, std::max(replay->first_ms, replay->last_ms));
  replay->rebuild(coin, span_ms);
}

void DomHeatmapPanel::toggle_play() {
  if (replay) {
    replay->playing = !replay->playing;
    // Pressing play at the end of the record starts again from its beginning.
    if (replay->playing && replay->cursor_ms >= replay->last_ms) replay->cursor_ms = replay->first_ms;
    replay->rebuild(coin, span_ms);
  }
  host_->repaint();
}

void DomHeatmapPanel::rewind() {
  if (replay) seek_replay(replay->first_ms);
  host_->repaint();
}

void DomHeatmapPanel::cycle_speed() {
  if (replay) {
    const std::int64_t s = replay->speed;
    // Cycles 1, 4, 16 and back to 1; any other value goes to 4.
    replay->speed = s == 1 ? 4 : s == 4 ? 16 : s == 16 ? 1 : 4;
  }
  host_->repaint();
}

void DomHeatmapPanel::seek_from_scrub(float x) {
  // A bar without a width has not been laid out, and dividing by it would give no usable fraction.
  if (!replay || scrub_bounds->w < 1) return;
  // With the bar at x 100 and 400 wide, a pointer at 200 gives 0.25, which is 250'000 ms into a
  // record of 1'000'000 ms. Positions beyond the bar stick to its ends.
  const double fraction = std::clamp(static_cast<double>(x - scrub_bounds->x) / scrub_bounds->w, 0.0, 1.0);
  const auto length = static_cast<double>(std::max<std::int64_t>(replay->last_ms - replay->first_ms, 0));
  seek_replay(replay->first_ms + saturating::cast<std::int64_t>(length * fraction));
}

void DomHeatmapPanel::scrub_press(float x) {
  scrubbing = true;
  if (replay) {
    // Playback stops so that the timer does not move the cursor away from the pointer. Releasing
    // the bar does not resume it.
    replay->playing = false;
    seek_from_scrub(x);
  }
  host_->repaint();
}

void DomHeatmapPanel::scrub_move(float x, bool left_held) {
  if (!scrubbing || !left_held) return;
  seek_from_scrub(x);
  host_->repaint();
}

void DomHeatmapPanel::scrub_release() { scrubbing = false; }

// ---- viewport -----------------------------------------------------------------------------

float DomHeatmapPanel::max_price_zoom() const {
  const StoreHandle& s = replay ? replay->store : store;
  double tick = 0, mid = 0;
  {
    std::lock_guard lock(s->mutex);
    tick = s->value.tick_size();
    mid = s->value.latest_mid().value_or(0);
  }
  // A chart without a height counts as one pixel high, which avoids a division by zero below.
  const double h = std::max(static_cast<double>(chart_bounds->h), 1.0);
  double centre_ticks = 0;
  // A mid of 65'000 at a tick of 0.1 lies at 650'000 ticks. With a height of 400 the half window
  // is 50 ticks per unit of zoom, so the limit comes to about 1.8e14.
  if (tick > 0 && std::isfinite(tick)) centre_ticks = std::abs(std::max(mid, anchor_price.value_or(0))) / tick;
  // Half the window, in ticks, is h × 0.125 × zoom; the highest price shown must stay an index.
  // A hair below the limit, so that the zoom's rounding to single precision stays inside.
  const double room = std::max(kTickIndexLimit - centre_ticks, 0.0) / (h * 0.125) * (1 - 1e-6);
  return static_cast<float>(std::max(room, 1.0));
}

void DomHeatmapPanel::wheel(float dy, float x) {
  // Written as a negation so that a NaN delta is ignored as well.
  if (!(std::abs(dy) >= 0.001f)) return;
  if (x > chart_bounds->x + chart_bounds->w) {
    // To the right of the chart the wheel changes the price zoom, elsewhere the time span. The
    // factors are near reciprocals, so one step up and one down lead back almost to the same zoom.
    price_zoom = std::max(price_zoom * (dy > 0 ? 0.90909088f : 1.1f), kMinPriceZoom);
    price_zoom = std::min(price_zoom, max_price_zoom());
  } else {
    apply_wheel(dy);
  }
  host_->repaint();
}

void DomHeatmapPanel::apply_wheel(float dy) {
  // Scrolling up narrows the span: 60'000 becomes 48'000, and one step down restores it.
  const double factor = dy > 0 ? 0.8 : 1.25;
  span_ms = std::clamp(saturating::cast<std::int64_t>(static_cast<double>(span_ms) * factor), kMinSpan, kMaxSpan);
  if (replay) replay->rebuild(coin, span_ms);
}

void DomHeatmapPanel::set_span(std::int64_t v) {
  span_ms = std::clamp(v, kMinSpan, kMaxSpan);
  host_->repaint();
}

void DomHeatmapPanel::reset_view() {
  clear_view();
  host_->repaint();
}

void DomHeatmapPanel::press(float x, float y, int clicks) {
  host_->focus();
  // The double click is tested first, so it resets the view and starts neither a resize nor a
  // drag.
  if (clicks >= 2) {
    reset_view();
    return;
  }
  if (std::abs(x - (chart_bounds->x + chart_bounds->w)) <= 4) {
    dom_resize = DomResize{x, dom_width};
    return;
  }
  // Records the starting values, so each move is computed from the press and rounding does not add
  // up along the way.
  drag = HeatmapDrag{x, y, live_offset_ms, vshift, replay ? replay->cursor_ms : 0};
}

void DomHeatmapPanel::pointer_move(float x, float y, bool left_held) {
  // Worked out before hover is overwritten; a repeated event at the same place then costs no
  // repaint.
  const bool changed = !hover || hover->x != x || hover->y != y;
  hover = dom_heatmap_render::PointF{x, y};
  if (left_held && dom_resize) {
    // The column lies to the right of the edge, so moving left widens it: a start width of 152 and
    // a move of 20 to the left give 172.
    dom_width = std::clamp(dom_resize->start_width - (x - dom_resize->start_x), kMinDomWidth, kMaxDomWidth);
    host_->repaint();
  } else if (left_held && drag) {
    update_drag(x, y);
    host_->repaint();
  } else if (changed) {
    host_->repaint();
  }
}

void DomHeatmapPanel::release() {
  dom_resize.reset();
  drag.reset();
}

void DomHeatmapPanel::hover_leave() {
  hover.reset();
  host_->repaint();
}

void DomHeatmapPanel::update_drag(float x, float y) {
  if (!drag) return;
  const float w = chart_bounds->w, h = chart_bounds->h;
  if (w < 1 || h < 1) return;
  const HeatmapDrag d = *drag;
  // Time follows the pointer at half pace: 80 pixels on a chart 800 wide with a span of 60'000
  // make 3'000 ms.
  const auto dt =
      saturating::cast<std::int64_t>(static_cast<double>(x - d.start_x) / w * static_cast<double>(span_ms) * 0.5);
  // Pointer coordinates far outside the window must not wrap the sums.
  const auto shifted = [dt](std::int64_t base, int sign) {
    return saturating::cast<std::int64_t>(static_cast<long double>(base) + sign * static_cast<long double>(dt));
  };
  // Dragging right goes back in time, which lowers the replay cursor but raises the live offset.
  // The live offset stops at 0, so the view cannot pass the present.
  if (replay)
    seek_replay(shifted(d.start_cursor_ms, -1));
  else
    live_offset_ms = std::max<std::int64_t>(shifted(d.start_offset_ms, 1), 0);
  const double dy = static_cast<double>(y - d.start_y);
  const StoreHandle& s = replay ? replay->store : store;
  double mid = 0, tick = 0;
  {
    std::lock_guard lock(s->mutex);
    mid = s->value.latest_mid().value_or(0);
    tick = s->value.tick_size();
  }
  // The shift is a fraction of the mid price: a tick of 0.1, zoom 1, 40 pixels and a mid of 100
  // give 0.01. Without a mid or tick, the full chart height counts as 0.01 instead.
  if (mid > 0 && tick > 0)
    vshift = d.start_vshift + tick * std::max(static_cast<double>(price_zoom), 1.0) * 0.25 * dy / mid;
  else
    vshift = d.start_vshift + dy / h * 0.01;
  // Limits the shift to 5 % of the price in either direction.
  vshift = std::clamp(vshift, -0.05, 0.05);
}

void DomHeatmapPanel::cycle_colormap() {
  colormap = static_cast<std::uint8_t>(hl_depth_heatmap::next(static_cast<hl_depth_heatmap::Colormap>(colormap % 5)));
  host_->repaint();
}

void DomHeatmapPanel::toggle_recording() {
  // The toggle runs once, while the capture is made. Calling it inside the lambda would switch the
  // recorder again on every language change.
  set_status_text([text = options_.toggle_recording(coin)] { return text; });
  host_->repaint();
}

// ---- frame --------------------------------------------------------------------------------

FrameValues DomHeatmapPanel::frame() {
  FrameValues f;
  price_zoom = std::min(price_zoom, max_price_zoom());  // a taller chart leaves less room
  // A zoom of 2.3 puts 3 tick rows in a bin, and zooms of 1 or less put 1.
  f.rows_per_bin = std::max<std::int64_t>(saturating::cast<std::int64_t>(std::ceil(price_zoom)), 1);
  const StoreHandle& s = replay ? replay->store : store;
  double mid = 0, tick = 0;
  bool frames_present = false;
  {
    std::lock_guard lock(s->mutex);
    mid = s->value.latest_mid().value_or(0);
    tick = s->value.tick_size();
    frames_present = !s->value.frames().empty();
  }
  const double h = chart_bounds->h;
  if (!(mid > 0) || !(tick > 0)) {
    f.centre_price = anchor_price.value_or(mid);
  } else {
    const double range =
        h > 0 ? std::max(tick * h * 0.125 * std::max(price_zoom, kMinPriceZoom), 2 * tick) : 2 * std::max(tick, 0.0);
    // The centre stays put while the mid is near it, so the chart does not jitter. At a tick of
    // 0.1, height 400 and zoom 1 the range is 5, and the anchor moves only once the mid is more
    // than 2.25 away. A vertical shift by the user holds the anchor regardless.
    if (anchor_price && (std::abs(vshift) > 1e-9 || std::abs(mid - *anchor_price) <= std::max(range, 0.01) * 0.45)) {
      f.centre_price = *anchor_price;
    } else {
      const double step = tick * static_cast<double>(f.rows_per_bin);
      // Rounds the anchor to a whole number of bins: with 3 rows of 0.1 the step is 0.3, and a mid
      // of 100 gives 99.9.
      anchor_price = std::round(mid / step) * step;
      f.centre_price = *anchor_price;
    }
  }
  const std::int64_t now = std::max<std::int64_t>(host_->now_ms(), 0);
  f.end_ms = replay ? replay->cursor_ms : now;
  f.offset_ms = replay ? 0 : live_offset_ms;
  f.data_present = replay ? frames_present : has_data;
  f.displaced = std::abs(vshift) > 1e-6 || live_offset_ms != 0;
  f.tick = tick;
  {
    const BookHandle& b = replay ? replay->book : book;
    std::lock_guard lock(b->mutex);
    f.readout = readout(b->value, tick);
  }
  // A time of 0 means no book has arrived yet, which counts as stale.
  f.stale = last_book_ms >= 1 ? now - last_book_ms > kStaleMs : true;
  const float edge = chart_bounds->x + chart_bounds->w;
  f.resize_cursor = dom_resize.has_value() || (hover && std::abs(hover->x - edge) <= 4);
  return f;
}

HeatmapPaintInput DomHeatmapPanel::paint_input(const FrameValues& f) const {
  HeatmapPaintInput in;
  in.hover = hover;
  in.chart_bounds = chart_bounds;
  in.store = replay ? replay->store : store;
  in.trades = replay ? replay->trades : trades;
  in.book = replay ? replay->book : book;
  if (replay) in.gaps = replay->gaps;
  in.sprite_cache = sprite_cache;
  in.end_ms = f.end_ms;
  in.offset_ms = f.offset_ms;
  in.span_ms = span_ms;
  in.centre_price = f.centre_price;
  in.vshift = vshift;
  in.rows_per_bin = f.rows_per_bin;
  if (!ramp_ || ramp_->colormap != colormap % 5 || ramp_->gamma != gamma)
    ramp_ = KeptRamp{static_cast<std::uint8_t>(colormap % 5), gamma,
                     dom_heatmap_render::colour_ramp(static_cast<hl_depth_heatmap::Colormap>(colormap % 5), gamma)};
  in.ramp = ramp_->ramp;
  in.dom_width = dom_width;
  in.price_zoom = price_zoom;
  in.floor_quantile = floor_quantile;
  in.gamma = gamma;
  in.data_present = f.data_present;
  in.colormap = colormap;
  return in;
}

std::optional<ScrubPaintInput> DomHeatmapPanel::scrub_input() const {
  if (!replay) return std::nullopt;
  return ScrubPaintInput{scrub_bounds,     replay->covered_minutes, replay->last_ms,
                         replay->first_ms, replay->cursor_ms,       span_ms};
}

// During a replay the trades count as expired unless the horizon is known and the whole window
// lies at or after it: a horizon of 1'000'000 and a span of 60'000 need a cursor of at least
// 1'060'000. Live, an error outranks missing data, which outranks staleness.
Look DomHeatmapPanel::badge(const FrameValues& f) const {
  if (replay) {
    if (replay->trade_horizon && replay->cursor_ms - span_ms >= *replay->trade_horizon)
      return {"⏱ 回放", Role::Gold, false};
    return {"⏱ 回放 · 成交已过期", Role::Gold, false};
  }
  if (status == 2) return {"DISC", Role::Down, false};
  if (!has_data) return {"WAIT", Role::Muted, false};
  if (f.stale) return {"STALE", Role::Gold, false};
  return {"LIVE", Role::Up, false};
}

Look DomHeatmapPanel::replay_look() const {
  if (replay) return {"⏱ 退出回放", Role::Gold, true};
  return {"⏱ 回放", Role::Muted, false};
}

Look DomHeatmapPanel::reset_look(const FrameValues& f) const {
  if (f.displaced) return {"↺ LIVE", Role::Gold, true};
  return {"↺", Role::Muted, false};
}

Look DomHeatmapPanel::span_look(std::size_t index) const {
  const auto& [value, label] = kSpans[index % kSpans.size()];
  // Only an exact match is highlighted, so a span of 48'000 reached with the wheel leaves every
  // span button muted.
  if (value == span_ms) return {label, Role::Gold, true};
  return {label, Role::Muted, false};
}

}  // namespace quillmarch::dom_heatmap_panel
