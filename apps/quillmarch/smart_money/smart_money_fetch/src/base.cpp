// The base account fetch: everything the exchange reports as a wallet's current state, on
// the main venue and every builder venue. No request failure fails the fetch: each leaves its
// part empty and adds one warning, in step order.
#include <algorithm>
#include <cmath>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <channel/asio.hpp>
#include <decimal/decimal.hpp>
#include <hl_clearinghouse_state/clearinghouse_state.hpp>
#include <hl_frontend_openorders/frontend_open_orders.hpp>
#include <hl_historical_orders/historical_orders.hpp>
#include <hl_meta_and_asset_ctxs/meta_and_asset_ctxs.hpp>
#include <hl_perp_concise_annotations/perp_concise_annotations.hpp>
#include <hl_perp_dexs/perp_dexs.hpp>
#include <hl_spot_clearinghouse_state/spot_clearinghouse_state.hpp>
#include <hl_twap_history/request.hpp>
#include <hl_user_funding/user_funding.hpp>
#include <hl_user_non_funding_ledger_updates/user_non_funding_ledger_updates.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/market_data_asio.hpp>
#include <quillmarch/smart_money/fetch_asio.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <quillmarch/smart_money/snapshot.hpp>
#include <quillmarch/smart_money/twap.hpp>

