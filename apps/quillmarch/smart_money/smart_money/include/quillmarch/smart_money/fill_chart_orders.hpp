#pragma once
// The chart orders of the coins the engine has no orders for (spot coins of a pinned analysis
// run), aggregated from their fills, and their copy carried in the snapshot
// (`SmartMoneySnapshot::fill_chart_orders`).
//
// Why the copy exists: a panel sends a chart overlay after every installed picture, and a
// history load sends a picture per page, each a fresh one with more fills. Working those
// coins' orders out on the UI thread meant finding and reading every such fill again each
// time (its content can change under the same identity): on the overview benchmark's
// 100,000-fill, 40-coin wallet about 3 ms of each of its 20 progress versions, most of what
// the main thread spent on a version beyond the live-state merge. The pipeline's worker now
// works them out before it sends a picture (`carry_fill_chart_orders`), and the fill table's
// writers (fill_ids_by_coin.hpp) drop a coin's entry whenever its fills change, so an entry is
// always what the plain way gives for the coin's fills now. Readers work out only the coins
// without an entry; a test holds the carried orders to the plain way through the writers.
#include <vector>

#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::data {

// The fills of the coins the snapshot has no engine orders for, coin by coin, each coin's in
// identity order (the chart orders group fills by coin, so this gives what fill order gives).
std::vector<const CompactFill*> fills_of_coins_without_orders(const SmartMoneySnapshot& snapshot);
// The chart orders of such fills, their spot sides labelled.
std::map<std::string, std::vector<SmartOrder>> chart_orders_of_fills(const std::vector<CompactFill>& fills);
// A spot order's direction from its side: "卖出现货" for "A", "买入现货" for "B".
void label_spot_side(SmartOrder& order);

// Gives every coin without engine orders and without an entry in `fill_chart_orders` its
// entry, the chart orders of its fills (a coin none of whose indexed fills is in the table
// gets none). An index that files a fill under another coin than its own leaves the snapshot
// carrying nothing: the plain way groups such a fill under its own coin.
void carry_fill_chart_orders(SmartMoneySnapshot& snapshot);

}  // namespace quillmarch::smart_money::data
