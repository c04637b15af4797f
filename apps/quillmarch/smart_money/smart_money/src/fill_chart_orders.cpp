/*
 * Makes chart orders out of fills for coins that have indexed fills but no entry in the snapshot's
 * orders. The per-coin index picks the coins, their fills are folded into orders, and each order
 * gets its spot label before it is stored.
 */
#include <quillmarch/smart_money/fill_chart_orders.hpp>

#include <memory>

#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/rounds.hpp>

namespace quillmarch::smart_money::data {

std::vector<const CompactFill*> fills_of_coins_without_orders(const SmartMoneySnapshot& snapshot) {
  // Only the fills of those coins are visited, through the snapshot's per-coin index.
  std::vector<const CompactFill*> out;
  for (const auto& [coin, ids] : snapshot.fill_ids_by_coin) {
    if (snapshot.orders_by_coin.contains(coin)) continue;
    const auto of_coin = indexed_fills_of(snapshot, coin);
    out.insert(out.end(), of_coin.begin(), of_coin.end());
  }
  return out;
}

std::map<std::string, std::vector<SmartOrder>> chart_orders_of_fills(const std::vector<CompactFill>& fills) {
  auto out = build_orders_from_compact_fills(fills);
  for (auto& [coin, orders] : out)
    for (auto& o : orders) label_spot_side(o);
  return out;
}

// Any side other than "A" or "B" leaves the direction as it was.
void label_spot_side(SmartOrder& o) {
  if (o.side == "A")
    o.direction = "卖出现货";
  else if (o.side == "B")
    o.direction = "买入现货";
}

void carry_fill_chart_orders(SmartMoneySnapshot& s) {
  std::vector<CompactFill> fills;
  for (const auto& [coin, ids] : s.fill_ids_by_coin) {
    // A coin already held keeps its list untouched; its entry must be gone before it is built
    // again.
    if (s.orders_by_coin.contains(coin) || s.fill_chart_orders.contains(coin)) continue;
    for (const auto* f : indexed_fills_of(s, coin)) {
      // One fill of another coin under this index entry drops the chart orders of all coins, and
      // nothing is built.
      if (f->coin != coin) {
        s.fill_chart_orders.clear();
        return;
      }
      fills.push_back(*f);
    }
  }
  if (fills.empty()) return;
  for (auto& [coin, orders] : chart_orders_of_fills(fills))
    s.fill_chart_orders.emplace(coin, std::make_shared<const std::vector<SmartOrder>>(std::move(orders)));
}

}  // namespace quillmarch::smart_money::data
