#include <quillmarch/smart_money/order_list_merge.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace quillmarch::smart_money::data {

namespace {

// The first place of each order id in the list as it came, then the places of appended ids.
class FirstPlaces {
 public:
  explicit FirstPlaces(const std::vector<SmartOrder>& list) {
    places_.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) places_.emplace_back(list[i].oid, i);
    // Lists in time order usually have rising order ids: then the pairs are already sorted.
    if (!std::is_sorted(places_.begin(), places_.end())) std::sort(places_.begin(), places_.end());
    distinct_ = std::adjacent_find(places_.begin(), places_.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; }) == places_.end();
  }
  // With distinct ids, an order of the list is the first of its id.
  bool distinct() const { return distinct_; }
  const std::size_t* find(std::uint64_t oid) const {
    const auto it = std::lower_bound(places_.begin(), places_.end(), std::pair<std::uint64_t, std::size_t>{oid, 0});
    if (it != places_.end() && it->first == oid) return &it->second;
    for (const auto& [id, place] : appended_)
      if (id == oid) return &place;
    return nullptr;
  }
  void append(std::uint64_t oid, std::size_t place) { appended_.emplace_back(oid, place); }

 private:
  std::vector<std::pair<std::uint64_t, std::size_t>> places_;
  std::vector<std::pair<std::uint64_t, std::size_t>> appended_;  // few: ids new to the list
  bool distinct_ = true;
};

}  // namespace

bool merge_order_list(std::vector<SmartOrder>& list, const std::vector<SmartOrder>& incoming) {
  FirstPlaces first(list);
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

bool order_list_lacks(const std::vector<SmartOrder>& list, const std::vector<SmartOrder>& shown) {
  const FirstPlaces first(list);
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
