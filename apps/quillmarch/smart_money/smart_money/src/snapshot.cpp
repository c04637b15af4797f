#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <set>

#include <quillmarch/smart_money/rounds.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

#include <quillmarch/smart_money/analysis_tail.hpp>
#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/order_list_merge.hpp>
#include <quillmarch/smart_money/twap.hpp>
#include <unicode_text/unicode_text.hpp>

#include "account_fold.hpp"
#include "coin_round_tail.hpp"
#include "fill_index.hpp"
#include "numbers.hpp"
#include "twap_settled.hpp"

namespace quillmarch::smart_money::data {

void smart_log(std::string_view message) {
  std::string line = "[smart_money] ";
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {

// `fill_rounds_follow`: the caller goes on to `apply_fill_round_analytics` with fills, which
// replaces the rounds and the perp coins' round figures wholesale; those are then not worked
// out from the orders here (spot coins keep their order-based figures either way).
// `carried`: spot coins whose orders are the ones the summaries given were worked out from: their
// round figures are taken over instead of worked out from their orders again.
// `held_fold`, `changed` and `changed_from`: the order sums of the snapshot before, the coins
// whose orders may have changed since (ascending) and where, as `fold_account_orders` takes them.
SmartMoneySnapshot assemble_snapshot(std::string address, std::string note, SharedOrdersByCoin orders_by_coin,
                                     std::map<std::string, PositionSnapshot> positions, SnapshotExtras extras,
                                     bool fill_rounds_follow,
                                     const std::map<std::string_view, const CoinSummary*>* carried = nullptr,
                                     const AccountOrderFold* held_fold = nullptr,
                                     const std::vector<std::string_view>* changed = nullptr,
                                     const OrdersChangedFrom* changed_from = nullptr) {
  SmartMoneySnapshot s;
  s.address = std::move(address);
  s.note = std::move(note);
  s.orders_by_coin = std::move(orders_by_coin);
  s.positions = std::move(positions);
  AccountSummary& a = s.account;
  a.address = s.address;
  a.note = s.note;
  s.account_fold = fold_account_orders(s.orders_by_coin, held_fold, changed, changed_from);
  const AccountOrderFold& fold = *s.account_fold;
  // The coins' summaries, their sums from the fold.
  s.coin_summaries.reserve(s.orders_by_coin.size() + s.positions.size());
  for (const CoinOrderFold& f : fold.coins) {
    CoinSummary& c = s.coin_summaries.emplace_back();
    c.coin = f.coin;
    c.realized_pnl = f.realized_pnl;
    c.fees = f.fees;
    c.volume = f.volume;
    c.order_count = f.order_count;
    a.order_count += f.order_count;
    if (f.first_ms && (!a.first_order_ms || *f.first_ms < *a.first_order_ms)) a.first_order_ms = f.first_ms;
    if (f.last_ms && (!a.last_order_ms || *f.last_ms > *a.last_order_ms)) a.last_order_ms = f.last_ms;
    if (auto it = s.positions.find(f.coin); it != s.positions.end()) c.position = it->second;
  }
  a.realized_pnl = fold.realized_pnl;
  a.fees = fold.fees;
  a.volume = fold.volume;
  a.net_pnl = a.realized_pnl - a.fees;
  a.active_days = fold.day_coins.size();
  std::vector<std::vector<RoundTrip>> closed_by_coin;
  closed_by_coin.reserve(s.orders_by_coin.size());
  const auto carried_of = [&](const std::string& coin) -> const CoinSummary* {
    if (!carried) return nullptr;
    const auto it = carried->find(coin);
    return it == carried->end() ? nullptr : it->second;
  };
  // With fill rounds to follow the order-based rounds themselves are not kept: a spot coin's
  // figures are then the fold's (worked out from where its orders changed), a perp coin's none.
  for (const auto& [coin, orders] : s.orders_by_coin)
    closed_by_coin.push_back(fill_rounds_follow || carried_of(coin) ? std::vector<RoundTrip>{}
                                                                    : closed_roundtrips(coin, orders));
  for (std::size_t k = 0; k < closed_by_coin.size(); ++k) {
    CoinSummary& c = s.coin_summaries[k];
    const CoinSummary* was = carried_of(c.coin);
    if (was)
      c.stats = was->stats;
    else if (fill_rounds_follow)
      c.stats = is_spot_coin(c.coin) ? fold.coins[k].closed_figures.finish() : std::nullopt;
    else
      c.stats = roundtrip_stats_from_rounds(closed_by_coin[k]);
  }
  double weighted_wins = 0;
  for (const CoinSummary& c : s.coin_summaries) {
    if (!c.stats) continue;
    a.round_count += c.stats->n;
    weighted_wins += c.stats->win_rate * static_cast<double>(c.stats->n);
    a.gross_win += c.stats->gross_win;
    a.gross_loss += c.stats->gross_loss;
  }
  if (a.round_count > 0) a.win_rate = weighted_wins / static_cast<double>(a.round_count);
  if (a.gross_loss > 1e-9)
    a.profit_factor = a.gross_win / a.gross_loss;
  else if (a.gross_win > 0)
    a.profit_factor = std::numeric_limits<double>::infinity();
  if (!s.positions.empty()) {
    double upnl = 0;
    for (const auto& [k, p] : s.positions) upnl += p.unrealized_pnl;
    a.unrealized_pnl = upnl;
    a.total_pnl = a.net_pnl + upnl;
  }
  for (const auto& [key, p] : s.positions) {
    if (s.orders_by_coin.contains(key)) continue;
    CoinSummary c;
    c.coin = key;
    c.position = p;
    s.coin_summaries.push_back(std::move(c));
  }
  sort_coin_summaries(s.coin_summaries);
  a.coin_count = s.coin_summaries.size();
  if (!fill_rounds_follow) {
    static const OrderRows kNoOrders;
    std::size_t coin_index = 0;
    for (const auto& [coin, orders] : s.orders_by_coin) {
      auto pit = s.positions.find(coin);
      std::optional<PositionSnapshot> pos;
      if (pit != s.positions.end()) pos = pit->second;
      if (auto r = open_roundtrip(coin, orders, pos)) s.rounds.push_back(std::move(*r));
      auto& closed = closed_by_coin[coin_index++];
      std::move(closed.begin(), closed.end(), std::back_inserter(s.rounds));
    }
    for (const auto& [key, p] : s.positions) {
      const bool has_open =
          std::any_of(s.rounds.begin(), s.rounds.end(), [&](const RoundTrip& r) { return r.is_open && r.coin == key; });
      if (has_open) continue;
      if (auto r = open_roundtrip(key, kNoOrders, p)) s.rounds.push_back(std::move(*r));
    }
    sort_rounds(s.rounds);
  }
  s.open_orders = std::move(extras.open_orders);
  s.historical_orders = std::move(extras.historical_orders);
  s.ledger_rows = std::move(extras.ledger_rows);
  s.asset_summaries = std::move(extras.asset_summaries);
  s.spot_assets = std::move(extras.spot_assets);
  s.warnings = std::move(extras.warnings);
  s.history_state = extras.loading_more ? kHistoryLoading : kHistoryComplete;
  s.loading_more = extras.loading_more;
  reconcile_historical_order_statuses(s);
  return s;
}

}  // namespace

SmartMoneySnapshot build_snapshot_with_extras(std::string address, std::string note,
                                              std::map<std::string, std::vector<SmartOrder>> orders_by_coin,
                                              std::map<std::string, PositionSnapshot> positions,
                                              SnapshotExtras extras) {
  return assemble_snapshot(std::move(address), std::move(note), std::move(orders_by_coin), std::move(positions),
                           std::move(extras), false);
}

SmartMoneySnapshot snapshot_from_fills(std::string_view address, std::string_view note,
                                       const std::vector<hl_common::types::Fill>& fills, const SnapshotBase& base,
                                       const std::vector<std::string>& extra_warnings, std::uint8_t history_state) {
  std::vector<const hl_common::types::Fill*> refs;
  refs.reserve(fills.size());
  for (const auto& f : fills) refs.push_back(&f);
  return snapshot_from_fills(address, note, refs, base, extra_warnings, history_state);
}

SmartMoneySnapshot snapshot_from_fills(std::string_view address, std::string_view note,
                                       const std::vector<const hl_common::types::Fill*>& fills,
                                       const SnapshotBase& base, const std::vector<std::string>& extra_warnings,
                                       std::uint8_t history_state) {
  SnapshotExtras extras = base.extras;
  extras.warnings.insert(extras.warnings.end(), extra_warnings.begin(), extra_warnings.end());
  extras.loading_more = history_state == kHistoryLoading;
  FillMap fill_map;
  std::vector<CompactFill> compact;
  compact.reserve(fills.size());
  for (const auto* f : fills) compact.push_back(compact_fill(*f));
  auto orders = build_orders_from_compact_fills(compact);
  SmartMoneySnapshot s = assemble_snapshot(std::string(address), std::string(note), std::move(orders), base.positions,
                                           extras, !fills.empty());
  // Sorted by identity first, so that the maps fill from their ends; of equal identities the
  // fill later in the input stays.
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed(fills.size());
  for (std::size_t i = 0; i < fills.size(); ++i) keyed[i] = {fill_identity(*fills[i]), i};
  // The pairs are distinct, so the sorted list is the only possible result: fills that come
  // already in identity order (or in reverse, newest first) need no sort.
  if (!std::is_sorted(keyed.begin(), keyed.end())) {
    if (std::is_sorted(keyed.begin(), keyed.end(), std::greater<>{}))
      std::reverse(keyed.begin(), keyed.end());
    else
      std::sort(keyed.begin(), keyed.end());
  }
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    if (k + 1 < keyed.size() && keyed[k + 1].first == keyed[k].first) continue;
    fill_map.emplace_hint(fill_map.end(), keyed[k].first, std::move(compact[keyed[k].second]));
    s.fill_ids.insert(s.fill_ids.end(), keyed[k].first);
  }
  // The moved-from list and the keys go now, not after the round analytics below.
  std::vector<CompactFill>().swap(compact);
  std::vector<std::pair<std::uint64_t, std::size_t>>().swap(keyed);
  s.cached_fill_ids = s.fill_ids;
  s.raw_fill_count = s.fill_ids.size();
  s.history_state = history_state;
  s.loading_more = history_state == kHistoryLoading;
  s.fills = std::move(fill_map);
  reindex_fills_by_coin(s);
  s.twap_history = base.twap_history;
  s.active_twaps = base.active_twaps;
  const CoinFillIndex index = index_fills_by_coin(s.fills);
  std::vector<TwapCoinEnd> ends;
  s.twap_rounds = build_twap_summary_rounds_with_fills(s.twap_history, s.positions, index, nullptr, &ends);
  s.perp_dexes = base.perp_dexes;
  s.market_universes = base.market_universes;
  apply_fill_round_analytics(s, index, &ends);
  return s;
}

SmartMoneySnapshot snapshot_from_cached_fills(std::string address, std::string note,
                                              const std::vector<hl_common::types::Fill>& fills, bool loading_more) {
  SnapshotExtras extras;
  extras.loading_more = loading_more;
  std::vector<CompactFill> compact;
  compact.reserve(fills.size());
  for (const auto& f : fills) compact.push_back(compact_fill(f));
  SmartMoneySnapshot s = build_snapshot_with_extras(std::move(address), std::move(note),
                                                    build_orders_from_compact_fills(compact), {}, std::move(extras));
  // Of fills with equal identity the last one given wins. Sorted (identity, place) keys fill
  // the tables from their ends.
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed(fills.size());
  for (std::size_t i = 0; i < fills.size(); ++i) keyed[i] = {fill_identity(fills[i]), i};
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t k = 0; k < keyed.size(); ++k) {
    if (k + 1 < keyed.size() && keyed[k + 1].first == keyed[k].first) continue;
    s.fills.emplace_hint(s.fills.end(), keyed[k].first, std::move(compact[keyed[k].second]));
    s.fill_ids.insert(s.fill_ids.end(), keyed[k].first);
  }
  reindex_fills_by_coin(s);
  s.cached_fill_ids = s.fill_ids;  // every fill came from the cache
  s.raw_fill_count = s.fill_ids.size();
  s.history_state = loading_more ? kHistoryLoading : kHistoryComplete;
  s.loading_more = loading_more;
  apply_fill_round_analytics(s);
  return s;
}

