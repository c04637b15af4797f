#include <quillmarch/smart_money/positions/spot_chart_orders.hpp>

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <quillmarch/smart_money/positions/chart_overlay.hpp>
#include <quillmarch/smart_money/rounds.hpp>

namespace quillmarch::smart_money::positions {

namespace {

using FillTable = data::FillMap;
using Found = std::vector<const data::CompactFill*>;  // one per identity of a coin; null: not in the table

// The fills of some coins' identity lists; a missing identity gives null.
std::vector<Found> look_up(const FillTable& table, const std::vector<const std::vector<std::uint64_t>*>& lists) {
  std::vector<Found> out(lists.size());
  for (std::size_t l = 0; l < lists.size(); ++l) {
    out[l].reserve(lists[l]->size());
    for (const std::uint64_t id : *lists[l]) {
      const auto it = table.find(id);
      out[l].push_back(it == table.end() ? nullptr : &it->second);
    }
  }
  return out;
}

bool key_less(const data::SmartOrder& a, const data::SmartOrder& b) {
  return std::tie(a.time, a.oid) < std::tie(b.time, b.oid);
}

data::SmartOrder finished(const data::OrderFold& fold) {
  data::SmartOrder o = fold.finish();
  label_spot_side(o);
  return o;
}

}  // namespace

struct SpotChartOrders::Coin {
  struct Group {
    explicit Group(const data::CompactFill& first) : fold(first) {}
    data::OrderFold fold;
    std::uint64_t last_id = 0;              // the identity of the last fill folded in
    std::uint64_t stamp = 0;                // the update that last changed the group
    std::optional<std::uint64_t> old_time;  // its order's time before that update, if it had one
    bool refold = false;                    // a fill came before its last one: fold it again from its fills
    bool refolded = false;                  // folding it again has begun
  };
  enum class Result : std::uint8_t { Same, Changed, Foreign };

  std::vector<std::uint64_t> ids;                   // the folded fills' identities, ascending
  std::vector<data::CompactFill> fills;             // those fills, to tell whether they changed
  std::unordered_map<std::uint64_t, Group> groups;  // by order id
  // By first-fill time, then order id. Changed in place while no one else holds it.
  std::shared_ptr<std::vector<data::SmartOrder>> orders;
  std::uint64_t seen = 0;  // the update that last found the coin

  Result rebuild(std::string_view coin, const std::vector<std::uint64_t>& index, const Found& found) {
    ids.clear();
    fills.clear();
    groups.clear();
    for (std::size_t j = 0; j < index.size(); ++j) {
      if (!found[j]) continue;
      const data::CompactFill& f = *found[j];
      if (f.coin != coin) return Result::Foreign;
      Group& g = groups.try_emplace(f.oid, f).first->second;
      g.fold.add(f);
      g.last_id = index[j];
      ids.push_back(index[j]);
      fills.push_back(f);
    }
    std::vector<data::SmartOrder> list;
    list.reserve(groups.size());
    for (const auto& [oid, g] : groups) list.push_back(finished(g.fold));
    std::sort(list.begin(), list.end(), key_less);
    orders = std::make_shared<std::vector<data::SmartOrder>>(std::move(list));
    return Result::Changed;
  }

