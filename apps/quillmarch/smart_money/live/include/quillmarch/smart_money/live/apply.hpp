#pragma once
// Folding live updates into a panel's own copy of a wallet snapshot (main thread).
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <hl_common/types/fill.hpp>
#include <quillmarch/smart_money/analysis_tail.hpp>
#include <quillmarch/smart_money/live/live.hpp>
#include <quillmarch/smart_money/records.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

namespace quillmarch::smart_money::live {

// What one update was, for a panel's five live counters (fills, account states, orders,
// funding and ledger, other).
enum LiveCategory : std::uint8_t {
  kCategoryFills = 0,
  kCategoryTwapSliceFills = 1,  // counts as fills and as orders
  kCategoryAccountStates = 2,
  kCategoryOrders = 3,
  kCategoryFundingLedger = 4,
  kCategoryMarketContexts = 5,
  kCategoryNothing = 6,
};

// Moves a panel's live counters by one update's category (TWAP slice fills count twice).
void count_category(data::LiveCounters& counters, std::uint8_t category);

// At most this many TWAP ids hold pending slice evidence, each at most this many slices.
inline constexpr std::size_t kPendingTwapIds = 64;
inline constexpr std::size_t kPendingSlicesPerTwap = 4000;
// Applies one update; `changed` says the chart overlay must be sent again.
std::pair<bool, std::uint8_t> apply_tracked(data::SmartMoneySnapshot& snapshot, const LiveUpdate& update);

// Live fills (also the fills of TWAP slices); true when anything changed.
bool apply_fills(data::SmartMoneySnapshot& snapshot, const std::vector<hl_common::types::Fill>& fills);

// Adds the fills' identities to the cached set; the new ones go to the local fill cache as
// fills without coverage, on the cache's worker (the caller never waits for the store). True
// when at least one fill was new to the cache.
bool record_live_fills_in_local_cache(data::SmartMoneySnapshot& snapshot,
                                      const std::vector<hl_common::types::Fill>& fills);

}  // namespace quillmarch::smart_money::live