namespace {

// The snapshot's analytics worked out again from its orders, positions and fills, every other
// part carried over; the rounds are left to the caller.
SmartMoneySnapshot reassembled(SmartMoneySnapshot& s,
                               const std::map<std::string_view, const CoinSummary*>* carried = nullptr,
                               const std::vector<std::string_view>* changed = nullptr,
                               const OrdersChangedFrom* changed_from = nullptr) {
  // The held sums stay alive through the assembly; without `changed` they are not read.
  const std::shared_ptr<const AccountOrderFold> held_fold = changed ? s.account_fold : nullptr;
  SnapshotExtras extras{std::move(s.open_orders),
                        std::move(s.historical_orders),
                        std::move(s.ledger_rows),
                        std::move(s.asset_summaries),
                        std::move(s.spot_assets),
                        std::move(s.warnings),
                        s.loading_more};
  SmartMoneySnapshot r =
      assemble_snapshot(std::move(s.address), std::move(s.note), std::move(s.orders_by_coin), std::move(s.positions),
                        std::move(extras), !s.fills.empty(), carried, held_fold.get(), changed, changed_from);
  r.fill_ids = std::move(s.fill_ids);
  r.cached_fill_ids = std::move(s.cached_fill_ids);
  r.raw_fill_count = s.raw_fill_count;
  r.history_state = s.history_state;
  r.fills = std::move(s.fills);
  r.fill_ids_by_coin = std::move(s.fill_ids_by_coin);
  r.fill_chart_orders = std::move(s.fill_chart_orders);
  r.spot_balance_authority = std::move(s.spot_balance_authority);
  r.twap_history = std::move(s.twap_history);
  r.active_twaps = std::move(s.active_twaps);
  r.live_twap_dexes = std::move(s.live_twap_dexes);
  r.pending_twap_slice_fills = std::move(s.pending_twap_slice_fills);
  r.perp_dexes = std::move(s.perp_dexes);
  r.market_universes = std::move(s.market_universes);
  return r;
}

// The coins whose position is not the one the rounds were built with (held, or not, where it is
// now none, or one), apart from what market prices move (mark, value, unrealised result,
// funding, and the liquidation price and margin used, which no round or figure reads): each
// coin summary holds a copy of its position from that build.
std::set<std::string> coins_with_changed_positions(const SmartMoneySnapshot& s) {
  std::set<std::string> out;
  std::size_t with_position = 0;
  for (const CoinSummary& c : s.coin_summaries) {
    auto it = s.positions.find(c.coin);
    if (!c.position || it == s.positions.end()) {
      if (c.position || it != s.positions.end()) out.insert(c.coin);
      continue;
    }
    ++with_position;
    PositionSnapshot held = *c.position;
    const PositionSnapshot& now = it->second;
    held.mark_px = now.mark_px;
    held.position_value = now.position_value;
    held.unrealized_pnl = now.unrealized_pnl;
    held.funding_rate = now.funding_rate;
    held.liquidation_px = now.liquidation_px;
    held.margin_used = now.margin_used;
    if (!(held == now)) out.insert(c.coin);
  }
  if (with_position + out.size() < s.positions.size()) {
    // Positions of coins without a summary.
    std::vector<std::string_view> summarised;
    for (const CoinSummary& c : s.coin_summaries) summarised.push_back(c.coin);
    std::sort(summarised.begin(), summarised.end());
    for (const auto& [coin, p] : s.positions)
      if (!std::binary_search(summarised.begin(), summarised.end(), std::string_view(coin))) out.insert(coin);
  }
  return out;
}

// The held rounds of the coins not in `coins` (whose rounds are worked out again) can be kept
// only while their positions are the ones the rounds were built with, apart from what market
// prices move. (The held rounds themselves are checked on the replacement's walk:
// `replaced_coin_rounds_if_they_stand`.)
bool other_coins_positions_stand(const SmartMoneySnapshot& s, const std::set<std::string>& coins) {
  const std::set<std::string> moved = coins_with_changed_positions(s);
  return std::includes(coins.begin(), coins.end(), moved.begin(), moved.end());
}

// Of the sorted `coins`, those with TWAP summary rounds in `twap` (the summaries as built), as
// views of `coins` itself: a round's own text may go with the round when the list changes.
std::vector<std::string_view> coins_with_twap_rounds(const std::vector<std::string_view>& coins,
                                                     const std::vector<RoundTrip>& twap) {
  std::vector<std::string_view> out;
  for (const RoundTrip& r : twap)
    if (const auto it = std::lower_bound(coins.begin(), coins.end(), r.coin.view());
        it != coins.end() && *it == r.coin.view())
      out.push_back(*it);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Whether `twap_coins` (coins with TWAP summaries) hold at most half the snapshot's fills. Their
// rounds are worked out whole on an update; for a coin holding most of the history that costs
// more than the whole rebuild, the replacement then comparing every one of its rounds besides
// (a wallet of one coin: about 2.4 against 2.1 ms an update at 10,000 fills).
bool twap_coins_hold_few_fills(const SmartMoneySnapshot& s, const std::vector<std::string_view>& twap_coins) {
  std::size_t held = 0;
  for (const std::string_view coin : twap_coins)
    if (const auto it = s.fill_ids_by_coin.find(coin); it != s.fill_ids_by_coin.end()) held += it->second.size();
  return 2 * held <= s.fills.size();
}

// `twap` (the summaries as built, coin after coin in byte order) with the rounds of `coins`
// (sorted) replaced by `fresh` (theirs, in the same order).
void replace_coins_twap_rounds(std::vector<RoundTrip>& twap, const std::vector<std::string_view>& coins,
                               std::vector<RoundTrip> fresh) {
  std::erase_if(twap,
                [&](const RoundTrip& r) { return std::binary_search(coins.begin(), coins.end(), r.coin.view()); });
  std::move(fresh.begin(), fresh.end(), std::back_inserter(twap));
  std::stable_sort(twap.begin(), twap.end(),
                   [](const RoundTrip& a, const RoundTrip& b) { return a.coin.view() < b.coin.view(); });
}

// The coin summaries a TWAP merge added for coins the snapshot knew only from their TWAP rounds,
// carried from `held` into `r`, which was assembled again with `changed` coins' orders and
// positions alone changed: a held summary of another coin that `r` lacks is one of those.
void carry_twap_only_coins(const std::vector<CoinSummary>& held, const std::vector<std::string_view>& changed,
                           SmartMoneySnapshot& r) {
  std::vector<std::string_view> known;
  known.reserve(r.coin_summaries.size());
  for (const CoinSummary& c : r.coin_summaries) known.push_back(c.coin);
  std::sort(known.begin(), known.end());
  std::vector<const CoinSummary*> carried;  // added once `known`, which views the texts, is done
  for (const CoinSummary& c : held)
    if (!is_spot_coin(c.coin) && !std::binary_search(known.begin(), known.end(), std::string_view(c.coin)) &&
        !std::binary_search(changed.begin(), changed.end(), std::string_view(c.coin)))
      carried.push_back(&c);
  if (carried.empty()) return;
  for (const CoinSummary* c : carried) r.coin_summaries.push_back(*c);
  sort_coin_summaries(r.coin_summaries);
  r.account.coin_count = r.coin_summaries.size();
}

}  // namespace

void rebuild_snapshot_analytics(SmartMoneySnapshot& s) {
  if (s.analysis) {
    smart_log("refusing to rebuild immutable analysis_run history");
    return;
  }
  SmartMoneySnapshot r = reassembled(s);
  const CoinFillIndex index = index_fills_by_coin(r.fills);
  std::vector<TwapCoinEnd> ends;
  r.twap_rounds = r.twap_history.empty()
                      ? std::move(s.twap_rounds)
                      : build_twap_summary_rounds_with_fills(r.twap_history, r.positions, index, nullptr, &ends);
  apply_fill_round_analytics(r, index, &ends);
  s = std::move(r);
}

namespace {

// `rebuild_snapshot_analytics_after_fills`, or with `positions_only` after the positions alone
// changed: `coins` are then exactly those whose positions changed (perhaps none), the fills and
// orders stand.
void rebuild_after_changes(SmartMoneySnapshot& s, const std::set<std::string>& coins, bool spot_holdings_named,
                           const OrdersChangedFrom* orders_changed_from, bool positions_only) {
  if (s.analysis) {
    smart_log("refusing to rebuild immutable analysis_run history");
    return;
  }
  // Rounds are worked out per coin from that coin's fills and position (a spot coin's: its
  // base asset's balance) alone, so the other coins' rounds stand, except for what market prices
  // move in their open rounds. So do a coin's TWAP summaries (from its TWAP rows, fills and
  // position) and what the merge of them did to its rounds: a snapshot whose rounds are the TWAP
  // merge's list, with the fill rounds' figures its fold holds for that list, keeps the other
  // coins' as they stand and merges the changed coins' summaries again. Spot balances reach
  // across coins unless the caller named every spot coin whose balance changed. The other
  // snapshots take the full rebuild.
  // The coins as a sorted list of views (the caller's set outlives them): a fill's or a
  // round's coin is looked up by length first, most of them differing there.
  const std::vector<std::string_view> wanted(coins.begin(), coins.end());
  // Those with TWAP summaries: their fill rounds are worked out whole and merged with their
  // summaries made again, as the whole list's merge does it (the merge may replace any of their
  // fill rounds), unless their flat point is one their TWAP activity settled before
  // (twap_settled.hpp): they then go as any other coin. The figures are their fill rounds', as the
  // whole build's.
  const std::vector<std::string_view> twap_coins = coins_with_twap_rounds(wanted, s.twap_rounds);
  const bool with_twaps = !s.twap_history.empty() || !s.twap_rounds.empty();
  // The held round figures stand for the other coins only while they were worked out from
  // exactly the held list (one changed anywhere else takes the walk over every round), and so do
  // the coins' flat points: a coin's rounds are then worked out from its last one on.
  const AccountRoundFold* held_fold = s.round_fold && s.round_fold->made_for(s.rounds) ? s.round_fold.get() : nullptr;
  std::vector<std::string_view> twap_coins_whole;  // (as far as can be told before the coins are worked out)
  for (const std::string_view coin : twap_coins)
    if (const CoinRoundTail* t = held_fold ? held_fold->tail_of(coin) : nullptr; !t || !t->twap)
      twap_coins_whole.push_back(coin);
  const bool per_coin = (positions_only || !coins.empty()) && !s.fills.empty() &&
                        (!with_twaps || (held_fold && twap_coins_hold_few_fills(s, twap_coins_whole))) &&
                        (spot_holdings_named || std::none_of(coins.begin(), coins.end(),
                                                             [](const std::string& c) { return is_spot_coin(c); })) &&
                        (positions_only || other_coins_positions_stand(s, coins));
  if (!per_coin) {
    rebuild_snapshot_analytics(s);
    return;
  }
  const auto slot_of = [&](std::string_view coin) -> std::ptrdiff_t {
    for (std::size_t i = 0; i < wanted.size(); ++i)
      if (wanted[i].size() == coin.size() && wanted[i] == coin) return static_cast<std::ptrdiff_t>(i);
    return -1;
  };
  // The held rounds stay where they are (shared with whoever holds the snapshot before) until
  // the kept ones are copied once into the new list below.
  ChunkedRows<RoundTrip> held = std::move(s.rounds);
  // A spot coin's round figures come from its orders alone: those of the coins whose orders
  // stand are the ones the snapshot holds (the summaries stay in `s` through the reassembly).
  std::map<std::string_view, const CoinSummary*> carried;
  for (const CoinSummary& c : s.coin_summaries)
    if (is_spot_coin(c.coin) && slot_of(c.coin) < 0 && s.orders_by_coin.contains(c.coin)) carried.emplace(c.coin, &c);
  SmartMoneySnapshot r = reassembled(s, &carried, &wanted, orders_changed_from);
  r.twap_rounds = std::move(s.twap_rounds);
  std::vector<RoundTrip> fresh;
  std::vector<CoinRoundFold> coins_figures;
  std::vector<StandingRounds> standing;
  std::vector<std::shared_ptr<const CoinRoundTail>> tails;
  standing.reserve(wanted.size());
  // Without a fill index the coins' fills come from one walk over the fill table.
  std::vector<std::vector<const CompactFill*>> walked;
  if (!wanted.empty() && !fill_index_covers(r)) {
    walked.resize(wanted.size());
    for (const auto& [id, f] : r.fills)
      if (const auto i = slot_of(f.coin); i >= 0) walked[static_cast<std::size_t>(i)].push_back(&f);
  }
  std::vector<RoundTrip> twap_coins_rounds;
  CoinFillIndex twap_coins_fills;
  std::vector<std::string_view> twap_whole;                      // the TWAP coins worked out whole
  std::vector<std::string_view> twap_settled;                    // those gone on from their points
  std::vector<std::shared_ptr<const CoinRoundTail>> twap_flats;  // their points before the merge
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const std::string_view coin = wanted[i];
    const bool twap_coin = std::binary_search(twap_coins.begin(), twap_coins.end(), coin);
    const CoinRoundTail* held_tail = held_fold ? held_fold->tail_of(coin) : nullptr;
    bool settled = twap_coin && held_tail && twap_settled_tail_stands(r, *held_tail);
    if (twap_coin && !settled) held_tail = nullptr;
    // The order fold was made with the orders just now: the coin's is of its very list.
    const auto work = [&](const CoinRoundTail* from) {
      return work_coin_rounds(r, std::string(coin), from, walked.empty() ? nullptr : &walked[i],
                              coin_order_fold(*r.account_fold, coin));
    };
    CoinRoundsWorked worked = work(held_tail);
    // A settled TWAP coin goes on from its point only where its fills since allow it, and where
    // they open no round before its last flat fill.
    if (settled) {
      std::size_t removed = 0;
      settled = worked.standing.held > 0 && settle_beside_twaps(r, *held_tail, worked.rounds, removed);
      if (settled && removed > 0 && worked.tail) {
        auto t = std::make_shared<CoinRoundTail>(*worked.tail);
        t->rounds -= removed;
        worked.tail = std::move(t);
      }
      if (!settled) worked = work(nullptr);
    }
    const bool whole_twap = twap_coin && !settled;
    if (settled) twap_settled.push_back(coin);
    std::move(worked.rounds.begin(), worked.rounds.end(), std::back_inserter(whole_twap ? twap_coins_rounds : fresh));
    if (worked.figures) coins_figures.push_back(std::move(*worked.figures));
    standing.push_back(worked.standing);
    if (whole_twap) {
      twap_whole.push_back(coin);
      twap_coins_fills.coins.emplace_back(coin, std::move(worked.fills));  // (all of them)
      if (worked.tail) twap_flats.push_back(std::move(worked.tail));
    } else if (worked.tail) {
      tails.push_back(std::move(worked.tail));
    }
  }
  // A settled coin's summaries stand, but one open beside the position it is (the merge drops it)
  // stands for the position as it is now.
  for (RoundTrip& q : r.twap_rounds)
    if (q.is_open && std::binary_search(twap_settled.begin(), twap_settled.end(), q.coin.view()))
      if (const auto p = r.positions.find(q.coin); p != r.positions.end()) take_twap_position(q, p->second);
  if (!twap_whole.empty()) {
    // Without TWAP rows the whole build keeps the summaries it holds.
    std::vector<RoundTrip> twap;
    std::vector<TwapCoinEnd> ends;
    if (r.twap_history.empty()) {
      for (const RoundTrip& q : r.twap_rounds)
        if (std::binary_search(twap_whole.begin(), twap_whole.end(), q.coin.view())) twap.push_back(q);
    } else {
      twap = build_twap_summary_rounds_with_fills(r.twap_history, r.positions, twap_coins_fills, &twap_whole, &ends);
    }
    std::vector<RoundTrip> open_before;  // (the merge may replace some)
    for (const RoundTrip& q : twap_coins_rounds)
      if (q.is_open) open_before.push_back(q);
    merge_coin_twap_summary_rounds(r, twap_coins_rounds, twap, twap_coins_fills);
    // The coins whose TWAP activity settled before their points keep them, as the whole build does.
    for (const auto& flat : twap_flats) {
      const auto end = std::ranges::find(ends, flat->coin, &TwapCoinEnd::coin);
      if (end == ends.end()) continue;
      if (auto t = twap_settled_tail(r, *flat, twap_coins_fills.fills_of(flat->coin), open_before, twap_coins_rounds,
                                     twap, *end))
        tails.push_back(std::move(t));
    }
    std::ranges::sort(tails, {}, [](const auto& t) { return std::string_view(t->coin); });
    std::move(twap_coins_rounds.begin(), twap_coins_rounds.end(), std::back_inserter(fresh));
    if (!r.twap_history.empty()) replace_coins_twap_rounds(r.twap_rounds, twap_whole, std::move(twap));
  }
  // The other coins' flat points stand with their rounds (ascending, as `wanted` is).
  if (held_fold)
    tails = replaced_by_coin(held_fold->tails, wanted, std::move(tails),
                             [](const std::shared_ptr<const CoinRoundTail>& t) { return std::string_view(t->coin); });
  const auto& positions = r.positions;
  std::shared_ptr<const RoundListFacts> round_facts = std::move(s.round_facts);
  auto rounds = replaced_coin_rounds_if_they_stand(
      held, round_facts, wanted, std::move(fresh),
      [&](RoundTrip& q) {
        if (!q.is_open || is_spot_coin(q.coin)) return;
        // An open perp round takes its value and result from the position, whichever way it was
        // built; a TWAP summary its value alone.
        const PositionSnapshot& p = positions.find(q.coin)->second;  // checked on the walk
        q.entry_notional = p.position_value;
        if (!q.twap_summary) q.pnl = p.unrealized_pnl;
      },
      positions, standing, with_twaps);
  if (!rounds) {
    // A held round only the whole list's rebuild works out (a TWAP summary, an open round
    // without its position): the snapshot as it stood, with its rounds, takes it.
    r.rounds = std::move(held);
    rebuild_snapshot_analytics(r);
    s = std::move(r);
    return;
  }
  r.rounds = std::move(*rounds);
  set_round_figures(
      r,
      held_fold ? replaced_coin_folds(held_fold->coins, wanted, std::move(coins_figures)) : fold_coin_rounds(r.rounds),
      std::move(tails));
  r.round_facts = std::move(round_facts);
  // The TWAP summaries of the other coins stand in the list as merged; the changed coins' were
  // merged again above. The summaries before the merge take the market's move into their open
  // rounds' value, as the merged ones did above.
  if (with_twaps) {
    carry_twap_only_coins(s.coin_summaries, wanted, r);
    for (RoundTrip& q : r.twap_rounds)
      if (q.is_open && !is_spot_coin(q.coin))
        if (const auto p = positions.find(q.coin); p != positions.end()) q.entry_notional = p->second.position_value;
  }
  reconcile_historical_order_statuses(r);
  s = std::move(r);
}

}  // namespace

