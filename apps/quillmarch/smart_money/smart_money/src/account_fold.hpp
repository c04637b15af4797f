#pragma once
// The account's and the coins' order sums, kept so that an update changing a few coins folds
// only those coins' orders again (account_fold.cpp says why).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quillmarch/smart_money/records.hpp>

#include "numbers.hpp"
#include "round_fold.hpp"

namespace quillmarch::smart_money::data {

// The walk over a coin's orders as it stood after a whole number of blocks of orders
// (`kOrderFoldBlock`): a fold whose list changed from some order on starts again at the last
// mark before it, the sums then added in the same order as a fold from nothing adds them.
inline constexpr std::size_t kOrderFoldBlock = 128;
struct OrderFoldMark {
  double realized_pnl = 0;
  double fees = 0;
  double volume = 0;
  std::optional<std::uint64_t> first_ms;
  std::optional<std::uint64_t> last_ms;
  std::uint64_t day_from = 1, day_to = 0;  // the times of the day met last, none at first
  std::size_t days_met = 0;                // entries of `CoinFoldMarks::days_met`
  std::array<std::size_t, 2> side_ids{};   // entries of each `SideOrderIds` up to the mark
  // The order that opened the round the orders up to the mark leave open (`order_opens_round`),
  // none when they leave none open.
  std::optional<std::size_t> open_from;
  // The largest order id up to the mark, and whether the orders up to it are in time order: a
  // live fill's order is looked for, and the list's order checked, only after the mark.
  std::uint64_t max_oid = 0;
  bool in_time_order = true;
  friend bool operator==(const OrderFoldMark&, const OrderFoldMark&) = default;
};
// Whether `o` opens a round whatever came before: from flat, or flipping the position. An order
// that ends flat leaves none open; one that does neither leaves the round as it was.
inline bool order_opens_round(const SmartOrder& o) {
  const double s = o.start_position, e = o.end_position;
  if (is_flat(e)) return false;
  return is_flat(s) || (s > 0 && e < 0) || (s < 0 && e > 0);
}
// Whether `o` is on the long side (`long_side`) or else the short side of a position: its start
// or its end is a position on that side. A partial open round is made of the orders on its
// position's side.
inline bool order_on_side(const SmartOrder& o, bool long_side) {
  const auto on = [&](double v) { return !is_flat(v) && (v > 0) == long_side; };
  return on(o.start_position) || on(o.end_position);
}
// The identities of a coin's orders on one side of a position up to its last mark (in the list's
// order), and the first one's time: one shared list, made again only when a fold passes a mark
// or starts before the last one, so that a fold adding an order copies none of them. The orders
// after the last mark (fewer than a block) are read from the list itself. The list grows in its
// array's room (`OrderIds::extended`): the open round made of it and a fold passing the next
// mark add their ids behind it without copying it.
struct SideOrderIds {
  kline_overlay::OrderIds ids;
  std::optional<std::uint64_t> first_ms;
  std::size_t size() const { return ids.size(); }
  friend bool operator==(const SideOrderIds&, const SideOrderIds&) = default;
};
// A spot coin's closed-round walk at a mark: where the orders up to the mark last left the
// coin flat (the orders before that place; none when 0), and the closed rounds' figures up to
// there. The walk starts again there, no round being open.
struct ClosedRoundsMark {
  std::size_t flat_after = 0;
  StatsAccumulator figures;
  friend bool operator==(const ClosedRoundsMark&, const ClosedRoundsMark&) = default;
};
struct CoinFoldMarks {
  std::vector<OrderFoldMark> marks;      // marks[k]: after the first (k + 1) * kOrderFoldBlock orders
  std::vector<ClosedRoundsMark> closed;  // a spot coin's, one a mark; none for a perp coin
  std::vector<std::uint64_t> days_met;   // the orders' days in the order met, each run of one day once
  std::array<SideOrderIds, 2> sides;     // the orders on the long side, and on the short side
  friend bool operator==(const CoinFoldMarks&, const CoinFoldMarks&) = default;
};

struct CoinOrderFold {
  std::string coin;
  std::uint64_t order_count = 0;
  // The coin's own sums, its orders taken in their list's order.
  double realized_pnl = 0;
  double fees = 0;
  double volume = 0;
  std::optional<std::uint64_t> first_ms;
  std::optional<std::uint64_t> last_ms;
  // The days (UTC+8) the coin has an order on, ascending; shared by the folds that carry it.
  std::shared_ptr<const std::vector<std::uint64_t>> days;
  // A spot coin's closed rounds' figures, its rounds worked out from its orders (none for a
  // perp coin: its rounds come from its fills).
  StatsAccumulator closed_figures;
  // Where a fold of the coin's list changed from some order on starts again; shared by the
  // folds that carry the coin.
  std::shared_ptr<const CoinFoldMarks> marks;
  friend bool operator==(const CoinOrderFold& a, const CoinOrderFold& b) {
    const auto same = [](const auto& x, const auto& y) { return x == y || (x && y && *x == *y); };
    return a.coin == b.coin && a.order_count == b.order_count && a.realized_pnl == b.realized_pnl && a.fees == b.fees &&
           a.volume == b.volume && a.first_ms == b.first_ms && a.last_ms == b.last_ms && same(a.days, b.days) &&
           a.closed_figures == b.closed_figures && same(a.marks, b.marks);
  }
};

struct AccountOrderFold {
  std::vector<CoinOrderFold> coins;  // one a coin of the orders map, in its order
  // The account's sums: the coins' sums added in that order.
  double realized_pnl = 0;
  double fees = 0;
  double volume = 0;
  // Every day with an order, and how many coins have one on it, ascending.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> day_coins;
  friend bool operator==(const AccountOrderFold&, const AccountOrderFold&) = default;
};

// The fold of `orders`. With `held` (the fold of the orders before an update) and `changed`
// (ascending: every coin whose list the update may have changed), a coin outside `changed`
// whose list kept its length takes its sums from `held`; a changed coin that `changed_from`
// places is folded again from its last mark before that place, one it does not place whole.
// Each sum is the one a fold from nothing gives, to the bit.
std::shared_ptr<const AccountOrderFold> fold_account_orders(const SharedOrdersByCoin& orders,
                                                            const AccountOrderFold* held = nullptr,
                                                            const std::vector<std::string_view>* changed = nullptr,
                                                            const OrdersChangedFrom* changed_from = nullptr);

// The coin's fold in `fold`, or none.
const CoinOrderFold* coin_order_fold(const AccountOrderFold& fold, std::string_view coin);

// `open_roundtrip` of a coin's orders, `fold` (when given) the coin's fold of those very orders:
// the orders before the fold's last mark are then not walked, the fold saying where the round
// open there started and which of them a partial open round takes.
std::optional<RoundTrip> open_roundtrip(std::string_view coin, const OrderRows& orders,
                                        const std::optional<PositionSnapshot>& position, const CoinOrderFold* fold);

// The figures of the closed rounds a walk over `orders` from `from` on adds to `figures`, as
// `closed_roundtrips` works the rounds out, no round being open before `from` (the list's start,
// or just after an order that left the coin flat). `after(i, figures)` is called after each
// order `i`, with the figures of the rounds it and those before it closed.
void add_closed_round_figures(const OrderRows& orders, std::size_t from, StatsAccumulator& figures,
                              const std::function<void(std::size_t, const StatsAccumulator&)>& after);

}  // namespace quillmarch::smart_money::data
