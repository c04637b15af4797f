#include <quillmarch/smart_money/positions/chart_overlay.hpp>

#include <string_view>

#include <quillmarch/smart_money/rounds.hpp>

namespace quillmarch::smart_money::positions {

std::vector<const data::CompactFill*> fills_of_coins_without_orders(const data::SmartMoneySnapshot& snapshot) {
  // Only the fills of those coins are visited, through the snapshot's per-coin index.
  std::vector<const data::CompactFill*> out;
  for (const auto& [coin, ids] : snapshot.fill_ids_by_coin) {
    if (snapshot.orders_by_coin.contains(coin)) continue;
    for (const std::uint64_t id : ids) {
      const auto it = snapshot.fills.find(id);
      if (it != snapshot.fills.end()) out.push_back(&it->second);
    }
  }
  return out;
}

std::map<std::string, std::vector<data::SmartOrder>> chart_orders_of_fills(
    const std::vector<data::CompactFill>& fills) {
  auto out = data::build_orders_from_compact_fills(fills);
  for (auto& [coin, orders] : out)
    for (auto& o : orders) {
      if (o.side == "A")
        o.direction = "卖出现货";
      else if (o.side == "B")
        o.direction = "买入现货";
    }
  return out;
}

namespace {

using OrdersByCoin = std::map<std::string, std::vector<data::SmartOrder>>;

bool same_fills(const std::vector<const data::CompactFill*>& now, const std::vector<data::CompactFill>& kept) {
  if (now.size() != kept.size()) return false;
  for (std::size_t i = 0; i < now.size(); ++i)
    if (!(*now[i] == kept[i])) return false;
  return true;
}

// `dst` becomes the union of `a` and `b` (`a`'s entry where both have a key), entries of equal keys assigned in
// place so that their buffers are reused.
void assign_union(const OrdersByCoin& a, const OrdersByCoin& b, OrdersByCoin& dst) {
  auto d = dst.begin();
  auto put = [&](const std::string& coin, const std::vector<data::SmartOrder>& orders) {
    while (d != dst.end() && d->first < coin) d = dst.erase(d);
    if (d != dst.end() && d->first == coin) {
      d->second = orders;
      ++d;
    } else {
      dst.emplace_hint(d, coin, orders);
    }
  };
  auto ia = a.begin(), ib = b.begin();
  while (ia != a.end() || ib != b.end()) {
    if (ib == b.end() || (ia != a.end() && !(ib->first < ia->first))) {
      if (ib != b.end() && ib->first == ia->first) ++ib;  // a key of both: `a`'s entry holds
      put(ia->first, ia->second);
      ++ia;
    } else {
      put(ib->first, ib->second);
      ++ib;
    }
  }
  dst.erase(d, dst.end());
}

}  // namespace

void ChartOverlayBuilder::fill(const data::SmartMoneySnapshot& snapshot, SmartMoneyChartOverlay& overlay) {
  overlay.rounds = snapshot.rounds;
  const auto fills = fills_of_coins_without_orders(snapshot);
  if (!same_fills(fills, fills_)) {
    fills_.clear();
    fills_.reserve(fills.size());
    for (const auto* f : fills) fills_.push_back(*f);
    orders_ = fills_.empty() ? OrdersByCoin{} : chart_orders_of_fills(fills_);
  }
  assign_union(snapshot.orders_by_coin, orders_, overlay.orders_by_coin);
}

}  // namespace quillmarch::smart_money::positions