void rebuild_snapshot_analytics_after_fills(SmartMoneySnapshot& s, const std::set<std::string>& coins,
                                            bool spot_holdings_named, const OrdersChangedFrom* orders_changed_from) {
  rebuild_after_changes(s, coins, spot_holdings_named, orders_changed_from, false);
}

void rebuild_snapshot_analytics_after_positions(SmartMoneySnapshot& s) {
  // The coins whose positions changed are worked out again from their fills and new positions;
  // their orders, and so their order sums, stand.
  const std::set<std::string> coins = coins_with_changed_positions(s);
  OrdersChangedFrom unchanged;
  for (const std::string& coin : coins) {
    const auto it = s.orders_by_coin.find(coin);
    unchanged.emplace(coin, it == s.orders_by_coin.end() ? 0 : it->second.size());
  }
  rebuild_after_changes(s, coins, true, &unchanged, true);
}

void overlay_analysis_positions(SmartMoneySnapshot& s) {
  for (CoinSummary& c : s.coin_summaries) {
    auto it = s.positions.find(c.coin);
    c.position = it == s.positions.end() ? std::nullopt : std::optional<PositionSnapshot>(it->second);
  }
  erase_if(s.rounds, [&](const RoundTrip& r) { return r.is_open && !s.positions.contains(r.coin); });
  static const OrderRows kNoOrders;
  for (const auto& [coin, pos] : s.positions) {
    auto oit = s.orders_by_coin.find(coin);
    std::optional<RoundTrip> R = open_roundtrip(coin, oit == s.orders_by_coin.end() ? kNoOrders : oit->second, pos);
    if (std::none_of(s.coin_summaries.begin(), s.coin_summaries.end(),
                     [&](const CoinSummary& c) { return c.coin == coin; })) {
      CoinSummary c;
      c.coin = coin;
      c.position = pos;
      s.coin_summaries.push_back(std::move(c));
    }
    const auto lay = [&](RoundTrip& q) {
      q.is_long = pos.size > 0;
      q.entry_px = pos.entry_px;
      q.size = std::fabs(pos.size);
      q.entry_notional = pos.position_value;
      q.pnl = pos.unrealized_pnl;
    };
    auto& rounds = s.rounds.edit();
    auto q =
        std::find_if(rounds.begin(), rounds.end(), [&](const RoundTrip& r) { return r.is_open && r.coin == coin; });
    if (q != rounds.end()) {
      if ((pos.size > 0) != q->is_long) {
        q->opened_at_ms = R ? R->opened_at_ms : std::nullopt;
        q->order_ids = R ? R->order_ids : std::vector<std::uint64_t>{};
        q->fees = R ? R->fees : std::nullopt;
      } else if (R) {
        if (!q->opened_at_ms) q->opened_at_ms = R->opened_at_ms;
        if (q->order_ids.empty()) q->order_ids = R->order_ids;
        if (!q->fees) q->fees = R->fees;
      }
      q->order_count = static_cast<std::uint32_t>(q->order_ids.size());
      lay(*q);
    } else if (R) {
      lay(*R);
      s.rounds.push_back(std::move(*R));
    }
  }
  refresh_spot_fill_rounds(s);
  sort_coin_summaries(s.coin_summaries);
  sort_rounds(s.rounds);
  if (!s.positions.empty()) {
    double upnl = 0;
    for (const auto& [k, p] : s.positions) upnl += p.unrealized_pnl;
    s.account.unrealized_pnl = upnl;
    s.account.total_pnl = s.account.net_pnl + upnl;
  } else {
    s.account.unrealized_pnl.reset();
    s.account.total_pnl.reset();
  }
  s.account.coin_count = s.coin_summaries.size();
}

