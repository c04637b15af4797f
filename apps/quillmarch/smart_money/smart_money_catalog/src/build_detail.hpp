#pragma once
// The curated phase of catalog building, shared between the build's two source files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/smart_money_search/catalog/build.hpp>
#include <quillmarch/smart_money_search/catalog/schema.hpp>

namespace quillmarch::smart_money_search::catalog::build::detail {

// merge_wallet on a wallet already taken from the map.
void merge_wallet_entry(MutableWallet& wallet, std::optional<std::string_view> display_name,
                        std::optional<std::uint64_t> first_observed, std::optional<std::uint64_t> last_observed,
                        std::string source_ref);

// Where a record's membership goes in catalog order, as numbers: the ranks of its wallet (high
// half) and group (low half), and of its market (0 without one, then 1, 2, ... by market id),
// each rank following the byte order of the texts among those of the curated snapshot. Equal
// ranks mean equal texts, so the order and the indexes are made without reading the texts.
struct CuratedPlace {
  std::uint64_t wallet_group = 0;
  std::uint32_t market = 0;
  std::uint32_t record = 0;  // the record's position in the snapshot
};

struct CuratedPhase {
  std::vector<schema::CuratedMembership> memberships;  // in catalog order and numbered
  std::vector<CuratedPlace> order;                     // the memberships' places, in the same order
  std::uint32_t market_count = 0;                      // the highest market rank
};

// Checks the curated snapshot, its scopes and records in the build's order, adds each record's
// wallet and market to the maps and returns one membership per record, in catalog order and
// numbered (the count is checked against u32 by assembly), with its place.
[[nodiscard]] Result<CuratedPhase> curated_phase(const schema::HyperdashCuratedSnapshot& snapshot,
                                                 std::uint64_t catalog_cutoff_ms, WalletMap& wallets,
                                                 MarketMap& markets);

}  // namespace quillmarch::smart_money_search::catalog::build::detail
