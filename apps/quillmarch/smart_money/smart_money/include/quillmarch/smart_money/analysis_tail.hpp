#pragma once
// The live tail of a snapshot built from a pinned analysis run: fills after the run's cut-off
// extend its orders, account and coin totals and its open rounds without rebuilding what the
// run computed. Also the order merge and the funding/ledger merge that the live update fold
// shares with the tail. Everything here runs on a caller's own copy of a snapshot.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <hl_common/types/fill.hpp>
#include <quillmarch/smart_money/records.hpp>
#include <quillmarch/smart_money/snapshot.hpp>

namespace quillmarch::smart_money::live {

// Funding and ledger rows older than this before the newest row are dropped.
inline constexpr std::uint64_t kLedgerKeepMs = 7'776'000'000;

// Live fills of an analysis snapshot. `recorded` is whether the same fills were new to the
// local cache; `spot` whether spot balances follow the fills. Fills at or before the run's
// cut-off are ignored: the run holds them already.
bool apply_analysis_fills(data::SmartMoneySnapshot& snapshot, const std::vector<hl_common::types::Fill>& fills,
                          bool recorded, bool spot);

// Carries the flagged live parts of a freshly fetched snapshot of the same wallet into the held
// analysis snapshot; the result is whether the historical order statuses changed.
bool merge_analysis_live_tail(data::SmartMoneySnapshot& target, const data::SmartMoneySnapshot& source,
                              const data::LiveStateChanges& changes);

// Keeps the account and coin totals in step with one changed (or new) order of `coin`.
void apply_order_delta(data::SmartMoneySnapshot& snapshot, std::string_view coin,
                       const std::optional<data::SmartOrder>& previous, const data::SmartOrder& current);

// Recomputes the coin's rounds from its open round onwards: new closed rounds are added once,
// the open round is replaced.
void rebuild_analysis_open_tail(data::SmartMoneySnapshot& snapshot, std::string_view coin, std::uint64_t open_start_ms);

// Folds an order built from one fill into the stored order with the same order id.
void merge_order(data::SmartOrder& existing, const data::SmartOrder& incoming);

namespace merged_action_direction_hint {
// The English hint of a direction label ("Open Long", "Close Short", "Long > Short", ...);
// empty for anything else.
std::string_view hint(std::string_view direction_label);
}  // namespace merged_action_direction_hint

// The cache bookkeeping of fills about to be stored as live fills: every identity joins the
// cached set (for a snapshot without analysis the seen identities first) and the raw count
// grows by the new ones. Returns copies of the fills new to the cache; the caller stores them.
std::vector<hl_common::types::Fill> collect_new_cached_fills(data::SmartMoneySnapshot& snapshot,
                                                             const std::vector<hl_common::types::Fill>& fills);

// Appends the rows the list lacks (same time, label and coin with an equal amount counts as
// held), sorts newest first and drops rows older than 90 days before the newest; true when a
// row was appended.
bool merge_funding_ledger_rows(std::vector<data::FundingLedgerRow>& rows, std::vector<data::FundingLedgerRow> incoming);

}  // namespace quillmarch::smart_money::live