// ---- live merges -------------------------------------------------------------------------

namespace {

bool same_address(std::string_view a, std::string_view b) { return unicode_text::equal_ascii_nocase(a, b); }

// Adds the fills of `in` whose identities `t` lacks (held fills stay), noting the coin of
// every fill it adds.
void add_missing_fills(SmartMoneySnapshot& t, const SmartMoneySnapshot& in, std::set<std::string>& coins) {
  if (fill_index_covers(t) && fill_index_covers(in)) {
    // The two indexes' sorted identity lists, coin by coin, name the fills `t` may lack without
    // a walk over two large fill tables; an identity `t` holds under another coin stays out,
    // as it does in the walk. The table and index end the same whatever the order of adding.
    static const CoinFillIds kNone;
    std::vector<std::uint64_t> lacking;
    for (const auto& [coin, ids] : in.fill_ids_by_coin) {
      const auto held = t.fill_ids_by_coin.find(coin);
      const CoinFillIds& have = held == t.fill_ids_by_coin.end() ? kNone : held->second;
      lacking.clear();
      std::set_difference(ids.begin(), ids.end(), have.begin(), have.end(), std::back_inserter(lacking));
      for (const std::uint64_t id : lacking) {
        const auto from = in.fills.find(id);
        if (from == in.fills.end() || !t.fills.insert_shared(id, from.shared(), false).second) continue;
        coins.insert(from->second.coin);
        index_fill_id(t, from->second.coin, id);
      }
    }
    return;
  }
  // The taken-over fills are shared with the incoming snapshot, not copied.
  for (auto it = in.fills.begin(); it != in.fills.end(); ++it) {
    const auto [id, fill] = *it;
    if (!t.fills.insert_shared(id, it.shared(), false).second) continue;
    coins.insert(fill.coin);
    index_fill_id(t, fill.coin, id);
  }
}

}  // namespace

