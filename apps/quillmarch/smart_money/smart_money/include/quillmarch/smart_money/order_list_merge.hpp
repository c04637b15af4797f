#pragma once
// One coin's orders on screen carried into a fresh picture's list by the live-state merge, and
// the merge's check whether there is anything to carry.
//
// Why it exists: the merge looked every incoming order up in a hash table of the fresh list
// built for each coin; on a 100,000-fill, 40-coin wallet the tables' 100,000 nodes took about
// 12 ms of each merge (and most of the 9 ms check of an unchanged progress version). Here the lookup is a sorted list
// of (order id, place), and when the fresh list's order ids are distinct an order found at its own place needs no
// lookup at all (the usual case: both lists hold the same orders in the same order; rising ids are known
// distinct without sorting, and the sorted list is made only when a lookup is needed). The result is the hash table's,
// duplicate order ids included; a test holds it to that over a table of lists.
#include <vector>

#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::data {

// For each incoming order: the first order of `list` with its id is replaced by it when the
// incoming one has more fills (or as many and at least its size) and differs; an id `list`
// lacks is appended (later incoming orders of that id go to the appended one). True when
// `list` changed; its order is not restored (the caller sorts a changed list).
bool merge_order_list(std::vector<SmartOrder>& list, const OrderRows& incoming);
// True when an order of `shown` is missing from `list` or has more fills or a larger size than
// the first order of its id there: what `merge_order_list` would take over.
bool order_list_lacks(const OrderRows& list, const OrderRows& shown);

}  // namespace quillmarch::smart_money::data
