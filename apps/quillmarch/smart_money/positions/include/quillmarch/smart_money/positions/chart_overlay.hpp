#pragma once
// The chart overlay of the shown snapshot, built again into the storage of the overlay sent
// before it.
//
// Why it exists: a panel sends the overlay after every snapshot and every changing live update,
// and the overlay holds its own copy of the wallet's rounds and per-coin chart orders. On a
// 100,000-fill, 40-coin wallet (50,000 rounds) the plain way spent 7-10 ms of each apply
// copying the rounds into new storage and 3 ms aggregating the 10,000 fills of the coins the
// engine has no orders for (26 ms for the whole overlay, measured alone). Assigning into the
// kept storage reuses the rounds' string and vector buffers (about 2.5 ms), and the aggregate
// is kept while those fills stay the same (19 ms for the whole overlay). The price is one
// overlay's worth of memory kept per panel. The result always equals the plain way's
// (`snapshot.rounds`, `chart_orders_by_coin`); a test holds it to that over changing snapshots.
#include <map>
#include <string>
#include <vector>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::positions {

// The fills of the coins the snapshot has no engine orders for, coin by coin, each coin's in
// fill order (the chart orders group fills by coin, so this gives what fill order gives).
std::vector<const data::CompactFill*> fills_of_coins_without_orders(const data::SmartMoneySnapshot& snapshot);
// The chart orders of such fills, their spot sides labelled.
std::map<std::string, std::vector<data::SmartOrder>> chart_orders_of_fills(const std::vector<data::CompactFill>& fills);

class ChartOverlayBuilder {
 public:
  // Sets `overlay.rounds` and `overlay.orders_by_coin` to the snapshot's rounds and chart
  // orders, reusing what `overlay` already holds.
  void fill(const data::SmartMoneySnapshot& snapshot, SmartMoneyChartOverlay& overlay);

 private:
  std::vector<data::CompactFill> fills_;  // the fills the kept aggregate was made of
  std::map<std::string, std::vector<data::SmartOrder>> orders_;
};

}  // namespace quillmarch::smart_money::positions
