#pragma once
// What is known of the first orders of a coin's order list without reading them, so that a live
// fill's order is looked for and placed by reading only the orders after them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::data {

struct OrderListHead {
  std::size_t ids_to = 0;  // the first `ids_to` orders hold no id above `max_oid`
  std::uint64_t max_oid = 0;
  std::size_t in_time_order_to = 0;  // the first `in_time_order_to` orders are in time order
  friend bool operator==(const OrderListHead&, const OrderListHead&) = default;
};

// What the snapshot's order fold knows of `coin`'s list of `list_size` orders (the snapshot's,
// as it stands): its orders up to the fold's last mark. Nothing when the fold is not one of that
// list.
OrderListHead order_list_head(const SmartMoneySnapshot& s, std::string_view coin, std::size_t list_size);

}  // namespace quillmarch::smart_money::data
