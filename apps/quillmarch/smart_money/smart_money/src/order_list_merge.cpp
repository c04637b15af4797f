#include <quillmarch/smart_money/order_list_merge.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace quillmarch::smart_money::data {

namespace {

// The first place of each order id in the list as it came, then the places of appended ids.
// The sorted places are made on the first lookup: lists whose orders all stand at their own
// place (the usual case) need none.
template <class List>
class FirstPlaces {
 public:
  explicit FirstPlaces(const List& list) : list_(list), held_(list.size()) {
    // Lists in time order usually have rising order ids, which are distinct.
    for (std::size_t i = 1; i < held_ && rising_; ++i) rising_ = list[i - 1].oid < list[i].oid;
  }
  // With distinct ids, an order of the list is the first of its id.
  bool distinct() {
    if (rising_) return true;
    sort_places();
    return distinct_;
  }
  const std::size_t* find(std::uint64_t oid) {
    sort_places();
    const auto it = std::lower_bound(places_.begin(), places_.end(), std::pair<std::uint64_t, std::size_t>{oid, 0});
    if (it != places_.end() && it->first == oid) return &it->second;
    for (const auto& [id, place] : appended_)
      if (id == oid) return &place;
    return nullptr;
  }
  void append(std::uint64_t oid, std::size_t place) { appended_.emplace_back(oid, place); }

 private:
  void sort_places() {
    if (sorted_) return;
    sorted_ = true;
    // Of the list as it came: appended orders are not in it, replaced ones keep their id.
    places_.reserve(held_);
    for (std::size_t i = 0; i < held_; ++i) places_.emplace_back(list_[i].oid, i);
    if (!rising_) std::sort(places_.begin(), places_.end());
    distinct_ = std::adjacent_find(places_.begin(), places_.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; }) == places_.end();
  }

  const List& list_;
  std::size_t held_;
  bool rising_ = true;
  bool sorted_ = false;
  bool distinct_ = true;
  std::vector<std::pair<std::uint64_t, std::size_t>> places_;
  std::vector<std::pair<std::uint64_t, std::size_t>> appended_;  // few: ids new to the list
};

}  // namespace

bool merge_order_list(std::vector<SmartOrder>& list, const OrderRows& incoming) {
  FirstPlaces<std::vector<SmartOrder>> first(list);
  const std::size_t held = list.size();
  bool touched = false;
  for (std::size_t k = 0; k < incoming.size(); ++k) {
    const SmartOrder& o = incoming[k];
    std::size_t at;
    if (first.distinct() && k < held && list[k].oid == o.oid) {
      at = k;
    } else if (const std::size_t* p = first.find(o.oid)) {
      at = *p;
    } else {
      first.append(o.oid, list.size());
      list.push_back(o);
      touched = true;
      continue;
    }
    SmartOrder& stored = list[at];
    const std::uint64_t nin = std::uint64_t{o.taker} + o.maker, nst = std::uint64_t{stored.taker} + stored.maker;
    if ((nin > nst || (nin == nst && o.sz >= stored.sz)) && !(stored == o)) {
      stored = o;
      touched = true;
    }
  }
  return touched;
}

bool order_list_lacks(const OrderRows& list, const OrderRows& shown) {
  FirstPlaces<OrderRows> first(list);
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const SmartOrder& o = shown[k];
    const SmartOrder* held = nullptr;
    if (first.distinct() && k < list.size() && list[k].oid == o.oid)
      held = &list[k];
    else if (const std::size_t* p = first.find(o.oid))
      held = &list[*p];
    if (!held || std::uint64_t{held->taker} + held->maker < std::uint64_t{o.taker} + o.maker || held->sz < o.sz)
      return true;
  }
  return false;
}

}  // namespace quillmarch::smart_money::data
