#pragma once
// A live fill's order put into its coin's order list.
//
// Why it exists: each new fill looked for its order through the coin's whole list (the first of
// its id) and checked the whole list's time order before placing a new one: 14.5k instructions
// an update at 50,000 fills against 1.4k at 2,000, growing with the history. The order fold
// knows, up to its last mark, the largest order id and whether those orders are in time order
// (`data::OrderListHead`): an order of a larger id (a new order: ids grow as orders are placed)
// is not among them, and a list in order up to there needs checking only after it. The result
// is the plain way's, to the bit (a test holds it to that way over random lists). The list is
// changed from the merged or placed order on (`OrderRows::change_from`): the chunks before it
// stay shared with the list the picture before holds.
#include <cstddef>
#include <vector>

#include <quillmarch/smart_money/order_list_head.hpp>
#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::live {

// Puts `order` into `list` as the plain way does: merged into the first order of its id, else
// placed after every order of its time or earlier (the list first sorted by time, stably, when it
// is out of time order). `head` is true of `list` (none known: `{}`) and is kept true of it.
// Returns where the list may first differ from before: the merged order's place, the new one's,
// or 0 when the list was sorted.
std::size_t place_fill_order(data::OrderRows& list, const data::SmartOrder& order, data::OrderListHead& head);

}  // namespace quillmarch::smart_money::live
