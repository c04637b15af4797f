#pragma once
// The account's and the coins' order sums, kept so that an update changing a few coins folds
// only those coins' orders again (account_fold.cpp says why).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quillmarch/smart_money/records.hpp>

namespace quillmarch::smart_money::data {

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
  friend bool operator==(const CoinOrderFold& a, const CoinOrderFold& b) {
    const auto same_days = [](const auto& x, const auto& y) { return x == y || (x && y && *x == *y); };
    return a.coin == b.coin && a.order_count == b.order_count && a.realized_pnl == b.realized_pnl && a.fees == b.fees &&
           a.volume == b.volume && a.first_ms == b.first_ms && a.last_ms == b.last_ms && same_days(a.days, b.days);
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
// whose list kept its length takes its sums from `held`; each sum is the one a fold from nothing
// gives, to the bit.
std::shared_ptr<const AccountOrderFold> fold_account_orders(const SharedOrdersByCoin& orders,
                                                            const AccountOrderFold* held = nullptr,
                                                            const std::vector<std::string_view>* changed = nullptr);

}  // namespace quillmarch::smart_money::data