  // Brings the coin to its fills now.
  Result update(std::string_view coin, const std::vector<std::uint64_t>& index, const Found& found,
                std::uint64_t stamp) {
    // Which fills are new; a kept fill that changed or went means building the coin again.
    // (A kept fill that is the same is on its coin: it was checked when it came.)
    std::vector<std::size_t> added;
    std::size_t i = 0;
    bool same = true;
    for (std::size_t j = 0; j < index.size() && same; ++j) {
      if (!found[j]) continue;
      if (i < ids.size() && ids[i] == index[j]) {
        same = fills[i] == *found[j];
        ++i;
      } else if (i < ids.size() && ids[i] < index[j]) {
        same = false;
      } else {
        if (found[j]->coin != coin) return Result::Foreign;
        added.push_back(j);
      }
    }
    if (!same || i < ids.size()) return rebuild(coin, index, found);
    if (added.empty()) return Result::Same;

    // New fills go into their orders; an order gaining a fill before its last one is folded
    // again, since every sum runs in fill order.
    std::vector<std::uint64_t> touched;
    bool any_refold = false;
    for (const std::size_t k : added) {
      const data::CompactFill& f = *found[k];
      auto [it, created] = groups.try_emplace(f.oid, f);
      Group& g = it->second;
      if (g.stamp != stamp) {
        g.stamp = stamp;
        g.old_time = created ? std::nullopt : std::optional<std::uint64_t>(g.fold.order.time);
        g.refold = g.refolded = false;
        touched.push_back(f.oid);
      }
      if (g.refold) continue;
      if (created || g.last_id < index[k]) {
        g.fold.add(f);
        g.last_id = index[k];
      } else {
        g.refold = any_refold = true;
      }
    }
    if (any_refold) {
      for (std::size_t k = 0; k < index.size(); ++k) {
        if (!found[k]) continue;
        const data::CompactFill& f = *found[k];
        Group& g = groups.find(f.oid)->second;
        if (g.stamp != stamp || !g.refold) continue;
        if (!g.refolded) {
          g.fold = data::OrderFold(f);
          g.refolded = true;
        }
        g.fold.add(f);
        g.last_id = index[k];
      }
    }
    keep_added(index, found, added);

    // The list: the untouched orders as they were, the touched ones finished again, merged in
    // (time, order id) order, which is unique within a coin.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gone;  // touched orders' old keys
    std::vector<data::SmartOrder> fresh;
    fresh.reserve(touched.size());
    for (const std::uint64_t oid : touched) {
      const Group& g = groups.find(oid)->second;
      if (g.old_time) gone.emplace_back(*g.old_time, oid);
      fresh.push_back(finished(g.fold));
    }
    std::sort(gone.begin(), gone.end());
    std::sort(fresh.begin(), fresh.end(), key_less);
    const bool sole = orders.use_count() == 1;
    if (sole && gone.empty() && (orders->empty() || key_less(orders->back(), fresh.front()))) {
      orders->insert(orders->end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
      return Result::Changed;
    }
    std::vector<data::SmartOrder> list;
    list.reserve(orders->size() + fresh.size() - gone.size());
    std::size_t g = 0, n = 0;
    for (auto& o : *orders) {
      if (g < gone.size() && gone[g] == std::pair(o.time, o.oid)) {
        ++g;
        continue;
      }
      for (; n < fresh.size() && key_less(fresh[n], o); ++n) list.push_back(std::move(fresh[n]));
      if (sole)
        list.push_back(std::move(o));
      else
        list.push_back(o);
    }
    for (; n < fresh.size(); ++n) list.push_back(std::move(fresh[n]));
    if (sole)
      *orders = std::move(list);
    else
      orders = std::make_shared<std::vector<data::SmartOrder>>(std::move(list));
    return Result::Changed;
  }

  // The kept fills, the added ones in their places.
  void keep_added(const std::vector<std::uint64_t>& index, const Found& found, const std::vector<std::size_t>& added) {
    if (ids.empty() || ids.back() < index[added.front()]) {
      for (const std::size_t k : added) {
        ids.push_back(index[k]);
        fills.push_back(*found[k]);
      }
      return;
    }
    std::vector<std::uint64_t> merged_ids;
    std::vector<data::CompactFill> merged_fills;
    merged_ids.reserve(ids.size() + added.size());
    merged_fills.reserve(ids.size() + added.size());
    std::size_t a = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      for (; a < added.size() && index[added[a]] < ids[k]; ++a) {
        merged_ids.push_back(index[added[a]]);
        merged_fills.push_back(*found[added[a]]);
      }
      merged_ids.push_back(ids[k]);
      merged_fills.push_back(std::move(fills[k]));
    }
    for (; a < added.size(); ++a) {
      merged_ids.push_back(index[added[a]]);
      merged_fills.push_back(*found[added[a]]);
    }
    ids = std::move(merged_ids);
    fills = std::move(merged_fills);
  }
};

SpotChartOrders::SpotChartOrders() = default;
SpotChartOrders::~SpotChartOrders() = default;
SpotChartOrders::SpotChartOrders(SpotChartOrders&&) noexcept = default;
SpotChartOrders& SpotChartOrders::operator=(SpotChartOrders&&) noexcept = default;

const SpotChartOrders::Orders& SpotChartOrders::update(const data::SmartMoneySnapshot& s) {
  const std::uint64_t stamp = ++updates_;
  // Handed-out lists only: a list no one else holds is changed in place.
  orders_.clear();
  std::vector<std::string_view> names;
  // The coins' identity lists as plain vectors, read by place below (each identity is looked up
  // in the table anyway, which costs more than the copy).
  std::vector<std::vector<std::uint64_t>> held;
  std::vector<const std::vector<std::uint64_t>*> lists;
  for (const auto& [coin, ids] : s.fill_ids_by_coin) {
    if (s.orders_by_coin.contains(coin) || s.fill_chart_orders.contains(coin)) continue;
    names.push_back(coin);
    held.emplace_back(ids.begin(), ids.end());
  }
  for (const auto& ids : held) lists.push_back(&ids);
  const std::vector<Found> found = look_up(s.fills, lists);
  for (std::size_t l = 0; l < names.size(); ++l) {
    if (std::none_of(found[l].begin(), found[l].end(), [](const auto* f) { return f != nullptr; })) continue;
    auto it = coins_.find(names[l]);
    if (it == coins_.end()) it = coins_.emplace(std::string(names[l]), std::make_unique<Coin>()).first;
    Coin& c = *it->second;
    const auto result =
        c.orders ? c.update(names[l], *lists[l], found[l], stamp) : c.rebuild(names[l], *lists[l], found[l]);
    if (result == Coin::Result::Foreign) {
      // A fill filed under another coin than its own is grouped under its own: such a
      // snapshot is left to the plain way.
      coins_.clear();
      std::vector<data::CompactFill> fills;
      for (const auto* f : fills_of_coins_without_orders(s)) fills.push_back(*f);
      for (auto& [coin, orders] : chart_orders_of_fills(fills))
        orders_.emplace(coin, std::make_shared<const std::vector<data::SmartOrder>>(std::move(orders)));
      return orders_;
    }
    c.seen = stamp;
  }
  std::erase_if(coins_, [stamp](const auto& c) { return c.second->seen != stamp; });
  for (const auto& [coin, c] : coins_) orders_.emplace_hint(orders_.end(), coin, c->orders);
  return orders_;
}

}  // namespace quillmarch::smart_money::positions
