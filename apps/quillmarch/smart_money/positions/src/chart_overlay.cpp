#include <quillmarch/smart_money/positions/chart_overlay.hpp>

namespace quillmarch::smart_money::positions {

void ChartOverlayBuilder::fill(const std::shared_ptr<const data::SmartMoneySnapshot>& snapshot,
                               SmartMoneyChartOverlay& overlay) {
  const data::SmartMoneySnapshot& s = *snapshot;
  overlay.rounds = s.rounds.list();  // the very list: shared, not a copy of its chunks
  // The engine's orders, then the aggregate's coins it lacks (where both have a coin, the
  // engine's list holds, as in `chart_orders_by_coin`): those worked out here for the coins
  // carrying none (all of them, the plain way, when the index files a fill under a foreign
  // coin), then the carried ones.
  overlay.orders_by_coin.clear();
  for (const auto& [coin, orders] : s.orders_by_coin)
    overlay.orders_by_coin.emplace_hint(overlay.orders_by_coin.end(), coin, orders.list());
  for (const auto& [coin, orders] : spot_.update(s)) overlay.orders_by_coin.try_emplace(coin, orders);
  for (const auto& [coin, orders] : s.fill_chart_orders)
    if (s.fill_ids_by_coin.contains(coin)) overlay.orders_by_coin.try_emplace(coin, orders);
}

}  // namespace quillmarch::smart_money::positions
