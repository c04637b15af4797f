#pragma once
// The chart orders of the coins the engine has no orders for (spot coins), kept from one
// snapshot to the next and brought up to date from the fills that came since.
//
// Why it exists: a panel sends a chart overlay after every snapshot, and a history load sends
// a snapshot per page, each with more fills. The plain way (`chart_orders_of_fills` over
// `fills_of_coins_without_orders`) aggregated all those coins' fills again every time: on the
// overview benchmark's 100,000-fill, 40-coin wallet (10,000 spot fills at the end of the load),
// 4-6 ms of each of the 20 progress versions. Here each order's aggregate is kept (one
// `data::OrderFold` per order id); a new snapshot's fills of those coins are looked up and
// compared with the kept copies, new fills are folded into their orders, an order that gains a
// fill earlier than its last one is folded again from its fills (every sum runs in fill order),
// and a coin whose earlier fills changed or went is built again. A coin's list is changed in
// place while no one else holds it, else copied. Measured: 2.7-3.2 ms per version, of which the
// lookups and comparisons of the fills already kept are about 2.3 ms (every version is a fresh
// picture, so each fill must be read again to know it is unchanged). Pictures from the
// pipeline now carry those orders (fill_chart_orders.hpp), so this works out only the coins
// whose fills changed on the UI thread since (live fills). The result always equals the plain
// way's; a test holds it to that over sequences of snapshots.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::positions {

class SpotChartOrders {
 public:
  using Orders = std::map<std::string, std::shared_ptr<const std::vector<data::SmartOrder>>, std::less<>>;

  SpotChartOrders();
  ~SpotChartOrders();
  SpotChartOrders(SpotChartOrders&&) noexcept;
  SpotChartOrders& operator=(SpotChartOrders&&) noexcept;

  // The chart orders of the snapshot's coins without engine orders and without carried ones
  // (`fill_chart_orders`), their spot sides labelled; of every such coin when the index files
  // a fill under a foreign coin. A coin's list is the one returned before while its fills are
  // the same.
  const Orders& update(const data::SmartMoneySnapshot& snapshot);

 private:
  struct Coin;
  std::map<std::string, std::unique_ptr<Coin>, std::less<>> coins_;
  Orders orders_;
  std::uint64_t updates_ = 0;
};

}  // namespace quillmarch::smart_money::positions
