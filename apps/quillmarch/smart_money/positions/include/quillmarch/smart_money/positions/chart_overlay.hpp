#pragma once
// The chart overlay of the shown snapshot, its rounds and engine orders shared with the
// snapshot rather than copied.
//
// Why it exists: a panel sends the overlay after every snapshot and every changing live update.
// On a 100,000-fill, 40-coin wallet (50,000 rounds) the plain way (`snapshot.rounds` and
// `chart_orders_by_coin` copied into the overlay) spent 11-15 ms of each apply copying rounds
// and orders and aggregating the 10,000 fills of the coins the engine has no orders for. The
// overlay now holds the snapshot's own shared lists (shared_rows.hpp: a list the overlay still
// holds is copied before the snapshot changes it, so what was sent never changes), and the orders of the coins without
// engine orders come carried in the snapshot (fill_chart_orders.hpp) or, for a coin that carries none, are kept and
// brought up to date (spot_chart_orders.hpp). The result always equals the plain way's; a test holds it to that over
// changing snapshots.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/fill_chart_orders.hpp>
#include <quillmarch/smart_money/positions/spot_chart_orders.hpp>
#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::positions {

// The chart orders of the coins without engine orders (fill_chart_orders.hpp).
using data::chart_orders_of_fills;
using data::fills_of_coins_without_orders;
using data::label_spot_side;

class ChartOverlayBuilder {
 public:
  // Sets `overlay.rounds` and `overlay.orders_by_coin` to the snapshot's rounds and chart
  // orders: the engine's, then the carried ones (`fill_chart_orders`), then those worked out
  // here for the coins that carry none. The overlay holds the lists, not the snapshot.
  void fill(const std::shared_ptr<const data::SmartMoneySnapshot>& snapshot, SmartMoneyChartOverlay& overlay);

 private:
  SpotChartOrders spot_;
};

}  // namespace quillmarch::smart_money::positions
