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

// Checks the curated snapshot, its scopes and records in the build's order, adds each record's
// wallet and market to the maps and returns one membership per record, in record order and
// not yet numbered.
Result<std::vector<schema::CuratedMembership>> curated_phase(const schema::HyperdashCuratedSnapshot& snapshot,
                                                             std::uint64_t catalog_cutoff_ms, WalletMap& wallets,
                                                             MarketMap& markets);

}  // namespace quillmarch::smart_money_search::catalog::build::detail
