#pragma once
// The stages of catalog validation that concern the HyperDash curated snapshot.
#include <quillmarch/smart_money_search/catalog/schema.hpp>
#include <quillmarch/smart_money_search/error.hpp>

namespace quillmarch::smart_money_search::catalog::validate::detail {

// The curated snapshot with its scopes and records and the manifest's source reference to it
// (or the absence of both), then the completeness report's source fields.
Result<void> check_hyperdash_source(const schema::CatalogSnapshot& snapshot);
// The memberships are exactly those the records give, and name known wallets and markets.
Result<void> check_curated_memberships(const schema::CatalogSnapshot& snapshot);

}  // namespace quillmarch::smart_money_search::catalog::validate::detail
