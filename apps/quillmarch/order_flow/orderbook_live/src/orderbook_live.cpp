/*
 * Holds the order book's state and turns feed messages into what gets painted. A book message
 * passes through apply, which rejects stale ones, and recompute, which rebuilds the grouped rows,
 * the change tracking and the heat. Trades only fill the heat store, so they show with the next
 * recompute. Changes that affect the picture end in a repaint call on the host. Feed callbacks
 * hold the panel weakly, and the status kind is kept beside its text so that the text can be
 * rebuilt in another language.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <quillmarch/i18n.hpp>
#include <quillmarch/orderbook_live.hpp>
#include <self_tick_lot/format.hpp>

namespace quillmarch::orderbook_live {

namespace of = orderbook_flow;

OrderbookLivePanel::OrderbookLivePanel(std::shared_ptr<BookHost> host, std::shared_ptr<BookSources> sources)
    : host_(std::move(host)), sources_(std::move(sources)), status_(t("m_status_loading")) {
  heat_.window_ms = kHeatWindows[heat_window_index_];
}

// The feeds start here and not in the constructor, because weak_from_this gives an empty pointer
// until a shared_ptr owns the object, and every callback would then find no panel.
std::shared_ptr<OrderbookLivePanel> OrderbookLivePanel::create(std::shared_ptr<BookHost> host,
                                                               std::shared_ptr<BookSources> sources) {
  std::shared_ptr<OrderbookLivePanel> p(new OrderbookLivePanel(std::move(host), std::move(sources)));
  p->display_name_ = p->sources_->display_name(p->coin_);
  p->start_poll();
  p->start_trades();
  p->start_market_registry_watch();
  return p;
}

void OrderbookLivePanel::set_loading() {
  kind_ = StatusKind::Loading;
  status_ = t("m_status_loading");
}

void OrderbookLivePanel::set_ok() {
  kind_ = StatusKind::Ok;
  status_ = t("ob_status_ok", {{"coin", display_name_}});
}

// Rebuilds the text from the stored kind; an error keeps its raw message in last_error_ because
// the translated sentence cannot be turned back. It does not repaint, so the caller has to.
void OrderbookLivePanel::retranslate() {
  switch (kind_) {
    case StatusKind::Loading: status_ = t("m_status_loading"); break;
    case StatusKind::Ok: set_ok(); break;
    case StatusKind::Error: status_ = t("ob_status_err", {{"e", last_error_}}); break;
  }
}

void OrderbookLivePanel::start_poll() {
  // The feed's options depend on a reference price, so they come from the last book held. After a
  // market change there is none and the feed opens without options; after a grouping change the
  // old book still supplies the price.
  poll_options_.reset();
  if (book_)
    if (const auto ref = of::reference_price(*book_))
      poll_options_ = orderbook_data::l2book_options_for_pg(*ref, step());
  poll_task_.reset();  // the old feed ends before the new one opens
  std::weak_ptr<OrderbookLivePanel> weak = weak_from_this();
  // Captured by value: this is the grouping the feed was opened for, and apply compares it with
  // the current one to drop messages still under way after set_pg.
  const std::size_t pg = pg_index_;
  poll_task_ = sources_->book(coin_, poll_options_, [weak, pg](std::vector<BookMsg> msgs) {
    auto self = weak.lock();
    if (!self) return;
    bool changed = false;
    // The call to apply stands on the left so that it runs for every message; with changed first,
    // the short circuit would skip all messages after the first accepted one.
    for (const auto& m : msgs) changed = self->apply(m.first, pg, m.second) || changed;
    // A burst costs one repaint; a burst of stale messages none.
    if (changed) self->host_->repaint();
  });
  ++polls_started_;
}

void OrderbookLivePanel::start_trades() {
  trades_task_.reset();
  std::weak_ptr<OrderbookLivePanel> weak = weak_from_this();
  trades_task_ = sources_->trades(coin_, [weak](std::vector<TradesMsg> msgs) {
    if (auto self = weak.lock())
      for (const auto& m : msgs) self->apply_trades(m.coin, m.result);
  });
}

void OrderbookLivePanel::start_market_registry_watch() {
  std::weak_ptr<OrderbookLivePanel> weak = weak_from_this();
  registry_task_ = sources_->registry([weak] {
    if (auto self = weak.lock()) self->registry_changed();
  });
}

bool OrderbookLivePanel::apply(const std::string& coin, std::size_t pg_index, const BookResult& result) {
  if (coin != coin_ || pg_index != pg_index_) return false;  // a replaced feed's message
  // An error changes only the status. The last good book and its rows stay, so they remain painted
  // under the error text.
  if (const auto* e = std::get_if<std::string>(&result)) {
    kind_ = StatusKind::Error;
    last_error_ = *e;
    status_ = t("ob_status_err", {{"e", *e}});
    return true;
  }
  const auto& raw = std::get<hl_wss_l2book::WsBook>(result);
  BookView view = of::checked_view(raw, kBookLevels);
  last_book_time_ = raw.time;
  // This must run before the view is moved into book_ on the next line.
  recompute(view, raw.time);
  book_ = std::move(view);
  set_ok();
  return true;
}

void OrderbookLivePanel::recompute(const BookView& view, std::uint64_t now_ms) {
  // The decimals come from the view passed in, not from price_dp(), which still reads the previous
  // book_ at this point.
  const double step = of::grouping_step(pg_index_, of::price_decimals(&view, sz_decimals_, spot_));
  bid_rows_ = of::group_side(view.bids, Side::Bid, kRowsPerSide, step);
  ask_rows_ = of::group_side(view.asks, Side::Ask, kRowsPerSide, step);
  tracker_.apply(bid_rows_, ask_rows_, step);
  // Time here is the book message's own, not a local clock, so recomputing with last_book_time_
  // measures the heat window from the same moment.
  heat_.prune(now_ms);
  heat_.apply(bid_rows_, ask_rows_, now_ms, step);
}

// A failed result is ignored without touching the status, and a trade whose numbers cannot be read
// is skipped.
void OrderbookLivePanel::apply_trades(const std::string& coin, const TradesResult& result) {
  if (coin != coin_ || !result) return;
  for (const auto& tr : *result)
    if (const auto n = of::trade_numbers(tr)) heat_.push({n->first, n->second, tr.time});
}

void OrderbookLivePanel::registry_changed() {
  std::string name = sources_->display_name(coin_);
  if (name == display_name_) return;
  display_name_ = std::move(name);
  // Only the Ok text contains the market name; a loading or error text stays as it is.
  if (kind_ == StatusKind::Ok) set_ok();
  host_->repaint();
}

void OrderbookLivePanel::set_market(const MarketSel& sel) {
  // The same market again only refreshes its name and decimals; the feeds, rows and collected
  // trades carry on.
  if (sel.coin == coin_) {
    display_name_ = sources_->display_name(coin_);
    sz_decimals_ = sel.sz_decimals;
    spot_ = sel.spot;
    if (kind_ == StatusKind::Ok) set_ok();
    host_->repaint();
    return;
  }
  coin_ = sel.coin;
  display_name_ = sources_->display_name(coin_);
  sz_decimals_ = sel.sz_decimals;
  spot_ = sel.spot;
  // Everything tied to the old market goes before start_poll, which reads both book_ and
  // pg_index_: a leftover price would choose options for the wrong market.
  book_.reset();
  bid_rows_.clear();
  ask_rows_.clear();
  tracker_.clear();
  heat_.trades.clear();
  last_book_time_ = 0;
  pg_index_ = 0;
  set_loading();
  start_poll();
  start_trades();
  host_->repaint();
}

void OrderbookLivePanel::set_pg(std::size_t index) {
  // Valid indexes are 0 to 6. Choosing the current one returns early, so the feed is not reopened
  // for nothing.
  if (index > 6 || index == pg_index_) return;
  pg_index_ = index;
  // Changes tracked between rows of one step do not carry over to another. The book, rows and
  // trades stay, so the old rows remain visible until the new feed delivers.
  tracker_.clear();
  set_loading();
  start_poll();
  host_->repaint();
}

void OrderbookLivePanel::cycle_heat_window() {
  heat_window_index_ = (heat_window_index_ + 1) % kHeatWindows.size();
  heat_.window_ms = std::max<std::uint64_t>(kHeatWindows[heat_window_index_], 1'000);
  // Regroups the held book at once, so the new window shows without waiting for the next message.
  if (book_) {
    const BookView copy = *book_;
    recompute(copy, last_book_time_);
  }
  host_->repaint();
}

void OrderbookLivePanel::toggle_column(std::string_view id) {
  if (id == kColumns[0].first)
    columns_.heat = !columns_.heat;
  else if (id == kColumns[1].first)
    columns_.depth = !columns_.depth;
  else if (id == kColumns[2].first)
    columns_.delta = !columns_.delta;
  else if (id == kColumns[3].first)
    columns_.size = !columns_.size;
  else if (id == kColumns[4].first)
    columns_.sum = !columns_.sum;
  // An unknown id flips nothing but still reaches this repaint.
  host_->repaint();
}

void OrderbookLivePanel::refresh() {
  set_loading();
  start_poll();
  start_trades();
  host_->repaint();
}

void OrderbookLivePanel::toggle_settings() {
  settings_open_ = !settings_open_;
  host_->repaint();
}

void OrderbookLivePanel::toggle_usd_mode() {
  usd_mode_ = !usd_mode_;
  host_->repaint();
}

void OrderbookLivePanel::cycle_colormap() {
  colormap_ = hl_depth_heatmap::next(colormap_);
  host_->repaint();
}

void OrderbookLivePanel::cycle_round_dp() {
  round_dp_ = of::next_round_dp(round_dp_, sz_decimals_);
  host_->repaint();
}

std::uint32_t OrderbookLivePanel::price_dp() const {
  return of::price_decimals(book_ ? &*book_ : nullptr, sz_decimals_, spot_);
}

std::uint32_t OrderbookLivePanel::size_dp() const { return of::size_decimals(round_dp_, sz_decimals_); }

double OrderbookLivePanel::step() const { return of::grouping_step(pg_index_, price_dp()); }

std::string OrderbookLivePanel::pg_label() const {
  return "PG " + self_tick_lot::format_size(price_dp(), step()) + " ▾";
}

// The position in the list is the grouping index that set_pg takes, so the order must not change.
std::vector<std::string> OrderbookLivePanel::pg_menu_labels() const {
  const std::uint32_t dp = price_dp();
  std::vector<std::string> out;
  for (std::size_t i = 0; i < of::kPgMultipliers.size(); ++i)
    out.push_back(std::string(i == pg_index_ ? "✓" : "  ") + "  " +
                  self_tick_lot::format_size(dp, of::grouping_step(i, dp)));
  return out;
}

std::string spread_text(const BookView* book, std::uint32_t price_dp) {
  if (!book || !book->spread || !std::isfinite(*book->spread)) return "—";
  return self_tick_lot::format_size(price_dp, *book->spread);
}

// A spread of 0.5 on a mid of 2000 gives 0.5 / 2000 * 10000, shown as "2.5 bps". The negated test
// also turns away a zero or negative mid before the division.
std::string bps_text(const BookView* book) {
  if (!book || !book->spread || !book->mid) return "—";
  const double spread = *book->spread, mid = *book->mid;
  if (!std::isfinite(spread) || !std::isfinite(mid) || !(mid > 0)) return "—";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f bps", spread / mid * 10'000);
  return buf;
}

std::string mid_text(const BookView* book, std::uint32_t price_dp) {
  if (!book || !book->mid || !std::isfinite(*book->mid)) return "—";
  const double mid = *book->mid;
  const double scaled = mid * std::pow(10.0, static_cast<double>(price_dp));
  // A mid can fall halfway between two ticks and then needs one more decimal. With price_dp 1,
  // 100.15 scales to 1001.5 and gets two decimals, while 100.2 scales to 1002 and keeps one. The
  // tolerance absorbs floating-point error in the scaling.
  const bool whole = std::fabs(scaled - std::round(scaled)) <= 1e-6;
  return self_tick_lot::format_size(whole ? price_dp : price_dp + 1, mid);
}

}  // namespace quillmarch::orderbook_live
