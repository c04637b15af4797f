#include <quillmarch/smart_money/positions/chart_overlay.hpp>

#include <string_view>

#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/rounds.hpp>

namespace quillmarch::smart_money::positions {

std::vector<const data::CompactFill*> fills_of_coins_without_orders(const data::SmartMoneySnapshot& snapshot) {
  // Only the fills of those coins are visited, through the snapshot's per-coin index.
  std::vector<const data::CompactFill*> out;
  for (const auto& [coin, ids] : snapshot.fill_ids_by_coin) {
    if (snapshot.orders_by_coin.contains(coin)) continue;
    const auto of_coin = data::indexed_fills_of(snapshot, coin);
    out.insert(out.end(), of_coin.begin(), of_coin.end());
  }
  return out;
}

std::map<std::string, std::vector<data::SmartOrder>> chart_orders_of_fills(
    const std::vector<data::CompactFill>& fills) {
  auto out = data::build_orders_from_compact_fills(fills);
  for (auto& [coin, orders] : out)
    for (auto& o : orders) label_spot_side(o);
  return out;
}

void label_spot_side(data::SmartOrder& o) {
  if (o.side == "A")
    o.direction = "卖出现货";
  else if (o.side == "B")
    o.direction = "买入现货";
}

void ChartOverlayBuilder::fill(const std::shared_ptr<const data::SmartMoneySnapshot>& snapshot,
                               SmartMoneyChartOverlay& overlay) {
  const data::SmartMoneySnapshot& s = *snapshot;
  overlay.rounds = std::shared_ptr<const std::vector<data::RoundTrip>>(snapshot, &s.rounds);
  // The engine's orders, then the aggregate's coins it lacks (where both have a coin, the
  // engine's list holds, as in `chart_orders_by_coin`).
  overlay.orders_by_coin.clear();
  for (const auto& [coin, orders] : s.orders_by_coin)
    overlay.orders_by_coin.emplace_hint(overlay.orders_by_coin.end(), coin,
                                        std::shared_ptr<const std::vector<data::SmartOrder>>(snapshot, &orders));
  for (const auto& [coin, orders] : spot_.update(s)) overlay.orders_by_coin.try_emplace(coin, orders);
}

}  // namespace quillmarch::smart_money::positions
