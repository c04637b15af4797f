/*
 * Loads the market lists and turns the replies into rows for the registry. fetch_all_markets gets
 * the venue list, starts the annotations and one request for each venue together, then joins the
 * replies into one list of perpetual rows and registers it. Spot metadata goes its own way: it
 * loads in the background behind an asynchronous lock and a minimum interval, and reaches the
 * registry without being part of the returned rows. fetch_perps answers from a short-lived
 * universe cache when it can, and otherwise spawns a load that refills it.
 */
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include <callback_await/callback_await.hpp>
#include <channel/asio.hpp>
#include <decimal/decimal.hpp>
#include <hl_meta_and_asset_ctxs/meta_and_asset_ctxs.hpp>
#include <hl_perp_concise_annotations/perp_concise_annotations.hpp>
#include <hl_perp_dexs/perp_dexs.hpp>
#include <hl_spot_meta_and_asset_ctxs/spot_meta_and_asset_ctxs.hpp>
#include <quillmarch/feed_runtime_asio.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/market_data_asio.hpp>
#include <unicode_text/unicode_text.hpp>

#include "registry_internal.hpp"

namespace quillmarch::market_data {

namespace {

namespace fr = feed_runtime;
using boost::asio::awaitable;
using hl_common::error::Error;

// Starts a request now and gives a receiver of its outcome, so several run at once.
template <class T>
channel::Receiver<std::expected<T, Error>> start_request(hl_common::info::Request<T> req) {
  auto [tx, rx] = channel::oneshot<std::expected<T, Error>>();
  auto sender = std::make_shared<channel::OneshotSender<std::expected<T, Error>>>(std::move(tx));
  // The sender sits in a shared_ptr so that the lambda stays copyable whatever wraps it. Sending
  // consumes the sender, so the callback may deliver only one outcome.
  std::move(req).start([sender](std::expected<T, Error> r) { std::move(*sender).send(std::move(r)); }).detach();
  return std::move(rx);
}

// ---- the spot load's lock: spot loads queue behind one another --------------------------

struct SpotRefresh {
  // Held for short moments only, to guard the fields below. The lock that spans a whole load is
  // `locked`, because a std::mutex must not be held across a suspension.
  std::mutex m;
  bool locked = false;
  std::deque<std::move_only_function<void(bool)>> waiters;
  std::optional<std::int64_t> last_success_ms;  // steady clock
};

SpotRefresh& spot_refresh() {
  static auto* s = new SpotRefresh();
  return *s;
}

// Completes at once when the lock is free; otherwise the callback is queued and
// unlock_spot_refresh completes it, first come first served. Each holder must unlock exactly once
// on every path, or those behind it wait forever.
awaitable<bool> lock_spot_refresh() {
  return callback_await::await_callback<bool>([](auto cb) {
    auto& s = spot_refresh();
    std::unique_lock lk(s.m);
    if (!s.locked) {
      s.locked = true;
      // The mutex is released before the callback runs, since the callback may resume the caller
      // at once, and that code takes the same mutex again.
      lk.unlock();
      cb(true);
      return;
    }
    s.waiters.push_back(std::move(cb));
  });
}

void unlock_spot_refresh() {
  auto& s = spot_refresh();
  std::unique_lock lk(s.m);
  if (s.waiters.empty()) {
    s.locked = false;
    return;
  }
  // `locked` stays true during the handover, so a newcomer cannot slip in ahead of the waiter.
  // With A and B queued, this call wakes A, and A's own unlock wakes B.
  auto next = std::move(s.waiters.front());
  s.waiters.pop_front();
  lk.unlock();
  next(true);  // the lock passes on
}

// ---- the universe cache -------------------------------------------------------------------

struct UniverseCache {
  std::mutex m;
  std::optional<std::pair<std::int64_t, std::shared_ptr<const MarketRows>>> entry;
};

UniverseCache& universe_cache() {
  static auto* c = new UniverseCache();
  return *c;
}

// Needs row.mark to be set already. A mark of 110 against a previous 100 gives 10 and 10 percent.
// A previous price of zero, which is also what unreadable text becomes, gives no change and avoids
// the division.
void change_fields(MarketRow& row, double prev) {
  if (prev > 0) {
    row.change_abs = row.mark - prev;
    row.change_pct = (row.mark - prev) / prev * 100.0;
  } else {
    row.change_abs = 0;
    row.change_pct = 0;
  }
}

awaitable<void> fetch_perps_task(hl_common::Network network, std::shared_ptr<channel::OneshotSender<RowsResult>> tx) {
  // Looks again, because another load may have filled the cache between the spawn and this point.
  if (auto cached = cached_universe()) {
    std::move(*tx).send(RowsResult(**cached));
    co_return;
  }
  auto rows = co_await fetch_all_markets(network);
  if (rows) store_universe(std::make_shared<const MarketRows>(*rows));
  std::move(*tx).send(std::move(rows));
}

// The reply came but did not read as the venue's metadata and contexts.
bool did_not_read(const Error& e) {
  if (e.kind() == Error::Kind::Json) return true;
  const auto* http = e.get_if<hl_common::error::HttpError>();
  return http != nullptr && http->decode.has_value();
}

void write_warning(const std::string& line) {
  const std::string out = line + "\n";
  std::fputs(out.c_str(), stderr);
}

// A coin listed twice: both rows stay in the list, and the later one's values replace the
// earlier one's in the registry. One line for each repeat, with both universe positions.
void warn_duplicate_coins(const MarketRows& rows) {
  // Keys and pointers refer into `rows`, which must not change while the map lives. emplace keeps
  // the first entry, so a third listing is also reported against the first one.
  std::unordered_map<std::string_view, const MarketRow*> first;
  first.reserve(rows.size());
  for (const auto& row : rows) {
    auto [it, fresh] = first.emplace(row.name, &row);
    if (fresh) continue;
    const MarketRow& was = *it->second;
    const auto position = [](const MarketRow& r) {
      return "venue " + r.provider + " (position " + std::to_string(r.dex_index.value_or(0)) + ") universe position " +
             std::to_string(r.asset_index.value_or(0));
    };
    write_warning("[market registry] duplicate coin " + row.name + " at " + position(row) + ", first at " +
                  position(was) + "; the later row replaces the earlier one");
  }
}

}  // namespace

double number_or_zero(std::string_view text) { return decimal::parse_f64(unicode_text::trim(text)).value_or(0.0); }

MarketRows map_one_for_dex(const hl_common::types::PerpMeta& meta,
                           const std::vector<hl_common::types::PerpAssetCtx>& ctxs, std::string_view label,
                           std::uint32_t dex_index) {
  MarketRows rows;
  rows.reserve(std::min(meta.universe.size(), ctxs.size()));
  for (std::size_t i = 0; i < meta.universe.size(); ++i) {
    const auto& asset = meta.universe[i];
    if (asset.isDelisted.value_or(false) || i >= ctxs.size()) continue;
    const auto& ctx = ctxs[i];
    MarketRow row;
    row.dex_index = dex_index;
    // The position in the universe, not in the output. With three assets and the second delisted,
    // the rows carry 0 and 2; apply_all_dexs_ctxs uses these numbers to pick contexts from a live
    // message.
    row.asset_index = static_cast<std::uint32_t>(i);
    row.name = asset.name;
    row.provider = std::string(label);
    row.mark = number_or_zero(ctx.markPx);
    row.oracle = number_or_zero(ctx.oraclePx);
    row.funding = number_or_zero(ctx.funding);
    row.open_interest = number_or_zero(ctx.openInterest);
    row.day_volume = number_or_zero(ctx.dayNtlVlm);
    change_fields(row, number_or_zero(ctx.prevDayPx));
    row.sz_decimals = asset.szDecimals;
    row.max_leverage = asset.maxLeverage;
    row.kind = MarketKind::Perp;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::size_t register_spot_market_metadata(const hl_common::types::SpotMeta& meta,
                                          const std::vector<hl_common::types::SpotAssetCtx>& ctxs) {
  std::unordered_map<std::uint32_t, const hl_common::types::SpotToken*> tokens;
  for (const auto& t : meta.tokens) tokens[t.index] = &t;
  MarketRows rows;
  const std::size_t n = std::min(meta.universe.size(), ctxs.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& pair = meta.universe[i];
    const hl_common::types::SpotToken* base = nullptr;
    const hl_common::types::SpotToken* quote = nullptr;
    if (!pair.tokens.empty())
      if (auto it = tokens.find(pair.tokens[0]); it != tokens.end()) base = it->second;
    if (pair.tokens.size() >= 2)
      if (auto it = tokens.find(pair.tokens[1]); it != tokens.end()) quote = it->second;
    const std::string base_name = base ? base->name : pair.name;
    std::string label = base_name;
    if (quote && quote->name != "USDC") label += "/" + quote->name;
    // Must happen before register_market_rows, which looks the label up to build the registry key.
    // The number is the pair's own index, not the loop position, so index 107 gives "@107".
    set_spot_ws_symbol(label, "@" + std::to_string(pair.index));
    const auto& ctx = ctxs[i];
    MarketRow row;
    row.name = std::move(label);
    row.provider = "vorn";
    row.mark = number_or_zero(ctx.markPx);
    row.day_volume = number_or_zero(ctx.dayNtlVlm);
    change_fields(row, number_or_zero(ctx.prevDayPx));
    row.sz_decimals = base ? base->szDecimals : 0;
    row.kind = MarketKind::Spot;
    rows.push_back(std::move(row));
  }
  register_market_rows(rows);
  return rows.size();
}

awaitable<RowsResult> fetch_all_markets(hl_common::Network network) {
  auto venue_request = hl_perp_dexs::perp_dexs(network);
  auto venues = co_await fr::request(std::move(venue_request));
  // The one failure the caller sees. A failed venue, annotation or spot load only leaves its own
  // data out.
  if (!venues) co_return std::unexpected(venues.error().display());
  auto annotations = start_request(hl_perp_concise_annotations::perp_concise_annotations(network));
  fr::spawn([network] { return ensure_spot_market_registry(network); });

  std::vector<std::pair<std::string, channel::Receiver<std::expected<hl_common::types::MetaAndAssetCtxs, Error>>>>
      pending;
  pending.reserve(venues->size());
  for (const auto& venue : *venues) {
    if (!venue)
      pending.emplace_back("vorn", start_request(hl_meta_and_asset_ctxs::meta_and_asset_ctxs(network)));
    else
      pending.emplace_back(venue->fullName,
                           start_request(hl_meta_and_asset_ctxs::meta_and_asset_ctxs_with_dex(network, venue->name)));
  }
  MarketRows rows;
  for (std::size_t p = 0; p < pending.size(); ++p) {
    // Replies are awaited in venue order, whatever order they finish in, so p remains the venue's
    // position. If venue 1 fails, the rows of venue 2 still carry dex_index 2.
    auto reply = co_await channel::recv(pending[p].second);
    if (!reply) continue;  // a failed venue is skipped
    if (!*reply) {
      // A reply that does not read (one malformed asset is enough) drops the whole venue:
      // say which, and where the reader stopped, so a changed market list can be explained.
      if (did_not_read((*reply).error()))
        write_warning("[market registry] venue " + pending[p].first + " (position " + std::to_string(p) +
                      ") skipped: " + (*reply).error().display());
      continue;
    }
    auto part = map_one_for_dex((*reply)->first, (*reply)->second, pending[p].first, static_cast<std::uint32_t>(p));
    rows.insert(rows.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  warn_duplicate_coins(rows);
  auto ann = co_await channel::recv(annotations);
  if (ann && *ann) {
    // Names are applied first because the next call consumes the map. Both come before
    // register_market_rows, so that the entries are already marked as annotated and derived names
    // do not overwrite the given ones.
    apply_perp_display_names(rows, **ann);
    register_perp_annotations(std::move(**ann));
  }
  register_market_rows(rows);
  co_return rows;
}

awaitable<void> ensure_spot_market_registry(hl_common::Network network) {
  co_await lock_spot_refresh();
  {
    auto& s = spot_refresh();
    std::unique_lock lk(s.m);
    // Checked only once the lock is held: callers that queued behind a successful load find it
    // recent and return without a request, while after a failed one the next in line tries for
    // itself.
    if (s.last_success_ms && fr::steady_ms() - *s.last_success_ms < fr::feed_timing().spot_reload_min.count()) {
      lk.unlock();
      unlock_spot_refresh();
      co_return;
    }
  }
  auto spot_request = hl_spot_meta_and_asset_ctxs::spot_meta_and_asset_ctxs(network);
  auto reply = co_await fr::request(std::move(spot_request));
  if (reply) {
    register_spot_market_metadata(reply->first, reply->second);
    auto& s = spot_refresh();
    std::lock_guard lk(s.m);
    s.last_success_ms = fr::steady_ms();
  } else {
    const std::string line = "[market registry] spot metadata failed: " + reply.error().display() + "\n";
    std::fputs(line.c_str(), stderr);
  }
  unlock_spot_refresh();
}

std::optional<std::shared_ptr<const MarketRows>> cached_universe() {
  auto& c = universe_cache();
  std::lock_guard lk(c.m);
  if (!c.entry) return std::nullopt;
  // An entry exactly as old as the limit already counts as stale. It is not erased here; the next
  // store replaces it.
  if (fr::steady_ms() - c.entry->first >= fr::feed_timing().universe_cache_fresh.count()) return std::nullopt;
  return c.entry->second;
}

void store_universe(std::shared_ptr<const MarketRows> rows) {
  auto& c = universe_cache();
  std::lock_guard lk(c.m);
  c.entry.emplace(fr::steady_ms(), std::move(rows));
}

void invalidate_universe_cache() {
  auto& c = universe_cache();
  std::lock_guard lk(c.m);
  c.entry.reset();
}

channel::Receiver<RowsResult> fetch_perps(hl_common::Network network) {
  auto [tx, rx] = channel::oneshot<RowsResult>();
  if (auto cached = cached_universe()) {
    std::move(tx).send(RowsResult(**cached));
    return std::move(rx);
  }
  auto sender = std::make_shared<channel::OneshotSender<RowsResult>>(std::move(tx));
  // The lambda is no coroutine itself. It passes its captures by value to fetch_perps_task, whose
  // frame keeps them alive after the lambda is gone.
  fr::spawn([network, sender] { return fetch_perps_task(network, sender); });
  return std::move(rx);
}

}  // namespace quillmarch::market_data
