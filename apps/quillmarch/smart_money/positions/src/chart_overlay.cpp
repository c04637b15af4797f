#include <quillmarch/smart_money/positions/chart_overlay.hpp>

#include <string_view>
#include <unordered_map>

#include <quillmarch/smart_money/rounds.hpp>

namespace quillmarch::smart_money::positions {

std::vector<const data::CompactFill*> fills_of_coins_without_orders(const data::SmartMoneySnapshot& snapshot) {
  // Fills of one coin come in runs: the map is asked once per coin, not once per fill.
  std::vector<const data::CompactFill*> out;
  std::unordered_map<std::string_view, bool> absent;
  std::string_view last;
  bool last_absent = false;
  bool have_last = false;
  for (const auto& [id, f] : snapshot.fills) {
    if (!have_last || f.coin != last) {
      auto [it, fresh] = absent.try_emplace(f.coin, false);
      if (fresh) it->second = !snapshot.orders_by_coin.contains(f.coin);
      last = it->first;
      last_absent = it->second;
      have_last = true;
    }
    if (last_absent) out.push_back(&f);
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
