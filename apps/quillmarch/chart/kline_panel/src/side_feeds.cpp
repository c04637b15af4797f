// The side feeds: order book, trades, asset context, the market registry and the wallet's
// rays; and the order-flow stores they fill.
#include <algorithm>
#include <cmath>

#include <quillmarch/coverage.hpp>
#include <quillmarch/footprint_data.hpp>
#include <quillmarch/kline_panel.hpp>

#include "panel_internal.hpp"

namespace quillmarch::kline_panel {

// Subscribes to the live feeds beside the candles and turns their messages into stores, prices and
// rays. Each start method keeps its subscription in a task member and routes messages through
// weakly to an apply method. Coin feeds drop messages whose coin is not the panel's. Book, trade
// and context messages update a store and raise its flow revision. Stores are saved at most once
// per kStoreSaveMs, some on arrival and some from timers. Wallet positions and orders take another
// path and meet in rebuild_rays.
void KlinePanel::start_book_stream() {
  book_task = feeds_.book(
      coin, weakly([](KlinePanel& p, std::string_view c, const orderbook_data::BookResult& m) { p.apply_book(c, m); }));
}

void KlinePanel::apply_book(std::string_view book_coin, const orderbook_data::BookResult& msg) {
  // The message is a variant, and alternatives other than a book are ignored, so the last lists
  // stay on show.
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
  // Both sums are taken before the lists are moved into the shared pointers below.
  const double bid = notional(view.bids);
  const double ask = notional(view.asks);
  book_bids = std::make_shared<const std::vector<std::pair<double, double>>>(std::move(view.bids));
  book_asks = std::make_shared<const std::vector<std::pair<double, double>>>(std::move(view.asks));
  const std::int64_t now = host_.wall_ms();
  liquidity.ingest(now, bid, ask);
  // Marks the minute as observed, which is kept apart from the sums themselves.
  liquidity.covered.insert(coverage::minute_key(now));
  liquidity.trim();
  ++flow_revisions.liquidity;
  last_flow_ms = now;
  host_.repaint();
}

void KlinePanel::start_cvd_stream() {
  trades_task =
      feeds_.trades(coin, weakly([](KlinePanel& p, std::string_view c,
                                    const std::vector<hl_wss_trades::Trade>& trades) { p.apply_trades(c, trades); }));
}

// Feeds each usable trade to both the cvd and tape stores, then marks the current minute as
// covered. An empty batch still marks it, since the message shows that the feed was running.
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
  // With a cutoff at minute 100, minute 100 is not covered and 101 is. The insert succeeds once
  // per minute, so the dirty flag and the trim here follow the first batch of each minute and not
  // every batch.
  if ((!cvd.cutoff_minute || minute > *cvd.cutoff_minute) && cvd.covered.insert(minute).second) {
    cvd.dirty = true;
    cvd.trim();
  }
  if (!tape.cutoff_minute || minute > *tape.cutoff_minute) tape.covered.insert(minute);
  tape.trim();
  ++flow_revisions.cvd;
  ++flow_revisions.tape;
  last_flow_ms = now;
  // The cvd store is saved from here, while the tape and liquidity wait for store_tick.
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

// Handles three kinds of event: connect and disconnect only switch oi_live, and a context carries
// values. A context also sets oi_live, so data counts as proof of a connection.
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
  // A context without funding keeps the last known rate.
  if (ctx.funding) funding_rate = ctx.funding;
  if (ctx.open_interest) {
    const std::int64_t now = host_.wall_ms();
    oi.ingest(now, *ctx.open_interest);
    ++flow_revisions.oi;
    if (now - oi_saved_ms >= kStoreSaveMs) {
      oi_saved_ms = now;
      stores_.save_oi(oi_coin, oi);
    }
  }
  host_.repaint();
}

// Keeps the open interest store going between messages. Nothing is added while the feed is down,
// so a gap is not covered by heartbeats.
void KlinePanel::oi_tick() {
  if (!oi_live) return;
  const std::int64_t now = host_.wall_ms();
  oi.heartbeat(now);
  // The revision rises even without a new reading, because the heartbeat may have changed the
  // store.
  ++flow_revisions.oi;
  if (now - oi_saved_ms >= kStoreSaveMs) {
    oi_saved_ms = now;
    stores_.save_oi(oi_coin, oi);
  }
}

// Saves on the timer, so the tape and liquidity are written even when no messages arrive. The time
// is noted before saving to space the saves by at least kStoreSaveMs.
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
  // The registry can report changes to other coins, so values are compared first and an unchanged
  // pair causes no repaint. A new mark price also invalidates the smart money visuals; a new name
  // does not.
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

// Folds only the letters A to Z and ignores the locale, so "kPEPE" equals "KPEPE". The size test
// comes first because std::equal reads as many characters from b as a has.
bool ascii_iequal(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// Without a wallet address the old subscriptions and their data are cleared together, so no rays
// of an earlier wallet remain.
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

// Each message replaces the previous state. Clearing first makes a closed position disappear when
// its row is gone, and the first row for the coin is the one used.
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

// The list is rebuilt from the whole message, so filled or cancelled orders drop out without
// separate handling.
void KlinePanel::apply_open_orders(const std::vector<WalletOrder>& orders) {
  open_orders.clear();
  for (const auto& o : orders)
    if (ascii_iequal(o.coin, coin)) open_orders.push_back({o.price, o.size, o.is_buy});
  rebuild_rays();
  host_.repaint();
}

// Combines the latest position and orders, whichever of the two changed. A new list is published
// each time, so a holder of the old pointer does not see it change.
void KlinePanel::rebuild_rays() {
  rays = std::make_shared<const std::vector<kline_rays::Ray>>(
      kline_rays::build_rays(ray_position, open_orders, privacy, price_decimals()));
}

}  // namespace quillmarch::kline_panel