void merge_active_twap_progress(ActiveTwap& target, const ActiveTwap& other) {
  for (const auto& [k, v] : other.slice_fills) target.slice_fills.try_emplace(k, v);
  double size = 0, notional = 0;
  for (const auto& [k, v] : target.slice_fills) {
    size += v.first;
    notional += v.second;
  }
  target.slice_size = size;
  target.slice_notional = notional;
  target.from_live_state = target.from_live_state || other.from_live_state;
  target.from_live_slices = target.from_live_slices || other.from_live_slices;
  keep_larger_twap_execution(target.state, other.state);
  expose_slice_execution_progress(target);
}

void merge_live_market_contexts(SmartMoneySnapshot& target, const std::map<std::string, PositionSnapshot>& positions) {
  for (auto& [key, p] : target.positions) {
    auto it = positions.find(key);
    if (it == positions.end()) continue;
    p.mark_px = it->second.mark_px;
    p.funding_rate = it->second.funding_rate;
    if (p.mark_px && std::isfinite(*p.mark_px) && *p.mark_px > 0) {
      p.unrealized_pnl = p.size * (*p.mark_px - p.entry_px);
      p.position_value = *p.mark_px * std::fabs(p.size);
    }
  }
}

void merge_live_state_changes(const SmartMoneySnapshot& in, SmartMoneySnapshot& t, const LiveStateChanges& ch) {
  if (!same_address(in.address, t.address) || in.analysis.has_value() != t.analysis.has_value()) return;
  const bool history_changed = merge_twap_history_rows(t.twap_history, in.twap_history);
  if (ch.orders) {
    for (const auto& [id, slices] : in.pending_twap_slice_fills) {
      auto& dst = t.pending_twap_slice_fills[id];
      for (const auto& [k, v] : slices) dst.try_emplace(k, v);
    }
    std::map<std::uint64_t, ActiveTwap> old = std::move(t.active_twaps);
    std::map<std::uint64_t, ActiveTwap> fresh;
    for (auto& [id, a] : active_twaps_from_history(t.twap_history)) {
      if (in.live_twap_dexes.contains(a.venue)) continue;
      if (auto o = old.find(id); o != old.end()) merge_active_twap_progress(a, o->second);
      if (auto i = in.active_twaps.find(id); i != in.active_twaps.end()) merge_active_twap_progress(a, i->second);
      fresh.insert_or_assign(id, std::move(a));
    }
    for (const auto& [id, b] : in.active_twaps) {
      if (!in.live_twap_dexes.contains(b.venue)) continue;
      ActiveTwap copy = b;
      if (auto o = old.find(id); o != old.end()) merge_active_twap_progress(copy, o->second);
      fresh.insert_or_assign(id, std::move(copy));
    }
    t.active_twaps = std::move(fresh);
    t.live_twap_dexes.insert(in.live_twap_dexes.begin(), in.live_twap_dexes.end());
    reconcile_pending_twap_slice_fills(t);
  }
  if (t.analysis) {
    if (!in.analysis || !same_analysis_run(*in.analysis, *t.analysis)) return;
    // The run's analytics stay; the live tail after its cut-off is merged on top of them.
    live::merge_analysis_live_tail(t, in, ch);
    if (ch.fills || ch.positions || history_changed) {
      t.twap_rounds = build_twap_summary_rounds_with_fills(t.twap_history, t.positions, t.fills);
      merge_twap_summary_rounds(t);
    }
    return;
  }
  if (ch.positions) {
    t.positions = in.positions;
    std::erase_if(t.asset_summaries, [](const AssetSummaryRow& r) { return r.label != "Spot 资产"; });
    for (const auto& r : in.asset_summaries)
      if (r.label != "Spot 资产") t.asset_summaries.push_back(r);
  }
  if (ch.orders) {
    t.open_orders = in.open_orders;
    merge_historical_order_rows(t.historical_orders, in.historical_orders);
  }
  // The coins whose fills or orders the merge changes: with nothing else changed, only their
  // analytics are worked out again (rebuild_snapshot_analytics_after_fills).
  std::set<std::string> changed_coins;
  bool spot_authority_taken = false;
  if (ch.fills) {
    for (const auto& [coin, orders] : in.orders_by_coin) {
      auto& list = t.orders_by_coin[coin].edit();
      const bool touched = merge_order_list(list, orders);
      if (touched) changed_coins.insert(coin);
      // An untouched list is still in time order.
      if (touched)
        std::stable_sort(list.begin(), list.end(),
                         [](const SmartOrder& a, const SmartOrder& b) { return a.time < b.time; });
    }
    t.fill_ids.insert_all(in.fill_ids);
    t.cached_fill_ids.insert_all(in.cached_fill_ids);
    t.raw_fill_count = std::max({t.raw_fill_count, in.raw_fill_count, std::uint64_t{t.cached_fill_ids.size()}});
    add_missing_fills(t, in, changed_coins);
    spot_authority_taken =
        std::any_of(in.spot_balance_authority.begin(), in.spot_balance_authority.end(),
                    [&](const auto& e) { return live_spot_authority_overrides_target(t, e.first, e.second); });
    merge_live_spot_balance_authority(t, in);
  }
  if (ch.ledger) {
    const auto same_row = [](const FundingLedgerRow& a, const FundingLedgerRow& b) {
      return a.time_ms == b.time_ms && a.kind_label == b.kind_label && a.coin == b.coin && a.amount == b.amount;
    };
    std::multimap<std::uint64_t, std::size_t> by_time;
    for (std::size_t i = 0; i < t.ledger_rows.size(); ++i) by_time.emplace(t.ledger_rows[i].time_ms, i);
    for (const auto& r : in.ledger_rows) {
      auto [lo, hi] = by_time.equal_range(r.time_ms);
      const bool dup = std::any_of(lo, hi, [&](const auto& e) { return same_row(t.ledger_rows[e.second], r); });
      if (dup) continue;
      by_time.emplace(r.time_ms, t.ledger_rows.size());
      t.ledger_rows.push_back(r);
    }
    std::stable_sort(t.ledger_rows.begin(), t.ledger_rows.end(),
                     [](const FundingLedgerRow& a, const FundingLedgerRow& b) { return a.time_ms > b.time_ms; });
  }
  if (ch.market_contexts) merge_live_market_contexts(t, in.positions);
  if (t.perp_dexes.empty()) t.perp_dexes = in.perp_dexes;
  if (t.market_universes.empty()) t.market_universes = in.market_universes;
  if (ch.fills || ch.positions || history_changed) {
    // The rebuild builds the TWAP rounds again from a history that is not empty; from an empty
    // one they are none.
    if (t.twap_history.empty()) t.twap_rounds.clear();
    if (!ch.positions && !history_changed && !ch.market_contexts && !spot_authority_taken)
      rebuild_snapshot_analytics_after_fills(t, changed_coins);
    else
      rebuild_snapshot_analytics(t);
  } else if (ch.market_contexts) {
    rebuild_snapshot_analytics(t);
  }
  reconcile_historical_order_statuses(t);
}

