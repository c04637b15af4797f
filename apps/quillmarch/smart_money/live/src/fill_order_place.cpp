#include "fill_order_place.hpp"

#include <algorithm>

#include <quillmarch/smart_money/analysis_tail.hpp>

namespace quillmarch::smart_money::live {

std::size_t place_fill_order(data::OrderRows& list, const data::SmartOrder& order, data::OrderListHead& head) {
  // No order of the head holds an id above its largest, so one of a larger id is not there.
  const std::size_t ids_from = order.oid > head.max_oid ? std::min(head.ids_to, list.size()) : 0;
  const auto same = std::find_if(list.begin() + static_cast<std::ptrdiff_t>(ids_from), list.end(),
                                 [&](const data::SmartOrder& o) { return o.oid == order.oid; });
  if (same != list.end()) {
    const auto at = static_cast<std::size_t>(same - list.begin());
    list.change_from(
        at, [&](std::vector<data::SmartOrder>& rest, std::size_t from) { merge_order(rest[at - from], order); });
    // The merged order may now start earlier than the ones before it; no id or place moved.
    head.in_time_order_to = std::min(head.in_time_order_to, at);
    return at;
  }
  const auto earlier = [](const data::SmartOrder& a, const data::SmartOrder& b) { return a.time < b.time; };
  // In time order up to the head's end: the list is in order when it is from the head's last order on.
  const std::size_t in_order = std::min(head.in_time_order_to, list.size());
  if (!std::is_sorted(list.begin() + static_cast<std::ptrdiff_t>(in_order > 0 ? in_order - 1 : 0), list.end(),
                      earlier)) {
    auto& all = list.edit();
    all.push_back(order);
    std::stable_sort(all.begin(), all.end(), earlier);
    head = {0, 0, all.size()};
    return 0;
  }
  const auto at = static_cast<std::size_t>(std::upper_bound(list.begin(), list.end(), order, earlier) - list.begin());
  list.change_from(at, [&](std::vector<data::SmartOrder>& rest, std::size_t from) {
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at - from), order);
  });
  // The orders before the new one kept their places.
  head.ids_to = std::min(head.ids_to, at);
  head.in_time_order_to = list.size();
  return at;
}

}  // namespace quillmarch::smart_money::live
