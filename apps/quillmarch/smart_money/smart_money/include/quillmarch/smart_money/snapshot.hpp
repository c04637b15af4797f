#pragma once
// Assembly of a snapshot from a base picture and fills, the rebuild of its analytics, and the
// merge of live state between two snapshots of one wallet.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <hl_common/types/fill.hpp>
#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::data {

SmartMoneySnapshot snapshot_from_fills(std::string_view address, std::string_view note,
                                       const std::vector<hl_common::types::Fill>& fills, const SnapshotBase& base,
                                       const std::vector<std::string>& extra_warnings, std::uint8_t history_state);
// The same over fills held elsewhere (no copy of the fills is made).
SmartMoneySnapshot snapshot_from_fills(std::string_view address, std::string_view note,
                                       const std::vector<const hl_common::types::Fill*>& fills,
                                       const SnapshotBase& base, const std::vector<std::string>& extra_warnings,
                                       std::uint8_t history_state);
// A quick picture from cached fills alone (no positions, orders or ledger): the preview shown
// before the exchange answers.
SmartMoneySnapshot snapshot_from_cached_fills(std::string address, std::string note,
                                              const std::vector<hl_common::types::Fill>& fills, bool loading_more);
SmartMoneySnapshot build_snapshot_with_extras(std::string address, std::string note,
                                              std::map<std::string, std::vector<SmartOrder>> orders_by_coin,
                                              std::map<std::string, PositionSnapshot> positions, SnapshotExtras extras);
// Recomputes the derived analytics from the snapshot's own orders and positions; a snapshot
// built from an analysis run is left as it is.
void rebuild_snapshot_analytics(SmartMoneySnapshot& snapshot);
// The same result as `rebuild_snapshot_analytics` after new fills of `coins` joined the
// snapshot's fills and orders: when the snapshot allows it, only those coins' rounds are
// worked out again. A spot coin among them takes the full rebuild, unless
// `spot_holdings_named`: then `coins` also names every spot coin whose base asset's balance
// changed. `orders_changed_from`, when given, places where each of those coins' order lists may
// first differ from the snapshot's fold of its orders (a coin it leaves out: anywhere); the
// coins' order sums are then worked out from there on.
void rebuild_snapshot_analytics_after_fills(SmartMoneySnapshot& snapshot, const std::set<std::string>& coins,
                                            bool spot_holdings_named = false,
                                            const OrdersChangedFrom* orders_changed_from = nullptr);
// The same result as `rebuild_snapshot_analytics` after the snapshot's positions were replaced
// (its fills and orders as they were): when the snapshot allows it (no TWAP row or summary of
// those coins), only the coins whose positions changed beyond what market prices move (mark, value,
// unrealised result, funding, liquidation price, margin used) have their rounds worked out
// again, the other coins' open rounds take the positions' figures, and no order sums are worked
// out again.
void rebuild_snapshot_analytics_after_positions(SmartMoneySnapshot& snapshot);
// Lays the current positions over a snapshot's coin summaries and open rounds.
void overlay_analysis_positions(SmartMoneySnapshot& snapshot);

// Which parts of an incoming snapshot differ from the target.
struct LiveStateChanges {
  bool fills = false;
  bool positions = false;
  bool orders = false;
  bool ledger = false;
  bool market_contexts = false;
  bool any() const { return fills || positions || orders || ledger || market_contexts; }
};

// Carries the flagged parts of `incoming` into `target`.
void merge_live_state_changes(const SmartMoneySnapshot& incoming, SmartMoneySnapshot& target,
                              const LiveStateChanges& changes);
void merge_active_twap_progress(ActiveTwap& target, const ActiveTwap& other);
void merge_live_market_contexts(SmartMoneySnapshot& target, const std::map<std::string, PositionSnapshot>& positions);

// Counters of applied live updates: fills, account states, orders, funding and ledger, other.
using LiveCounters = std::array<std::uint64_t, 5>;
// Merges what the snapshot on screen shows newer than the fresh one into the fresh one;
// true when anything was merged.
bool merge_live_state_if_changed(const SmartMoneySnapshot& on_screen, SmartMoneySnapshot& fresh,
                                 const LiveCounters& at_fetch_start, const LiveCounters& now);

// Adds the spot fills of an analysis run; true when historical order statuses changed.
bool install_analysis_spot_fill_history(SmartMoneySnapshot& snapshot,
                                        const std::map<std::uint64_t, hl_common::types::Fill>& fills);

// Writes "[smart_money] " and the message as one line to standard error.
void smart_log(std::string_view message);

}  // namespace quillmarch::smart_money::data