namespace quillmarch::smart_money {

namespace asio = boost::asio;
using asio::awaitable;
namespace types = hl_common::types;

namespace {

// Receiving end of a channel that carries one message: the outcome of a single request started by
// `launch`.
template <class T>
using Pending = channel::Receiver<Outcome<T>>;

// Runs as a detached coroutine, so it takes the request, the stop flag and the sender by value:
// they then live in its own frame, whereas references could dangle once `launch` has returned.
// When the frame ends the sender goes with it, and a receiver still waiting sees a closed channel.
template <class T>
awaitable<void> run_into(hl_common::info::Request<T> request, StopFlag stop, channel::Sender<Outcome<T>> tx) {
  auto call = budgeted(std::move(request), *stop);
  auto reply = co_await std::move(call);
  tx.send(std::move(reply));
}

// Starts a request now; its outcome is read later (a batch runs all of its requests at once).
template <class T>
Pending<T> launch(const asio::any_io_executor& ex, hl_common::info::Request<T> request, const StopFlag& stop) {
  // The channel is unbounded, so a reply that arrives before its turn to be read is simply kept
  // there, and `run_into` can finish without a reader.
  auto [tx, rx] = channel::unbounded<Outcome<T>>();
  asio::co_spawn(ex, run_into<T>(std::move(request), stop, std::move(tx)), asio::detached);
  // `rx` is a structured binding, which a return statement does not move implicitly, so the move
  // has to be spelled out.
  return std::move(rx);
}

// Waits for the reply of a launched request. `pending` is held by reference across the suspension,
// so the caller must keep it alive until this coroutine has been awaited to its end.
template <class T>
awaitable<Outcome<T>> outcome(Pending<T>& pending) {
  auto wait = channel::recv(pending);
  auto got = co_await std::move(wait);
  // A channel closed without a message becomes an ordinary error, so callers handle it in the same
  // branch as a failed request.
  if (!got) co_return std::unexpected(Error::closed());
  co_return std::move(*got);
}

// Runs one request inside the calling coroutine, with no spawn and no channel. The stop flag can
// be a reference here because each caller awaits the call straight away while its own copy is
// alive.
template <class T>
awaitable<Outcome<T>> one(hl_common::info::Request<T> request, const StopFlag& stop) {
  auto call = budgeted(std::move(request), *stop);
  co_return co_await std::move(call);
}

// Returns a view into the given text, not a copy, so the text must outlive the result. Text made
// only of blanks gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Reads a number the exchange sent as text: " 12.5 " gives 12.5. Text that does not parse, or that
// parses to infinity or NaN, gives 0, so sums and displays built on the result stay finite.
double number_or_zero(std::string_view text) {
  auto v = decimal::parse_f64(trim(text));
  return v && std::isfinite(*v) ? *v : 0.0;
}

// `names` and `size_decimals` are parallel lists: index i describes the same asset in both, in the
// order of the venue's universe. An empty `dex` stands for the main venue.
data::MarketUniverse universe_of(const types::PerpMeta& meta, std::string dex) {
  data::MarketUniverse u;
  u.dex = std::move(dex);
  for (const auto& a : meta.universe) {
    u.names.push_back(a.name);
    u.size_decimals.push_back(a.szDecimals);
  }
  return u;
}

// The log gets the full text first, because `push_warning` takes the string over and may shorten
// it. For a rate limit it keeps only what precedes the first colon: "perpDexs failed address=A:
// 429 ..." is shown as "perpDexs failed address=A: API过多限流警告". Warning texts therefore need their
// label before the first colon.
void warn(data::SnapshotBase& base, std::string text) {
  data::smart_log(text);
  push_warning(base.extras.warnings, std::move(text));
}

}  // namespace

// The parameters are taken by value because the coroutine suspends many times and must own them.
// It never tests `cancelled` itself but hands it to the requests, so the steps below run to the
// end either way, and a request that ends with an error takes the usual failure branch.
awaitable<data::SnapshotBase> fetch_snapshot_base(std::string address, std::uint64_t since_ms, Network network,
                                                  StopFlag cancelled) {
  using namespace std::string_literals;
  data::SnapshotBase base;
  const std::string short_addr = data::short_address(address);
  // Read once, so the funding and ledger requests cover the same window, from `since_ms` to this
  // moment.
  const std::uint64_t now = wall_now_ms();
  auto ex = co_await asio::this_coro::executor;

  // 1. Eight requests at once, each awaited to its end.
  auto main_state = launch(ex, hl_clearinghouse_state::clearinghouse_state(network, address), cancelled);
  auto main_orders = launch(ex, hl_frontend_openorders::frontend_open_orders(network, address), cancelled);
  auto historical = launch(ex, hl_historical_orders::historical_orders(network, address), cancelled);
  auto funding = launch(ex, hl_user_funding::user_funding_with_end_time(network, address, since_ms, now), cancelled);
  auto ledger = launch(ex,
                       hl_user_non_funding_ledger_updates::user_non_funding_ledger_updates_with_end_time(
                           network, address, since_ms, now),
                       cancelled);
  auto spot = launch(ex, hl_spot_clearinghouse_state::spot_clearinghouse_state(network, address), cancelled);
  auto dexes = launch(ex, hl_perp_dexs::perp_dexs(network), cancelled);
  auto annotations = launch(ex, hl_perp_concise_annotations::perp_concise_annotations(network), cancelled);

  // All eight requests are already running, so reading them in a fixed order costs about as long
  // as the slowest one, not the sum. The results are kept in locals and used in the later steps,
  // which keeps the order of warnings independent of which reply came first.
  auto main_state_w = outcome(main_state);
  auto main_state_r = co_await std::move(main_state_w);
  auto main_orders_w = outcome(main_orders);
  auto main_orders_r = co_await std::move(main_orders_w);
  auto historical_w = outcome(historical);
  auto historical_r = co_await std::move(historical_w);
  auto funding_w = outcome(funding);
  auto funding_r = co_await std::move(funding_w);
  auto ledger_w = outcome(ledger);
  auto ledger_r = co_await std::move(ledger_w);
  auto spot_w = outcome(spot);
  auto spot_r = co_await std::move(spot_w);
  auto dexes_w = outcome(dexes);
  auto dexes_r = co_await std::move(dexes_w);
  auto annotations_w = outcome(annotations);
  auto annotations_r = co_await std::move(annotations_w);

  // 2. Annotations: a failure is dropped silently.
  if (annotations_r) market_data::register_perp_annotations(std::move(*annotations_r));

  // 3. TWAP history and the spot registry together. The registry keeps its own failures (it
  // logs them and loads again later), so no warning comes from it here.
  auto twap_pending = launch(ex, hl_twap_history::twap_history(network, address), cancelled);
  auto registry = market_data::ensure_spot_market_registry(network);
  co_await std::move(registry);
  auto twap_w = outcome(twap_pending);
  auto twap_r = co_await std::move(twap_w);
  if (twap_r) {
    data::smart_log("twapHistory ok address=" + short_addr + " events=" + std::to_string(twap_r->size()));
    base.twap_history = std::move(*twap_r);
  } else {
    // This is the earliest warning the list can hold: failures among the eight replies above are
    // only recorded in the steps that follow.
    warn(base, "twapHistory failed address=" + short_addr + ": " + twap_r.error().display());
  }

  // 4. Main account.
  if (main_state_r) {
    data::smart_log("clearinghouseState ok address=" + short_addr +
                    " positions=" + std::to_string(main_state_r->assetPositions.size()));
    // Both lines assign whole containers, so they have to run before step 6 and step 12 add venue
    // positions and further summary rows; run later, they would discard those.
    base.positions = data::positions_from_clearinghouse_with_dex(*main_state_r, std::nullopt);
    base.extras.asset_summaries = data::asset_summary_from_state(*main_state_r);
  } else {
    warn(base, "clearinghouseState failed address=" + short_addr + ": " + main_state_r.error().display());
  }

  // 5. Venues: the answer's builder venues, then "xyz", each once in its first place.
  std::vector<std::string> names;
  if (dexes_r) {
    // Entries of the answer can be null; such an entry has no name and adds no venue.
    for (const auto& d : *dexes_r)
      if (d) names.push_back(d->name);
  } else {
    warn(base, "perpDexs failed address=" + short_addr + ": " + dexes_r.error().display());
  }
  // Added even when the venue list could not be loaded, so at least this builder venue is read. If
  // the answer already names it, as in "abc", "xyz", the second "xyz" is dropped and the order
  // stays as it was.
  names.emplace_back("xyz");
  base.perp_dexes = data::stable_dedup_dexes(names);

  // 6. Builder venue accounts, one after the other.
  for (const auto& dex : base.perp_dexes) {
    auto call = one(hl_clearinghouse_state::clearinghouse_state_with_dex(network, address, dex), cancelled);
    auto state = co_await std::move(call);
    if (!state) {
      warn(base,
           "clearinghouseState dex failed address=" + short_addr + " dex=" + dex + ": " + state.error().display());
      continue;
    }
    auto rows = data::positions_from_clearinghouse_with_dex(*state, dex);
    // A venue without positions adds no summary row either, even if its account holds a balance.
    if (rows.empty()) continue;
    data::smart_log("clearinghouseState dex ok address=" + short_addr + " dex=" + dex +
                    " positions=" + std::to_string(rows.size()));
    // If a key is already present, the row of the later venue replaces the earlier one.
    for (auto& [key, row] : rows) base.positions.insert_or_assign(key, std::move(row));
    data::AssetSummaryRow summary;
    summary.label = "Perp " + dex;
    // The value is parsed to a number, while the detail text below keeps the exchange's own
    // digits, only trimmed, so nothing is rounded there.
    summary.value = number_or_zero(state->marginSummary.accountValue);
    summary.detail = "可提现 " + std::string(trim(state->withdrawable)) + " · 仓位 " +
                     std::string(trim(state->marginSummary.totalNtlPos)) + " · 保证金 " +
                     std::string(trim(state->marginSummary.totalMarginUsed));
    base.extras.asset_summaries.push_back(std::move(summary));
  }

  // 7. Market contexts of the main venue, then of each builder venue.
  data::MarketContexts contexts;
  {
    auto call = one(hl_meta_and_asset_ctxs::meta_and_asset_ctxs(network), cancelled);
    auto meta = co_await std::move(call);
    if (meta) {
      data::smart_log("metaAndAssetCtxs ok dex=main rows=" + std::to_string(meta->second.size()));
      // The main venue comes first only if its request succeeded; after a failure the list starts
      // with a builder venue. Tell the entries apart by `dex`, not by position.
      base.market_universes.push_back(universe_of(meta->first, {}));
      // The reply's contexts line up with its universe by index, so every name is copied in order
      // with none left out; skipping one would shift the rest onto the wrong context.
      std::vector<std::string> universe;
      for (const auto& a : meta->first.universe) universe.push_back(a.name);
      data::insert_market_contexts(contexts, universe, meta->second, std::nullopt);
    } else {
      warn(base, "metaAndAssetCtxs failed dex=main: " + meta.error().display());
    }
  }
  for (const auto& dex : base.perp_dexes) {
    auto call = one(hl_meta_and_asset_ctxs::meta_and_asset_ctxs_with_dex(network, dex), cancelled);
    auto meta = co_await std::move(call);
    if (!meta) {
      warn(base, "metaAndAssetCtxs failed dex=" + dex + ": " + meta.error().display());
      continue;
    }
    data::smart_log("metaAndAssetCtxs ok dex=" + dex + " rows=" + std::to_string(meta->second.size()));
    base.market_universes.push_back(universe_of(meta->first, dex));
    std::vector<std::string> universe;
    for (const auto& a : meta->first.universe) universe.push_back(a.name);
    data::insert_market_contexts(contexts, universe, meta->second, dex);
  }
  // 8.
  data::apply_market_contexts(base.positions, contexts);

  // 9. Open orders of every venue, newest first.
  if (main_orders_r) {
    data::smart_log("frontendOpenOrders ok address=" + short_addr + " rows=" + std::to_string(main_orders_r->size()));
    for (const auto& o : *main_orders_r)
      base.extras.open_orders.push_back(data::open_order_row_with_dex(o, std::nullopt));
  } else {
    warn(base, "frontendOpenOrders failed address=" + short_addr + ": " + main_orders_r.error().display());
  }
  for (const auto& dex : base.perp_dexes) {
    auto call = one(hl_frontend_openorders::frontend_open_orders_with_dex(network, address, dex), cancelled);
    auto orders = co_await std::move(call);
    if (!orders) {
      warn(base,
           "frontendOpenOrders dex failed address=" + short_addr + " dex=" + dex + ": " + orders.error().display());
      continue;
    }
    data::smart_log("frontendOpenOrders dex ok address=" + short_addr + " dex=" + dex +
                    " rows=" + std::to_string(orders->size()));
    for (const auto& o : *orders) base.extras.open_orders.push_back(data::open_order_row_with_dex(o, dex));
  }
  // Sorted once, after all venues have been appended. Orders (200, "ETH"), (100, "SOL"), (200,
  // "BTC") come out as BTC, ETH, SOL. With equal time and coin the stable sort keeps the main
  // venue's rows ahead of the builder venues'.
  std::stable_sort(base.extras.open_orders.begin(), base.extras.open_orders.end(),
                   [](const data::SmartOpenOrder& a, const data::SmartOpenOrder& b) {
                     if (a.time_ms != b.time_ms) return a.time_ms > b.time_ms;
                     return a.coin < b.coin;
                   });

  // 10. Historical orders.
  if (historical_r) {
    // Several rows of the reply can merge into one order, so the `unique_oids` logged below may be
    // smaller than `rows`.
    data::merge_historical_order_rows(base.extras.historical_orders, *historical_r);
    data::smart_log("historicalOrders ok address=" + short_addr + " rows=" + std::to_string(historical_r->size()) +
                    " unique_oids=" + std::to_string(base.extras.historical_orders.size()));
  } else {
    warn(base, "historicalOrders failed address=" + short_addr + ": " + historical_r.error().display());
  }

  // 11. Ledger rows, newest first.
  if (funding_r) {
    data::smart_log("userFunding ok address=" + short_addr + " rows=" + std::to_string(funding_r->size()));
    for (const auto& u : *funding_r) base.extras.ledger_rows.push_back(data::funding_row(u));
  } else {
    warn(base, "userFunding failed address=" + short_addr + ": " + funding_r.error().display());
  }
  if (ledger_r) {
    data::smart_log("userNonFundingLedgerUpdates ok address=" + short_addr +
                    " rows=" + std::to_string(ledger_r->size()));
    for (const auto& u : *ledger_r) base.extras.ledger_rows.push_back(data::non_funding_row(u));
  } else {
    warn(base, "userNonFundingLedgerUpdates failed address=" + short_addr + ": " + ledger_r.error().display());
  }
  // At equal times the stable sort keeps funding rows ahead of the other ledger rows, as they were
  // appended. If one of the two requests failed, the list holds the rows of the other alone.
  std::stable_sort(
      base.extras.ledger_rows.begin(), base.extras.ledger_rows.end(),
      [](const data::FundingLedgerRow& a, const data::FundingLedgerRow& b) { return a.time_ms > b.time_ms; });

  // 12. Spot balances worth showing, by coin, and their summary row.
  if (spot_r) {
    data::smart_log("spotClearinghouseState ok address=" + short_addr +
                    " balances=" + std::to_string(spot_r->balances.size()));
    for (const auto& b : spot_r->balances) {
      auto row = data::spot_asset_row(b);
      // A balance is kept if either amount is clearly not zero: a total of 0 with a hold of 5
      // stays, while one with both within `kFlatEps` of zero is dropped.
      if (std::fabs(row.total) > data::kFlatEps || std::fabs(row.hold) > data::kFlatEps)
        base.extras.spot_assets.push_back(std::move(row));
    }
    std::stable_sort(base.extras.spot_assets.begin(), base.extras.spot_assets.end(),
                     [](const data::SpotAssetRow& a, const data::SpotAssetRow& b) { return a.coin < b.coin; });
    if (!base.extras.spot_assets.empty()) {
      double sum = 0;
      // Adds up `entry_notional`, with no current price involved: rows of 100 and 50 give a
      // summary value of 150 over 2 balances. The count and the sum leave out the balances
      // filtered above.
      for (const auto& r : base.extras.spot_assets) sum += r.entry_notional;
      base.extras.asset_summaries.push_back(
          {"Spot 资产", std::to_string(base.extras.spot_assets.size()) + " 个现货余额", sum});
    }
  } else {
    warn(base, "spotClearinghouseState failed address=" + short_addr + ": " + spot_r.error().display());
  }

  // 13.
  base.active_twaps = data::active_twaps_from_history(base.twap_history);
  co_return base;
}

}  // namespace quillmarch::smart_money