bool merge_live_state_if_changed(const SmartMoneySnapshot& on_screen, SmartMoneySnapshot& fresh,
                                 const LiveCounters& start, const LiveCounters& now) {
  LiveStateChanges ch;
  ch.fills = start[0] != now[0];
  if (!ch.fills && !on_screen.analysis && !fresh.analysis && same_address(on_screen.address, fresh.address)) {
    if (fresh.fill_ids.empty()) {
      ch.fills = !on_screen.fill_ids.empty();
    } else {
      // One ordered pass over the two sets rather than a lookup per identity.
      ch.fills = !std::includes(fresh.fill_ids.begin(), fresh.fill_ids.end(), on_screen.fill_ids.begin(),
                                on_screen.fill_ids.end());
    }
    for (auto cit = on_screen.orders_by_coin.begin(); !ch.fills && cit != on_screen.orders_by_coin.end(); ++cit) {
      const auto& [coin, orders] = *cit;
      if (orders.empty()) continue;
      auto fit = fresh.orders_by_coin.find(coin);
      if (fit == fresh.orders_by_coin.end()) {
        ch.fills = true;
        break;
      }
      ch.fills = order_list_lacks(fit->second, orders);
    }
  }
  if (!ch.fills)
    for (const auto& [token, authority] : on_screen.spot_balance_authority)
      if (live_spot_authority_overrides_target(fresh, token, authority)) {
        ch.fills = true;
        break;
      }

  ch.positions = start[1] != now[1];
  std::optional<SmartMoneySnapshot> corrected;
  if (!ch.positions) {
    constexpr std::string_view kFailed = "clearinghouseState failed address=";
    const bool failed = std::any_of(fresh.warnings.begin(), fresh.warnings.end(),
                                    [&](const std::string& w) { return w.size() > 33 && w.starts_with(kFailed); });
    const bool main_venue_position =
        std::any_of(on_screen.positions.begin(), on_screen.positions.end(),
                    [](const auto& e) { return e.second.coin.find(':') == std::string::npos; });
    if (failed && main_venue_position) {
      corrected = on_screen;
      SmartMoneySnapshot& c = *corrected;
      std::erase_if(c.positions, [](const auto& e) { return e.second.coin.find(':') != std::string::npos; });
      for (const auto& [k, p] : fresh.positions)
        if (p.coin.find(':') != std::string::npos) c.positions.insert_or_assign(k, p);
      std::vector<AssetSummaryRow> rows;
      for (const auto& r : on_screen.asset_summaries)
        if (r.label == "Perp 主账户") rows.push_back(r);
      double upnl = 0;
      for (const auto& [k, p] : c.positions) upnl += p.unrealized_pnl;
      rows.push_back({"未实现盈亏", "当前 perp 持仓合计", upnl});
      for (const auto& r : on_screen.asset_summaries)
        if (r.label == "保证金风险率") rows.push_back(r);
      for (const auto& r : fresh.asset_summaries)
        if (r.label != "Spot 资产" && r.label != "Perp 主账户" && r.label != "未实现盈亏" && r.label != "保证金风险率")
          rows.push_back(r);
      c.asset_summaries = std::move(rows);
      ch.positions = true;
    }
  }
  ch.orders = start[2] != now[2] || !on_screen.active_twaps.empty() || !on_screen.pending_twap_slice_fills.empty() ||
              !on_screen.live_twap_dexes.empty();
  ch.ledger = start[3] != now[3];
  ch.market_contexts = start[4] != now[4];
  if (!ch.any()) return false;
  merge_live_state_changes(corrected ? *corrected : on_screen, fresh, ch);
  return true;
}

bool install_analysis_spot_fill_history(SmartMoneySnapshot& s,
                                        const std::map<std::uint64_t, hl_common::types::Fill>& fills) {
  for (const auto& [id, f] : fills)
    if (is_spot_coin(f.coin)) add_fill(s, id, compact_fill(f));
  refresh_spot_fill_rounds(s);
  return reconcile_historical_order_statuses(s);
}

}  // namespace quillmarch::smart_money::data
