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

// Where a membership goes in catalog order, as numbers: the ranks of its wallet, its group and
// its market (0 without one, then 1, 2, ... by market id) among those of the curated snapshot,
// each rank following the byte order of the texts. Equal ranks mean equal texts, so assembly
// orders the memberships and makes their indexes without reading the texts again.
struct CuratedOrderKey {
  std::uint32_t wallet = 0;
  std::uint32_t group = 0;
  std::uint32_t market = 0;
};

struct CuratedPhase {
  std::vector<schema::CuratedMembership> memberships;  // in record order, not yet numbered
  std::vector<CuratedOrderKey> keys;                   // one per membership, at the same position
  std::uint32_t market_count = 0;                      // the highest market rank
};

// Checks the curated snapshot, its scopes and records in the build's order, adds each record's
// wallet and market to the maps and returns one membership per record with its order key.
Result<CuratedPhase> curated_phase(const schema::HyperdashCuratedSnapshot& snapshot, std::uint64_t catalog_cutoff_ms,
                                   WalletMap& wallets, MarketMap& markets);

}  // namespace quillmarch::smart_money_search::catalog::build::detail
